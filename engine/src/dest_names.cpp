// The source names a destination cannot hold: names Windows refuses, on destinations that keep
// to its rules (a share, vfat, exFAT, NTFS), and names that differ from another only in letter
// case, on destinations that do not tell them apart. Such a name is never written under another
// name or over its twin: the copy phase reports it as a failed copy instead.
#include "dest_names.h"

#include <algorithm>
#include <unordered_set>

#include "rules.h"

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
                                           const std::vector<std::string>& folding_folders,
                                           const TEntryArray* right, int32_t right_count) {
  std::vector<TRefusedName> refused;
  if (!rules.ignores_case && !rules.windows_names && folding_folders.empty()) return refused;
  auto folds_in = [&](std::string_view parent) {
    return rules.ignores_case ||
           std::binary_search(folding_folders.begin(), folding_folders.end(), parent);
  };
  // Folders refused so far, by their exact spelling: what lies below one is refused with it.
  std::unordered_set<std::string_view> refused_folders;
  // Whether e may be copied at all: not below a refused folder, and a name the destination holds.
  auto eligible = [&](const TEntry& e) {
    const std::string_view parent = ParentFolder(e.RelPath());
    if (!refused_folders.empty() && !parent.empty() && refused_folders.count(parent) > 0)
      return false;
    return !rules.windows_names || IsWindowsName(LastName(e.RelPath()));
  };
  // Whether the destination holds an entry of e's key (in whatever letters: a destination that
  // does not keep letter case lists its own) of e's kind.
  auto on_destination = [&](const TEntry& e) {
    if (right == nullptr) return false;
    const auto end = right->begin() + right_count;
    const auto it = std::lower_bound(
        right->begin(), end, e, [](const TEntry& a, const TEntry& b) { return a.Key() < b.Key(); });
    return it != end && it->Key() == e.Key() && it->Kind == e.Kind;
  };
  // The entry kept of the names of one key (equal keys are neighbours in key order): the first
  // in key order of those of the kind the destination holds under that key (a file twin cannot
  // take the place of the folder twin that is there), else the first. The others are its twins
  // in letter case.
  std::string_view kept_key, kept_name;
  int32_t kept_index = -1;
  for (int32_t i = 0; i < count; ++i) {
    const TEntry& e = left[static_cast<std::size_t>(i)];
    const std::string_view rel = e.RelPath();
    const std::string_view parent = ParentFolder(rel);
    const std::string_view name = LastName(rel);
    if (kept_index < 0 || e.Key() != kept_key) {
      kept_index = -1;
      int32_t first = -1, end = i + 1;
      while (end < count && left[static_cast<std::size_t>(end)].Key() == e.Key()) ++end;
      for (int32_t j = i; j < end; ++j) {
        const TEntry& twin = left[static_cast<std::size_t>(j)];
        if (!eligible(twin)) continue;
        if (first < 0) first = j;
        // A name without twins is kept without a look at the destination.
        if (end - i > 1 && on_destination(twin)) {
          kept_index = j;
          break;
        }
      }
      if (kept_index < 0) kept_index = first;
      kept_key = e.Key();
      kept_name = kept_index >= 0 ? LastName(left[static_cast<std::size_t>(kept_index)].RelPath())
                                  : std::string_view();
    }
    std::string reason;
    if (!refused_folders.empty() && !parent.empty() && refused_folders.count(parent) > 0) {
      // Below a refused folder: refused with it, without a line of its own.
    } else if (rules.windows_names && !IsWindowsName(name)) {
      reason = "the name is not allowed on the destination";
    } else if (i != kept_index && folds_in(parent)) {
      reason = "the destination does not tell names apart by letter case; " +
               std::string(kept_name) + " is copied there";
    } else {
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
