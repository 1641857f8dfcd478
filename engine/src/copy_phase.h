// The copy phase of a synchronize run: the folders to make, the files to copy on one to five
// workers, and the report of every finished copy. Built on a step context and what the earlier
// steps decided; Run is called on the run's thread, the workers only take tasks and hand back
// results (they never log).
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "copy_file.h"
#include "dest_names.h"
#include "entries.h"
#include "moves.h"
#include "step_context.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// What the steps before the copies decided about the source entries (indexes into the source
// list, relative paths). Each must outlive the phase.
struct TCopyPlan {
  // Source entries the destination cannot take by their names: failed copies, never written.
  const std::vector<TRefusedName>& refused;
  // Source entries that take the place of a destination entry of the other kind: copied (or
  // made, for a folder) whatever their status.
  const std::set<int32_t>& replaced_left;
  // Source folders whose destination counterpart is a file: nothing below them is copied.
  const std::vector<std::string>& kind_blocked;
  // Destination folders that could not be listed: nothing is copied into them.
  const std::vector<std::string>& unlisted_dest;
  // Source files whose destination counterpart was renamed into place (moved files): not copied.
  const TMovePlan& moves;
  // Whether the run found that the destination does not tell names apart by letter case.
  bool folds_case = false;
};

class TCopyPhase {
 public:
  // summary is the run's: the phase adds its counts, and sets Stopped and EndReason.
  TCopyPhase(const TStepContext& ctx, TSyncSummary& summary, const TCopyPlan& plan);

  // Makes the folders and copies the files of the source list that the plan and the statuses
  // call for, reporting each as it finishes. left must not change while it runs.
  void Run(const TEntryArray& left, int32_t left_count);
  // True when too many copies failed: the phase stopped copying and the run must end.
  bool Aborted() const { return aborted_.load(std::memory_order_relaxed); }

 private:
  class TCopyWorker;

  // The refused names' failure lines, one each.
  void FailRefusedNames(const TEntryArray& left);
  // Fails the new folders whose names another destination entry holds, into taken_folders_.
  void CheckNewFolders(const TEntryArray& left, int32_t left_count);
  // False when a stop came first (the summary then says so).
  bool MakeFolders(const TEntryArray& left, int32_t left_count);
  // Tells the face that the copy of the source file e will not be done, and why.
  void NotDone(const TEntry& e, const std::string& reason);
  // The files to copy, into tasks_.
  void ListTasks(const TEntryArray& left, int32_t left_count);
  // Takes runs of tasks (their ends in runs) until none is left, the run is stopped or the phase
  // aborted, and puts each finished one on the done queue. worker is the thread it runs on, or
  // null on the run's own thread.
  void TakeTasks(const Thread* worker, const std::vector<int32_t>& runs);
  // Copies task index through session into results_ (the session may hold the copy unnamed).
  void CopyTask(CopySession* session, int32_t index);
  // Commits the session's copies of the tasks taken (in order, since the last commit), verifies
  // those that reached their names, counts the failures and puts the tasks on the done queue.
  void FinishRun(CopySession* session, const std::vector<int32_t>& taken);
  void ReportFinishedTask(const TCopyTask& task, const TCopyResult& result);
  // The name of the destination entry that holds rel's name (its exact spelling, else one that
  // differs only in letter case, else rel's own name), from a listing of its folder kept for
  // the phase. Run thread.
  std::string HolderName(std::string_view rel);
  // Why a new file or folder could not take its name on the destination, for its line.
  std::string TakenNameReason(std::string_view rel);
  // Gives the destination back the version a copy that did not reach its target was to
  // replace (or drops its second name in the holding folder). Worker threads.
  void UndoHold(std::string_view rel, TCopyResult* result);
  // Logs line, which ends the run, and keeps it as the summary's EndReason.
  void EndWith(const std::string& line);

  const TStepContext ctx_;
  const TSyncOptions& options_;
  TSyncSummary& summary_;
  const TCopyPlan plan_;

  // Valid while Run runs. tasks_ and results_ are sized before the workers start; a worker
  // writes only the results of the tasks it took.
  std::vector<TCopyTask> tasks_;
  std::vector<TCopyResult> results_;
  std::atomic<int32_t> next_run_{0};  // runs of tasks handed out
  std::mutex queue_lock_;
  std::condition_variable done_cv_;
  std::vector<int32_t> done_queue_;  // finished tasks not yet reported, guarded by queue_lock_
  bool done_signalled_ = false;      // the run thread's wake-up, guarded by queue_lock_
  int32_t finished_tasks_ = 0;       // tasks that reached done_queue_, guarded by queue_lock_
  std::atomic<bool> aborted_{false};
  // Copies that replace a destination file keep its old version in the holding folder first
  // (HoldReplaced with DelayDeletions); set by Run before the workers start.
  bool hold_replaced_ = false;
  bool holding_usable_ = true;
  // Copies that failed, as the workers count them: the one that makes it pass kMaxCopyFailures
  // aborts the phase, and failures after that are taken for copies the abort cut short.
  std::atomic<int32_t> failed_copies_{0};
  // New source folders whose name another destination entry holds (perhaps in other letter
  // case): nothing below them is copied. Run thread.
  std::vector<std::string> taken_folders_;
  // Destination folders listed by HolderName, by relative path. Run thread.
  std::map<std::string, std::vector<std::string>> listed_names_;
};

}  // namespace zemlo
