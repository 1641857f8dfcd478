#include "gui/run_controller.h"

namespace zemlo::gui {

RunController::RunController(FileSystem* fs, QObject* parent)
    : QObject(parent),
      invoker_(std::make_unique<QtInvoker>()),
      core_(fs, invoker_.get(), static_cast<desktop::RunFace*>(this)) {
  connect(&watch_, &QTimer::timeout, this, [this] {
    if (core_.CheckEnded()) watch_.stop();
  });
}

RunController::~RunController() { Shutdown(); }

bool RunController::Start(const TSyncOptions& options) {
  if (!core_.Start(options)) return false;
  watch_.setInterval(core_.WatchIntervalMs());
  watch_.start();
  return true;
}

bool RunController::RunAsk(const TQuestion& question) {
  bool yes = false;  // nobody connected: nobody answers
  emit Question(question.Text, &yes);
  return yes;
}

void RunController::RunFinished(const TSyncSummary& summary) {
  // The thread ends right after this event; notice it soon rather than at the next tick.
  watch_.setInterval(core_.WatchIntervalMs());
  emit Finished(summary);
}

void RunController::RunEnded() { emit Ended(); }

void RunController::Shutdown() {
  watch_.stop();
  core_.Shutdown([this](int timeout_ms) { invoker_->ServePending(timeout_ms); });
}

}  // namespace zemlo::gui
