#include "gui/qt_invoker.h"

#include <QMetaObject>
#include <chrono>
#include <exception>

namespace zemlo::gui {

namespace {

using Clock = std::chrono::steady_clock;

// A run raises events back to back (a row per listed entry). Both sides first watch for the
// other's answer for a short while before they sleep: a hand-over then costs well under a
// microsecond instead of two thread wake-ups.
constexpr std::chrono::microseconds kSpin{40};
// After a call, the window's thread waits this long in all for the next one before going back to
// its event loop.
constexpr std::chrono::microseconds kLinger{300};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until pred holds or kSpin has passed; returns pred's last answer.
template <typename Pred>
bool SpinFor(Pred pred) {
  const auto until = Clock::now() + kSpin;
  for (int i = 0;; ++i) {
    if (pred()) return true;
    if ((i & 63) == 63 && Clock::now() >= until) return pred();
    CpuRelax();
  }
}

}  // namespace

void DrainTarget::Drain() { invoker_->Drain(); }

QtInvoker::QtInvoker()
    : target_(std::make_unique<DrainTarget>(this)), owner_(std::this_thread::get_id()) {}

QtInvoker::~QtInvoker() {
  // The window finishes its run before it lets the invoker go; should a caller still wait, it is
  // released without its call running, as the window it was meant for is gone.
  std::lock_guard<std::mutex> lock(mu_);
  for (Call* call : queue_) call->done.store(true, std::memory_order_release);
  queue_.clear();
  pending_.store(0);
  served_.notify_all();
}

void QtInvoker::Invoke(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == owner_) {
    fn();
    return;
  }
  Call call{&fn};
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(&call);
    pending_.fetch_add(1, std::memory_order_release);
    arrived_.notify_one();
    if (!drain_posted_) PostDrain();
  }
  auto done = [&] { return call.done.load(std::memory_order_acquire); };
  if (SpinFor(done)) return;
  std::unique_lock<std::mutex> lock(mu_);
  served_.wait(lock, done);
}

void QtInvoker::PostDrain() {
  drain_posted_ = true;
  QMetaObject::invokeMethod(target_.get(), "Drain", Qt::QueuedConnection);
}

void QtInvoker::RunOne(std::unique_lock<std::mutex>& lock) {
  Call* call = queue_.front();
  queue_.pop_front();
  pending_.fetch_sub(1, std::memory_order_relaxed);
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*call->fn)();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // Released whatever the call did, or its thread would wait for ever. The caller may return
  // (and its Call go) as soon as it sees done: nothing touches the call after this store.
  call->done.store(true, std::memory_order_release);
  served_.notify_all();
  if (failure) {
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

void QtInvoker::Drain() {
  const auto start = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  drain_posted_ = true;  // this drain serves what arrives while it runs
  for (;;) {
    if (queue_.empty()) {
      lock.unlock();
      SpinFor([&] { return pending_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      if (queue_.empty() &&
          !arrived_.wait_for(lock, kLinger - kSpin, [&] { return !queue_.empty(); })) {
        break;
      }
    }
    RunOne(lock);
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
