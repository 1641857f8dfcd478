// A thread object in the classic suspended-start style: construct it (nothing runs), set its
// fields, Start() it, WaitFor() it. Subclasses override Execute(). The terminate flag is a
// request that Execute polls; it is safe to set from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace zemlo {

class Thread {
 public:
  static constexpr std::size_t kDefaultStackSize = 4u << 20;  // 4 MiB

  explicit Thread(std::size_t stack_size = kDefaultStackSize) : stack_size_(stack_size) {}
  // Waits for a started thread that was not waited for.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts Execute on a new thread. Returns false when the thread could not be created.
  bool Start();
  // Blocks until Execute has returned. Returns at once for a thread never started.
  void WaitFor();
  // Asks Execute to end; see Terminated().
  void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
  bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  // A test seam: while set, every Start() asks fail first, and a true answer makes that start
  // fail as if the system had refused the thread. Empty (the default) lets every start through.
  static void SetStartFailureForTesting(std::function<bool(const Thread&)> fail);

 protected:
  virtual void Execute() = 0;

 private:
  static void* Trampoline(void* self);

  std::size_t stack_size_;
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace zemlo
