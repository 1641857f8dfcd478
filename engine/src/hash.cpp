/*
 * Computes MD5 digests block by block and runs a pool that does this for a list of file pairs. The
 * constructor turns the pairs into jobs in list order; workers take them under one mutex, hash
 * with it released and write into a ring of result slots. Next empties the slot of the pair due
 * and moves the window on, which lets waiting workers take further jobs. Two condition variables
 * carry the signals: one tells workers that the window moved or the pool closes, the other tells
 * Next that a pair is done.
 */
#include "hash.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "rules.h"

namespace zemlo {

// *digest is written only after the whole file was read; a failed or stopped run leaves it as it
// was. An empty file succeeds with the digest of no data.
bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled) {
  std::unique_ptr<ReadableFile> file = fs->OpenForRead(path, err);
  if (!file) return false;
  // Large blocks: the digest is the same whatever the block size, and the reading is faster.
  constexpr std::size_t kBlock = 1u << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  Md5 md5;
  for (;;) {
    if (cancelled && cancelled()) {
      if (err) *err = "Stopped";
      return false;
    }
    std::int64_t n = file->Read(buf.get(), kBlock, err);
    if (n < 0) return false;
    if (n == 0) break;
    md5.Update(buf.get(), static_cast<std::size_t>(n));
  }
  *digest = md5.Final();
  return true;
}

void THashThread::Execute() {
  Ok = FileMD5(Fs, TreePath{HashRoot, HashRel}, &Digest, &ErrorText, Cancelled);
  if (Ok) ErrorText.clear();
}

class TPairHasher::TWorker : public Thread {
 public:
  explicit TWorker(TPairHasher& hasher) : hasher_(hasher) {}

 protected:
  void Execute() override { hasher_.Work(); }

 private:
  TPairHasher& hasher_;
};

TPairHasher::TPairHasher(FileSystem* fs, std::string_view source_root, std::string_view dest_root,
                         std::vector<THashPair> pairs, int32_t threads,
                         std::function<bool()> cancelled)
    : fs_(fs),
      source_root_(source_root),
      dest_root_(dest_root),
      pairs_(std::move(pairs)),
      cancelled_(std::move(cancelled)) {
  const int32_t n = static_cast<int32_t>(pairs_.size());
  jobs_.reserve(pairs_.size());
  for (int32_t k = 0; k < n; ++k) {
    if (pairs_[static_cast<std::size_t>(k)].size >= kParallelHashMinSize) {
      jobs_.push_back({k, Part::kSource});
      jobs_.push_back({k, Part::kDest});
    } else {
      jobs_.push_back({k, Part::kBoth});
    }
  }
  threads =
      std::clamp<int32_t>(threads, 1, std::max<int32_t>(1, static_cast<int32_t>(jobs_.size())));
  // With 3 threads and 10 pairs the window is 6, so pairs 0 and 6 share slot 0. An empty list
  // still gets a window of 1, as the window is used as a divisor.
  window_ = std::max<int32_t>(1, std::min<int32_t>(2 * threads, n));
  slots_.resize(static_cast<std::size_t>(window_));
  for (int32_t k = 0; k < std::min(window_, n); ++k) {
    slots_[static_cast<std::size_t>(k)].jobs_left =
        pairs_[static_cast<std::size_t>(k)].size >= kParallelHashMinSize ? 2 : 1;
  }
  if (jobs_.empty()) return;
  for (int32_t t = 0; t < threads; ++t) {
    auto worker = std::make_unique<TWorker>(*this);
    // A failed start ends the attempts; the threads already running do all the jobs.
    if (!worker->Start()) break;
    workers_.push_back(std::move(worker));
  }
}

TPairHasher::~TPairHasher() {
  {
    // Set under the lock, so that a worker cannot check closing_, miss the notification and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(lock_);
    closing_ = true;
    closing_flag_.store(true, std::memory_order_relaxed);
  }
  work_cv_.notify_all();
  // The workers use this object's members, so all must have ended before those are destroyed.
  for (auto& worker : workers_) worker->WaitFor();
}

bool TPairHasher::Cancelled() const {
  // Runs on several workers at once, so cancelled_ must bear concurrent calls.
  return closing_flag_.load(std::memory_order_relaxed) || (cancelled_ && cancelled_());
}

bool TPairHasher::TakeJob(std::unique_lock<std::mutex>& lock, bool wait, Job* job) {
  for (;;) {
    if (closing_ || next_job_ >= jobs_.size()) return false;
    const Job& next = jobs_[next_job_];
    // Jobs stand in pair order, so when the first untaken one lies beyond the window, all later
    // ones do too.
    if (next.pair < next_pair_ + window_) {
      *job = next;
      ++next_job_;
      return true;
    }
    if (!wait) return false;
    work_cv_.wait(lock);
  }
}

void TPairHasher::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  Job job{};
  while (TakeJob(lock, true, &job)) {
    lock.unlock();
    RunJob(job);
    lock.lock();
  }
}

void TPairHasher::RunJob(const Job& job) {
  const THashPair& pair = pairs_[static_cast<std::size_t>(job.pair)];
  // The slot is this pair's until Next has handed it over; its two jobs write apart.
  THashPairResult& r = slots_[static_cast<std::size_t>(job.pair % window_)].result;
  auto cancelled = [this] { return Cancelled(); };
  auto hash = [&](const std::string& root, std::string_view rel, Md5Digest* digest,
                  std::string* err) {
    // Once stopped, what is left fails without being opened.
    if (Cancelled()) {
      *err = "Stopped";
      return false;
    }
    return FileMD5(fs_, TreePath{root, rel}, digest, err, cancelled);
  };
  if (job.part != Part::kDest) {
    r.source_ok = hash(source_root_, pair.source_rel, &r.source, &r.source_err);
  }
  // Of a small pair, the destination is read only when the source could be.
  if (job.part == Part::kDest || (job.part == Part::kBoth && r.source_ok)) {
    r.dest_ok = hash(dest_root_, pair.dest_rel, &r.dest, &r.dest_err);
  }
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Counting down under the lock also makes the results, written without it, visible to Next.
    done = --slots_[static_cast<std::size_t>(job.pair % window_)].jobs_left == 0;
  }
  if (done) done_cv_.notify_one();
}

THashPairResult TPairHasher::Next() {
  std::unique_lock<std::mutex> lock(lock_);
  const int32_t k = next_pair_;
  Slot& slot = slots_[static_cast<std::size_t>(k % window_)];
  // Rechecked after each wake-up, since the pair just done may be a later one.
  while (slot.jobs_left > 0) {
    Job job{};
    if (workers_.empty() && TakeJob(lock, false, &job)) {
      // No thread could be had: the caller reads the files itself, in the list's order.
      lock.unlock();
      RunJob(job);
      lock.lock();
      continue;
    }
    done_cv_.wait(lock);
  }
  THashPairResult result = std::move(slot.result);
  // The slot goes to the pair a window further on, and that pair's jobs may be taken.
  slot.result = THashPairResult{};
  // With 10 pairs and a window of 6, pair 0 hands its slot to pair 6, while pair 4 has no
  // successor and leaves 0 jobs. The count must be set before the lock is released with next_pair_
  // moved, or a worker could finish a job not yet counted.
  const int32_t later = k + window_;
  slot.jobs_left =
      later < static_cast<int32_t>(pairs_.size())
          ? (pairs_[static_cast<std::size_t>(later)].size >= kParallelHashMinSize ? 2 : 1)
          : 0;
  ++next_pair_;
  lock.unlock();
  work_cv_.notify_all();
  return result;
}

}  // namespace zemlo
