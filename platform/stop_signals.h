// Stop requests from signals for a command-line run. While a StopSignalScope lives, the first
// SIGINT, SIGTERM or SIGHUP is only counted; the runner's serving loop sees the count and asks the
// run to stop, so that the run ends as a stopped run (temporary files removed, summary printed).
// A second one ends the process at once, killed by that signal. A signal that was ignored when the
// scope began (nohup, a background job) stays ignored.
//
// Main thread only; one scope at a time. The signal handler itself only touches lock-free atomics.
// On Windows (win/stop_signals_win.cpp) the console's Ctrl+C, Ctrl+Break and close events take the
// place of the signals, reported as SIGINT, SIGBREAK and SIGTERM.
#pragma once

#include <signal.h>

#include <memory>

namespace zemlo {

class StopSignalScope {
 public:
  // Installs the handlers, keeping the actions they replace.
  StopSignalScope();
  // Puts the previous actions back.
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

  // Signals caught since the scope began: 0 or 1 (a second one ends the process).
  static int Count();
  // The number of the first signal caught; 0 when none came.
  static int FirstSignal();

 private:
  struct Saved;  // the replaced actions, as the platform keeps them
  std::unique_ptr<Saved> saved_;
};

// Blocks the stop signals in the calling thread for the life of the object, then puts the
// thread's mask back. Threads started meanwhile inherit the blocked mask, so a stop signal always
// lands on the main thread: never on a copy worker in the middle of a read or write.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  struct Saved;  // the thread's mask before, as the platform keeps it
  std::unique_ptr<Saved> saved_;
};

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other number.
const char* StopSignalName(int signal_number);

}  // namespace zemlo
