// RunController is the Qt window's adapter of the run core (desktop/run_core.h): it owns the core,
// the invoker that brings the run's events to the window's thread, and the timer that notices the
// end of the run's thread, and turns the core's reports into Qt signals. No widgets. Window
// thread only: every signal is emitted there, while the run's thread waits for the window to
// handle it.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/run_core.h"
#include "gui/qt_invoker.h"
#include "platform/file_system.h"
#include "zemlo/engine/observer.h"

namespace zemlo::gui {

class RunController final : public QObject, private desktop::RunFace {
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
  void Stop() { core_.Stop(); }
  bool Running() const { return core_.Running(); }
  // The counters of the run going, for a face to poll; null when none goes.
  const TRunProgress* CurrentProgress() const { return core_.CurrentProgress(); }
  // Stops a run still going and serves its events, no longer signalled, until its thread has
  // ended: the run may be waiting on the window's thread right now.
  void Shutdown();

  // The options of the last run started (the folders the rows of the list lie below).
  const TSyncOptions& RunOptions() const { return core_.RunOptions(); }
  // True when a comparison is stored and the engine finds that a run of options would compare as
  // the run that made it (TComparison::CanBeReusedFor).
  bool CanReuse(const TSyncOptions& options) const { return core_.CanReuse(options); }
  bool HasComparison() const { return core_.HasComparison(); }
  // The last run started applied the stored comparison instead of scanning.
  bool LastRunReused() const { return core_.LastRunReused(); }
  // The user answered No to a question of the last run started (it then changed nothing).
  bool QuestionDeclined() const { return core_.QuestionDeclined(); }
  // Marks rel_path as done in the stored comparison, so that a synchronize that applies it leaves
  // the pair alone. Nothing happens when no comparison is stored.
  void ExcludeFromComparison(const std::string& rel_path) { core_.ExcludeFromComparison(rel_path); }

 signals:
  void LogLine(const std::string& line);
  void Status(const std::string& text, const TSyncSummary& summary);
  // Rows come in batches: one hand-over per batch keeps a long list from costing more than the
  // compare that fills it.
  void RowsAdded(const std::vector<TRow>& rows);
  void Progress(int32_t position, int32_t maximum);
  void RowProgress(const std::string& full_path, int32_t percent);
  void RowResult(const std::string& full_path, const std::string& result, TRowCode code);
  // The row's action will not be done in this run, for reason.
  void RowNotDone(const std::string& full_path, const std::string& reason);
  // The run's result; its thread ends right after, and Ended follows.
  void Finished(const TSyncSummary& summary);
  // The run asks the user; *yes holds the answer (false when nobody answers).
  void Question(const std::string& text, bool* yes);
  // The run's thread has ended and been waited for; Running() is false from here.
  void Ended();

 private:
  // desktop::RunFace: the core's reports, as signals.
  void RunLog(const std::string& line) override { emit LogLine(line); }
  void RunStatus(const std::string& text, const TSyncSummary& summary) override {
    emit Status(text, summary);
  }
  void RunRows(const std::vector<TRow>& rows) override { emit RowsAdded(rows); }
  void RunProgress(int32_t position, int32_t maximum) override { emit Progress(position, maximum); }
  void RunRowProgress(const std::string& full_path, int32_t percent) override {
    emit RowProgress(full_path, percent);
  }
  void RunRowResult(const std::string& full_path, const std::string& result,
                    TRowCode code) override {
    emit RowResult(full_path, result, code);
  }
  void RunRowNotDone(const std::string& full_path, const std::string& reason) override {
    emit RowNotDone(full_path, reason);
  }
  bool RunAsk(const TQuestion& question) override;
  void RunFinished(const TSyncSummary& summary) override;
  void RunEnded() override;

  std::unique_ptr<QtInvoker> invoker_;
  desktop::RunCore core_;
  QTimer watch_;
};

}  // namespace zemlo::gui
