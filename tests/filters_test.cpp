// Filters by pattern: what each pattern takes and leaves, the errors of patterns that cannot be
// used, and whole runs with patterns on both sides of a tree.
#include "filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/sync_fixture.h"
#include "zemlo/engine/options.h"

namespace zemlo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PathExists;

// A relative path written with "/" in the table, as the platform separates its parts.
std::string P(std::string s) {
  for (char& c : s)
    if (c == '/') c = kPathDelim;
  return s;
}

struct PatternCase {
  const char* exclude;
  const char* include;
  const char* path;  // below the root, "/"-separated
  bool folder;
  bool taken;
  const char* by = "";  // the exclude pattern that leaves it out, when one does
};

// Splits a table path into its folder and name, as the scan asks.
void Split(const std::string& path, std::string* rel, std::string* name) {
  const std::size_t cut = path.rfind(kPathDelim);
  *rel = cut == std::string::npos ? "" : path.substr(0, cut);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

TEST(PathFilterTest, PatternsTakeAndLeaveWhatTheyShould) {
  const PatternCase cases[] = {
      // Names at any depth, sets, one character, case.
      {"*.tmp", "", "a/b/x.tmp", false, false, "*.tmp"},
      {"*.tmp", "", "x.tmp", false, false, "*.tmp"},
      {"*.tmp", "", "x.tmpl", false, true},
      {"*.TMP", "", "a/X.Tmp", false, false, "*.TMP"},
      {"~$*", "", "docs/~$report.docx", false, false, "~$*"},
      {"~$*", "", "docs/a~$b", false, true},
      {"[abc]*.txt", "", "b1.txt", false, false, "[abc]*.txt"},
      {"[abc]*.txt", "", "d1.txt", false, true},
      {"[!a]x", "", "bx", false, false, "[!a]x"},
      {"[!a]x", "", "ax", false, true},
      {"[a-c]", "", "B", false, false, "[a-c]"},
      {"[]]", "", "]", false, false, "[]]"},
      {"?.txt", "", "\xc3\xa9.txt", false, false, "?.txt"},  // one character, two bytes
      {"?.txt", "", "ab.txt", false, true},
      {"a*b*c", "", "axxbyyc", false, false, "a*b*c"},
      {"a*b*c", "", "axxbyy", false, true},
      // Paths: unanchored from any folder, anchored at the root, both separators.
      {"Downloads/*.iso", "", "Downloads/x.iso", false, false, "Downloads/*.iso"},
      {"Downloads/*.iso", "", "home/Downloads/x.iso", false, false, "Downloads/*.iso"},
      {"Downloads/*.iso", "", "Downloads/sub/x.iso", false, true},
      {"Downloads/*.iso", "", "x.iso", false, true},
      {"Downloads\\*.iso", "", "Downloads/x.iso", false, false, "Downloads\\*.iso"},
      {"/cache/", "", "cache", true, false, "/cache/"},
      {"/cache/", "", "a/cache", true, true},
      {"/cache/", "", "cache", false, true},  // folders only
      {"cache/", "", "a/b/cache", true, false, "cache/"},
      {"\\top\\x", "", "top/x", false, false, "\\top\\x"},
      {"\\top\\x", "", "a/top/x", false, true},
      // Any number of folders.
      {"a/**/b", "", "a/b", false, false, "a/**/b"},
      {"a/**/b", "", "a/x/y/b", false, false, "a/**/b"},
      {"a/**/b", "", "z/a/x/b", false, false, "a/**/b"},
      {"a/**/b", "", "a/x/c", false, true},
      {"/a/**/b", "", "z/a/b", false, true},
      {"**/*.log", "", "x.log", false, false, "**/*.log"},
      {"cache/**", "", "a/cache", true, false, "cache/**"},
      {"", "docs/**", "docs/x/y.txt", false, true},
      {"", "docs/**", "other/y.txt", false, false},
      // The first pattern that matches is the one named; blanks around the pieces are dropped.
      {" *.bak ; *.b* ", "", "f.bak", false, false, "*.bak"},
      // Includes: only matching files; folders are still entered; excludes win.
      {"", "*.jpg", "a/x.jpg", false, true},
      {"", "*.jpg", "a/x.png", false, false},
      {"", "*.jpg", "a", true, true},
      {"", "*.jpg;docs/", "docs/readme.txt", false, true},
      {"", "*.jpg;docs/", "a/docs/deep/x.txt", false, true},
      {"", "*.jpg;/docs/", "a/docs/x.txt", false, false},
      {"*.jpg", "*.jpg", "x.jpg", false, false, "*.jpg"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(std::string(c.exclude) + " | " + c.include + " | " + c.path);
    const TPathFilter filter(c.exclude, c.include);
    std::string rel, name;
    Split(P(c.path), &rel, &name);
    const TPattern* by = filter.ExcludedBy(rel, name, c.folder);
    const bool taken = by == nullptr && (c.folder || filter.Included(rel, name));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(by ? by->text : std::string(), c.by);
  }
}

TEST(PathFilterTest, PatternsThatCannotBeUsedAreOptionErrors) {
  struct Case {
    const char* patterns;
    const char* message;
  } cases[] = {
      {"*.tmp;[abc",
       "ExcludePatterns: the pattern \"[abc\" cannot be used: it has a \"[\" that "
       "is never closed by \"]\"."},
      {"[]",
       "ExcludePatterns: the pattern \"[]\" cannot be used: it has a \"[\" that is never "
       "closed by \"]\"."},
      {"ok; / ", "ExcludePatterns: the pattern \"/\" cannot be used: it names no file or folder."},
      {"*.tmp;;  ;a/**/b;[!x]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns);
    EXPECT_EQ(PatternListError("ExcludePatterns", c.patterns), c.message);
  }
  // The run's option check refuses them, naming the list.
  testing::TempDir dir;
  testing::MakeDirs(dir / "src");
  testing::MakeDirs(dir / "dst");
  TSyncOptions o;
  o.Source = dir / "src";
  o.Destination = dir / "dst";
  o.IncludePatterns = "[x";
  std::string message;
  EXPECT_FALSE(ValidateOptions(o, false, &message));
  EXPECT_THAT(message, HasSubstr("IncludePatterns: the pattern \"[x\" cannot be used"));
}

// One tree, run with and without patterns: exactly the expected entries are copied, excluded
// folders are not entered, and what a pattern leaves out on the destination is never purged.
class PatternRunTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    for (const char* f : {"keep.txt", "x.tmp", "~$lock.docx", "Downloads/movie.iso",
                          "Downloads/notes.txt", "cache/blob", "src/cache/blob", "src/main.c"})
      Put(L(f), "data", t0_);
    Put(R("old.tmp"), "right only, excluded", t0_);
    Put(R("cache/old"), "right only, in an excluded folder", t0_);
    Put(R("gone.txt"), "right only, taken", t0_);
    options_.Purge = true;
  }
};

TEST_F(PatternRunTest, WithoutPatternsEverythingIsTaken) {
  testing::RunResult face = Run();
  ASSERT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.summary.CopiedCount, 8);
  EXPECT_FALSE(PathExists(R("cache/old")));
  EXPECT_FALSE(PathExists(R("old.tmp")));
}

TEST_F(PatternRunTest, ExcludePatternsLeaveOutTheSameOnBothSides) {
  options_.ExcludePatterns = "*.tmp;~$*;Downloads/*.iso;/cache/";
  testing::RunResult face = Run();
  ASSERT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.summary.CopiedCount, 4);
  for (const char* f : {"keep.txt", "Downloads/notes.txt", "src/cache/blob", "src/main.c"})
    EXPECT_TRUE(PathExists(R(f))) << f;
  for (const char* f : {"x.tmp", "~$lock.docx", "Downloads/movie.iso", "cache/blob"})
    EXPECT_FALSE(PathExists(R(f))) << f;
  EXPECT_TRUE(PathExists(R("old.tmp"))) << "excluded on the destination too: never purged";
  EXPECT_TRUE(PathExists(R("cache/old")));
  EXPECT_FALSE(PathExists(R("gone.txt")));
  EXPECT_THAT(face.log,
              Contains("Info -- Skipping (excluded): " + L("x.tmp") + " (pattern *.tmp)"));
  EXPECT_THAT(face.log,
              Contains("Info -- Skipping (excluded): " + L("cache") + " (pattern /cache/)"));
  EXPECT_THAT(face.log,
              Contains("Info -- Skipping (excluded): " + R("cache") + " (pattern /cache/)"));
  EXPECT_THAT(face.log, Not(Contains(HasSubstr(L("cache/blob")))))
      << "an excluded folder is not entered";
  EXPECT_THAT(face.log, Contains("Excluding patterns      : *.tmp;~$*;Downloads/*.iso;/cache/"));
}

TEST_F(PatternRunTest, IncludePatternsTakeOnlyTheirFilesAndPurgeNoOther) {
  Put(L("sub/photo.JPG"), "data", t0_);
  Put(R("right.png"), "right only, not included", t0_);
  options_.IncludePatterns = "*.jpg;/src/";
  options_.ExcludePatterns = "cache/";
  testing::RunResult face = Run();
  ASSERT_FALSE(face.summary.CouldNotRun);
  EXPECT_EQ(face.summary.CopiedCount, 2);  // sub/photo.JPG, src/main.c
  EXPECT_TRUE(PathExists(R("sub/photo.JPG")));
  EXPECT_TRUE(PathExists(R("src/main.c")));
  EXPECT_FALSE(PathExists(R("src/cache/blob"))) << "excludes win over includes";
  EXPECT_FALSE(PathExists(R("keep.txt")));
  EXPECT_TRUE(PathExists(R("right.png"))) << "a file the includes leave out is not purged";
  EXPECT_TRUE(PathExists(R("gone.txt")));
  EXPECT_THAT(face.log, Contains("Info -- Skipping (excluded): " + L("keep.txt") +
                                 " (matches no IncludePatterns)"));
}

}  // namespace
}  // namespace zemlo
