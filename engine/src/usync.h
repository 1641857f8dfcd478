// The run behind TSyncRun: the thread that scans, compares, lists and changes, with the
// operations its steps share (log, rows, questions, log and report files, change steps). It
// reaches the disk only through a FileSystem and its face only through events delivered by a
// MainThreadInvoker. Internal to the engine and its tests.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compare.h"
#include "comparison_data.h"
#include "copy_file.h"
#include "dest_names.h"
#include "entries.h"
#include "filters.h"
#include "moves.h"
#include "platform/file_system.h"
#include "platform/invoker.h"
#include "platform/share_connector.h"
#include "platform/thread.h"
#include "respell.h"
#include "rules.h"
#include "scan.h"
#include "step_context.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/progress.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// The run itself, behind TSyncRun. Its steps that change the destination (TPurgeStep,
// TCopyPhase) and those that read the trees (scan, compare) take a TStepContext from it, whose
// sink is the run itself.
class TSyncThread : public Thread, public TRunSink {
 public:
  // The run keeps its own normalised copy of options. invoker delivers the events on the face's
  // main thread and must outlive the run; fs and connector default to the local ones.
  TSyncThread(const TSyncOptions& options, MainThreadInvoker* invoker,
              FileSystem* fs = FileSystem::Default(),
              ShareConnector* connector = ShareConnector::Default());
  ~TSyncThread() override;

  // Events; each may be empty. All are raised through the invoker and block until handled.
  // TSyncRun sets them to call its observer.
  std::function<void(const std::string& line)> OnLog;
  std::function<void(const std::string& text, const TSyncSummary& summary)> OnStatus;
  std::function<void(int32_t position, int32_t maximum)> OnProgress;
  std::function<void(const std::string& full_path, int32_t percent)> OnRowProgress;
  std::function<void(const std::string& full_path, const std::string& result, TRowCode code)>
      OnRowResult;
  std::function<void(const std::string& full_path, const std::string& reason)> OnRowNotDone;
  std::function<void(const TSyncSummary& summary)> OnFinished;
  std::function<bool(const TQuestion& question)> OnAsk;
  // Rows, in batches (a blocking hand-over per row costs more than the row): a batch is handed
  // over when it is full, when 100 ms have passed, and always before any other event, so the
  // face still sees every event in the order the run raised it.
  std::function<void(const std::vector<TRow>& rows)> OnRowsAdded;
  // The scans keep the items the filters leave out, raised as Excluded rows after the compare's.
  bool TakeExcluded = false;

  // Hands the run an earlier comparison to reuse instead of scanning. unlisted_* are the folders
  // that comparison could not list (relative paths, "" for a root).
  // The arrays are taken by value: a face that no longer needs its copy moves it in.
  void SetPreviousComparison(TEntryArray left, TEntryArray right, int32_t left_count,
                             int32_t right_count,
                             const std::vector<std::string>& unlisted_source = {},
                             const std::vector<std::string>& unlisted_dest = {});

  const TSyncOptions& Options() const { return options_; }
  TSyncSummary& Summary() { return summary_; }
  const TSyncSummary& Summary() const { return summary_; }
  FileSystem* Fs() const { return fs_; }
  ShareConnector* Connector() const { return connector_; }
  // After the comparison: the sorted, classified arrays (read them in OnFinished).
  const TEntryArray& LeftEntries() const { return left_; }
  const TEntryArray& RightEntries() const { return right_; }
  int32_t StoredLeftCount() const { return left_count_; }
  int32_t StoredRightCount() const { return right_count_; }
  // Moves the sorted, classified arrays out (the run's own become empty); only once the run has
  // ended. A face that keeps the comparison takes it instead of copying it.
  void TakeEntries(TEntryArray* left, TEntryArray* right);
  // The comparison as a face keeps it: SetPreviousComparison's arguments, moved in or out.
  void ReuseComparison(TComparisonData data);
  TComparisonData TakeComparison();
  const std::vector<std::string>& UnlistedSource() const { return unlisted_source_; }
  const std::vector<std::string>& UnlistedDest() const { return unlisted_dest_; }
  const TQuestion& LastQuestion() const { return question_; }
  // How the destination treats names, and the source entries it cannot take by their names
  // (found once the destination exists; FindRefusedNames).
  const NameRules& DestinationNameRules() const { return dest_rules_; }
  const std::vector<TRefusedName>& RefusedNames() const { return refused_; }
  // The moved files found after the comparison (DetectMoves with Purge); after a synchronize,
  // those that were made.
  const TMovePlan& Moves() const { return moves_; }

  // The run's progress counters; safe to read from any thread at any time.
  const TRunProgress& Progress() const { return progress_; }
  TRunProgress& Progress() { return progress_; }

  // The stop request (the thread's terminate flag).
  bool StopRequested() const { return Terminated(); }

  // For the run's steps and the engine's tests: what a step needs from the run (its context,
  // the sink of its lines, rows and results, the questions) and the rules it asks the run for,
  // so that a test can drive one step at a time. Run thread only, except RaiseRowProgress,
  // which copy workers raise themselves.
  TStepContext Context();
  void Log(const std::string& line) override;
  void SetStatus(const std::string& text) override;
  // A row for the entry rel below root; its full path is made only when the face shows rows.
  void AddRow(TRowCode code, TRowSide side, const TEntry& entry, const std::string& action_text,
              std::string_view root, const TEntry* partner) override;
  void SetRowResult(const std::string& full_path, const std::string& result,
                    TRowCode code) override;
  void SetRowNotDone(const std::string& full_path, const std::string& reason) override;
  bool WantsRowResults() const override { return static_cast<bool>(OnRowResult); }
  void SetProgress(int32_t position, int32_t maximum) override;
  // The row of the source file rel (below the source root): its full path is made only when
  // the face listens.
  void RaiseRowProgress(std::string_view rel, int32_t percent) override;
  // While held, log lines collect in the log's buffer and reach the file when the hold ends (or
  // the buffer fills): the copy phase reports its finished files batch by batch, and one write
  // per batch instead of one per file keeps the run thread off the cores the copies need.
  void HoldLogFlush(bool hold) override;
  bool Ask(AskKind kind, const std::string& question);
  bool IsExcluded(std::string_view name) const;
  void BuildExcludeList();
  bool HasExclusions() const { return !exclusion_set_.empty(); }
  std::string PlannedActionText(TEntryKind kind, TEntryStatus status) const {
    return zemlo::PlannedActionText(options_, kind, status);
  }
  TRowCode RowCodeForStatus(TEntryStatus status, bool* listed) const {
    return zemlo::RowCodeForStatus(status, options_.ShowSame, listed);
  }
  int32_t RowsRaised() const { return rows_raised_; }
  // Rows raised at most (kMaxRows unless the face takes every row); more go to the report only.
  void SetRowCap(int32_t cap) { row_cap_ = cap; }
  // True when rel_path lies at or below one of the folders (relative paths, "" for the root),
  // comparing keys.
  static bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders) {
    return zemlo::IsAtOrBelow(rel_path, folders);
  }
  // Share connections made by this run, in connection order (case-insensitive; shares.cpp).
  std::vector<std::string>& ConnectionList() { return connection_list_; }
  bool HasConnectionList() const { return has_connection_list_; }

 protected:
  void Execute() override;

 private:
  void ExecuteBody();
  // Logs line, which ends the run, and keeps it as the summary's EndReason.
  void EndWith(const std::string& line);
  // Takes the destination's lock for this synchronize run. False, after the line that says who
  // holds it, when another run holds it; a lock that cannot be taken for another reason gives a
  // warning line and true.
  bool LockDestination();
  // Scans the source into left_ and the destination into right_, at the same time; unless a
  // stop was requested, both lists are in key order when it returns.
  void ScanBothSides();
  // Finds out how the destination treats names (dest_rules_) and says so in the log when it
  // differs from the other folders of this system.
  void CheckDestinationNames();
  void WriteSummary();
  // Finds the pairs of a file and a folder of the same path and decides what becomes of them.
  void PlanKindChanges(const TEntryArray& left, int32_t left_count, const TEntryArray& right,
                       int32_t right_count);
  // Removes the temporary files that runs which are gone left in the destination.
  void RemoveLeftovers();
  // Flushes the destination's file system once a synchronize changed anything there; a failure
  // is an error of the run.
  void FlushDestination();
  // Probes the destination folders of source folders with names that differ only in letter
  // case (a synchronize whose rules say the destination tells them apart), into
  // folding_folders_; logs the first finding.
  void ProbeTwinFolders();
  // Takes both roots' identities for the scans to watch for (root_watch_).
  void WatchRoots();
  // The change steps of a synchronize run (sync_steps.cpp): the mass-deletion guard, the moves
  // (MoveFiles), the purge (TPurgeStep) and the copy phase (TCopyPhase). False when the run must
  // end early.
  bool RunChangeSteps(TEntryArray& left, int32_t left_count, TEntryArray& right,
                      int32_t right_count);
  // The guards against mass change, with one question when both apply: the mass-deletion guard
  // (deletions) asks before a purge that would delete (or hold) more than half of the
  // destination's files, counting neither the files the moves keep nor those left alone; the
  // mass-change guard (replacements) before copies that would replace more than half of them
  // (Newer files, and Older ones with Overwrite). False (after the lines that say so) when the
  // answer is No. *asked: whether the deletions were asked about.
  bool ConfirmMassChanges(const TEntryArray& left, int32_t left_count, const TEntryArray& right,
                          int32_t right_count, bool deletions, bool replacements, bool* asked);
  void Raise(const std::function<void()>& call);
  // Hands the rows collected for OnRowsAdded to the face (run thread only).
  void FlushRows();
  // Raises a row for each item the scans left out (excluded_), in path order.
  void RaiseExcludedRows();

  // Log and report files (log_report.cpp).
  void OpenLog();
  void WriteLogLine(const std::string& line);
  void CloseLog();
  bool OpenReport(const std::string& title);
  void ReportLine(const std::string& text);
  void CloseReport();
  void ListDifferences(const TEntryArray& left, int32_t left_count, const TEntryArray& right,
                       int32_t right_count);

  TSyncOptions options_;
  TSyncSummary summary_;
  TRunProgress progress_;
  MainThreadInvoker* invoker_;
  FileSystem* fs_;
  ShareConnector* connector_;

  TQuestion question_;
  bool answer_ = true;
  std::set<std::string, std::less<>> exclusion_set_;
  TPathFilter filter_;

  std::unique_ptr<WritableFile> log_file_;
  bool log_held_ = false;
  std::unique_ptr<WritableFile> report_file_;

  std::vector<std::string> connection_list_;
  bool has_connection_list_ = false;
  // Held from the destination check to the end of a synchronize run (LockDestination).
  std::unique_ptr<FolderLock> dest_lock_;

  TEntryArray left_, right_;
  int32_t left_count_ = 0, right_count_ = 0;
  bool use_previous_ = false;
  std::vector<std::string> unlisted_source_, unlisted_dest_;
  std::vector<std::string> leftovers_;  // stale temporary files in the destination (relative)

  // Pairs of a file and a folder of one path, found before the change steps: with Purge the
  // destination's entry goes (replaced_right_) and the source's takes its place
  // (replaced_left_); without it, nothing is copied below a source folder whose counterpart is
  // a file (kind_blocked_, relative paths).
  std::set<int32_t> replaced_right_, replaced_left_;
  std::vector<std::string> kind_blocked_;

  NameRules dest_rules_;
  // The destination does not tell names apart by letter case, as its rules or a probe said.
  bool dest_folds_case_ = false;
  // Pairs whose destination entry is spelled otherwise in letter case (FindRespelled).
  std::vector<TRespelled> respelled_;
  // The roots' identities the scans compare every folder with.
  TRootWatch root_watch_;
  TExcludedSink excluded_;  // filled by the scans when TakeExcluded
  // Source folders (sorted relative paths) holding names that differ only in letter case whose
  // destination counterparts a probe found not to tell them apart.
  std::vector<std::string> folding_folders_;
  std::vector<TRefusedName> refused_;
  TMovePlan moves_;

  int32_t rows_raised_ = 0;
  int32_t row_cap_ = kMaxRows;
  std::vector<TRow> pending_rows_;  // for OnRowsAdded, run thread only
  std::uint64_t rows_flushed_at_ = 0;
};

}  // namespace zemlo
