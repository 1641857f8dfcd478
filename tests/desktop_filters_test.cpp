// The filter dialog's decisions and the excluded rows without a toolkit: the pattern lists as
// lines and as stored, the answers for a path tried against them (asked of the engine's rules),
// the engine's message for a pattern that cannot be used, the lists through the option binding
// and a saved profile, and the rows of what the filters left out in the results store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/filter_lists.h"
#include "desktop/option_binding.h"
#include "desktop/results_store.h"
#include "desktop/sync_preview.h"
#include "profiles/profile.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

TEST(FilterListsTest, LinesAndStoredListsConvertBothWays) {
  struct Case {
    const char* lines;
    const char* list;
  } cases[] = {
      {"", ""},
      {"*.tmp", "*.tmp"},
      {"  *.tmp \r\n\r\n~$*\n   \n/cache/\n", "*.tmp;~$*;/cache/"},
      {"Downloads/**/*.iso\n", "Downloads/**/*.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(PatternListFromLines(c.lines), c.list);
    EXPECT_EQ(PatternListFromLines(PatternLinesFromList(c.list)), c.list);
  }
  EXPECT_EQ(PatternLinesFromList(" *.tmp ;; ~$* ;"), "*.tmp\n~$*");
}

TEST(FilterListsTest, ATriedPathIsAnsweredWithTheRuleThatLeavesItOut) {
  const FilterDraft draft{"Thumbs.db;node_modules", "*.tmp\n/cache/\n", "*.jpg\n*.c\n"};
  struct Case {
    const char* path;
    bool folder;
    const char* answer;
  } cases[] = {
      {"   ", false, ""},
      {"photos/a.JPG", false, "This file is taken: no rule leaves it out."},
      {"photos/a.png", false, "This file is left out: not matched by any IncludePatterns."},
      {"photos/a.png", true, "This folder is taken: no rule leaves it out."},
      {"photos/", false, "This folder is taken: no rule leaves it out."},
      {"a\\x.TMP", false, "This file is left out by the ExcludePatterns pattern \"*.tmp\"."},
      {"cache/", false, "This folder is left out by the ExcludePatterns pattern \"/cache/\"."},
      {"cache", false, "This file is left out: not matched by any IncludePatterns."},
      {"cache/x.c", false,
       "This file is left out: its folder \"cache\" is excluded by the ExcludePatterns pattern "
       "\"/cache/\"."},
      {"src/cache/x.c", false, "This file is taken: no rule leaves it out."},
      {"web/node_modules/lib/a.c", false,
       "This file is left out: its folder \"web/node_modules\" is excluded by the Exclude name "
       "\"node_modules\"."},
      {"thumbs.db", false, "This file is left out by the Exclude name \"thumbs.db\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TryPathAnswer(draft, c.path, c.folder), c.answer);
  }
}

TEST(FilterListsTest, APatternThatCannotBeUsedIsTheEnginesMessageNamingItsList) {
  EXPECT_EQ(FilterDraftError({"", "*.tmp\n", "*.c\n"}), "");
  EXPECT_EQ(FilterDraftError({"", "*.tmp\n[ab\n", ""}),
            "ExcludePatterns: the pattern \"[ab\" cannot be used: it has a \"[\" that is never "
            "closed by \"]\".");
  EXPECT_EQ(
      FilterDraftError({"", "", "ok\n  [x  \n"}).rfind("IncludePatterns: the pattern \"[x\"", 0),
      0u);
  // The other patterns still answer while one is broken.
  EXPECT_EQ(TryPathAnswer({"", "*.tmp\n[ab\n", ""}, "x.tmp", false),
            "This file is left out by the ExcludePatterns pattern \"*.tmp\".");
}

TEST(FilterListsTest, TheListsGoThroughTheOptionBindingAndASavedProfile) {
  TSyncOptions o;
  o.Source = "/src";
  o.Destination = "/dst";
  o.ExcludePatterns = "*.tmp;~$*;/cache/";
  o.IncludePatterns = "*.jpg";
  ControlValues values;
  Credentials creds;
  OptionsToWindow(o, &values, &creds);
  EXPECT_EQ(values.texts["edtExcludePatterns"], "*.tmp;~$*;/cache/");
  EXPECT_EQ(values.texts["edtIncludePatterns"], "*.jpg");
  // What the dialog edits becomes the stored list again.
  values.texts["edtExcludePatterns"] =
      PatternListFromLines(PatternLinesFromList(values.texts["edtExcludePatterns"]) + "\n*.bak");
  const TSyncOptions back = OptionsFromWindow(values, creds);
  EXPECT_EQ(back.ExcludePatterns, "*.tmp;~$*;/cache/;*.bak");
  EXPECT_EQ(back.IncludePatterns, "*.jpg");
  testing::TempDir dir;
  const std::string file = dir / "f.zmp";
  std::string error;
  ASSERT_TRUE(SaveProfile(file, back, &error)) << error;
  TSyncOptions loaded;
  ASSERT_TRUE(LoadProfile(file, &loaded, &error)) << error;
  EXPECT_EQ(loaded.ExcludePatterns, back.ExcludePatterns);
  EXPECT_EQ(loaded.IncludePatterns, back.IncludePatterns);
}

TRow Excluded(const std::string& path, const std::string& rule, TRowSide side = TRowSide::Left) {
  TRow r;
  r.Code = TRowCode::Excluded;
  r.Side = side;
  r.Status = side == TRowSide::Left ? TEntryStatus::New : TEntryStatus::RightOnly;
  r.Action = rule;
  r.FullPath = path;
  return r;
}

TEST(ExcludedRowsStoreTest, ExcludedRowsAreHiddenUntilAskedForAndCountForNoStatus) {
  ResultsStore store;
  TRow copy;
  copy.RowNo = 1;
  copy.Code = TRowCode::New;
  copy.Status = TEntryStatus::New;
  copy.Action = "to copy";
  copy.FullPath = "/src/a.txt";
  store.AddRow(copy);
  TRow left = Excluded("/src/x.tmp", "pattern *.tmp");
  left.RowNo = 2;
  store.AddRow(left);
  TRow right = Excluded("/dst/cache", "pattern /cache/", TRowSide::Right);
  right.RowNo = 3;
  store.AddRow(right);
  store.Flush();
  EXPECT_EQ(store.ShownCount(), 1);
  EXPECT_EQ(store.StatusCount(TEntryStatus::New), 1);
  EXPECT_EQ(store.StatusCount(TEntryStatus::RightOnly), 0);
  EXPECT_EQ(store.ExcludedCount(), 2);
  RowFilter filter;
  filter.show_excluded = true;
  ASSERT_TRUE(store.SetFilter(filter));
  EXPECT_EQ(store.ShownCount(), 3);
  const int x = store.FindRow("/src/x.tmp");
  EXPECT_EQ(store.CellText(x, kColStatus), "Excluded");
  EXPECT_EQ(store.CellText(x, kColAction), "pattern *.tmp");
  // The status switches do not hide them; the path text does.
  filter.show_new = false;
  filter.show_right_only = false;
  store.SetFilter(filter);
  EXPECT_EQ(store.ShownCount(), 2);
  filter.text = "cache";
  store.SetFilter(filter);
  EXPECT_EQ(store.ShownCount(), 1);
  // The synchronize's preview counts the copy alone.
  TSyncOptions o;
  o.Purge = true;
  const SyncPreview preview = SyncPreviewOf(store, o, true);
  EXPECT_TRUE(preview.known);
  EXPECT_EQ(preview.copy_files, 1);
  EXPECT_EQ(preview.remove_files, 0);
  // The end of a synchronize marks the row still to copy, never an excluded one.
  TSyncSummary s;
  s.Mode = TSyncMode::Synchronize;
  s.Stopped = true;
  const std::vector<int> changed = store.MarkUnfinished(s, false);
  EXPECT_EQ(changed, std::vector<int>{store.FindRow("/src/a.txt")});
  EXPECT_EQ(store.Row(x).row.Action, "pattern *.tmp");
  EXPECT_EQ(store.Row(x).row.Code, TRowCode::Excluded);
  store.Clear();
  EXPECT_EQ(store.ExcludedCount(), 0);
}

}  // namespace
}  // namespace zemlo::desktop
