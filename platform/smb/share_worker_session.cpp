// The parent's side of a share worker: a copy session that starts the program's own file as a
// helper (share_worker_process.h), hands it the credentials of the share root over their socket
// pair (never on a command line or in the environment), sends it one copy at a time and relays its
// progress, its temporary file's name and its outcome. The helper dies with the thread that
// started it (the copy worker, whose session this is) and is reaped by the session.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/share_path.h"
#include "platform/smb/share_worker.h"
#include "platform/smb/share_worker_process.h"
#include "platform/smb/share_worker_protocol.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a helper asked to stop its copy may take to say so before it is killed: it looks for
// the request after every chunk, which takes far less on any share worth copying to.
constexpr milliseconds kCancelGrace{2000};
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
    if (w_.pid > 0 && location.Key() != key_) Stop();
    if (w_.pid > 0 && WorkerEndedWhileIdle(w_)) Lost();
    if (w_.pid <= 0 && (losses_ >= kMaxLosses || !Start(share_root, location))) {
      // Copies go on in this process, one call at a time, rather than not at all.
      in_process_ = true;
      return fs_->CopyFile(from, to, target, progress, err);
    }
    return CopyThroughHelper(from, to, target, progress, err);
  }

 private:
  bool Start(std::string_view share_root, const ShareLocation& location) {
    if (!SpawnWorker(kShareWorkerArg, &w_)) return false;
    WorkerHello hello;
    {
      // The credentials the run connected the share root with; none: the user's default ones.
      std::shared_ptr<SmbSession> connected = ConnectedSession(location.Key());
      if (connected) {
        hello.user = connected->user();
        hello.password = connected->password();
      }
    }
    {
      std::lock_guard<std::mutex> lock(g_fault_mu);
      hello.fault_rel = g_fault_rel;
      hello.fault_bytes = g_fault_bytes;
    }
    const bool ready = GreetWorker(&w_, share_root, hello);
    ::explicit_bzero(hello.password.data(), hello.password.size());
    // A program that could not be started or did not answer: its copies stay in this process.
    if (!ready) return false;
    key_ = location.Key();
    g_started.fetch_add(1);
    return true;
  }

  // Tells the helper to end (it sees the end of its socket) and reaps it.
  void Stop() { EndWorker(&w_, kWorkerExitGrace); }

  // The helper is gone (or is killed now): reaps it and counts it. Returns its status.
  int Lost() {
    const int status = EndWorker(&w_, kWorkerExitGrace);
    ++losses_;
    g_lost.fetch_add(1);
    return status;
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
      if (err) *err = "the copying process ended unexpectedly (" + WorkerEndText(status) + ")";
      return CopyOutcome::kFailed;
    };
    auto cancel = [&] {
      cancelled = true;
      cancel_deadline = Clock::now() + kCancelGrace;
      SendFrame(w_.fd, WorkerFrame::kCancel, FrameData());  // a helper gone shows in the next read
    };
    FrameData request;
    request.AddText(from.root).AddText(from.rel).AddText(to.root).AddText(to.rel).AddInt(
        static_cast<std::int64_t>(target));
    if (!SendFrame(w_.fd, WorkerFrame::kCopy, request)) return lost();
    std::int64_t total = -1, done = 0;
    for (;;) {
      int wait_ms = kPollMs;
      if (cancelled) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(cancel_deadline - Clock::now()).count();
        // A helper that does not answer a stop in time is killed: the stop must not wait on it.
        if (left <= 0) {
          ::kill(w_.pid, SIGKILL);
          return lost();
        }
        wait_ms = static_cast<int>(std::min<long long>(left, kPollMs));
      }
      struct pollfd p = {w_.fd, POLLIN, 0};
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
      if (!ReadFrame(w_.fd, &type, &data)) return lost();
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
          ::kill(w_.pid, SIGKILL);  // not one of ours: nothing more it says is trusted
          return lost();
      }
    }
  }

  FileSystem* fs_;
  WorkerProcess w_;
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
