// Listing a share's folders on several connections at once. One process makes its libsmbclient
// calls one at a time (smb_client.h), so the share file system lists on listing workers: helper
// processes of the program itself, started like the copies' share workers (share_worker.h) with
// kShareListerArg, each with its own libsmbclient context and its own session with the server.
// Each listing leases an idle worker of its share root and connection (starting one when none
// is idle), which lists the folder with smbc_readdirplus2 and sends the items back. As many
// workers run as threads list the share at once; the scan keeps those to the share side's
// connections. Linux only. Safe for concurrent use.
//
// A worker idle for a few seconds ends, and so do those of a share root whose connection is
// dropped (UnregisterConnection); all of them die with the process. A worker lost during a
// listing fails that listing alone. After two are lost, or when one cannot be started, that share
// root's listings are made in this process until its connection is dropped, as they always are in
// a program whose main() does not call RunShareWorkerIfAsked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zemlo {

class SmbSession;

// The hidden first argument that makes the program a listing worker.
inline constexpr char kShareListerArg[] = "--share-lister";

// Lists folder (a share path whose root's key is key and whose connection is session) on a
// listing worker. The items reach fn, and temporary files' names on_temporary (may be empty), in
// the listing's order once the whole folder has arrived: a worker lost midway gives a folder that
// could not be listed (false, with errno EIO and the reason in *err), never a part of one.
// *handled is false when no worker could be had: the caller then lists in this process.
bool ListOnShareLister(const TreePath& folder, const std::shared_ptr<SmbSession>& session,
                       const std::string& key, const std::function<bool(const DirItem&)>& fn,
                       std::string* err, const std::function<void(std::string_view)>& on_temporary,
                       bool* handled);

// Ends the idle listing workers of the share root key, and the busy ones once their listing is
// done: its connection is gone. Its listings may use workers again from now on.
void EndShareListers(const std::string& key);

// Keeps every listing of this process in the process (true), as a share worker does for itself,
// or lets them go to listing workers again (false; tests).
void KeepShareListingsInProcess(bool keep);

// The share file system's listing in this process, one libsmbclient call at a time (what a
// listing worker runs). Defined by file_system_smb.cpp.
bool ListShareFolderInProcess(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                              std::string* err,
                              const std::function<void(std::string_view)>& on_temporary);

// Listing workers started and lost (ended during a listing or while idle) by this process so far,
// and those running now.
struct ShareListerCounts {
  int started = 0;
  int lost = 0;
  int running = 0;
};
ShareListerCounts ShareListerCountsForTesting();

// Every listing worker started from now on kills itself (SIGKILL), as an outside kill would, in
// the middle of listing a folder whose relative path starts with rel, once it has sent part of
// it; an empty rel turns this off.
void SetShareListerFaultForTesting(const std::string& rel);
// Every listing worker started from now on (true) is greeted with a share root it refuses, so
// that it ends without becoming ready, as a program that cannot serve does.
void SetShareListerRefusedForTesting(bool refused);

}  // namespace zemlo
