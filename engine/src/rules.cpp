/*
 * Decides by text alone which names are excluded, which paths lie below given folders and what a
 * synchronize plans for an entry. Exclusion takes two steps that must lower letters alike: one
 * function builds the set, the other looks names up in it. The functions keep no state between
 * calls.
 */
#include "rules.h"

#include "platform/file_system.h"
#include "platform/share_path.h"

namespace zemlo {

std::string WithReason(const std::string& line, const std::string& err) {
  return err.empty() ? line : line + " (" + err + ")";
}

std::set<std::string, std::less<>> ExcludeNameSet(std::string_view exclude) {
  std::set<std::string, std::less<>> names;
  for (;;) {
    const std::size_t semi = exclude.find(';');
    // Without a further ";" semi is npos, so substr takes the whole rest and the loop ends after
    // this piece; "A.tmp;;b" yields "a.tmp" and "b".
    const std::string piece = TrimText(exclude.substr(0, semi));
    if (!piece.empty()) names.insert(LowerAscii(piece));
    if (semi == std::string_view::npos) break;
    exclude.remove_prefix(semi + 1);
  }
  return names;
}

bool IsExcludedName(const std::set<std::string, std::less<>>& names, std::string_view name) {
  if (names.empty()) return false;
  return names.find(LowerAscii(name)) != names.end();
}

bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (f.empty()) return true;  // the root itself
    if (rel_path.size() < f.size()) continue;
    if (!SameTextIgnoringAsciiCase(rel_path.substr(0, f.size()), f)) continue;
    // A matching prefix is not enough: for folder "sub", "subway" is rejected because a delimiter
    // must follow the prefix.
    if (rel_path.size() == f.size() || rel_path[f.size()] == kPathDelim) return true;
  }
  return false;
}

bool IsUncPath(std::string_view path) { return IsSharePath(path); }

std::string ShareRoot(std::string_view path) {
  auto is_delim = [](char c) { return c == '\\' || c == '/'; };
  if (!IsUncPath(path)) return "";
  // Skips the two leading delimiters. For "\\srv\data\x", first stops at 5 and second at 10,
  // giving "\\srv\data"; a server name with nothing after it gives the empty text.
  std::size_t first = 2;
  while (first < path.size() && !is_delim(path[first])) ++first;
  if (first >= path.size()) return "";
  std::size_t second = first + 1;
  while (second < path.size() && !is_delim(path[second])) ++second;
  return std::string(path.substr(0, second));
}

std::string PlannedActionText(const TSyncOptions& options, TEntryKind kind, TEntryStatus status) {
  if (kind == TEntryKind::File) {
    bool copy = status == TEntryStatus::New || status == TEntryStatus::Newer ||
                (status == TEntryStatus::Older && options.Overwrite);
    return copy ? "to copy" : "none";
  }
  return (status == TEntryStatus::New && options.CopyEmptyDirs) ? "to copy" : "none";
}

}  // namespace zemlo
