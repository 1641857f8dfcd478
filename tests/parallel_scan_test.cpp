// The scan on many threads (the two sides' threads and the share's helpers, RunThreads in all)
// gives exactly what one thread per side gives: the entries in their order with their fields,
// the counts, the log lines in order, the unlisted folders and the leftover temporaries, for a
// table of trees; and a stop at any moment ends every thread with a prefix of the full scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run_threads.h"
#include "scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_recorder.h"
#include "tests/support/step_recorder.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;
using Op = FaultFileSystem::Op;

constexpr std::int64_t T = 1715342400;  // 2024-05-10 12:00:00 UTC, an even second
constexpr int kThreadCounts[] = {1, 2, 7, 16};

// Sets RunThreads for the scans of a test, and back to the machine's at its end.
struct RunThreadsScope {
  explicit RunThreadsScope(int n) { SetRunThreadsForTesting(n); }
  ~RunThreadsScope() { SetRunThreadsForTesting(0); }
};

void Put(const std::string& path, const std::string& content, std::int64_t mtime = T) {
  zt::WriteFile(path, content);
  zt::SetMtime(path, mtime);
}

// The local file system, but for one folder, listed as holding 100,000 files (in no order of
// their names): made on the disk, so many files would take the test seconds.
class BigFolderFileSystem final : public FaultFileSystem {
 public:
  static constexpr int kItems = 100000;
  std::string big;  // the folder's full path

  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    if (folder.Full() != big) return FaultFileSystem::ListFolder(folder, fn, err, on_temporary);
    for (int i = 0; i < kItems; ++i) {
      const int k = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kItems);
      const std::string name = (k % 5 == 0 ? "E" : "e") + std::to_string(k);
      DirItem item;
      item.name = name;
      item.size = k % 100;
      item.mtime_sec = T + 2 * (k % 1000);
      item.inode = 1000 + static_cast<std::uint64_t>(k);
      if (!fn(item)) return true;
    }
    return true;
  }
};

// A folder whose files and subfolders are named so that their key order differs from their
// listing order and from their spelling (capitals).
void Folder(const std::string& dir, int files, std::int64_t mtime) {
  for (int f = 0; f < files; ++f)
    Put(JoinPath(dir, (f % 3 == 0 ? "F" : "f") + std::to_string(f)), std::string(f % 7, 'x'),
        mtime + f * 2);
}

struct TreeCase {
  const char* name;
  // Makes the source and destination trees.
  std::function<void(const std::string& src, const std::string& dst)> make;
  const char* exclude = "";
  // Folders (relative to either root) whose listing fails.
  std::vector<std::string> unlistable;
};

const TreeCase kTrees[] = {
    {"Deep",
     [](const std::string& src, const std::string& dst) {
       std::string a = src, b = dst;
       for (int d = 0; d < 40; ++d) {
         a = JoinPath(a, "L" + std::to_string(d));
         b = JoinPath(b, "l" + std::to_string(d));
         Folder(a, 2, T);
         Folder(JoinPath(a, "side"), 1, T);
         Folder(b, 1, T + 2);
       }
     },
     "",
     {}},
    {"Wide",
     [](const std::string& src, const std::string& dst) {
       for (int d = 0; d < 200; ++d) {
         const std::string n = (d % 2 ? "D" : "d") + std::to_string(d);
         Folder(JoinPath(src, n), 3, T);
         Folder(JoinPath(src, zt::Native(n + "/in/deeper")), 1, T);
         if (d % 3 == 0) Folder(JoinPath(dst, n), 2, T + 4);
       }
     },
     "",
     {}},
    {"OneFolderOf100000",
     [](const std::string& src, const std::string& dst) {
       zt::MakeDirs(JoinPath(src, "big"));  // listed by BigFolderFileSystem
       Folder(JoinPath(src, "a"), 3, T);
       Folder(JoinPath(src, "z"), 3, T);
       Folder(JoinPath(dst, "big"), 5, T);
     },
     "",
     {}},
    {"Links",
     [](const std::string& src, const std::string& dst) {
       for (int d = 0; d < 6; ++d) {
         const std::string dir = JoinPath(src, "d" + std::to_string(d));
         Folder(dir, 2, T);
         zt::MakeSymlink("F0", JoinPath(dir, "to-file"));
         zt::MakeSymlink("..", JoinPath(dir, "to-parent"));
         zt::MakeSymlink("missing", JoinPath(dir, "dangling"));
         zt::MakeFifo(JoinPath(dir, "fifo"));
       }
       Folder(dst, 2, T);
       zt::MakeSymlink("f1", JoinPath(dst, "link"));
     },
     "",
     {}},
    {"ExcludedAndUnlistable",
     [](const std::string& src, const std::string& dst) {
       for (int d = 0; d < 12; ++d) {
         const std::string n = "d" + std::to_string(d);
         Folder(JoinPath(src, n), 2, T);
         Folder(JoinPath(src, zt::Native(n + "/obj")), 2, T);
         Folder(JoinPath(src, zt::Native(n + "/sub")), 2, T);
         Folder(JoinPath(dst, n), 1, T);
         Folder(JoinPath(dst, zt::Native(n + "/sub")), 1, T);
         Put(JoinPath(dst, zt::Native(n + "/skip.tmp")), "t");
       }
     },
     "obj;*.tmp",
     {"d3", "d7/sub", "d11"}},
    {"StaleTemporaries",
     [](const std::string& src, const std::string& dst) {
       for (int d = 0; d < 10; ++d) {
         const std::string n = "d" + std::to_string(d);
         Folder(JoinPath(src, n), 2, T);
         Folder(JoinPath(dst, zt::Native(n + "/s")), 2, T);
         // A run that is gone (no such process) left these; this run's own would be skipped.
         Put(JoinPath(dst, zt::Native(n + "/.zemlo-tmp-999999999-1-" + std::to_string(d))), "p");
         Put(JoinPath(dst, zt::Native(n + "/s/.zemlo-tmp-999999998-2-1")), "p");
       }
     },
     "",
     {}},
};

struct Entry {
  std::string path;
  TEntryKind kind;
  int64_t size;
  uint32_t time;
  bool time_valid;
  bool operator==(const Entry&) const = default;
};

// Everything one side's scan gives.
struct SideResult {
  std::vector<Entry> entries;
  int32_t count = 0;
  int64_t scanned = 0;  // the progress counter
  std::vector<std::string> lines, unlisted, leftovers;
  bool operator==(const SideResult&) const = default;
};

struct ScanResult {
  SideResult left, right;
};

std::vector<Entry> EntriesOf(const TEntryArray& a, int32_t count) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back({std::string(a[i].RelPath()), a[i].Kind, a[i].Size, a[i].Time, a[i].TimeValid});
  return out;
}

// The two sides scanned as a run scans them: the destination on its scan thread, the source on
// this one, sharing folders with each other and with the helpers.
ScanResult ScanBoth(zt::StepRecorder& steps) {
  steps.rec.log.clear();
  ScanResult r;
  TScanShare share;
  TScanThread dest_scan(steps.Context(), steps.Options().Destination);
  dest_scan.Share = &share;
  EXPECT_TRUE(dest_scan.Start());
  TEntryArray left;
  ScanTree(steps.Context(), steps.Options().Source, left, r.left.count, nullptr, &r.left.unlisted,
           nullptr, &share, 0);
  HelpOtherScan(steps.Context(), &share, 0);
  dest_scan.WaitFor();
  r.left.entries = EntriesOf(left, r.left.count);
  r.left.lines = steps.rec.log;
  r.left.scanned = steps.progress.ScannedLeft.load();
  r.right.entries = EntriesOf(dest_scan.Entries, dest_scan.Count);
  r.right.count = dest_scan.Count;
  r.right.lines = dest_scan.LogLines;
  r.right.unlisted = dest_scan.Unlisted;
  r.right.leftovers = dest_scan.Leftovers;
  r.right.scanned = steps.progress.ScannedRight.load();
  return r;
}

// One side scanned alone on this thread, without a share.
SideResult ScanAlone(zt::StepRecorder& steps, const std::string& root, bool leftovers) {
  SideResult r;
  TEntryArray entries;
  ScanTree(steps.Context(), root, entries, r.count, &r.lines, &r.unlisted,
           leftovers ? &r.leftovers : nullptr);
  r.entries = EntriesOf(entries, r.count);
  r.scanned = (root == steps.Options().Destination ? steps.progress.ScannedRight
                                                   : steps.progress.ScannedLeft)
                  .load();
  return r;
}

void ExpectSame(const SideResult& got, const SideResult& want) {
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.scanned, want.scanned);
  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (std::size_t i = 0; i < want.entries.size(); ++i)
    ASSERT_EQ(got.entries[i], want.entries[i])
        << "entry " << i << ": " << got.entries[i].path << " instead of " << want.entries[i].path;
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.unlisted, want.unlisted);
  EXPECT_EQ(got.leftovers, want.leftovers);
}

class ParallelScanTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParallelScanTest, EveryThreadCountGivesWhatOneThreadPerSideGives) {
  const TreeCase& c = GetParam();
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  zt::MakeDirs(src);
  zt::MakeDirs(dst);
  c.make(src, dst);
  BigFolderFileSystem fs;
  fs.big = JoinPath(src, "big");
  std::set<std::string> unlistable;
  for (const std::string& rel : c.unlistable) {
    unlistable.insert(JoinPath(src, zt::Native(rel)));
    unlistable.insert(JoinPath(dst, zt::Native(rel)));
  }
  fs.SetCallHook(
      [&](Op op, const std::string& path, int) -> std::optional<FaultFileSystem::CallFault> {
        if (op == Op::kList && unlistable.count(path) > 0)
          return FaultFileSystem::CallFault{EACCES};
        return std::nullopt;
      });
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.Exclude = c.exclude;
  zt::StepRecorder steps(o, &fs);

  ScanResult one;
  {
    RunThreadsScope threads(1);
    one = ScanBoth(steps);
  }
  // N = 1 is one thread per side: each side as a scan alone gives it.
  ExpectSame(one.left, ScanAlone(steps, steps.Options().Source, false));
  ExpectSame(one.right, ScanAlone(steps, steps.Options().Destination, true));
  EXPECT_EQ(one.left.unlisted.size() + one.right.unlisted.size(), 2 * c.unlistable.size());
  for (int n : kThreadCounts) {
    SCOPED_TRACE("RunThreads " + std::to_string(n));
    RunThreadsScope threads(n);
    // Twice: the threads meet in other places each time.
    for (int round = 0; round < 2; ++round) {
      const ScanResult many = ScanBoth(steps);
      ExpectSame(many.left, one.left);
      ExpectSame(many.right, one.right);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelScanTest, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return std::string(info.param.name);
                         });

bool IsPrefix(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}
bool IsPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A stop at a random listing (the seed is printed, so that a failure can be replayed) ends every
// thread; what each side has is a prefix of its full scan, in order.
TEST(ParallelScanStopTest, AStopAtAnyMomentLeavesAPrefixOfTheFullScan) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  for (int d = 0; d < 30; ++d) {
    const std::string n = "d" + std::to_string(d);
    Folder(JoinPath(src, zt::Native(n + "/a/b")), 3, T);
    Folder(JoinPath(src, zt::Native(n + "/c")), 3, T);
    Folder(JoinPath(dst, zt::Native(n + "/a")), 3, T);
  }
  FaultFileSystem fs;
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ScanResult full;
  {
    zt::StepRecorder steps(o, &fs);
    RunThreadsScope threads(1);
    full = ScanBoth(steps);
  }
  for (int n : kThreadCounts) {
    for (int round = 0; round < 3; ++round) {
      RunThreadsScope threads(n);
      zt::StepRecorder steps(o, &fs);
      const int stop_at = std::uniform_int_distribution<int>(0, 30 * 5)(rng);
      SCOPED_TRACE("RunThreads " + std::to_string(n) + ", stop at listing " +
                   std::to_string(stop_at));
      std::atomic<int> listings{0};
      fs.SetCallHook(
          [&](Op op, const std::string&, int) -> std::optional<FaultFileSystem::CallFault> {
            if (op == Op::kList && listings.fetch_add(1) == stop_at) steps.RequestStop();
            return std::nullopt;
          });
      const ScanResult got = ScanBoth(steps);
      fs.SetCallHook({});
      EXPECT_TRUE(steps.StopRequested());
      EXPECT_TRUE(IsPrefix(got.left.entries, full.left.entries));
      EXPECT_TRUE(IsPrefix(got.right.entries, full.right.entries));
      EXPECT_TRUE(IsPrefix(got.left.lines, full.left.lines));
      EXPECT_TRUE(IsPrefix(got.right.lines, full.right.lines));
      EXPECT_LT(got.left.entries.size() + got.right.entries.size(),
                full.left.entries.size() + full.right.entries.size());
    }
  }
}

// Whole compare runs: the same log, line for line, and the same rows on every thread count; a
// stop during the scan ends the run there, as stopped.
TEST(ParallelScanRunTest, RunsLogAndListTheSameOnEveryThreadCount) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  for (int d = 0; d < 40; ++d) {
    const std::string n = (d % 2 ? "D" : "d") + std::to_string(d);
    Folder(JoinPath(src, zt::Native(n + "/x")), 3, T);
    Folder(JoinPath(src, zt::Native(n + "/obj")), 1, T);
    Folder(JoinPath(dst, zt::Native(n + "/x")), 2, T + 10);
    Folder(JoinPath(dst, zt::Native("only" + std::to_string(d))), 1, T);
  }
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.Exclude = "obj";
  o.Mode = TSyncMode::Compare;
  // The scan's time is the one figure that differs from run to run.
  auto masked = [](std::vector<std::string> log) {
    for (std::string& line : log) {
      if (line.rfind("Scanned: ", 0) == 0) line = line.substr(0, line.find(" ("));
      if (line.rfind("=====", 0) == 0 || line.find(" -- COMPARE -- ") != std::string::npos)
        line = "(header)";
    }
    return log;
  };
  std::vector<std::string> first_log;
  std::vector<zt::Row> first_rows;
  for (int n : kThreadCounts) {
    SCOPED_TRACE("RunThreads " + std::to_string(n));
    RunThreadsScope threads(n);
    const zt::RunResult r = zt::RecordRun(o);
    ASSERT_FALSE(r.summary.Stopped);
    const std::vector<zt::Row>& rows = r.rows;
    if (first_log.empty()) {
      first_log = masked(r.log);
      first_rows = rows;
      EXPECT_GT(rows.size(), 100u);
    } else {
      EXPECT_EQ(masked(r.log), first_log);
      EXPECT_EQ(rows, first_rows);
    }
  }
  // Stopped in the middle of the scan.
  RunThreadsScope threads(16);
  FaultFileSystem fs;
  zt::RunHooks hooks;
  std::atomic<TSyncRun*> run{nullptr};
  hooks.before_start = [&](TSyncRun& r) { run = &r; };
  std::atomic<int> listings{0};
  fs.SetCallHook([&](Op op, const std::string&, int) -> std::optional<FaultFileSystem::CallFault> {
    if (op == Op::kList && listings.fetch_add(1) == 50) run.load()->RequestStop();
    return std::nullopt;
  });
  const zt::RunResult stopped = zt::RecordRun(o, &fs, nullptr, hooks);
  EXPECT_TRUE(stopped.summary.Stopped);
  EXPECT_EQ(stopped.finished, 1);
  EXPECT_EQ(stopped.FindLog("Scanned: "), -1) << "the run ended with its scan";
}

}  // namespace
}  // namespace zemlo
