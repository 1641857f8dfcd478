// The parent's side of a share worker: a copy session that starts the program's own file as a
// helper (by path, with an argument vector, never through a shell), hands it the credentials of
// the share root over their socket pair (never on a command line or in the environment), sends it
// one copy at a time and relays its progress, its temporary file's name and its outcome. The
// helper dies with the thread that started it (the copy worker, whose session this is) and is
// reaped by the session.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/share_path.h"
#include "platform/smb/share_worker.h"
#include "platform/smb/share_worker_protocol.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starting a helper means loading the program once more (and, in a sanitizer build, its runtime).
constexpr milliseconds kReadyTimeout{30000};
// How long a helper asked to stop its copy may take to say so before it is killed: it looks for
// the request after every chunk, which takes far less on any share worth copying to.
constexpr milliseconds kCancelGrace{2000};
// How long a helper told to end may take to log off from the server.
constexpr milliseconds kExitGrace{2000};
// How often a copy with no word from its helper still looks at the stop request.
constexpr int kPollMs = 100;
// Helpers a session may lose before its copies stay in this process: the first one lost is
// replaced once.
constexpr int kMaxLosses = 2;

std::atomic<bool> g_enabled{false};
std::atomic<int> g_started{0};
std::atomic<int> g_lost{0};
std::mutex g_fault_mu;
std::string g_fault_rel;  // guarded by g_fault_mu
std::int64_t g_fault_bytes = 0;

// The program's own file, for the helper's argv[0] (what ps shows); the helper is started through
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

std::string EndText(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

class ShareWorkerSession final : public CopySession {
 public:
  explicit ShareWorkerSession(FileSystem* share_fs) : fs_(share_fs) {}
  ~ShareWorkerSession() override { Stop(); }

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    const bool to_share = IsSharePath(to.root);
    if (to_share == IsSharePath(from.root) || in_process_ || !ShareWorkersEnabled())
      return fs_->CopyFile(from, to, target, progress, err);
    const std::string_view share_root = to_share ? to.root : from.root;
    ShareLocation location;
    if (!ParseShareLocation(share_root, &location))
      return fs_->CopyFile(from, to, target, progress, err);
    location.folder.clear();
    if (pid_ > 0 && location.Key() != key_) Stop();
    if (pid_ > 0 && EndedWhileIdle()) Lost();
    if (pid_ <= 0 && (losses_ >= kMaxLosses || !Start(share_root, location))) {
      // Copies go on in this process, one call at a time, rather than not at all.
      in_process_ = true;
      return fs_->CopyFile(from, to, target, progress, err);
    }
    return CopyThroughHelper(from, to, target, progress, err);
  }

 private:
  bool Start(std::string_view share_root, const ShareLocation& location) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    std::string self = SelfPath();
    char* argv[] = {self.data(), const_cast<char*>(kShareWorkerArg), nullptr};
    const pid_t parent = ::getpid();
    const int child_end = sv[1];
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls until exec: another thread of the parent may hold a lock.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      // A stop reaches the helper through the socket; a Ctrl+C or SIGTERM sent to the whole
      // group must not end it under a copy first (kept as it is through exec).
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
      // Nothing else of the parent's goes along: no destination lock, log file or other
      // helper's socket.
      ::close_range(kShareWorkerFd + 1, ~0u, 0);
      ::execv("/proc/self/exe", argv);
      ::_exit(127);
    }
    ::close(sv[1]);
    if (pid < 0) {
      ::close(sv[0]);
      return false;
    }
    pid_ = pid;
    fd_ = sv[0];
    FrameData hello;
    hello.AddText(share_root);
    {
      // The credentials the run connected the share root with; none: the user's default ones.
      std::shared_ptr<SmbSession> connected = ConnectedSession(location.Key());
      hello.AddText(connected ? connected->user() : "");
      hello.AddText(connected ? connected->password() : "");
    }
    {
      std::lock_guard<std::mutex> lock(g_fault_mu);
      hello.AddText(g_fault_rel).AddInt(g_fault_bytes);
    }
    WorkerFrame type = WorkerFrame::kDone;
    FrameData ready;
    struct pollfd p = {fd_, POLLIN, 0};
    if (!SendFrame(fd_, WorkerFrame::kHello, hello) ||
        ::poll(&p, 1, static_cast<int>(kReadyTimeout.count())) <= 0 ||
        !ReadFrame(fd_, &type, &ready) || type != WorkerFrame::kReady) {
      // A program that could not be started or did not answer: its copies stay in this process.
      ::close(fd_);
      Reap(pid_, milliseconds(0));
      fd_ = pid_ = -1;
      return false;
    }
    key_ = location.Key();
    g_started.fetch_add(1);
    return true;
  }

  // Tells the helper to end (it sees the end of its socket) and reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    ::close(fd_);
    Reap(pid_, kExitGrace);
    fd_ = pid_ = -1;
  }

  // The helper is gone (or is killed now): reaps it and counts it. Returns its status.
  int Lost() {
    ::close(fd_);
    const int status = Reap(pid_, kExitGrace);
    fd_ = pid_ = -1;
    ++losses_;
    g_lost.fetch_add(1);
    return status;
  }

  // Between copies a helper says nothing: anything to read is the end of its socket.
  bool EndedWhileIdle() const {
    struct pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Removes what a lost helper left on the share: only a temporary name beside to, as the helper
  // said. The server may still hold the dead connection's handle for a moment; what cannot be
  // removed now is stale from now on, and the next run's scan removes it.
  void RemoveTemporary(const TreePath& to, const std::string& tmp_rel) {
    if (tmp_rel.empty() || !IsSharePath(to.root)) return;
    const std::string_view parent = ParentFolder(tmp_rel);
    const std::string_view name = parent.empty()
                                      ? std::string_view(tmp_rel)
                                      : std::string_view(tmp_rel).substr(parent.size() + 1);
    if (parent != ParentFolder(to.rel) || !IsTemporaryName(name) ||
        name.find(kPathDelim) != std::string_view::npos)
      return;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (fs_->DeleteFile({to.root, tmp_rel}, nullptr) || errno == ENOENT) return;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  CopyOutcome CopyThroughHelper(const TreePath& from, const TreePath& to, CopyTarget target,
                                const CopyProgressFn& progress, std::string* err) {
    std::string tmp_rel;
    bool cancelled = false;
    Clock::time_point cancel_deadline;
    auto lost = [&] {
      const int status = Lost();
      RemoveTemporary(to, tmp_rel);
      if (cancelled) return CopyOutcome::kCancelled;
      if (err) *err = "the copying process ended unexpectedly (" + EndText(status) + ")";
      return CopyOutcome::kFailed;
    };
    auto cancel = [&] {
      cancelled = true;
      cancel_deadline = Clock::now() + kCancelGrace;
      SendFrame(fd_, WorkerFrame::kCancel, FrameData());  // a helper gone shows in the next read
    };
    FrameData request;
    request.AddText(from.root).AddText(from.rel).AddText(to.root).AddText(to.rel).AddInt(
        static_cast<std::int64_t>(target));
    if (!SendFrame(fd_, WorkerFrame::kCopy, request)) return lost();
    std::int64_t total = -1, done = 0;
    for (;;) {
      int wait_ms = kPollMs;
      if (cancelled) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(cancel_deadline - Clock::now()).count();
        // A helper that does not answer a stop in time is killed: the stop must not wait on it.
        if (left <= 0) {
          ::kill(pid_, SIGKILL);
          return lost();
        }
        wait_ms = static_cast<int>(std::min<long long>(left, kPollMs));
      }
      struct pollfd p = {fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready < 0 && errno != EINTR) return lost();
      if (ready <= 0) {
        // No word from the helper for a while (a slow server): the stop request is still looked
        // at, with the progress as it stands.
        if (!cancelled && total >= 0 && progress && !progress(total, done)) cancel();
        continue;
      }
      WorkerFrame type;
      FrameData data;
      if (!ReadFrame(fd_, &type, &data)) return lost();
      switch (type) {
        case WorkerFrame::kProgress:
          if (!data.TakeInt(&total) || !data.TakeInt(&done)) return lost();
          if (!cancelled && progress && !progress(total, done)) cancel();
          break;
        case WorkerFrame::kTemp:
          if (!data.TakeText(&tmp_rel)) return lost();
          break;
        case WorkerFrame::kDone: {
          std::int64_t outcome = 0;
          std::string text;
          if (!data.TakeInt(&outcome) || !data.TakeText(&text) ||
              outcome < static_cast<std::int64_t>(CopyOutcome::kCopied) ||
              outcome > static_cast<std::int64_t>(CopyOutcome::kTargetExists))
            return lost();
          if (err) *err = std::move(text);
          return static_cast<CopyOutcome>(outcome);
        }
        default:
          ::kill(pid_, SIGKILL);  // not one of ours: nothing more it says is trusted
          return lost();
      }
    }
  }

  FileSystem* fs_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string key_;  // the share root the helper is connected to
  int losses_ = 0;
  bool in_process_ = false;
};

}  // namespace

void EnableShareWorkers() { g_enabled.store(true); }
bool ShareWorkersEnabled() { return g_enabled.load(); }

std::unique_ptr<CopySession> NewShareWorkerSession(FileSystem* share_fs) {
  return std::make_unique<ShareWorkerSession>(share_fs);
}

ShareWorkerCounts ShareWorkerCountsForTesting() { return {g_started.load(), g_lost.load()}; }

void SetShareWorkerFaultForTesting(const std::string& rel, std::int64_t after_bytes) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_fault_rel = rel;
  g_fault_bytes = after_bytes;
}

}  // namespace zemlo
