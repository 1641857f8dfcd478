// The change steps of a synchronize run: the mass-deletion guard, purge or hold, the clean-up
// of the holding folder and the copy phase, timed together.
#include "engine/usync.h"
#include "platform/clock.h"
#include "platform/locale_info.h"

namespace zemlo {

// Changes the destination in a fixed order: guard question, purge, clean-up of the holding folder,
// then copies. A declined question or an aborted copy phase returns false. A stop request skips
// the steps not yet begun but still returns true, so callers must check StopRequested themselves.
bool TSyncThread::RunChangeSteps(TEntryArray& left, int32_t left_count, TEntryArray& right,
                                 int32_t right_count) {
  const TSyncOptions& o = options_;
  if (o.Purge) {
    int32_t files = 0, right_only = 0;
    for (int32_t j = 0; j < right_count; ++j) {
      // Folders count on neither side of the ratio.
      if (right[j].Kind != TEntryKind::File) continue;
      ++files;
      if (right[j].Status == TEntryStatus::RightOnly) ++right_only;
    }
    // Exactly half passes: 5 of 10 gives 10 > 10, which is false, while 6 of 10 asks. The 64-bit
    // product keeps the doubling from overflowing.
    if (files > 0 && 2 * static_cast<int64_t>(right_only) > files) {
      float pct = static_cast<float>(right_only) * 100.0f / static_cast<float>(files);
      std::string p = FormatFixed(pct, 0);
      Log("WARNING -- " + std::to_string(right_only) + " of " + std::to_string(files) +
          " files on the destination (" + p + "%) would be deleted by this purge.");
      if (!Ask("This synchronization would DELETE " + std::to_string(right_only) + " of the " +
               std::to_string(files) + " files on the destination (" + p +
               "%).\r\n\r\nThat is more than half of the destination. This often means the "
               "source path is wrong.\r\n\r\nAre you sure you want to proceed?")) {
        Log("Cancelled -- mass-deletion warning declined by user.");
        summary_.Stopped = true;
        return false;
      }
    }
  }

  // Taken after the question, so the time spent waiting for an answer is not part of SyncSeconds.
  const std::uint64_t start = TickMs();
  auto seconds = [start] {
    float ms = static_cast<float>(TickMs() - start);
    return static_cast<double>(ms / 1000.0f);
  };
  // The purge precedes the copies, so right-only entries are dealt with before new files arrive.
  if (o.Purge && !StopRequested()) {
    SetStatus("Purging right-only entries...");
    PurgeRightOnly(right, right_count);
  }
  // Does not depend on Purge, so the holding folder is also cleaned in runs that purge nothing.
  if (o.DelayDeletions && !StopRequested()) {
    CleanHoldingFolder(JoinPath(o.Destination, kHoldingFolderName));
  }
  if (!StopRequested()) {
    SetStatus("Copying files...");
    RunCopyPhase(left, left_count);
    // An aborted phase still records its time before the run ends early.
    if (CopyAborted()) {
      summary_.SyncSeconds = seconds();
      return false;
    }
  }
  summary_.SyncSeconds = seconds();
  return true;
}

}  // namespace zemlo
