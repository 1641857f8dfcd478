// Copies to and from a share on helper processes of the program itself: one helper per copy
// session, each with its own libsmbclient context and its own authenticated session with the
// server, so that the copy workers really copy side by side (one process makes its libsmbclient
// calls one at a time, see smb_client.h). Linux only. A session is used by one thread at a time;
// the helper's side runs on the helper's only thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/program.h"

namespace zemlo {

// The hidden first argument that makes the program a share worker.
inline constexpr char kShareWorkerArg[] = "--share-worker";

// RunShareWorkerIfAsked (platform/program.h) is defined by share_worker_main.cpp.

// A copy session whose copies between a local folder and a share go through a helper process of
// its own, started on its first such copy. Copies it cannot hand to a helper (share to share,
// workers not enabled, a helper that cannot be started, or a second helper lost) go to share_fs
// in this process. A helper that dies fails only the copy it was making; its temporary file on
// the share is removed when the share lets it, otherwise by the next run's clean-up.
std::unique_ptr<CopySession> NewShareWorkerSession(FileSystem* share_fs);

// Helpers started and helpers lost (ended during a copy or while idle) by this process so far.
struct ShareWorkerCounts {
  int started = 0;
  int lost = 0;
};
ShareWorkerCounts ShareWorkerCountsForTesting();

// Every helper started from now on kills itself (SIGKILL), as an outside kill would, once it has
// copied at least after_bytes (and more than none) of a copy to a relative path that starts with
// rel; an empty rel turns this off.
void SetShareWorkerFaultForTesting(const std::string& rel, std::int64_t after_bytes);

}  // namespace zemlo
