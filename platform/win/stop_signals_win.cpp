// Stop requests on Windows: the console's Ctrl+C, Ctrl+Break and close events. The first one is
// only counted and the runner stops the run; a second one is left to the system's default
// handling, which ends the process at once.
#include <windows.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace zemlo {

namespace {

std::atomic<int> signal_count{0};
std::atomic<int> first_signal{0};

int SignalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  int none = 0;
  first_signal.compare_exchange_strong(none, SignalFor(event));
  return signal_count.fetch_add(1) == 0 ? TRUE : FALSE;
}

}  // namespace

struct StopSignalScope::Saved {};
struct StopSignalsBlocked::Saved {};

StopSignalScope::StopSignalScope() : saved_(std::make_unique<Saved>()) {
  signal_count.store(0);
  first_signal.store(0);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignalScope::~StopSignalScope() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

int StopSignalScope::Count() { return signal_count.load(); }

int StopSignalScope::FirstSignal() { return first_signal.load(); }

// Console events never interrupt a thread of the run, so nothing needs blocking.
StopSignalsBlocked::StopSignalsBlocked() : saved_(std::make_unique<Saved>()) {}
StopSignalsBlocked::~StopSignalsBlocked() = default;

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "Ctrl+C";
    case SIGBREAK:
      return "Ctrl+Break";
    case SIGTERM:
      return "console closed";
    default:
      return "a signal";
  }
}

}  // namespace zemlo
