#include "platform/thread.h"

#include <mutex>

namespace zemlo {

namespace {

std::mutex g_seam_mu;
std::function<bool(const Thread&)> g_start_failure;

bool StartRefusedForTesting(const Thread& t) {
  std::lock_guard<std::mutex> lock(g_seam_mu);
  return g_start_failure && g_start_failure(t);
}

}  // namespace

void Thread::SetStartFailureForTesting(std::function<bool(const Thread&)> fail) {
  std::lock_guard<std::mutex> lock(g_seam_mu);
  g_start_failure = std::move(fail);
}

Thread::~Thread() { WaitFor(); }

void* Thread::Trampoline(void* self) {
  auto* t = static_cast<Thread*>(self);
  try {
    t->Execute();
  } catch (...) {
    // An exception must not leave a thread (that would end the process). Execute overrides
    // catch and report what they can handle; whatever is left ends only this thread.
  }
  t->finished_.store(true, std::memory_order_release);
  return nullptr;
}

bool Thread::Start() {
  if (started_) return false;
  if (StartRefusedForTesting(*this)) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size_);
  started_ = pthread_create(&handle_, &attr, &Trampoline, this) == 0;
  pthread_attr_destroy(&attr);
  return started_;
}

void Thread::WaitFor() {
  if (!started_ || joined_) return;
  pthread_join(handle_, nullptr);
  joined_ = true;
}

}  // namespace zemlo
