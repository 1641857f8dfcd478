// The two file systems the chaos harness puts between the engine and the disk: the folding seam
// (tests/support/folding_file_system.h), which makes a local folder fold letter case as exFAT,
// vfat or NTFS do, and the power-cut model (tests/chaos/power_cut_file_system.h). The harness's
// verdicts are only as good as these: the seam must never let twins coexist or let a new copy
// replace the entry that holds its name in other letters, and the model must hold copies until
// Commit, keep what is not flushed apart and fail everything once its disk is dead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/chaos/power_cut_file_system.h"
#include "tests/support/folding_file_system.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using chaos::PowerCutFileSystem;
using testing::FoldingFileSystem;
using testing::ListNames;
using testing::MakeDirs;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// UTF-8 spellings of names that differ only in letter case.
const std::string kAUml = "\xC3\x84";  // A with diaeresis
const std::string kaUml = "\xC3\xA4";  // a with diaeresis

FoldingFileSystem::Folding Unicode() {
  FoldingFileSystem::Folding f;
  f.unicode = true;
  return f;
}

class SeamTest : public ::testing::Test {
 protected:
  SeamTest() {
    MakeDirs(src_);
    MakeDirs(dst_);
  }
  // A source file of its own for each name.
  TreePath Src(const std::string& name, const std::string& content) {
    MakeDirs(std::filesystem::path(src_ + "/" + name).parent_path().string());
    WriteFile(src_ + "/" + name, content);
    names_.push_back(name);
    return TreePath{src_, names_.back()};
  }
  TreePath Dst(const std::string& rel) {
    names_.push_back(rel);
    return TreePath{dst_, names_.back()};
  }

  TempDir tmp_;
  const std::string src_ = tmp_ / "src";
  const std::string dst_ = tmp_ / "dst";
  std::deque<std::string> names_;
};

TEST_F(SeamTest, FoldsTheLettersItIsToldTo) {
  const struct {
    const char* what;
    std::string stored, asked;
    bool ascii, unicode;
    bool same;
  } cases[] = {
      {"ASCII, folding ASCII", "Report.txt", "REPORT.txt", true, false, true},
      {"ASCII, folding nothing", "Report.txt", "report.txt", false, false, false},
      {"non-ASCII, folding ASCII", kAUml + ".txt", kaUml + ".txt", true, false, false},
      {"non-ASCII, folding Unicode", kAUml + ".txt", kaUml + ".txt", true, true, true},
      {"Greek sigma, folding Unicode", "\xCE\xA3.txt", "\xCF\x83.txt", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    WriteFile(d / c.stored, "stored");
    FoldingFileSystem::Folding f;
    f.ascii = c.ascii;
    f.unicode = c.unicode;
    FoldingFileSystem fs(d.path(), NameRules{}, f);
    ItemKind kind;
    std::string err;
    EXPECT_EQ(fs.Lookup(TreePath{d.path(), c.asked}, &kind, &err), c.same);
    const CaseProbe probe = fs.ProbeLetterCase(TreePath{d.path(), ""});
    EXPECT_TRUE(probe.known);
    EXPECT_EQ(probe.folds_ascii, c.ascii || c.unicode);
    EXPECT_EQ(probe.folds_unicode, c.unicode);
    // The rules are what they were configured to be, whatever the folding.
    EXPECT_FALSE(fs.FolderNameRules(d.path()).ignores_case);
  }
}

// A new copy onto a name the folder holds in other letters: the seam hands the exclusive
// creation to the base under the holder's spelling, and the base's refusal comes back. The
// holder keeps its content and nothing else appears, whichever way the copy goes.
TEST_F(SeamTest, NewCopyOntoANameHeldInOtherLettersIsRefused) {
  const struct {
    const char* what;
    std::string holder, asked;
    bool session;
  } cases[] = {
      {"ASCII, one copy", "Report.txt", "report.txt", false},
      {"ASCII, a session's copy", "Report.txt", "report.txt", true},
      {"non-ASCII, one copy", kAUml + ".txt", kaUml + ".txt", false},
      {"non-ASCII, a session's copy", kAUml + ".txt", kaUml + ".txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    MakeDirs(d / "src");
    MakeDirs(d / "dst");
    WriteFile(d / ("dst/" + c.holder), "holder");
    WriteFile(d / "src/new.txt", "twin");
    const std::string src = d / "src", dst = d / "dst";
    FoldingFileSystem fs(dst, NameRules{true, false, "test"}, Unicode());
    const TreePath from{src, "new.txt"}, to{dst, c.asked};
    std::string err;
    CopyOutcome outcome;
    std::string failed_rel;
    if (c.session) {
      auto session = fs.NewCopySession();
      outcome = session->CopyFile(from, to, CopyTarget::kNew, {}, &err);
      session->Commit([&](std::string_view rel, CopyOutcome o, const std::string& e) {
        failed_rel = std::string(rel);
        outcome = o;
        err = e;
      });
      if (!failed_rel.empty()) {
        EXPECT_EQ(failed_rel, c.asked);
      }
    } else {
      outcome = fs.CopyFile(from, to, CopyTarget::kNew, {}, &err);
    }
    EXPECT_EQ(outcome, CopyOutcome::kTargetExists) << err;
    EXPECT_EQ(ReadFile(dst + "/" + c.holder), "holder");
    EXPECT_EQ(ListNames(dst), std::vector<std::string>{c.holder});
    // A move onto it fails as surely, and the moved file stays where it was.
    WriteFile(dst + "/other.txt", "other");
    EXPECT_FALSE(fs.MoveFile(TreePath{dst, "other.txt"}, to, CopyTarget::kNew, &err));
    EXPECT_EQ(err, ErrnoText(EEXIST));
    EXPECT_EQ(ReadFile(dst + "/" + c.holder), "holder");
    EXPECT_EQ(ReadFile(dst + "/other.txt"), "other");
  }
}

// Twins that are new to the folder: the first to take the name keeps it, the other meets it,
// in one session or in two (held copies only take their names at Commit).
TEST_F(SeamTest, OfTwinsWrittenAtOnceOneTakesTheName) {
  for (const bool one_session : {true, false}) {
    SCOPED_TRACE(one_session ? "one session" : "two sessions");
    TempDir d;
    MakeDirs(d / "src");
    MakeDirs(d / "dst");
    WriteFile(d / "src/Report.txt", "capital");
    WriteFile(d / "src/report.txt", "small");
    const std::string src = d / "src", dst = d / "dst";
    FoldingFileSystem fs(dst, NameRules{}, Unicode());
    auto a = fs.NewCopySession();
    auto b = one_session ? nullptr : fs.NewCopySession();
    CopySession* second = one_session ? a.get() : b.get();
    std::vector<std::string> failed;
    auto note = [&](std::string_view rel, CopyOutcome o, const std::string&) {
      EXPECT_EQ(o, CopyOutcome::kTargetExists);
      failed.emplace_back(rel);
    };
    std::string err;
    const CopyOutcome first_outcome = a->CopyFile(
        TreePath{src, "Report.txt"}, TreePath{dst, "Report.txt"}, CopyTarget::kNew, {}, &err);
    if (!one_session) a->Commit(note);
    const CopyOutcome second_outcome = second->CopyFile(
        TreePath{src, "report.txt"}, TreePath{dst, "report.txt"}, CopyTarget::kNew, {}, &err);
    second->Commit(note);
    EXPECT_EQ(first_outcome, CopyOutcome::kCopied);
    if (second_outcome != CopyOutcome::kTargetExists) {
      EXPECT_EQ(failed, std::vector<std::string>{"report.txt"});
    }
    EXPECT_EQ(ListNames(dst), std::vector<std::string>{"Report.txt"});
    EXPECT_EQ(ReadFile(dst + "/Report.txt"), "capital");
  }
}

// exfat-fuse gives each spelling of a path a number of its own: folder identities and the
// listing's numbers differ by spelling, so that nothing may judge "one item" by them.
TEST_F(SeamTest, EachSpellingMayHaveANumberOfItsOwn) {
  MakeDirs(dst_ + "/Docs");
  WriteFile(dst_ + "/Docs/one.txt", "1");
  for (const bool per_spelling : {false, true}) {
    SCOPED_TRACE(per_spelling ? "a number per spelling" : "one number");
    FoldingFileSystem::Folding f = Unicode();
    f.inode_per_spelling = per_spelling;
    FoldingFileSystem fs(dst_, NameRules{}, f);
    FolderId upper, lower;
    std::string err;
    ASSERT_TRUE(fs.FolderIdentity(dst_ + "/Docs", &upper, nullptr, &err)) << err;
    ASSERT_TRUE(fs.FolderIdentity(dst_ + "/docs", &lower, nullptr, &err)) << err;
    EXPECT_EQ(upper.SameAs(lower), !per_spelling);
    std::uint64_t listed_upper = 0, listed_lower = 0;
    auto number_of = [&](const char* folder, std::uint64_t* out) {
      ASSERT_TRUE(fs.ListFolder(
          TreePath{dst_, folder},
          [&](const DirItem& item) {
            *out = item.inode;
            return true;
          },
          &err))
          << err;
    };
    number_of("Docs", &listed_upper);
    number_of("docs", &listed_lower);
    EXPECT_NE(listed_upper, 0u);
    EXPECT_EQ(listed_upper == listed_lower, !per_spelling);
  }
}

TEST_F(SeamTest, ProbeFindsNothingWhereItIsToldTo) {
  FoldingFileSystem::Folding f = Unicode();
  f.probe_answers = false;
  FoldingFileSystem fs(dst_, NameRules{}, f);
  EXPECT_FALSE(fs.ProbeLetterCase(TreePath{dst_, ""}).known);
  // The folder still folds.
  WriteFile(dst_ + "/Report.txt", "x");
  ItemKind kind;
  std::string err;
  EXPECT_TRUE(fs.Lookup(TreePath{dst_, "REPORT.TXT"}, &kind, &err));
}

// --- The power-cut model ------------------------------------------------------------------

class PowerCutTest : public SeamTest {
 protected:
  PowerCutTest() { MakeDirs(stage_); }
  const std::string stage_ = tmp_ / "stage";
};

TEST_F(PowerCutTest, HeldCopiesReachTheirNamesAtCommitAndCountAsUnflushedUntilTheFlush) {
  WriteFile(dst_ + "/old.txt", "old");
  PowerCutFileSystem fs(FileSystem::Default(), dst_, stage_, true, 0);
  auto session = fs.NewCopySession();
  std::string err;
  ASSERT_EQ(
      session->CopyFile(Src("old.txt", "new"), Dst("old.txt"), CopyTarget::kReplace, {}, &err),
      CopyOutcome::kCopied)
      << err;
  ASSERT_EQ(session->CopyFile(Src("sub/fresh.txt", "fresh"), Dst("sub/fresh.txt"), CopyTarget::kNew,
                              {}, &err),
            CopyOutcome::kCopied)
      << err;
  // Held: not at the targets, and reading one is a misuse.
  EXPECT_EQ(ReadFile(dst_ + "/old.txt"), "old");
  EXPECT_FALSE(testing::PathExists(dst_ + "/sub/fresh.txt"));
  EXPECT_TRUE(fs.IsHeld("old.txt"));
  EXPECT_TRUE(fs.Unflushed().empty());
  fs.OpenForRead(TreePath{dst_, "old.txt"}, &err);
  ASSERT_EQ(fs.Misuses().size(), 1u);
  bool any_failed = false;
  session->Commit([&](std::string_view, CopyOutcome, const std::string&) { any_failed = true; });
  EXPECT_FALSE(any_failed);
  EXPECT_EQ(ReadFile(dst_ + "/old.txt"), "new");
  EXPECT_EQ(ReadFile(dst_ + "/sub/fresh.txt"), "fresh");
  EXPECT_FALSE(fs.IsHeld("old.txt"));
  EXPECT_EQ(fs.Unflushed(), (std::vector<std::string>{"old.txt", "sub/fresh.txt"}));
  ASSERT_TRUE(fs.FlushFileSystem(dst_, &err)) << err;
  EXPECT_TRUE(fs.Unflushed().empty());
  EXPECT_EQ(ListNames(stage_), std::vector<std::string>{});
}

TEST_F(PowerCutTest, PlainSessionsNameEachCopyAtOnce) {
  PowerCutFileSystem fs(FileSystem::Default(), dst_, stage_, false, 0);
  auto session = fs.NewCopySession();
  std::string err;
  ASSERT_EQ(session->CopyFile(Src("a.txt", "a"), Dst("a.txt"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied);
  EXPECT_EQ(ReadFile(dst_ + "/a.txt"), "a");
  EXPECT_EQ(fs.Unflushed(), std::vector<std::string>{"a.txt"});
}

// After the cut every call fails and nothing changes: held copies are lost (the replaced file
// keeps its old content, the new one never appears), and the calls after it fail with EIO.
TEST_F(PowerCutTest, AfterTheCutNothingReachesTheDisk) {
  WriteFile(dst_ + "/kept.txt", "old");
  PowerCutFileSystem fs(FileSystem::Default(), dst_, stage_, true, 3);
  auto session = fs.NewCopySession();
  std::string err;
  const TreePath a = Src("kept.txt", "new");  // (names before the calls are counted)
  const TreePath b = Src("lost.txt", "lost");
  ASSERT_EQ(session->CopyFile(a, Dst("kept.txt"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied);  // call 1
  ASSERT_EQ(session->CopyFile(b, Dst("lost.txt"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied);  // call 2
  std::vector<std::string> failed;
  session->Commit([&](std::string_view rel, CopyOutcome o, const std::string& e) {
    EXPECT_EQ(o, CopyOutcome::kFailed);
    EXPECT_EQ(e, ErrnoText(EIO));
    failed.emplace_back(rel);
  });  // calls 3 and 4: the disk is dead
  EXPECT_TRUE(fs.Cut());
  EXPECT_EQ(failed, (std::vector<std::string>{"kept.txt", "lost.txt"}));
  EXPECT_EQ(ReadFile(dst_ + "/kept.txt"), "old");
  EXPECT_FALSE(testing::PathExists(dst_ + "/lost.txt"));
  EXPECT_EQ(fs.CopyFile(a, Dst("kept.txt"), CopyTarget::kReplace, {}, &err), CopyOutcome::kFailed);
  EXPECT_EQ(err, ErrnoText(EIO));
  EXPECT_FALSE(fs.DeleteFile(TreePath{dst_, "kept.txt"}, &err));
  EXPECT_FALSE(fs.FlushFileSystem(dst_, &err));
  EXPECT_EQ(ReadFile(dst_ + "/kept.txt"), "old");
  EXPECT_EQ(ListNames(stage_), std::vector<std::string>{});
}

// A held new copy whose name another entry took before Commit is refused there, and that entry
// keeps its content.
TEST_F(PowerCutTest, HeldNewCopyMeetsAnEntryThatTookItsName) {
  PowerCutFileSystem fs(FileSystem::Default(), dst_, stage_, true, 0);
  auto session = fs.NewCopySession();
  std::string err;
  ASSERT_EQ(session->CopyFile(Src("n.txt", "copy"), Dst("n.txt"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied);
  WriteFile(dst_ + "/n.txt", "someone else's");
  CopyOutcome outcome = CopyOutcome::kCopied;
  session->Commit([&](std::string_view, CopyOutcome o, const std::string&) { outcome = o; });
  EXPECT_EQ(outcome, CopyOutcome::kTargetExists);
  EXPECT_EQ(ReadFile(dst_ + "/n.txt"), "someone else's");
}

}  // namespace
}  // namespace zemlo
