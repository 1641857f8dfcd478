// Fuzz target of the layout-keeping INI document. Input: section NUL key NUL value NUL document.
// The document is parsed, the entry set and the result written and parsed again: the entry must
// read back, every other line must stay as it was, and writing must be stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/ini.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::string_view NextPart(std::string_view* rest) {
  std::size_t nul = rest->find('\0');
  std::string_view part = rest->substr(0, nul);
  rest->remove_prefix(nul == std::string_view::npos ? rest->size() : nul + 1);
  return part;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The names a program gives Set: no line breaks, no blanks at the ends (names are matched
// trimmed), no ']' in a section, no '=' in a key and no key that reads as a comment or header.
bool ValidName(std::string_view name, bool is_key) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return false;
  if (!name.empty() && (IsBlank(name.front()) || IsBlank(name.back()))) return false;
  if (!is_key) return name.find(']') == std::string_view::npos;
  return !name.empty() && name.find('=') == std::string_view::npos && name.front() != ';' &&
         name.front() != '#' && name.front() != '[';
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    ZEMLO_FUZZ_CHECK(end != std::string::npos);  // every line ends with CR LF
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view section = NextPart(&rest);
  const std::string_view key = NextPart(&rest);
  const std::string_view value = NextPart(&rest);
  if (!ValidName(section, false) || !ValidName(key, true)) return 0;

  zemlo::IniFile ini;
  ini.Parse(rest);
  const std::string before = ini.Text();
  // Writing is stable: the written text parses to itself.
  {
    zemlo::IniFile again;
    again.Parse(before);
    ZEMLO_FUZZ_CHECK(again.Text() == before);
  }
  const bool set = ini.Set(section, key, value);
  ZEMLO_FUZZ_CHECK(set == zemlo::IniFile::IsStorableValue(value));
  const std::string after = ini.Text();
  if (!set) {
    ZEMLO_FUZZ_CHECK(after == before);
    return 0;
  }

  zemlo::IniFile reread;
  reread.Parse(after);
  ZEMLO_FUZZ_CHECK(reread.Text() == after);
  std::string read_back;
  ZEMLO_FUZZ_CHECK(reread.Get(section, key, &read_back));
  ZEMLO_FUZZ_CHECK(read_back == value);
  ZEMLO_FUZZ_CHECK(reread.SectionHasEntries(section));

  // The layout is kept: either one line changed in place, or one line was inserted, or a new
  // section (with the empty line before it when needed) was appended; nothing else moved.
  const std::vector<std::string> old_lines = Lines(before), new_lines = Lines(after);
  std::size_t first_diff = 0;
  while (first_diff < old_lines.size() && first_diff < new_lines.size() &&
         old_lines[first_diff] == new_lines[first_diff]) {
    ++first_diff;
  }
  const std::size_t added = new_lines.size() - old_lines.size();
  if (new_lines.size() == old_lines.size()) {
    for (std::size_t i = first_diff + 1; i < old_lines.size(); ++i) {
      ZEMLO_FUZZ_CHECK(old_lines[i] == new_lines[i]);
    }
  } else if (added == 1) {
    for (std::size_t i = first_diff; i < old_lines.size(); ++i) {
      ZEMLO_FUZZ_CHECK(old_lines[i] == new_lines[i + 1]);
    }
  } else {
    ZEMLO_FUZZ_CHECK((added == 2 || added == 3) && first_diff == old_lines.size());
  }
  return 0;
}
