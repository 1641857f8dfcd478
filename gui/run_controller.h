// RunController owns the window's run: the run's thread, the invoker that brings its events to
// the window's thread, and the comparison kept from the last compare for a synchronize to apply.
// It turns the run's events into Qt signals, so that this is the one place that knows how the
// engine reports a run. No widgets. Window thread only: every signal is emitted there, while the
// run's thread waits for the window to handle it.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/qt_invoker.h"
#include "platform/file_system.h"
#include "zemlo/engine/comparison.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/run.h"

namespace zemlo::gui {

class RunController final : public QObject, private TRunObserver {
  Q_OBJECT

 public:
  // fs: the file system runs use; it must outlive the controller.
  explicit RunController(FileSystem* fs, QObject* parent = nullptr);
  // Stops a run still going and waits for its thread (see Shutdown).
  ~RunController() override;

  // Starts a run of options (options.Mode says which). A synchronize whose options match the
  // stored comparison takes it over instead of scanning. False when the run's thread could not be
  // started; the stored comparison is then kept as it was.
  bool Start(const TSyncOptions& options);
  // Asks the run to stop; it ends soon and Ended follows.
  void Stop();
  bool Running() const { return run_ != nullptr; }
  // The counters of the run going, for a face to poll; null when none goes.
  const TRunProgress* CurrentProgress() const { return run_ ? &run_->Progress() : nullptr; }
  // Stops a run still going and serves its events, no longer signalled, until its thread has
  // ended: the run may be waiting on the window's thread right now.
  void Shutdown();

  // The options of the last run started (the folders the rows of the list lie below).
  const TSyncOptions& RunOptions() const { return run_options_; }
  // True when a comparison is stored and the engine finds that a run of options would compare as
  // the run that made it (TComparison::CanBeReusedFor).
  bool CanReuse(const TSyncOptions& options) const;
  bool HasComparison() const { return stored_.valid; }
  // The last run started applied the stored comparison instead of scanning.
  bool LastRunReused() const { return last_run_reused_; }
  // Marks rel_path as done in the stored comparison, so that a synchronize that applies it leaves
  // the pair alone. Nothing happens when no comparison is stored.
  void ExcludeFromComparison(const std::string& rel_path);

 signals:
  void LogLine(const std::string& line);
  void Status(const std::string& text, const TSyncSummary& summary);
  // Rows come in batches: one hand-over per batch keeps a long list from costing more than the
  // compare that fills it.
  void RowsAdded(const std::vector<TRow>& rows);
  void Progress(int32_t position, int32_t maximum);
  void RowProgress(const std::string& full_path, int32_t percent);
  void RowResult(const std::string& full_path, const std::string& result, TRowCode code);
  // The run's result; its thread ends right after, and Ended follows.
  void Finished(const TSyncSummary& summary);
  // The run asks the user; *yes holds the answer (false when nobody answers).
  void Question(const std::string& text, bool* yes);
  // The run's thread has ended and been waited for; Running() is false from here.
  void Ended();

 private:
  // The comparison of the last successful compare, kept for a synchronize to apply.
  struct StoredComparison {
    // Set when the compare finished; the comparison itself is taken once its thread has ended.
    bool valid = false;
    TComparison comparison;
  };

  // The run's events (TRunObserver), on the window's thread.
  void OnLog(const std::string& line) override;
  void OnStatus(const std::string& text, const TSyncSummary& summary) override;
  void OnRows(const std::vector<TRow>& rows) override;
  void OnProgress(int32_t position, int32_t maximum) override;
  void OnRowProgress(const std::string& full_path, int32_t percent) override;
  void OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) override;
  bool OnAsk(const TQuestion& question) override;
  void OnFinished(const TSyncSummary& summary) override;
  // Notices the end of the run's thread: waits for it and takes the compare's lists.
  void Watch();

  FileSystem* fs_;
  std::unique_ptr<QtInvoker> invoker_;
  std::unique_ptr<TSyncRun> run_;
  TSyncOptions run_options_;
  StoredComparison stored_;
  bool take_entries_ = false;  // the finished compare's lists become the stored comparison
  bool last_run_reused_ = false;
  bool shutting_down_ = false;  // events are served but no longer signalled
  QTimer watch_;
};

}  // namespace zemlo::gui
