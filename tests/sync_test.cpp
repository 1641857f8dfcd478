// Synchronize runs end to end on real temporary trees: copies, overwrites, verification, purge,
// holding and the clean-up of held files, the mass-deletion guard, and the failure and stop paths
// driven through the fault-injecting file system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "copy_file.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::HasSubstr;
using testing::ListTree;
using ::testing::Not;
using ::testing::Pair;
using testing::PathExists;
using testing::ReadFile;
using testing::SetMtime;
using testing::TempDir;
using testing::WriteFile;

TEST_F(SyncTest, CopiesNewAndNewerFilesAndKeepsOlderUnlessOverwrite) {
  Put(L("new.txt"), "new", t0_);
  Put(L("sub/deep/newer.txt"), "newer content", t0_ + 100);
  Put(R("sub/deep/newer.txt"), "old", t0_);
  Put(L("older.txt"), "left older", t0_);
  Put(R("older.txt"), "right newer", t0_ + 100);
  Put(L("same.txt"), "same", t0_);
  Put(R("same.txt"), "same", t0_);

  testing::RunResult face = Run();
  const TSyncSummary& s = face.summary;
  EXPECT_FALSE(s.CouldNotRun);
  EXPECT_EQ(s.CopiedCount, 2);
  EXPECT_EQ(s.BytesCopied, 3 + 13);
  EXPECT_EQ(ReadFile(R("new.txt")), "new");
  EXPECT_EQ(ReadFile(R("sub/deep/newer.txt")), "newer content");
  EXPECT_EQ(testing::Mtime(R("sub/deep/newer.txt")), t0_ + 100);
  EXPECT_EQ(ReadFile(R("older.txt")), "right newer");
  EXPECT_THAT(face.log, Contains("Info -- Copied: " + L("new.txt") + " ==> " + R("new.txt")));
  EXPECT_EQ(face.results[L("new.txt")], std::make_pair(std::string("copied"), TRowCode::Done));
  EXPECT_EQ(face.results.count(L("older.txt")), 0u);
  EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
  EXPECT_EQ(face.progress.front(), std::make_pair(0, 2));
  EXPECT_EQ(face.progress.back(), std::make_pair(2, 2));

  options_.Overwrite = true;
  face = Run();
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_EQ(ReadFile(R("older.txt")), "left older");
  EXPECT_THAT(face.log, Contains("Info -- Overwrote (older on dest): " + L("older.txt") + " ==> " +
                                 R("older.txt")));
  EXPECT_EQ(face.results[L("older.txt")].first, "overwritten");
}

TEST_F(SyncTest, NothingToCopyRaisesEmptyProgressAndStartsNoWorker) {
  Put(L("a"), "x", t0_);
  Put(R("a"), "x", t0_);
  testing::RunResult face = Run();
  EXPECT_THAT(face.progress, ElementsAre(std::make_pair(0, 0)));
  EXPECT_EQ(face.CountPrefix("Info -- "), 0);
  EXPECT_THAT(face.log, Contains("Files copied        : 0"));
  EXPECT_THAT(face.log, Contains("Total copied        : 0 B"));
  EXPECT_TRUE(std::none_of(face.statuses.begin(), face.statuses.end(),
                           [](const std::string& s) { return s.rfind("Copying (", 0) == 0; }));
}

TEST_F(SyncTest, ReadOnlyFilesAreReplacedAndCopiesAreNeverReadOnly) {
  Put(L("ro_source.txt"), "from a read-only source", t0_);
  testing::SetReadOnly(L("ro_source.txt"));
  Put(L("ro_dest.txt"), "fresh", t0_ + 10);
  Put(R("ro_dest.txt"), "stale", t0_);
  testing::SetReadOnly(R("ro_dest.txt"));

  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopiedCount, 2);
  for (const char* name : {"ro_source.txt", "ro_dest.txt"}) {
    EXPECT_FALSE(testing::IsReadOnlyFile(R(name))) << name;
  }
  EXPECT_EQ(ReadFile(R("ro_dest.txt")), "fresh");
}

TEST_F(SyncTest, EmptyFoldersAreCreatedOnlyWithCopyEmptyDirs) {
  testing::MakeDirs(L("empty/inner"));
  Put(L("full/f.txt"), "f", t0_);

  testing::RunResult face = Run();
  EXPECT_FALSE(PathExists(R("empty")));
  EXPECT_TRUE(PathExists(R("full/f.txt")));
  EXPECT_EQ(face.CountPrefix("Info -- Directory created: "), 0);

  std::filesystem::remove_all(R("full"));
  options_.CopyEmptyDirs = true;
  face = Run();
  EXPECT_TRUE(PathExists(R("empty/inner")));
  // Every new folder gets its line and row, also those that will hold files.
  EXPECT_EQ(face.CountPrefix("Info -- Directory created: "), 3);
  EXPECT_EQ(face.results[L("empty/inner")].first, "copied");
  EXPECT_EQ(face.results[L("full")].first, "copied");
}

// A file system whose copies of one file change right after they reached their names, as if
// another program wrote to the destination between the copy and its verification.
class TamperingFileSystem : public FaultFileSystem {
 public:
  explicit TamperingFileSystem(std::string victim) : victim_(std::move(victim)) {}
  std::unique_ptr<CopySession> NewCopySession() override {
    class Tampering final : public CopySession {
     public:
      Tampering(std::unique_ptr<CopySession> inner, const std::string& victim)
          : inner_(std::move(inner)), victim_(victim) {}
      CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                           const CopyProgressFn& progress, std::string* err) override {
        const CopyOutcome r = inner_->CopyFile(from, to, target, progress, err);
        if (r == CopyOutcome::kCopied && to.Full() == victim_) copied_ = true;
        return r;
      }
      void Commit(const CommitFailureFn& failed) override {
        inner_->Commit(failed);
        if (copied_) WriteFile(victim_, ReadFile(victim_) + "!");
        copied_ = false;
      }

     private:
      std::unique_ptr<CopySession> inner_;
      const std::string& victim_;
      bool copied_ = false;
    };
    return std::make_unique<Tampering>(FaultFileSystem::NewCopySession(), victim_);
  }

 private:
  std::string victim_;
};

TEST_F(SyncTest, VerifyCountsMatchesAndMismatches) {
  Put(L("good.bin"), std::string(70000, 'g'), t0_);
  Put(L("unreadable.bin"), std::string(70000, 'u'), t0_);
  Put(L("changed.bin"), std::string(70000, 'c'), t0_);
  options_.Verify = true;
  TamperingFileSystem fs(R("changed.bin"));
  // The copy of unreadable.bin cannot be read back; changed.bin's differs from its source.
  fs.FailOn(FaultFileSystem::Op::kRead, R("unreadable.bin"));
  testing::RunResult face = Run(&fs);
  const TSyncSummary& s = face.summary;
  EXPECT_EQ(s.CopiedCount, 3);
  EXPECT_EQ(s.VerifiedCount, 1);
  EXPECT_EQ(s.VerifyFailures, 2);
  EXPECT_EQ(s.ErrorCount, 2);
  EXPECT_EQ(s.BytesCopied, 210000);  // the scanned sizes, verified or not
  EXPECT_THAT(face.log, Contains("Info -- Verify (MD5): " + R("good.bin") + " -> OK"));
  // A digest that could not be read says why; a mismatch is its own reason.
  EXPECT_THAT(face.log, Contains("Error -- Verify (MD5): " + R("unreadable.bin") +
                                 " -> FAILED (Injected failure)"));
  for (const char* name : {"changed.bin"}) {
    EXPECT_THAT(face.log, Contains("Error -- Verify (MD5): " + R(name) + " -> FAILED")) << name;
    EXPECT_EQ(face.results[L(name)],
              std::make_pair(std::string("VERIFY FAILED"), TRowCode::Failed));
    EXPECT_TRUE(PathExists(R(name)));  // the copied file stays
  }
  EXPECT_EQ(face.log.back(), "*** Completed with 2 error(s). ***");
  EXPECT_THAT(face.log, Contains("Verified (MD5)      : 1"));
  EXPECT_THAT(face.log, Contains("Verify failures     : 2"));
}

TEST_F(SyncTest, FailedCopyIsCountedAndLeavesTheOldFile) {
  Put(L("a.txt"), "new a", t0_ + 10);
  Put(R("a.txt"), "old a", t0_);
  Put(L("b.txt"), "b", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kCopy, L("a.txt"));
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.CopyFailures, 1);
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(ReadFile(R("a.txt")), "old a");
  EXPECT_THAT(face.log, Contains("Error -- Copy failed: " + L("a.txt") + " ==> " + R("a.txt") +
                                 " (Injected failure)"));
  EXPECT_EQ(face.results[L("a.txt")].first, "COPY FAILED");
}

// Fifty failed copies are tolerated; the fifty-first ends the run without a summary. The abort
// line ends the log, and its count is that of the failed copies above it, whatever the workers
// had under way when it was decided.
TEST_F(SyncTest, TooManyCopyFailuresAbort) {
  const struct {
    int files;
    int threads;
  } cases[] = {{50, 2}, {51, 2}, {53, 5}, {200, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.threads) + " threads");
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    testing::MakeDirs(R());
    for (int i = 0; i < c.files; ++i) Put(L("f" + std::to_string(100 + i)), "x", t0_);
    FaultFileSystem fs;
    fs.FailWhen(FaultFileSystem::Op::kCopy, [](const std::string&) { return true; });
    options_.CopyThreads = c.threads;
    testing::RunResult face = Run(&fs);
    const int failed_lines = face.CountPrefix("Error -- Copy failed: ");
    if (c.files == 50) {
      EXPECT_FALSE(face.summary.CouldNotRun);
      EXPECT_EQ(failed_lines, 50);
      EXPECT_EQ(face.log.back(), "*** Completed with 50 error(s). ***");
    } else {
      EXPECT_TRUE(face.summary.CouldNotRun);
      EXPECT_FALSE(face.summary.Stopped);
      EXPECT_EQ(failed_lines, 51);
      EXPECT_EQ(face.summary.CopyFailures, 51);
      EXPECT_EQ(face.log.back(),
                "Error -- Too many copy failures (51). Aborting -- please check the "
                "destination path, permissions and free space.");
      EXPECT_EQ(face.CountPrefix("Error -- Too many copy failures"), 1);
      EXPECT_EQ(face.CountPrefix("-------------------- Summary"), 0);
      EXPECT_EQ(face.CountPrefix("***"), 0);
    }
  }
}

TEST_F(SyncTest, ProgressAndStatusEveryFiftyTasksAndAtTheLast) {
  for (int i = 0; i < 120; ++i) Put(L("f" + std::to_string(1000 + i)), "x", t0_);
  options_.CopyThreads = 3;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopiedCount, 120);
  // Every fifty files logged, the count of copies the workers have completed: at least the
  // files logged, and never going back.
  EXPECT_THAT(face.progress,
              ElementsAre(Pair(0, 120), Pair(Ge(50), 120), Pair(Ge(100), 120), Pair(120, 120)));
  for (std::size_t i = 1; i < face.progress.size(); ++i) {
    EXPECT_LE(face.progress[i - 1].first, face.progress[i].first) << i;
  }
  EXPECT_THAT(face.statuses, Contains("Copying (3 threads)... 120 / 120"));
}

// Workers take runs of files of one folder and make each run's folder themselves: with many
// folders of uneven size (some longer than a run, one folder only deep inside another) and
// several workers, every file lands in its own folder with its own content and one log line,
// and every folder made is made like its source folder.
TEST_F(SyncTest, FilesOfManyFoldersLandInTheirOwnFolders) {
  std::vector<std::string> files;
  for (int d = 0; d < 12; ++d) {
    const std::string folder =
        (d % 3 == 0 ? "top" + std::to_string(d) : "nest/d" + std::to_string(d) + "/e");
    for (int f = 0; f < 7 * d + 1; ++f)
      files.push_back(testing::Native(folder + "/f" + std::to_string(f)));
  }
  files.push_back("root-file");
  for (const std::string& f : files) Put(L(f), "content of " + f, t0_);
#ifndef _WIN32
  ASSERT_EQ(::chmod(L("nest/d4").c_str(), 0750), 0);
#endif
  options_.CopyThreads = 4;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopiedCount, static_cast<int32_t>(files.size()));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(ListTree(R()), files);
  for (const std::string& f : files) {
    EXPECT_EQ(ReadFile(R(f)), "content of " + f);
    EXPECT_EQ(face.CountPrefix("Info -- Copied: " + L(f) + " ==> " + R(f)), 1) << f;
  }
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(R("nest/d4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
#endif
}

TEST_F(SyncTest, WorkersNeverOutnumberTasks) {
  Put(L("a"), "1", t0_);
  Put(L("b"), "2", t0_);
  options_.CopyThreads = 3;
  testing::RunResult face = Run();
  EXPECT_THAT(face.statuses, Contains("Copying (2 threads)... 2 / 2"));
}

TEST_F(SyncTest, OneWorkerIsOneThreadInTheStatus) {
  Put(L("a"), "1", t0_);
  options_.CopyThreads = 3;
  testing::RunResult face = Run();
  EXPECT_THAT(face.statuses, Contains("Copying (1 thread)... 1 / 1"));
}

TEST_F(SyncTest, PurgeDeletesRightOnlyFilesThenFoldersDeepestFirst) {
  Put(L("keep.txt"), "k", t0_);
  Put(R("keep.txt"), "k", t0_);
  Put(R("gone/a.txt"), "a", t0_);
  Put(R("gone/sub/b.txt"), "b", t0_);
  testing::SetReadOnly(R("gone/sub/b.txt"));
  for (int i = 0; i < 3; ++i) Put(R("pad" + std::to_string(i)), "p", t0_);
  for (int i = 0; i < 3; ++i) Put(L("pad" + std::to_string(i)), "p", t0_);
  options_.Purge = true;
  testing::RunResult face = Run();
  const TSyncSummary& s = face.summary;
  EXPECT_EQ(s.PurgedCount, 2);
  EXPECT_EQ(s.DirsRemoved, 2);
  EXPECT_FALSE(PathExists(R("gone")));
  EXPECT_THAT(face.log, Contains("Info -- Purged: " + R("gone/sub/b.txt")));
  auto sub =
      std::find(face.log.begin(), face.log.end(), "Info -- Removed directory: " + R("gone/sub"));
  auto top = std::find(face.log.begin(), face.log.end(), "Info -- Removed directory: " + R("gone"));
  EXPECT_LT(sub, top);
  EXPECT_EQ(face.results[R("gone/a.txt")],
            std::make_pair(std::string("purged"), TRowCode::RightOnly));
  EXPECT_THAT(face.log, Contains("Files purged        : 2"));
  EXPECT_THAT(face.log, Contains("Directories removed : 2"));
}

TEST_F(SyncTest, FolderHoldingAnExcludedItemCannotBeRemoved) {
  Put(L("x"), "x", t0_);
  Put(R("x"), "x", t0_);
  Put(R("old/skip.me"), "s", t0_);
  options_.Purge = true;
  options_.Exclude = "skip.me";
  testing::RunResult face = Run();
  EXPECT_THAT(face.log, Contains("Error -- Remove directory failed (not empty?): " + R("old") +
                                 " (Directory not empty)"));
  EXPECT_EQ(face.results[R("old")].first, "PURGE FAILED");
  EXPECT_EQ(face.summary.DirRemoveFailures, 1);
  EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");  // not a counted error
}

TEST_F(SyncTest, PurgeFailureIsLoggedAndTheRunGoesOn) {
  Put(L("x"), "x", t0_);
  Put(R("x"), "x", t0_);
  Put(R("stuck"), "s", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kDelete, R("stuck"));
  options_.Purge = true;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.PurgeFailures, 1);
  EXPECT_THAT(face.log, Contains("Error -- Purge failed: " + R("stuck") + " (Injected failure)"));
  // A file the destination should have lost but kept is a failure of the run, not a success.
  EXPECT_EQ(face.summary.ErrorCount, 1);
  EXPECT_EQ(face.log.back(), "*** Completed with 1 error(s). ***");
}

TEST_F(SyncTest, HoldMovesFilesBelowTheHoldingFolderWithTheMomentOfHolding) {
  Put(L("x"), "x", t0_);
  Put(R("x"), "x", t0_);
  Put(R("dir/one.txt"), "1", t0_);
  Put(R("dir/two.txt"), "2", t0_);
  Put(L("y"), "y", t0_);
  Put(R("y"), "y", t0_);
  Put(L("z"), "y", t0_);
  Put(R("z"), "y", t0_);
  Put(R("dir/one.txt.old"), "", t0_);  // keeps right-only files at exactly half: no question
  Put(L("w"), "w", t0_);
  Put(R("w"), "w", t0_);
  options_.Purge = true;
  options_.DelayDeletions = true;
  std::int64_t before = std::time(nullptr);
  testing::RunResult face = Run();
  EXPECT_TRUE(face.questions.empty());
  EXPECT_EQ(face.summary.HeldCount, 3);
  EXPECT_EQ(face.summary.DirsRemoved, 1);
  EXPECT_FALSE(PathExists(R("dir")));
  EXPECT_EQ(ReadFile(Holding("dir/one.txt")), "1");
  std::int64_t held_at = testing::Mtime(Holding("dir/two.txt"));
  EXPECT_GE(held_at, before - 2);
  EXPECT_LE(held_at, std::time(nullptr));
  EXPECT_THAT(face.log, Contains("Info -- Held for delayed deletion: " + R("dir/one.txt")));
  EXPECT_EQ(face.results[R("dir/two.txt")].first, "held");
  EXPECT_THAT(face.log, Contains("Held for deletion   : 3"));
  EXPECT_THAT(face.log, Contains("Delayed deletion        : Yes (7 days)"));
  // The holding folder is never compared, listed or purged by later runs.
  face = Run();
  EXPECT_EQ(face.summary.RightOnlyCount, 0);
  EXPECT_TRUE(PathExists(Holding("dir/one.txt")));
}

TEST_F(SyncTest, HoldingTheSamePathAgainKeepsBothVersionsEachWithItsOwnDay) {
  Put(L("k1"), "k", t0_);
  Put(R("k1"), "k", t0_);
  Put(R("again.txt"), "second", t0_);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  Put(Holding("again.txt"), "first", now - 2 * kDay);
  const std::int64_t first_held = testing::Mtime(Holding("again.txt"));
  testing::SetReadOnly(Holding("again.txt"));
  options_.Purge = true;
  options_.DelayDeletions = true;
  options_.DelayDays = 5;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.HeldCount, 1);
  EXPECT_EQ(ReadFile(Holding("again.txt")), "first") << "an earlier held version is never lost";
  EXPECT_EQ(testing::Mtime(Holding("again.txt")), first_held);
  const std::vector<std::string> names = testing::ListNames(Holding());
  ASSERT_EQ(names.size(), 2u);
  const std::string& second = names[0] == "again.txt" ? names[1] : names[0];
  EXPECT_TRUE(second.starts_with("again (held ") && second.ends_with(").txt")) << second;
  EXPECT_EQ(ReadFile(Holding(second)), "second");
  EXPECT_GT(testing::Mtime(Holding(second)), t0_);

  // A third version gets a name of its own too, and the oldest one expires on its own day.
  Put(R("again.txt"), "third", t0_);
  SetMtime(Holding("again.txt"), now - 6 * kDay);
  testing::RunResult again = Run();
  EXPECT_EQ(again.summary.HeldCount, 1);
  EXPECT_EQ(again.summary.HeldExpiredCount, 1);
  EXPECT_FALSE(PathExists(Holding("again.txt")));
  std::vector<std::string> contents;
  for (const std::string& n : testing::ListNames(Holding()))
    contents.push_back(ReadFile(Holding(n)));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"second", "third"}));
}

TEST_F(SyncTest, HoldFailureWhenTheHoldingSubfolderCannotBeMade) {
  Put(L("k1"), "k", t0_);
  Put(R("k1"), "k", t0_);
  Put(R("sub/h.txt"), "h", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kCreateFolders, Holding("sub"));
  options_.Purge = true;
  options_.DelayDeletions = true;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.HoldFailures, 1);
  EXPECT_TRUE(PathExists(R("sub/h.txt")));
  EXPECT_THAT(face.log, Contains("Error -- Failed to hold for delayed deletion: " + R("sub/h.txt") +
                                 " (Injected failure)"));
  EXPECT_EQ(face.results[R("sub/h.txt")].first, "HOLD FAILED");
}

TEST_F(SyncTest, HoldFallsBackToCopyWhenTheMoveFails) {
  Put(L("k1"), "k", t0_);
  Put(R("k1"), "k", t0_);
  Put(R("m.txt"), "moved by copy", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kMove, R("m.txt"));
  options_.Purge = true;
  options_.DelayDeletions = true;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.HeldCount, 1);
  EXPECT_FALSE(PathExists(R("m.txt")));
  EXPECT_EQ(ReadFile(Holding("m.txt")), "moved by copy");
}

// A hold that cannot finish leaves the file where it was and nothing of it in the holding folder
// that the clean-up could take for an expired held file. Each file is old enough to expire at
// once if it were held with its own time.
TEST_F(SyncTest, HoldThatCannotFinishKeepsTheFileInPlace) {
  const std::int64_t old = std::time(nullptr) - 30 * kDay;
  struct Case {
    const char* name;
    std::function<void(FaultFileSystem&)> faults;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"time of the held file cannot be set",
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kSetTime, Holding("m.txt")); },
       "the time of the held file could not be set: Injected failure"},
      {"moved by copy, original cannot be deleted",
       [&](FaultFileSystem& fs) {
         fs.FailOn(FaultFileSystem::Op::kMove, R("m.txt"));
         fs.FailOn(FaultFileSystem::Op::kDelete, R("m.txt"));
       },
       "Injected failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(R());
    Put(L("k1"), "k", t0_);
    Put(R("k1"), "k", t0_);
    Put(R("m.txt"), "only copy", old);
    FaultFileSystem fs;
    c.faults(fs);
    options_.Purge = true;
    options_.DelayDeletions = true;
    options_.DelayDays = 3;
    testing::RunResult face = Run(&fs);
    EXPECT_EQ(face.summary.HoldFailures, 1);
    EXPECT_EQ(face.summary.HeldExpiredCount, 0);
    EXPECT_EQ(ReadFile(R("m.txt")), "only copy");
    EXPECT_EQ(testing::Mtime(R("m.txt")), old);
    EXPECT_FALSE(PathExists(Holding("m.txt")));
    EXPECT_THAT(face.log, Contains("Error -- Failed to hold for delayed deletion: " + R("m.txt") +
                                   " (" + c.reason + ")"));
  }
}

// An earlier held version whose name cannot be looked at is not taken for a free name: the move
// would replace it.
TEST_F(SyncTest, HoldFailsWhenTheHeldNameCannotBeExamined) {
  const std::int64_t now = std::time(nullptr);
  Put(L("k1"), "k", t0_);
  Put(R("k1"), "k", t0_);
  Put(R("m.txt"), "newer version", t0_);
  Put(Holding("m.txt"), "earlier version", now - 3600);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kLookup, Holding("m.txt"), "Permission denied");
  options_.Purge = true;
  options_.DelayDeletions = true;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.HoldFailures, 1);
  EXPECT_EQ(ReadFile(Holding("m.txt")), "earlier version");
  EXPECT_EQ(ReadFile(R("m.txt")), "newer version");
  EXPECT_THAT(face.log, Contains("Error -- Failed to hold for delayed deletion: " + R("m.txt") +
                                 " (Permission denied)"));
}

// The age of a held file is whole days between now and its last-write time, either way.
TEST_F(SyncTest, CleanUpDeletesHeldFilesByWholeDays) {
  const std::int64_t now = std::time(nullptr);
  Put(Holding("a/stays.txt"), "s", now - 3 * kDay + 3600);  // 2 days 23 hours
  Put(Holding("a/b/goes.txt"), "g", now - 3 * kDay - 2);    // 3 days (packed to 2 s)
  Put(Holding("future.txt"), "f", now + 3 * kDay + 4);      // 3 days ahead
  options_.DelayDeletions = true;  // without Purge: the clean-up still runs
  options_.DelayDays = 3;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.HeldExpiredCount, 2);
  EXPECT_TRUE(PathExists(Holding("a/stays.txt")));
  EXPECT_FALSE(PathExists(Holding("a/b")));
  EXPECT_FALSE(PathExists(Holding("future.txt")));
  EXPECT_THAT(face.log,
              Contains("Info -- Delayed deletion elapsed, removed: " + Holding("a/b/goes.txt")));
  EXPECT_THAT(face.log, Contains("Held files elapsed & removed : 2"));
  EXPECT_EQ(face.CountPrefix("Held for deletion"), 0);
  EXPECT_THAT(face.statuses, Contains("Cleaning delayed-deletion holding folder..."));

  // A clean-up that empties everything removes the holding folder itself.
  options_.DelayDays = 1;
  face = Run();
  EXPECT_FALSE(PathExists(Holding()));
  // No holding folder: no status and no line.
  face = Run();
  EXPECT_THAT(face.statuses, Not(Contains("Cleaning delayed-deletion holding folder...")));
}

TEST_F(SyncTest, MassDeletionGuardAsksAboveHalf) {
  for (int right_only : {5, 6}) {
    SCOPED_TRACE(right_only);
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    testing::MakeDirs(L());
    for (int i = 0; i < 10; ++i) {
      Put(R("f" + std::to_string(i)), "x", t0_);
      if (i >= right_only) Put(L("f" + std::to_string(i)), "x", t0_);
    }
    testing::MakeDirs(R("only_dirs_do_not_count"));
    options_.Purge = true;
    testing::RunResult face;
    face = Run(FileSystem::Default(), [](TSyncRun&, testing::RunResult& f) { f.answer = false; });
    if (right_only == 5) {
      EXPECT_TRUE(face.questions.empty());
      EXPECT_EQ(face.summary.PurgedCount, 5);
    } else {
      EXPECT_THAT(
          face.log,
          Contains(
              "WARNING -- 6 of 10 files on the destination (60%) would be deleted by this purge."));
      ASSERT_EQ(face.questions.size(), 1u);
      EXPECT_THAT(face.questions[0],
                  HasSubstr("DELETE 6 of the 10 files on the destination (60%)"));
      EXPECT_THAT(face.log, Contains("Cancelled -- mass-deletion warning declined by user."));
      EXPECT_TRUE(face.summary.CouldNotRun);
      EXPECT_TRUE(face.summary.Stopped);
      EXPECT_TRUE(PathExists(R("f0")));
      EXPECT_EQ(face.CountPrefix("***"), 0);
    }
  }
}

// A stop that comes before the change steps skips them; the run is partial, not a success.
TEST_F(SyncTest, StopBeforeTheChangeStepsSkipsThemAndEndsAsStopped) {
  Put(L("new.txt"), "n", t0_);
  Put(R("old.txt"), "o", t0_);
  Put(L("k"), "k", t0_);
  Put(R("k"), "k", t0_);
  options_.Purge = true;
  testing::RunResult face = Run(FileSystem::Default(), [](TSyncRun& run, testing::RunResult& f) {
    f.on_status = [&run](const std::string& text) {
      if (text == "Listing differences...") run.RequestStop();
    };
  });
  EXPECT_TRUE(face.summary.Stopped);
  EXPECT_FALSE(face.summary.CouldNotRun);
  EXPECT_TRUE(PathExists(R("old.txt")));
  EXPECT_FALSE(PathExists(R("new.txt")));
  EXPECT_EQ(face.log.back(), "*** Stopped by user -- results are partial. ***");
}

// A stop in the middle of a large copy cancels it within one chunk; the file it was replacing
// stays as it was and no temporary file is left behind.
TEST_F(SyncTest, StopDuringALargeCopyKeepsTheOldFile) {
  const std::string big(24u << 20, 'N');
  Put(L("big.bin"), big, t0_ + 100);
  Put(R("big.bin"), "the old content", t0_);
  FaultFileSystem fs;
  TSyncRun* running = nullptr;
  fs.OnCopyChunk([&](const std::string&, std::int64_t done) {
    if (done > 0 && running) running->RequestStop();
  });
  testing::RunResult face = Run(&fs, [&](TSyncRun& run, testing::RunResult&) { running = &run; });
  EXPECT_TRUE(face.summary.Stopped);
  EXPECT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.log.back(), "*** Stopped by user -- results are partial. ***");
  EXPECT_EQ(ReadFile(R("big.bin")), "the old content");
  EXPECT_THAT(testing::ListNames(R()), ElementsAre("big.bin"));
}

// A source file written to while it is copied (a log being appended to) is put in place with a
// warning, and the copy carries the time the source had when the copy began, so that the next
// run copies it again; a file left alone gets no warning.
TEST_F(SyncTest, FileChangedWhileBeingCopiedIsReportedAndCopiedAgain) {
  Put(L("grow.log"), "first lines\n", t0_);
  Put(L("steady.txt"), "steady", t0_);
  FaultFileSystem fs;
  std::atomic<bool> appended{false};
  fs.OnCopyChunk([&](const std::string& from, std::int64_t) {
    if (from != L("grow.log") || appended.exchange(true)) return;
    std::ofstream(L("grow.log"), std::ios::app | std::ios::binary) << "a line written meanwhile\n";
    SetMtime(L("grow.log"), t0_ + 60);
  });
  testing::RunResult face = Run(&fs);
  EXPECT_TRUE(appended.load());
  EXPECT_THAT(face.log, Contains("Info -- Copied: " + L("grow.log") + " ==> " + R("grow.log")));
  EXPECT_THAT(face.log, Contains("Warning -- Changed while it was being copied: " + L("grow.log")));
  EXPECT_EQ(face.CountPrefix("Warning -- Changed while it was being copied: "), 1);
  EXPECT_EQ(testing::Mtime(R("grow.log")), t0_);
  EXPECT_EQ(face.summary.CopiedCount, 2);

  testing::RunResult again = Run();
  EXPECT_EQ(again.summary.CopiedCount, 1);
  EXPECT_THAT(again.log, Contains("Info -- Copied: " + L("grow.log") + " ==> " + R("grow.log")));
  EXPECT_EQ(again.CountPrefix("Warning -- Changed while it was being copied: "), 0);
  EXPECT_EQ(ReadFile(R("grow.log")), "first lines\na line written meanwhile\n");
}

// Folders that could not be listed: nothing below an unlisted source folder is purged or held,
// and nothing is copied into an unlisted destination folder.
TEST_F(SyncTest, UnlistedFoldersProtectTheDestination) {
  Put(L("locked/a.txt"), "a", t0_);
  Put(R("locked/a.txt"), "a", t0_);
  Put(L("open/b.txt"), "b", t0_);
  Put(R("open/b.txt"), "b", t0_);
  Put(L("hidden/new.txt"), "n", t0_);
  Put(R("hidden/new.txt"), "precious", t0_ - 100);
  Put(L("k1"), "k", t0_);
  Put(R("k1"), "k", t0_);
  Put(L("k2"), "k", t0_);
  Put(R("k2"), "k", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kList, L("locked"), "Permission denied");
  fs.FailOn(FaultFileSystem::Op::kList, R("hidden"), "Permission denied");
  options_.Purge = true;
  testing::RunResult face = Run(&fs);
  EXPECT_THAT(face.log, Contains("Warning -- Could not list folder: " + L("locked") +
                                 " (Permission denied)"));
  EXPECT_THAT(face.log, Contains("Warning -- Could not list folder: " + R("hidden") +
                                 " (Permission denied)"));
  EXPECT_TRUE(PathExists(R("locked/a.txt")));
  EXPECT_EQ(face.summary.PurgedCount, 0);
  EXPECT_THAT(face.log, Contains("Warning -- Not purged, its source folder could not be listed: " +
                                 R("locked/a.txt")));
  EXPECT_EQ(ReadFile(R("hidden/new.txt")), "precious");
  EXPECT_THAT(face.log,
              Contains("Warning -- Not copied, its destination folder could not be listed: " +
                       R("hidden/new.txt")));
  EXPECT_EQ(face.summary.CopiedCount, 0);
  // The face hears it for the row, with the reason, rather than a row left as if to be copied.
  EXPECT_EQ(face.not_done,
            (std::map<std::string, std::string>{
                {L("hidden/new.txt"), "its destination folder could not be listed"}}));
}

TEST_F(SyncTest, UnlistableSourceRootProtectsTheWholeDestination) {
  for (int i = 0; i < 4; ++i) Put(R("r" + std::to_string(i)), "r", t0_);
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kList, L(), "Permission denied");
  options_.Purge = true;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.PurgedCount, 0);
  EXPECT_EQ(testing::ListNames(R()).size(), 4u);
}

TEST_F(SyncTest, SymbolicLinksAreCopiedAsLinks) {
  Put(L("target.txt"), "t", t0_);
  if (!testing::SymlinksShown()) GTEST_SKIP() << testing::kNoSymlinks;
  ASSERT_TRUE(testing::MakeSymlink("target.txt", L("link")));
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopiedCount, 2);
  EXPECT_EQ(testing::ReadSymlink(R("link")), "target.txt");
}

TEST_F(SyncTest, ReusedComparisonCopiesWithoutScanning) {
  Put(L("n.txt"), "n", t0_);
  TComparison comparison;
  options_.Mode = TSyncMode::Compare;
  comparison = Run().comparison;
  ASSERT_FALSE(comparison.empty());
  options_.Mode = TSyncMode::Synchronize;
  FaultFileSystem fs;
  testing::RunResult face = Run(
      &fs, [&](TSyncRun& run, testing::RunResult&) { run.ReuseComparison(std::move(comparison)); });
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kList), 0);
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_EQ(ReadFile(R("n.txt")), "n");
}

TEST(CopyFileWithProgressTest, ReportsThrottledPercentagesAndAlwaysTheHundred) {
  TempDir tmp;
  WriteFile(tmp / "empty", "");
  WriteFile(tmp / "big", std::string(9u << 20, 'x'));
  std::vector<int32_t> seen;
  ASSERT_EQ(CopyOutcome::kCopied,
            CopyFileWithProgress(FileSystem::Default(), tmp.At("empty"),
                                 tmp.At(testing::Native("out/empty")), CopyTarget::kReplace,
                                 [&](int32_t p) { seen.push_back(p); }, {}));
  EXPECT_THAT(seen, ElementsAre(100));
  seen.clear();
  ASSERT_EQ(
      CopyOutcome::kCopied,
      CopyFileWithProgress(FileSystem::Default(), tmp.At("big"), tmp.At(testing::Native("out/big")),
                           CopyTarget::kReplace, [&](int32_t p) { seen.push_back(p); }, {}));
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The manual form may have no percentage method at all.
  EXPECT_EQ(CopyOutcome::kCopied, CopyFileWithProgress(FileSystem::Default(), tmp.At("big"),
                                                       tmp.At(testing::Native("out/again")),
                                                       CopyTarget::kReplace, {}, {}));
  EXPECT_EQ(ReadFile(tmp / "out/again").size(), 9u << 20);
}

}  // namespace
}  // namespace zemlo
