// The window's MainThreadInvoker: a run's event is queued for the window's thread, which runs it
// from its event loop while the raising thread waits (a blocking queued call). Unlike a bare
// Qt::BlockingQueuedConnection it can also be served without the event loop (ServePending), so
// that tearing the window down while a run waits on it can finish the run instead of deadlocking.
// Invoke is safe from any thread; everything else belongs to the thread that created it.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/invoker.h"

namespace zemlo::gui {

class QtInvoker;

// The object on the window's thread that the queued drains are delivered to. A drain is posted
// by the name of its slot, so that the raising thread hands Qt no object of its own making.
class DrainTarget final : public QObject {
  Q_OBJECT

 public:
  explicit DrainTarget(QtInvoker* invoker) : invoker_(invoker) {}
  Q_INVOKABLE void Drain();

 private:
  QtInvoker* invoker_;
};

class QtInvoker final : public MainThreadInvoker {
 public:
  // Create it on the window's thread; the queued calls run there. It must outlive every run
  // that uses it.
  QtInvoker();
  ~QtInvoker() override;

  void Invoke(const std::function<void()>& fn) override;

  // Runs the calls waiting now, on this (the window's) thread; when none waits, first waits up to
  // timeout_ms for one. Returns how many ran.
  int ServePending(int timeout_ms);

  // Serving a burst of calls returns to the event loop after this long, so that input and
  // painting are never held up longer by a run that raises events back to back.
  static constexpr int kMaxBurstMs = 15;

 private:
  struct Call {
    const std::function<void()>* fn;
    std::atomic<bool> done{false};
  };
  friend class DrainTarget;
  // Runs queued calls until the queue stays empty or the burst time is used up (event loop).
  void Drain();
  // Runs one call outside the lock and releases its caller; lock is held on entry and exit.
  void RunOne(std::unique_lock<std::mutex>& lock);
  void PostDrain();  // mu_ held

  std::unique_ptr<DrainTarget> target_;
  std::thread::id owner_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::condition_variable served_;
  std::deque<Call*> queue_;
  std::atomic<int> pending_{0};  // queue_.size(), readable without the lock
  // A drain is posted or running: calls arriving now are served by it. Not cleared while a call
  // runs, so a burst costs one posted event; a call that opens a dialog holds the calls of other
  // threads until it returns (the run's own thread is waiting on that call anyway).
  bool drain_posted_ = false;
};

}  // namespace zemlo::gui
