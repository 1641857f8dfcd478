// The window's run without a toolkit: it owns the run (TSyncRun) and the comparison kept from the
// last compare for a synchronize to apply, and reports the run's events to its face through
// RunFace, so that this is the one place that knows how the engine reports a run. The face brings
// the run's events to its own thread with its MainThreadInvoker and calls CheckEnded on a timer
// (every WatchIntervalMs) to learn when the run's thread has ended. Window thread only: every
// RunFace method is called there, while the run's thread waits for it to return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/invoker.h"
#include "zemlo/engine/comparison.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/run.h"

namespace zemlo::desktop {

// What a face does with a run's events (TRunObserver's, in the face's words), on its thread.
class RunFace {
 public:
  virtual ~RunFace() = default;
  virtual void RunLog(const std::string& line) = 0;
  virtual void RunStatus(const std::string& text, const TSyncSummary& summary) = 0;
  // Rows come in batches: one hand-over per batch keeps a long list from costing more than the
  // compare that fills it.
  virtual void RunRows(const std::vector<TRow>& rows) = 0;
  virtual void RunProgress(int32_t position, int32_t maximum) = 0;
  virtual void RunRowProgress(const std::string& full_path, int32_t percent) = 0;
  virtual void RunRowResult(const std::string& full_path, const std::string& result,
                            TRowCode code) = 0;
  // The row's action will not be done in this run, for reason.
  virtual void RunRowNotDone(const std::string& full_path, const std::string& reason) = 0;
  // The run asks the user; true is Yes.
  virtual bool RunAsk(const TQuestion& question) = 0;
  // The run's result; its thread ends right after, and RunEnded follows.
  virtual void RunFinished(const TSyncSummary& summary) = 0;
  // The run's thread has ended and been waited for; Running() is false from here.
  virtual void RunEnded() = 0;
};

class RunCore final : private TRunObserver {
 public:
  // fs: the file system runs use; invoker: brings the run's events to the face's thread; both
  // must outlive the core, and so must face.
  RunCore(FileSystem* fs, MainThreadInvoker* invoker, RunFace* face);
  // The face must have called Shutdown before: a run still going is then stopped and waited for
  // here without serving its events, which would wait for ever for one it raised.
  ~RunCore() override;
  RunCore(const RunCore&) = delete;
  RunCore& operator=(const RunCore&) = delete;

  // Starts a run of options (options.Mode says which). A synchronize whose options match the
  // stored comparison takes it over instead of scanning. False when the run's thread could not be
  // started; the stored comparison is then kept as it was.
  bool Start(const TSyncOptions& options);
  // Asks the run to stop; it ends soon and RunEnded follows.
  void Stop();
  bool Running() const { return run_ != nullptr; }
  // The counters of the run going, for a face to poll; null when none goes.
  const TRunProgress* CurrentProgress() const { return run_ ? &run_->Progress() : nullptr; }
  // Stops a run still going and serves its events, no longer reported, until its thread has
  // ended: the run may be waiting on the face's thread right now. serve_pending(timeout_ms) runs
  // the events waiting for the face's thread, waiting up to timeout_ms for one.
  void Shutdown(const std::function<void(int timeout_ms)>& serve_pending);

  // How often the face calls CheckEnded: seldom while the run goes, soon once it has finished.
  int WatchIntervalMs() const { return finished_ ? 5 : 120; }
  // Notices the end of the run's thread: waits for it, takes the compare's lists, reports
  // RunEnded. True when the run has ended (now or before).
  bool CheckEnded();

  // The options of the last run started (the folders the rows of the list lie below).
  const TSyncOptions& RunOptions() const { return run_options_; }
  // True when a comparison is stored and the engine finds that a run of options would compare as
  // the run that made it (TComparison::CanBeReusedFor).
  bool CanReuse(const TSyncOptions& options) const;
  bool HasComparison() const { return stored_valid_; }
  // The last run started applied the stored comparison instead of scanning.
  bool LastRunReused() const { return last_run_reused_; }
  // The user answered No to a question of the last run started (the run then changed nothing).
  bool QuestionDeclined() const { return declined_; }
  // Marks rel_path as done in the stored comparison, so that a synchronize that applies it leaves
  // the pair alone. Nothing happens when no comparison is stored.
  void ExcludeFromComparison(const std::string& rel_path);

 private:
  // The window always lists what the filters left out (hidden until its switch shows them).
  bool TakesExcludedRows() const override { return true; }
  // The run's events (TRunObserver), on the face's thread.
  void OnLog(const std::string& line) override;
  void OnStatus(const std::string& text, const TSyncSummary& summary) override;
  void OnRows(const std::vector<TRow>& rows) override;
  void OnProgress(int32_t position, int32_t maximum) override;
  void OnRowProgress(const std::string& full_path, int32_t percent) override;
  void OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) override;
  void OnRowNotDone(const std::string& full_path, const std::string& reason) override;
  bool OnAsk(const TQuestion& question) override;
  void OnFinished(const TSyncSummary& summary) override;

  FileSystem* fs_;
  MainThreadInvoker* invoker_;
  RunFace* face_;
  std::unique_ptr<TSyncRun> run_;
  TSyncOptions run_options_;
  // The comparison of the last successful compare, kept for a synchronize to apply. Valid is set
  // when the compare finished; the comparison itself is taken once its thread has ended.
  bool stored_valid_ = false;
  TComparison stored_;
  bool take_entries_ = false;  // the finished compare's lists become the stored comparison
  bool last_run_reused_ = false;
  bool declined_ = false;
  bool finished_ = false;       // OnFinished came; the thread ends right after
  bool shutting_down_ = false;  // events are served but no longer reported
};

}  // namespace zemlo::desktop
