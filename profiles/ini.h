// A small INI document that keeps its file's layout: comments, blank lines, unknown keys and other
// sections survive a load-change-save cycle, and only the entries that are set change. Used for
// profiles and for settings.ini.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whole_file.h"

namespace zemlo {

// Files read as INI documents are small; anything larger is refused instead of read into memory.
inline constexpr std::size_t kMaxIniFileSize = std::size_t{1} << 20;

// A password value that names an item of the system's keyring instead of holding the password.
inline constexpr std::string_view kKeyringPrefix = "keyring:";

// Lines are "key=value" entries, "[name]" section headers, comments (first non-blank character
// ';' or '#'), blank lines and anything else, which is kept but otherwise ignored. Section and
// key names match without regard to ASCII letter case. Entries before the first header belong to
// the section "". Keys are trimmed; a value is everything after the first '=' as stored. When a
// section or key occurs more than once, the first occurrence is the one read and changed.
class IniFile {
 public:
  // Reads the file at path (UTF-8; a leading BOM is skipped; LF or CR LF line ends). A missing
  // file gives an empty document. False with the reason in *err when the file exists but cannot be
  // read, is not a regular file or is larger than kMaxIniFileSize; the document is then empty.
  bool Load(const std::string& path, std::string* err);
  // Replaces the document with the given text, read as Load reads a file's content.
  void Parse(std::string_view text);

  // True when the entry exists; *value (may be null) receives its value.
  bool Get(std::string_view section, std::string_view key, std::string* value) const;
  // Changes an existing entry's value in place (the key keeps its spelling and the text before
  // the '=' is kept). A new entry "key=value" goes after the last entry of its section (before
  // the comments and blank lines that end the section); a new section goes at the end of the
  // document after one empty line. section and key are the program's own names (no line breaks,
  // no ']' in a section, no '=' in a key). False, with nothing changed, when value holds CR, LF or
  // NUL: written out, such a value would read back cut short or as further lines.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // True when value can be stored by Set: it holds no CR, LF or NUL.
  static bool IsStorableValue(std::string_view value);

  bool HasSection(std::string_view section) const;
  // True when the section holds at least one entry (comments and other lines do not count).
  bool SectionHasEntries(std::string_view section) const;

  // The document as it would be saved: every line ended by CR LF, no BOM (unless the first line
  // itself begins with the BOM's bytes, which then need one in front to survive reading).
  std::string Text() const;
  // Writes Text() to the file at path. When path is a link, the file it leads to is written (the
  // chain of links followed, relative targets taken from the link's folder), so the link stays.
  // The text goes to a temporary file with a short name of its own in the target's folder, which
  // is flushed and renamed over the target; where no temporary file can be made or renamed there
  // (a read-only folder, a sticky folder), the existing file is rewritten in place instead. An
  // existing file keeps its owner, group and mode as far as the process may set them; a new file
  // gets 0666 less the umask. A document that HoldsSecret() is private: a new file gets 0600, an
  // existing one loses every permission beyond 0600 (on Windows: an access list for the user
  // alone), before the text is written; *narrowed_how (may be null) then says how an existing
  // file's access was narrowed ("its mode from 0644 to 0600"), and is empty when nothing was
  // narrowed. The folder is created (with its parents) when missing. False with the reason in
  // *err; the file is then unchanged unless the in-place write itself failed.
  bool Save(const std::string& path, std::string* err, std::string* narrowed_how = nullptr) const;
  // True when an entry of any section whose key ends in "Password" (ASCII case ignored) holds a
  // value other than empty or a keyring reference ("keyring:..."): a password in the file itself,
  // protected or clear.
  bool HoldsSecret() const;

 private:
  enum class LineKind { kBlank, kComment, kSection, kEntry, kOther };
  struct Line {
    LineKind kind = LineKind::kOther;
    std::string text;           // the line without its line end
    std::string name;           // section name or entry key, trimmed
    std::size_t value_pos = 0;  // entries: offset of the value in text (just after the '=')
  };
  // A run of lines belonging to one occurrence of a section: [begin, end), header excluded.
  struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  static Line MakeLine(std::string text);
  std::vector<Block> BlocksOf(std::string_view section) const;
  // Index of the first entry with the key in the section, or lines_.size().
  std::size_t FindEntry(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
};

}  // namespace zemlo
