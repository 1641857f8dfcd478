/*
 * Closes file descriptors on background threads, so that the caller need not wait for the close.
 * Release queues a descriptor under the lock and wakes a thread running CloseItems, or closes it
 * itself when a limit is reached; Drain waits until the held count is zero.
 */
#include "platform/release_queue.h"

#include <unistd.h>

namespace zemlo {

ReleaseQueue::ReleaseQueue(int threads, std::size_t max_files, std::int64_t max_bytes)
    : thread_count_(threads), max_files_(max_files), max_bytes_(max_bytes) {}

ReleaseQueue::~ReleaseQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (const Item& item : items_) ::close(item.fd);  // a queue without threads
}

void ReleaseQueue::Release(int fd, std::int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The byte limit holds even for an empty queue: with 64 MiB allowed, a 65 MiB file is closed
    // by the caller.
    if (!stopping_ && held_files_ < max_files_ && held_bytes_ + bytes <= max_bytes_) {
      // Threads are started on first use and then kept: most runs replace nothing.
      while (threads_.size() < static_cast<std::size_t>(thread_count_))
        threads_.emplace_back([this] { CloseItems(); });
      items_.push_back(Item{fd, bytes});
      ++held_files_;
      held_bytes_ += bytes;
      work_.notify_one();
      return;
    }
  }
  ::close(fd);
}

void ReleaseQueue::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return held_files_ == 0; });
}

void ReleaseQueue::CloseItems() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !items_.empty(); });
    if (items_.empty()) return;  // stopping, and nothing left to close
    const Item item = items_.front();
    items_.pop_front();
    lock.unlock();
    ::close(item.fd);
    lock.lock();
    // Counted down only after the close, so Drain cannot return while a descriptor already taken
    // off the queue is still open.
    --held_files_;
    held_bytes_ -= item.bytes;
    if (held_files_ == 0) idle_.notify_all();
  }
}

ReleaseQueue& OldFileReleases() {
  static ReleaseQueue* const queue = new ReleaseQueue(8, 64, std::int64_t{64} << 20);
  return *queue;
}

}  // namespace zemlo
