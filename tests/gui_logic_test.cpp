// The Qt window's own decisions without a window: the row colours on its dark palette, the
// desktop's colour preference, the start geometry, the boxes' text, the list's order by the
// user's collator and the model's sort. The core's decisions are tested in desktop_*_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "gui/desktop_look.h"
#include "gui/prompter.h"
#include "gui/results_model.h"
#include "gui/window_geometry.h"
#include "gui/window_logic.h"

namespace zemlo::gui {
namespace {

// The relative luminance and contrast ratio of the web's accessibility guidelines.
double Luminance(int r, int g, int b) {
  // Undoes the screen's gamma for one colour channel after scaling it from 0..255 to 0..1. A
  // channel of 128 gives about 0.216, so the green (0, 128, 0) has a luminance of about 0.7152 *
  // 0.216 = 0.154.
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
// The brighter value goes on top, so the order of the arguments does not matter. The 0.05 keeps
// black from dividing by zero; white on black gives 1.05 / 0.05 = 21.
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

TEST(RowStyleTest, OnADarkListEveryRowColourIsReadableAndKeepsItsWeight) {
  const QColor base = DarkPalette().color(QPalette::Base);
  // Without this the ratios would be measured against a light background and would say nothing
  // about the dark colours.
  ASSERT_TRUE(IsDarkPalette(DarkPalette()));
  const double background = Luminance(base.red(), base.green(), base.blue());
  for (int32_t code = 0; code <= 8; ++code) {
    const RowStyle light = RowStyleFor(code), dark = RowStyleFor(code, true);
    EXPECT_EQ(dark.bold, light.bold) << code;
    EXPECT_EQ(dark.system_colour, light.system_colour) << code;
    // Rows in the system colour take their text colour from the palette, so there is no colour of
    // their own to measure.
    if (dark.system_colour) continue;
    EXPECT_GE(Contrast(Luminance(dark.red, dark.green, dark.blue), background), 4.5) << code;
  }
}

// Portal 1 means dark and 2 light, whatever the theme says; with 0 the theme's name decides. The
// name must end in "dark" after ":" or "-", with outer blanks and letter case ignored, which is
// why "darkness" is not dark.
TEST(DesktopColoursTest, ThePortalDecidesElseADarkGtkTheme) {
  struct Case {
    const char* gtk_theme;
    int portal;
    bool dark;
  } cases[] = {{"", 0, false},
               {"Adwaita", 0, false},
               {"Adwaita:dark", 0, true},
               {"Adwaita-dark", 0, true},
               {" Yaru-Dark ", 0, true},
               {"Adwaita:dark", 2, false},
               {"Adwaita", 1, true},
               {"darkness", 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(PrefersDark({QString::fromLatin1(c.gtk_theme), c.portal}), c.dark)
        << "\"" << c.gtk_theme << "\" portal " << c.portal;
  }
}

TEST(WindowGeometryTest, DesignedSizeWhereItFitsElseTheAvailableAreaNeverBelowTheMinimum) {
  // The frame takes 4 + 4 pixels of the width and 32 + 4 of the height, and the expected
  // rectangles are those of the content inside it. For 1920 x 1080: (1920 - 1188) / 2 + 4 = 370
  // and (1080 - 796) / 2 + 32 = 174. On the 800-pixel screen only 792 would fit, so the minimum of
  // 960 wins and the window reaches past the right edge.
  const QSize designed(1180, 760), minimum(960, 420);
  const QMargins frame(4, 32, 4, 4);
  struct Case {
    const char* screen;
    QRect available, expected;
  } cases[] = {
      // Room to spare: the designed size, centred.
      {"1920x1080", QRect(0, 0, 1920, 1080), QRect(370, 174, 1180, 760)},
      // 1024 x 768 with a 32-pixel panel on top: the whole width and height the frame leaves.
      {"1024x768 with a panel", QRect(0, 32, 1024, 736), QRect(4, 64, 1016, 700)},
      {"1024x600", QRect(0, 0, 1024, 600), QRect(4, 32, 1016, 564)},
      // A second screen to the left of the first.
      {"800x600 at -800", QRect(-800, 0, 800, 600), QRect(-796, 32, 960, 564)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartGeometry(designed, minimum, c.available, frame), c.expected) << c.screen;
  }
}

// Breaks inside the text survive, an empty line included, and only those at the end are cut off.
TEST(BoxTextTest, LineBreaksOfTheLogShownAsLinesAndNoneLeftAtTheEnd) {
  EXPECT_EQ(BoxText("Left: 4\r\nNew: 1\r\n\r\n").toStdString(), "Left: 4\nNew: 1");
  EXPECT_EQ(BoxText("one\r\n\r\ntwo").toStdString(), "one\n\ntwo");
  EXPECT_EQ(BoxText("").toStdString(), "");
}

// A row as the run raises it: its number, status, size in bytes (folder: a folder) and path.
ResultRow MakeRow(int32_t no, int64_t bytes, const std::string& path = "",
                  TEntryStatus status = TEntryStatus::New, bool folder = false) {
  ResultRow r;
  r.row.RowNo = no;
  r.row.Status = status;
  r.row.Bytes = bytes;
  r.row.Kind = folder ? TEntryKind::Directory : TEntryKind::File;
  r.row.FullPath = path;
  return r;
}

// Each pair is compared in both directions. Descending must give the exact opposite sign, and 0
// must remain 0, so that equal rows do not swap sense with the direction.
TEST(LvDiffCompareTest, NumbersSizesAndStatusesByValueTextsByTheCollator) {
  const QCollator collator = ListCollator();
  constexpr int64_t kKB = 1024;
  struct Case {
    const char* what;
    int column;
    ResultRow a, b;
    int sign;
  } cases[] = {
      {"2 before 10", kColNumber, MakeRow(2, 0), MakeRow(10, 0), -1},
      {"unsorted is by number", -1, MakeRow(10, 0), MakeRow(9, 0), 1},
      {"folder before an empty file", kColSize, MakeRow(1, 0, "", TEntryStatus::New, true),
       MakeRow(2, 0), -1},
      // Both show "1.50 KB"; the bytes decide.
      {"1,536 before 1,540 bytes", kColSize, MakeRow(1, 1536), MakeRow(2, 1540), -1},
      {"1 KB before 1,000 KB", kColSize, MakeRow(1, 1 * kKB), MakeRow(2, 1000 * kKB), -1},
      {"900 KB before 1 MB", kColSize, MakeRow(1, 900 * kKB), MakeRow(2, 1024 * kKB), -1},
      {"equal sizes", kColSize, MakeRow(1, 1536), MakeRow(2, 1536), 0},
      {"status New before Newer", kColStatus, MakeRow(1, 0, "", TEntryStatus::New),
       MakeRow(2, 0, "", TEntryStatus::Newer), -1},
      {"status Unknown before Right-only", kColStatus, MakeRow(1, 0, "", TEntryStatus::Unknown),
       MakeRow(2, 0, "", TEntryStatus::RightOnly), -1},
      {"path ignores case", kColPath, MakeRow(1, 0, "d:\\b"), MakeRow(2, 0, "D:\\a"), 1},
      {"path equal but case", kColPath, MakeRow(1, 0, "/A"), MakeRow(2, 0, "/a"), 0},
  };
  // Reduces the result to -1, 0 or 1, because a comparison may return any negative or positive
  // number.
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(LvDiffCompare(c.a, c.b, c.column, false, collator)), c.sign) << c.what;
    EXPECT_EQ(sign(LvDiffCompare(c.a, c.b, c.column, true, collator)), -c.sign) << c.what;
  }
}

// The rows arrive as numbers 1 to 4 and come out as 3, 4, 2, 1. 1,536 and 1,540 bytes share the
// text "1.50 KB", so the texts alone cannot show their order; the two number checks at the end do.
TEST(ResultsModelTest, SortsBySizeInBytesAndShowsTheFormattedText) {
  ResultsModel model;
  const int64_t sizes[] = {1000 * 1024, 1540, 1024, 1536};
  int32_t no = 0;
  for (int64_t bytes : sizes) {
    TRow row;
    row.RowNo = ++no;
    row.Bytes = bytes;
    row.FullPath = "/s/f" + std::to_string(no);
    model.AddRow(row);
  }
  model.Sort(kColSize, false);
  std::vector<std::string> shown;
  for (int i = 0; i < model.RowTotal(); ++i) shown.push_back(model.CellText(i, kColSize));
  EXPECT_EQ(shown, (std::vector<std::string>{SizeText(1024), SizeText(1536), SizeText(1540),
                                             SizeText(1000 * 1024)}));
  EXPECT_EQ(model.CellText(1, kColNumber), "4");  // 1,536 bytes came fourth
  EXPECT_EQ(model.CellText(2, kColNumber), "2");
}

}  // namespace
}  // namespace zemlo::gui
