// Tests of the engine's threads: the parallel scan of both trees and the hashing thread (driven
// with a step context, tests/support/step_recorder.h), and whole runs on their own thread with
// their events served on the test thread (RecordRun). They run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "hash.h"
#include "platform/locale_info.h"
#include "platform/md5.h"
#include "run_threads.h"
#include "scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_lists.h"
#include "tests/support/run_recorder.h"
#include "tests/support/step_recorder.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;
using Op = FaultFileSystem::Op;
using zt::Paths;

constexpr std::int64_t T = 1715342400;  // 2024-05-10 12:00:00 UTC, an even second

void Put(const std::string& path, const std::string& content, std::int64_t mtime = T) {
  zt::WriteFile(path, content);
  zt::SetMtime(path, mtime);
}

// A tree of folders d0..d(n-1), each with files f0..f(m-1) and an excluded "obj" folder.
std::vector<std::string> MakeTree(const std::string& root, int folders, int files) {
  std::vector<std::string> paths;
  for (int d = 0; d < folders; ++d) {
    const std::string dir = "d" + std::to_string(d);
    paths.push_back(dir);
    for (int f = 0; f < files; ++f) {
      const std::string rel = JoinPath(dir, "f" + std::to_string(f));
      Put(JoinPath(root, rel), rel);
      paths.push_back(rel);
    }
    Put(root + "/" + dir + "/obj/skipped.o", "x");
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ParallelScanTest, BothTreesScanTogetherAsTheDriverDoes) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  const std::vector<std::string> left_paths = MakeTree(src, 12, 15);
  const std::vector<std::string> right_paths = MakeTree(dst, 10, 20);
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.Exclude = "OBJ";
  zt::StepRecorder steps(o);
  const std::vector<std::string>& log = steps.rec.log;

  // The destination on a scan thread, the source on this one, then the join.
  TScanThread dest_scan(steps.Context(), o.Destination);
  ASSERT_TRUE(dest_scan.Start());
  TEntryArray left;
  int32_t left_count = 0;
  std::vector<std::string> unlisted;
  ScanTree(steps.Context(), o.Source, left, left_count, nullptr, &unlisted);
  dest_scan.WaitFor();

  EXPECT_EQ(Paths(left, left_count), left_paths);
  EXPECT_EQ(Paths(dest_scan.Entries, dest_scan.Count), right_paths);
  EXPECT_TRUE(unlisted.empty());
  EXPECT_TRUE(dest_scan.Unlisted.empty());
  ASSERT_EQ(log.size(), 12u) << "the source's skip lines only";
  for (const std::string& line : log)
    EXPECT_EQ(line.rfind("Info -- Skipping (excluded): " + src, 0), 0u) << line;
  ASSERT_EQ(dest_scan.LogLines.size(), 10u);
  for (const std::string& line : dest_scan.LogLines)
    EXPECT_EQ(line.rfind("Info -- Skipping (excluded): " + dst, 0), 0u) << line;

  SortEntries(left, left_count);
  SortEntries(dest_scan.Entries, dest_scan.Count);
  CompareSides(steps.Context(), left, dest_scan.Entries, left_count, dest_scan.Count,
               steps.summary);
  const TSyncSummary& s = steps.summary;
  // d0..d9 pair (with f0..f14 equal), d10, d11 and their files are new, f15..f19 right-only.
  EXPECT_EQ(s.SameCount, 10 + 10 * 15);
  EXPECT_EQ(s.NewCount, 2 + 2 * 15);
  EXPECT_EQ(s.RightOnlyCount, 10 * 5);
}

TEST(ParallelScanTest, AStopEndsTheDestinationScan) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  MakeTree(src, 3, 3);
  MakeTree(dst, 30, 3);
  FaultFileSystem fs;
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  zt::StepRecorder steps(o, &fs);
  fs.FailWhen(Op::kList, [&](const std::string& path) {
    if (path == JoinPath(dst, "d5")) steps.RequestStop();  // as the face would, from another thread
    return false;
  });
  TScanThread dest_scan(steps.Context(), o.Destination);
  ASSERT_TRUE(dest_scan.Start());
  TEntryArray left;
  int32_t left_count = 0;
  ScanTree(steps.Context(), o.Source, left, left_count, nullptr, nullptr);
  dest_scan.WaitFor();
  EXPECT_TRUE(steps.StopRequested());
  EXPECT_LT(dest_scan.Count, 30 * 6) << "the destination scan ended early";
  EXPECT_TRUE(dest_scan.Unlisted.empty());
  for (int32_t i = 0; i < dest_scan.Count; ++i)
    EXPECT_NE(dest_scan.Entries[i].RelPath().rfind(zt::Native("d5/"), 0), 0u)
        << "nothing below the stop";
}

// Scans both sides as the run does: the destination on dest_scan's thread, the source here,
// the two sharing the folders near their roots; returns when both are done.
void ScanBothSharing(zt::StepRecorder& steps, TScanThread& dest_scan, const std::string& source,
                     TEntryArray& left, int32_t& left_count,
                     std::vector<std::string>* unlisted_source) {
  TScanShare share;
  dest_scan.Share = &share;
  ASSERT_TRUE(dest_scan.Start());
  ScanTree(steps.Context(), source, left, left_count, nullptr, unlisted_source, nullptr, &share, 0);
  HelpOtherScan(steps.Context(), &share, 0);
  dest_scan.WaitFor();
  dest_scan.Share = nullptr;
}

// Folders near the roots are shared by the two scan threads: a thread with nothing of its own
// left takes over the other's last ones, the shallowest first, and a thread that waits for a
// folder taken from it takes over folders below that one. Here one side is empty, and the full
// side's listings are held up so that only taking over lets the scan go on: each held folder is
// released when another folder has been listed, which only the other thread can do meanwhile.
// Whatever was taken over must arrive exactly as a scan alone gives it: the entries in the same
// order, the skip lines in the same order, the folder that could not be listed, the temporary
// files of gone runs.
struct SharedScanCase {
  const char* name;
  bool source_full;  // else the destination is the full side
  const char* top;   // the folder the full side's tree is made in ("" for its root)
  // Each pair: the listing of the first folder waits until the second has been listed.
  std::vector<std::pair<std::string, std::string>> holds;
};

void PrintTo(const SharedScanCase& c, std::ostream* os) { *os << c.name; }

class SharedScanTest : public ::testing::TestWithParam<SharedScanCase> {};

TEST_P(SharedScanTest, FoldersTakenOverArriveAsAScanAloneGivesThem) {
  const SharedScanCase& c = GetParam();
  // The two sides' threads alone, without helpers: the holds below are laid out for two.
  SetRunThreadsForTesting(2);
  struct Restore {
    ~Restore() { SetRunThreadsForTesting(0); }
  } restore;
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  const std::string full = c.source_full ? src : dst;
  zt::MakeDirs(c.source_full ? dst : src);
  const std::string tree = *c.top ? JoinPath(full, c.top) : full;
  MakeTree(tree, 8, 4);
  if (*c.top) {
    // A small folder before the tree, and folders below the depth down to which folders are
    // handed out.
    Put(JoinPath(full, "a/f"), "a");
    Put(JoinPath(tree, zt::Native("d2/e/g/h/i")), "deep");
  }
  Put(JoinPath(tree, zt::Native("d6/.zemlo-tmp-999999999-1-1")), "part of a killed run's copy");
  FaultFileSystem fs;
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.Exclude = "obj";
  zt::StepRecorder steps(o, &fs);
  const std::vector<std::string>& log = steps.rec.log;

  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  int timeouts = 0;
  std::set<std::string> listed;                   // folders of the full side listed so far
  std::map<std::string, std::thread::id> lister;  // and the thread that listed each
  auto folder = [&](const std::string& rel) { return JoinPath(full, zt::Native(rel)); };
  fs.SetCallHook(
      [&](Op op, const std::string& path, int) -> std::optional<FaultFileSystem::CallFault> {
        if (op != Op::kList || path.rfind(full, 0) != 0) return std::nullopt;
        std::unique_lock<std::mutex> lock(mu);
        listed.insert(path);
        lister[path] = std::this_thread::get_id();
        cv.notify_all();
        for (const auto& [held, until] : c.holds) {
          if (hold && path == folder(held) && !cv.wait_for(lock, std::chrono::seconds(20), [&] {
                return listed.count(folder(until)) > 0;
              }))
            ++timeouts;
        }
        if (path == JoinPath(tree, "d3")) return FaultFileSystem::CallFault{EACCES};
        return std::nullopt;
      });

  struct Result {
    std::vector<std::string> paths, lines, unlisted, leftovers;
  };
  // The full side scanned alone, as the reference.
  Result alone;
  {
    TEntryArray entries;
    int32_t count = 0;
    std::vector<std::string> leftovers;
    ScanTree(steps.Context(), full, entries, count, &alone.lines, &alone.unlisted, &leftovers);
    for (int32_t i = 0; i < count; ++i) alone.paths.emplace_back(entries[i].RelPath());
    alone.leftovers = leftovers;
  }
  ASSERT_EQ(alone.unlisted, std::vector<std::string>{*c.top ? JoinPath(c.top, "d3") : "d3"});
  ASSERT_EQ(alone.leftovers.size(), 1u);

  // Both sides as the driver scans them, with the full side's listings held up.
  listed.clear();
  lister.clear();
  hold = true;
  TScanThread dest_scan(steps.Context(), o.Destination);
  TEntryArray left;
  int32_t left_count = 0;
  std::vector<std::string> unlisted_source;
  ScanBothSharing(steps, dest_scan, o.Source, left, left_count, &unlisted_source);

  Result shared;
  if (c.source_full) {
    for (int32_t i = 0; i < left_count; ++i) shared.paths.emplace_back(left[i].RelPath());
    shared.lines = log;
    shared.unlisted = unlisted_source;
    EXPECT_EQ(steps.progress.ScannedLeft.load(), left_count);
    EXPECT_EQ(dest_scan.Count, 0);
  } else {
    for (int32_t i = 0; i < dest_scan.Count; ++i)
      shared.paths.emplace_back(dest_scan.Entries[i].RelPath());
    shared.lines = dest_scan.LogLines;
    shared.unlisted = dest_scan.Unlisted;
    shared.leftovers = dest_scan.Leftovers;
    EXPECT_EQ(steps.progress.ScannedRight.load(), dest_scan.Count);
    EXPECT_EQ(left_count, 0);
  }
  // No hold ended by its time-out: what it waited for was listed by the other thread (or, in
  // the flat tree, that thread took the held folder over too before it was reached).
  EXPECT_EQ(timeouts, 0);
  std::set<std::thread::id> threads;
  for (const auto& entry : lister) threads.insert(entry.second);
  EXPECT_EQ(threads.size(), 2u) << "both threads listed folders of the full side";
  if (*c.top) {
    // "top" was taken over, and the thread waiting for it took "top/d1" over in turn.
    EXPECT_NE(lister[folder("top")], lister[folder("a")]);
    EXPECT_EQ(lister[folder("top/d1")], lister[folder("a")]);
  }
  EXPECT_EQ(shared.paths, alone.paths);
  EXPECT_EQ(shared.lines, alone.lines);
  EXPECT_EQ(shared.unlisted, alone.unlisted);
  // Temporary files are collected on the destination side only.
  if (!c.source_full) {
    EXPECT_EQ(shared.leftovers, alone.leftovers);
  }
}

// Flat: the root's folders d0..d7 are shared; d0 is held until d1, which the other thread
// takes from the back (or that thread takes them all, d0 last). Deep: the root holds "a" and "top"
// with d0..d7 inside; "a" is held until the other thread has taken "top" over and listed it, and
// that thread's first folder below it until this one, waiting for "top", has taken d1 over from it.
INSTANTIATE_TEST_SUITE_P(
    EitherSideFull, SharedScanTest,
    ::testing::Values(
        SharedScanCase{"FlatSourceFull", true, "", {{"d0", "d1"}}},
        SharedScanCase{"FlatDestinationFull", false, "", {{"d0", "d1"}}},
        SharedScanCase{"DeepSourceFull", true, "top", {{"a", "top"}, {"top/d0", "top/d1"}}},
        SharedScanCase{"DeepDestinationFull", false, "top", {{"a", "top"}, {"top/d0", "top/d1"}}}),
    [](const ::testing::TestParamInfo<SharedScanCase>& info) {
      return std::string(info.param.name);
    });

// These cases time their folders for the two sides' scan threads alone: helpers would take the
// folders they hold back.
class ScanShareTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRunThreadsForTesting(2); }
  void TearDown() override { SetRunThreadsForTesting(0); }
};

// A stop while the other thread scans a folder it took over ends both scans: neither waits for
// the other for ever.
TEST_F(ScanShareTest, AStopInAFolderTakenOverEndsBothScans) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  MakeTree(src, 8, 3);
  zt::MakeDirs(dst);
  FaultFileSystem fs;
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  zt::StepRecorder steps(o, &fs);
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  fs.SetCallHook(
      [&](Op op, const std::string& path, int) -> std::optional<FaultFileSystem::CallFault> {
        if (op != Op::kList) return std::nullopt;
        std::unique_lock<std::mutex> lock(mu);
        if (path == JoinPath(src, "d5")) {
          steps.RequestStop();  // as the face would, from another thread
          stopped = true;
          cv.notify_all();
        }
        if (path == JoinPath(src, "d0"))
          cv.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; });
        return std::nullopt;
      });
  TScanThread dest_scan(steps.Context(), o.Destination);
  TEntryArray left;
  int32_t left_count = 0;
  ScanBothSharing(steps, dest_scan, o.Source, left, left_count, nullptr);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(steps.StopRequested());
  EXPECT_LT(left_count, 8 * 4) << "the source scan ended early";
}

// A stop at the worst moment of sharing: the other thread has taken "top" over and is held in
// its first folder below it, and this thread, waiting for "top", is scanning a folder it took
// over from below "top" in turn when the stop comes. Every level must still be withdrawn only
// after the folders taken from it have ended, and both scans must end.
TEST_F(ScanShareTest, AStopWhileHelpingBelowAFolderTakenOverEndsBothScans) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  MakeTree(JoinPath(src, "top"), 8, 3);
  Put(JoinPath(src, zt::Native("a/f")), "a");
  zt::MakeDirs(dst);
  FaultFileSystem fs;
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  zt::StepRecorder steps(o, &fs);
  std::mutex mu;
  std::condition_variable cv;
  bool top_listed = false, stopped = false;
  std::thread::id owner;
  int timeouts = 0;
  fs.SetCallHook(
      [&](Op op, const std::string& path, int) -> std::optional<FaultFileSystem::CallFault> {
        if (op != Op::kList) return std::nullopt;
        std::unique_lock<std::mutex> lock(mu);
        if (path == JoinPath(src, "a")) {
          owner = std::this_thread::get_id();
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return top_listed; })) ++timeouts;
        } else if (path == JoinPath(src, "top")) {
          top_listed = true;
          cv.notify_all();
        } else if (path == JoinPath(src, zt::Native("top/d0"))) {
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; })) ++timeouts;
        } else if (path.rfind(JoinPath(src, "top") + kPathDelim, 0) == 0 &&
                   std::this_thread::get_id() == owner) {
          steps.RequestStop();  // as the face would, from another thread
          stopped = true;
          cv.notify_all();
        }
        return std::nullopt;
      });
  TScanThread dest_scan(steps.Context(), o.Destination);
  TEntryArray left;
  int32_t left_count = 0;
  ScanBothSharing(steps, dest_scan, o.Source, left, left_count, nullptr);
  EXPECT_EQ(timeouts, 0) << "the waiting thread took folders below \"top\" over";
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(steps.StopRequested());
  EXPECT_LT(left_count, 2 + 1 + 8 * 4) << "the source scan ended early";
}

TEST(HashThreadTest, HashesOnItsOwnThreadAndReportsFailures) {
  zt::TempDir dir;
  const std::string a(300000, 'a'), b(600000, 'b');
  zt::WriteFile(dir / "a", a);
  zt::WriteFile(dir / "b", b);
  FaultFileSystem fs;
  fs.FailOn(Op::kRead, dir / "b", "Input/output error");
  THashThread ok_thread(FileSystem::Default(), dir.path(), "a");
  THashThread other(FileSystem::Default(), dir.path(), "b");
  THashThread failing(&fs, dir.path(), "b");
  THashThread missing(FileSystem::Default(), dir.path(), "missing");
  std::atomic<bool> stop{true};
  THashThread cancelled(FileSystem::Default(), dir.path(), "b");
  cancelled.Cancelled = [&] { return stop.load(); };
  for (THashThread* t : {&ok_thread, &other, &failing, &missing, &cancelled})
    ASSERT_TRUE(t->Start());
  for (THashThread* t : {&ok_thread, &other, &failing, &missing, &cancelled}) t->WaitFor();
  EXPECT_TRUE(ok_thread.Ok);
  EXPECT_EQ(ok_thread.Digest, Md5Of(a));
  EXPECT_TRUE(ok_thread.ErrorText.empty());
  EXPECT_TRUE(other.Ok);
  EXPECT_EQ(other.Digest, Md5Of(b));
  EXPECT_FALSE(failing.Ok);
  EXPECT_EQ(failing.ErrorText, "Input/output error");
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.ErrorText, "No such file or directory");
  EXPECT_FALSE(cancelled.Ok);
}

// ---------------------------------------------------------------------------------------------
// Whole runs on their own thread

TEST(RunThreadTest, ACompareRunHashesLargePairsOnTwoThreads) {
  zt::DecimalSeparatorScope dot('.');
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  std::string big(300000, 'q');
  Put(src + "/big-same.bin", big, T);
  Put(dst + "/big-same.bin", big, T + 100);
  Put(src + "/sub/big-diff.bin", big, T);
  big.back() = 'Q';
  Put(dst + "/sub/big-diff.bin", big, T + 100);
  Put(src + "/edge.bin", std::string(kParallelHashMinSize, 'e'));
  Put(dst + "/edge.bin", std::string(kParallelHashMinSize, 'e'));
  Put(src + "/small.txt", "small");
  Put(dst + "/small.txt", "small");
  Put(src + "/new.txt", "new");
  Put(dst + "/old.txt", "old");
  Put(src + "/skip.me", "x");
  Put(dst + "/sub/skip.me", "x");

  TSyncOptions o;
  o.Mode = TSyncMode::Compare;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = dir / "logs";
  o.CompareMD5 = true;
  o.Exclude = "skip.me";
  zt::RunResult face = zt::RecordRun(o);

  EXPECT_EQ(face.finished, 1);
  EXPECT_EQ(face.event_threads, std::set<std::thread::id>{std::this_thread::get_id()})
      << "every event is handled on the serving thread";
  const TSyncSummary& s = face.summary;
  EXPECT_FALSE(s.CouldNotRun);
  EXPECT_FALSE(s.Stopped);
  EXPECT_EQ(s.LeftCount, 6);   // big-same, sub, sub/big-diff, edge, small, new
  EXPECT_EQ(s.RightCount, 6);  // big-same, sub, sub/big-diff, edge, small, old
  EXPECT_EQ(s.SameCount, 4);
  EXPECT_EQ(s.NewerCount, 1);
  EXPECT_EQ(s.NewCount, 1);
  EXPECT_EQ(s.RightOnlyCount, 1);
  EXPECT_EQ(face.CountPrefix("Warning -- "), 0);
  // The content pair's row is raised once, while comparing.
  const std::string diff = src + zt::Native("/sub/big-diff.bin");
  EXPECT_EQ(std::count_if(face.rows.begin(), face.rows.end(),
                          [&](const zt::Row& r) { return r.path == diff; }),
            1);
  for (const zt::Row& r : face.rows) {
    if (r.path == diff) {
      EXPECT_EQ(r.status, "Newer");
    }
  }
  // The destination's skip line follows the source's.
  const auto src_skip = std::find(face.log.begin(), face.log.end(),
                                  "Info -- Skipping (excluded): " + JoinPath(src, "skip.me"));
  const auto dst_skip =
      std::find(face.log.begin(), face.log.end(),
                "Info -- Skipping (excluded): " + dst + zt::Native("/sub/skip.me"));
  ASSERT_NE(src_skip, face.log.end());
  ASSERT_NE(dst_skip, face.log.end());
  EXPECT_LT(src_skip, dst_skip);
  // The classified lists stay with the run (its comparison).
  ASSERT_EQ(face.left_count(), 6);
  std::map<std::string, std::string> left;
  for (int32_t i = 0; i < face.left_count(); ++i)
    left[std::string(face.left()[i].RelPath())] = StatusName(face.left()[i].Status);
  EXPECT_EQ(left, (std::map<std::string, std::string>{{"big-same.bin", "Same"},
                                                      {"edge.bin", "Same"},
                                                      {"new.txt", "New"},
                                                      {"small.txt", "Same"},
                                                      {"sub", "Same"},
                                                      {zt::Native("sub/big-diff.bin"), "Newer"}}));
}

TEST(RunThreadTest, AStopDuringTheScanEndsTheRunAsStopped) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  MakeTree(src, 5, 5);
  MakeTree(dst, 5, 5);
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = dir / "logs";
  zt::RunHooks hooks;
  hooks.on_status = [](TSyncRun& run, const std::string& text) {
    if (text.rfind("Scanning", 0) == 0) run.RequestStop();
  };
  zt::RunResult face = zt::RecordRun(o, nullptr, nullptr, hooks);
  EXPECT_EQ(face.finished, 1);
  EXPECT_TRUE(face.summary.Stopped);
  EXPECT_TRUE(face.summary.CouldNotRun);
  EXPECT_TRUE(face.rows.empty());
}

TEST(RunThreadTest, WithoutAnAskHandlerTheMissingDestinationIsCreated) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "new/dst";
  Put(src + "/a.txt", "alpha");
  TSyncOptions o;
  o.Mode = TSyncMode::Synchronize;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = dir / "logs";
  zt::RunResult face;
  face.answers_questions = false;  // a face without an answer of its own
  zt::RecordRun(&face, o);
  EXPECT_EQ(face.finished, 1);
  ASSERT_EQ(face.question_kinds, std::vector<AskKind>{AskKind::kCreateDestination});
  EXPECT_EQ(face.questions[0].rfind("The destination folder does not exist:", 0), 0u)
      << face.questions[0];
  EXPECT_EQ(face.CountPrefix("Info -- Created destination folder: " + dst), 1);
  EXPECT_FALSE(face.summary.Stopped);
  EXPECT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_EQ(zt::ReadFile(dst + "/a.txt"), "alpha");
}

}  // namespace
}  // namespace zemlo
