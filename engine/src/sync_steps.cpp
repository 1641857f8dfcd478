// The change steps of a synchronize run: the guards against mass deletion and mass change, the
// moves, purge or hold, the clean-up of the holding folder (TPurgeStep) and the copy phase
// (TCopyPhase), timed together.
#include <algorithm>

#include "base/case_fold.h"
#include "copy_phase.h"
#include "moves.h"
#include "platform/clock.h"
#include "platform/locale_info.h"
#include "purge.h"
#include "usync.h"

namespace zemlo {

void TSyncThread::PlanKindChanges(const TEntryArray& left, int32_t left_count,
                                  const TEntryArray& right, int32_t right_count) {
  replaced_left_.clear();
  replaced_right_.clear();
  kind_blocked_.clear();
  // Both sides are sorted by key, then path: one merge finds the pairs of equal paths.
  int32_t i = 0, j = 0;
  while (i < left_count && j < right_count) {
    const TEntry& l = left[i];
    const TEntry& r = right[j];
    // Most entries have a partner of the same path: one equality test settles those, where the
    // order needs the keys and then the paths compared.
    int c = 0;
    if (l.RelPath() != r.RelPath()) {
      c = l.Key().compare(r.Key());
      if (c == 0) c = l.RelPath().compare(r.RelPath());
    }
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      // A source entry the destination cannot take by its name replaces nothing there.
      if (l.Kind != r.Kind && !IsRefusedName(refused_, i)) {
        const std::string source = JoinPath(options_.Source, l.RelPath());
        const std::string dest = JoinPath(options_.Destination, r.RelPath());
        if (options_.Purge) {
          replaced_left_.insert(i);
          replaced_right_.insert(j);
        } else {
          const std::string why = std::string(l.Kind == TEntryKind::File ? "a folder" : "a file") +
                                  " on the destination stands where the source has " +
                                  (l.Kind == TEntryKind::File ? "a file" : "a folder") +
                                  " (Purge would replace it)";
          Log("Warning -- Not synchronized, " + why + ": " + source + " <=> " + dest);
          if (WantsRowResults()) SetRowNotDone(source, why);
          if (l.Kind == TEntryKind::Directory) kind_blocked_.emplace_back(l.RelPath());
        }
      }
      ++i;
      ++j;
    }
  }
}

void TSyncThread::FlushDestination() {
  // Each copy reached the disk before it took its name; what may be left in memory is the
  // folders' own changes (names made, renamed and removed, folders made). A run reports success
  // only once those are on the disk too. A destination with nothing left to write costs the
  // flush next to nothing.
  std::string err;
  if (fs_->FlushFileSystem(options_.Destination, &err)) return;
  ++summary_.FlushFailures;
  Log(WithReason("Error -- Could not flush the destination to the disk: " + options_.Destination,
                 err));
}

void TSyncThread::RemoveLeftovers() {
  for (const std::string& rel : leftovers_) {
    const TreePath path{options_.Destination, rel};
    std::string err;
    if (fs_->DeleteFile(path, &err)) {
      Log("Info -- Removed a temporary file left by an interrupted run: " + path.Full());
    } else {
      Log("Warning -- Could not remove a temporary file left by an interrupted run: " +
          path.Full() + " (" + err + ")");
    }
  }
  leftovers_.clear();
}

bool TSyncThread::ConfirmMassChanges(const TEntryArray& left, int32_t left_count,
                                     const TEntryArray& right, int32_t right_count, bool deletions,
                                     bool replacements, bool* asked) {
  *asked = false;
  // A destination file that a source folder replaces is deleted like a right-only one; a moved
  // one is not deleted at all: it lives on at its new place.
  int32_t files = 0, right_only = 0, replaced = 0;
  for (int32_t j = 0; j < right_count; ++j) {
    if (right[j].Kind != TEntryKind::File) continue;
    ++files;
    if ((right[j].Status == TEntryStatus::RightOnly || replaced_right_.count(j) > 0) &&
        !moves_.RightMoved(j))
      ++right_only;
  }
  if (files == 0) return true;
  if (replacements) {
    for (int32_t i = 0; i < left_count; ++i) {
      const TEntry& e = left[i];
      if (e.Kind == TEntryKind::File && (e.Status == TEntryStatus::Newer ||
                                         (e.Status == TEntryStatus::Older && options_.Overwrite)))
        ++replaced;
    }
  }
  auto over_half = [files](int32_t n) { return 2 * static_cast<int64_t>(n) > files; };
  const bool ask_deletion = deletions && over_half(right_only);
  const bool ask_change = replacements && over_half(replaced);
  if (!ask_deletion && !ask_change) return true;
  *asked = ask_deletion;
  auto percent = [files](int32_t n) {
    return FormatFixed(static_cast<float>(n) * 100.0f / static_cast<float>(files), 0);
  };
  const std::string of_files = " of " + std::to_string(files) + " files on the destination (";
  if (ask_deletion) {
    Log("WARNING -- " + std::to_string(right_only) + of_files + percent(right_only) +
        "%) would be deleted by this purge.");
  }
  if (ask_change) {
    Log("WARNING -- " + std::to_string(replaced) + of_files + percent(replaced) +
        "%) would be replaced by this synchronize.");
  }
  std::string what;
  if (ask_deletion && ask_change) {
    what = "DELETE " + std::to_string(right_only) + " of the " + std::to_string(files) +
           " files on the destination (" + percent(right_only) + "%) and REPLACE " +
           std::to_string(replaced) + " of them (" + percent(replaced) + "%)";
  } else {
    const int32_t n = ask_deletion ? right_only : replaced;
    what = std::string(ask_deletion ? "DELETE " : "REPLACE ") + std::to_string(n) + " of the " +
           std::to_string(files) + " files on the destination (" + percent(n) + "%)";
  }
  const AskKind kind = ask_deletion && ask_change ? AskKind::kMassDeletionAndChange
                       : ask_deletion             ? AskKind::kMassDeletion
                                                  : AskKind::kMassChange;
  const char* why = ask_deletion ? "This often means the source path is wrong."
                                 : "This often means the source's files were damaged or "
                                   "encrypted as a whole.";
  if (Ask(kind, "This synchronization would " + what +
                    ".\r\n\r\nThat is more than half of the destination. " + why +
                    "\r\n\r\nAre you sure you want to proceed?")) {
    return true;
  }
  if (ask_deletion && ask_change) {
    Log("Info -- The purge and the replacements were not confirmed. To let an unattended run "
        "purge and replace more than half of the destination, set AllowMassDeletion=1 and "
        "AllowMassChanges=1 in its profile.");
    Log("Cancelled -- mass-deletion and mass-change warning declined by user.");
  } else if (ask_deletion) {
    Log("Info -- The purge was not confirmed. To let an unattended run purge more than half "
        "of the destination, set AllowMassDeletion=1 in its profile.");
    Log("Cancelled -- mass-deletion warning declined by user.");
  } else {
    Log("Info -- The replacements were not confirmed. To let an unattended run replace more "
        "than half of the destination, set AllowMassChanges=1 in its profile.");
    Log("Cancelled -- mass-change warning declined by user.");
  }
  summary_.Stopped = true;
  return false;
}

bool TSyncThread::RunChangeSteps(TEntryArray& left, int32_t left_count, TEntryArray& right,
                                 int32_t right_count) {
  const TSyncOptions& o = options_;
  PlanKindChanges(left, left_count, right, right_count);
  bool asked = false;
  if (!ConfirmMassChanges(left, left_count, right, right_count, o.Purge, true, &asked))
    return false;

  const std::uint64_t start = TickMs();
  if (!StopRequested()) RemoveLeftovers();
  auto seconds = [start] {
    float ms = static_cast<float>(TickMs() - start);
    return static_cast<double>(ms / 1000.0f);
  };
  const TStepContext ctx = Context();
  // Case-only renames come before everything else: the moves, the purge and the copies then
  // find every destination path as the source spells it.
  if (!respelled_.empty() && !StopRequested()) {
    SetStatus("Renaming (letter case)...");
    RenameRespelled(ctx, left, right, right_count, respelled_, summary_, kind_blocked_);
  }
  // Moves come first: each needs its old file, which the purge would take, and its new place
  // free, which the copies would fill.
  if (!moves_.empty() && !StopRequested()) {
    const int32_t dropped = MoveFiles(ctx, left, right, moves_, summary_);
    // A move that could not be made is purged after all: when the guard let the purge pass only
    // because of the moves, it is asked again before anything is deleted.
    if (dropped > 0 && !asked && !StopRequested() &&
        !ConfirmMassChanges(left, left_count, right, right_count, o.Purge, false, &asked)) {
      FlushDestination();
      summary_.SyncSeconds = seconds();
      return false;
    }
  }
  // One step for the purge and the clean-up after it: the clean-up passes by what the purge
  // held without its time.
  // Folders where a source name was refused for a name the destination cannot hold.
  std::vector<std::string> refused_name_folders;
  if (dest_rules_.windows_names) {
    for (const TRefusedName& r : refused_) {
      if (r.Reason.empty()) continue;
      refused_name_folders.push_back(FoldCase(ParentFolder(left[r.Index].RelPath())));
    }
    std::sort(refused_name_folders.begin(), refused_name_folders.end());
  }
  TPurgeStep purge(ctx, summary_,
                   TPurgePlan{unlisted_source_, replaced_right_, moves_, dest_rules_.windows_names,
                              refused_name_folders});
  if (o.Purge && !StopRequested()) {
    SetStatus("Purging right-only entries...");
    progress_.SetPhase(TRunPhase::Purging);
    purge.PurgeRightOnly(right, right_count);
  }
  if (o.DelayDeletions && !StopRequested()) purge.CleanHoldingFolder();
  if (!StopRequested()) {
    SetStatus("Copying files...");
    TCopyPhase copy(ctx, summary_,
                    TCopyPlan{refused_, replaced_left_, kind_blocked_, unlisted_dest_, moves_,
                              dest_folds_case_});
    copy.Run(left, left_count);
    if (copy.Aborted()) {
      FlushDestination();
      summary_.SyncSeconds = seconds();
      return false;
    }
  }
  FlushDestination();
  summary_.SyncSeconds = seconds();
  return true;
}

}  // namespace zemlo
