#include "desktop/run_core.h"

namespace zemlo::desktop {

RunCore::RunCore(FileSystem* fs, MainThreadInvoker* invoker, RunFace* face)
    : fs_(fs), invoker_(invoker), face_(face) {}

RunCore::~RunCore() {
  if (!run_) return;
  shutting_down_ = true;
  run_->RequestStop();
  run_->Wait();
}

bool RunCore::CanReuse(const TSyncOptions& options) const {
  return stored_valid_ && stored_.CanBeReusedFor(options);
}

void RunCore::ExcludeFromComparison(const std::string& rel_path) {
  if (stored_valid_) stored_.SkipFile(rel_path);
}

bool RunCore::Start(const TSyncOptions& options) {
  if (run_) return false;
  run_options_ = options;
  declined_ = false;
  finished_ = false;
  TRunObserver* observer = this;  // a private base: converted here, where it is accessible
  run_ = std::make_unique<TSyncRun>(options, observer, invoker_, fs_);
  last_run_reused_ = options.Mode == TSyncMode::Synchronize && CanReuse(options);
  if (last_run_reused_) {
    // A synchronize ends the stored comparison whatever its outcome: the run takes it over
    // rather than a copy of it.
    run_->ReuseComparison(std::move(stored_));
  }
  if (!run_->Start()) {
    // The run never ran: the comparison it was given is still ours.
    if (last_run_reused_) stored_ = run_->TakeComparison();
    run_.reset();
    return false;
  }
  return true;
}

void RunCore::Stop() {
  if (run_) run_->RequestStop();
}

// While shutting down, events are served (the run waits for each) but no longer reported.
void RunCore::OnLog(const std::string& line) {
  if (!shutting_down_) face_->RunLog(line);
}

void RunCore::OnStatus(const std::string& text, const TSyncSummary& summary) {
  if (!shutting_down_) face_->RunStatus(text, summary);
}

void RunCore::OnRows(const std::vector<TRow>& rows) {
  if (!shutting_down_) face_->RunRows(rows);
}

void RunCore::OnProgress(int32_t position, int32_t maximum) {
  if (!shutting_down_) face_->RunProgress(position, maximum);
}

void RunCore::OnRowProgress(const std::string& full_path, int32_t percent) {
  if (!shutting_down_) face_->RunRowProgress(full_path, percent);
}

void RunCore::OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) {
  if (!shutting_down_) face_->RunRowResult(full_path, result, code);
}

void RunCore::OnRowNotDone(const std::string& full_path, const std::string& reason) {
  if (!shutting_down_) face_->RunRowNotDone(full_path, reason);
}

bool RunCore::OnAsk(const TQuestion& question) {
  if (shutting_down_) return false;  // nobody is there to answer
  const bool yes = face_->RunAsk(question);
  if (!yes) declined_ = true;
  return yes;
}

void RunCore::OnFinished(const TSyncSummary& summary) {
  if (shutting_down_) return;
  if (run_options_.Mode == TSyncMode::Compare && !summary.CouldNotRun && !summary.Stopped) {
    // The lists themselves are taken over once the thread has ended (CheckEnded): a copy would
    // double the largest holder of memory for a moment.
    take_entries_ = true;
    stored_valid_ = true;
  } else if (run_options_.Mode == TSyncMode::Synchronize) {
    stored_valid_ = false;
    stored_ = TComparison();
  }
  finished_ = true;
  face_->RunFinished(summary);
}

bool RunCore::CheckEnded() {
  if (!run_) return true;
  if (shutting_down_ || !run_->Finished()) return false;
  run_->Wait();
  if (take_entries_) stored_ = run_->TakeComparison();
  take_entries_ = false;
  run_.reset();
  face_->RunEnded();
  return true;
}

void RunCore::Shutdown(const std::function<void(int timeout_ms)>& serve_pending) {
  if (!run_) return;
  shutting_down_ = true;
  run_->RequestStop();
  while (!run_->Finished()) serve_pending(20);
  serve_pending(0);
  run_->Wait();
  run_.reset();
  shutting_down_ = false;
}

}  // namespace zemlo::desktop
