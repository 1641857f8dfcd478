// Whether a run's source and destination overlap: one inside the other, or the same folder reached
// by two paths. A synchronize into a folder above its source purges the source's own files (they
// are right-only there), and one into a folder below its source copies every earlier copy one
// level deeper, so the option check refuses both. Called on the face's thread; reaches the disk
// only through the FileSystem it is given.
#include "folder_overlap.h"

#include <optional>

#include "base/text.h"
#include "filters.h"
#include "platform/file_system.h"
#include "rules.h"

namespace zemlo {

namespace {

constexpr char kSameFolder[] = "The source and destination are the same folder.";
constexpr char kDestinationInside[] = "The destination folder lies inside the source folder.";
constexpr char kSourceInside[] = "The source folder lies inside the destination folder.";

enum class Overlap { kNone, kSame, kDestinationInside, kSourceInside };

struct Finding {
  Overlap kind = Overlap::kNone;
  // For kDestinationInside: the first folder of the destination's path below the source.
  std::string first_below;
};

// Either separator, as share paths (and Windows paths) take both.
bool IsAnyDelim(char c) { return c == '/' || c == '\\'; }
// A separator of local paths: "/", and "\" where it is the system's own.
bool IsLocalDelim(char c) { return c == '/' || c == kPathDelim; }

char FoldedChar(char c) { return IsAnyDelim(c) ? '/' : LowerAsciiChar(c); }

// The first name of rest, after any separators (is_delim tells them).
std::string FirstName(std::string_view rest, bool (*is_delim)(char)) {
  std::size_t b = 0;
  while (b < rest.size() && is_delim(rest[b])) ++b;
  std::size_t e = b;
  while (e < rest.size() && !is_delim(rest[e])) ++e;
  return std::string(rest.substr(b, e - b));
}

// True when inner is outer plus a separator and more, ASCII case and the two separators alike;
// *first gets the first name of inner below outer. An outer that ends in a separator (a root such
// as "/" or "C:\") needs no further separator.
bool InsideByText(std::string_view outer, std::string_view inner, std::string* first) {
  if (outer.empty() || inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (FoldedChar(outer[i]) != FoldedChar(inner[i])) return false;
  if (!IsAnyDelim(outer.back()) && !IsAnyDelim(inner[outer.size()])) return false;
  *first = FirstName(inner.substr(outer.size()), IsAnyDelim);
  return !first->empty();
}

bool SameByText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldedChar(a[i]) != FoldedChar(b[i])) return false;
  return true;
}

Finding CompareByText(std::string_view source, std::string_view destination) {
  Finding f;
  if (SameByText(source, destination)) {
    f.kind = Overlap::kSame;
  } else if (InsideByText(source, destination, &f.first_below)) {
    f.kind = Overlap::kDestinationInside;
  } else if (std::string unused; InsideByText(destination, source, &unused)) {
    f.kind = Overlap::kSourceInside;
  }
  return f;
}

// True for "C:" and the like, a drive that needs its separator to name its root.
bool IsBareDrive(std::string_view path) {
  return path.size() == 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The folder above path, as text, for walking up a resolved path: "/a" gives "/", "C:\a" gives
// "C:\"; a root, a share root or a single name gives the empty text.
std::string ParentText(std::string_view path) {
  if (IsUncPath(path)) {
    const std::size_t root = ShareRoot(path).size();
    if (root == 0 || path.size() <= root) return "";
  }
  std::size_t pos = path.size();
  while (pos > 0 && !IsLocalDelim(path[pos - 1])) --pos;
  if (pos == 0 || pos == path.size()) return "";  // a single name, or a root ending in a separator
  std::size_t end = pos - 1;
  while (end > 0 && IsLocalDelim(path[end - 1])) --end;  // a doubled separator
  if (end == 0) return std::string(path.substr(0, 1));   // "/a": the root
  std::string parent(path.substr(0, end));
  if (IsBareDrive(parent)) parent.push_back(path[end]);
  return parent;
}

// path with doubled separators and "." dropped and ".." taken back as text, separators made
// kPathDelim: for comparing paths that could not be resolved.
std::string CleanPathText(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  if (!path.empty() && IsLocalDelim(path[0])) {
    out.push_back(kPathDelim);
    while (i < path.size() && IsLocalDelim(path[i])) ++i;
  }
  const std::size_t base = out.size();
  while (i < path.size()) {
    std::size_t e = i;
    while (e < path.size() && !IsLocalDelim(path[e])) ++e;
    const std::string_view name = path.substr(i, e - i);
    while (e < path.size() && IsLocalDelim(path[e])) ++e;
    i = e;
    if (name == ".") continue;
    // Above a root (or a drive's root) is that root again.
    if (name == ".." && ((base > 0 && out.size() == base) || IsBareDrive(out))) continue;
    if (name == ".." && out.size() > base) {
      const std::size_t cut = out.find_last_of(kPathDelim);
      const bool keep = cut != std::string::npos && cut >= base;
      const std::string_view last = std::string_view(out).substr(keep ? cut + 1 : base);
      if (last != "..") {
        out.resize(keep ? cut : base);
        continue;
      }
    }
    if (out.size() > base) out.push_back(kPathDelim);
    out.append(name);
  }
  return out;
}

struct Side {
  bool found = false;  // FolderIdentity answered for the folder (or, missing, for an ancestor)
  bool exists = false;
  bool known = false;  // that answer carried an identity
  FolderId id;         // of the folder itself when it exists
  std::string path;    // resolved where the system told, else the given text cleaned
};

// The source as the file system names it.
Side ResolveSource(const std::string& source, FileSystem* fs) {
  Side s;
  std::string real;
  s.found = s.exists = fs->FolderIdentity(source, &s.id, &real, nullptr);
  s.known = s.found && s.id.known;
  s.path = real.empty() ? CleanPathText(source) : real;
  return s;
}

// The destination as the file system names it; a missing one is placed below its deepest
// existing folder, with the missing names after that folder's resolved path (they hold no link:
// they do not exist yet, so "." and ".." among them are taken as text).
Side ResolveDestination(const std::string& destination, FileSystem* fs) {
  Side d;
  std::string real;
  if (fs->FolderIdentity(destination, &d.id, &real, nullptr)) {
    d.found = d.exists = true;
    d.known = d.id.known;
    d.path = real.empty() ? CleanPathText(destination) : real;
    return d;
  }
  d.id = FolderId();
  std::string probe = destination;
  std::string missing;  // the names below probe, joined by kPathDelim
  for (;;) {
    while (probe.size() > 1 && IsLocalDelim(probe.back()) &&
           !IsBareDrive(std::string_view(probe).substr(0, probe.size() - 1)))
      probe.pop_back();
    std::string parent = ParentText(probe);
    std::string_view name = probe;
    if (parent.empty()) {
      // A relative single name lies in the current folder; a root has nothing above it.
      const bool drive_relative = kPathDelim == '\\' && probe.find(':') != std::string::npos;
      if (probe == "." || drive_relative || IsLocalDelim(probe.back())) break;
      parent.push_back('.');
    } else {
      name.remove_prefix(parent.size());
      while (!name.empty() && IsLocalDelim(name.front())) name.remove_prefix(1);
    }
    missing = missing.empty() ? std::string(name) : JoinPath(name, missing);
    probe = std::move(parent);
    FolderId anchor;
    std::string anchor_real;
    if (fs->FolderIdentity(probe, &anchor, &anchor_real, nullptr)) {
      d.found = true;
      d.known = anchor.known;
      const std::string base = anchor_real.empty() ? CleanPathText(probe) : anchor_real;
      d.path = CleanPathText(base + kPathDelim + missing);
      return d;
    }
  }
  d.path = CleanPathText(destination);
  return d;
}

// The first folder above path (walking up its text) whose identity is id, or nullopt.
// Folders that cannot be looked up are passed over.
std::optional<std::string> AncestorWithIdentity(const std::string& path, const FolderId& id,
                                                FileSystem* fs) {
  for (std::string p = ParentText(path); !p.empty(); p = ParentText(p)) {
    FolderId found;
    if (fs->FolderIdentity(p, &found, nullptr, nullptr) && found.SameAs(id)) return p;
  }
  return std::nullopt;
}

Finding CompareLocal(const std::string& source, const std::string& destination, FileSystem* fs) {
  const Side s = ResolveSource(source, fs);
  const Side d = ResolveDestination(destination, fs);
  const bool by_identity = s.known && d.known;
  if (!by_identity) return CompareByText(s.path, d.path);
  Finding f;
  if (d.exists && d.id.SameAs(s.id)) {
    f.kind = Overlap::kSame;
    return f;
  }
  // Walking up from the destination finds the source by identity also where the two are spelt
  // differently (a bind mount, a second mount of the same file system).
  if (std::optional<std::string> at = AncestorWithIdentity(d.path, s.id, fs)) {
    f.kind = Overlap::kDestinationInside;
    f.first_below = FirstName(std::string_view(d.path).substr(at->size()), IsLocalDelim);
    return f;
  }
  if (d.exists && AncestorWithIdentity(s.path, d.id, fs)) f.kind = Overlap::kSourceInside;
  return f;
}

}  // namespace

std::string FolderOverlapMessage(const TSyncOptions& options, FileSystem* fs) {
  const bool source_share = IsUncPath(options.Source);
  const bool destination_share = IsUncPath(options.Destination);
  if (source_share != destination_share) return "";
  const Finding f = source_share ? CompareByText(options.Source, options.Destination)
                                 : CompareLocal(options.Source, options.Destination, fs);
  switch (f.kind) {
    case Overlap::kNone:
      return "";
    case Overlap::kSame:
      return kSameFolder;
    case Overlap::kDestinationInside:
      // The source's scan never enters an excluded folder, so it never sees the copies below it.
      // (The folder right below the source is looked at: a destination deeper below an excluded
      // folder is refused, which errs on the side of caution.)
      if (IsExcludedName(ExcludeNameSet(options.Exclude), f.first_below)) return "";
      if (TPathFilter(options.ExcludePatterns, "").ExcludedBy("", f.first_below, true)) return "";
      return kDestinationInside;
    case Overlap::kSourceInside:
      return kSourceInside;
  }
  return "";
}

}  // namespace zemlo
