// A run of the engine: a compare or a synchronize of two folder trees on its own thread. A face
// creates it with its options, its observer and its invoker, starts it, and learns everything
// else through the observer. Start, RequestStop, Wait and TakeComparison belong to the face's
// thread; Progress may be read from any thread at any time.
#pragma once

#include <memory>

#include "zemlo/engine/comparison.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/progress.h"

namespace zemlo {

class FileSystem;
class MainThreadInvoker;
class ShareConnector;
class TSyncThread;

class TSyncRun {
 public:
  // The run keeps its own normalised copy of options. observer and invoker must outlive the
  // run; the observer's methods are called through the invoker. fs and connector: null for the
  // local ones.
  TSyncRun(const TSyncOptions& options, TRunObserver* observer, MainThreadInvoker* invoker,
           FileSystem* fs = nullptr, ShareConnector* connector = nullptr);
  // Waits for the run's thread to end.
  ~TSyncRun();
  TSyncRun(const TSyncRun&) = delete;
  TSyncRun& operator=(const TSyncRun&) = delete;

  // Before Start: the run reuses comparison instead of scanning. Take it back with
  // TakeComparison when the run did not start.
  void ReuseComparison(TComparison comparison);
  // Starts the run's thread; false when it could not be started.
  bool Start();
  // Asks the run to end soon; it still raises OnFinished.
  void RequestStop();
  bool StopRequested() const;
  // True once the run's thread has ended.
  bool Finished() const;
  // Waits until the run's thread has ended.
  void Wait();

  const TSyncOptions& Options() const;
  const TRunProgress& Progress() const;
  // After the run has ended (or when it never started): the entries it holds, moved out of
  // it: the comparison it made, sorted and classified, or the one it was given to reuse. Whether
  // that comparison is worth keeping (a compare that was neither stopped nor unable to run) is
  // the face's decision.
  TComparison TakeComparison();

 private:
  std::unique_ptr<TSyncThread> thread_;
};

}  // namespace zemlo
