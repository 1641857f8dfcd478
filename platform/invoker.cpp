/*
 * Passes calls from other threads to the main thread through a queue of pointers into the blocked
 * callers' stack frames; one mutex guards the queue and the done flags.
 */
#include "platform/invoker.h"

#include <chrono>
#include <exception>

namespace zemlo {

QueueInvoker::QueueInvoker(std::function<void()> on_arrival)
    : main_id_(std::this_thread::get_id()), on_arrival_(std::move(on_arrival)) {}

void QueueInvoker::Invoke(const std::function<void()>& fn) {
  // Queued here, the call would wait for the very thread that has to serve it.
  if (std::this_thread::get_id() == main_id_) {
    fn();
    return;
  }
  Pending p{&fn};
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(&p);
  arrived_.notify_one();
  if (on_arrival_) on_arrival_();
  served_.wait(lock, [&] { return p.done; });
}

bool QueueInvoker::HasPending() {
  std::lock_guard<std::mutex> lock(mu_);
  return !queue_.empty();
}

int QueueInvoker::Serve(int timeout_ms, int max_calls) {
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.empty()) {
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); });
  }
  int served = 0;
  while (!queue_.empty() && served < max_calls) {
    Pending* p = queue_.front();
    queue_.pop_front();
    // Unlocked during the call, so other threads can queue and fn itself may use HasPending.
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*p->fn)();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // The caller is released whatever the call did, or it would wait for ever.
    p->done = true;
    ++served;
    // Callers share served_, so all wake and each checks its own done.
    served_.notify_all();
    // Calls still queued stay for the next Serve.
    if (failure) std::rethrow_exception(failure);
  }
  return served;
}

}  // namespace zemlo
