// Purge of right-only entries (deleted at once, or moved into the holding folder when deletions
// are delayed), and the clean-up of held files whose days have elapsed. Run thread only.
// Every path is resolved below the destination root without following links (see TreePath),
// the holding folder included: a holding folder that is a link is neither used nor cleaned.
#include "purge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "base/case_fold.h"
#include "dest_names.h"
#include "holding.h"
#include "platform/clock.h"

namespace zemlo {

namespace {

bool ShortNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool IsShortNameShape(std::string_view name) {
  const std::size_t tilde = name.find('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde > 6) return false;
  const std::size_t dot = name.find('.', tilde);
  const std::string_view tail = name.substr(
      tilde + 1, dot == std::string_view::npos ? std::string_view::npos : dot - tilde - 1);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto all = [](std::string_view s) {
    for (char c : s)
      if (!ShortNameChar(c) || c == '_') return false;
    return true;
  };
  for (char c : name.substr(0, tilde))
    if (!ShortNameChar(c)) return false;
  if (tail.empty() || tail.size() > 3 || !all(tail)) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : ext)
    if (!ShortNameChar(c)) return false;
  return true;
}

TPurgeStep::TPurgeStep(const TStepContext& ctx, TSyncSummary& summary, const TPurgePlan& plan)
    : ctx_(ctx), options_(*ctx.options), summary_(summary), plan_(plan) {}

bool TPurgeStep::HoldingFolderUsable() {
  if (holding_checked_) return holding_usable_;
  holding_checked_ = true;
  holding_usable_ = true;
  ItemKind kind;
  std::string err;
  const TreePath holding{options_.Destination, kHoldingFolderName};
  if (ctx_.fs->Lookup(holding, &kind, &err) && kind != ItemKind::kDirectory) {
    holding_usable_ = false;
    ctx_.Log(
        "Warning -- The holding folder is not a real folder, so it is neither used nor cleaned: " +
        holding.Full() + (kind == ItemKind::kSymlink ? " (a symbolic link)" : " (not a folder)"));
  }
  return holding_usable_;
}

void TPurgeStep::PurgeRightOnly(const TEntryArray& right, int32_t right_count) {
  const TSyncOptions& o = options_;
  // What lies below a source folder that could not be listed only looks right-only: its
  // counterpart on the left was never seen. Such entries are left alone.
  auto protected_entry = [&](const TEntry& e, const std::string& full_path) {
    if (IsAtOrBelow(e.RelPath(), plan_.unlisted_source)) {
      ctx_.Log("Warning -- Not purged, its source folder could not be listed: " + full_path);
      return true;
    }
    if (!plan_.windows_names) return false;
    const std::string_view rel = e.RelPath();
    const std::string_view parent = ParentFolder(rel);
    const std::string_view name = LastName(rel);
    // A run never makes a name the destination cannot hold: what is listed so was put there
    // otherwise, and the listing may not even name it as it is.
    if (!IsWindowsName(name)) {
      ctx_.Log(
          "Warning -- Not purged, the destination cannot hold this name, so no run made "
          "it: " +
          full_path);
      return true;
    }
    if (!plan_.refused_name_folders.empty() && IsShortNameShape(name) &&
        std::binary_search(plan_.refused_name_folders.begin(), plan_.refused_name_folders.end(),
                           FoldCase(parent))) {
      ctx_.Log(
          "Warning -- Not purged, the destination may list a name it cannot show under "
          "this generated short name: " +
          full_path);
      return true;
    }
    return false;
  };
  // Right-only, or standing where the source has an entry of the other kind (the mirror then
  // takes the source's entry in its place).
  auto goes = [&](int32_t j) {
    return (right[j].Status == TEntryStatus::RightOnly || plan_.replaced_right.count(j) > 0) &&
           !plan_.moves.RightMoved(j);
  };

  for (int32_t j = 0; j < right_count; ++j) {
    const TEntry& e = right[j];
    if (e.Kind != TEntryKind::File || !goes(j)) continue;
    if (ctx_.StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    const TreePath path{o.Destination, e.RelPath()};
    const std::string full_path = path.Full();
    if (protected_entry(e, full_path)) continue;
    std::string err;
    if (o.DelayDeletions) {
      if (HoldFile(std::string(e.RelPath()), &err)) {
        ++summary_.HeldCount;
        ctx_.Log("Info -- Held for delayed deletion: " + full_path);
        ctx_.sink->SetRowResult(full_path, "held", TRowCode::RightOnly);
      } else {
        ++summary_.HoldFailures;
        ctx_.Log(WithReason("Error -- Failed to hold for delayed deletion: " + full_path, err));
        ctx_.sink->SetRowResult(full_path, "HOLD FAILED", TRowCode::Failed);
      }
      continue;
    }
    bool read_only = false;
    std::string ro_err;
    if (ctx_.fs->IsReadOnly(path, &read_only, &ro_err) && read_only)
      ctx_.fs->ClearReadOnly(path, &ro_err);
    if (ctx_.fs->DeleteFile(path, &err)) {
      ++summary_.PurgedCount;
      ctx_.Log("Info -- Purged: " + full_path);
      ctx_.sink->SetRowResult(full_path, "purged", TRowCode::RightOnly);
    } else {
      ++summary_.PurgeFailures;
      ctx_.Log(WithReason("Error -- Purge failed: " + full_path, err));
      ctx_.sink->SetRowResult(full_path, "PURGE FAILED", TRowCode::Failed);
    }
  }

  // Folders deepest first: a folder's key is a prefix of its contents' keys and sorts before them.
  for (int32_t j = right_count - 1; j >= 0; --j) {
    const TEntry& e = right[j];
    if (e.Kind != TEntryKind::Directory || !goes(j)) continue;
    if (ctx_.StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    const TreePath path{o.Destination, e.RelPath()};
    const std::string folder = path.Full();
    if (protected_entry(e, folder)) continue;
    std::string err;
    if (ctx_.fs->RemoveFolder(path, &err)) {
      ++summary_.DirsRemoved;
      ctx_.Log("Info -- Removed directory: " + folder);
      ctx_.sink->SetRowResult(folder, "purged", TRowCode::RightOnly);
    } else {
      ++summary_.DirRemoveFailures;
      // "(not empty?)" only where the system said so: a folder that refuses its removal for any
      // other reason (an immutable folder, denied access) is named for that reason alone.
      const bool not_empty = err == ErrnoText(ENOTEMPTY) || err == ErrnoText(EEXIST);
      if (!not_empty) ++summary_.DirRemoveErrors;
      ctx_.Log(WithReason(std::string("Error -- Remove directory failed") +
                              (not_empty ? " (not empty?): " : ": ") + folder,
                          err));
      ctx_.sink->SetRowResult(folder, "PURGE FAILED", TRowCode::Failed);
    }
  }
}

bool TPurgeStep::HoldFile(const std::string& rel_path, std::string* err) {
  std::string local_err;
  if (!err) err = &local_err;
  if (!HoldingFolderUsable()) {
    *err = "the holding folder is not a real folder";
    return false;
  }
  const TreePath source{options_.Destination, rel_path};
  std::string held_rel = JoinPath(kHoldingFolderName, rel_path);
  const std::string parent_rel(ParentFolder(held_rel));
  if (!ctx_.fs->CreateFolders(TreePath{options_.Destination, parent_rel}, err)) return false;
  // An earlier version of this path that is still held stays: the newer one is held beside it
  // under a name with the moment of holding, and each expires on its own day.
  // A name is free only when nothing stands there: one that could not be examined may hold an
  // earlier version, which the move would replace.
  ItemKind kind;
  std::string probe_err;
  const std::string absent = ErrnoText(ENOENT);
  auto taken = [&](const std::string& rel, bool* is_taken) {
    probe_err.clear();
    *is_taken = ctx_.fs->Lookup(TreePath{options_.Destination, rel}, &kind, &probe_err);
    if (*is_taken || probe_err == absent) return true;
    *err = probe_err;
    return false;
  };
  bool is_taken = false;
  if (!taken(held_rel, &is_taken)) return false;
  if (is_taken) {
    const std::string stamp = HoldStamp();
    const std::string_view name = std::string_view(rel_path).substr(rel_path.rfind(kPathDelim) + 1);
    for (int attempt = 1;; ++attempt) {
      held_rel = JoinPath(parent_rel, HeldVersionName(name, stamp, attempt));
      if (!taken(held_rel, &is_taken)) return false;
      if (!is_taken) break;
      if (attempt > 1000) {
        *err = "too many held versions of this file";
        return false;
      }
    }
  }
  const TreePath held{options_.Destination, held_rel};
  bool read_only = false;
  std::string ro_err;
  if (ctx_.fs->IsReadOnly(source, &read_only, &ro_err) && read_only)
    ctx_.fs->ClearReadOnly(source, &ro_err);
  bool ok = ctx_.fs->MoveFile(source, held, CopyTarget::kNew, err);
  if (!ok) {
    // Another device below the destination, say: copy, then delete the original only when the
    // copy is complete. When that fails too, the move's reason is the one reported.
    std::string copy_err;
    const CopyOutcome copied = ctx_.fs->CopyFile(source, held, CopyTarget::kNew, {}, &copy_err);
    // A file written to while it was copied is not let go: its copy may lack the last writes.
    if (copied == CopyOutcome::kCopiedChanged) ctx_.fs->DeleteFile(held, &copy_err);
    if (copied == CopyOutcome::kCopied) {
      ok = ctx_.fs->DeleteFile(source, &copy_err);
      // The original stays, so its copy must not: with the original's time it would pass for a
      // held file whose days are over, and a later hold of the file would keep two versions.
      if (!ok && !ctx_.fs->DeleteFile(held, &copy_err))
        ctx_.Log("Warning -- A copy of the file stays in the holding folder: " + held.Full());
    }
  }
  if (!ok) return false;
  // A held file's days are counted from its time. One that kept the time of its last change
  // would look long expired, and the clean-up that follows would delete it at once: it goes back
  // to its place and the hold fails. When it cannot go back, it stays held and this run's
  // clean-up passes it by.
  std::string time_err;
  if (!ctx_.fs->SetFileTime(held, PackedNowSeconds(), &time_err)) {
    std::string back_err;
    if (ctx_.fs->MoveFile(held, source, CopyTarget::kNew, &back_err)) {
      *err = "the time of the held file could not be set: " + time_err;
      return false;
    }
    unstamped_holds_.insert(held_rel);
    ctx_.Log(
        "Warning -- The held file keeps the time of its last change, so a later clean-up may "
        "remove it before its days have passed: " +
        held.Full() + " (" + time_err + ")");
  }
  return true;
}

bool TPurgeStep::IsFolderEmpty(const std::string& rel) {
  bool found = false;
  std::string err;
  const bool listed = ctx_.fs->ListFolder(
      TreePath{options_.Destination, rel},
      [&](const DirItem&) {
        found = true;
        return false;
      },
      &err, [&](std::string_view) { found = true; });
  return listed && !found;
}

void TPurgeStep::CleanHoldingFolder() {
  ItemKind kind;
  std::string err;
  if (!ctx_.fs->Lookup(TreePath{options_.Destination, kHoldingFolderName}, &kind, &err)) return;
  if (!HoldingFolderUsable()) return;
  ctx_.sink->SetStatus("Cleaning delayed-deletion holding folder...");
  CleanHeldFolder(kHoldingFolderName, DateTimeSerial(LocalNow()));
  if (IsFolderEmpty(kHoldingFolderName))
    ctx_.fs->RemoveFolder(TreePath{options_.Destination, kHoldingFolderName}, &err);
}

void TPurgeStep::CleanHeldFolder(const std::string& rel, double now_serial) {
  if (ctx_.StopRequested()) return;
  struct Item {
    std::string name;
    bool is_dir;
    bool read_only;
    std::int64_t mtime;
  };
  std::vector<Item> items;
  std::string err;
  if (!ctx_.fs->ListFolder(
          TreePath{options_.Destination, rel},
          [&](const DirItem& it) {
            if (it.kind != ItemKind::kOther) {
              items.push_back({std::string(it.name), it.kind == ItemKind::kDirectory, it.read_only,
                               it.mtime_sec});
            }
            return true;
          },
          &err)) {
    return;
  }
  constexpr double kHalfMillisecond = 0.5 / 86400000.0;
  for (const Item& it : items) {
    const std::string item_rel = JoinPath(rel, it.name);
    const TreePath path{options_.Destination, item_rel};
    if (it.is_dir) {
      CleanHeldFolder(item_rel, now_serial);
      if (IsFolderEmpty(item_rel)) ctx_.fs->RemoveFolder(path, &err);
      continue;
    }
    double held_serial = DateTimeSerial(UnpackFatTime(PackFatTime(it.mtime)));
    double age = std::trunc(std::fabs(now_serial - held_serial) + kHalfMillisecond);
    if (age < options_.DelayDays || unstamped_holds_.count(item_rel) > 0) continue;
    if (it.read_only) ctx_.fs->ClearReadOnly(path, &err);
    err.clear();
    if (ctx_.fs->DeleteFile(path, &err)) {
      ++summary_.HeldExpiredCount;
      ctx_.Log("Info -- Delayed deletion elapsed, removed: " + path.Full());
    } else {
      ctx_.Log(WithReason("Error -- Failed to remove held file: " + path.Full(), err));
    }
  }
}

}  // namespace zemlo
