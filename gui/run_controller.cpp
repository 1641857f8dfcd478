#include "gui/run_controller.h"

#include "gui/row_actions.h"
#include "gui/window_logic.h"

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
  return CanReusePrevious(stored_.valid, stored_.key, options);
}

void RunController::ExcludeFromComparison(const std::string& rel_path) {
  if (stored_.valid) ExcludeFromPrevious(stored_.left, stored_.left_count, rel_path);
}

bool RunController::Start(const TSyncOptions& options) {
  if (run_) return false;
  run_options_ = options;
  run_ = std::make_unique<TSyncThread>(options, invoker_.get(), fs_);
  last_run_reused_ = options.Mode == TSyncMode::Synchronize && CanReuse(options);
  if (last_run_reused_) {
    // A synchronize ends the stored comparison whatever its outcome: the run takes it over
    // rather than a copy of it.
    run_->SetPreviousComparison(std::move(stored_.left), std::move(stored_.right),
                                stored_.left_count, stored_.right_count, stored_.unlisted_source,
                                stored_.unlisted_dest);
  }
  TSyncThread& run = *run_;
  run.OnLog = [this](const std::string& line) {
    if (!shutting_down_) emit LogLine(line);
  };
  run.OnStatus = [this](const std::string& text, const TSyncSummary& s) {
    if (!shutting_down_) emit Status(text, s);
  };
  run.OnProgress = [this](int32_t position, int32_t maximum) {
    if (!shutting_down_) emit Progress(position, maximum);
  };
  run.OnFinished = [this](const TSyncSummary& s) {
    if (!shutting_down_) OnFinished(s);
  };
  run.OnAsk = [this](const std::string& question) {
    bool yes = false;  // while shutting down nobody is there to answer
    if (!shutting_down_) emit Question(question, &yes);
    return yes;
  };
  run.OnRowsAdded = [this](const std::vector<TRow>& rows) {
    if (!shutting_down_) emit RowsAdded(rows);
  };
  run.OnRowProgress = [this](const std::string& path, int32_t percent) {
    if (!shutting_down_) emit RowProgress(path, percent);
  };
  run.OnRowResult = [this](const std::string& path, const std::string& result, TRowCode code) {
    if (!shutting_down_) emit RowResult(path, result, code);
  };
  if (!run.Start()) {
    // The run never ran: the comparison it was given is still ours.
    if (last_run_reused_) run.TakeEntries(&stored_.left, &stored_.right);
    run_.reset();
    return false;
  }
  watch_.setInterval(kWatchIntervalMs);
  watch_.start();
  return true;
}

void RunController::Stop() {
  if (run_) run_->Terminate();
}

void RunController::OnFinished(const TSyncSummary& summary) {
  if (run_options_.Mode == TSyncMode::Compare && !summary.CouldNotRun && !summary.Stopped) {
    // The lists themselves are taken over once the thread has ended (Watch): a copy would
    // double the largest holder of memory for a moment.
    take_entries_ = true;
    stored_.left_count = run_->StoredLeftCount();
    stored_.right_count = run_->StoredRightCount();
    stored_.unlisted_source = run_->UnlistedSource();
    stored_.unlisted_dest = run_->UnlistedDest();
    stored_.key = ComparisonKey(run_options_);
    stored_.valid = true;
  } else if (run_options_.Mode == TSyncMode::Synchronize) {
    stored_.valid = false;
    stored_.left.clear();
    stored_.right.clear();
  }
  // The thread ends right after this event; notice it soon rather than at the next tick.
  watch_.setInterval(5);
  emit Finished(summary);
}

void RunController::Watch() {
  if (shutting_down_ || !run_ || !run_->Finished()) return;
  watch_.stop();
  run_->WaitFor();
  if (take_entries_) run_->TakeEntries(&stored_.left, &stored_.right);
  take_entries_ = false;
  run_.reset();
  emit Ended();
}

void RunController::Shutdown() {
  watch_.stop();
  if (!run_) return;
  shutting_down_ = true;
  run_->Terminate();
  while (!run_->Finished()) invoker_->ServePending(20);
  invoker_->ServePending(0);
  run_->WaitFor();
  run_.reset();
}

}  // namespace zemlo::gui
