// The scan of one side's tree into its entries, and the sharing of subfolders between the two
// sides' scan threads and their helpers so that none sits idle while another has folders left.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "entries.h"
#include "platform/thread.h"
#include "step_context.h"

namespace zemlo {

// Fills entries and count with every entry below root. Log lines go to log_lines when given,
// else to the context's sink. Folders that cannot be listed are logged and their relative paths (""
// for the root) appended to unlisted. Temporary files of copies are never entries; the relative
// paths of those whose run is no longer alive are appended to leftovers when it is given.
//
// With a share, root's subfolders at every depth are units of work that the other threads of the
// share may take over (TScanShare); their entries, lines and paths still arrive here in the order
// a scan alone would give.
class TScanShare;
void ScanTree(const TStepContext& ctx, const std::string& root, TEntryArray& entries,
              int32_t& count, std::vector<std::string>* log_lines,
              std::vector<std::string>* unlisted, std::vector<std::string>* leftovers = nullptr,
              TScanShare* share = nullptr, int side = 0);

// What a run's scans share so that no thread sits idle while another has folders left: one pool
// of folder jobs for the two sides' scan threads and the helper threads the share starts. A
// thread that lists a folder hands its subfolders out as jobs and takes them itself from the
// front, in key order; a thread with nothing of its own takes them from the back, the shallowest
// first, as does a thread that waits for a job taken from it (then only deeper ones, those below
// the job it waits for). A job taken over is scanned into the job, and the thread that handed it
// out puts its results where a scan alone would have: entries, lines and paths arrive in the same
// order, pre-order per side, whatever order the threads finish in. Side 0 is the source, side 1
// the destination; both sides' scans must be given the share (ScanTree, then HelpOtherScan),
// since each helps the others until they have ended.
//
// Folders are handed out at every depth. Each side has its N, the threads that may scan its
// folders at once: RunThreads() on the local file system (never fewer than the two sides'
// threads), ShareRunThreads() on a network share, whose connections, not the cores, limit its
// listing. The helpers make the threads up to the larger N of the two sides.
class TScanShare {
 public:
  TScanShare() = default;
  // Waits for the helper threads (they end once both sides' scans have).
  ~TScanShare();
  TScanShare(const TScanShare&) = delete;
  TScanShare& operator=(const TScanShare&) = delete;

  // One subfolder handed out.
  struct Job {
    std::string rel;
    int depth = 1;        // parts in rel
    bool stolen = false;  // scanned by another thread, into the fields below
    bool done = false;
    bool ok = true;  // false when that scan was stopped
    std::exception_ptr failure;
    TEntryArray entries;
    std::vector<std::string> log_lines, unlisted, leftovers;
  };
  // The subfolders of one folder whose entries are being added, in key order.
  struct Level {
    int side = 0;
    int depth = 1;  // of its jobs
    std::vector<std::unique_ptr<Job>> jobs;
    std::size_t front = 0, back = 0;  // jobs[front, back) are waiting
  };
  struct Side {
    const std::string* root = nullptr;
    bool leftovers = false;  // its temporary files of gone runs are collected
    bool finished = false;   // its own thread's scan has ended
    int limit = 0;           // its N: the threads that may be in its scan at once
    int threads = 0;         // the threads in its scan now: its own and those in its jobs
  };

  // Under mu: takes the last waiting job of the shallowest level whose jobs are deeper than
  // min_depth and whose side has room for the calling thread (it is in that side's scan
  // already, or fewer than the side's N are), marks it stolen, counts the thread in that side
  // and sets *side. Null when no such job waits.
  Job* TakeFromBack(int min_depth, int* side);
  // Under mu: wakes the threads that wait for a job or for one to end, if any do.
  void Changed(std::unique_lock<std::mutex>& lock);
  // Under mu: waits for the next change (Changed).
  void Wait(std::unique_lock<std::mutex>& lock);
  // Under mu: starts helper threads until the two sides' threads and the helpers are total.
  void StartHelpers(const TStepContext& ctx, int total);

  std::mutex mu;
  std::condition_variable changed;
  Side sides[2];
  std::vector<Level*> levels;  // the levels under way
  int waiting = 0;             // threads in Wait
  int helpers_asked = 0;       // helpers started or refused by the system
  bool closing = false;        // the share is going: helpers end
  std::vector<std::unique_ptr<Thread>> helpers;
};

// Scans, for the thread of side own_side, jobs that wait on either side (taking them from the
// back) until the other side's scan has ended. Returns at once without a share.
void HelpOtherScan(const TStepContext& ctx, TScanShare* share, int own_side);

class TScanThread : public Thread {
 public:
  TScanThread(const TStepContext& context, std::string root)
      : Context(context), Root(std::move(root)) {}
  TStepContext Context;
  std::string Root;
  TEntryArray Entries;
  int32_t Count = 0;
  std::vector<std::string> LogLines;
  std::vector<std::string> Unlisted;
  std::vector<std::string> Leftovers;  // temporary files of runs that are gone
  TScanShare* Share = nullptr;         // shared with the source side's scan, when given

 protected:
  void Execute() override;
};

}  // namespace zemlo
