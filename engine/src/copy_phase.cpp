// The copy phase: new empty folders, the task list, one to five workers taking tasks through an
// atomic counter, and the run thread reporting finished tasks from the done queue. Workers never
// log; each finished task reaches the done queue whatever happened to it.
#include "copy_phase.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/case_fold.h"
#include "hash.h"
#include "holding.h"
#include "platform/clock.h"

namespace zemlo {

namespace {

// Whether rel_path is one of folders or lies below one, spelled exactly so (a twin folder in
// other letters is another folder).
bool IsAtOrBelowExactly(std::string_view rel_path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (rel_path.starts_with(f) &&
        (rel_path.size() == f.size() || rel_path[f.size()] == kPathDelim))
      return true;
  }
  return false;
}

// A worker commits its copies (flushes them to the disk and names them) once it holds this many,
// or this many bytes of them, and when it runs out of tasks.
constexpr int32_t kCommitFiles = 64;
constexpr int64_t kCommitBytes = int64_t{64} << 20;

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

// Copy tasks are handed out in runs of at most this many files of one folder, and of at most
// kRunBytes together (a larger file is a run of its own): a worker copies the files of a folder
// one after another through its session's open folders, while the other workers are busy in
// other folders rather than contending for the same one. Fewer tasks make shorter runs, so that
// every worker still gets several.
constexpr int32_t kRunFiles = 32;
constexpr int64_t kRunBytes = 8 << 20;

// The end (one past the last task) of every run of tasks, in order, for the given workers.
std::vector<int32_t> TaskRuns(const std::vector<TCopyTask>& tasks, int32_t workers) {
  std::vector<int32_t> ends;
  const int32_t n = static_cast<int32_t>(tasks.size());
  const int32_t run_files = std::clamp(n / (4 * std::max(workers, 1)), 1, kRunFiles);
  int32_t begin = 0;
  int64_t bytes = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TCopyTask& t = tasks[static_cast<std::size_t>(i)];
    if (i > begin &&
        (i - begin >= run_files || bytes + t.Size > kRunBytes ||
         ParentFolder(t.RelPath) != ParentFolder(tasks[static_cast<std::size_t>(begin)].RelPath))) {
      ends.push_back(i);
      begin = i;
      bytes = 0;
    }
    bytes += t.Size;
  }
  if (n > 0) ends.push_back(n);
  return ends;
}

CopyOutcome CopyWithProgress(CopySession* session, const TreePath& source, const TreePath& dest,
                             CopyTarget target,
                             const std::function<void(int32_t percent)>& progress,
                             const std::function<bool()>& cancel, std::string* err,
                             const std::function<void(int64_t done)>& bytes) {
  ProgressThrottle throttle;
  auto routine = [&](std::int64_t total, std::int64_t done) {
    if (bytes) bytes(done);
    if (cancel && cancel()) return false;
    int32_t pct = throttle.Next(total, done);
    if (pct >= 0 && progress) progress(pct);
    return true;
  };
  // The file system creates dest's missing folders and writes the copy as an unnamed or temporary
  // file that takes dest's name only when complete, so a failed or cancelled copy leaves an older
  // dest as it was. The copy is never read-only.
  std::string local_err;
  return session->CopyFile(source, dest, target, routine, err ? err : &local_err);
}

}  // namespace

CopyOutcome CopyFileWithProgress(FileSystem* fs, const TreePath& source, const TreePath& dest,
                                 CopyTarget target,
                                 const std::function<void(int32_t percent)>& progress,
                                 const std::function<bool()>& cancel, std::string* err,
                                 const std::function<void(int64_t done)>& bytes) {
  PlainCopySession session(fs);
  return CopyWithProgress(&session, source, dest, target, progress, cancel, err, bytes);
}

bool VerifyCopy(FileSystem* fs, const TreePath& source, const TreePath& dest, int64_t size,
                std::string* err) {
  Md5Digest d_dest{}, d_source{};
  std::string local_err;
  if (!err) err = &local_err;
  err->clear();
  // The copy was flushed to the disk before it took its name: dropping its cached pages makes the
  // read below come from the disk, so that the digest is of what the disk holds, not of what was
  // just written from memory.
  fs->DropCachedPages(dest);
  if (size < kParallelHashMinSize) {
    // A small file costs less to read twice on this thread than a thread costs to start.
    if (!FileMD5(fs, dest, &d_dest, err)) return false;
    if (!FileMD5(fs, source, &d_source, err)) return false;
    return d_dest == d_source;
  }
  // The copy is read back on a helper while this thread reads the source; when no thread can be
  // had, one after the other. The copy's failure is the one reported when both fail.
  THashThread dest_hash(fs, std::string(dest.root), std::string(dest.rel));
  const bool parallel = dest_hash.Start();
  std::string source_err;
  const bool source_ok = FileMD5(fs, source, &d_source, &source_err);
  bool dest_ok = false;
  if (parallel) {
    dest_hash.WaitFor();
    dest_ok = dest_hash.Ok;
    d_dest = dest_hash.Digest;
    *err = dest_hash.ErrorText;
  } else {
    dest_ok = FileMD5(fs, dest, &d_dest, err);
  }
  if (!dest_ok) return false;
  if (!source_ok) {
    *err = source_err;
    return false;
  }
  err->clear();
  return d_dest == d_source;
}

// A copy worker: takes tasks (TCopyPhase::TakeTasks) on a thread of its own.
class TCopyPhase::TCopyWorker : public Thread {
 public:
  // runs: the end of every run of tasks (TaskRuns).
  TCopyWorker(TCopyPhase& phase, const std::vector<int32_t>& runs) : phase_(phase), runs_(runs) {}

 protected:
  void Execute() override { phase_.TakeTasks(this, runs_); }

 private:
  TCopyPhase& phase_;
  const std::vector<int32_t>& runs_;
};

TCopyPhase::TCopyPhase(const TStepContext& ctx, TSyncSummary& summary, const TCopyPlan& plan)
    : ctx_(ctx), options_(*ctx.options), summary_(summary), plan_(plan) {}

void TCopyPhase::TakeTasks(const Thread* worker, const std::vector<int32_t>& runs) {
  const int32_t run_count = static_cast<int32_t>(runs.size());
  // The folders this worker holds open between its copies, and the copies it holds until they
  // are flushed and named together; closed when it ends.
  const std::unique_ptr<CopySession> session = ctx_.fs->NewCopySession();
  // The copies made since the last commit: one flush to the disk serves up to kCommitFiles of
  // them (or kCommitBytes), across runs and folders, so that a run that replaces files scattered
  // over many folders does not wait for the disk once per file.
  std::vector<int32_t> taken;
  int64_t taken_bytes = 0;
  auto stopping = [&] {
    return (worker != nullptr && worker->Terminated()) || ctx_.StopRequested() || Aborted();
  };
  while (!stopping()) {
    const int32_t r = next_run_.fetch_add(1);
    if (r >= run_count) break;
    const int32_t begin = r == 0 ? 0 : runs[static_cast<std::size_t>(r - 1)];
    const int32_t end = runs[static_cast<std::size_t>(r)];
    for (int32_t index = begin; index < end && !stopping(); ++index) {
      CopyTask(session.get(), index);
      taken.push_back(index);
      taken_bytes += tasks_[static_cast<std::size_t>(index)].Size;
      if (static_cast<int32_t>(taken.size()) >= kCommitFiles || taken_bytes >= kCommitBytes) {
        FinishRun(session.get(), taken);
        taken.clear();
        taken_bytes = 0;
      }
    }
  }
  FinishRun(session.get(), taken);
}

void TCopyPhase::CopyTask(CopySession* session, int32_t index) {
  const TCopyTask& task = tasks_[static_cast<std::size_t>(index)];
  const TreePath source{options_.Source, task.RelPath};
  const TreePath dest{options_.Destination, task.RelPath};
  TRunProgress& progress = *ctx_.progress;
  auto cancel = [this] { return ctx_.StopRequested() || Aborted(); };
  TCopyResult result;
  // Bytes of this copy already counted in the run's progress.
  int64_t counted = 0;
  auto count_bytes = [&](int64_t done) {
    progress.BytesDone.fetch_add(done - counted, std::memory_order_relaxed);
    counted = done;
  };
  // A file the destination does not have is created exclusively: whatever holds its name by
  // the time it is copied (another program's file, a twin in other letter case on a file system
  // that folds case) was never compared and is never written over.
  CopyTarget target = task.Status == TEntryStatus::New ? CopyTarget::kNew : CopyTarget::kReplace;
  // The version the copy replaces goes into the holding folder first; when it cannot, the copy
  // is not made over it.
  if (hold_replaced_ && target == CopyTarget::kReplace) {
    std::string hold_err = "the holding folder is not a real folder";
    bool held = false;
    try {
      held = holding_usable_ && HoldForReplace(ctx_.fs, options_.Destination, task.RelPath,
                                               HoldStamp(), &result.HoldWay, &result.HeldRel,
                                               &result.HeldOldTime, &result.HoldWarning, &hold_err);
    } catch (...) {
      hold_err = "unexpected failure";
    }
    if (!held) {
      result.ErrorText = "the replaced version could not be held: " + hold_err;
      progress.FilesDone.fetch_add(1, std::memory_order_relaxed);
      results_[static_cast<std::size_t>(index)] = std::move(result);
      return;
    }
    // Renamed into the holding folder, the old version left its name free: the copy takes it
    // only while it is free, so that nothing that took it meanwhile (a twin in other letters on
    // a destination that folds them) is written over.
    if (result.HoldWay == THoldWay::kMoved) target = CopyTarget::kNew;
  }
  try {
    result.Outcome = CopyWithProgress(
        session, source, dest, target,
        [&](int32_t pct) { ctx_.sink->RaiseRowProgress(task.RelPath, pct); }, cancel,
        &result.ErrorText, count_bytes);
    result.Copied =
        result.Outcome == CopyOutcome::kCopied || result.Outcome == CopyOutcome::kCopiedChanged;
  } catch (...) {
    // Counted as a failed copy; the task must still reach the done queue.
    result.Copied = false;
    result.Outcome = CopyOutcome::kFailed;
    result.ErrorText = "unexpected failure";
  }
  if (!result.Copied) UndoHold(task.RelPath, &result);
  // A copy that did not complete leaves no bytes behind.
  if (!result.Copied) count_bytes(0);
  progress.FilesDone.fetch_add(1, std::memory_order_relaxed);
  results_[static_cast<std::size_t>(index)] = std::move(result);
}

void TCopyPhase::FinishRun(CopySession* session, const std::vector<int32_t>& taken) {
  if (taken.empty()) return;
  // The copies held by the session reach the disk and their names together; one that did not
  // is a failed copy after all.
  try {
    session->Commit([&](std::string_view rel, CopyOutcome outcome, const std::string& err) {
      for (int32_t index : taken) {
        TCopyResult& result = results_[static_cast<std::size_t>(index)];
        const TCopyTask& task = tasks_[static_cast<std::size_t>(index)];
        if (task.RelPath != rel || !result.Copied) continue;
        ctx_.progress->BytesDone.fetch_sub(task.Size, std::memory_order_relaxed);
        result.Copied = false;
        result.Outcome = outcome == CopyOutcome::kTargetExists ? outcome : CopyOutcome::kFailed;
        result.ErrorText = err;
        break;
      }
    });
  } catch (...) {
    for (int32_t index : taken) {
      TCopyResult& result = results_[static_cast<std::size_t>(index)];
      if (!result.Copied) continue;
      result = TCopyResult{};
      result.ErrorText = "unexpected failure";
    }
  }
  for (int32_t index : taken) {
    TCopyResult& result = results_[static_cast<std::size_t>(index)];
    const TCopyTask& task = tasks_[static_cast<std::size_t>(index)];
    if (!result.Copied) {
      UndoHold(task.RelPath, &result);
    } else if (result.HoldWay == THoldWay::kLinked) {
      // The held name was the file's second name until the copy took the first: only now is it
      // the old version alone, and only now can it take the moment of holding as its time
      // without changing the file at its place.
      std::string time_err;
      const TreePath held{options_.Destination, result.HeldRel};
      if (!ctx_.fs->SetFileTime(held, PackedNowSeconds(), &time_err)) {
        result.HoldWarning =
            "Warning -- The held file keeps the time of its last change, so a later clean-up may "
            "remove it before its days have passed: " +
            held.Full() + " (" + time_err + ")";
      }
    }
    // A copy is read back only once it is at its name.
    if (result.Copied && options_.Verify) {
      try {
        result.VerifyOK = VerifyCopy(ctx_.fs, TreePath{options_.Source, task.RelPath},
                                     TreePath{options_.Destination, task.RelPath}, task.Size,
                                     &result.VerifyError);
      } catch (...) {
        result.VerifyOK = false;
        result.VerifyError = "unexpected failure";
      }
    }
    if (result.Outcome == CopyOutcome::kFailed || result.Outcome == CopyOutcome::kTargetExists) {
      // The failure that passes the limit aborts the phase, so that no worker starts another
      // file; one that comes after it is a copy the abort cut short (its worker was under
      // way when the abort was decided), reported as such, so that the abort line ends the
      // failures it counts.
      const int32_t failed = failed_copies_.fetch_add(1) + 1;
      if (failed == kMaxCopyFailures + 1) {
        aborted_.store(true);
      } else if (failed > kMaxCopyFailures + 1) {
        result = TCopyResult{};
        result.Outcome = CopyOutcome::kCancelled;
      }
    }
  }
  const int32_t n = static_cast<int32_t>(tasks_.size());
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    done_queue_.insert(done_queue_.end(), taken.begin(), taken.end());
    // The run thread is woken for a batch of finished tasks, or for the last one, rather
    // than for each: with thousands of small files a wake-up per file would cost more than
    // the copies. It also looks by itself at least every 200 ms.
    finished_tasks_ += static_cast<int32_t>(taken.size());
    wake = done_queue_.size() >= kDoneBatch || finished_tasks_ == n;
    if (wake) done_signalled_ = true;
  }
  if (wake) done_cv_.notify_one();
}

void TCopyPhase::UndoHold(std::string_view rel, TCopyResult* result) {
  if (result->HoldWay == THoldWay::kNone) return;
  const THoldWay way = result->HoldWay;
  result->HoldWay = THoldWay::kNone;
  const TreePath held{options_.Destination, result->HeldRel};
  const TreePath place{options_.Destination, rel};
  std::string err;
  if (way == THoldWay::kLinked) {
    // The file is still at its place: its second name goes.
    if (!ctx_.fs->DeleteFile(held, &err)) {
      result->HoldWarning =
          "Warning -- A second name of a file that was not replaced stays in the holding "
          "folder (" +
          err + "): " + held.Full();
    }
    return;
  }
  // Renamed into the holding folder: it goes back with the time it had, so that the next
  // comparison finds it as it was.
  if (!ctx_.fs->MoveFile(held, place, CopyTarget::kNew, &err)) {
    result->HoldWarning =
        "Warning -- The version that was to be replaced stays in the holding folder (" + err +
        "): " + held.Full();
    return;
  }
  result->HoldWarning.clear();
  if (result->HeldOldTime.known &&
      ctx_.fs->SetFileTimeExact(place, result->HeldOldTime.sec, result->HeldOldTime.nsec, &err))
    return;
  if (!result->HeldOldTime.known) err = "its time was not read";
  // With the moment of holding as its time it would pass for newer than its source, and the
  // next synchronize would leave it: it is held again instead, and that run copies the file.
  std::string again_err;
  if (ctx_.fs->MoveFile(place, held, CopyTarget::kNew, &again_err)) {
    result->HoldWarning =
        "Warning -- The version that was to be replaced stays in the holding folder (its time "
        "could not be given back: " +
        err + "): " + held.Full();
    return;
  }
  result->HoldWarning =
      "Warning -- A file that was not replaced keeps the moment it was held as its time, so the "
      "next comparison may take it for newer than its source (" +
      err + "): " + place.Full();
}

void TCopyPhase::EndWith(const std::string& line) {
  ctx_.Log(line);
  summary_.EndReason = line;
}

void TCopyPhase::ReportFinishedTask(const TCopyTask& t, const TCopyResult& r) {
  const TSyncOptions& o = options_;
  TRunSink& sink = *ctx_.sink;
  const bool older = t.Status == TEntryStatus::Older;
  // The row is the source file's; its full path is made only for a face that shows rows.
  auto row_result = [&](const std::string& result, TRowCode code) {
    if (sink.WantsRowResults()) sink.SetRowResult(JoinPath(o.Source, t.RelPath), result, code);
  };
  // A hold undone after a copy that did not take place may leave a line of its own.
  if (r.Outcome != CopyOutcome::kCopied && r.Outcome != CopyOutcome::kCopiedChanged &&
      !r.HoldWarning.empty())
    sink.Log(r.HoldWarning);
  switch (r.Outcome) {
    case CopyOutcome::kCancelled: {
      // Cut short by a stop (or the abort): neither a copy nor a failure. The row goes back to
      // its own colour, so that no half-drawn bar stays behind.
      bool listed = false;
      row_result("stopped", RowCodeForStatus(t.Status, o.ShowSame, &listed));
      return;
    }
    case CopyOutcome::kVanished:
      // Deleted from the source while the run went on: there is nothing left to back up.
      sink.Log("Warning -- Vanished before it could be copied: " + JoinPath(o.Source, t.RelPath));
      row_result("vanished", TRowCode::Unknown);
      return;
    case CopyOutcome::kTargetExists:
      ++summary_.CopyFailures;
      sink.Log("Error -- Copy failed: " + JoinPath(o.Source, t.RelPath) + " ==> " +
               JoinPath(o.Destination, t.RelPath) + " (" + TakenNameReason(t.RelPath) + ")");
      row_result("COPY FAILED", TRowCode::Failed);
      return;
    case CopyOutcome::kFailed:
      ++summary_.CopyFailures;
      sink.Log(WithReason("Error -- Copy failed: " + JoinPath(o.Source, t.RelPath) + " ==> " +
                              JoinPath(o.Destination, t.RelPath),
                          r.ErrorText));
      row_result("COPY FAILED", TRowCode::Failed);
      return;
    case CopyOutcome::kCopied:
    case CopyOutcome::kCopiedChanged:
      break;
  }
  if (!r.HeldRel.empty() && r.HoldWay != THoldWay::kNone) {
    ++summary_.HeldReplacedCount;
    sink.Log("Info -- Held the replaced version: " + JoinPath(o.Destination, t.RelPath));
  }
  if (!r.HoldWarning.empty()) sink.Log(r.HoldWarning);
  ++summary_.CopiedCount;
  summary_.BytesCopied += t.Size;
  // Built in one piece: a run that copies many files logs a line per file.
  const std::string_view head = older ? "Info -- Overwrote (older on dest): " : "Info -- Copied: ";
  std::string line;
  line.reserve(head.size() + o.Source.size() + o.Destination.size() + 2 * t.RelPath.size() + 7);
  line.append(head).append(o.Source).append(1, kPathDelim).append(t.RelPath);
  line.append(" ==> ").append(o.Destination).append(1, kPathDelim).append(t.RelPath);
  sink.Log(line);
  // The copy carries the time the source had when it was opened, so the next run copies the
  // file again.
  if (r.Outcome == CopyOutcome::kCopiedChanged)
    sink.Log("Warning -- Changed while it was being copied: " + JoinPath(o.Source, t.RelPath));
  const char* done_text = older ? "overwritten" : "copied";
  if (o.Verify && r.VerifyOK) {
    ++summary_.VerifiedCount;
    sink.Log("Info -- Verify (MD5): " + JoinPath(o.Destination, t.RelPath) + " -> OK");
    row_result(done_text, TRowCode::Done);
  } else if (o.Verify) {
    ++summary_.VerifyFailures;
    sink.Log(
        WithReason("Error -- Verify (MD5): " + JoinPath(o.Destination, t.RelPath) + " -> FAILED",
                   r.VerifyError));
    row_result("VERIFY FAILED", TRowCode::Failed);
  } else {
    row_result(done_text, TRowCode::Done);
  }
}

std::string TCopyPhase::HolderName(std::string_view rel) {
  const std::string_view parent = ParentFolder(rel);
  const std::string_view leaf = LastName(rel);
  auto it = listed_names_.find(std::string(parent));
  if (it == listed_names_.end()) {
    std::vector<std::string> names;
    std::string err;
    ctx_.fs->ListFolder(
        TreePath{options_.Destination, parent},
        [&](const DirItem& item) {
          names.emplace_back(item.name);
          return true;
        },
        &err);
    it = listed_names_.emplace(std::string(parent), std::move(names)).first;
  }
  const std::string folded = FoldCase(leaf);
  std::string_view holder;
  for (const std::string& name : it->second) {
    if (name == leaf) return name;
    if (holder.empty() && FoldCase(name) == folded) holder = name;
  }
  return holder.empty() ? std::string(leaf) : std::string(holder);
}

std::string TCopyPhase::TakenNameReason(std::string_view rel) {
  const std::string holder = HolderName(rel);
  if (plan_.folds_case)
    return "the destination does not tell names apart by letter case; " + holder + " is there";
  return "the destination holds another entry under this name, perhaps in other letter case: " +
         holder;
}

void TCopyPhase::FailRefusedNames(const TEntryArray& left) {
  const TSyncOptions& o = options_;
  // Names the destination cannot hold are failed copies, one line each (none for what lies
  // below a refused folder), and nothing is written in their place.
  for (const TRefusedName& r : plan_.refused) {
    if (r.Reason.empty()) continue;
    const std::string_view rel = left[r.Index].RelPath();
    const std::string source = JoinPath(o.Source, rel);
    ++summary_.CopyFailures;
    ctx_.Log("Error -- Copy failed: " + source + " ==> " + JoinPath(o.Destination, rel) + " (" +
             r.Reason + ")");
    ctx_.sink->SetRowResult(source, "COPY FAILED", TRowCode::Failed);
  }
}

void TCopyPhase::CheckNewFolders(const TEntryArray& left, int32_t left_count) {
  const TSyncOptions& o = options_;
  taken_folders_.clear();
  // A folder the comparison did not find on the destination is looked up before anything is
  // copied into it: when something stands at its name after all (under other letters, on a file
  // system that folds case), that is not the folder the source means, and nothing goes in.
  // Folders below a new one need no look-up: their parent was not there either.
  std::unordered_set<std::string_view> new_folders;
  for (int32_t i = 0; i < left_count; ++i) {
    const TEntry& e = left[i];
    if (e.Kind != TEntryKind::Directory || e.Status != TEntryStatus::New) continue;
    const std::string_view rel = e.RelPath();
    const std::string_view parent = ParentFolder(rel);
    const bool parent_new = !parent.empty() && new_folders.count(parent) > 0;
    new_folders.insert(rel);
    if (parent_new || IsRefusedName(plan_.refused, i) || plan_.replaced_left.count(i) > 0) continue;
    if (!plan_.kind_blocked.empty() && IsAtOrBelow(rel, plan_.kind_blocked)) continue;
    ItemKind kind;
    std::string err;
    if (!ctx_.fs->Lookup(TreePath{o.Destination, rel}, &kind, &err)) continue;
    const std::string_view leaf = LastName(rel);
    if (HolderName(rel) == leaf) continue;
    const std::string source = JoinPath(o.Source, rel);
    ++summary_.CopyFailures;
    ctx_.Log("Error -- Copy failed: " + source + " ==> " + JoinPath(o.Destination, rel) + " (" +
             TakenNameReason(rel) + ")");
    ctx_.sink->SetRowResult(source, "COPY FAILED", TRowCode::Failed);
    taken_folders_.emplace_back(rel);
  }
}

bool TCopyPhase::MakeFolders(const TEntryArray& left, int32_t left_count) {
  const TSyncOptions& o = options_;
  for (int32_t i = 0; i < left_count; ++i) {
    const TEntry& e = left[i];
    if (e.Kind != TEntryKind::Directory) continue;
    // A folder that takes the place of a destination file is made even when empty: the mirror
    // follows the source.
    const bool replaces = plan_.replaced_left.count(i) > 0;
    if (!replaces && !(o.CopyEmptyDirs && e.Status == TEntryStatus::New)) continue;
    if (!plan_.kind_blocked.empty() && IsAtOrBelow(e.RelPath(), plan_.kind_blocked)) continue;
    if (!taken_folders_.empty() && IsAtOrBelowExactly(e.RelPath(), taken_folders_)) continue;
    if (IsRefusedName(plan_.refused, i)) continue;
    if (ctx_.StopRequested()) {
      summary_.Stopped = true;
      return false;
    }
    const TreePath dest{o.Destination, e.RelPath()};
    const TreePath like{o.Source, e.RelPath()};
    const std::string folder = dest.Full();
    const std::string key = like.Full();
    std::string err;
    if (ctx_.fs->CreateFolders(dest, &err, &like)) {
      ctx_.Log("Info -- Directory created: " + folder);
      ctx_.sink->SetRowResult(key, "copied", TRowCode::Done);
    } else {
      ctx_.Log(WithReason("Error -- Create directory failed: " + folder, err));
      ctx_.sink->SetRowResult(key, "COPY FAILED", TRowCode::Failed);
    }
  }
  return true;
}

void TCopyPhase::ListTasks(const TEntryArray& left, int32_t left_count) {
  const TSyncOptions& o = options_;
  tasks_.clear();
  // Room for every entry that may be copied (folders counted too), so that the list of tasks is
  // not moved as it grows.
  tasks_.reserve(static_cast<std::size_t>(summary_.NewCount) +
                 static_cast<std::size_t>(summary_.NewerCount) +
                 (o.Overwrite ? static_cast<std::size_t>(summary_.OlderCount) : 0) +
                 plan_.replaced_left.size());
  for (int32_t i = 0; i < left_count; ++i) {
    const TEntry& e = left[i];
    if (e.Kind != TEntryKind::File) continue;
    bool copy = e.Status == TEntryStatus::New || e.Status == TEntryStatus::Newer ||
                (e.Status == TEntryStatus::Older && o.Overwrite) ||
                plan_.replaced_left.count(i) > 0;
    if (!copy || plan_.moves.LeftMoved(i)) continue;
    // Below a source folder whose destination counterpart is a file nothing can be copied, and
    // nothing is tried: the pair was named in a warning.
    if (!plan_.kind_blocked.empty() && IsAtOrBelow(e.RelPath(), plan_.kind_blocked)) {
      NotDone(e, "the destination has a file where the source has a folder above it");
      continue;
    }
    if (!taken_folders_.empty() && IsAtOrBelowExactly(e.RelPath(), taken_folders_)) {
      NotDone(e, "its destination folder could not be made: another entry holds its name");
      continue;
    }
    if (IsRefusedName(plan_.refused, i)) continue;  // failed already (FailRefusedNames)
    // A file in a destination folder that could not be listed only looked new: the folder's
    // content was never seen, so the copy might replace a file nobody compared.
    if (!plan_.unlisted_dest.empty() && IsAtOrBelow(e.RelPath(), plan_.unlisted_dest)) {
      ctx_.Log("Warning -- Not copied, its destination folder could not be listed: " +
               JoinPath(o.Destination, e.RelPath()));
      NotDone(e, "its destination folder could not be listed");
      continue;
    }
    tasks_.push_back(TCopyTask{e.RelPath(), e.Size, e.Status});
  }
}

void TCopyPhase::NotDone(const TEntry& e, const std::string& reason) {
  if (ctx_.sink->WantsRowResults())
    ctx_.sink->SetRowNotDone(JoinPath(options_.Source, e.RelPath()), reason);
}

void TCopyPhase::Run(const TEntryArray& left, int32_t left_count) {
  const TSyncOptions& o = options_;
  TRunSink& sink = *ctx_.sink;
  TRunProgress& progress = *ctx_.progress;

  FailRefusedNames(left);
  CheckNewFolders(left, left_count);
  if (!MakeFolders(left, left_count)) return;
  ListTasks(left, left_count);
  const int32_t n = static_cast<int32_t>(tasks_.size());
  sink.SetProgress(0, n);
  if (n == 0) return;
  int64_t bytes_to_copy = 0;
  for (const TCopyTask& t : tasks_) bytes_to_copy += t.Size;
  progress.FilesDone.store(0);
  progress.BytesDone.store(0);
  progress.FilesToCopy.store(n);
  progress.BytesToCopy.store(bytes_to_copy);
  progress.SetPhase(TRunPhase::Copying);

  results_.assign(tasks_.size(), TCopyResult{});
  hold_replaced_ = o.HoldReplaced && o.DelayDeletions;
  holding_usable_ = true;
  if (hold_replaced_) {
    // A holding folder that is not a real folder is never used (the clean-up said so): no copy
    // replaces a file then, as none could keep the old version.
    ItemKind kind;
    std::string err;
    holding_usable_ = !ctx_.fs->Lookup(TreePath{o.Destination, kHoldingFolderName}, &kind, &err) ||
                      kind == ItemKind::kDirectory;
  }
  failed_copies_.store(0);
  next_run_.store(0);
  done_queue_.clear();
  done_signalled_ = false;
  finished_tasks_ = 0;

  // Workers that cannot be started are done without: the copies are shared by those that
  // started, and with none the run thread copies everything itself before reporting.
  const int32_t wanted = std::min(EffectiveCopyThreads(o), n);
  const std::vector<int32_t> runs = TaskRuns(tasks_, wanted);
  std::vector<std::unique_ptr<TCopyWorker>> pool;
  for (int32_t w = 0; w < wanted; ++w) {
    auto worker = std::make_unique<TCopyWorker>(*this, runs);
    if (worker->Start()) pool.push_back(std::move(worker));
  }
  const int32_t workers = static_cast<int32_t>(pool.size());
  if (workers < wanted) {
    sink.Log("Warning -- Only " + std::to_string(workers) + " of " + std::to_string(wanted) +
             " copy threads could be started" +
             (workers == 0 ? "; copying on the run's own thread." : "."));
  }
  if (workers == 0) TakeTasks(nullptr, runs);

  // The counter and the bar show the copies the workers have completed, not only those logged
  // so far: while the run thread reports a long batch, the workers go on, and the count follows
  // the disk rather than the log's pace.
  int32_t reported = 0, cancelled = 0;
  std::vector<int32_t> batch;
  auto show_count = [&] {
    int32_t done = reported;
    {
      std::lock_guard<std::mutex> lock(queue_lock_);
      done = std::max(done, finished_tasks_);
    }
    sink.SetProgress(done, n);
    const int32_t threads = std::max(workers, 1);
    sink.SetStatus("Copying (" + std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                   ")... " + std::to_string(done) + " / " + std::to_string(n));
  };
  auto report_batch = [&] {
    sink.HoldLogFlush(true);
    for (int32_t index : batch) {
      const TCopyResult& result = results_[static_cast<std::size_t>(index)];
      ReportFinishedTask(tasks_[static_cast<std::size_t>(index)], result);
      if (result.Outcome == CopyOutcome::kCancelled) ++cancelled;
      ++reported;
      if (reported % 50 == 0 || reported == n) show_count();
    }
    batch.clear();
    sink.HoldLogFlush(false);
  };
  while (reported < n && !aborted_.load()) {
    if (ctx_.StopRequested()) {
      summary_.Stopped = true;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(queue_lock_);
      done_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_signalled_; });
      done_signalled_ = false;
      batch.swap(done_queue_);
    }
    // Every task taken from the queue is reported for what it was, also when a stop came
    // meanwhile: a copy that completed is in the destination and must be in the log.
    report_batch();
  }

  for (auto& w : pool) w->Terminate();
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    done_signalled_ = true;
  }
  done_cv_.notify_all();
  for (auto& w : pool) w->WaitFor();
  pool.clear();
  // What finished while the workers were winding down is reported too.
  batch.swap(done_queue_);
  report_batch();
  // The abort line comes after every copy that finished before it: its count is that of the
  // failed copies above it.
  if (aborted_.load()) {
    EndWith("Error -- Too many copy failures (" + std::to_string(summary_.CopyFailures) +
            "). Aborting -- please check the destination path, permissions and free space.");
  }
  // A stop that cut copies short or left tasks undone makes the run a stopped one.
  if (ctx_.StopRequested() && !aborted_.load() && (reported < n || cancelled > 0))
    summary_.Stopped = true;

  results_.clear();
  tasks_.clear();
  done_queue_.clear();
}

}  // namespace zemlo
