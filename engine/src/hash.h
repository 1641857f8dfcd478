// The MD5 digest of a file's content; a thread that takes one; and the pool of threads that
// hashes the pairs of a comparison by content, many pairs at once.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/thread.h"

namespace zemlo {

// MD5 of a file's content. False with the system's message in *err. cancelled (may be empty) is
// polled between blocks; a true answer ends the hashing as a failure.
bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled = {});

class THashThread : public Thread {
 public:
  // Hashes the file rel below root (see TreePath).
  THashThread(FileSystem* fs, std::string root, std::string rel)
      : Fs(fs), HashRoot(std::move(root)), HashRel(std::move(rel)) {}
  FileSystem* const Fs;
  std::string HashRoot;
  std::string HashRel;
  Md5Digest Digest{};
  bool Ok = false;
  std::string ErrorText;
  // Polled between blocks; a true answer ends the hashing as a failure (a stop request).
  std::function<bool()> Cancelled;

 protected:
  void Execute() override;
};

// One pair of equal-sized files to compare by content: their paths below the source and the
// destination root (views that outlive the hasher) and their size.
struct THashPair {
  std::string_view source_rel;
  std::string_view dest_rel;
  int64_t size = 0;
};

// What hashing a pair found. A pair below kParallelHashMinSize is read one file after the other,
// and its destination not at all when its source failed (dest_ok false, dest_err empty); a
// larger one is read as two files at once.
struct THashPairResult {
  bool source_ok = false;
  bool dest_ok = false;
  Md5Digest source{};
  Md5Digest dest{};
  std::string source_err;
  std::string dest_err;
};

// Hashes a list of pairs on a pool of threads, many pairs at once, and hands the results over in
// the list's order. Each file is read once, by one thread; at most `threads` files are read at
// a time, each through one fixed-size buffer, and at most a window of 2 x threads pairs are
// hashed ahead of the one the caller waits for, so that memory stays bounded however long the
// list. A pool whose threads cannot be had hashes on the caller's thread as it takes results.
// cancelled (a stop request) ends the hashing under way between blocks and the rest at once, as
// failures. Made, used and destroyed by one thread (the run's); destroying it ends the hashing
// under way and waits for its threads.
class TPairHasher {
 public:
  TPairHasher(FileSystem* fs, std::string_view source_root, std::string_view dest_root,
              std::vector<THashPair> pairs, int32_t threads, std::function<bool()> cancelled);
  ~TPairHasher();
  TPairHasher(const TPairHasher&) = delete;
  TPairHasher& operator=(const TPairHasher&) = delete;

  // Waits for the next pair of the list (the first call: pairs[0], then pairs[1], ...) and
  // returns its result. Not to be called more often than the list has pairs.
  THashPairResult Next();
  // The pool's threads that could be started (0: the caller hashes).
  int32_t Threads() const { return static_cast<int32_t>(workers_.size()); }

 private:
  class TWorker;
  // What one thread reads: one side of a large pair, or both sides of a small one in turn.
  enum class Part : uint8_t { kSource, kDest, kBoth };
  struct Job {
    int32_t pair;
    Part part;
  };
  struct Slot {
    THashPairResult result;
    int32_t jobs_left = 0;
  };

  // Takes jobs until none is left or the hasher closes. Worker threads.
  void Work();
  // Takes the next job whose pair is inside the window into *job; false when none is left or
  // the hasher closes. With wait set, waits for the window to move; otherwise false when the
  // next job lies beyond it. Called with lock_ held.
  bool TakeJob(std::unique_lock<std::mutex>& lock, bool wait, Job* job);
  // Hashes what job names (lock_ not held) and marks it done (lock_ taken).
  void RunJob(const Job& job);
  bool Cancelled() const;

  FileSystem* const fs_;
  const std::string source_root_;
  const std::string dest_root_;
  const std::vector<THashPair> pairs_;
  const std::function<bool()> cancelled_;
  std::vector<Job> jobs_;
  int32_t window_ = 1;
  std::vector<Slot> slots_;  // pair k's result lives in slots_[k % window_]

  std::mutex lock_;
  std::condition_variable work_cv_;        // a worker waits for the window to move
  std::condition_variable done_cv_;        // the caller waits for a pair to be done
  std::size_t next_job_ = 0;               // guarded by lock_
  int32_t next_pair_ = 0;                  // the pair Next hands over next; guarded by lock_
  bool closing_ = false;                   // guarded by lock_
  std::atomic<bool> closing_flag_{false};  // closing_, for the reads between blocks
  std::vector<std::unique_ptr<TWorker>> workers_;
};

}  // namespace zemlo
