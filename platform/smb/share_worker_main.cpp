// The helper's side of a share worker: the program started by its own file with kShareWorkerArg
// (a copy worker) or kShareListerArg (a listing worker) serves the one parent that started it,
// over the socket pair end it finds on kShareWorkerFd and nothing else, copies one file or lists
// one folder at a time with the share file system of its own process (its own libsmbclient
// context and connection) and ends when the parent closes its end or dies.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/posix/file_system_internal_posix.h"
#include "platform/smb/share_lister.h"
#include "platform/smb/share_worker.h"
#include "platform/smb/share_worker_protocol.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

// What the parent asked for in its hello, past the credentials.
struct Fault {
  // A copy to a path starting so dies once after_bytes are copied, a listing of a folder starting
  // so once it has sent a part of it; empty: never.
  std::string rel;
  std::int64_t after_bytes = 0;
};

// Far below the largest frame (share_worker_protocol.cpp): a batch of items is sent once it holds
// this much.
constexpr std::size_t kItemBatch = 256 * 1024;

// Lists root/rel and sends its items in batches, then the end of the listing. False when the
// parent is gone.
bool ServeListing(int fd, const std::string& root, const std::string& rel, const Fault& fault) {
  const bool faulty = !fault.rel.empty() && rel.starts_with(fault.rel);
  FrameData batch;
  std::int64_t count = 0;
  bool parent_gone = false;
  auto flush = [&] {
    if (count == 0) return true;
    FrameData frame;
    frame.AddInt(count);
    std::string bytes = frame.bytes() + batch.bytes();
    if (!SendFrame(fd, WorkerFrame::kItems, FrameData(std::move(bytes)))) parent_gone = true;
    if (faulty) ::raise(SIGKILL);
    batch = FrameData();
    count = 0;
    return !parent_gone;
  };
  auto added = [&] {
    ++count;
    return !parent_gone && ((!faulty && batch.bytes().size() < kItemBatch) || flush());
  };
  std::string err;
  errno = 0;
  const bool ok = ListShareFolderInProcess(
      {root, rel},
      [&](const DirItem& item) {
        batch.AddInt(static_cast<std::int64_t>(item.kind)).AddText(item.name);
        batch.AddInt(item.size).AddInt(item.mtime_sec).AddInt(item.mtime_nsec);
        batch.AddInt(item.read_only ? 1 : 0).AddInt(static_cast<std::int64_t>(item.inode));
        return added();
      },
      &err,
      [&](std::string_view name) {
        batch.AddInt(kListedTemporary).AddText(name);
        added();
      });
  const int error = ok ? 0 : errno;
  if (parent_gone || !flush()) return false;
  return SendFrame(fd, WorkerFrame::kListed,
                   FrameData().AddInt(ok ? 1 : 0).AddInt(error).AddText(err));
}

// True when a cancel (or the end of the parent) is waiting on fd. Reads only what is waiting.
bool CancelWaiting(int fd, bool* parent_gone) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    WorkerFrame type;
    FrameData data;
    if (!ReadFrame(fd, &type, &data)) {
      *parent_gone = true;
      return true;
    }
    if (type == WorkerFrame::kCancel) return true;
  }
}

int Serve(int fd) {
  // The parent's socket only: a descriptor on kShareWorkerFd that some other process handed over
  // (or none at all, when someone starts the program with this argument by hand) is refused.
  struct ucred peer;
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid != ::getppid())
    return 2;
  WorkerFrame type;
  FrameData hello;
  if (!ReadFrame(fd, &type, &hello) || type != WorkerFrame::kHello) return 2;
  std::string root, user, password;
  Fault fault;
  const bool parsed = hello.TakeText(&root) && hello.TakeText(&user) && hello.TakeText(&password) &&
                      hello.TakeText(&fault.rel) && hello.TakeInt(&fault.after_bytes);
  ShareLocation location;
  if (!parsed || !ParseShareLocation(root, &location)) return 2;
  location.folder.clear();
  const std::string key = location.Key();
  // The session every share operation of this process uses: registered as the parent's own
  // connection is, so that the copies run with the credentials the run connected with.
  RegisterConnection(key, std::make_shared<SmbSession>(location, user, password), nullptr);
  ::explicit_bzero(password.data(), password.size());
  // This process lists on its own connection, never on workers of its own.
  KeepShareListingsInProcess(true);
  if (!SendFrame(fd, WorkerFrame::kReady, FrameData())) return 0;

  bool parent_gone = false;
  while (!parent_gone) {
    FrameData request;
    if (!ReadFrame(fd, &type, &request)) break;
    if (type == WorkerFrame::kCancel) continue;  // meant for a copy that had already ended
    if (type == WorkerFrame::kList) {
      std::string root, rel;
      if (!request.TakeText(&root) || !request.TakeText(&rel) ||
          !ServeListing(fd, root, rel, fault))
        break;
      continue;
    }
    std::string from_root, from_rel, to_root, to_rel;
    std::int64_t target = 0;
    if (type != WorkerFrame::kCopy || !request.TakeText(&from_root) ||
        !request.TakeText(&from_rel) || !request.TakeText(&to_root) || !request.TakeText(&to_rel) ||
        !request.TakeInt(&target) ||
        (target != static_cast<std::int64_t>(CopyTarget::kNew) &&
         target != static_cast<std::int64_t>(CopyTarget::kReplace)))
      break;
    const bool faulty = !fault.rel.empty() && to_rel.starts_with(fault.rel);
    auto progress = [&](std::int64_t total, std::int64_t done) {
      if (!SendFrame(fd, WorkerFrame::kProgress, FrameData().AddInt(total).AddInt(done))) {
        parent_gone = true;
        return false;
      }
      if (faulty && done >= fault.after_bytes && done > 0) ::raise(SIGKILL);
      return !CancelWaiting(fd, &parent_gone);
    };
    auto on_temp = [&](const std::string& tmp_rel) {
      SendFrame(fd, WorkerFrame::kTemp, FrameData().AddText(tmp_rel));
    };
    std::string err;
    const CopyOutcome outcome =
        ShareCopyFile({from_root, from_rel}, {to_root, to_rel}, static_cast<CopyTarget>(target),
                      progress, on_temp, &err);
    if (!SendFrame(fd, WorkerFrame::kDone,
                   FrameData().AddInt(static_cast<std::int64_t>(outcome)).AddText(err)))
      break;
  }
  // Frees the contexts, which ends the connection with the server in good order.
  UnregisterConnection(key);
  return 0;
}

}  // namespace

void RunShareWorkerIfAsked(int argc, char** argv) {
  EnableShareWorkers();
  if (argc < 2 ||
      (std::strcmp(argv[1], kShareWorkerArg) != 0 && std::strcmp(argv[1], kShareListerArg) != 0))
    return;
  // Ends with the thread of the parent that started it, whatever ends that; a parent that ended
  // before this line leaves an end of stream on the socket, which ends the helper too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Ctrl+C on a terminal and a service manager's SIGTERM reach the whole group: the parent stops
  // its copies through the socket, and the helper must not end under a copy before that.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const int code = Serve(kShareWorkerFd);
  std::fflush(nullptr);
  // No exit handlers: the helper holds nothing they would save, and libsmbclient's state at exit
  // is not worth the time.
  ::_exit(code);
}

}  // namespace zemlo
