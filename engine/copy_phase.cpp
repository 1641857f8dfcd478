// The copy phase: new empty folders, the task list, one to five workers taking tasks through an
// atomic counter, and the run thread reporting finished tasks from the done queue. Workers never
// log; each finished task reaches the done queue whatever happened to it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "engine/usync.h"
#include "platform/clock.h"

namespace zemlo {

namespace {

// Finished tasks that make the run thread wake up to report them.
constexpr std::size_t kDoneBatch = 32;

// Percentage of a copy, throttled: only on a change of percentage, and then only when it reached
// 100 or at least 80 ms have passed since the last report.
class ProgressThrottle {
 public:
  // Returns the percentage to report, or -1 when nothing is to be reported.
  int32_t Next(std::int64_t total, std::int64_t done) {
    int32_t pct =
        total <= 0 ? 100 : static_cast<int32_t>(std::min<std::int64_t>(100, done * 100 / total));
    if (pct == last_percent_) return -1;
    std::uint64_t tick = TickMs();
    if (pct != 100 && tick - last_tick_ < 80) return -1;
    last_percent_ = pct;
    last_tick_ = tick;
    return pct;
  }

 private:
  std::uint64_t last_tick_ = 0;
  int32_t last_percent_ = -1;
};

}  // namespace

bool CopyFileWithProgress(FileSystem* fs, const std::string& source, const std::string& dest,
                          const std::function<void(int32_t percent)>& progress,
                          const std::function<bool()>& cancel) {
  std::string err;
  ProgressThrottle throttle;
  auto routine = [&](std::int64_t total, std::int64_t done) {
    if (cancel && cancel()) return false;
    int32_t pct = throttle.Next(total, done);
    if (pct >= 0 && progress) progress(pct);
    return true;
  };
  // The file system creates dest's missing folders, writes a temporary file and renames it over
  // dest only when complete, so a failed or cancelled copy leaves an older dest as it was. The
  // copy is never read-only.
  return fs->CopyFile(source, dest, routine, &err) == CopyOutcome::kCopied;
}

bool VerifyCopy(FileSystem* fs, const std::string& source, const std::string& dest) {
  Md5Digest d_dest{}, d_source{};
  std::string err;
  if (!FileMD5(fs, dest, &d_dest, &err)) return false;
  if (!FileMD5(fs, source, &d_source, &err)) return false;
  return d_dest == d_source;
}

class TCopyWorker : public Thread {
 public:
  explicit TCopyWorker(TSyncThread& owner) : Owner(owner) {}
  TSyncThread& Owner;

 protected:
  void Execute() override {
    TSyncThread& run = Owner;
    const int32_t n = static_cast<int32_t>(run.CopyTasks.size());
    const bool verify = run.options_.Verify;
    auto cancel = [&run] { return run.StopRequested() || run.CopyAborted(); };
    while (!Terminated() && !run.StopRequested() && !run.CopyAborted()) {
      const int32_t index = run.NextTask.fetch_add(1);
      if (index >= n) break;
      const TCopyTask& task = run.CopyTasks[static_cast<std::size_t>(index)];
      TCopyResult result;
      try {
        result.Copied = CopyFileWithProgress(
            run.fs_, task.SourcePath, task.DestPath,
            [&](int32_t pct) { run.RaiseRowProgress(task.SourcePath, pct); }, cancel);
        if (result.Copied && verify)
          result.VerifyOK = VerifyCopy(run.fs_, task.SourcePath, task.DestPath);
      } catch (...) {
        // Counted as a failed copy; the task must still reach the done queue.
      }
      run.CopyResults[static_cast<std::size_t>(index)] = result;
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(run.QueueLock);
        run.DoneQueue.push_back(index);
        // The run thread is woken for a batch of finished tasks, or for the last one, rather
        // than for each: with thousands of small files a wake-up per file would cost more than
        // the copies. It also looks by itself at least every 200 ms.
        ++run.finished_tasks_;
        wake = run.DoneQueue.size() >= kDoneBatch || run.finished_tasks_ == n;
        if (wake) run.done_signalled_ = true;
      }
      if (wake) run.done_cv_.notify_one();
    }
  }
};

void TSyncThread::ReportFinishedTask(const TCopyTask& t, const TCopyResult& r) {
  const bool older = t.Status == TEntryStatus::Older;
  if (!r.Copied) {
    ++summary_.CopyFailures;
    Log("Error -- Copy failed: " + t.SourcePath + " ==> " + t.DestPath);
    SetRowResult(t.SourcePath, "COPY FAILED", TRowCode::Failed);
    return;
  }
  ++summary_.CopiedCount;
  summary_.BytesCopied += t.Size;
  Log((older ? "Info -- Overwrote (older on dest): " : "Info -- Copied: ") + t.SourcePath +
      " ==> " + t.DestPath);
  const char* done_text = older ? "overwritten" : "copied";
  if (options_.Verify && r.VerifyOK) {
    ++summary_.VerifiedCount;
    Log("Info -- Verify (MD5): " + t.DestPath + " -> OK");
    SetRowResult(t.SourcePath, done_text, TRowCode::Done);
  } else if (options_.Verify) {
    ++summary_.VerifyFailures;
    Log("Error -- Verify (MD5): " + t.DestPath + " -> FAILED");
    SetRowResult(t.SourcePath, "VERIFY FAILED", TRowCode::Failed);
  } else {
    SetRowResult(t.SourcePath, done_text, TRowCode::Done);
  }
}

void TSyncThread::RunCopyPhase(const TEntryArray& left, int32_t left_count) {
  const TSyncOptions& o = options_;
  std::string err;

  if (o.CopyEmptyDirs) {
    for (int32_t i = 0; i < left_count; ++i) {
      const TEntry& e = left[i];
      if (e.Kind != TEntryKind::Directory || e.Status != TEntryStatus::New) continue;
      if (StopRequested()) {
        summary_.Stopped = true;
        return;
      }
      const std::string folder = JoinPath(o.Destination, e.RelPath);
      const std::string key = JoinPath(o.Source, e.RelPath);
      if (fs_->CreateFolders(folder, &err)) {
        Log("Info -- Directory created: " + folder);
        SetRowResult(key, "copied", TRowCode::Done);
      } else {
        Log("Error -- Create directory failed: " + folder);
        SetRowResult(key, "COPY FAILED", TRowCode::Failed);
      }
    }
  }

  CopyTasks.clear();
  for (int32_t i = 0; i < left_count; ++i) {
    const TEntry& e = left[i];
    if (e.Kind != TEntryKind::File) continue;
    bool copy = e.Status == TEntryStatus::New || e.Status == TEntryStatus::Newer ||
                (e.Status == TEntryStatus::Older && o.Overwrite);
    if (!copy) continue;
    TCopyTask task{JoinPath(o.Source, e.RelPath), JoinPath(o.Destination, e.RelPath), e.Size,
                   e.Status};
    // A file in a destination folder that could not be listed only looked new: the folder's
    // content was never seen, so the copy might replace a file nobody compared.
    if (!unlisted_dest_.empty() && IsAtOrBelow(e.RelPath, unlisted_dest_)) {
      Log("Warning -- Not copied, its destination folder could not be listed: " + task.DestPath);
      continue;
    }
    CopyTasks.push_back(std::move(task));
  }
  const int32_t n = static_cast<int32_t>(CopyTasks.size());
  SetProgress(0, n);
  if (n == 0) return;

  std::set<std::string> made;
  for (const TCopyTask& t : CopyTasks) {
    if (StopRequested()) {
      summary_.Stopped = true;
      CopyTasks.clear();
      return;
    }
    std::string folder = ParentFolder(t.DestPath);
    if (!folder.empty() && made.insert(folder).second) fs_->CreateFolders(folder, &err);
  }

  CopyResults.assign(CopyTasks.size(), TCopyResult{});
  NextTask.store(0);
  DoneQueue.clear();
  done_signalled_ = false;
  finished_tasks_ = 0;

  const int32_t workers = std::min(EffectiveCopyThreads(o), n);
  std::vector<std::unique_ptr<TCopyWorker>> pool;
  for (int32_t w = 0; w < workers; ++w) {
    pool.push_back(std::make_unique<TCopyWorker>(*this));
    pool.back()->Start();
  }

  int32_t reported = 0;
  std::vector<int32_t> batch;
  while (reported < n && !copy_aborted_.load()) {
    if (StopRequested()) {
      summary_.Stopped = true;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(QueueLock);
      done_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_signalled_; });
      done_signalled_ = false;
      batch.swap(DoneQueue);
    }
    // A stop that came while waiting cancelled the running copies: they are not failures.
    if (StopRequested()) {
      summary_.Stopped = true;
      break;
    }
    for (int32_t index : batch) {
      ReportFinishedTask(CopyTasks[static_cast<std::size_t>(index)],
                         CopyResults[static_cast<std::size_t>(index)]);
      ++reported;
      if (reported % 50 == 0 || reported == n) {
        SetProgress(reported, n);
        SetStatus("Copying (" + std::to_string(workers) + " threads)... " +
                  std::to_string(reported) + " / " + std::to_string(n));
      }
      if (summary_.CopyFailures > kMaxCopyFailures) {
        Log("Error -- Too many copy failures (" + std::to_string(summary_.CopyFailures) +
            "). Aborting -- please check the " + "destination path, permissions and free space.");
        copy_aborted_.store(true);
        break;
      }
    }
    batch.clear();
  }

  for (auto& w : pool) w->Terminate();
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    done_signalled_ = true;
  }
  done_cv_.notify_all();
  for (auto& w : pool) w->WaitFor();
  pool.clear();

  CopyResults.clear();
  CopyTasks.clear();
  DoneQueue.clear();
}

}  // namespace zemlo
