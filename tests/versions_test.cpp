// Replaced versions kept in the holding folder (HoldReplaced), the guard against mass changes,
// and the held versions listed and put back (THoldingFolder), end to end on temporary trees.
#include "zemlo/engine/versions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include "holding.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PathExists;
using testing::ReadFile;

// A destination without hard links (FAT, exFAT, a share): every link is refused.
class NoLinkFileSystem : public FaultFileSystem {
 public:
  bool LinkFile(const TreePath&, const TreePath&, bool* refused, std::string* err) override {
    ++refusals;
    *refused = true;
    if (err) *err = "Operation not permitted";
    return false;
  }
  int refusals = 0;
};

class VersionsTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    options_.DelayDeletions = true;
    options_.HoldReplaced = true;
  }
  // The names in the holding folder's folder rel, sorted.
  std::vector<std::string> HeldNames(const std::string& rel = "") const {
    std::vector<std::string> names = testing::ListNames(Holding(rel));
    std::sort(names.begin(), names.end());
    return names;
  }
  // The contents of the held files in the holding folder's folder rel, sorted.
  std::vector<std::string> HeldContents(const std::string& rel = "") const {
    std::vector<std::string> out;
    for (const std::string& n : HeldNames(rel)) {
      const std::string path = Holding(rel.empty() ? n : rel + "/" + n);
      if (std::filesystem::is_regular_file(path)) out.push_back(ReadFile(path));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A rewritten file is held and its new version copied, by a hard link where the destination
// makes them and by a rename into the holding folder where it does not; Older files replaced
// with Overwrite are held too; without DelayDeletions nothing is held.
TEST_F(VersionsTest, ARewrittenFileIsHeldAndItsNewVersionCopied) {
  struct Case {
    const char* name;
    bool links;
    bool older_overwritten;
    bool delay;
  };
  const Case cases[] = {
      {"hard link", true, false, true},
      {"rename, no hard links", false, false, true},
      {"older on the destination, Overwrite", true, true, true},
      {"without delayed deletion nothing is held", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    testing::MakeDirs(L());
    testing::MakeDirs(R());
    const std::int64_t src_time = c.older_overwritten ? t0_ : t0_ + 100;
    const std::int64_t dst_time = c.older_overwritten ? t0_ + 100 : t0_;
    Put(L("docs/report.txt"), "new text", src_time);
    Put(R("docs/report.txt"), "old text", dst_time);
    for (int i = 0; i < 3; ++i) {
      Put(L("same" + std::to_string(i)), "s", t0_);
      Put(R("same" + std::to_string(i)), "s", t0_);
    }
    options_.Overwrite = c.older_overwritten;
    options_.DelayDeletions = c.delay;
    NoLinkFileSystem no_links;
    FaultFileSystem plain;
    FileSystem* fs = c.links ? static_cast<FileSystem*>(&plain) : &no_links;
    const std::int64_t before = std::time(nullptr);
    testing::RunResult face = Run(fs);
    EXPECT_EQ(face.summary.ErrorCount, 0);
    EXPECT_EQ(ReadFile(R("docs/report.txt")), "new text");
    EXPECT_EQ(face.summary.CopiedCount, 1);
    if (!c.delay) {
      EXPECT_FALSE(PathExists(Holding()));
      EXPECT_EQ(face.summary.HeldReplacedCount, 0);
      EXPECT_EQ(face.CountPrefix("Info -- Held the replaced version: "), 0);
      continue;
    }
    EXPECT_EQ(ReadFile(Holding("docs/report.txt")), "old text");
    EXPECT_EQ(face.summary.HeldReplacedCount, 1);
    EXPECT_THAT(face.log, Contains("Info -- Held the replaced version: " + R("docs/report.txt")));
    EXPECT_THAT(face.log, Contains("Old versions held   : 1"));
    EXPECT_THAT(face.log, Contains("Keep replaced versions  : Yes"));
    // The held version carries the moment of holding; the copy the source's time.
    EXPECT_GE(testing::Mtime(Holding("docs/report.txt")), before - 2);
    EXPECT_EQ(testing::Mtime(R("docs/report.txt")), src_time);
    EXPECT_EQ(no_links.refusals, c.links ? 0 : 1);
    // A hard link keeps the file at its place: nothing is renamed into the holding folder.
    if (c.links) {
      EXPECT_EQ(plain.Calls(FaultFileSystem::Op::kMove), 0);
      EXPECT_EQ(plain.Calls(FaultFileSystem::Op::kLink), 1);
    } else {
      EXPECT_EQ(no_links.Calls(FaultFileSystem::Op::kMove), 1);
    }
  }
}

TEST_F(VersionsTest, TwoRewritesGiveTwoHeldVersions) {
  Put(L("a.txt"), "v2", t0_ + 10);
  Put(R("a.txt"), "v1", t0_);
  testing::RunResult first = Run();
  EXPECT_EQ(first.summary.HeldReplacedCount, 1);
  Put(L("a.txt"), "v3", t0_ + 20);
  testing::RunResult second = Run();
  EXPECT_EQ(second.summary.HeldReplacedCount, 1);
  EXPECT_EQ(ReadFile(R("a.txt")), "v3");
  EXPECT_EQ(HeldContents(), (std::vector<std::string>{"v1", "v2"}));
  const std::vector<std::string> names = HeldNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "a.txt");
  EXPECT_TRUE(names[0].starts_with("a (held ") && names[0].ends_with(").txt")) << names[0];
}

// Held replaced versions expire like held purges, each on its own day, and the clean-up logs
// each one it removes.
TEST_F(VersionsTest, HeldReplacedVersionsExpireAfterTheirDays) {
  options_.DelayDays = 3;
  Put(L("a.txt"), "v2", t0_ + 10);
  Put(R("a.txt"), "v1", t0_);
  Run();
  const std::int64_t now = std::time(nullptr);
  testing::SetMtime(Holding("a.txt"), now - 3 * kDay - 2);
  Put(L("b.txt"), "b2", t0_ + 10);
  Put(R("b.txt"), "b1", t0_);
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.HeldExpiredCount, 1);
  EXPECT_THAT(face.log, Contains("Info -- Delayed deletion elapsed, removed: " + Holding("a.txt")));
  EXPECT_FALSE(PathExists(Holding("a.txt")));
  EXPECT_EQ(ReadFile(Holding("b.txt")), "b1") << "held in this run: its days start now";
}

// A hold that fails leaves the old file in place and is an error of that file: the copy is not
// made over it. A copy that fails after the hold gives the destination its old file back, as it
// was, and leaves nothing in the holding folder.
TEST_F(VersionsTest, AHoldThatFailsLeavesTheOldFileAndIsAnError) {
  struct Case {
    const char* name;
    bool links;
    std::function<void(FaultFileSystem&)> faults;
    const char* line;  // a line the run logs
  };
  const std::vector<Case> cases = {
      {"the link fails", true,
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kLink, R("a.txt")); },
       "(the replaced version could not be held: Injected failure)"},
      {"the holding folder cannot be made", true,
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kCreateFolders, Holding()); },
       "(the replaced version could not be held: Injected failure)"},
      {"the rename into the holding folder fails", false,
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kMove, R("a.txt")); },
       "(the replaced version could not be held: Injected failure)"},
      {"the copy fails after the link", true,
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kCopy, L("a.txt")); },
       "Error -- Copy failed: "},
      {"the copy fails after the rename", false,
       [&](FaultFileSystem& fs) { fs.FailOn(FaultFileSystem::Op::kCopy, L("a.txt")); },
       "Error -- Copy failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(R());
    testing::MakeDirs(R());
    Put(L("a.txt"), "new", t0_ + 10);
    Put(R("a.txt"), "old", t0_);
    NoLinkFileSystem no_links;
    FaultFileSystem with_links;
    FaultFileSystem& fs = c.links ? with_links : no_links;
    c.faults(fs);
    testing::RunResult face = Run(&fs);
    EXPECT_EQ(face.summary.CopyFailures, 1);
    EXPECT_EQ(face.summary.HeldReplacedCount, 0);
    EXPECT_GT(face.summary.ErrorCount, 0);
    EXPECT_EQ(ReadFile(R("a.txt")), "old");
    EXPECT_EQ(testing::Mtime(R("a.txt")), t0_) << "the next comparison finds it as it was";
    EXPECT_EQ(face.CountPrefix("Info -- Held the replaced version: "), 0);
    bool found = false;
    for (const std::string& l : face.log)
      found = found || (l.starts_with("Error -- Copy failed: " + L("a.txt")) &&
                        l.find(c.line) != std::string::npos);
    EXPECT_TRUE(found) << c.line;
    EXPECT_EQ(HeldContents(), std::vector<std::string>{});
  }
}

// A holding folder that is a link is never used: no file is replaced.
TEST_F(VersionsTest, AHoldingFolderThatIsALinkHoldsNothingAndReplacesNothing) {
  if (!testing::SymlinksShown()) GTEST_SKIP() << "no symbolic links here";
  testing::MakeDirs(tmp_ / "elsewhere");
  std::filesystem::create_directory_symlink(tmp_ / "elsewhere", Holding());
  Put(L("a.txt"), "new", t0_ + 10);
  Put(R("a.txt"), "old", t0_);
  testing::RunResult face = Run();
  EXPECT_EQ(face.summary.CopyFailures, 1);
  EXPECT_EQ(ReadFile(R("a.txt")), "old");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ / "elsewhere"));
}

// The mass-change guard asks before more than half of the destination's files would be
// replaced, and a first run into an empty destination replaces nothing and never asks. Replaced
// and purged files are never the same files, so no run has more than half of each; a run over
// the deletion guard's limit asks the deletion guard's question alone.
TEST_F(VersionsTest, MassChangeGuardAsksAboveHalf) {
  struct Case {
    const char* name;
    int files, newer, older, right_only;
    bool overwrite, purge;
    int questions;
    AskKind kind;
    std::vector<std::string> lines;   // lines of the declined run
    std::vector<std::string> absent;  // lines it does not have
  };
  const std::string replaced_6 =
      "WARNING -- 6 of 10 files on the destination (60%) would be replaced by this synchronize.";
  const std::vector<Case> cases = {
      {"half replaced: no question", 10, 5, 0, 0, false, false, 0, AskKind::kMassChange, {}, {}},
      {"more than half replaced",
       10,
       6,
       0,
       0,
       false,
       false,
       1,
       AskKind::kMassChange,
       {replaced_6, "Cancelled -- mass-change warning declined by user.",
        "Info -- The replacements were not confirmed. To let an unattended run replace more "
        "than half of the destination, set AllowMassChanges=1 in its profile."},
       {}},
      {"older files count only with Overwrite",
       10,
       3,
       3,
       0,
       false,
       false,
       0,
       AskKind::kMassChange,
       {},
       {}},
      {"older files with Overwrite",
       10,
       3,
       3,
       0,
       true,
       false,
       1,
       AskKind::kMassChange,
       {replaced_6},
       {}},
      {"more than half purged, some replaced",
       4,
       2,
       0,
       6,
       false,
       true,
       1,
       AskKind::kMassDeletion,
       {"WARNING -- 6 of 10 files on the destination (60%) would be deleted by this purge.",
        "Cancelled -- mass-deletion warning declined by user."},
       {"Cancelled -- mass-change warning declined by user."}},
      {"a first run into an empty destination",
       0,
       0,
       0,
       0,
       false,
       true,
       0,
       AskKind::kMassChange,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(L());
    std::filesystem::remove_all(R());
    testing::MakeDirs(L());
    testing::MakeDirs(R());
    for (int i = 0; i < 10; ++i) Put(L("f" + std::to_string(i)), "new", t0_ + 10);
    for (int i = 0; i < c.files; ++i) {
      const std::int64_t t = i < c.newer ? t0_ : i < c.newer + c.older ? t0_ + 20 : t0_ + 10;
      Put(R("f" + std::to_string(i)), i < c.newer + c.older ? "old" : "new", t);
    }
    for (int i = 0; i < c.right_only; ++i) Put(R("gone" + std::to_string(i)), "g", t0_);
    options_.Overwrite = c.overwrite;
    options_.Purge = c.purge;
    testing::RunResult face =
        Run(FileSystem::Default(), [](TSyncRun&, testing::RunResult& f) { f.answer = false; });
    ASSERT_EQ(face.questions.size(), static_cast<std::size_t>(c.questions));
    if (c.questions == 0) {
      EXPECT_EQ(face.summary.ErrorCount, 0);
      EXPECT_EQ(face.CountPrefix("WARNING -- "), 0);
      continue;
    }
    EXPECT_EQ(face.question_kinds[0], c.kind);
    EXPECT_THAT(face.questions[0],
                HasSubstr(c.kind == AskKind::kMassChange ? "REPLACE 6 of the 10 files"
                                                         : "DELETE 6 of the 10 files"));
    for (const std::string& line : c.lines) EXPECT_THAT(face.log, Contains(line));
    for (const std::string& line : c.absent) EXPECT_THAT(face.log, Not(Contains(line)));
    EXPECT_TRUE(face.summary.Stopped);
    if (c.files > 0) {
      EXPECT_EQ(ReadFile(R("f0")), "old") << "nothing is changed";
    }
    EXPECT_FALSE(PathExists(Holding()));
  }
}

// --- Held versions listed and put back ---------------------------------------------------------

class HoldingFolderTest : public VersionsTest {
 protected:
  // Makes held versions of docs/a.txt (v1 at t1, v2 at t2), a purged docs/gone.txt (t1) and
  // top.txt replaced (t2); the destination holds docs/a.txt ("v3") and top.txt ("top now").
  void MakeHeld() {
    Put(R("docs/a.txt"), "v3", t0_);
    Put(Holding("docs/a.txt"), "v1", t1_);
    Put(Holding("docs/a (held 20270101-120000).txt"), "v2", t2_);
    Put(Holding("docs/gone.txt"), "gone", t1_);
    Put(R("top.txt"), "top now", t0_);
    Put(Holding("top.txt"), "top before", t2_);
  }
  std::vector<THeldVersion> List(std::string_view below = "") {
    THoldingFolder holding(options_);
    std::string err;
    EXPECT_TRUE(holding.Open(&err)) << err;
    std::vector<THeldVersion> out;
    EXPECT_TRUE(holding.List(below, &out, &err)) << err;
    return out;
  }
  TRestoreResult Restore(const TRestoreRequest& r, std::vector<std::string>* lines) {
    THoldingFolder holding(options_);
    std::string err;
    EXPECT_TRUE(holding.Open(&err)) << err;
    return holding.Restore(r, [&](const std::string& l) { lines->push_back(l); });
  }
  const std::int64_t t1_ = 1790000000;
  const std::int64_t t2_ = 1790090000;
};

TEST_F(HoldingFolderTest, ListsEveryHeldVersionWithItsPathTimeSizeAndKind) {
  MakeHeld();
  const std::vector<THeldVersion> all = List();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Path, "docs/a.txt");
  EXPECT_EQ(all[0].HeldPath, std::string(kHoldingFolderName) + "/docs/a.txt");
  EXPECT_EQ(all[0].HeldTime, t1_);
  EXPECT_EQ(all[1].Path, "docs/a.txt");
  EXPECT_EQ(all[1].HeldTime, t2_);
  EXPECT_EQ(all[1].Size, 2);
  EXPECT_TRUE(all[1].Replaced);
  EXPECT_EQ(all[2].Path, "docs/gone.txt");
  EXPECT_FALSE(all[2].Replaced);
  EXPECT_STREQ(HeldKindName(all[2]), "purged");
  EXPECT_EQ(all[3].Path, "top.txt");
  EXPECT_EQ(List("docs").size(), 3u);
  EXPECT_EQ(List("docs/gone.txt").size(), 1u);
  EXPECT_EQ(List("doc").size(), 0u) << "a path's prefix is not a folder";
  EXPECT_EQ(HeldVersionJson(all[2]),
            "{\"path\":\"docs/gone.txt\",\"held_path\":\"Zemlo_DelayedDeletion/docs/gone.txt\","
            "\"held_at\":\"" +
                HeldTimeText(t1_) + "\",\"held_time\":" + std::to_string(t1_) +
                ",\"size\":4,\"kind\":\"purged\"}");
  // Listing changes nothing.
  EXPECT_EQ(ReadFile(R("docs/a.txt")), "v3");
}

TEST_F(HoldingFolderTest, HeldNamesGiveBackTheirOriginals) {
  const std::pair<const char*, const char*> cases[] = {
      {"a (held 20270101-120000).txt", "a.txt"},
      {"a (held 20270101-120000-3).txt", "a.txt"},
      {"Makefile (held 20270101-120000)", "Makefile"},
      {"a.tar (held 20270101-120000).gz", "a.tar.gz"},
      {"a (held soon).txt", "a (held soon).txt"},
      {"a (held 20270101-120000) copy.txt", "a (held 20270101-120000) copy.txt"},
      {"plain.txt", "plain.txt"},
  };
  for (const auto& [held, original] : cases) EXPECT_EQ(OriginalOfHeldName(held), original) << held;
  int64_t at = 0;
  EXPECT_TRUE(ParseAsOfTime("2027-01-01 12:00", &at));
  EXPECT_EQ(HeldTimeText(at), "2027-01-01 12:00:59");
  for (const char* bad : {"2027-01-01", "2027-02-30 10:00", "2027-01-01 24:00", "yesterday"})
    EXPECT_FALSE(ParseAsOfTime(bad, &at)) << bad;
  EXPECT_EQ(NormaliseHeldPath(" ./docs/ "), "docs");
  EXPECT_EQ(NormaliseHeldPath("."), "");
}

// A restore puts back the latest version held at or before the time given, for a file or every
// file of a folder, at its place or below another folder; what stands in its way is held first,
// never written over.
TEST_F(HoldingFolderTest, RestoresAFileOrAFolderAsOfATimeHereOrElsewhere) {
  struct Case {
    const char* name;
    std::string below;
    int64_t as_of;  // 0: the latest
    bool elsewhere;
    std::map<std::string, std::string> expect;  // path -> content, below the target
    int held_in_the_way;
  };
  const std::vector<Case> cases = {
      {"a file, latest", "docs/a.txt", 0, false, {{"docs/a.txt", "v2"}}, 1},
      {"a file as of the first hold", "docs/a.txt", t1_ + 60, false, {{"docs/a.txt", "v1"}}, 1},
      {"a folder", "docs", 0, false, {{"docs/a.txt", "v2"}, {"docs/gone.txt", "gone"}}, 1},
      {"everything elsewhere",
       "",
       0,
       true,
       {{"docs/a.txt", "v2"}, {"docs/gone.txt", "gone"}, {"top.txt", "top before"}},
       0},
      {"a folder as of the first hold, elsewhere",
       "docs",
       t1_,
       true,
       {{"docs/a.txt", "v1"}, {"docs/gone.txt", "gone"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(R());
    std::filesystem::remove_all(tmp_ / "restored");
    MakeHeld();
    TRestoreRequest request;
    request.Below = c.below;
    request.AsOf = c.as_of;
    if (c.elsewhere) request.ToFolder = tmp_ / "restored";
    std::vector<std::string> lines;
    const TRestoreResult r = Restore(request, &lines);
    EXPECT_EQ(r.Restored, static_cast<int>(c.expect.size()));
    EXPECT_EQ(r.Failed, 0);
    EXPECT_EQ(r.HeldInTheWay, c.held_in_the_way);
    const std::string root = c.elsewhere ? std::string(tmp_ / "restored") : R();
    for (const auto& [path, content] : c.expect) {
      EXPECT_EQ(ReadFile(root + "/" + path), content) << path;
      EXPECT_THAT(lines, Contains(HasSubstr("Info -- Restored: " + root + "/" + path)));
    }
    if (c.elsewhere) {
      EXPECT_EQ(ReadFile(R("docs/a.txt")), "v3") << "the destination is left alone";
      EXPECT_THAT(lines, Not(Contains(kRestoreHint)));
    } else {
      EXPECT_EQ(lines.back(), kRestoreHint);
      // The file that stood in the way is now a held version of its own.
      std::vector<std::string> held;
      for (const THeldVersion& v : List("docs/a.txt")) held.push_back(ReadFile(R(v.HeldPath)));
      EXPECT_THAT(held, Contains("v3"));
      EXPECT_THAT(held, Contains("v1")) << "a restore keeps the held versions";
    }
  }
}

TEST_F(HoldingFolderTest, NothingHeldAtThatTimeOrAFolderInTheWayIsReported) {
  MakeHeld();
  std::vector<std::string> lines;
  TRestoreRequest early;
  early.Below = "docs";
  early.AsOf = t1_ - 3600;
  TRestoreResult r = Restore(early, &lines);
  EXPECT_TRUE(r.NothingFound);
  EXPECT_EQ(r.Restored, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Warning -- No held version held at or before "));

  std::filesystem::remove(R("top.txt"));
  testing::MakeDirs(R("top.txt"));
  lines.clear();
  TRestoreRequest top;
  top.Below = "top.txt";
  r = Restore(top, &lines);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_THAT(lines,
              Contains("Error -- Not restored, a folder stands in its place: " + R("top.txt")));
}

// The versions a synchronize held are what a restore finds: a rewrite undone by a restore.
TEST_F(HoldingFolderTest, ARunsHeldVersionIsRestored) {
  Put(L("a.txt"), "damaged", t0_ + 10);
  Put(R("a.txt"), "good", t0_);
  Run();
  ASSERT_EQ(ReadFile(R("a.txt")), "damaged");
  const std::vector<THeldVersion> all = List();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].Replaced);
  std::vector<std::string> lines;
  TRestoreRequest request;
  request.Below = "a.txt";
  EXPECT_EQ(Restore(request, &lines).Restored, 1);
  EXPECT_EQ(ReadFile(R("a.txt")), "good");
}

}  // namespace
}  // namespace zemlo
