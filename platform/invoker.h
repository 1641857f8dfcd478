// Runs a call on the face's main thread and blocks the calling thread until it ran. The run's
// events all travel through one of these. Implementations: InlineInvoker (calls at once, on the
// caller's thread; for tests), QueueInvoker (the command-line face serves a queue in its loop),
// and the window's Qt invoker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace zemlo {

class MainThreadInvoker {
 public:
  virtual ~MainThreadInvoker() = default;
  // Runs fn on the main thread; returns when fn has returned. Safe from any thread.
  virtual void Invoke(const std::function<void()>& fn) = 0;
};

// Runs every call at once on the calling thread, serialised by a lock so that handlers never
// run at the same time (as they would not on a real main thread).
class InlineInvoker final : public MainThreadInvoker {
 public:
  void Invoke(const std::function<void()>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    fn();
  }

 private:
  std::recursive_mutex mu_;
};

// Calls wait in a queue until the main thread serves them with Serve(). A call made on the main
// thread itself (the one that created the invoker) runs at once.
class QueueInvoker final : public MainThreadInvoker {
 public:
  // on_arrival, when given, is called on the calling thread each time a call has been queued (a
  // window posts itself the message whose handler serves the queue).
  explicit QueueInvoker(std::function<void()> on_arrival = {});
  void Invoke(const std::function<void()>& fn) override;
  // Runs the pending calls, at most max_calls of them; when none is pending, waits up to
  // timeout_ms for one to arrive. Returns the number of calls run. Main thread only. A call that
  // throws still releases its caller; the exception then leaves Serve.
  int Serve(int timeout_ms, int max_calls = std::numeric_limits<int>::max());
  // True when calls wait to be served.
  bool HasPending();

 private:
  struct Pending {
    const std::function<void()>* fn;
    bool done = false;
  };
  std::mutex mu_;
  std::condition_variable arrived_;
  std::condition_variable served_;
  std::deque<Pending*> queue_;
  std::thread::id main_id_;
  std::function<void()> on_arrival_;
};

}  // namespace zemlo
