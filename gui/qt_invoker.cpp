#include "gui/qt_invoker.h"

#include <QMetaObject>
#include <chrono>
#include <exception>

namespace zemlo::gui {

namespace {
// After a call, the window's thread waits this long for the next one before going back to its
// event loop: a run raising events back to back then costs one thread wake-up per event rather
// than a trip through the event loop.
constexpr std::chrono::microseconds kLinger{300};
}  // namespace

QtInvoker::QtInvoker(QObject* context) : context_(context), owner_(std::this_thread::get_id()) {}

QtInvoker::~QtInvoker() {
  // The window finishes its run before it lets the invoker go; should a caller still wait, it is
  // released without its call running, as the window it was meant for is gone.
  std::lock_guard<std::mutex> lock(mu_);
  for (Call* call : queue_) call->done = true;
  queue_.clear();
  served_.notify_all();
}

void QtInvoker::Invoke(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == owner_) {
    fn();
    return;
  }
  Call call{&fn};
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(&call);
  arrived_.notify_one();
  if (!drain_posted_) PostDrain();
  served_.wait(lock, [&] { return call.done; });
}

void QtInvoker::PostDrain() {
  if (!context_) return;  // nothing delivers now; ServePending still can
  drain_posted_ = true;
  QMetaObject::invokeMethod(
      context_.data(), [this] { Drain(); }, Qt::QueuedConnection);
}

void QtInvoker::RunOne(std::unique_lock<std::mutex>& lock) {
  Call* call = queue_.front();
  queue_.pop_front();
  // A call that opens a dialog runs a nested event loop; calls arriving meanwhile must get a
  // drain of their own there.
  drain_posted_ = false;
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*call->fn)();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  call->done = true;  // released whatever the call did, or its thread would wait for ever
  served_.notify_all();
  if (failure) {
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

void QtInvoker::Drain() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  drain_posted_ = true;  // this drain serves what arrives while it runs
  for (;;) {
    if (queue_.empty() && !arrived_.wait_for(lock, kLinger, [&] { return !queue_.empty(); })) {
      break;
    }
    RunOne(lock);
    drain_posted_ = true;
    if (Clock::now() - start >= std::chrono::milliseconds(kMaxBurstMs)) break;
  }
  drain_posted_ = false;
  if (!queue_.empty()) PostDrain();
}

int QtInvoker::ServePending(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.empty()) {
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); });
  }
  int served = 0;
  while (!queue_.empty()) {
    RunOne(lock);
    ++served;
  }
  return served;
}

}  // namespace zemlo::gui
