// Whole runs over hostile trees: entries that cannot be examined, links standing where folders
// are needed (and swapped in while the run goes on), paths deeper than PATH_MAX, names that hold
// line feeds or bytes that are not UTF-8, threads that cannot start, a stop while copies finish,
// files that vanish, a file where a folder was, held versions, private folders and the remains
// of runs that were killed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "platform/thread.h"
#include "scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"
#include "tests/support/sync_fixture.h"

namespace zemlo {
namespace {
using ::testing::Contains;

using testing::FileLines;
using testing::ListTree;
using testing::ModeOf;
using testing::PathExists;
using testing::ReadFile;
using testing::RunningAsRoot;
using testing::RunUnprivileged;
using testing::WriteFile;

// Lets every thread start again when a test that refused some ends, also on a failure.
struct StartFailureScope {
  explicit StartFailureScope(std::function<bool(const Thread&)> fail) {
    Thread::SetStartFailureForTesting(std::move(fail));
  }
  ~StartFailureScope() { Thread::SetStartFailureForTesting({}); }
};

class TreeSafetyTest : public SyncTest {
 protected:
  std::string Outside(const std::string& rel = "") const {
    return rel.empty() ? tmp_.path() + "/outside" : tmp_ / ("outside/" + rel);
  }
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
};

// ---------------------------------------------------------------------------------------------
// An entry that cannot be examined is not an entry that vanished.

TEST_F(TreeSafetyTest, FolderWhoseEntriesCannotBeExaminedIsUnlistedAndNothingBelowIsPurged) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    Put(L(std::string("photos/") + name), name, t0_);
    Put(R(std::string("photos/") + name), name, t0_);
  }
  Put(L("keep.txt"), "k", t0_);
  Put(R("keep.txt"), "k", t0_);
  // Readable but not searchable, as "chmod -R a-x" leaves it: the names list, nothing else does.
  ASSERT_EQ(::chmod(L("photos").c_str(), 0644), 0);
  options_.Purge = true;
  options_.AllowMassDeletion = true;
  // The run goes as an unprivileged user, for whom the permission bits apply.
  const int code = RunUnprivileged(
      [&] {
        testing::RunResult face = Run();
        return face.summary.CouldNotRun ? 3 : face.summary.ErrorCount > 0 ? 2 : 0;
      },
      {tmp_.path()});
  ::chmod(L("photos").c_str(), 0755);
  EXPECT_EQ(code, 2) << "a folder that could not be listed is an error of the run";
  EXPECT_EQ(ListTree(R()),
            (std::vector<std::string>{"keep.txt", "photos/a.jpg", "photos/b.jpg", "photos/c.jpg"}));
  std::vector<std::string> log;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_ / "logs"))
    if (entry.path().extension() == ".log") log = FileLines(entry.path());
  EXPECT_THAT(log, ::testing::Contains("Warning -- Could not list folder: " + L("photos") +
                                       " (Permission denied)"));
  EXPECT_THAT(log, ::testing::Contains("*** Completed with 1 error(s). ***"));
}

TEST_F(TreeSafetyTest, UnlistedFoldersCountAsErrorsInCompareAndSynchronize) {
  Put(L("open/a.txt"), "a", t0_);
  Put(L("closed/b.txt"), "b", t0_);
  Put(R("closed2/c.txt"), "c", t0_);
  for (TSyncMode mode : {TSyncMode::Compare, TSyncMode::Synchronize}) {
    SCOPED_TRACE(static_cast<int>(mode));
    options_.Mode = mode;
    FaultFileSystem fs;
    fs.FailOn(FaultFileSystem::Op::kList, L("closed"), "Permission denied");
    fs.FailOn(FaultFileSystem::Op::kList, R("closed2"), "Input/output error");
    testing::RunResult face = Run(&fs);
    EXPECT_EQ(face.summary.ErrorCount, 2);
    EXPECT_FALSE(face.summary.CouldNotRun);
    EXPECT_EQ(face.log.back(), "*** Completed with 2 error(s). ***");
  }
}

// ---------------------------------------------------------------------------------------------
// Nothing is created, written, renamed or deleted through a link.

TEST_F(TreeSafetyTest, DestinationLinkToAnOutsideFolderIsNeverWrittenThrough) {
  // The destination's "sub" leads outside; the source has a real folder "sub" with an older x.
  Put(Outside("x"), "newer outside content", t0_ + 100);
  Put(L("sub/x"), "older source content", t0_);
  Put(L("sub/empty/.keep-dir-only"), "", t0_);
  std::filesystem::remove(L("sub/empty/.keep-dir-only"));
  Link(Outside(), R("sub"));
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purge" : "no purge");
    options_.Purge = purge;
    options_.CopyEmptyDirs = true;
    testing::RunResult face = Run();
    EXPECT_EQ(ReadFile(Outside("x")), "newer outside content");
    EXPECT_EQ(ListTree(Outside()), std::vector<std::string>{"x"});
    EXPECT_FALSE(PathExists(Outside("empty")));
    if (!purge) {
      // A link where the source has a folder: named once, nothing copied into or through it.
      EXPECT_EQ(face.CountPrefix("Warning -- Not synchronized, a file on the destination"), 1);
      EXPECT_EQ(face.summary.CopyFailures, 0);
      // The face hears it for the folder and for each file below it.
      EXPECT_EQ(face.not_done.count(L("sub")), 1u);
      EXPECT_EQ(face.not_done[L("sub/x")],
                "the destination has a file where the source has a folder above it");
    } else {
      // With Purge the link itself goes (never what it points to) and the folder takes its place.
      EXPECT_THAT(face.log, Contains("Info -- Purged: " + R("sub")));
      EXPECT_EQ(ReadFile(R("sub/x")), "older source content");
      EXPECT_TRUE(std::filesystem::is_directory(R("sub/empty")));
      EXPECT_FALSE(std::filesystem::is_symlink(R("sub")));
    }
  }
}

TEST_F(TreeSafetyTest, FolderSwappedForALinkDuringTheRunIsNotFollowedOnEitherSide) {
  Put(Outside("secret"), "outside secret", t0_);
  Put(Outside("victim"), "outside victim", t0_ + 100);
  Put(L("s/secret"), "source copy", t0_);
  Put(L("d/victim"), "source victim", t0_);
  Put(R("d/other"), "o", t0_);
  FaultFileSystem fs;
  // Just before the copies start, a user swaps the source folder "s" and the destination folder
  // "d" for links to an outside folder.
  std::atomic<bool> swapped{false};
  fs.FailWhen(FaultFileSystem::Op::kCopy, [&](const std::string&) {
    if (!swapped.exchange(true)) {
      std::filesystem::rename(L("s"), tmp_ / "s.moved");
      std::filesystem::rename(R("d"), tmp_ / "d.moved");
      Link(Outside(), L("s"));
      Link(Outside(), R("d"));
    }
    return false;
  });
  options_.CopyThreads = 1;
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(ReadFile(Outside("victim")), "outside victim");
  EXPECT_EQ(ListTree(Outside()), (std::vector<std::string>{"secret", "victim"}));
  EXPECT_FALSE(PathExists(R("s/secret"))) << "the outside secret must never reach the backup";
  EXPECT_EQ(face.summary.CopiedCount, 0);
  EXPECT_EQ(face.summary.CopyFailures, 2);
  EXPECT_EQ(face.CountPrefix("Error -- Copy failed: "), 2);
  EXPECT_THAT(face.log, ::testing::Contains(::testing::HasSubstr("symbolic link")));
}

TEST_F(TreeSafetyTest, HoldingFolderThatIsALinkIsNeitherUsedNorCleaned) {
  Put(Outside("old.txt"), "old", t0_);  // old enough to have expired, were it held
  Link(Outside(), Holding());
  Put(L("k"), "k", t0_);
  Put(R("k"), "k", t0_);
  Put(R("gone.txt"), "g", t0_);
  options_.Purge = true;
  options_.DelayDeletions = true;
  options_.DelayDays = 1;
  testing::RunResult face = Run();
  EXPECT_TRUE(PathExists(Outside("old.txt")));
  EXPECT_EQ(ReadFile(R("gone.txt")), "g") << "a file that cannot be held is kept";
  EXPECT_EQ(face.summary.HoldFailures, 1);
  EXPECT_EQ(face.summary.ErrorCount, 1) << "a file that could not be held fails the run";
  EXPECT_EQ(face.summary.HeldExpiredCount, 0);
  EXPECT_EQ(face.CountPrefix("Warning -- The holding folder is not a real folder"), 1);
  EXPECT_THAT(face.log, Contains("Error -- Failed to hold for delayed deletion: " + R("gone.txt") +
                                 " (the holding folder is not a real folder)"));
}

// ---------------------------------------------------------------------------------------------
// A thread that cannot start never changes the result.

TEST_F(TreeSafetyTest, ThreadsThatCannotStartAreDoneWithout) {
  struct Case {
    const char* name;
    std::function<bool(const Thread&)> refuse;
  };
  std::atomic<int> starts{0};
  // The run's own thread is the one started on this thread (by TSyncRun::Start); the run starts
  // every other thread from its own.
  const std::thread::id test_thread = std::this_thread::get_id();
  auto the_runs = [test_thread] { return std::this_thread::get_id() == test_thread; };
  const Case cases[] = {
      {"destination scan thread",
       [](const Thread& t) { return dynamic_cast<const TScanThread*>(&t) != nullptr; }},
      {"every thread but the run's", [the_runs](const Thread&) { return !the_runs(); }},
      {"every other copy worker",
       [&starts, the_runs](const Thread& t) {
         return !the_runs() && dynamic_cast<const TScanThread*>(&t) == nullptr && starts++ % 2 == 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    Put(L("older.txt"), "left older", t0_);
    Put(R("older.txt"), "right newer", t0_ + 100);
    for (int i = 0; i < 20; ++i) Put(L("n" + std::to_string(i)), "n", t0_);
    Put(L("big.bin"), std::string(300000, 'b'), t0_);
    Put(R("big.bin"), std::string(300000, 'b'), t0_);
    // Two source folders whose names differ only in case: the scan gives their contents out of
    // key order (d/x before d/a), so the lists must be sorted on whichever thread scanned them,
    // or d/a is taken for right-only.
    Put(L("D/x"), "new", t0_);
    Put(L("d/a"), "same", t0_);
    Put(R("d/a"), "same", t0_);
    options_.Mode = TSyncMode::Synchronize;
    options_.CopyThreads = 4;
    options_.CompareMD5 = false;
    StartFailureScope scope(c.refuse);
    testing::RunResult face = Run();
    EXPECT_EQ(face.summary.RightCount, 4);
    EXPECT_EQ(face.summary.OlderCount, 1);
    EXPECT_EQ(face.summary.NewCount, 22);
    EXPECT_EQ(face.summary.RightOnlyCount, 0);
    EXPECT_EQ(face.summary.CopiedCount, 21);
    EXPECT_EQ(ReadFile(R("older.txt")), "right newer");
    EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
    // A large pair compared by content is hashed whether or not its second thread starts.
    options_.Mode = TSyncMode::Compare;
    options_.CompareMD5 = true;
    testing::RunResult compare = Run();
    EXPECT_EQ(compare.summary.SameCount, 25);
    EXPECT_EQ(compare.CountPrefix("Warning -- Could not MD5-compare"), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// A stop does not hide copies that were made.

TEST_F(TreeSafetyTest, StopReportsEveryCopyThatWasMade) {
  for (int i = 0; i < 300; ++i) Put(L("f" + std::to_string(i)), "content", t0_);
  FaultFileSystem fs;
  std::atomic<int> copies{0};
  TSyncRun* running = nullptr;
  fs.FailWhen(FaultFileSystem::Op::kCopy, [&](const std::string&) {
    if (++copies == 150) running->RequestStop();
    return false;
  });
  options_.CopyThreads = 3;
  testing::RunResult face = Run(&fs, [&](TSyncRun& run, testing::RunResult&) { running = &run; });
  EXPECT_TRUE(face.summary.Stopped);
  const int on_disk = static_cast<int>(ListTree(R()).size());
  EXPECT_GT(on_disk, 0);
  EXPECT_EQ(face.summary.CopiedCount, on_disk);
  EXPECT_EQ(face.CountPrefix("Info -- Copied: "), on_disk);
  EXPECT_EQ(face.summary.CopyFailures, 0) << "a copy the stop cancelled is no failure";
}

// ---------------------------------------------------------------------------------------------
// Paths deeper than PATH_MAX.

// Makes the folders of rel below root one level at a time (each level's name is short enough,
// the whole path is not) and writes content to the file at its end.
void PutDeep(const std::string& root, const std::vector<std::string>& folders,
             const std::string& file, const std::string& content) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (const std::string& f : folders) {
    ::mkdirat(fd, f.c_str(), 0755);
    int next = ::openat(fd, f.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::close(fd);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(out, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(out);
}

std::string ReadDeep(const std::string& root, const std::vector<std::string>& folders,
                     const std::string& file) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& f : folders) {
    int next = ::openat(fd, f.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    if (next < 0) return "<missing>";
    fd = next;
  }
  int in = ::openat(fd, file.c_str(), O_RDONLY);
  ::close(fd);
  if (in < 0) return "<missing>";
  char buf[256];
  ssize_t n = ::read(in, buf, sizeof buf);
  ::close(in);
  return std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
}

TEST_F(TreeSafetyTest, PathsDeeperThanPathMaxAreSynchronizedLikeAnyOther) {
  std::vector<std::string> folders;
  for (int i = 0; i < 24; ++i) folders.push_back(std::string(200, static_cast<char>('a' + i)));
  PutDeep(L(), folders, "deep.txt", "from the depths");
  PutDeep(R(), folders, "gone.txt", "right-only, deep");
  options_.Purge = true;
  options_.AllowMassDeletion = true;
  options_.Verify = true;
  testing::RunResult face = Run();
  EXPECT_EQ(face.CountPrefix("Warning -- Could not list folder"), 0);
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_EQ(face.summary.VerifiedCount, 1);
  EXPECT_EQ(face.summary.PurgedCount, 1);
  EXPECT_EQ(ReadDeep(R(), folders, "deep.txt"), "from the depths");
  EXPECT_EQ(ReadDeep(R(), folders, "gone.txt"), "<missing>");
  // A later compare finds nothing to do.
  options_.Mode = TSyncMode::Compare;
  testing::RunResult again = Run();
  EXPECT_EQ(again.summary.NewCount, 0);
  EXPECT_EQ(again.summary.SameCount, again.summary.LeftCount);
  // GNU rm walks relative to open folders; std::filesystem would stop at PATH_MAX.
  EXPECT_EQ(std::system(("rm -rf " + L() + " " + R()).c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// Names cannot forge lines.

TEST_F(TreeSafetyTest, NamesWithLineFeedsAndBadBytesAreEscapedInEveryLine) {
  const std::string forged = "x\nError -- Copy failed: forged";
  const std::string bad = "bad\xff\x01name.txt";
  Put(L(forged), "f", t0_);
  Put(L(bad), "b", t0_);
  Put(R("old\rname"), "o", t0_);
  options_.Purge = true;
  options_.AllowMassDeletion = true;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopiedCount, 2);
  EXPECT_EQ(face.summary.PurgedCount, 1);
  // The files themselves carry their real names.
  EXPECT_EQ(ReadFile(R(forged)), "f");
  EXPECT_EQ(ReadFile(R(bad)), "b");
  for (const std::vector<std::string>& lines :
       {face.log, FileLines(face.summary.LogFile), FileLines(face.summary.ReportFile)}) {
    for (const std::string& line : lines) {
      EXPECT_NE(line.rfind("Error -- Copy failed: forged", 0), 0u) << "a forged line";
      EXPECT_EQ(EscapeLineText(line), line) << "every line is plain, valid text";
    }
  }
  EXPECT_THAT(face.log, Contains("Info -- Copied: " + L("x\\nError -- Copy failed: forged") +
                                 " ==> " + R("x\\nError -- Copy failed: forged")));
  EXPECT_THAT(face.log, Contains("Info -- Copied: " + L("bad\\xFF\\x01name.txt") + " ==> " +
                                 R("bad\\xFF\\x01name.txt")));
  EXPECT_THAT(face.log, Contains("Info -- Purged: " + R("old\\rname")));
}

TEST(EscapeLineTextTest, EscapesControlsAndInvalidUtf8Only) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain C:\\path\\kept", "plain C:\\path\\kept"},
      {"tab\there", "tab\\there"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31m", "esc\\x1B[31m"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"lone\xff", "lone\\xFF"},
      {"cut\xe2\x82", "cut\\xE2\\x82"},
      {"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
      {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
      {"c1\xc2\x85", "c1\\xC2\\x85"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLineText(in), out) << out;
}

// ---------------------------------------------------------------------------------------------
// Files that vanish, and a file where a folder was.

TEST_F(TreeSafetyTest, FilesThatVanishBeforeTheirCopyAreWarningsNotFailures) {
  // More vanished files than the failures that abort a run.
  for (int i = 0; i < 60; ++i) Put(L("tmp/t" + std::to_string(i)), "t", t0_);
  Put(L("stays.txt"), "s", t0_);
  FaultFileSystem fs;
  fs.FailWhen(FaultFileSystem::Op::kCopy, [&](const std::string& from) {
    if (from.find("/left/tmp/") != std::string::npos) std::filesystem::remove(from);
    return false;
  });
  testing::RunResult face = Run(&fs);
  EXPECT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.summary.CopyFailures, 0);
  EXPECT_EQ(face.summary.CopiedCount, 1);
  EXPECT_EQ(face.CountPrefix("Warning -- Vanished before it could be copied: " + L("tmp/")), 60);
  EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
}

TEST_F(TreeSafetyTest, AFileWhereAFolderWasConvergesWithPurgeAndIsNamedWithout) {
  struct Case {
    bool purge, delay;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.purge ? "purge" : "no purge") + (c.delay ? ", held" : ""));
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    // "doc" was a folder and is a file now; "pics" was a file and is a folder now.
    Put(L("doc"), "now a file", t0_);
    Put(R("doc/page1"), "p1", t0_);
    Put(R("doc/page2"), "p2", t0_);
    Put(L("pics/a.png"), "a", t0_);
    Put(R("pics"), "was a file", t0_);
    Put(L("k1"), "k", t0_);
    Put(R("k1"), "k", t0_);
    Put(L("k2"), "k", t0_);
    Put(R("k2"), "k", t0_);
    options_.Purge = c.purge;
    options_.DelayDeletions = c.delay;
    options_.DelayDays = 7;
    testing::RunResult face = Run();
    if (!c.purge) {
      EXPECT_EQ(face.CountPrefix("Warning -- Not synchronized, "), 2);
      EXPECT_EQ(face.summary.CopyFailures, 0) << "no copy is tried into a file";
      EXPECT_EQ(ReadFile(R("pics")), "was a file");
      EXPECT_EQ(ReadFile(R("doc/page1")), "p1");
      continue;
    }
    EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
    EXPECT_EQ(ReadFile(R("doc")), "now a file");
    EXPECT_EQ(ReadFile(R("pics/a.png")), "a");
    if (c.delay) {
      EXPECT_EQ(ReadFile(Holding("doc/page1")), "p1");
      EXPECT_EQ(ReadFile(Holding("pics")), "was a file");
    }
    // The mirror is reached: a second run has nothing left to do.
    testing::RunResult again = Run();
    EXPECT_EQ(again.summary.CopiedCount + again.summary.PurgedCount + again.summary.HeldCount, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Private folders stay private; owners are kept where the process may.

TEST_F(TreeSafetyTest, FoldersTheRunMakesTakeTheSourceFoldersBits) {
  Put(L("home/.ssh/id"), "key", t0_);
  Put(L("ssl/private/k.pem"), "pem", t0_);
  Put(L("pub/readme"), "r", t0_);
  ::chmod(L("home").c_str(), 0700);
  ::chmod(L("home/.ssh").c_str(), 0700);
  ::chmod(L("ssl/private").c_str(), 0710);
  ::chmod(L("pub").c_str(), 0755);
  Put(L("empty/inner/.x"), "", t0_);
  std::filesystem::remove(L("empty/inner/.x"));
  ::chmod(L("empty/inner").c_str(), 0750);
  if (RunningAsRoot()) {
    ::lchown(L("home").c_str(), 65534, 65534);
    ::lchown(L("home/.ssh/id").c_str(), 65534, 65534);
  }
  options_.CopyEmptyDirs = true;
  testing::RunResult face = Run();
  EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
  EXPECT_EQ(ModeOf(R("home")), 0700u);
  EXPECT_EQ(ModeOf(R("home/.ssh")), 0700u);
  EXPECT_EQ(ModeOf(R("ssl/private")), 0710u);
  EXPECT_EQ(ModeOf(R("pub")), 0755u);
  EXPECT_EQ(ModeOf(R("empty/inner")), 0750u);
  if (RunningAsRoot()) {
    struct stat st;
    ASSERT_EQ(::lstat(R("home").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ASSERT_EQ(::lstat(R("home/.ssh/id").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// The same where the folders are made by the copies into them (empty folders not copied): a
// copy worker that finds its destination folder missing makes every missing level like the
// source's.
TEST_F(TreeSafetyTest, FoldersMadeForCopiesTakeTheSourceFoldersBits) {
  Put(L("home/.ssh/id"), "key", t0_);
  Put(L("home/.ssh/known/hosts"), "h", t0_);
  Put(L("pub/readme"), "r", t0_);
  ::chmod(L("home").c_str(), 0700);
  ::chmod(L("home/.ssh").c_str(), 0710);
  ::chmod(L("home/.ssh/known").c_str(), 0750);
  ::chmod(L("pub").c_str(), 0755);
  options_.CopyEmptyDirs = false;
  testing::RunResult face = Run();
  EXPECT_EQ(face.log.back(), "*** Completed successfully. ***");
  EXPECT_EQ(ModeOf(R("home")), 0700u);
  EXPECT_EQ(ModeOf(R("home/.ssh")), 0710u);
  EXPECT_EQ(ModeOf(R("home/.ssh/known")), 0750u);
  EXPECT_EQ(ModeOf(R("pub")), 0755u);
  EXPECT_EQ(ReadFile(R("home/.ssh/known/hosts")), "h");
}

// ---------------------------------------------------------------------------------------------
// Remains of runs that were killed.

TEST_F(TreeSafetyTest, TemporaryFilesAreNeverUserFilesAndStaleOnesAreRemoved) {
  // A pid above any pid_max is a run that is gone; this process is a run that is alive.
  const std::string stale = std::string(kTempPrefix) + "4194305-1-0";
  const std::string alive = std::string(kTempPrefix) + std::to_string(::getpid()) + "-7";
  Put(L("k"), "k", t0_);
  Put(R("k"), "k", t0_);
  Put(L("sub/" + stale), "source leftover", t0_);
  Put(R("sub/" + stale), std::string(1000, 'p'), t0_);
  Put(R(stale), "p", t0_);
  Put(R(alive), "in progress", t0_);
  options_.Purge = true;
  options_.DelayDeletions = true;

  options_.Mode = TSyncMode::Compare;
  testing::RunResult compare = Run();
  EXPECT_EQ(compare.summary.LeftCount, 2);  // k and sub
  EXPECT_EQ(compare.summary.RightCount, 2);
  EXPECT_EQ(compare.summary.RightOnlyCount, 0);
  EXPECT_TRUE(PathExists(R(stale))) << "a compare changes nothing";

  options_.Mode = TSyncMode::Synchronize;
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.HeldCount, 0) << "a temporary file is never held as a user's file";
  EXPECT_EQ(face.summary.CopiedCount, 0);
  EXPECT_FALSE(PathExists(R(stale)));
  EXPECT_FALSE(PathExists(R("sub/" + stale)));
  EXPECT_THAT(face.log, Contains("Info -- Removed a temporary file left by an interrupted run: " +
                                 R("sub/" + stale)));
  EXPECT_TRUE(PathExists(R(alive))) << "a copy of a run that is alive is left to it";
  EXPECT_TRUE(PathExists(L("sub/" + stale))) << "the source is never changed";
  EXPECT_FALSE(PathExists(Holding()));
}

TEST(TemporaryNameTest, StaleOnlyWhenItsRunIsGone) {
  const std::string me = std::to_string(::getpid());
  EXPECT_TRUE(IsStaleTemporaryName(".zemlo-tmp-4194305-1-0"));
  EXPECT_TRUE(IsStaleTemporaryName(".zemlo-tmp-4194305-3"));  // an older form without start
  EXPECT_FALSE(IsStaleTemporaryName(".zemlo-tmp-" + me + "-5"));
  EXPECT_TRUE(IsStaleTemporaryName(".zemlo-tmp-" + me + "-1-5"))
      << "the pid was reused by a process that started later";
  EXPECT_FALSE(IsStaleTemporaryName(".zemlo-tmp-x-1-0"));
  EXPECT_FALSE(IsStaleTemporaryName("zemlo-tmp-4194305-1-0"));
  EXPECT_FALSE(IsStaleTemporaryName(".zemlo-tmp-"));
}

}  // namespace
}  // namespace zemlo
