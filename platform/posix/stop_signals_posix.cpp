// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP (see stop_signals.h).
#include <pthread.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace zemlo {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> signal_count{0};
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

void OnStopSignal(int signal_number) {
  // The number first, so that whoever sees the count also sees which signal it was.
  int none = 0;
  first_signal.compare_exchange_strong(none, signal_number);
  if (signal_count.fetch_add(1) == 0) return;
  // A second request: end at once, the way the signal would have without this handler, so that a
  // calling shell sees the process killed by it. The signal is blocked while this handler runs and
  // is delivered with the default action as soon as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

struct StopSignalScope::Saved {
  struct sigaction previous[3];
};

struct StopSignalsBlocked::Saved {
  sigset_t previous;
};

StopSignalScope::StopSignalScope() : saved_(std::make_unique<Saved>()) {
  signal_count.store(0);
  first_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // The three handlers never run inside one another, so the count is read and raised in order.
  // SA_RESTART: a write to the console that the signal interrupts carries on.
  action.sa_mask = StopSignalSet();
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    sigaction(kStopSignals[i], nullptr, &saved_->previous[i]);
    if (saved_->previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
  }
}

StopSignalScope::~StopSignalScope() {
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &saved_->previous[i], nullptr);
}

int StopSignalScope::Count() { return signal_count.load(); }

int StopSignalScope::FirstSignal() { return first_signal.load(); }

StopSignalsBlocked::StopSignalsBlocked() : saved_(std::make_unique<Saved>()) {
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved_->previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace zemlo
