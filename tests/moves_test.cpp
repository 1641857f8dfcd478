// Moved files (DetectMoves): whole synchronize runs on real temporary trees in which a file or a
// folder moved on the source side, and the pairs that must not be taken for moves. Every case
// also holds one file that really moved (was/moved.bin -> kept/moved.bin), so that it shows
// both what moves and what is copied and purged as before in the same run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fault_file_system.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {
using ::testing::Contains;

using ::testing::HasSubstr;
using testing::ListTree;
using testing::PathExists;
using testing::ReadFile;

// A log line a case expects: head, the destination path from, " ==> ", the destination path to
// (matched as the line's beginning, so that a reason may follow).
struct ExpectedLine {
  const char* head = nullptr;  // null: none
  const char* from = "";
  const char* to = "";
};

struct MoveCase {
  const char* name;
  // Puts the trees in place (besides the moved file every case holds) and sets options and faults.
  std::function<void(class MovesTest&, FaultFileSystem&)> arrange;
  int moved, copied, purged, held;
  ExpectedLine line = {};
  // Destination files (relative) that stay although the source lacks them.
  std::vector<std::string> kept_on_dest = {};
  bool needs_symlinks = false;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MovesTest : public SyncTest, public ::testing::WithParamInterface<MoveCase> {
 public:
  using SyncTest::Put;
  // Both sides' paths and files, for the cases' arrange functions.
  std::string Left(const std::string& rel) const { return L(rel); }
  std::string Right(const std::string& rel) const { return R(rel); }
  void PutBoth(const std::string& left_rel, const std::string& right_rel,
               const std::string& content, std::int64_t left_time, std::int64_t right_time) {
    Put(L(left_rel), content, left_time);
    Put(R(right_rel), content, right_time);
  }
  std::int64_t T0() const { return t0_; }
  TSyncOptions& Options() { return options_; }
  const testing::TempDir& Tmp() const { return tmp_; }

 protected:
  void SetUp() override {
    SyncTest::SetUp();
    options_.Purge = true;
    options_.DetectMoves = true;
    PutBoth("kept/moved.bin", "was/moved.bin", "the moved file", t0_, t0_);
  }
};

TEST_P(MovesTest, EndsWithTheMirrorAndMovesOnlyUniquePairs) {
  const MoveCase& c = GetParam();
  if (c.needs_symlinks && !testing::SymlinksShown()) GTEST_SKIP() << testing::kNoSymlinks;
  FaultFileSystem fs;
  c.arrange(*this, fs);
  testing::RunResult face = Run(&fs);
  const TSyncSummary& s = face.summary;
  EXPECT_FALSE(s.CouldNotRun);
  EXPECT_EQ(s.MovedCount, c.moved);
  EXPECT_EQ(s.CopiedCount, c.copied);
  EXPECT_EQ(s.PurgedCount, c.purged);
  EXPECT_EQ(s.HeldCount, c.held);
  EXPECT_EQ(s.ErrorCount, 0);
  // A move writes no byte: every copy made is one the summary counts as copied.
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kCopy), c.copied);
  EXPECT_EQ(face.CountPrefix("Info -- Moved: "), c.moved);
  if (c.line.head != nullptr) {
    std::string want = c.line.head + R(c.line.from);
    if (*c.line.to != '\0') want += " ==> " + R(c.line.to);
    EXPECT_EQ(face.CountPrefix(want), 1) << want;
  }

  // The destination is the source's mirror (plus what a case keeps), content for content.
  std::vector<std::string> want = ListTree(L());
  for (const std::string& rel : c.kept_on_dest) want.push_back(rel);
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = ListTree(R());
  std::erase_if(got, [](const std::string& rel) { return rel.starts_with(kHoldingFolderName); });
  EXPECT_EQ(got, want);
  for (const std::string& rel : ListTree(L())) EXPECT_EQ(ReadFile(R(rel)), ReadFile(L(rel))) << rel;
  // A moved file is not deleted, so it is not held either; nothing is written through a link.
  EXPECT_FALSE(PathExists(Holding("was/moved.bin")));
  if (c.needs_symlinks) {
    EXPECT_THAT(ListTree(tmp_ / "outside"), ::testing::IsEmpty());
  }
  // The folder a moved file left is purged once it is empty.
  if (c.kept_on_dest.empty()) {
    EXPECT_FALSE(PathExists(R("was")));
  }
}

const MoveCase kMoveCases[] = {
    {"MovedFile",
     [](MovesTest&, FaultFileSystem&) {},
     1,
     0,
     0,
     0,
     {"Info -- Moved: ", "was/moved.bin", "kept/moved.bin"}},
    {"MovedFolderOfSeveralFiles",
     [](MovesTest& t, FaultFileSystem&) {
       t.PutBoth("photos/2024/a.jpg", "2024/a.jpg", "aaaa", t.T0(), t.T0());
       t.PutBoth("photos/2024/b.jpg", "2024/b.jpg", "bbbbbb", t.T0() + 60, t.T0() + 60);
       t.PutBoth("photos/2024/raw/c.raw", "2024/raw/c.raw", "c", t.T0(), t.T0());
     },
     4,
     0,
     0,
     0,
     {"Info -- Moved: ", "2024/raw/c.raw", "photos/2024/raw/c.raw"}},
    {"RenameWithinItsFolderIsCopied",
     [](MovesTest& t, FaultFileSystem&) {
       t.PutBoth("docs/new-name.txt", "docs/old-name.txt", "same", t.T0(), t.T0());
     },
     1,
     1,
     1,
     0,
     {"Info -- Purged: ", "docs/old-name.txt", ""}},
    {"TwoNewCandidatesAreCopied",
     [](MovesTest& t, FaultFileSystem&) {
       t.PutBoth("a/x.txt", "old/x.txt", "x", t.T0(), t.T0());
       t.Put(t.Left("b/x.txt"), "x", t.T0());
     },
     1, 2, 1, 0},
    {"TwoRightOnlyCandidatesArePurged",
     [](MovesTest& t, FaultFileSystem&) {
       t.PutBoth("new/y.txt", "o1/y.txt", "y", t.T0(), t.T0());
       t.Put(t.Right("o2/y.txt"), "y", t.T0());
     },
     1, 1, 2, 0},
    {"OtherSizeIsCopied",
     [](MovesTest& t, FaultFileSystem&) {
       t.Put(t.Left("new/s.txt"), "12345", t.T0());
       t.Put(t.Right("old/s.txt"), "1234", t.T0());
     },
     1, 1, 1, 0},
    {"OtherTimeIsCopied",
     [](MovesTest& t, FaultFileSystem&) {
       t.PutBoth("new/t.txt", "old/t.txt", "same", t.T0(), t.T0() + 10);
     },
     1, 1, 1, 0},
    {"OtherTimeMovesWithIgnoreDate",
     [](MovesTest& t, FaultFileSystem&) {
       t.Options().IgnoreDate = true;
       t.PutBoth("new/t.txt", "old/t.txt", "same", t.T0(), t.T0() + 10);
     },
     2,
     0,
     0,
     0,
     {"Info -- Moved: ", "old/t.txt", "new/t.txt"}},
    {"OtherContentIsCopiedWithCompareMD5",
     [](MovesTest& t, FaultFileSystem&) {
       t.Options().CompareMD5 = true;
       t.Put(t.Left("new/m.bin"), "AAAA", t.T0());
       t.Put(t.Right("old/m.bin"), "BBBB", t.T0());
     },
     1,
     1,
     1,
     0,
     {"Info -- Moved: ", "was/moved.bin", "kept/moved.bin"}},
    {"DelayedDeletionsHoldNothingMoved",
     [](MovesTest& t, FaultFileSystem&) {
       t.Options().DelayDeletions = true;
       t.Options().DelayDays = 7;
     },
     1,
     0,
     0,
     0,
     {"Info -- Moved: ", "was/moved.bin", "kept/moved.bin"}},
    {"FailedRenameIsCopiedAndPurged",
     [](MovesTest& t, FaultFileSystem& fs) {
       fs.FailOn(FaultFileSystem::Op::kMove, t.Right("was/moved.bin"), "Device or resource busy");
     },
     0,
     1,
     1,
     0,
     {"Warning -- Move failed, copying instead: ", "was/moved.bin", "kept/moved.bin"}},
    {"LinkOnTheNewPathIsNotWrittenThrough",
     [](MovesTest& t, FaultFileSystem&) {
       // The source's folder "linked" is a link on the destination, to a folder outside it.
       testing::MakeDirs(t.Tmp() / "outside");
       ASSERT_TRUE(testing::MakeSymlink(t.Tmp() / "outside", t.Right("linked")));
       t.PutBoth("linked/f.txt", "gone/f.txt", "f", t.T0(), t.T0());
     },
     // The link goes as the file it is, and the folder is made in its place.
     1,
     1,
     2,
     0,
     {"Warning -- Move failed, copying instead: ", "gone/f.txt", "linked/f.txt"},
     {},
     true},
    {"OffCopiesAndPurges",
     [](MovesTest& t, FaultFileSystem&) { t.Options().DetectMoves = false; },
     0,
     1,
     1,
     0,
     {"Info -- Purged: ", "was/moved.bin", ""}},
    {"PurgeOffMovesNothing",
     [](MovesTest& t, FaultFileSystem&) { t.Options().Purge = false; },
     0,
     1,
     0,
     0,
     {},
     {"was/moved.bin"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MovesTest, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                           return std::string(info.param.name);
                         });

class MoveRunTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    options_.Purge = true;
    options_.DetectMoves = true;
  }
  // Runs and records each row's planned action by its full path.
  testing::RunResult RunWithRows(std::map<std::string, std::string>* actions,
                                 FileSystem* fs = nullptr) {
    testing::RunResult rec = Run(fs ? fs : FileSystem::Default());
    for (const testing::Row& row : rec.rows) (*actions)[row.path] = row.action;
    return rec;
  }
};

TEST_F(MoveRunTest, RowsLogReportAndSummarySayMoved) {
  Put(L("new/a.txt"), "hello", t0_);
  Put(R("old/a.txt"), "hello", t0_);
  std::map<std::string, std::string> actions;
  testing::RunResult face = RunWithRows(&actions);
  EXPECT_EQ(actions[L("new/a.txt")], "to move");
  EXPECT_EQ(actions[R("old/a.txt")], "to move");
  EXPECT_EQ(face.results[L("new/a.txt")], std::make_pair(std::string("moved"), TRowCode::Done));
  EXPECT_EQ(face.results[R("old/a.txt")],
            std::make_pair(std::string("moved"), TRowCode::RightOnly));
  EXPECT_THAT(face.log, Contains("Info -- Moved: " + R("old/a.txt") + " ==> " + R("new/a.txt")));
  EXPECT_THAT(face.log, Contains("Files moved         : 1"));
  EXPECT_THAT(face.log, Contains("Total copied        : 0 B"));
  EXPECT_EQ(face.summary.MovedCount, 1);
  EXPECT_EQ(face.summary.BytesMoved, 5);
  EXPECT_EQ(face.summary.BytesCopied, 0);
  EXPECT_EQ(face.summary.DirsRemoved, 1);
  EXPECT_THAT(ReadFile(face.summary.ReportFile), HasSubstr("\r\n  moved             : 1\r\n"));
  EXPECT_EQ(ReadFile(R("new/a.txt")), "hello");
  EXPECT_EQ(testing::Mtime(R("new/a.txt")), t0_);
}

TEST_F(MoveRunTest, CompareListsMovesAndChangesNothing) {
  options_.Mode = TSyncMode::Compare;
  Put(L("new/a.txt"), "hello", t0_);
  Put(R("old/a.txt"), "hello", t0_);
  Put(R("old/gone.txt"), "bye", t0_);
  std::map<std::string, std::string> actions;
  testing::RunResult face = RunWithRows(&actions);
  EXPECT_EQ(actions[L("new/a.txt")], "to move");
  EXPECT_EQ(actions[R("old/a.txt")], "to move");
  EXPECT_EQ(actions[R("old/gone.txt")], "to purge");
  // The counts are those of the comparison, folders included, as without moves.
  EXPECT_EQ(face.summary.NewCount, 2);
  EXPECT_EQ(face.summary.RightOnlyCount, 3);
  EXPECT_EQ(face.summary.MovedCount, 0);
  EXPECT_EQ(ListTree(R()), (std::vector<std::string>{"old/a.txt", "old/gone.txt"}));
}

// The mass-deletion guard counts the files a purge would delete: moved files are kept. When moves
// fail and their purge passes the half after all, the run asks before anything is deleted.
TEST_F(MoveRunTest, MassDeletionGuardCountsOnlyWhatThePurgeDeletes) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    Put(L(std::string("moved/") + name), name, t0_);
    Put(R(std::string("old/") + name), name, t0_);
  }
  {
    SCOPED_TRACE("every move made");
    testing::RunResult face = Run();
    EXPECT_THAT(face.questions, ::testing::IsEmpty());
    EXPECT_EQ(face.summary.MovedCount, 4);
    EXPECT_EQ(ListTree(R()), ListTree(L()));
  }
  {
    SCOPED_TRACE("three moves fail, and the purge is declined");
    std::filesystem::rename(R("moved"), R("old"));
    FaultFileSystem fs;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      fs.FailOn(FaultFileSystem::Op::kMove, R(std::string("old/") + name));
    testing::RunResult face = Run(&fs, [](TSyncRun&, testing::RunResult& f) { f.answer = false; });
    EXPECT_EQ(face.questions.size(), 1u);
    EXPECT_THAT(face.log, Contains("Cancelled -- mass-deletion warning declined by user."));
    EXPECT_TRUE(face.summary.Stopped);
    EXPECT_EQ(face.summary.MovedCount, 1);
    EXPECT_EQ(face.summary.PurgedCount, 0);
    EXPECT_EQ(ListTree(R()),
              (std::vector<std::string>{"moved/d.txt", "old/a.txt", "old/b.txt", "old/c.txt"}));
  }
}

}  // namespace
}  // namespace zemlo
