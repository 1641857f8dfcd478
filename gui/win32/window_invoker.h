// The Win32 window's MainThreadInvoker: a run's event waits in a queue (the platform's
// QueueInvoker) while its thread blocks, and a window message posted to the window brings the
// window's thread to serve it. ServePending serves the queue without the message loop, so that
// the window's end can finish a run that waits on it. Invoke is safe from any thread; everything
// else belongs to the thread that created the invoker.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "platform/invoker.h"

namespace zemlo::win32 {

// The message the invoker posts; its handler calls Drain.
inline constexpr UINT kInvokeMessage = WM_APP + 1;

class WindowInvoker final : public MainThreadInvoker {
 public:
  WindowInvoker();

  // The window the message goes to; until it is set, calls wait for ServePending.
  void SetWindow(HWND window);
  void Invoke(const std::function<void()>& fn) override { queue_.Invoke(fn); }
  // The message's handler: serves a burst of the calls queued, then returns to the message loop
  // (posting itself again when more wait), so that input and painting come between bursts.
  int Drain();
  // Serves the calls waiting now; when none waits, first waits up to timeout_ms for one.
  int ServePending(int timeout_ms) { return queue_.Serve(timeout_ms); }

 private:
  void Post();

  std::atomic<HWND> window_{nullptr};
  // A message is on its way: calls queued now are served by it.
  std::atomic<bool> posted_{false};
  QueueInvoker queue_;
};

}  // namespace zemlo::win32
