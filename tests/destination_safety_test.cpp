// What a synchronize never does to a destination, whatever its file system: write over, delete
// or move onto an entry its comparison did not pair; report success before its data is on the
// disk; go into its own source. Whole runs over two local trees, with faults and entries that
// appear while the run is under way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "purge.h"
#include "respell.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/folding_file_system.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {
using ::testing::Contains;

using testing::PathExists;
using testing::ReadFile;

class DestinationSafetyTest : public SyncTest {
 protected:
  // Writes path (making its folders) with the fixture's fixed time.
  void PutAt(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Put(path, content, t0_);
  }
};

// A file that appears at a new file's name while the run is under way (another program's, a
// twin in other letters on a file system that folds case) is never written over: the copy fails
// with a line that names what holds the name, and the next run compares it like any other.
TEST_F(DestinationSafetyTest, ANameTakenDuringTheRunIsNeverWrittenOver) {
  PutAt(L("keep/new.txt"), "source");
  PutAt(R("keep/other.txt"), "x");
  PutAt(L("keep/other.txt"), "x");
  FaultFileSystem fs;
  fs.SetCallHook([&](FaultFileSystem::Op op, const std::string& path,
                     int) -> std::optional<FaultFileSystem::CallFault> {
    if (op == FaultFileSystem::Op::kCopy && path == L("keep/new.txt") &&
        !PathExists(R("keep/new.txt")))
      testing::WriteFile(R("keep/new.txt"), "someone else's");
    return std::nullopt;
  });
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(ReadFile(R("keep/new.txt")), "someone else's");
  EXPECT_THAT(face.log,
              Contains("Error -- Copy failed: " + L("keep/new.txt") + " ==> " + R("keep/new.txt") +
                       " (the destination holds another entry under this name, perhaps in "
                       "other letter case: new.txt)"));
  EXPECT_EQ(face.summary.CopyFailures, 1);
  EXPECT_EQ(face.log.back(), "*** Completed with 1 error(s). ***");
}

// A folder the comparison did not find, but whose name another folder holds by the time the
// copies start (under other letters, on a file system that folds case):
// nothing goes into it, and the other folder's files stay as they are.
TEST_F(DestinationSafetyTest, ANewFolderWhoseNameIsHeldGetsOneLineAndNothingBelowIt) {
  PutAt(L("docs/one.txt"), "lower");
  PutAt(L("docs/two.txt"), "two");
  testing::FoldingFileSystem folding(R(), NameRules{true, false, "folding test"});
  FaultFileSystem fs(&folding);
  // Made once the scan is over: a folder the comparison did not see.
  fs.SetCallHook([&](FaultFileSystem::Op op, const std::string& path,
                     int) -> std::optional<FaultFileSystem::CallFault> {
    if (op == FaultFileSystem::Op::kLookup && path == R("docs") && !PathExists(R("Docs"))) {
      testing::MakeDirs(R("Docs"));
      testing::WriteFile(R("Docs/one.txt"), "upper");
    }
    return std::nullopt;
  });
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(ReadFile(R("Docs/one.txt")), "upper");
  EXPECT_FALSE(PathExists(R("Docs/two.txt")));
  EXPECT_FALSE(PathExists(R("docs")));
  EXPECT_EQ(face.CountPrefix("Error -- Copy failed: "), 1);
  EXPECT_THAT(face.log,
              Contains("Error -- Copy failed: " + L("docs") + " ==> " + R("docs") +
                       " (the destination does not tell names apart by letter case; Docs is "
                       "there)"));
}

// A file below a folder whose twin in letter case the source holds too ("Öl/one.txt" beside an
// empty "öl") is paired only inside the destination folder its own folder is paired with: the
// destination's "öl/one.txt" belongs to the source's "öl", which does not hold it (or could not
// be listed), and is never the place of the twin's file. Where the destination folds case
// without the run knowing it, the copy meets that file and fails with a line, also when the
// look-up of the new folder fails; where it tells case apart, the copy is a file beside it and
// that file is right-only. Nothing is renamed across folders.
struct TwinFolderCase {
  const char* name;
  bool folds;  // the destination folds case, and neither its rules nor its probe say so
  bool purge;
  std::map<std::string, std::string> dest;
  std::map<std::string, std::string> after;
  int copied = 0;
  int copy_failures = 0;
};

class TwinFolderTest : public DestinationSafetyTest,
                       public ::testing::WithParamInterface<TwinFolderCase> {};

void PrintTo(const TwinFolderCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TwinFolderTest, AFileIsPairedOnlyInsideTheFolderItsFolderIsPairedWith) {
  const TwinFolderCase& c = GetParam();
  PutAt(L("\xC3\x96l/one.txt"), "upper");
  testing::MakeDirs(L("\xC3\xB6l"));
  for (const auto& [rel, content] : c.dest) PutAt(R(rel), content);
  options_.Purge = c.purge;
  options_.AllowMassDeletion = true;
  testing::FoldingFileSystem::Folding folding;
  folding.unicode = true;
  folding.probe_answers = false;
  testing::FoldingFileSystem folding_fs(R(), NameRules{}, folding);
  // The look-up that would find the new folder's name taken fails: the copy alone must hold.
  FaultFileSystem fs(c.folds ? &folding_fs : FileSystem::Default());
  fs.FailOn(FaultFileSystem::Op::kLookup, R("\xC3\x96l"), ErrnoText(EACCES));
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(DestFiles(), c.after);
  EXPECT_EQ(face.summary.CopiedCount, c.copied);
  EXPECT_EQ(face.summary.CopyFailures, c.copy_failures);
  EXPECT_EQ(face.summary.MovedCount, 0);
  EXPECT_EQ(face.CountPrefix("Error -- Copy failed: " + L("\xC3\x96l/one.txt") + " ==> "),
            c.copy_failures);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwinFolderTest,
    ::testing::Values(
        TwinFolderCase{"FoldingDestinationKeepsTheOtherFoldersFile",
                       true,
                       false,
                       {{"\xC3\xB6l/one.txt", "lower, and longer"}},
                       {{"\xC3\xB6l/one.txt", "lower, and longer"}},
                       0,
                       1},
        // Of one content: still not the pair, so the copy is made and the other file purged.
        TwinFolderCase{"CaseSensitiveDestinationGetsTheCopyBesideIt",
                       false,
                       true,
                       {{"\xC3\xB6l/one.txt", "upper"}},
                       {{"\xC3\x96l/one.txt", "upper"}},
                       1},
        // Spelled apart in the file's name too: not a pair to rename across folders.
        TwinFolderCase{"NoRenameAcrossFolders",
                       false,
                       false,
                       {{"\xC3\xB6l/ONE.txt", "upper"}},
                       {{"\xC3\x96l/one.txt", "upper"}, {"\xC3\xB6l/ONE.txt", "upper"}},
                       1}),
    [](const auto& info) { return std::string(info.param.name); });

// A flush of the destination that fails at the end of a synchronize makes it a run with an
// error: its changes may still be in memory only.
TEST_F(DestinationSafetyTest, AFailedFlushOfTheDestinationIsAnErrorOfTheRun) {
  PutAt(L("a.txt"), "a");
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kFlush, R(), "Input/output error");
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kFlush), 1);
  EXPECT_THAT(face.log, Contains("Error -- Could not flush the destination to the disk: " + R() +
                                 " (Input/output error)"));
  EXPECT_EQ(face.summary.ErrorCount, 1);
  EXPECT_EQ(face.log.back(), "*** Completed with 1 error(s). ***");
  // A compare run writes nothing and flushes nothing.
  options_.Mode = TSyncMode::Compare;
  FaultFileSystem compare_fs;
  Run(&compare_fs);
  EXPECT_EQ(compare_fs.Calls(FaultFileSystem::Op::kFlush), 0);
}

// A folder the purge cannot remove is an error of the run, named for what the system said; one
// that still holds something (an excluded item) keeps its "(not empty?)" and is no error.
TEST_F(DestinationSafetyTest, AFolderThatRefusesItsRemovalIsAnError) {
  PutAt(L("x"), "x");
  PutAt(R("x"), "x");
  PutAt(R("stuck/f"), "f");
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kRemoveFolder, R("stuck"), ErrnoText(EPERM));
  options_.Purge = true;
  options_.AllowMassDeletion = true;
  testing::RunResult face = Run(&fs);
  EXPECT_THAT(face.log, Contains("Error -- Remove directory failed: " + R("stuck") + " (" +
                                 ErrnoText(EPERM) + ")"));
  EXPECT_EQ(face.summary.DirRemoveErrors, 1);
  EXPECT_EQ(face.summary.ErrorCount, 1);
  EXPECT_EQ(face.log.back(), "*** Completed with 1 error(s). ***");
}

// A move never lands on a file that appeared at its new place: it is copied instead, and the
// copy, being new, does not take that name either.
TEST_F(DestinationSafetyTest, AMoveTargetThatAppearsIsNeverWrittenOver) {
  PutAt(L("new/photo.jpg"), "photo");
  PutAt(R("old/photo.jpg"), "photo");
  PutAt(L("keep.txt"), "k");
  PutAt(R("keep.txt"), "k");
  options_.Purge = true;
  options_.DetectMoves = true;
  options_.AllowMassDeletion = true;
  FaultFileSystem fs;
  fs.SetCallHook([&](FaultFileSystem::Op op, const std::string& path,
                     int) -> std::optional<FaultFileSystem::CallFault> {
    if (op == FaultFileSystem::Op::kMove && path == R("old/photo.jpg") &&
        !PathExists(R("new/photo.jpg")))
      testing::WriteFile(R("new/photo.jpg"), "someone else's");
    return std::nullopt;
  });
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(ReadFile(R("new/photo.jpg")), "someone else's");
  EXPECT_EQ(face.summary.MovedCount, 0);
  EXPECT_EQ(face.CountPrefix("Warning -- Move failed, copying instead: "), 1);
  EXPECT_EQ(face.CountPrefix("Error -- Copy failed: " + L("new/photo.jpg")), 1);
}

// A folder of the source mounted elsewhere and used as the destination is the source itself:
// the run ends before it changes anything, however the two are spelt.
TEST_F(DestinationSafetyTest, ADestinationBindMountedFromTheSourceIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount a folder";
  PutAt(L("a.txt"), "a");
  PutAt(L("sub/b.txt"), "b");
  const std::string mount_point = tmp_ / "mnt";
  testing::MakeDirs(mount_point);
  if (::mount(L("sub").c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << ErrnoText(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  options_.Destination = mount_point;
  options_.Purge = true;
  options_.AllowMassDeletion = true;
  testing::RunResult face = Run();
  EXPECT_THAT(face.log, Contains("Error -- The destination folder lies inside the source folder."));
  EXPECT_TRUE(face.summary.CouldNotRun);
  EXPECT_EQ(ReadFile(L("sub/b.txt")), "b");
  EXPECT_FALSE(PathExists(L("sub/a.txt")));
  EXPECT_FALSE(PathExists(L("sub/sub")));
}

// Entries renamed only in letter case since the last run: the destination takes the source's
// spelling (a folder with everything below it), without Purge, moves or copies; a compare run
// lists them as "to rename".
struct RespellCase {
  const char* name;
  std::map<std::string, std::string> source;
  std::map<std::string, std::string> dest;
  std::vector<std::string> renamed;  // "OLD ==> NEW", relative
  std::map<std::string, std::string> after;
  int copied = 0;
};

class RespellTest : public DestinationSafetyTest,
                    public ::testing::WithParamInterface<RespellCase> {};

void PrintTo(const RespellCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RespellTest, TheDestinationTakesTheSourcesSpelling) {
  const RespellCase& c = GetParam();
  for (const auto& [rel, content] : c.source) PutAt(L(rel), content);
  for (const auto& [rel, content] : c.dest) PutAt(R(rel), content);
  testing::RunResult face = Run();
  std::vector<std::string> renamed;
  for (const std::string& line : face.log) {
    const std::string head = "Info -- Renamed (letter case): ";
    if (line.rfind(head, 0) != 0) continue;
    std::string rest = line.substr(head.size());
    for (std::size_t at; (at = rest.find(R() + "/")) != std::string::npos;)
      rest.erase(at, R().size() + 1);
    renamed.push_back(rest);
  }
  EXPECT_EQ(renamed, c.renamed);
  EXPECT_EQ(face.summary.MovedCount, static_cast<int>(c.renamed.size()));
  EXPECT_EQ(face.summary.CopiedCount, c.copied);
  EXPECT_EQ(face.summary.ErrorCount, 0);
  EXPECT_EQ(DestFiles(), c.after);
  // The next run finds nothing to do.
  testing::RunResult again = Run();
  EXPECT_EQ(again.summary.MovedCount, 0);
  EXPECT_EQ(again.summary.CopiedCount, 0);
  EXPECT_EQ(DestFiles(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RespellTest,
    ::testing::Values(RespellCase{"AFolder",
                                  {{"photos/a.jpg", "a"}, {"photos/b.jpg", "b"}},
                                  {{"Photos/a.jpg", "a"}, {"Photos/b.jpg", "b"}},
                                  {"Photos ==> photos"},
                                  {{"photos/a.jpg", "a"}, {"photos/b.jpg", "b"}}},
                      RespellCase{"AFile",
                                  {{"Readme.TXT", "r"}},
                                  {{"readme.txt", "r"}},
                                  {"readme.txt ==> Readme.TXT"},
                                  {{"Readme.TXT", "r"}}},
                      RespellCase{"AFolderAndAFileInIt",
                                  {{"Music/Song.mp3", "s"}},
                                  {{"MUSIC/song.MP3", "s"}},
                                  {"MUSIC ==> Music", "Music/song.MP3 ==> Music/Song.mp3"},
                                  {{"Music/Song.mp3", "s"}}},
                      RespellCase{"NonAsciiLetters",
                                  {{"\xC3\x84rger.txt", "u"}},
                                  {{"\xC3\xA4rger.txt", "u"}},
                                  {"\xC3\xA4rger.txt ==> \xC3\x84rger.txt"},
                                  {{"\xC3\x84rger.txt", "u"}}},
                      // A newer file renamed in case: renamed first, then replaced under its new
                      // spelling, so that no second file appears beside it.
                      RespellCase{"ANewerFile",
                                  {{"Notes.txt", "new content"}},
                                  {{"notes.txt", "old"}},
                                  {"notes.txt ==> Notes.txt"},
                                  {{"Notes.txt", "new content"}},
                                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// A compare run lists a case-only rename, also of a pair that is otherwise the same.
TEST_F(DestinationSafetyTest, ACompareRunListsACaseOnlyRename) {
  PutAt(L("Photo.jpg"), "p");
  PutAt(R("photo.jpg"), "p");
  options_.Mode = TSyncMode::Compare;
  testing::RunResult face = Run();
  std::vector<std::string> actions;
  for (const testing::Row& row : face.rows) actions.push_back(row.action);
  EXPECT_EQ(actions, std::vector<std::string>{"to rename"});
  EXPECT_TRUE(PathExists(R("photo.jpg")));
}

// A rename that fails is an error, and nothing is copied below the folder under the other
// spelling.
TEST_F(DestinationSafetyTest, AFailedCaseOnlyRenameBlocksWhatIsBelow) {
  PutAt(L("photos/a.jpg"), "new a");
  PutAt(R("Photos/a.jpg"), "old");
  testing::SetMtime(R("Photos/a.jpg"), t0_ - kDay);
  FaultFileSystem fs;
  fs.FailWhen(FaultFileSystem::Op::kMove, [](const std::string&) { return true; });
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.CountPrefix("Error -- Rename (letter case) failed: " + R("Photos") + " ==> " +
                             R("photos")),
            1);
  EXPECT_EQ(face.summary.CopiedCount, 0);
  EXPECT_FALSE(PathExists(R("photos")));
  EXPECT_EQ(ReadFile(R("Photos/a.jpg")), "old");
  EXPECT_EQ(face.log.back(), "*** Completed with 1 error(s). ***");
}

TEST(IsShortNameShapeTest, TellsGeneratedShortNames) {
  const struct {
    const char* name;
    bool shape;
  } cases[] = {
      {"LP3OK0~X.TXT", true}, {"NVTVKN~E", true},      {"PROGRA~1", true},    {"A~1", true},
      {"ABCDEFG~1", false},   {"lp3ok0~x.txt", false}, {"NOTES~", false},     {"~1", false},
      {"AB~1.TEXT", false},   {"AB~1.", false},        {"report.txt", false}, {"AB~12.TX", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsShortNameShape(c.name), c.shape) << c.name;
}

}  // namespace
}  // namespace zemlo
