// Closes the last references to replaced files on background threads.
//
// When a copy is renamed over an old file, the old file's blocks are freed inside the rename,
// where its last reference goes. Some file systems make that slow: ext4 without a journal and
// mounted with discard waits for the disk to discard every freed extent before the call returns
// (0.1-0.3 ms a file on a virtual disk), so a copy worker replacing small files spends most of
// its time waiting for the disk to forget the old ones. A worker that opens the old file
// (O_PATH) before the rename holds its last reference afterwards and hands it here: the rename
// returns at once, and the frees run on these threads while the workers copy on.
//
// The space of the old files comes back a little later than it would otherwise: the queue holds
// at most a bounded number of files and bytes, and beyond that the caller closes its own
// reference at once, as without the queue. Safe for concurrent use. A child process made by
// fork has none of the queue's threads: there the queue closes every reference at once and
// never waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zemlo {

class ReleaseQueue {
 public:
  // threads: the closing threads, started on the first Release (with none, what waits is closed
  // when the queue ends). At most max_files references and max_bytes bytes of space wait at any
  // time.
  ReleaseQueue(int threads, std::size_t max_files, std::int64_t max_bytes);
  // Closes what still waits and ends the threads.
  ~ReleaseQueue();
  ReleaseQueue(const ReleaseQueue&) = delete;
  ReleaseQueue& operator=(const ReleaseQueue&) = delete;

  // Takes fd, a reference to a file whose name is gone and whose closing frees bytes of space,
  // and closes it, later on a closing thread or, when the queue is full, now.
  void Release(int fd, std::int64_t bytes);
  // Returns when no reference handed over is still open (those handed over while it waits
  // included).
  void Drain();

 private:
  struct Item {
    int fd;
    std::int64_t bytes;
  };
  void CloseItems();
  // True in a child process forked after the queue was made (its threads stayed behind).
  bool Orphaned() const;

  const unsigned made_in_generation_;  // the process's fork count when the queue was made
  const int thread_count_;
  const std::size_t max_files_;
  const std::int64_t max_bytes_;
  std::mutex mu_;
  std::condition_variable work_;  // an item waits, or the queue ends
  std::condition_variable idle_;  // nothing waits and nothing is being closed
  std::deque<Item> items_;
  std::size_t held_files_ = 0;   // waiting or being closed
  std::int64_t held_bytes_ = 0;  // the same, in bytes
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's queue for the old files of local replacements: 8 threads, at most 64 files and
// 64 MiB waiting. Never freed.
ReleaseQueue& OldFileReleases();

}  // namespace zemlo
