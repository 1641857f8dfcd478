// The body of a run: header, shares, folder checks, scan (or reuse) and comparison, listing,
// the change steps of a synchronize run, the summary, and the clean-up that ends every run.
#include <algorithm>
#include <exception>
#include <map>

#include "platform/clock.h"
#include "platform/locale_info.h"
#include "platform/share_connector.h"
#include "shares.h"
#include "usync.h"
#include "zemlo/engine/option_table.h"

namespace zemlo {

namespace {

// Milliseconds to seconds, divided in single precision and kept as a double.
double SecondsSince(std::uint64_t start_tick) {
  float ms = static_cast<float>(TickMs() - start_tick);
  return static_cast<double>(ms / 1000.0f);
}

std::string D(int64_t n) { return std::to_string(n); }

// Why a root folder cannot be used, in the system's words.
std::string RootReason(FileSystem* fs, const std::string& root) {
  if (IsUncPath(root)) {
    std::string missing = ShareSupportMissing();
    return missing.empty() ? "the share is not connected" : missing;
  }
  ItemKind kind;
  std::string err;
  if (!fs->Lookup(TreePath{root, ""}, &kind, &err)) return err;
  return kind == ItemKind::kDirectory ? "not accessible" : "Not a directory";
}

// The destination's scan thread. An exception must not leave a thread (it would end the
// process), so it is kept here and raised again on the run thread after the join.
class DestinationScan final : public TScanThread {
 public:
  using TScanThread::TScanThread;
  std::exception_ptr Failure;
  bool Sorted = false;  // Entries are in key order

 protected:
  void Execute() override {
    try {
      TScanThread::Execute();
      // Sorting here overlaps with the source side's scan.
      Sorted = !Context.StopRequested();
      if (Sorted) SortEntries(Entries, Count);
    } catch (...) {
      Failure = std::current_exception();
    }
  }
};

}  // namespace

void TSyncThread::Execute() {
  summary_ = TSyncSummary{};
  summary_.Mode = options_.Mode;
  summary_.CouldNotRun = true;
  try {
    ExecuteBody();
  } catch (...) {
    // An unexpected failure ends the run as could-not-run, with a line in its log that says so.
    std::string what = "unknown";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // The failure may have come from the log itself (a face's handler that throws): a second one
    // while writing this line leaves the run's end as it was.
    try {
      Log("Error -- The run ended on an unexpected failure: " + what);
    } catch (...) {
    }
  }
  try {
    if (has_connection_list_) {
      DisconnectShares(*this);
      connection_list_.clear();
      has_connection_list_ = false;
    }
  } catch (...) {
  }
  // Released before OnFinished: a face may start its next run from that event.
  dest_lock_.reset();
  CloseReport();
  CloseLog();
  progress_.SetPhase(TRunPhase::Finished);
  if (OnFinished) Raise([&] { OnFinished(summary_); });
}

void TSyncThread::ExecuteBody() {
  const TSyncOptions& o = options_;
  const bool sync = o.Mode == TSyncMode::Synchronize;
  BuildExcludeList();
  OpenLog();

  Log(std::string(66, '='));
  Log(std::string(kProductTitle) + " -- " + (sync ? "SYNCHRONIZE" : "COMPARE") + " -- " +
      FormatDateTime(LocalNow(), "yyyy-mm-dd hh:nn:ss"));
  for (const std::string& line : LogHeaderOptionLines(o)) Log(line);
  for (const std::string& note : o.HeaderNotes) Log(note);

  connection_list_.clear();
  has_connection_list_ = true;
  if (!TrimText(o.SourceUser).empty()) SetStatus("Connecting to source share...");
  if (!ConnectShare(*this, o.Source, o.SourceUser, o.SourcePassword)) return;
  if (!TrimText(o.DestUser).empty()) SetStatus("Connecting to destination share...");
  if (!ConnectShare(*this, o.Destination, o.DestUser, o.DestPassword)) return;

  if (!fs_->FolderExists(o.Source)) {
    EndWith("Error -- Source folder is not accessible: " + o.Source + " (" +
            RootReason(fs_, o.Source) + ")");
    return;
  }
  if (!fs_->FolderExists(o.Destination)) {
    if (!sync) {
      EndWith("Error -- Destination folder is not accessible: " + o.Destination + " (" +
              RootReason(fs_, o.Destination) + ")");
      return;
    }
    if (!Ask(AskKind::kCreateDestination, "The destination folder does not exist:\r\n" +
                                              o.Destination + "\r\n" + "\r\n" +
                                              "Do you want to create it and continue?")) {
      Log("Cancelled -- destination did not exist and was not created.");
      summary_.Stopped = true;
      return;
    }
    std::string err;
    if (!fs_->CreateFolders(TreePath{o.Destination, ""}, &err)) {
      EndWith("Error -- Could not create the destination folder: " + o.Destination + " (" + err +
              ")");
      return;
    }
    Log("Info -- Created destination folder: " + o.Destination);
  }
  if (sync && !LockDestination()) return;
  CheckDestinationNames();

  std::string count_line;
  if (use_previous_) {
    for (int32_t i = 0; i < left_count_; ++i) left_[i].Listed = false;
    ProbeTwinFolders();
    refused_ =
        FindRefusedNames(left_, left_count_, dest_rules_, folding_folders_, &right_, right_count_);
    summary_.LeftCount = left_count_;
    summary_.RightCount = right_count_;
    summary_.ScanSeconds = 0;
    RecountStatuses(summary_, left_, right_, left_count_, right_count_);
    count_line = "Reusing the previous comparison: " + D(left_count_) + " on left, " +
                 D(right_count_) + " on right (no re-scan or re-hash).";
  } else {
    const std::uint64_t start = TickMs();
    SetStatus("Scanning source and destination...");
    progress_.SetPhase(TRunPhase::Scanning);
    WatchRoots();
    ScanBothSides();
    if (StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    // One side's root found among the other's folders (a bind mount of a folder of the source
    // used as the destination, say): a run would copy the tree into itself or purge the source.
    if (const int found = root_watch_.found.load()) {
      EndWith(found == 1 ? "Error -- The destination folder lies inside the source folder."
                         : "Error -- The source folder lies inside the destination folder.");
      return;
    }
    summary_.LeftCount = left_count_;
    summary_.RightCount = right_count_;
    SetStatus("Sorting...");
    progress_.SetPhase(TRunPhase::Comparing);
    // Both lists were put in key order while the scans ran (ScanBothSides): each on the thread
    // that scanned it, as soon as it was complete.
    SetStatus("Comparing...");
    ProbeTwinFolders();
    refused_ =
        FindRefusedNames(left_, left_count_, dest_rules_, folding_folders_, &right_, right_count_);
    CompareSides(Context(), left_, right_, left_count_, right_count_, summary_, refused_);
    summary_.ScanSeconds = SecondsSince(start);
    if (StopRequested()) {
      summary_.Stopped = true;
      return;
    }
    count_line = "Scanned: " + D(left_count_) + " on left, " + D(right_count_) + " on right (" +
                 FormatFixed(summary_.ScanSeconds, 3) + " s).";
  }
  Log(count_line);
  respelled_ = FindRespelled(left_, left_count_, right_, right_count_, refused_);
  const TSyncSummary& s = summary_;
  Log("New: " + D(s.NewCount) + "   Newer: " + D(s.NewerCount) + "   Older: " + D(s.OlderCount) +
      "   Same: " + D(s.SameCount) + "   Unknown: " + D(s.UnknownCount) +
      "   Right-only: " + D(s.RightOnlyCount));

  // Found before the listing, so that a compare run's rows say which files a synchronize moves.
  moves_.clear();
  if (o.DetectMoves && o.Purge) {
    SetStatus("Looking for moved files...");
    moves_ = FindMoves(Context(), left_, left_count_, right_, right_count_,
                       TMoveLimits{refused_, unlisted_source_, unlisted_dest_});
    if (StopRequested()) {
      summary_.Stopped = true;
      return;
    }
  }
  if (OpenReport(sync ? "synchronization report" : "comparison report")) {
    ReportLine("Left: " + D(s.LeftCount) + "   Right: " + D(s.RightCount) + "   New: " +
               D(s.NewCount) + "   Newer: " + D(s.NewerCount) + "   Older: " + D(s.OlderCount) +
               "   Same: " + D(s.SameCount) + "   Right-only: " + D(s.RightOnlyCount));
    ReportLine("");
  }
  SetStatus("Listing differences...");
  ListDifferences(left_, left_count_, right_, right_count_);
  RaiseExcludedRows();

  if (sync && !RunChangeSteps(left_, left_count_, right_, right_count_)) return;
  // A stop that came after the comparison skipped whatever was still to do: the run is partial,
  // not a success.
  if (StopRequested()) summary_.Stopped = true;

  // A folder that could not be listed, on either side, is a part of the trees the run could not
  // look at: a backup that skipped it is incomplete, and its result and exit code say so.
  // A file that could not be purged or held is as much a failure of the run as one that could
  // not be copied: a cron job must not read "success" when the destination kept files it should
  // have lost.
  // So is a folder that refused its removal (one that still holds an excluded item is left as the
  // exclusion asks), and a destination whose flush to the disk failed.
  summary_.ErrorCount = summary_.CopyFailures + summary_.VerifyFailures + summary_.PurgeFailures +
                        summary_.HoldFailures + summary_.DirRemoveErrors + summary_.FlushFailures +
                        static_cast<int32_t>(unlisted_source_.size() + unlisted_dest_.size());
  summary_.CouldNotRun = false;
  WriteSummary();
}

void TSyncThread::WatchRoots() {
  root_watch_.found.store(0);
  root_watch_.source = FolderId();
  root_watch_.destination = FolderId();
  fs_->FolderIdentity(options_.Source, &root_watch_.source, nullptr, nullptr);
  fs_->FolderIdentity(options_.Destination, &root_watch_.destination, nullptr, nullptr);
}

void TSyncThread::ProbeTwinFolders() {
  folding_folders_.clear();
  // Only a synchronize writes, and only where the rules left the answer open.
  if (options_.Mode != TSyncMode::Synchronize || dest_rules_.ignores_case) return;
  const TSyncOptions& o = options_;
  // Probes made, by destination folder (relative path).
  std::map<std::string, CaseProbe, std::less<>> probes;
  constexpr std::size_t kMaxProbes = 64;
  bool said = false;
  for (int32_t i = 1; i < left_count_; ++i) {
    const TEntry& a = left_[i - 1];
    const TEntry& b = left_[i];
    if (a.Key() != b.Key()) continue;
    const std::string_view parent = ParentFolder(a.RelPath());
    // Twins whose parents are spelled apart are below twin folders, probed at their level.
    if (parent != ParentFolder(b.RelPath())) continue;
    if (std::binary_search(folding_folders_.begin(), folding_folders_.end(), parent)) continue;
    // The destination folder, or the nearest one above it that exists (a first run onto an
    // empty destination has only its root).
    std::string probed(parent);
    for (;;) {
      ItemKind kind;
      std::string err;
      if (probed.empty() || (fs_->Lookup(TreePath{o.Destination, probed}, &kind, &err) &&
                             kind == ItemKind::kDirectory))
        break;
      probed = std::string(ParentFolder(probed));
    }
    auto it = probes.find(probed);
    if (it == probes.end()) {
      if (probes.size() >= kMaxProbes) continue;
      it = probes.emplace(probed, fs_->ProbeLetterCase(TreePath{o.Destination, probed})).first;
    }
    const CaseProbe& probe = it->second;
    const bool unicode = LowerAscii(a.RelPath()) != LowerAscii(b.RelPath());
    if (!(unicode ? probe.folds_unicode : probe.folds_ascii)) continue;
    folding_folders_.insert(
        std::upper_bound(folding_folders_.begin(), folding_folders_.end(), parent),
        std::string(parent));
    dest_folds_case_ = true;
    if (!said) {
      said = true;
      Log("Info -- The destination does not tell names apart by letter case (found in " +
          JoinPath(o.Destination, probed) + ").");
    }
  }
}

void TSyncThread::CheckDestinationNames() {
  dest_rules_ = fs_->FolderNameRules(options_.Destination);
  dest_folds_case_ = dest_rules_.ignores_case;
  const NameRules& r = dest_rules_;
  // Rules without a kind are those of every folder of this system (Windows): not worth a line.
  if ((!r.ignores_case && !r.windows_names) || r.kind.empty()) return;
  const std::string what = " (" + r.kind + ")";
  if (r.ignores_case && r.windows_names) {
    Log("Info -- The destination" + what +
        " does not tell names apart by letter case and holds only names Windows allows.");
  } else if (r.ignores_case) {
    Log("Info -- The destination" + what + " does not tell names apart by letter case.");
  } else {
    Log("Info -- The destination" + what + " holds only names Windows allows.");
  }
}

void TSyncThread::EndWith(const std::string& line) {
  Log(line);
  summary_.EndReason = line;
}

bool TSyncThread::LockDestination() {
  std::int64_t holder = kNoLockHolder;
  std::string err;
  dest_lock_ = fs_->LockDestination(options_.Destination, &holder, &err);
  if (dest_lock_) return true;
  if (holder == kNoLockHolder) {
    // Runs on this destination are then not kept apart, which is how every run was before
    // locks: better than refusing a backup on a file system that cannot lock.
    Log("Warning -- Could not lock the destination folder against other runs: " +
        options_.Destination + " (" + err + "); going on without the lock.");
    return true;
  }
  EndWith(holder > 0 ? "Error -- Another run is synchronizing into this destination (process " +
                           D(holder) + ")."
                     : std::string("Error -- Another run is synchronizing into this destination."));
  return false;
}

void TSyncThread::ScanBothSides() {
  excluded_.items.clear();
  unlisted_source_.clear();
  unlisted_dest_.clear();
  leftovers_.clear();
  // The two scans share their folders (TScanShare) with each other and with the share's helper
  // threads: a thread with nothing of its own left takes over others', so that a full source
  // and an empty destination (a first run), or a tree with one big folder, keep every thread
  // busy to the end.
  TScanShare share;
  DestinationScan dest_scan(Context(), options_.Destination);
  dest_scan.Share = &share;
  if (!dest_scan.Start()) {
    // No second thread: both sides are scanned here, one after the other.
    Log("Warning -- The destination scan thread could not be started; scanning both sides on "
        "the run's own thread.");
    ScanTree(Context(), options_.Source, left_, left_count_, nullptr, &unlisted_source_);
    if (StopRequested()) return;
    ScanTree(Context(), options_.Destination, right_, right_count_, nullptr, &unlisted_dest_,
             &leftovers_);
    if (StopRequested()) return;
    SortEntries(left_, left_count_);
    SortEntries(right_, right_count_);
    return;
  }
  // Whatever happens on this side, the destination scan is waited for before its lists go; when
  // this side failed, the other is asked to stop first so that the run ends without delay.
  struct Join {
    TSyncThread& run;
    TScanThread& t;
    ~Join() {
      if (std::uncaught_exceptions() > 0) run.Terminate();
      t.WaitFor();
    }
  } join{*this, dest_scan};
  ScanTree(Context(), options_.Source, left_, left_count_, nullptr, &unlisted_source_, nullptr,
           &share, 0);
  HelpOtherScan(Context(), &share, 0);
  // Sorted while the destination may still be scanning.
  const bool left_sorted = !StopRequested();
  if (left_sorted) SortEntries(left_, left_count_);
  dest_scan.WaitFor();
  // A failure of the other thread ends this run as one of its own would.
  if (dest_scan.Failure) std::rethrow_exception(dest_scan.Failure);
  right_ = std::move(dest_scan.Entries);
  right_count_ = dest_scan.Count;
  unlisted_dest_ = std::move(dest_scan.Unlisted);
  leftovers_ = std::move(dest_scan.Leftovers);
  for (const std::string& line : dest_scan.LogLines) Log(line);
  // A list left unsorted by a stop request is never compared (the run ends as stopped).
  if (StopRequested()) return;
  if (!left_sorted) SortEntries(left_, left_count_);
  if (!dest_scan.Sorted) SortEntries(right_, right_count_);
}

void TSyncThread::WriteSummary() {
  const TSyncOptions& o = options_;
  const TSyncSummary& s = summary_;
  const bool sync = o.Mode == TSyncMode::Synchronize;

  ReportLine("");
  ReportLine("Summary:");
  ReportLine("  left / right      : " + D(s.LeftCount) + " / " + D(s.RightCount));
  ReportLine("  new / newer / older : " + D(s.NewCount) + " / " + D(s.NewerCount) + " / " +
             D(s.OlderCount));
  ReportLine("  same / right-only : " + D(s.SameCount) + " / " + D(s.RightOnlyCount));
  if (sync) {
    ReportLine("  copied / failed   : " + D(s.CopiedCount) + " / " + D(s.CopyFailures));
    if ((o.Purge && o.DetectMoves) || s.MovedCount > 0)
      ReportLine("  moved             : " + D(s.MovedCount));
    if (o.Verify)
      ReportLine("  verified / failed : " + D(s.VerifiedCount) + " / " + D(s.VerifyFailures));
    if (o.Purge) {
      if (o.DelayDeletions) {
        ReportLine("  held / failed     : " + D(s.HeldCount) + " / " + D(s.HoldFailures));
      } else {
        ReportLine("  purged / failed   : " + D(s.PurgedCount) + " / " + D(s.PurgeFailures));
      }
      ReportLine("  dirs removed      : " + D(s.DirsRemoved));
    }
    if (o.HoldReplaced && o.DelayDeletions)
      ReportLine("  old versions held : " + D(s.HeldReplacedCount));
    ReportLine("  bytes copied      : " + SizeText(s.BytesCopied));
  }
  CloseReport();

  Log("-------------------- Summary --------------------");
  if (sync) {
    Log("Files copied        : " + D(s.CopiedCount));
    Log("Copies failed       : " + D(s.CopyFailures));
    if ((o.Purge && o.DetectMoves) || s.MovedCount > 0)
      Log("Files moved         : " + D(s.MovedCount));
    if (o.Verify) {
      Log("Verified (MD5)      : " + D(s.VerifiedCount));
      Log("Verify failures     : " + D(s.VerifyFailures));
    }
    if (o.Purge) {
      if (o.DelayDeletions) {
        Log("Held for deletion   : " + D(s.HeldCount));
        Log("Hold failures       : " + D(s.HoldFailures));
      } else {
        Log("Files purged        : " + D(s.PurgedCount));
        Log("Purge failures      : " + D(s.PurgeFailures));
      }
      Log("Directories removed : " + D(s.DirsRemoved));
    }
    if (o.HoldReplaced && o.DelayDeletions) Log("Old versions held   : " + D(s.HeldReplacedCount));
    if (o.DelayDeletions && s.HeldExpiredCount > 0)
      Log("Held files elapsed & removed : " + D(s.HeldExpiredCount));
    Log("Total copied        : " + SizeText(s.BytesCopied));
    if (s.SyncSeconds > 0) {
      Log("Transfer rate       : " +
          FormatFixed(static_cast<double>(s.BytesCopied) / 1048576.0 / s.SyncSeconds, 2) + " MB/s");
    }
    Log("Sync time           : " + FormatFixed(s.SyncSeconds, 3) + " s");
  }
  if (s.Stopped) {
    Log("*** Stopped by user -- results are partial. ***");
  } else if (s.ErrorCount > 0) {
    Log("*** Completed with " + D(s.ErrorCount) + " error(s). ***");
  } else {
    Log("*** Completed successfully. ***");
  }
}

}  // namespace zemlo
