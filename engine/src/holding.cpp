// Names in the holding folder and the holds that keep a version about to be replaced.
#include "holding.h"

#include <cctype>
#include <cerrno>

#include "platform/clock.h"
#include "zemlo/engine/options.h"

namespace zemlo {

namespace {

constexpr int kMaxHeldVersions = 1000;

// Tries the held names for rel one after the other (the path below the holding folder, then the
// stamped names beside it) with place(held_rel, &err), until one is not taken (EEXIST).
template <typename Place>
bool PlaceInHolding(FileSystem* fs, std::string_view root, std::string_view rel,
                    const std::string& stamp, std::string* held_rel, std::string* err,
                    const Place& place) {
  const std::string first = JoinPath(kHoldingFolderName, rel);
  const std::string parent(ParentFolder(first));
  if (!fs->CreateFolders(TreePath{root, parent}, err)) return false;
  const std::string taken = ErrnoText(EEXIST);
  for (int attempt = 0; attempt <= kMaxHeldVersions; ++attempt) {
    *held_rel =
        attempt == 0 ? first : JoinPath(parent, HeldVersionName(LastName(rel), stamp, attempt));
    err->clear();
    if (place(*held_rel, err)) return true;
    if (*err != taken) return false;
  }
  *err = "too many held versions of this file";
  return false;
}

bool IsDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

}  // namespace

std::int64_t PackedNowSeconds() { return FromLocal(UnpackFatTime(PackFatTime(LocalNow()))); }

std::string HoldStamp() { return FormatDateTime(LocalNow(), "yyyymmdd-hhnnss"); }

std::string HeldVersionName(std::string_view name, const std::string& stamp, int attempt) {
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string out(name.substr(0, dot));
  out += " (held " + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ")";
  out.append(name.substr(dot));
  return out;
}

std::string OriginalOfHeldName(std::string_view held_name) {
  // " (held yyyymmdd-hhnnss)" or " (held yyyymmdd-hhnnss-n)" before the extension, if any.
  const std::size_t open = held_name.rfind(" (held ");
  if (open == std::string_view::npos) return std::string(held_name);
  const std::size_t close = held_name.find(')', open);
  if (close == std::string_view::npos) return std::string(held_name);
  const std::string_view stamp = held_name.substr(open + 7, close - open - 7);
  const std::string_view rest = held_name.substr(close + 1);
  const bool stamp_ok = stamp.size() >= 15 && IsDigits(stamp.substr(0, 8)) && stamp[8] == '-' &&
                        IsDigits(stamp.substr(9, 6)) &&
                        (stamp.size() == 15 || (stamp[15] == '-' && IsDigits(stamp.substr(16))));
  // What follows is the extension: a dot and no other dot, or nothing.
  const bool rest_ok =
      rest.empty() || (rest[0] == '.' && rest.find('.', 1) == std::string_view::npos);
  if (!stamp_ok || !rest_ok || open == 0) return std::string(held_name);
  return std::string(held_name.substr(0, open)) + std::string(rest);
}

bool HoldForReplace(FileSystem* fs, std::string_view root, std::string_view rel,
                    const std::string& stamp, THoldWay* way, std::string* held_rel,
                    TFileTime* old_time, std::string* warning, std::string* err) {
  *way = THoldWay::kNone;
  warning->clear();
  const TreePath source{root, rel};
  ItemKind kind;
  std::string look_err;
  if (!fs->Lookup(source, &kind, &look_err)) {
    // Gone since the comparison: the copy takes the free name and replaces nothing.
    if (look_err == ErrnoText(ENOENT)) return true;
    *err = look_err;
    return false;
  }
  // A folder (or a FIFO) is no version of the file; the copy does not replace it either.
  if (kind != ItemKind::kFile && kind != ItemKind::kSymlink) return true;
  bool refused = false;
  const bool linked = PlaceInHolding(fs, root, rel, stamp, held_rel, err,
                                     [&](const std::string& to, std::string* e) {
                                       return fs->LinkFile(source, TreePath{root, to}, &refused, e);
                                     });
  if (linked) {
    *way = THoldWay::kLinked;
    return true;
  }
  if (!refused) return false;
  // No hard links on this file system: the old version goes into the holding folder first, and
  // the copy then takes its free name. Until the copy is there only the held version exists.
  if (!MoveIntoHolding(fs, root, rel, stamp, held_rel, old_time, warning, err)) return false;
  *way = THoldWay::kMoved;
  return true;
}

bool MoveIntoHolding(FileSystem* fs, std::string_view root, std::string_view rel,
                     const std::string& stamp, std::string* held_rel, TFileTime* old_time,
                     std::string* warning, std::string* err) {
  const TreePath source{root, rel};
  warning->clear();
  if (old_time) *old_time = TFileTime{};
  if (!PlaceInHolding(fs, root, rel, stamp, held_rel, err,
                      [&](const std::string& to, std::string* e) {
                        return fs->MoveFile(source, TreePath{root, to}, CopyTarget::kNew, e);
                      }))
    return false;
  const TreePath held{root, *held_rel};
  // The time it had, read where it is held now (a folder of held versions, small as a rule).
  // Without it the hold could not be undone as it was, and it is not made.
  if (old_time) {
    const std::string_view leaf = LastName(*held_rel);
    std::string list_err = "not found";
    fs->ListFolder(
        TreePath{root, ParentFolder(*held_rel)},
        [&](const DirItem& item) {
          if (item.name != leaf) return true;
          *old_time = TFileTime{item.mtime_sec, item.mtime_nsec, true};
          return false;
        },
        &list_err);
    std::string back_err;
    if (!old_time->known && fs->MoveFile(held, source, CopyTarget::kNew, &back_err)) {
      *err = "the time of the file could not be read: " + list_err;
      return false;
    }
  }
  // A held file's days are counted from its time; one that kept the time of its last change
  // would be taken for long expired. It goes back when its time cannot be set.
  std::string time_err;
  if (fs->SetFileTime(held, PackedNowSeconds(), &time_err)) return true;
  std::string back_err;
  if (fs->MoveFile(held, source, CopyTarget::kNew, &back_err)) {
    *err = "the time of the held file could not be set: " + time_err;
    return false;
  }
  // It cannot go back: it is held, and the clean-up may take it for expired.
  *warning =
      "Warning -- The held file keeps the time of its last change, so a later clean-up may "
      "remove it before its days have passed (" +
      time_err + "): " + held.Full();
  return true;
}

}  // namespace zemlo
