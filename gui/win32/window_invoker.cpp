#include "gui/win32/window_invoker.h"

#include <chrono>
#include <exception>

namespace zemlo::win32 {

WindowInvoker::WindowInvoker() : owner_(std::this_thread::get_id()) {}

WindowInvoker::~WindowInvoker() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Call* call : queue_) call->done = true;
  queue_.clear();
  served_.notify_all();
}

void WindowInvoker::SetWindow(HWND window) {
  std::lock_guard<std::mutex> lock(mu_);
  window_ = window;
  posted_ = false;
  if (window_ != nullptr && !queue_.empty()) {
    posted_ = PostMessageW(window_, kInvokeMessage, 0, 0) != 0;
  }
}

void WindowInvoker::Invoke(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == owner_) {
    fn();
    return;
  }
  Call call{&fn};
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(&call);
  arrived_.notify_one();
  if (!posted_ && window_ != nullptr) {
    posted_ = PostMessageW(window_, kInvokeMessage, 0, 0) != 0;
  }
  served_.wait(lock, [&] { return call.done; });
}

void WindowInvoker::RunOne(std::unique_lock<std::mutex>& lock) {
  Call* call = queue_.front();
  queue_.pop_front();
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*call->fn)();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // Released whatever the call did, or its thread would wait for ever.
  call->done = true;
  served_.notify_all();
  if (failure) {
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

int WindowInvoker::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  posted_ = false;
  // The calls queued now; one that arrives meanwhile posts a message of its own, so that input
  // and painting come between bursts.
  std::size_t count = queue_.size();
  int served = 0;
  while (count-- > 0 && !queue_.empty()) {
    RunOne(lock);
    ++served;
  }
  if (!queue_.empty() && !posted_ && window_ != nullptr) {
    posted_ = PostMessageW(window_, kInvokeMessage, 0, 0) != 0;
  }
  return served;
}

int WindowInvoker::ServePending(int timeout_ms) {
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

}  // namespace zemlo::win32
