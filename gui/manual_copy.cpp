/*
 * Runs one file copy on a worker thread: Start makes the worker, the worker calls Run, and Run
 * emits Progress and then Finished from that thread. Cancel reaches the running copy through the
 * atomic flag, which the copy polls by a callback.
 */
#include "gui/manual_copy.h"

#include "platform/thread.h"
#include "zemlo/engine/file_copy.h"

namespace zemlo::gui {

class ManualCopyJob::Worker final : public Thread {
 public:
  explicit Worker(ManualCopyJob* job) : job_(job) {}
  ~Worker() override { WaitFor(); }

 protected:
  void Execute() override { job_->Run(); }

 private:
  ManualCopyJob* job_;
};

ManualCopyJob::ManualCopyJob(FileSystem* fs, std::string source_root, std::string dest_root,
                             std::string rel_path, QObject* parent)
    : QObject(parent),
      fs_(fs),
      source_root_(std::move(source_root)),
      dest_root_(std::move(dest_root)),
      rel_path_(std::move(rel_path)) {}

ManualCopyJob::~ManualCopyJob() {
  // Cancel comes first, or Wait would last until the whole copy was done. The worker must end
  // before the members go, as Run still reads them.
  Cancel();
  Wait();
}

bool ManualCopyJob::Start() {
  worker_ = std::make_unique<Worker>(this);
  if (worker_->Start()) return true;
  // Dropped so that a later Wait finds null and returns at once.
  worker_.reset();
  return false;
}

void ManualCopyJob::Wait() {
  if (worker_) worker_->WaitFor();
}

void ManualCopyJob::Run() {
  std::string err;
  const CopyOutcome outcome = CopyFileWithProgress(
      fs_, TreePath{source_root_, rel_path_}, TreePath{dest_root_, rel_path_}, CopyTarget::kReplace,
      [this](int32_t percent) { emit Progress(percent); }, [this] { return cancel_.load(); }, &err);
  emit Finished(static_cast<int>(outcome), QString::fromStdString(err));
}

}  // namespace zemlo::gui
