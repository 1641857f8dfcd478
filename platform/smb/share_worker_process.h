// Starting, greeting and reaping a share worker process: the program's own file started with a
// hidden first argument (kShareWorkerArg for copies, kShareListerArg for listings), its end of a
// socket pair on kShareWorkerFd. Shared by the copy sessions (share_worker_session.cpp) and the
// listing pool (share_lister.cpp). Platform-internal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

// A worker process and the parent's end of its socket pair; -1 when none.
struct WorkerProcess {
  pid_t pid = -1;
  int fd = -1;
};

// What a hello tells a worker past the share root: the credentials, and a test's fault (requests
// on a relative path that starts with fault_rel make the worker kill itself; empty: never).
struct WorkerHello {
  std::string user, password;
  std::string fault_rel;
  std::int64_t fault_bytes = 0;
};

// Starts the program's own file with arg (by path, with an argument vector, never through a
// shell). The child dies with the calling thread (PR_SET_PDEATHSIG). False when it could not be
// started.
bool SpawnWorker(const char* arg, WorkerProcess* out);

// Sends the hello for share_root and waits for the worker to say it is ready. False when it does
// not: the worker is then reaped and *w reset.
bool GreetWorker(WorkerProcess* w, std::string_view share_root, const WorkerHello& hello);

// Tells the worker to end (it sees the end of its socket), waits up to grace, then kills it;
// reaps it either way, resets *w and returns its status.
int EndWorker(WorkerProcess* w, std::chrono::milliseconds grace);

// Whether a worker that should be silent (between requests) has ended: anything to read on its
// socket then is the end of it.
bool WorkerEndedWhileIdle(const WorkerProcess& w);

// How a worker ended, for a log line: "killed by signal 9", "exit code 2".
std::string WorkerEndText(int status);

// How long a worker told to end may take to log off from the server.
inline constexpr std::chrono::milliseconds kWorkerExitGrace{2000};

}  // namespace zemlo
