// A copy by hand of one file of a pair, off the window's thread: the engine's safe replacement
// (a temporary file renamed over the target only when complete, nothing followed through a link
// below a root) runs on a worker thread of its own, and its percentages and its end reach the
// window as queued signals, so that the window repaints the row's bar and stays responsive while
// a big file is copied. Create, connect and destroy it on the window's thread; destroying it
// cancels a copy still going and waits for the worker.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace zemlo::gui {

class ManualCopyJob final : public QObject {
  Q_OBJECT

 public:
  // Copies source_root/rel_path over dest_root/rel_path with fs.
  ManualCopyJob(FileSystem* fs, std::string source_root, std::string dest_root,
                std::string rel_path, QObject* parent = nullptr);
  ~ManualCopyJob() override;

  // Starts the worker; false when the system refused the thread (nothing is signalled then).
  bool Start();
  // Asks the copy to stop; it then ends as cancelled and the old file stays as it was.
  void Cancel() { cancel_.store(true); }
  // Blocks until the worker has ended (its signals may still wait in the event queue).
  void Wait();

 signals:
  // 0 to 100, from the worker thread; deliver with a queued connection.
  void Progress(int percent);
  // outcome: a CopyOutcome; error: the reason of a failure. Sent once, last.
  void Finished(int outcome, const QString& error);

 private:
  class Worker;
  void Run();

  FileSystem* fs_;
  const std::string source_root_, dest_root_, rel_path_;
  std::atomic<bool> cancel_{false};
  std::unique_ptr<Worker> worker_;
};

}  // namespace zemlo::gui
