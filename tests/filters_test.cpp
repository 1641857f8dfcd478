// Filters by pattern: what each pattern takes and leaves, the errors of patterns that cannot be
// used, and whole runs with patterns on both sides of a tree.
#include "filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/sync_fixture.h"
#include "zemlo/engine/filters.h"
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

// The front door's rules (what a face's "try a path" asks): the scans' own matcher walked along a
// path, each folder on the way first, naming the rule that leaves the path out.
TEST(PathRulesTest, APathIsTakenOrLeftOutByTheRuleThatMatchesFirst) {
  struct Case {
    const char* names;
    const char* exclude;
    const char* include;
    const char* path;
    bool folder;
    TFilterRule rule;
    const char* text = "";
    const char* folder_out = "";  // the folder on the way that is left out
  } cases[] = {
      {"", "", "", "a/b.txt", false, TFilterRule::kTaken},
      {"tmp", "", "", "x/TMP", true, TFilterRule::kExcludeName, "TMP"},
      {"tmp", "", "", "tmp/deep/f.c", false, TFilterRule::kExcludeName, "tmp", "tmp"},
      {"", "*.tmp;~$*", "", "a\\b\\X.TMP", false, TFilterRule::kExcludePattern, "*.tmp"},
      {"", "*.tmp;~$*", "", "~$doc.docx", false, TFilterRule::kExcludePattern, "~$*"},
      {"", "/cache/", "", "cache/blob", false, TFilterRule::kExcludePattern, "/cache/", "cache"},
      {"", "/cache/", "", "src/cache/blob", false, TFilterRule::kTaken},
      {"", "/cache/", "", "cache", false, TFilterRule::kTaken},  // a file: folders only
      {"", "Downloads/**/*.iso", "", "Downloads/a/b/x.iso", false, TFilterRule::kExcludePattern,
       "Downloads/**/*.iso"},
      {"", "", "*.jpg", "a/b.png", false, TFilterRule::kNoIncludeMatch},
      {"", "", "*.jpg", "a/b.png", true, TFilterRule::kTaken},  // folders are still entered
      {"", "", "*.jpg", "a/B.JPG", false, TFilterRule::kTaken},
      {"", "", "/src/", "src/x/y.c", false, TFilterRule::kTaken},
      {"", "cache/", "/src/", "src/cache/y.c", false, TFilterRule::kExcludePattern, "cache/",
       "src/cache"},  // excludes win over includes
      {"", "[x", "", "[x", false,
       TFilterRule::kTaken},  // a pattern that cannot be used is left out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TFilterVerdict v = TPathRules(c.names, c.exclude, c.include).Check(c.path, c.folder);
    EXPECT_EQ(v.rule, c.rule);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.folder, c.folder_out);
    EXPECT_EQ(v.Taken(), c.rule == TFilterRule::kTaken);
  }
  EXPECT_EQ(FilterPatternsError("*.tmp", "[x"),
            "IncludePatterns: the pattern \"[x\" cannot be used: it has a \"[\" that is never "
            "closed by \"]\".");
  EXPECT_EQ(FilterPatternsError("*.tmp", "*.c"), "");
  EXPECT_EQ(FilterRuleText(TFilterRule::kExcludeName, "tmp"), "Exclude name tmp");
  EXPECT_EQ(FilterRuleText(TFilterRule::kExcludePattern, "*.log"), "pattern *.log");
  EXPECT_EQ(FilterRuleText(TFilterRule::kNoIncludeMatch, ""), "matches no IncludePatterns");
}

// A face that asks for them gets a row for every item the filters left out, after the compare's
// rows, with its rule; a face that does not ask gets none, and a synchronize acts on none.
class ExcludedRowsTest : public PatternRunTest {
 protected:
  testing::RunResult RunListing(bool takes_excluded) {
    testing::RunResult rec;
    rec.takes_excluded_rows = takes_excluded;
    testing::RecordRun(&rec, options_, nullptr, nullptr, {}, testing::Delivery::kInline);
    return rec;
  }
  static std::vector<testing::Row> ExcludedOf(const testing::RunResult& rec) {
    std::vector<testing::Row> out;
    for (const testing::Row& r : rec.rows)
      if (r.code == TRowCode::Excluded) out.push_back(r);
    return out;
  }
};

TEST_F(ExcludedRowsTest, ACompareListsWhatTheFiltersLeftOutWithTheRuleOnlyWhenAsked) {
  options_.Exclude = "Downloads";
  options_.ExcludePatterns = "*.tmp;/cache/";
  options_.Mode = TSyncMode::Compare;
  const testing::RunResult plain = RunListing(false);
  ASSERT_FALSE(plain.summary.CouldNotRun);
  EXPECT_TRUE(ExcludedOf(plain).empty());
  const testing::RunResult listed = RunListing(true);
  ASSERT_FALSE(listed.summary.CouldNotRun);
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const testing::Row& r : ExcludedOf(listed)) got.emplace_back(r.side, r.action, r.path);
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"Left", "Exclude name Downloads", L("Downloads")},
      {"Left", "pattern /cache/", L("cache")},
      {"Left", "pattern *.tmp", L("x.tmp")},
      {"Right", "pattern /cache/", R("cache")},
      {"Right", "pattern *.tmp", R("old.tmp")},
  };
  EXPECT_EQ(got, want);
  // After every row of the compare, and the compare's own rows are those of the plain run.
  ASSERT_FALSE(listed.rows.empty());
  EXPECT_EQ(listed.rows.size(), plain.rows.size() + want.size());
  for (std::size_t i = 0; i < plain.rows.size(); ++i) EXPECT_EQ(listed.rows[i], plain.rows[i]);
  EXPECT_EQ(listed.summary.LeftCount, plain.summary.LeftCount);
}

TEST_F(ExcludedRowsTest, ASynchronizeActsOnNoExcludedRow) {
  options_.ExcludePatterns = "*.tmp;/cache/";
  options_.Mode = TSyncMode::Synchronize;
  const testing::RunResult rec = RunListing(true);
  ASSERT_FALSE(rec.summary.CouldNotRun);
  const std::vector<testing::Row> excluded = ExcludedOf(rec);
  ASSERT_EQ(excluded.size(), 4u);
  for (const testing::Row& r : excluded) EXPECT_EQ(rec.results.count(r.path), 0u) << r.path;
  EXPECT_TRUE(PathExists(R("old.tmp")));
  EXPECT_TRUE(PathExists(R("cache/old")));
  EXPECT_FALSE(PathExists(R("x.tmp")));
  EXPECT_EQ(rec.summary.CopiedCount, 6);
}

TEST_F(ExcludedRowsTest, ASynchronizeThatReusesTheComparisonListsItsExcludedRowsAgain) {
  options_.ExcludePatterns = "*.tmp";
  options_.Mode = TSyncMode::Compare;
  testing::RunResult compare = RunListing(true);
  ASSERT_FALSE(compare.summary.CouldNotRun);
  const std::vector<testing::Row> listed = ExcludedOf(compare);
  ASSERT_EQ(listed.size(), 2u);
  options_.Mode = TSyncMode::Synchronize;
  testing::RunResult sync;
  sync.takes_excluded_rows = true;
  testing::RunHooks hooks;
  hooks.before_start = [&](TSyncRun& run) { run.ReuseComparison(std::move(compare.comparison)); };
  testing::RecordRun(&sync, options_, nullptr, nullptr, hooks, testing::Delivery::kInline);
  ASSERT_FALSE(sync.summary.CouldNotRun);
  EXPECT_THAT(sync.log, Contains(HasSubstr("Reusing the previous comparison")));
  EXPECT_EQ(ExcludedOf(sync).size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(ExcludedOf(sync)[i].path, listed[i].path);
    EXPECT_EQ(ExcludedOf(sync)[i].action, listed[i].action);
  }
  EXPECT_TRUE(PathExists(R("old.tmp")));
  EXPECT_FALSE(PathExists(R("x.tmp")));
}

}  // namespace
}  // namespace zemlo
