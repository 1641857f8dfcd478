// The held versions of a destination: listed from the holding folder (no index: the original
// path from the held file's place and name, the moment from its time), and put back by copies
// that never write over anything.
#include "zemlo/engine/versions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "base/text.h"
#include "holding.h"
#include "platform/clock.h"
#include "platform/share_path.h"
#include "rules.h"

namespace zemlo {

namespace {

// Appends s to out as a quoted JSON string. Valid UTF-8 passes through unchanged, and a byte that
// is not part of a valid sequence becomes visible text, so a file name in any encoding still gives
// valid JSON.
void JsonText(std::string* out, std::string_view s) {
  out->push_back('"');
  char buf[8];
  // The loop header does not advance i: each branch moves it past the bytes it consumed, one for a
  // single byte and n for a whole sequence.
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out->append(buf);
      ++i;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (const std::size_t n = Utf8SequenceLength(s.substr(i)); n > 0) {
      out->append(s.substr(i, n));
      i += n;
    } else {
      // The format writes two backslashes, which a JSON reader turns back into one: the stray byte
      // 0xE9 is written as \\xE9 and read as the text \xE9. JSON itself has no \x escape.
      std::snprintf(buf, sizeof buf, "\\\\x%02X", c);
      out->append(buf);
      ++i;
    }
  }
  out->push_back('"');
}

// Compares whole path parts, byte for byte: "docs" takes in "docs" and what lies under it, but not
// "docs2". An empty below takes in every path.
bool AtOrBelow(std::string_view path, std::string_view below) {
  return below.empty() || path == below ||
         (path.size() > below.size() && path.starts_with(below) &&
          path[below.size()] == kPathDelim);
}

// Accepts digits only, so a sign or a space fails, and *out is written only on success. There is
// no overflow check; the caller passes at most four digits.
bool ReadNumber(std::string_view s, int* out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

const char* HeldKindName(const THeldVersion& v) { return v.Replaced ? "replaced" : "purged"; }

std::string HeldTimeText(int64_t epoch_sec) {
  return FormatDateTime(ToLocal(epoch_sec), "yyyy-mm-dd hh:nn:ss");
}

// held_at and held_time are the same moment, once as local time text and once as epoch seconds.
// The kind needs no escaping because it is one of two fixed words.
std::string HeldVersionJson(const THeldVersion& v) {
  std::string out = "{\"path\":";
  JsonText(&out, v.Path);
  out += ",\"held_path\":";
  JsonText(&out, v.HeldPath);
  out += ",\"held_at\":";
  JsonText(&out, HeldTimeText(v.HeldTime));
  out += ",\"held_time\":" + std::to_string(v.HeldTime);
  out += ",\"size\":" + std::to_string(v.Size);
  out += ",\"kind\":\"" + std::string(HeldKindName(v)) + "\"}";
  return out;
}

// Reads a local time to the minute, with every field at its fixed width, so a month must be "03"
// and not "3". *epoch_sec is left alone when the text is refused.
bool ParseAsOfTime(std::string_view text, int64_t* epoch_sec) {
  const std::string t = TrimText(text);
  // yyyy-mm-dd hh:nn
  if (t.size() != 16 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':') return false;
  LocalDateTime d;
  if (!ReadNumber(std::string_view(t).substr(0, 4), &d.year) ||
      !ReadNumber(std::string_view(t).substr(5, 2), &d.month) ||
      !ReadNumber(std::string_view(t).substr(8, 2), &d.day) ||
      !ReadNumber(std::string_view(t).substr(11, 2), &d.hour) ||
      !ReadNumber(std::string_view(t).substr(14, 2), &d.minute))
    return false;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59)
    return false;
  // The last second of the minute, so that the whole minute counts: "2027-03-05 14:30" still takes
  // in a version held at 14:30:45.
  d.second = 59;
  const int64_t at = FromLocal(d);
  if (at < 0) return false;
  // A day the month does not have (2027-02-30) comes back as another date.
  const LocalDateTime back = ToLocal(at);
  if (back.day != d.day || back.month != d.month) return false;
  *epoch_sec = at;
  return true;
}

// Brings a typed path to the form List gives to THeldVersion::Path, since AtOrBelow compares
// bytes: "./docs/" becomes "docs". A result of "" stands for the whole destination.
std::string NormaliseHeldPath(std::string_view path) {
  std::string p = TrimText(path);
  if (kPathDelim != '/') std::replace(p.begin(), p.end(), '/', kPathDelim);
  const std::string dot_slash = std::string(".") + kPathDelim;
  while (p.starts_with(dot_slash)) p.erase(0, 2);
  while (!p.empty() && p.back() == kPathDelim) p.pop_back();
  if (p == ".") p.clear();
  return p;
}

// Picks one version for each path, the newest held at or before as_of; 0 sets no limit. With
// versions held at 100 and 200, an as_of of 150 gives the one from 100. The map returns them in
// path order.
std::vector<THeldVersion> LatestVersions(const std::vector<THeldVersion>& versions, int64_t as_of) {
  std::map<std::string, const THeldVersion*> latest;
  for (const THeldVersion& v : versions) {
    if (as_of != 0 && v.HeldTime > as_of) continue;
    // A reference to the map's own slot, which is null when the path is new, so assigning best
    // below updates the map.
    const THeldVersion*& best = latest[v.Path];
    // Of two held in the same two seconds, the one under the later name (the stamped one).
    if (!best || v.HeldTime > best->HeldTime ||
        (v.HeldTime == best->HeldTime && v.HeldPath.size() > best->HeldPath.size()))
      best = &v;
  }
  std::vector<THeldVersion> out;
  out.reserve(latest.size());
  for (const auto& [path, v] : latest) out.push_back(*v);
  return out;
}

THoldingFolder::THoldingFolder(const TSyncOptions& options, FileSystem* fs,
                               ShareConnector* connector)
    : options_(options),
      fs_(fs ? fs : FileSystem::Default()),
      connector_(connector ? connector : ShareConnector::Default()) {}

THoldingFolder::~THoldingFolder() {
  // Set only when Open made the connection itself, so a connection that was there before is left
  // in place.
  if (!connected_root_.empty()) connector_->CancelShareConnection(connected_root_);
}

// Connects the destination's share when a user name is given, then checks that the folder is
// there. List and Restore do not connect by themselves, so a share that needs the user name must
// be opened first.
bool THoldingFolder::Open(std::string* err) {
  const std::string& dest = options_.Destination;
  if (IsSharePath(dest) && !TrimText(options_.DestUser).empty()) {
    const std::string root = ShareRoot(dest);
    std::string reason;
    switch (
        connector_->AddShareConnection(root, options_.DestUser, options_.DestPassword, &reason)) {
      case TShareResult::Connected:
        connected_root_ = root;
        break;
      // The share is already connected in some other way. connected_root_ stays empty, and the
      // folder check below decides whether that connection is good enough.
      case TShareResult::AlreadyAssigned:
      case TShareResult::CredentialConflict:
        break;
      case TShareResult::AuthFailed:
        *err = "Error -- Could not authenticate to " + root + " as " + options_.DestUser + ": " +
               reason;
        return false;
      case TShareResult::Failed:
        *err = "Error -- Could not connect to " + root + ": " + reason;
        return false;
    }
  }
  if (!fs_->FolderExists(dest)) {
    *err = "Error -- The destination folder does not exist or cannot be reached: " + dest;
    return false;
  }
  return true;
}

// Walks the holding folder and rebuilds each file's original path. A false return can still come
// with entries in *out: a folder that cannot be listed does not stop the walk, and *err keeps the
// first such failure.
bool THoldingFolder::List(std::string_view below, std::vector<THeldVersion>* out,
                          std::string* err) {
  out->clear();
  const std::string& dest = options_.Destination;
  ItemKind kind;
  std::string look_err;
  if (!fs_->Lookup(TreePath{dest, kHoldingFolderName}, &kind, &look_err)) {
    // No holding folder means that nothing was ever held here, which is an empty list and not an
    // error. Lookup reports its reason as text, hence the comparison with the text of ENOENT.
    if (look_err == ErrnoText(ENOENT)) return true;
    *err = WithReason(
        "Error -- Could not read the holding folder: " + JoinPath(dest, kHoldingFolderName),
        look_err);
    return false;
  }
  if (kind != ItemKind::kDirectory) {
    *err =
        "Error -- The holding folder is not a real folder: " + JoinPath(dest, kHoldingFolderName);
    return false;
  }
  bool complete = true;
  // The length of the holding folder's name and the delimiter after it; cutting that much off
  // leaves the path below the holding folder.
  const std::size_t prefix = std::string_view(kHoldingFolderName).size() + 1;
  // Folders below the holding folder, relative to the destination, still to be listed.
  std::vector<std::string> pending{kHoldingFolderName};
  while (!pending.empty()) {
    // Taken out of the vector before the listing, because the callback pushes subfolders onto
    // pending and could move its elements.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::string list_err;
    const bool listed = fs_->ListFolder(
        TreePath{dest, folder},
        [&](const DirItem& item) {
          const std::string rel = JoinPath(folder, item.name);
          if (item.kind == ItemKind::kDirectory) {
            pending.push_back(rel);
            return true;
          }
          if (item.kind == ItemKind::kOther) return true;
          THeldVersion v;
          v.HeldPath = rel;
          const std::string_view below_holding = std::string_view(rel).substr(prefix);
          // The subfolders in the holding folder mirror those of the destination, so only the last
          // part, the file name, has to be turned back into the original.
          const std::string_view parent = ParentFolder(below_holding);
          const std::string original = OriginalOfHeldName(item.name);
          v.Path = parent.empty() ? original : JoinPath(parent, original);
          v.HeldTime = item.mtime_sec;
          v.Size = item.size;
          if (AtOrBelow(v.Path, below)) out->push_back(std::move(v));
          return true;
        },
        &list_err);
    if (!listed && complete) {
      complete = false;
      *err = WithReason(
          "Error -- Could not list a folder of held versions: " + JoinPath(dest, folder), list_err);
    }
  }
  // The kind is judged by what stands at the original path now: a file there means "replaced",
  // while nothing, a folder or a failed look-up means "purged". It can therefore change between
  // two listings of the same held file.
  for (THeldVersion& v : *out) {
    ItemKind at_place;
    std::string e;
    v.Replaced =
        fs_->Lookup(TreePath{dest, v.Path}, &at_place, &e) && at_place != ItemKind::kDirectory;
  }
  // Versions of one path come together, oldest first; HeldPath settles equal times so that the
  // order is the same on each call.
  std::sort(out->begin(), out->end(), [](const THeldVersion& a, const THeldVersion& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    if (a.HeldTime != b.HeldTime) return a.HeldTime < b.HeldTime;
    return a.HeldPath < b.HeldPath;
  });
  return complete;
}

// Copies the chosen versions back, into the destination or into ToFolder, and reports through
// line. One file's failure is counted and the loop goes on; CouldNotRun is set only when nothing
// was tried.
TRestoreResult THoldingFolder::Restore(const TRestoreRequest& request,
                                       const std::function<void(const std::string&)>& line) {
  TRestoreResult result;
  const std::string& dest = options_.Destination;
  const bool into_dest = request.ToFolder.empty();
  const std::string target_root = into_dest ? dest : request.ToFolder;
  // A synchronize into the destination must not run while versions are put back there.
  std::unique_ptr<FolderLock> lock;
  if (into_dest) {
    std::int64_t holder = kNoLockHolder;
    std::string err;
    lock = fs_->LockDestination(dest, &holder, &err);
    // Only a lock held by another run ends the restore. When the lock cannot be had for another
    // reason, the restore goes on without it.
    if (!lock && holder != kNoLockHolder) {
      line(holder > 0
               ? "Error -- Another run is synchronizing into this destination (process " +
                     std::to_string(holder) + ")."
               : std::string("Error -- Another run is synchronizing into this destination."));
      result.CouldNotRun = true;
      return result;
    }
  } else {
    std::string err;
    if (!fs_->CreateFolders(TreePath{target_root, ""}, &err)) {
      line(WithReason("Error -- Could not create the folder to restore into: " + target_root, err));
      result.CouldNotRun = true;
      return result;
    }
  }
  std::vector<THeldVersion> all;
  std::string err;
  // An incomplete listing counts as one failure, and the versions that were found are still
  // restored.
  if (!List(request.Below, &all, &err)) {
    line(err);
    ++result.Failed;
  }
  const std::vector<THeldVersion> chosen = LatestVersions(all, request.AsOf);
  if (chosen.empty()) {
    result.NothingFound = true;
    line("Warning -- No held version" +
         std::string(request.AsOf != 0 ? " held at or before " + HeldTimeText(request.AsOf) : "") +
         " below: " + (request.Below.empty() ? dest : JoinPath(dest, request.Below)));
    return result;
  }
  // One stamp for the whole restore, shared by all the files it moves out of the way.
  const std::string stamp = HoldStamp();
  for (const THeldVersion& v : chosen) {
    const TreePath from{dest, v.HeldPath};
    const TreePath to{target_root, v.Path};
    ItemKind kind;
    std::string look_err;
    if (fs_->Lookup(to, &kind, &look_err)) {
      if (kind == ItemKind::kDirectory) {
        ++result.Failed;
        line("Error -- Not restored, a folder stands in its place: " + to.Full());
        continue;
      }
      // Never written over: what stands there is held first, under the hold's rules.
      std::string held_rel, hold_err, warning;
      // The file is held below target_root, so restoring into another folder makes a holding
      // folder there. The versions were chosen before this, so a file held here cannot be picked
      // by the same restore.
      if (!MoveIntoHolding(fs_, target_root, v.Path, stamp, &held_rel, nullptr, &warning,
                           &hold_err)) {
        ++result.Failed;
        line(WithReason(
            "Error -- Not restored, the file in its place could not be held: " + to.Full(),
            hold_err));
        continue;
      }
      if (!warning.empty()) line(warning);
      ++result.HeldInTheWay;
      line("Info -- Held the file in the way: " + to.Full() + " ==> " +
           JoinPath(target_root, held_rel));
    }
    std::string copy_err;
    // kNew refuses an existing target, which covers an entry that appears after the look-up above.
    // It is a copy and not a move, so the held version stays and can be restored again.
    const CopyOutcome outcome = fs_->CopyFile(from, to, CopyTarget::kNew, {}, &copy_err);
    if (outcome == CopyOutcome::kCopied || outcome == CopyOutcome::kCopiedChanged) {
      ++result.Restored;
      line("Info -- Restored: " + to.Full() + " (" + HeldKindName(v) + " version held " +
           HeldTimeText(v.HeldTime) + ")");
    } else {
      ++result.Failed;
      line(WithReason("Error -- Restore failed: " + from.Full() + " ==> " + to.Full(),
                      outcome == CopyOutcome::kTargetExists
                          ? "another entry took its name meanwhile"
                          : copy_err));
    }
  }
  if (into_dest && result.Restored > 0) line(kRestoreHint);
  return result;
}

}  // namespace zemlo
