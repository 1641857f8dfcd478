// The source names a destination cannot hold: names Windows refuses, on destinations that keep
// to its rules (a share, vfat, exFAT, NTFS), and names that differ from another only in letter
// case, on destinations that do not tell them apart. Such a name is never written under another
// name or over its twin: the copy phase reports it as a failed copy instead.
#include <algorithm>
#include <unordered_set>

#include "usync.h"

namespace zemlo {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether base (a name without its extension, trailing blanks dropped) is a device name.
bool IsDeviceName(std::string_view base) {
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string up;
  for (char c : base) up.push_back(UpperAscii(c));
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' &&
         up[3] <= '9';
}

}  // namespace

bool IsWindowsName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name.substr(0, name.find('.')));
}

std::vector<TRefusedName> FindRefusedNames(const TEntryArray& left, int32_t count,
                                           const NameRules& rules,
                                           const std::vector<std::string>& folding_folders) {
  std::vector<TRefusedName> refused;
  if (!rules.ignores_case && !rules.windows_names && folding_folders.empty()) return refused;
  auto folds_in = [&](std::string_view parent) {
    return rules.ignores_case ||
           std::binary_search(folding_folders.begin(), folding_folders.end(), parent);
  };
  // Folders refused so far, by their exact spelling: what lies below one is refused with it.
  std::unordered_set<std::string_view> refused_folders;
  // The last entry taken: an entry with the same key right after it is its twin in letter case
  // (equal keys are neighbours in key order).
  std::string_view kept_key, kept_name;
  bool kept = false;
  for (int32_t i = 0; i < count; ++i) {
    const TEntry& e = left[static_cast<std::size_t>(i)];
    const std::string_view rel = e.RelPath();
    const std::string_view parent = ParentFolder(rel);
    const std::string_view name = parent.empty() ? rel : rel.substr(parent.size() + 1);
    std::string reason;
    if (!refused_folders.empty() && !parent.empty() && refused_folders.count(parent) > 0) {
      // Below a refused folder: refused with it, without a line of its own.
    } else if (rules.windows_names && !IsWindowsName(name)) {
      reason = "the name is not allowed on the destination";
    } else if (kept && e.Key() == kept_key && folds_in(parent)) {
      reason = "the destination does not tell names apart by letter case; " +
               std::string(kept_name) + " is copied there";
    } else {
      kept_key = e.Key();
      kept_name = name;
      kept = true;
      continue;
    }
    if (e.Kind == TEntryKind::Directory) refused_folders.insert(rel);
    refused.push_back(TRefusedName{i, std::move(reason)});
  }
  return refused;
}

bool IsRefusedName(const std::vector<TRefusedName>& refused, int32_t index) {
  if (refused.empty()) return false;
  auto it = std::lower_bound(refused.begin(), refused.end(), index,
                             [](const TRefusedName& r, int32_t i) { return r.Index < i; });
  return it != refused.end() && it->Index == index;
}

}  // namespace zemlo
