/*
 * Respells a path the way it stands on disk before the base file system gets it, and shows names
 * that Windows cannot hold under short ones on the way back. Listing and lookup share one function
 * for short names, so a name taken from a listing finds its item again when it comes back in a
 * path. Nothing is remembered between calls: each lookup reads the folders anew.
 */
#include "tests/support/folding_file_system.h"

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "dest_names.h"

namespace zemlo::testing {

// 32-bit FNV-1a cut to its low 20 bits, five hex digits, so the result is eight characters long
// and depends on the name alone.
std::string FoldingFileSystem::ShortName(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "M%05X~1", h & 0xFFFFFu);
  return buf;
}

bool FoldingFileSystem::ListFolder(const TreePath& folder,
                                   const std::function<bool(const DirItem&)>& fn, std::string* err,
                                   const std::function<void(std::string_view)>& on_temporary) {
  const std::string rel = Fold(folder);
  const bool here = folder.root == root_ && rules_.windows_names && short_names_;
  return base_->ListFolder(
      TreePath{folder.root, rel},
      [&](const DirItem& item) {
        if (!here || IsWindowsName(item.name)) return fn(item);
        const std::string short_name = ShortName(item.name);
        DirItem shown = item;
        shown.name = short_name;
        return fn(shown);
      },
      err, on_temporary);
}

std::string FoldingFileSystem::Fold(const TreePath& p) {
  if (p.root != root_) return std::string(p.rel);
  std::string rel(p.rel);
  // A share's server takes a backslash in a name for a separator.
  if (rules_.windows_names && short_names_ && kPathDelim == '/')
    for (char& c : rel)
      if (c == '\\') c = '/';
  std::string out;
  bool exists = true;  // every part so far stands on disk
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t end = rel.find(kPathDelim, pos);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    // The parent is listed in its disk spelling. With "Docs/A.txt" there and case ignored,
    // "docs//a.TXT" gives "Docs/A.txt" and "docs/New.txt" gives "Docs/New.txt".
    if (exists) {
      std::string exact, other;
      std::string err;
      base_->ListFolder(
          TreePath{root_, out},
          [&](const DirItem& item) {
            const std::string name(item.name);
            const std::string shown = rules_.windows_names && short_names_ && !IsWindowsName(name)
                                          ? ShortName(name)
                                          : name;
            if (shown == part || name == part) {
              exact = name;
              return false;
            }
            // Only a fallback: the search goes on, because an exact match later in the listing
            // must win.
            if (rules_.ignores_case && other.empty() && SameTextIgnoringAsciiCase(shown, part))
              other = name;
            return true;
          },
          &err);
      if (!exact.empty()) {
        part = exact;
      } else if (!other.empty()) {
        part = other;
      } else {
        // Nothing can stand below a missing part, so the rest is kept as written.
        exists = false;
      }
    }
    out = out.empty() ? part : JoinPath(out, part);
  }
  return out;
}

}  // namespace zemlo::testing
