#include "gui/win32/window_invoker.h"

namespace zemlo::win32 {

namespace {

// The calls one message serves before the loop gets its turn again.
constexpr int kBurst = 64;

}  // namespace

WindowInvoker::WindowInvoker() : queue_([this] { Post(); }) {}

void WindowInvoker::SetWindow(HWND window) {
  window_.store(window);
  posted_.store(false);
  if (window != nullptr && queue_.HasPending()) Post();
}

void WindowInvoker::Post() {
  HWND window = window_.load();
  if (window == nullptr || posted_.exchange(true)) return;
  if (!PostMessageW(window, kInvokeMessage, 0, 0)) posted_.store(false);
}

int WindowInvoker::Drain() {
  // Cleared first: a call queued from here on posts a message of its own, unless this drain
  // serves it.
  posted_.store(false);
  const int served = queue_.Serve(0, kBurst);
  if (queue_.HasPending()) Post();
  return served;
}

}  // namespace zemlo::win32
