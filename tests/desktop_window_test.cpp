// What the window core keeps for both windows besides the run and the rows: the remembered
// window (settings.ini's [Window] section beside the compare program's), where the window opens,
// the overall bar's numbers, the sort header's click, and the filter switches' texts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "desktop/overall_progress.h"
#include "desktop/results_store.h"
#include "desktop/row_actions.h"
#include "desktop/window_controls.h"
#include "desktop/window_settings.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::ReadFile;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

TEST(WindowSettingsTest, RoundTripKeepsTheOtherSectionsAndBadNumbersReadAsDefaults) {
  TempDir dir;
  const std::string file = dir / "settings.ini";
  std::string err;
  ASSERT_TRUE(SaveToolSettings(file, {"meld", "--diff"}, &err)) << err;
  WindowSettings s;
  s.last_profile = dir / "nightly.zmp";
  s.source = "C:\\Data";
  s.destination = "\\\\server\\share\\Backup";
  s.log_folder = "D:\\Logs";
  s.left = -8;
  s.top = 20;
  s.width = 1180;
  s.height = 760;
  s.maximized = true;
  s.log_height = 200;
  s.column_widths[kColPath] = 420;
  ASSERT_TRUE(SaveWindowSettings(file, s, &err)) << err;
  WindowSettings back;
  ASSERT_TRUE(LoadWindowSettings(file, &back, &err)) << err;
  EXPECT_EQ(back, s);
  ToolSettings tool;
  ASSERT_TRUE(LoadToolSettings(file, &tool, &err));
  EXPECT_EQ(tool.path, "meld");

  // A number that is not one, or a size without its other half, leaves the default.
  WriteFile(file,
            "[Window]\r\nWidth=wide\r\nHeight=700\r\nLogHeight=-5\r\nColumn9=12x\r\n"
            "Source=C:\\In\r\n");
  ASSERT_TRUE(LoadWindowSettings(file, &back, &err));
  WindowSettings expected;
  expected.source = "C:\\In";
  EXPECT_EQ(back, expected);
  // A folder with a line break cannot be kept, and the file stays as it was.
  s.source = "C:\\a\nb";
  EXPECT_FALSE(SaveWindowSettings(file, s, &err));
  EXPECT_NE(ReadFile(file).find("Width=wide"), std::string::npos);
}

TEST(WindowSettingsTest, TheWindowOpensWhereItWasOnlyWhileThatIsOnTheScreen) {
  struct Case {
    const char* what;
    WindowSettings s;
    int left, top, width, height;
  };
  auto at = [](int l, int t, int w, int h) {
    WindowSettings s;
    s.left = l;
    s.top = t;
    s.width = w;
    s.height = h;
    return s;
  };
  // A 1024 x 768 work area; the window is designed 1180 x 760, at least 900 x 600.
  const Case cases[] = {
      {"nothing remembered: designed size, shrunk to the area, centred", {}, 0, 4, 1024, 760},
      {"remembered and on the screen", at(10, 20, 950, 650), 10, 20, 950, 650},
      {"partly off the screen but enough on it", at(-300, 0, 1000, 700), -300, 0, 1000, 700},
      {"off the screen (a monitor gone)", at(1900, 0, 1000, 700), 0, 4, 1024, 760},
      {"smaller than the window can be", at(0, 0, 400, 300), 0, 4, 1024, 760},
  };
  for (const Case& c : cases) {
    int left = 0, top = 0, width = 0, height = 0;
    PlaceWindow(c.s, 1180, 760, 900, 600, 0, 0, 1024, 768, &left, &top, &width, &height);
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(top, c.top) << c.what;
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(height, c.height) << c.what;
  }
}

TEST(OverallProgressTest, FilesCountWholeAndACopyMovesTheBarByItsPart) {
  OverallProgress p;
  EXPECT_FALSE(p.Known());
  p.SetFiles(3, 0);  // no total yet: ignored
  EXPECT_FALSE(p.Known());
  p.SetFiles(2, 10);
  EXPECT_EQ(p.Maximum(), 1000);
  EXPECT_EQ(p.Value(), 200);
  p.SetFilePercent("C:\\big.iso", 50);
  p.SetFilePercent("C:\\other.bin", 250);  // clamped to 100
  EXPECT_EQ(p.Value(), 350);
  p.EndFile("C:\\other.bin");
  EXPECT_EQ(p.Value(), 250);
  p.SetFiles(10, 10);
  EXPECT_EQ(p.Value(), 1000);  // never past the end
  // A count too large for hundredths is shown in whole files.
  p.Clear();
  p.SetFiles(7, INT_MAX / 10);
  EXPECT_EQ(p.Maximum(), INT_MAX / 10);
  EXPECT_EQ(p.Value(), 7);
}

TEST(SortClickTest, AColumnAgainReversesAnotherStartsAscending) {
  int column = -1;
  bool descending = false;
  const struct {
    int click;
    int column;
    bool descending;
  } steps[] = {{3, 3, false}, {3, 3, true}, {3, 3, false},
               {9, 9, false}, {9, 9, true}, {3, 3, false}};
  for (const auto& step : steps) {
    ClickSortColumn(step.click, &column, &descending);
    EXPECT_EQ(column, step.column);
    EXPECT_EQ(descending, step.descending) << "after a click on " << step.click;
  }
}

TEST(FilterSwitchTest, CaptionsNamesAndTheRowLimitsNote) {
  EXPECT_EQ(FilterSwitchCaption(TEntryStatus::RightOnly, 12), "Right-only (12)");
  EXPECT_EQ(FilterSwitchName(TEntryStatus::New), "Show New rows");
  EXPECT_EQ(RowCountText(1), "1 row");
  EXPECT_EQ(RowCountText(0), "0 rows");
  EXPECT_EQ(RowCapText(), "Only the first 50,000 differences are listed.");
  // Every switch turns off its own status alone.
  for (const FilterSwitchSpec& spec : kFilterSwitches) {
    RowFilter filter;
    filter.*spec.shown = false;
    for (int s = 0; s < kStatusCount; ++s) {
      const auto status = static_cast<TEntryStatus>(s);
      EXPECT_EQ(ShowsStatus(filter, status), status != spec.status) << spec.name << " " << s;
    }
  }
  const Credentials held = AcceptedCredentials({" alice ", " pw ", "\tbob", "", true});
  EXPECT_EQ(held.source_user, "alice");
  EXPECT_EQ(held.source_password, " pw ");
  EXPECT_EQ(held.dest_user, "bob");
  EXPECT_TRUE(held.use_keyring);
}

}  // namespace
}  // namespace zemlo::desktop
