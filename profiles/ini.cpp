/*
 * Holds an INI text as a list of classified lines, so that lines nobody changed are written back
 * with their own text. Parse splits the input and MakeLine decides what each line is. Lookups and
 * edits then go through BlocksOf, which turns a section name into ranges of line indexes, and
 * FindEntry, which searches those ranges. A value lives only in its line's text, found through
 * value_pos. Changes stay in memory until Save joins the lines and picks the file's access by what
 * they hold.
 */
#include "profiles/ini.h"

#include <cstdint>

#include "base/text.h"

namespace zemlo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool SameName(std::string_view a, std::string_view b) { return SameTextIgnoringAsciiCase(a, b); }

}  // namespace

IniFile::Line IniFile::MakeLine(std::string text) {
  Line line;
  std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) {
    line.kind = LineKind::kBlank;
  } else if (trimmed.front() == ';' || trimmed.front() == '#') {
    line.kind = LineKind::kComment;
  } else if (trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
    line.kind = LineKind::kSection;
    // Text after the first ']' plays no part in the name: "[ Main ] x" is section "Main". A '['
    // line without ']' falls through to the '=' test.
    line.name = std::string(TrimView(trimmed.substr(1, trimmed.find(']') - 1)));
  } else if (std::size_t eq = text.find('='); eq != std::string::npos) {
    std::string_view key = TrimView(std::string_view(text).substr(0, eq));
    if (!key.empty()) {
      line.kind = LineKind::kEntry;
      line.name = std::string(key);
      // Counted in the untrimmed text: " Key = 5" gives 6, so the value is " 5" with its blank.
      line.value_pos = eq + 1;
    }
  }
  // Moved last, because trimmed and key are views into text.
  line.text = std::move(text);
  return line;
}

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(MakeLine(std::string(line)));
    // Ends a text without a final line break; with one, the loop condition ends it, so "a" and
    // "a\n" both give one line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IniFile::Load(const std::string& path, std::string* err) {
  lines_.clear();
  std::string content;
  ReadFailure failure = ReadFailure::kNone;
  std::string reason;
  if (!ReadRegularFile(path, kMaxIniFileSize, &content, &failure, &reason)) {
    switch (failure) {
      case ReadFailure::kMissing:
        // Success, so that saving to a new path can start from an empty document.
        return true;
      case ReadFailure::kNotRegular:
        reason = NotRegularReason(path);
        break;
      case ReadFailure::kTooLarge:
        reason = "Larger than " + std::to_string(kMaxIniFileSize >> 20) + " MiB";
        break;
      case ReadFailure::kNone:
      case ReadFailure::kSystem:
        break;
    }
    if (err) *err = reason;
    return false;
  }
  Parse(content);
  return true;
}

std::vector<IniFile::Block> IniFile::BlocksOf(std::string_view section) const {
  std::vector<Block> blocks;
  // The lines before the first header form the section "".
  bool inside = section.empty();
  std::size_t begin = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != LineKind::kSection) continue;
    // Any header ends the current run, even one of the same name. For "A", the lines [A], x=1,
    // [B], [a] give {1,2} and {4,4}; the empty run still shows that the section exists.
    if (inside) blocks.push_back({begin, i});
    inside = SameName(lines_[i].name, section);
    begin = i + 1;
  }
  if (inside) blocks.push_back({begin, lines_.size()});
  return blocks;
}

std::size_t IniFile::FindEntry(std::string_view section, std::string_view key) const {
  for (const Block& block : BlocksOf(section)) {
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry && SameName(lines_[i].name, key)) return i;
    }
  }
  return lines_.size();
}

bool IniFile::Get(std::string_view section, std::string_view key, std::string* value) const {
  std::size_t i = FindEntry(section, key);
  if (i == lines_.size()) return false;
  if (value) *value = lines_[i].text.substr(lines_[i].value_pos);
  return true;
}

bool IniFile::IsStorableValue(std::string_view value) {
  // The length is explicit because a plain literal would end at its NUL and leave that character
  // out of the search.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!IsStorableValue(value)) return false;
  std::size_t found = FindEntry(section, key);
  if (found != lines_.size()) {
    Line& line = lines_[found];
    // Cuts just after the '=', so value_pos stays valid; "Key = 5" set to 7 becomes "Key =7".
    line.text.resize(line.value_pos);
    line.text += value;
    return true;
  }
  std::string entry_text = std::string(key) + "=" + std::string(value);
  std::vector<Block> blocks = BlocksOf(section);
  if (!blocks.empty()) {
    // After the last entry; in a section without entries, after its last non-blank line (the
    // header or the comments below it).
    const Block& block = blocks.front();
    // Both hold an index one past the line found, which is at least 1, so 0 can mean none.
    std::size_t after_entry = 0, after_non_blank = 0;
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry) after_entry = i + 1;
      if (lines_[i].kind != LineKind::kBlank) after_non_blank = i + 1;
    }
    // With [S], a=1, a blank and a comment at 0 to 3, after_entry is 2 and the new entry lands
    // before the blank.
    std::size_t at = after_entry ? after_entry : after_non_blank ? after_non_blank : block.begin;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(entry_text));
    return true;
  }
  // The section "" never gets here, since BlocksOf always gives it a block.
  if (!lines_.empty() && lines_.back().kind != LineKind::kBlank) lines_.push_back(MakeLine(""));
  lines_.push_back(MakeLine("[" + std::string(section) + "]"));
  lines_.push_back(MakeLine(entry_text));
  return true;
}

bool IniFile::HasSection(std::string_view section) const { return !BlocksOf(section).empty(); }

bool IniFile::SectionHasEntries(std::string_view section) const {
  for (const Block& block : BlocksOf(section)) {
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry) return true;
    }
  }
  return false;
}

std::string IniFile::Text() const {
  std::string out;
  // Reading drops a BOM at the start; a first line that itself begins with those bytes (a file
  // that had two) gets one in front, so that it reads back as it is instead of losing them.
  if (!lines_.empty() && std::string_view(lines_.front().text).starts_with(kBom)) out += kBom;
  for (const Line& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

bool IniFile::HoldsSecret() const {
  constexpr std::string_view kSuffix = "password";
  for (const Line& line : lines_) {
    // The length test keeps the subtraction below from wrapping around.
    if (line.kind != LineKind::kEntry || line.name.size() < kSuffix.size()) continue;
    if (!SameName(std::string_view(line.name).substr(line.name.size() - kSuffix.size()), kSuffix)) {
      continue;
    }
    const std::string_view value = std::string_view(line.text).substr(line.value_pos);
    // The prefix must match exactly: " keyring:x" or "Keyring:x" counts as a password, which errs
    // towards a private file.
    if (!value.empty() && !value.starts_with(kKeyringPrefix)) return true;
  }
  return false;
}

bool IniFile::Save(const std::string& path, std::string* err, std::string* narrowed_how) const {
  WholeFileOptions options;
  options.link = LinkAtTarget::kFollow;
  options.access = HoldsSecret() ? WholeFileAccess::kPrivate : WholeFileAccess::kKeep;
  options.create_folder = true;
  options.rewrite_in_place_when_no_room = true;
  WholeFileOutcome outcome;
  const bool ok = WriteWholeFile(path, Text(), options, &outcome, err);
  // Overwritten on failure too, so no earlier text is left in it.
  if (narrowed_how) *narrowed_how = ok && outcome.narrowed ? outcome.narrowed_how : std::string();
  return ok;
}

}  // namespace zemlo
