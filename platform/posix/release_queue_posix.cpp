#include "platform/posix/release_queue_posix.h"

#include <pthread.h>
#include <unistd.h>

namespace zemlo {

namespace {

// How many times this process's line of descent has forked: a child counts one more than its
// parent did. A queue made under another count belongs to an ancestor, whose threads (and
// whatever held its lock at the fork) the child does not have.
std::atomic<unsigned> g_fork_generation{0};

unsigned ForkGeneration() {
  static const bool counting = [] {
    ::pthread_atfork(nullptr, nullptr,
                     [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)counting;
  return g_fork_generation.load(std::memory_order_relaxed);
}

}  // namespace

ReleaseQueue::ReleaseQueue(int threads, std::size_t max_files, std::int64_t max_bytes)
    : made_in_generation_(ForkGeneration()),
      thread_count_(threads),
      max_files_(max_files),
      max_bytes_(max_bytes) {}

bool ReleaseQueue::Orphaned() const { return ForkGeneration() != made_in_generation_; }

ReleaseQueue::~ReleaseQueue() {
  if (Orphaned()) {
    // The threads are the parent's: this process can neither join nor destroy them, and what
    // waits is the parent's to close.
    new std::vector<std::thread>(std::move(threads_));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (const Item& item : items_) ::close(item.fd);  // a queue without threads
}

void ReleaseQueue::Release(int fd, std::int64_t bytes) {
  if (!Orphaned()) {
    std::lock_guard<std::mutex> lock(mu_);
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
  if (Orphaned()) return;  // everything handed over here was closed at once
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
