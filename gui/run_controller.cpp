#include "gui/run_controller.h"

#include "gui/row_actions.h"

namespace zemlo::gui {

namespace {

constexpr int kWatchIntervalMs = 120;

}  // namespace

RunController::RunController(FileSystem* fs, QObject* parent)
    : QObject(parent), fs_(fs), invoker_(std::make_unique<QtInvoker>()) {
  watch_.setInterval(kWatchIntervalMs);
  connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
}

RunController::~RunController() { Shutdown(); }

bool RunController::CanReuse(const TSyncOptions& options) const {
  return stored_.valid && stored_.comparison.CanBeReusedFor(options);
}

void RunController::ExcludeFromComparison(const std::string& rel_path) {
  if (stored_.valid) stored_.comparison.SkipFile(rel_path);
}

bool RunController::Start(const TSyncOptions& options) {
  if (run_) return false;
  run_options_ = options;
  TRunObserver* observer = this;  // a private base: converted here, where it is accessible
  run_ = std::make_unique<TSyncRun>(options, observer, invoker_.get(), fs_);
  last_run_reused_ = options.Mode == TSyncMode::Synchronize && CanReuse(options);
  if (last_run_reused_) {
    // A synchronize ends the stored comparison whatever its outcome: the run takes it over
    // rather than a copy of it.
    run_->ReuseComparison(std::move(stored_.comparison));
  }
  if (!run_->Start()) {
    // The run never ran: the comparison it was given is still ours.
    if (last_run_reused_) stored_.comparison = run_->TakeComparison();
    run_.reset();
    return false;
  }
  watch_.setInterval(kWatchIntervalMs);
  watch_.start();
  return true;
}

void RunController::Stop() {
  if (run_) run_->RequestStop();
}

// While shutting down, events are served (the run waits for each) but no longer signalled.
void RunController::OnLog(const std::string& line) {
  if (!shutting_down_) emit LogLine(line);
}

void RunController::OnStatus(const std::string& text, const TSyncSummary& summary) {
  if (!shutting_down_) emit Status(text, summary);
}

void RunController::OnRows(const std::vector<TRow>& rows) {
  if (!shutting_down_) emit RowsAdded(rows);
}

void RunController::OnProgress(int32_t position, int32_t maximum) {
  if (!shutting_down_) emit Progress(position, maximum);
}

void RunController::OnRowProgress(const std::string& full_path, int32_t percent) {
  if (!shutting_down_) emit RowProgress(full_path, percent);
}

void RunController::OnRowResult(const std::string& full_path, const std::string& result,
                                TRowCode code) {
  if (!shutting_down_) emit RowResult(full_path, result, code);
}

bool RunController::OnAsk(const TQuestion& question) {
  bool yes = false;  // while shutting down nobody is there to answer
  if (!shutting_down_) emit Question(question.Text, &yes);
  return yes;
}

void RunController::OnFinished(const TSyncSummary& summary) {
  if (shutting_down_) return;
  if (run_options_.Mode == TSyncMode::Compare && !summary.CouldNotRun && !summary.Stopped) {
    // The lists themselves are taken over once the thread has ended (Watch): a copy would
    // double the largest holder of memory for a moment.
    take_entries_ = true;
    stored_.valid = true;
  } else if (run_options_.Mode == TSyncMode::Synchronize) {
    stored_.valid = false;
    stored_.comparison = TComparison();
  }
  // The thread ends right after this event; notice it soon rather than at the next tick.
  watch_.setInterval(5);
  emit Finished(summary);
}

void RunController::Watch() {
  if (shutting_down_ || !run_ || !run_->Finished()) return;
  watch_.stop();
  run_->Wait();
  if (take_entries_) stored_.comparison = run_->TakeComparison();
  take_entries_ = false;
  run_.reset();
  emit Ended();
}

void RunController::Shutdown() {
  watch_.stop();
  if (!run_) return;
  shutting_down_ = true;
  run_->RequestStop();
  while (!run_->Finished()) invoker_->ServePending(20);
  invoker_->ServePending(0);
  run_->Wait();
  run_.reset();
}

}  // namespace zemlo::gui
