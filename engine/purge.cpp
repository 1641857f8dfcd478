// Purge of right-only entries (deleted at once, or moved into the holding folder when deletions
// are delayed), and the clean-up of held files whose days have elapsed. Run thread only.
#include <cmath>
#include <vector>

#include "engine/usync.h"
#include "platform/clock.h"

namespace zemlo {

namespace {

// The current local time in the two-second packed form, as seconds since the epoch.
std::int64_t PackedNowSeconds() { return FromLocal(UnpackFatTime(PackFatTime(LocalNow()))); }

}  // namespace

void TSyncThread::PurgeRightOnly(const TEntryArray& right, int32_t right_count) {
  const TSyncOptions& o = options_;
  const std::string holding = JoinPath(o.Destination, kHoldingFolderName);
  // What lies below a source folder that could not be listed only looks right-only: its
  // counterpart on the left was never seen. Such entries are left alone.
  auto protected_entry = [&](const TEntry& e, const std::string& full_path) {
    if (!IsAtOrBelow(e.RelPath, unlisted_source_)) return false;
    Log("Warning -- Not purged, its source folder could not be listed: " + full_path);
    return true;
  };

  for (int32_t j = 0; j < right_count; ++j) {
    const TEntry& e = right[j];
    if (e.Status != TEntryStatus::RightOnly || e.Kind != TEntryKind::File) continue;
    if (StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    const std::string full_path = JoinPath(o.Destination, e.RelPath);
    if (protected_entry(e, full_path)) continue;
    if (o.DelayDeletions) {
      if (HoldFile(full_path, e.RelPath, holding)) {
        ++summary_.HeldCount;
        Log("Info -- Held for delayed deletion: " + full_path);
        SetRowResult(full_path, "held", TRowCode::RightOnly);
      } else {
        ++summary_.HoldFailures;
        Log("Error -- Failed to hold for delayed deletion: " + full_path);
        SetRowResult(full_path, "HOLD FAILED", TRowCode::Failed);
      }
      continue;
    }
    std::string err;
    bool read_only = false;
    if (fs_->IsReadOnly(full_path, &read_only, &err) && read_only)
      fs_->ClearReadOnly(full_path, &err);
    if (fs_->DeleteFile(full_path, &err)) {
      ++summary_.PurgedCount;
      Log("Info -- Purged: " + full_path);
      SetRowResult(full_path, "purged", TRowCode::RightOnly);
    } else {
      ++summary_.PurgeFailures;
      Log("Error -- Purge failed: " + full_path);
      SetRowResult(full_path, "PURGE FAILED", TRowCode::Failed);
    }
  }

  // Folders deepest first: a folder's key is a prefix of its contents' keys and sorts before them.
  for (int32_t j = right_count - 1; j >= 0; --j) {
    const TEntry& e = right[j];
    if (e.Status != TEntryStatus::RightOnly || e.Kind != TEntryKind::Directory) continue;
    if (StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    const std::string folder = JoinPath(o.Destination, e.RelPath);
    if (protected_entry(e, folder)) continue;
    std::string err;
    if (fs_->RemoveFolder(folder, &err)) {
      ++summary_.DirsRemoved;
      Log("Info -- Removed directory: " + folder);
      SetRowResult(folder, "purged", TRowCode::RightOnly);
    } else {
      ++summary_.DirRemoveFailures;
      Log("Error -- Remove directory failed (not empty?): " + folder);
      SetRowResult(folder, "PURGE FAILED", TRowCode::Failed);
    }
  }
}

bool TSyncThread::HoldFile(const std::string& full_path, const std::string& rel_path,
                           const std::string& holding_folder) {
  const std::string held = JoinPath(holding_folder, rel_path);
  std::string err;
  if (!fs_->CreateFolders(ParentFolder(held), &err)) return false;
  bool read_only = false;
  if (fs_->IsReadOnly(full_path, &read_only, &err) && read_only)
    fs_->ClearReadOnly(full_path, &err);
  if (fs_->Exists(held)) {
    // A file held earlier under the same path is replaced; its holding time starts again.
    if (fs_->IsReadOnly(held, &read_only, &err) && read_only) fs_->ClearReadOnly(held, &err);
    fs_->DeleteFile(held, &err);
  }
  bool ok = fs_->MoveFile(full_path, held, &err);
  if (!ok) {
    // Another device: copy, then delete the original only when the copy is complete.
    if (fs_->CopyFile(full_path, held, {}, &err) == CopyOutcome::kCopied) {
      ok = fs_->DeleteFile(full_path, &err);
    }
  }
  if (!ok) return false;
  fs_->SetFileTime(held, PackedNowSeconds(), &err);
  return true;
}

bool TSyncThread::IsFolderEmpty(const std::string& folder) {
  bool found = false;
  std::string err;
  fs_->ListFolder(
      folder,
      [&](const DirItem&) {
        found = true;
        return false;
      },
      &err);
  return !found;
}

void TSyncThread::CleanHoldingFolder(const std::string& holding_folder) {
  if (!fs_->FolderExists(holding_folder)) return;
  SetStatus("Cleaning delayed-deletion holding folder...");
  CleanHeldFolder(holding_folder, DateTimeSerial(LocalNow()));
  std::string err;
  if (IsFolderEmpty(holding_folder)) fs_->RemoveFolder(holding_folder, &err);
}

void TSyncThread::CleanHeldFolder(const std::string& folder, double now_serial) {
  if (StopRequested()) return;
  struct Item {
    std::string name;
    bool is_dir;
    bool read_only;
    std::int64_t mtime;
  };
  std::vector<Item> items;
  std::string err;
  if (!fs_->ListFolder(
          folder,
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
    const std::string path = JoinPath(folder, it.name);
    if (it.is_dir) {
      CleanHeldFolder(path, now_serial);
      if (IsFolderEmpty(path)) fs_->RemoveFolder(path, &err);
      continue;
    }
    double held_serial = DateTimeSerial(UnpackFatTime(PackFatTime(it.mtime)));
    double age = std::trunc(std::fabs(now_serial - held_serial) + kHalfMillisecond);
    if (age < options_.DelayDays) continue;
    if (it.read_only) fs_->ClearReadOnly(path, &err);
    if (fs_->DeleteFile(path, &err)) {
      ++summary_.HeldExpiredCount;
      Log("Info -- Delayed deletion elapsed, removed: " + path);
    } else {
      Log("Error -- Failed to remove held file: " + path);
    }
  }
}

}  // namespace zemlo
