#include "platform/smb/share_worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/smb/share_worker_protocol.h"

namespace zemlo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starting a worker means loading the program once more (and, in a sanitizer build, its runtime).
constexpr milliseconds kReadyTimeout{30000};

// The program's own file, for the worker's argv[0] (what ps shows); the worker is started through
// /proc/self/exe, which names the running file even when it was replaced since.
std::string SelfPath() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return "zemlo-share-worker";
  self.resize(static_cast<std::size_t>(n));
  return self;
}

// Waits up to grace for pid to end, then kills it; reaps it either way and returns its status.
int Reap(pid_t pid, milliseconds grace) {
  int status = 0;
  const Clock::time_point deadline = Clock::now() + grace;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

bool SpawnWorker(const char* arg, WorkerProcess* out) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  std::string self = SelfPath();
  char* argv[] = {self.data(), const_cast<char*>(arg), nullptr};
  const pid_t parent = ::getpid();
  const int child_end = sv[1];
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: another thread of the parent may hold a lock.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // A stop reaches the worker through the socket; a Ctrl+C or SIGTERM sent to the whole group
    // must not end it under a request first (kept as it is through exec).
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    if (child_end == kShareWorkerFd) {
      if (::fcntl(child_end, F_SETFD, 0) != 0) ::_exit(127);
    } else if (::dup2(child_end, kShareWorkerFd) != kShareWorkerFd) {
      ::_exit(127);
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
    }
    // Nothing else of the parent's goes along: no destination lock, log file or other worker's
    // socket.
    ::close_range(kShareWorkerFd + 1, ~0u, 0);
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    return false;
  }
  out->pid = pid;
  out->fd = sv[0];
  return true;
}

bool GreetWorker(WorkerProcess* w, std::string_view share_root, const WorkerHello& hello) {
  FrameData data;
  data.AddText(share_root).AddText(hello.user).AddText(hello.password);
  data.AddText(hello.fault_rel).AddInt(hello.fault_bytes);
  WorkerFrame type = WorkerFrame::kDone;
  FrameData ready;
  struct pollfd p = {w->fd, POLLIN, 0};
  if (!SendFrame(w->fd, WorkerFrame::kHello, data) ||
      ::poll(&p, 1, static_cast<int>(kReadyTimeout.count())) <= 0 ||
      !ReadFrame(w->fd, &type, &ready) || type != WorkerFrame::kReady) {
    EndWorker(w, milliseconds(0));
    return false;
  }
  return true;
}

int EndWorker(WorkerProcess* w, milliseconds grace) {
  if (w->pid <= 0) return 0;
  ::close(w->fd);
  const int status = Reap(w->pid, grace);
  w->fd = w->pid = -1;
  return status;
}

bool WorkerEndedWhileIdle(const WorkerProcess& w) {
  struct pollfd p = {w.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string WorkerEndText(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace zemlo
