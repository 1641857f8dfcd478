#include "desktop/sync_preview.h"

#include <string>

namespace zemlo::desktop {

namespace {

// The actions the engine plans for a row; a row whose action a row action changed ("copied to
// right", "skipped") is out of the synchronize.
bool IsEngineAction(const std::string& action) {
  return action == "to copy" || action == "to move" || action == "to rename" ||
         action == "to purge" || action == "none";
}

}  // namespace

SyncPreview SyncPreviewOf(const ResultsStore& rows, const TSyncOptions& o,
                          bool comparison_applies) {
  SyncPreview p;
  // The rows of what the filters left out come after the compare's, and are never acted on.
  if (!comparison_applies || rows.RowTotal() - rows.ExcludedCount() >= kMaxRows) return p;
  p.known = true;
  const bool moves = o.Purge && o.DetectMoves;
  for (int i = 0; i < rows.RowTotal(); ++i) {
    const TRow& r = rows.Row(i).row;
    if (r.Kind != TEntryKind::File || !IsEngineAction(r.Action)) continue;
    const bool moved = moves && r.Action == "to move";
    if (r.Side == TRowSide::Right) {
      // A moved file's old place is counted with its new one, on the source's row.
      if (r.Status == TEntryStatus::RightOnly && o.Purge && !moved) {
        ++p.remove_files;
        p.remove_bytes += r.Bytes;
      }
      continue;
    }
    if (moved) {
      ++p.move_files;
      p.move_bytes += r.Bytes;
    } else if (r.Status == TEntryStatus::New) {
      ++p.copy_files;
      p.copy_bytes += r.Bytes;
    } else if (r.Status == TEntryStatus::Newer ||
               (r.Status == TEntryStatus::Older && o.Overwrite)) {
      ++p.replace_files;
      p.replace_bytes += r.Bytes;
    }
  }
  return p;
}

}  // namespace zemlo::desktop
