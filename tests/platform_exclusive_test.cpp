// The local file system's promise about names (POSIX): a copy or a move whose target is new never
// takes the place of what holds the name, on every way the file system lets a name be given
// (O_TMPFILE, renameat2's RENAME_NOREPLACE, a hard link, an exclusive placeholder); copies reach
// the disk before their names (held by a session until Commit, dropped without one); the letter
// case probe and the name rules, on ordinary folders and, as root, on real FUSE mounts of
// Windows disks (exfat-fuse, ntfs-3g, lowntfs-3g, fusefat) and on a disk whose writes fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_internal_posix.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;

FileSystem* Fs() { return FileSystem::Default(); }

const std::string kExists = ErrnoText(EEXIST);

// The ways a name can be given, each the one taken where the ways before it are refused.
enum class Naming { kUnnamedFile, kNoReplace, kHardLink, kPlaceholder };

const char* NamingName(Naming n) {
  switch (n) {
    case Naming::kUnnamedFile:
      return "UnnamedFile";
    case Naming::kNoReplace:
      return "RenameNoReplace";
    case Naming::kHardLink:
      return "HardLink";
    case Naming::kPlaceholder:
      return "Placeholder";
  }
  return "";
}

void PrintTo(Naming n, std::ostream* os) { *os << NamingName(n); }

// Makes the file system take the naming way n for the life of the object.
class ScopedNaming {
 public:
  explicit ScopedNaming(Naming n) {
    SetTmpfileDisabledForTesting(n != Naming::kUnnamedFile);
    SetRenameNoReplaceDisabledForTesting(n == Naming::kHardLink || n == Naming::kPlaceholder);
    SetHardLinksDisabledForTesting(n == Naming::kPlaceholder);
  }
  ~ScopedNaming() {
    SetTmpfileDisabledForTesting(false);
    SetRenameNoReplaceDisabledForTesting(false);
    SetHardLinksDisabledForTesting(false);
  }
};

// Turns the holding of copies by sessions on for the life of the object.
class ScopedHolding {
 public:
  ScopedHolding() : was_(CopyHoldingEnabled()) { SetCopyHoldingEnabled(true); }
  ~ScopedHolding() { SetCopyHoldingEnabled(was_); }

 private:
  bool was_;
};

// Every name in folder, temporary ones included (ListNames shows dot files too).
std::vector<std::string> Names(const std::string& folder) { return zt::ListNames(folder); }

// One copy through a session that holds it, then its Commit: the outcome CopyFile gave, or the
// one Commit reported for it.
CopyOutcome CopyThroughSession(const TreePath& from, const TreePath& to, CopyTarget target,
                               std::string* err) {
  std::unique_ptr<CopySession> session = Fs()->NewCopySession();
  CopyOutcome outcome = session->CopyFile(from, to, target, {}, err);
  int reports = 0;
  session->Commit([&](std::string_view rel, CopyOutcome o, const std::string& why) {
    EXPECT_EQ(rel, to.rel);
    ++reports;
    outcome = o;
    *err = why;
  });
  EXPECT_LE(reports, 1);
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Copies onto every kind of thing that may hold the target's name, each naming way, one-off and
// through a holding session.

class ExclusiveCopyTest : public ::testing::TestWithParam<std::tuple<Naming, bool>> {
 protected:
  ScopedHolding holding_;
  ScopedNaming naming_{std::get<0>(GetParam())};
  const bool session_ = std::get<1>(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Ways, ExclusiveCopyTest,
                         ::testing::Combine(::testing::Values(Naming::kUnnamedFile,
                                                              Naming::kNoReplace, Naming::kHardLink,
                                                              Naming::kPlaceholder),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Naming, bool>>& info) {
                           return std::string(NamingName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Session" : "OneOff");
                         });

TEST_P(ExclusiveCopyTest, ANewTargetIsNeverWrittenOverAndAPairedOneIsReplaced) {
  enum class There { kNothing, kFile, kFolder, kLink };
  struct Case {
    const char* name;
    const char* source;  // "src" (a file) or "link" (a symbolic link)
    There there;
    CopyTarget target;
    CopyOutcome outcome;
    const char* err;  // expected *err when not copied
  } cases[] = {
      {"new name, new", "src", There::kNothing, CopyTarget::kNew, CopyOutcome::kCopied, ""},
      {"new name, replace", "src", There::kNothing, CopyTarget::kReplace, CopyOutcome::kCopied, ""},
      {"a file there, new", "src", There::kFile, CopyTarget::kNew, CopyOutcome::kTargetExists,
       "File exists"},
      {"a file there, replace", "src", There::kFile, CopyTarget::kReplace, CopyOutcome::kCopied,
       ""},
      {"a folder there, new", "src", There::kFolder, CopyTarget::kNew, CopyOutcome::kTargetExists,
       "File exists"},
      {"a folder there, replace", "src", There::kFolder, CopyTarget::kReplace, CopyOutcome::kFailed,
       "Is a directory"},
      {"a link there, new", "src", There::kLink, CopyTarget::kNew, CopyOutcome::kTargetExists,
       "File exists"},
      {"a link there, replace", "src", There::kLink, CopyTarget::kReplace, CopyOutcome::kCopied,
       ""},
      {"link copied to a new name", "link", There::kNothing, CopyTarget::kNew, CopyOutcome::kCopied,
       ""},
      {"link copied onto a file, new", "link", There::kFile, CopyTarget::kNew,
       CopyOutcome::kTargetExists, "File exists"},
      {"link copied onto a file, replace", "link", There::kFile, CopyTarget::kReplace,
       CopyOutcome::kCopied, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::WriteFile(dir / "src", "the new content");
    ASSERT_EQ(::symlink("src", (dir / "link").c_str()), 0);
    zt::WriteFile(dir / "outside", "outside");
    zt::MakeDirs(dir / "out");
    const std::string at = dir / "out/t";
    switch (c.there) {
      case There::kNothing:
        break;
      case There::kFile:
        zt::WriteFile(at, "theirs");
        break;
      case There::kFolder:
        zt::WriteFile(at + "/inner", "inner");
        break;
      case There::kLink:
        ASSERT_EQ(::symlink((dir / "outside").c_str(), at.c_str()), 0);
        break;
    }
    std::string err;
    const CopyOutcome got =
        session_ ? CopyThroughSession(dir.At(c.source), dir.At("out/t"), c.target, &err)
                 : Fs()->CopyFile(dir.At(c.source), dir.At("out/t"), c.target, {}, &err);
    EXPECT_EQ(got, c.outcome) << err;
    if (c.outcome != CopyOutcome::kCopied) {
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"t"}) << "nothing else left there";
    EXPECT_EQ(zt::ReadFile(dir / "outside"), "outside") << "nothing written through a link";
    struct stat st;
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    if (c.outcome == CopyOutcome::kCopied) {
      if (std::string(c.source) == "link") {
        EXPECT_EQ(zt::ReadSymlink(at), "src");
      } else {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(zt::ReadFile(at), "the new content");
        EXPECT_EQ(st.st_nlink, 1u);
      }
      continue;
    }
    switch (c.there) {
      case There::kFile:
        EXPECT_EQ(zt::ReadFile(at), "theirs");
        break;
      case There::kFolder:
        EXPECT_EQ(Names(at), std::vector<std::string>{"inner"});
        EXPECT_EQ(zt::ReadFile(at + "/inner"), "inner");
        break;
      case There::kLink:
        EXPECT_EQ(zt::ReadSymlink(at), dir / "outside");
        break;
      case There::kNothing:
        ADD_FAILURE() << "nothing was there";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A session holds its complete copies unnamed until Commit, and drops them without one.

class HeldCopyTest : public ::testing::TestWithParam<Naming> {
 protected:
  ScopedHolding holding_;
  ScopedNaming naming_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Ways, HeldCopyTest,
                         ::testing::Values(Naming::kUnnamedFile, Naming::kNoReplace,
                                           Naming::kHardLink, Naming::kPlaceholder),
                         [](const ::testing::TestParamInfo<Naming>& info) {
                           return std::string(NamingName(info.param));
                         });

// Only temporary names and folders: what a destination shows while its copies are held.
bool OnlyTemporaryNames(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!IsTemporaryName(n)) return false;
  return true;
}

TEST_P(HeldCopyTest, CopiesAreNamedAtCommitAndDroppedWithoutIt) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    zt::TempDir dir;
    zt::WriteFile(dir / "src/a", "new a");
    zt::WriteFile(dir / "src/b", "new b");
    zt::WriteFile(dir / "src/sub/c", "new c");
    zt::WriteFile(dir / "dst/b", "old b");
    const std::string src = dir / "src", dst = dir / "dst";
    {
      std::unique_ptr<CopySession> session = Fs()->NewCopySession();
      const std::pair<const char*, CopyTarget> copies[] = {
          {"a", CopyTarget::kNew}, {"sub/c", CopyTarget::kNew}, {"b", CopyTarget::kReplace}};
      for (const auto& [rel, target] : copies) {
        std::string err;
        ASSERT_EQ(session->CopyFile(TreePath{src, rel}, TreePath{dst, rel}, target, {}, &err),
                  CopyOutcome::kCopied)
            << rel << ": " << err;
      }
      // Not at the targets yet: the old file is whole, the new names are not there.
      EXPECT_EQ(zt::ReadFile(dst + "/b"), "old b");
      EXPECT_FALSE(zt::PathExists(dst + "/a"));
      EXPECT_FALSE(zt::PathExists(dst + "/sub/c"));
      std::vector<std::string> names = Names(dst);
      std::erase(names, "b");
      std::erase(names, "sub");
      EXPECT_TRUE(OnlyTemporaryNames(names));
      EXPECT_TRUE(OnlyTemporaryNames(Names(dst + "/sub")));
      if (commit) {
        session->Commit([](std::string_view rel, CopyOutcome, const std::string& err) {
          ADD_FAILURE() << rel << " not named: " << err;
        });
        EXPECT_EQ(zt::ReadFile(dst + "/a"), "new a");
        EXPECT_EQ(zt::ReadFile(dst + "/b"), "new b");
        EXPECT_EQ(zt::ReadFile(dst + "/sub/c"), "new c");
      }
    }
    if (commit) {
      EXPECT_EQ(zt::ListTree(dst), (std::vector<std::string>{"a", "b", "sub/c"}));
    } else {
      EXPECT_EQ(zt::ReadFile(dst + "/b"), "old b");
      EXPECT_EQ(Names(dst), (std::vector<std::string>{"b", "sub"}));
      EXPECT_TRUE(Names(dst + "/sub").empty());
    }
  }
}

// A name taken between the copy and its Commit is never written over: Commit reports the copy
// as kTargetExists and leaves nothing of it; the other copies of the batch are named.
TEST_P(HeldCopyTest, ANameTakenBeforeCommitIsReportedAndKept) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src/a", "new a");
  zt::WriteFile(dir / "src/b", "new b");
  const std::string src = dir / "src", dst = dir / "dst";
  std::unique_ptr<CopySession> session = Fs()->NewCopySession();
  std::string err;
  for (const char* rel : {"a", "b"})
    ASSERT_EQ(session->CopyFile(TreePath{src, rel}, TreePath{dst, rel}, CopyTarget::kNew, {}, &err),
              CopyOutcome::kCopied)
        << err;
  zt::WriteFile(dst + "/a", "appeared");
  std::vector<std::pair<std::string, CopyOutcome>> reports;
  session->Commit([&](std::string_view rel, CopyOutcome outcome, const std::string& why) {
    reports.emplace_back(std::string(rel), outcome);
    EXPECT_EQ(why, kExists);
  });
  EXPECT_EQ(reports,
            (std::vector<std::pair<std::string, CopyOutcome>>{{"a", CopyOutcome::kTargetExists}}));
  EXPECT_EQ(zt::ReadFile(dst + "/a"), "appeared");
  EXPECT_EQ(zt::ReadFile(dst + "/b"), "new b");
  EXPECT_EQ(Names(dst), (std::vector<std::string>{"a", "b"}));
}

// A batch whose copies go from folder to folder (and between two destination roots) lands each
// copy in its own folder: the session keeps every held copy's folder, whatever it opens after.
TEST_P(HeldCopyTest, ABatchAcrossFoldersNamesEachCopyInItsOwnFolder) {
  zt::TempDir dir;
  std::vector<std::string> rels;
  for (int i = 0; i < 30; ++i) {
    const std::string rel = "d" + std::to_string(i % 3) + "/x/f" + std::to_string(i);
    rels.push_back(rel);
    zt::WriteFile(dir / ("src/" + rel), "content " + rel);
  }
  zt::WriteFile(dir / "src/top", "top");
  std::unique_ptr<CopySession> session = Fs()->NewCopySession();
  std::string err;
  for (const std::string& rel : rels) {
    ASSERT_EQ(
        session->CopyFile(dir.At("src/" + rel), dir.At("dst/" + rel), CopyTarget::kNew, {}, &err),
        CopyOutcome::kCopied)
        << rel << ": " << err;
    ASSERT_EQ(session->CopyFile(TreePath{dir / "src", "top"}, TreePath{dir / "dst2", "top"},
                                CopyTarget::kReplace, {}, &err),
              CopyOutcome::kCopied)
        << err;
  }
  session->Commit([](std::string_view rel, CopyOutcome, const std::string& why) {
    ADD_FAILURE() << rel << ": " << why;
  });
  std::vector<std::string> sorted = rels;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(zt::ListTree(dir / "dst"), sorted);
  for (const std::string& rel : rels)
    EXPECT_EQ(zt::ReadFile(dir / ("dst/" + rel)), "content " + rel);
  EXPECT_EQ(Names(dir / "dst2"), std::vector<std::string>{"top"});
}

// ---------------------------------------------------------------------------------------------
// Moves to a new name: nothing that holds it is replaced, whatever the way.

class ExclusiveMoveTest : public ::testing::TestWithParam<Naming> {
 protected:
  ScopedNaming naming_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Ways, ExclusiveMoveTest,
                         ::testing::Values(Naming::kNoReplace, Naming::kHardLink,
                                           Naming::kPlaceholder),
                         [](const ::testing::TestParamInfo<Naming>& info) {
                           return std::string(NamingName(info.param));
                         });

TEST_P(ExclusiveMoveTest, AMoveToANewNameNeverReplacesWhatHoldsIt) {
  enum class Item { kNothing, kFile, kEmptyFolder, kFolder, kLink };
  struct Case {
    const char* name;
    Item from;
    Item there;
    CopyTarget target;
    bool moved;
  } cases[] = {
      {"file to a free name", Item::kFile, Item::kNothing, CopyTarget::kNew, true},
      {"folder to a free name", Item::kFolder, Item::kNothing, CopyTarget::kNew, true},
      {"link to a free name", Item::kLink, Item::kNothing, CopyTarget::kNew, true},
      {"file onto a file", Item::kFile, Item::kFile, CopyTarget::kNew, false},
      {"file onto an empty folder", Item::kFile, Item::kEmptyFolder, CopyTarget::kNew, false},
      {"folder onto an empty folder", Item::kFolder, Item::kEmptyFolder, CopyTarget::kNew, false},
      {"folder onto a folder", Item::kFolder, Item::kFolder, CopyTarget::kNew, false},
      {"folder onto a file", Item::kFolder, Item::kFile, CopyTarget::kNew, false},
      {"link onto a file", Item::kLink, Item::kFile, CopyTarget::kNew, false},
      {"file onto a link", Item::kFile, Item::kLink, CopyTarget::kNew, false},
      {"file replacing a file", Item::kFile, Item::kFile, CopyTarget::kReplace, true},
      {"folder replacing an empty folder", Item::kFolder, Item::kEmptyFolder, CopyTarget::kReplace,
       true},
  };
  auto make = [](const std::string& at, Item item, const std::string& tag) {
    switch (item) {
      case Item::kNothing:
        break;
      case Item::kFile:
        zt::WriteFile(at, tag);
        break;
      case Item::kEmptyFolder:
        zt::MakeDirs(at);
        break;
      case Item::kFolder:
        zt::WriteFile(at + "/inner", tag);
        break;
      case Item::kLink:
        ASSERT_EQ(::symlink(tag.c_str(), at.c_str()), 0);
        break;
    }
  };
  // What stands at a path: its kind and content, for comparing before and after.
  auto what = [](const std::string& at) -> std::string {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link " + zt::ReadSymlink(at);
    if (S_ISDIR(st.st_mode)) {
      std::string s = "folder";
      for (const std::string& n : zt::ListNames(at))
        s += " " + n + "=" + zt::ReadFile(at + "/" + n);
      return s;
    }
    return "file " + zt::ReadFile(at);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::MakeDirs(dir / "a");
    zt::MakeDirs(dir / "b");
    make(dir / "a/from", c.from, "mine");
    make(dir / "b/to", c.there, "theirs");
    const std::string from_before = what(dir / "a/from"), to_before = what(dir / "b/to");
    std::string err;
    const bool ok = Fs()->MoveFile(dir.At("a/from"), dir.At("b/to"), c.target, &err);
    EXPECT_EQ(ok, c.moved) << err;
    if (c.moved) {
      EXPECT_EQ(what(dir / "b/to"), from_before);
      EXPECT_TRUE(zt::ListNames(dir / "a").empty());
    } else {
      EXPECT_EQ(err, kExists);
      EXPECT_EQ(what(dir / "a/from"), from_before);
      EXPECT_EQ(what(dir / "b/to"), to_before);
      EXPECT_EQ(zt::ListNames(dir / "a"), std::vector<std::string>{"from"});
    }
    EXPECT_EQ(zt::ListNames(dir / "b"), std::vector<std::string>{"to"}) << "nothing left behind";
  }
}

// A hard link gives a file (or a link itself, never its target) a second name that must be new:
// what holds that name is never replaced; where links are refused, the caller is told so.
TEST(LinkFileTest, ASecondNameIsMadeOnlyWhereNothingStands) {
  struct Case {
    const char* name;
    const char* there;  // what stands at the new name: "", "file", "folder", "link"
    bool links_disabled;
    bool linked;
    bool refused;
  };
  const Case cases[] = {
      {"a free name", "", false, true, false},
      {"a file there", "file", false, false, false},
      {"a folder there", "folder", false, false, false},
      {"a dangling link there", "link", false, false, false},
      {"links refused (FAT, exFAT)", "", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::MakeDirs(dir / "a");
    zt::MakeDirs(dir / "held");
    zt::WriteFile(dir / "a/f", "old version");
    const std::string there = c.there;
    if (there == "file") zt::WriteFile(dir / "held/f", "theirs");
    if (there == "folder") zt::MakeDirs(dir / "held/f");
    if (there == "link") {
      ASSERT_EQ(::symlink("nowhere", (dir / "held/f").c_str()), 0);
    }
    SetHardLinksDisabledForTesting(c.links_disabled);
    bool refused = !c.refused;
    std::string err;
    const bool ok = Fs()->LinkFile(dir.At("a/f"), dir.At("held/f"), &refused, &err);
    SetHardLinksDisabledForTesting(false);
    EXPECT_EQ(ok, c.linked) << err;
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(zt::ReadFile(dir / "a/f"), "old version");
    if (c.linked) {
      EXPECT_EQ(zt::ReadFile(dir / "held/f"), "old version");
      // One file under two names: the first renamed over, the second keeps the old content.
      zt::WriteFile(dir / "a/new", "new version");
      ASSERT_EQ(::rename((dir / "a/new").c_str(), (dir / "a/f").c_str()), 0);
      EXPECT_EQ(zt::ReadFile(dir / "held/f"), "old version");
    } else if (!c.refused) {
      EXPECT_EQ(err, kExists);
      if (there == "file") {
        EXPECT_EQ(zt::ReadFile(dir / "held/f"), "theirs");
      }
    }
  }
  // A link is linked as itself.
  zt::TempDir dir;
  ASSERT_EQ(::symlink("target-text", (dir / "l").c_str()), 0);
  bool refused = false;
  std::string err;
  ASSERT_TRUE(Fs()->LinkFile(dir.At("l"), dir.At("l2"), &refused, &err)) << err;
  EXPECT_EQ(zt::ReadSymlink(dir / "l2"), "target-text");
}

// ---------------------------------------------------------------------------------------------
// The letter case probe, the name rules and the listing's numbers on ordinary folders.

TEST(CaseProbeTest, AnOrdinaryFolderFoldsNothingAndKeepsNothingOfTheProbe) {
  zt::TempDir dir;
  zt::WriteFile(dir / "tree/sub/f", "f");
  for (const char* rel : {"", "sub"}) {
    SCOPED_TRACE(rel);
    const CaseProbe probe = Fs()->ProbeLetterCase(TreePath{dir / "tree", rel});
    EXPECT_TRUE(probe.known);
    EXPECT_FALSE(probe.folds_ascii);
    EXPECT_FALSE(probe.folds_unicode);
  }
  EXPECT_EQ(zt::ListTree(dir / "tree"), std::vector<std::string>{"sub/f"});
  EXPECT_EQ(Names(dir / "tree"), std::vector<std::string>{"sub"});
}

// Where no probe can be made nothing is known: a folder the user may not write, a path through
// a link, a file, a folder that is not there.
TEST(CaseProbeTest, WhereNoProbeCanBeMadeNothingIsKnown) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "tree/locked");
  zt::MakeDirs(dir / "elsewhere");
  zt::WriteFile(dir / "tree/file", "f");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "tree/link").c_str()), 0);
  const std::string tree = dir / "tree";
  for (const char* rel : {"link", "file", "missing"}) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(Fs()->ProbeLetterCase(TreePath{tree, rel}).known);
  }
  EXPECT_TRUE(Names(dir / "elsewhere").empty()) << "nothing made through the link";
  const int code = zt::RunUnprivileged(
      [&] {
        ::chmod((tree + "/locked").c_str(), 0555);
        return Fs()->ProbeLetterCase(TreePath{tree, "locked"}).known ? 1 : 0;
      },
      {dir.path()});
  ::chmod((tree + "/locked").c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Names(tree + "/locked").empty());
}

// The probe's file is a temporary name of this process (a later run leaves it alone while this
// process lives) that the stale check reads past its letters.
TEST(CaseProbeTest, AProbeLeftByADeadProcessIsStale) {
  const std::string live = NewTempName() + "-a\xc3\xa4";
  EXPECT_TRUE(IsTemporaryName(live));
  EXPECT_FALSE(IsStaleTemporaryName(live));
  EXPECT_TRUE(IsStaleTemporaryName(std::string(kTempPrefix) + "2147483646-1-0-a\xc3\xa4"));
}

// Names in both spellings, each an entry of its own, tell an ordinary folder from one that folds.
TEST(FolderNameRulesTest, TwoSpellingsListedApartMeanNoFolding) {
  zt::TempDir dir;
  zt::WriteFile(dir / "twins/Photo.jpg", "upper");
  zt::WriteFile(dir / "twins/photo.jpg", "lower");
  zt::WriteFile(dir / "single/Photo.jpg", "one");
  for (const char* folder : {"twins", "single"}) {
    SCOPED_TRACE(folder);
    const NameRules rules = Fs()->FolderNameRules(dir / folder);
    EXPECT_FALSE(rules.ignores_case);
    EXPECT_FALSE(rules.windows_names);
    EXPECT_EQ(rules.kind, "");
  }
}

TEST(ListingTest, EachItemCarriesItsInodeNumber) {
  zt::TempDir dir;
  zt::WriteFile(dir / "f", "f");
  zt::MakeDirs(dir / "d");
  ASSERT_EQ(::symlink("f", (dir / "l").c_str()), 0);
  std::map<std::string, std::uint64_t> listed;
  ASSERT_TRUE(Fs()->ListFolder(
      TreePath{dir.path(), ""},
      [&](const DirItem& item) {
        listed[std::string(item.name)] = item.inode;
        return true;
      },
      nullptr));
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& [name, inode] : listed) {
    struct stat st;
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(inode, static_cast<std::uint64_t>(st.st_ino)) << name;
  }
}

TEST(FlushFileSystemTest, FlushesAnExistingFolderAndReportsAMissingOne) {
  zt::TempDir dir;
  std::string err;
  EXPECT_TRUE(Fs()->FlushFileSystem(dir.path(), &err)) << err;
  EXPECT_FALSE(Fs()->FlushFileSystem(dir / "missing", &err));
  EXPECT_EQ(err, "No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// Real mounts (as root, where the programs are installed): each test makes its own image and
// mount and takes them down again, whatever happened.

// Runs argv (a program looked up in PATH) with its output gone, or stored in *out. Its exit
// code; 127 when it cannot be started.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 127;
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out ? pipe_fds[1] : null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 127;
  if (out) *out = text.substr(0, text.find('\n'));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// A file system of its own for one test, taken down when the object goes: an image of mib MiB
// made by mkfs, on a loop device where its program needs a block device, optionally in a tmpfs
// of its own (backing_mib: a disk that runs out of room under the file system), and mounted.
class ScratchMount {
 public:
  ~ScratchMount() { TakeDown(); }

  // mkfs and mount name the image as "{img}", its loop device or the image as "{src}" and the
  // mount point as "{dir}"; an empty mount mounts {src} as kernel_type through mount(2). An
  // empty string, or the reason it could not be made (the test is skipped).
  std::string Make(const std::string& base, int mib, std::vector<std::string> mkfs,
                   std::vector<std::string> mount, bool loop, int backing_mib = 0,
                   const char* kernel_type = nullptr) {
    if (::geteuid() != 0) return "mounting needs root";
    mnt_ = base + "/mnt";
    zt::MakeDirs(mnt_);
    std::string folder = base;
    if (backing_mib > 0) {
      tmpfs_ = base + "/backing";
      zt::MakeDirs(tmpfs_);
      const std::string size = "size=" + std::to_string(backing_mib) + "m";
      if (::mount("tmpfs", tmpfs_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        tmpfs_.clear();
        return "cannot mount a tmpfs: " + ErrnoText(errno);
      }
      folder = tmpfs_;
    }
    const std::string img = folder + "/disk.img";
    if (::truncate(img.c_str(), 0) != 0 && errno != ENOENT) return "cannot make the image";
    {
      const int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(mib) << 20) != 0) {
        if (fd >= 0) ::close(fd);
        return "cannot make the image";
      }
      ::close(fd);
    }
    std::string src = img;
    if (loop) {
      if (RunProgram({"losetup", "-f", "--show", img}, &loop_) != 0 || loop_.empty()) {
        loop_.clear();
        return "no loop device";
      }
      src = loop_;
    }
    auto fill = [&](std::vector<std::string> argv) {
      for (std::string& a : argv) {
        if (a == "{img}") a = img;
        if (a == "{src}") a = src;
        if (a == "{dir}") a = mnt_;
      }
      return argv;
    };
    if (RunProgram(fill(mkfs)) != 0) return mkfs[0] + " failed or is not installed";
    if (mount.empty()) {
      if (::mount(src.c_str(), mnt_.c_str(), kernel_type, 0, nullptr) != 0)
        return std::string("cannot mount ") + kernel_type + ": " + ErrnoText(errno);
    } else if (RunProgram(fill(mount)) != 0) {
      return mount[0] + " failed or is not installed";
    }
    mounted_ = true;
    return "";
  }
  const std::string& path() const { return mnt_; }

 private:
  void TakeDown() {
    if (mounted_ && ::umount2(mnt_.c_str(), 0) != 0) ::umount2(mnt_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (!loop_.empty()) RunProgram({"losetup", "-d", loop_});
    loop_.clear();
    if (!tmpfs_.empty() && ::umount2(tmpfs_.c_str(), 0) != 0) ::umount2(tmpfs_.c_str(), MNT_DETACH);
    tmpfs_.clear();
  }

  std::string mnt_, loop_, tmpfs_;
  bool mounted_ = false;
};

// A disk whose writes fail once its room (a small tmpfs under a larger image) is used up: the
// copies written before the flush all fail at it, and none takes its name.
TEST(FlushFailureTest, AFailedFlushFailsEveryCopyItCoveredAndNamesNone) {
  zt::TempDir dir;
  ScratchMount disk;
  const std::string why = disk.Make(
      dir.path(), 256,
      {"mkfs.ext4", "-q", "-E", "nodiscard,lazy_itable_init=1,lazy_journal_init=1", "{src}"}, {},
      true, 24, "ext4");
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string dst = disk.path();
  zt::WriteFile(dst + "/old", "old content");
  const std::string content = std::string(12u << 20, 'x');
  for (const char* name : {"a", "b", "c"})
    zt::WriteFile(dir / (std::string("src/") + name), content);
  ScopedHolding holding;
  {
    std::unique_ptr<CopySession> session = Fs()->NewCopySession();
    const std::pair<const char*, CopyTarget> copies[] = {
        {"a", CopyTarget::kNew}, {"b", CopyTarget::kNew}, {"c", CopyTarget::kReplace}};
    for (const auto& [name, target] : copies) {
      std::string err;
      const std::string to = std::string(name) == "c" ? "old" : name;
      ASSERT_EQ(session->CopyFile(TreePath{dir / "src", name}, TreePath{dst, to}, target, {}, &err),
                CopyOutcome::kCopied)
          << err;
    }
    std::map<std::string, CopyOutcome> failed;
    session->Commit([&](std::string_view rel, CopyOutcome outcome, const std::string& err) {
      failed[std::string(rel)] = outcome;
      EXPECT_TRUE(err == "Input/output error" || err == "No space left on device") << err;
    });
    EXPECT_EQ(failed, (std::map<std::string, CopyOutcome>{{"a", CopyOutcome::kFailed},
                                                          {"b", CopyOutcome::kFailed},
                                                          {"old", CopyOutcome::kFailed}}));
  }
  EXPECT_EQ(zt::ReadFile(dst + "/old"), "old content");
  std::vector<std::string> names = Names(dst);
  std::erase(names, "lost+found");
  EXPECT_EQ(names, std::vector<std::string>{"old"});
  // A one-off copy flushes before it names, and fails the same way.
  std::string err;
  EXPECT_EQ(
      Fs()->CopyFile(TreePath{dir / "src", "a"}, TreePath{dst, "d"}, CopyTarget::kNew, {}, &err),
      CopyOutcome::kFailed);
  EXPECT_FALSE(zt::PathExists(dst + "/d"));
}

// A FUSE file system of Windows disks, as its program mounts it.
struct FuseCase {
  const char* name;
  std::vector<std::string> mkfs;
  std::vector<std::string> mount;
  bool loop;           // on a loop device ("fuseblk"), else on the image file ("fuse")
  const char* kind;    // NameRules::kind
  CaseProbe probe;     // what ProbeLetterCase finds
  bool folds;          // "photo.jpg" names "Photo.jpg"
  bool moves_folders;  // a folder can be renamed over an empty one
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kMkNtfs = {"mkfs.ntfs", "-F", "-Q", "{img}"};

class FuseMountTest : public ::testing::TestWithParam<FuseCase> {
 protected:
  void SetUp() override {
    const FuseCase& c = GetParam();
    const std::string why = mount_.Make(dir_.path(), 32, c.mkfs, c.mount, c.loop);
    if (!why.empty()) GTEST_SKIP() << why;
    root_ = mount_.path();
    // The mount's own entries (none on these, but a fresh NTFS may show some).
    before_ = Names(root_);
  }
  std::vector<std::string> NewNames() {
    std::vector<std::string> names = Names(root_);
    for (const std::string& n : before_) std::erase(names, n);
    return names;
  }

  zt::TempDir dir_;
  ScratchMount mount_;
  std::string root_;
  std::vector<std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(
    Programs, FuseMountTest,
    ::testing::Values(FuseCase{"ExfatFuse",
                               {"mkfs.exfat", "{img}"},
                               {"mount.exfat-fuse", "{src}", "{dir}"},
                               true,
                               "exfat-fuse",
                               {true, true, true},
                               true,
                               true},
                      FuseCase{"LowNtfs3gIgnoringCase",
                               kMkNtfs,
                               {"lowntfs-3g", "-o", "ignore_case", "{src}", "{dir}"},
                               true,
                               "lowntfs-3g",
                               {true, true, true},
                               true,
                               true},
                      FuseCase{"LowNtfs3gOnAnImageFile",
                               kMkNtfs,
                               {"lowntfs-3g", "-o", "ignore_case", "{src}", "{dir}"},
                               false,
                               "lowntfs-3g",
                               {true, true, true},
                               true,
                               true},
                      FuseCase{"Ntfs3g",
                               kMkNtfs,
                               {"ntfs-3g", "{src}", "{dir}"},
                               true,
                               "ntfs-3g",
                               {true, false, false},
                               false,
                               true},
                      // fusefat folds ASCII letters and refuses every name with others.
                      FuseCase{"Fusefat",
                               {"mkfs.vfat", "{img}"},
                               {"fusefat", "-o", "rw+", "{src}", "{dir}"},
                               false,
                               "fusefat",
                               {true, true, false},
                               true,
                               false}),
    [](const ::testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

TEST_P(FuseMountTest, TheNameRulesAndTheProbeTellHowTheMountTreatsNames) {
  const FuseCase& c = GetParam();
  const NameRules rules = Fs()->FolderNameRules(root_);
  EXPECT_EQ(rules.kind, c.kind);
  EXPECT_TRUE(rules.ignores_case);
  EXPECT_TRUE(rules.windows_names);
  zt::MakeDirs(root_ + "/sub");
  for (const char* rel : {"", "sub"}) {
    SCOPED_TRACE(rel);
    const CaseProbe probe = Fs()->ProbeLetterCase(TreePath{root_, rel});
    EXPECT_EQ(probe.known, c.probe.known);
    EXPECT_EQ(probe.folds_ascii, c.probe.folds_ascii);
    EXPECT_EQ(probe.folds_unicode, c.probe.folds_unicode);
  }
  EXPECT_EQ(NewNames(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(Names(root_ + "/sub").empty()) << "the probe leaves nothing behind";
}

TEST_P(FuseMountTest, ACopyToANewNameNeverTakesAnotherSpellingsFile) {
  const FuseCase& c = GetParam();
  zt::WriteFile(dir_ / "src/photo.jpg", "mine");
  zt::WriteFile(root_ + "/Photo.jpg", "theirs");
  const std::string src = dir_ / "src";
  const TreePath from{src, "photo.jpg"};
  std::string err;
  const CopyOutcome one_off =
      Fs()->CopyFile(from, TreePath{root_, "photo.jpg"}, CopyTarget::kNew, {}, &err);
  if (c.folds) {
    EXPECT_EQ(one_off, CopyOutcome::kTargetExists) << err;
    EXPECT_EQ(err, kExists);
    // One entry (lowntfs-3g lists it in lower case letters, whatever its spelling).
    EXPECT_EQ(NewNames().size(), 1u);
    EXPECT_EQ(zt::ReadFile(root_ + "/Photo.jpg"), "theirs");
  } else {
    EXPECT_EQ(one_off, CopyOutcome::kCopied) << err;
    EXPECT_EQ(NewNames(), (std::vector<std::string>{"Photo.jpg", "photo.jpg"}));
  }
  // Through a holding session, beside a copy to a name that is free.
  {
    ScopedHolding holding;
    std::unique_ptr<CopySession> session = Fs()->NewCopySession();
    EXPECT_EQ(session->CopyFile(from, TreePath{root_, "PHOTO.JPG"}, CopyTarget::kNew, {}, &err),
              CopyOutcome::kCopied)
        << err;
    EXPECT_EQ(session->CopyFile(from, TreePath{root_, "fresh.jpg"}, CopyTarget::kNew, {}, &err),
              CopyOutcome::kCopied)
        << err;
    std::vector<std::string> failed;
    session->Commit([&](std::string_view rel, CopyOutcome outcome, const std::string& why) {
      failed.emplace_back(rel);
      EXPECT_EQ(outcome, CopyOutcome::kTargetExists);
      EXPECT_EQ(why, kExists);
    });
    EXPECT_EQ(failed, c.folds ? std::vector<std::string>{"PHOTO.JPG"} : std::vector<std::string>{});
  }
  EXPECT_EQ(zt::ReadFile(root_ + "/fresh.jpg"), "mine");
  EXPECT_EQ(zt::ReadFile(root_ + "/Photo.jpg"), "theirs");
  // The paired file is replaced, under its own spelling.
  EXPECT_EQ(Fs()->CopyFile(from, TreePath{root_, "Photo.jpg"}, CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(zt::ReadFile(root_ + "/Photo.jpg"), "mine");
  for (const std::string& n : NewNames()) EXPECT_FALSE(IsTemporaryName(n)) << n;
}

// A case-only rename in two steps through a temporary name, as callers make it; a move to a
// name another spelling holds fails with the text of EEXIST.
TEST_P(FuseMountTest, MovesToNewNamesFollowTheMountsFolding) {
  const FuseCase& c = GetParam();
  zt::WriteFile(root_ + "/Photos/a.jpg", "a");
  zt::WriteFile(root_ + "/b.txt", "b");
  zt::WriteFile(root_ + "/c.txt", "c");
  std::string err;
  EXPECT_EQ(
      Fs()->MoveFile(TreePath{root_, "c.txt"}, TreePath{root_, "B.TXT"}, CopyTarget::kNew, &err),
      !c.folds);
  if (c.folds) {
    EXPECT_EQ(err, kExists);
    EXPECT_EQ(zt::ReadFile(root_ + "/c.txt"), "c");
  }
  const std::string tmp = NewTempName();
  const bool first =
      Fs()->MoveFile(TreePath{root_, "Photos"}, TreePath{root_, tmp}, CopyTarget::kNew, &err);
  EXPECT_EQ(first, c.moves_folders) << err;
  if (!first) return;
  EXPECT_TRUE(
      Fs()->MoveFile(TreePath{root_, tmp}, TreePath{root_, "photos"}, CopyTarget::kNew, &err))
      << err;
  EXPECT_EQ(zt::ListNames(root_ + "/photos"), std::vector<std::string>{"a.jpg"});
  std::vector<std::string> names = NewNames();
  EXPECT_TRUE(std::find(names.begin(), names.end(), "photos") != names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), "Photos") == names.end());
}

}  // namespace
}  // namespace zemlo
