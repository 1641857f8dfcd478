// The Win32 window's MainThreadInvoker: a run's event is queued and a window message posted to
// the window, whose thread runs the queued calls when it takes the message, while the raising
// thread waits. ServePending runs them without the message loop, so that the window's end can
// finish a run that waits on it. Invoke is safe from any thread; everything else belongs to the
// thread that created the invoker.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/invoker.h"

namespace zemlo::win32 {

// The message the invoker posts; its handler calls Drain.
inline constexpr UINT kInvokeMessage = WM_APP + 1;

class WindowInvoker final : public MainThreadInvoker {
 public:
  WindowInvoker();
  // Releases callers still waiting, without running their calls.
  ~WindowInvoker() override;

  // The window the message goes to; until it is set, calls wait for ServePending.
  void SetWindow(HWND window);
  void Invoke(const std::function<void()>& fn) override;
  // Runs the calls queued now (the message's handler).
  int Drain();
  // Runs the calls waiting now; when none waits, first waits up to timeout_ms for one.
  int ServePending(int timeout_ms);

 private:
  struct Call {
    const std::function<void()>* fn;
    bool done = false;
  };
  // Runs the first call outside the lock and releases its caller; lock is held on entry and exit.
  void RunOne(std::unique_lock<std::mutex>& lock);

  std::thread::id owner_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::condition_variable served_;
  std::deque<Call*> queue_;
  HWND window_ = nullptr;
  bool posted_ = false;  // a message is on its way: calls arriving now are served by it
};

}  // namespace zemlo::win32
