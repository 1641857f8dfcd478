// The window's decisions without a window: the control mapping both ways, the option check,
// every composed text, RowData, row colours, the
// copy bar's geometry, the list's comparison and the CSV lines.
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
#include "tests/support/temp_dir.h"

namespace zemlo::gui {
namespace {

using zemlo::testing::DecimalSeparatorScope;
using zemlo::testing::TempDir;

// --- Mapping between the controls and the options ------------------------------------------

TEST(OptionsFromWindowTest, TrimsFoldersDropsOneDelimiterAndCopiesEveryControl) {
  ControlValues v;
  v.texts["edtLeft"] = "  /data/src//  ";
  v.texts["edtRight"] = "\t/backup/dst/";
  v.texts["edtLog"] = "  /var/log/zemlo/  ";
  v.texts["edtExclude"] = "  tmp;.git  ";
  for (const char* box : {"chkOverwrite", "chkVerify", "chkIgnoreDate", "chkShowSame", "chkDelay"})
    v.checks[box] = true;
  v.numbers["edtDays"] = 30;
  v.numbers["edtThreads"] = 2;
  const Credentials creds{" su ", " sp ", "du", "dp"};
  const TSyncOptions o = OptionsFromWindow(v, creds, true);
  EXPECT_EQ(o.Source, "/data/src/");
  EXPECT_EQ(o.Destination, "/backup/dst");
  EXPECT_EQ(o.LogFolder, "/var/log/zemlo/");  // trimmed only
  EXPECT_EQ(o.Exclude, "tmp;.git");
  EXPECT_TRUE(o.Overwrite && o.Verify && o.IgnoreDate && o.ShowSame && o.DelayDeletions);
  EXPECT_FALSE(o.Purge || o.CopyEmptyDirs || o.CompareMD5 || o.IgnoreAgeErrors);
  EXPECT_EQ(o.DelayDays, 30);
  EXPECT_EQ(o.CopyThreads, 2);
  EXPECT_EQ(o.SourceUser, " su ");  // credentials pass as held
  EXPECT_EQ(o.SourcePassword, " sp ");
  EXPECT_EQ(o.DestUser, "du");
  EXPECT_EQ(o.DestPassword, "dp");
  EXPECT_TRUE(o.AllowMassDeletion);
  EXPECT_EQ(o.Mode, TSyncMode::Compare);
  EXPECT_EQ(o.LogName, "");
}

TEST(OptionsFromWindowTest, EachCheckBoxReachesItsOwnField) {
  struct Case {
    const char* control;
    bool TSyncOptions::*field;
  };
  const Case cases[] = {
      {"chkOverwrite", &TSyncOptions::Overwrite},
      {"chkPurge", &TSyncOptions::Purge},
      {"chkEmptyDirs", &TSyncOptions::CopyEmptyDirs},
      {"chkVerify", &TSyncOptions::Verify},
      {"chkCompareMD5", &TSyncOptions::CompareMD5},
      {"chkIgnoreDate", &TSyncOptions::IgnoreDate},
      {"chkIgnoreAge", &TSyncOptions::IgnoreAgeErrors},
      {"chkShowSame", &TSyncOptions::ShowSame},
      {"chkDelay", &TSyncOptions::DelayDeletions},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ControlValues v;
    v.checks[cases[i].control] = true;
    const TSyncOptions o = OptionsFromWindow(v, {});
    for (std::size_t j = 0; j < std::size(cases); ++j) {
      EXPECT_EQ(o.*cases[j].field, i == j) << "control " << i << ", field " << j;
    }
    // And back: only that box is ticked.
    ControlValues back;
    Credentials creds;
    OptionsToWindow(o, &back, &creds);
    for (std::size_t j = 0; j < std::size(cases); ++j) {
      EXPECT_EQ(back.checks[cases[j].control], i == j) << "control " << i << ", back " << j;
    }
  }
}

struct ToWindowCase {
  const char* name;
  int32_t copy_threads;
  uint16_t delay_days;
  const char* log_folder;
  int shown_threads;
  int shown_days;
  const char* shown_log;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const ToWindowCase& c, std::ostream* os) { *os << c.name; }

class OptionsToWindowTest : public ::testing::TestWithParam<ToWindowCase> {};

TEST_P(OptionsToWindowTest, ShowsLoadedValuesWithinTheControlsLimits) {
  const ToWindowCase& c = GetParam();
  TSyncOptions o;
  o.Source = "/s";
  o.Destination = "/d";
  o.CopyThreads = c.copy_threads;
  o.DelayDays = c.delay_days;
  o.LogFolder = c.log_folder;
  o.SourceUser = "alice";
  ControlValues v;
  v.numbers["edtDays"] = 12;
  v.numbers["edtThreads"] = 3;
  v.texts["edtLog"] = "/before";
  Credentials creds;
  OptionsToWindow(o, &v, &creds);
  EXPECT_EQ(v.numbers["edtThreads"], c.shown_threads);
  EXPECT_EQ(v.numbers["edtDays"], c.shown_days);
  EXPECT_EQ(v.texts["edtLog"], c.shown_log);
  EXPECT_EQ(v.texts["edtLeft"], "/s");
  EXPECT_EQ(creds.source_user, "alice");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsToWindowTest,
    ::testing::Values(ToWindowCase{"NineThreadsShowAsFive", 9, 30, "/logs", 5, 30, "/logs"},
                      ToWindowCase{"ZeroThreadsShowAsFour", 0, 30, "/logs", 4, 30, "/logs"},
                      ToWindowCase{"NegativeThreadsShowAsFour", -2, 30, "/logs", 4, 30, "/logs"},
                      ToWindowCase{"ZeroDaysLeaveTheEdit", 2, 0, "/logs", 2, 12, "/logs"},
                      ToWindowCase{"DaysAboveTheLimitShowTheLimit", 2, 9000, "/logs", 2, 3650,
                                   "/logs"},
                      ToWindowCase{"BlankLogFolderLeavesTheEdit", 2, 7, "   ", 2, 7, "/before"},
                      ToWindowCase{"LogFolderShownAsStored", 2, 7, " /l ", 2, 7, " /l "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildOptionsTest, SetsModeAndLogNameAndFillsAnEmptyLogFolder) {
  TempDir src, dst;
  ControlValues v;
  v.texts["edtLeft"] = src.path();
  v.texts["edtRight"] = dst.path();
  v.texts["edtLog"] = "   ";
  TSyncOptions o;
  std::string message;
  ASSERT_TRUE(
      BuildOptions(v, {}, TSyncMode::Synchronize, "nightly", "/default/logs", false, &o, &message))
      << message;
  EXPECT_EQ(o.Mode, TSyncMode::Synchronize);
  EXPECT_EQ(o.LogName, "nightly");
  EXPECT_EQ(o.LogFolder, "/default/logs");
}

TEST(BuildOptionsTest, OnlyASynchronizeMayNameAMissingDestination) {
  TempDir dir;
  zemlo::testing::MakeDirs(dir / "src");
  ControlValues v;
  v.texts["edtLeft"] = dir / "src";
  v.texts["edtRight"] = dir / "not-there";
  TSyncOptions o;
  std::string message;
  EXPECT_TRUE(BuildOptions(v, {}, TSyncMode::Synchronize, "", "/l", false, &o, &message));
  EXPECT_FALSE(BuildOptions(v, {}, TSyncMode::Compare, "", "/l", false, &o, &message));
  EXPECT_FALSE(message.empty());
}

TEST(BuildOptionsTest, FailsWithTheMessageOfTheBrokenRule) {
  ControlValues v;  // no source
  TSyncOptions o;
  std::string message;
  EXPECT_FALSE(BuildOptions(v, {}, TSyncMode::Compare, "", "/l", false, &o, &message));
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// --- Composed texts -------------------------------------------------------------------------

TEST(SyncConfirmationTextTest, FullTextWithOverwriteAndDelayedPurge) {
  TSyncOptions o;
  o.Source = "/src";
  o.Destination = "/dst";
  o.Overwrite = true;
  o.Purge = true;
  o.DelayDeletions = true;
  o.DelayDays = 30;
  EXPECT_EQ(SyncConfirmationText(o, true),
            "Synchronize will copy new and updated files from\r\n    /src\r\nto\r\n    /dst\r\n\r\n"
            "- It will apply the results of your last comparison (no re-scan or re-hash).\r\n"
            "- Newer files already on the destination WILL be overwritten.\r\n"
            "- Files/folders on the destination that are NOT in the source will be MOVED to the "
            "\"Zemlo_DelayedDeletion\" holding folder and permanently deleted after 30 day(s).\r\n"
            "\r\nThis tool does not check free space and can delete up to 100% of the "
            "destination. Make sure your paths are correct and the destination is backed up."
            "\r\n\r\nProceed?");
}

TEST(SyncConfirmationTextTest, LinesFollowTheOptions) {
  const std::string scan = "- It will scan and compare the folders first.\r\n";
  const std::string overwrite = "WILL be overwritten";
  const std::string moved = "MOVED to the";
  const std::string deleted = "PERMANENTLY DELETED (not sent to the recycle bin).\r\n";
  struct Case {
    bool overwrite, purge, delay, reuse;
    bool has_overwrite, has_moved, has_deleted;
  } cases[] = {
      {false, false, false, false, false, false, false},
      {false, false, true, false, false, false, false},  // delay alone deletes nothing
      {true, false, false, false, true, false, false},
      {false, true, false, false, false, false, true},
      {false, true, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    TSyncOptions o;
    o.Overwrite = c.overwrite;
    o.Purge = c.purge;
    o.DelayDeletions = c.delay;
    const std::string text = SyncConfirmationText(o, c.reuse);
    EXPECT_NE(text.find(scan), std::string::npos);
    EXPECT_EQ(text.find(overwrite) != std::string::npos, c.has_overwrite);
    EXPECT_EQ(text.find(moved) != std::string::npos, c.has_moved);
    EXPECT_EQ(text.find(deleted) != std::string::npos, c.has_deleted);
  }
}

TEST(StatusLineTextTest, CountersThenCopiesAndFailuresOnlyWhenThereAreAny) {
  TSyncSummary s;
  s.LeftCount = 10;
  s.RightCount = 8;
  s.NewCount = 1;
  s.NewerCount = 2;
  s.OlderCount = 3;
  s.SameCount = 4;
  s.UnknownCount = 99;  // not shown
  s.RightOnlyCount = 5;
  const std::string base =
      "Left: 10   Right: 8   |   New: 1   Newer: 2   Older: 3   Same: 4   Right-only: 5";
  EXPECT_EQ(StatusLineText(s), base);
  s.CopiedCount = 2;
  s.BytesCopied = 1536;
  DecimalSeparatorScope comma(',');
  EXPECT_EQ(StatusLineText(s), base + "   |   Copied: 2 (1,50 KB)");
  s.CopyFailures = 3;
  EXPECT_EQ(StatusLineText(s), base + "   |   Copied: 2 (1,50 KB)   FAILED: 3");
  s.CopiedCount = 0;
  EXPECT_EQ(StatusLineText(s), base + "   FAILED: 3");
}

struct FinishCase {
  const char* name;
  bool could_not_run, stopped, close_after_stop;
  int errors;
  const char* caption;
  bool error_box, log_line, result_box;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class PlanFinishedTest : public ::testing::TestWithParam<FinishCase> {};

TEST_P(PlanFinishedTest, CaptionAndBoxes) {
  const FinishCase& c = GetParam();
  TSyncSummary s;
  s.CouldNotRun = c.could_not_run;
  s.Stopped = c.stopped;
  s.ErrorCount = c.errors;
  s.LogFile = "/logs/x.log";
  TSyncOptions o;
  const FinishedPlan plan = PlanFinished(s, o, c.close_after_stop);
  EXPECT_EQ(plan.caption, c.caption);
  EXPECT_EQ(plan.error_box, c.error_box);
  EXPECT_EQ(plan.log_file_line, c.log_line);
  EXPECT_EQ(plan.result_box, c.result_box);
  if (plan.result_box) {
    EXPECT_EQ(plan.result_warning, c.errors > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlanFinishedTest,
    ::testing::Values(FinishCase{"Success", false, false, false, 0, "Done.", false, true, true},
                      FinishCase{"WithErrors", false, false, false, 2, "Done with 2 error(s).",
                                 false, true, true},
                      FinishCase{"CouldNotRun", true, false, false, 1,
                                 "Could not complete -- see the log below.", true, false, false},
                      FinishCase{"Stopped", true, true, false, 0,
                                 "Stopped by user (partial results).", false, true, false},
                      FinishCase{"StoppedToClose", false, true, true, 0,
                                 "Stopped by user (partial results).", false, false, false},
                      FinishCase{"CouldNotRunWhileClosing", true, false, true, 0,
                                 "Could not complete -- see the log below.", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The box of a run that could not run carries the line that ended it, so that the reason (a
// destination held by another run, a refused logon) reaches the user without the log.
TEST(PlanFinishedTest, TheCouldNotRunBoxNamesTheLineThatEndedTheRun) {
  TSyncSummary s;
  s.CouldNotRun = true;
  TSyncOptions o;
  EXPECT_EQ(PlanFinished(s, o, false).error_text, kCouldNotRunText);
  s.EndReason = "Error -- Another run is synchronizing into this destination (process 4711).";
  EXPECT_EQ(PlanFinished(s, o, false).error_text,
            std::string(kCouldNotRunText) + "\r\n\r\n" + s.EndReason);
}

TEST(PlanFinishedTest, ResultTextOfASynchronizeFollowsItsOptions) {
  TSyncSummary s;
  s.LeftCount = 5;
  s.RightCount = 4;
  s.NewCount = 1;
  s.CopiedCount = 1;
  s.BytesCopied = 10;
  s.VerifiedCount = 1;
  s.HeldCount = 2;
  s.PurgedCount = 7;
  s.DirsRemoved = 1;
  TSyncOptions o;
  o.Mode = TSyncMode::Synchronize;
  const std::string head =
      "Left: 5   Right: 4\r\nNew: 1   Newer: 0   Older: 0   Same: 0   Right-only: 0\r\n\r\n"
      "Copied: 1  (10 B)\r\nCopy failures: 0\r\n";
  EXPECT_EQ(PlanFinished(s, o, false).result_text, head);
  EXPECT_EQ(PlanFinished(s, o, false).result_title, "Zemlo - synchronize finished");
  o.Verify = true;
  o.Purge = true;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nPurged: 7   (failures: 0)\r\n"
                "Directories removed: 1\r\n");
  o.DelayDeletions = true;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nHeld for delayed deletion: 2   (failures: "
                "0)\r\nDirectories removed: 1\r\n");
  // Moves are counted on a line of their own where they were looked for.
  s.MovedCount = 3;
  s.BytesMoved = 2048;
  o.DetectMoves = true;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nHeld for delayed deletion: 2   (failures: "
                "0)\r\nMoved: 3  (2.00 KB not copied)\r\nDirectories removed: 1\r\n");
  o.DetectMoves = false;
  o.Mode = TSyncMode::Compare;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            "Left: 5   Right: 4\r\nNew: 1   Newer: 0   Older: 0   Same: 0   Right-only: 0\r\n\r\n");
  EXPECT_EQ(PlanFinished(s, o, false).result_title, "Zemlo - compare finished");
}

TEST(SmallTextsTest, LogBaseNameProfileStatusPickedFolderAndCredsCaption) {
  EXPECT_EQ(LogBaseName("/any/where/nightly.zmp"), "nightly");
  EXPECT_EQ(LogBaseName("nightly.v2.zmp"), "nightly.v2");
  EXPECT_EQ(LogBaseName("/p/plain"), "plain");
  EXPECT_EQ(ProfileStatusText(true, "/p/n.zmp", "n"),
            "Profile saved to /p/n.zmp. Logs will be written to n_<date>.log");
  EXPECT_EQ(ProfileStatusText(false, "/p/n.zmp", "n"),
            "Profile loaded from /p/n.zmp. Logs will be written to n_<date>.log");
  EXPECT_EQ(PickedFolderText("/data/"), "/data");
  EXPECT_EQ(PickedFolderText("/data"), "/data");
  EXPECT_EQ(PickedFolderText("/"), "/");
  EXPECT_EQ(CredsButtonCaption({}), "Credentials...");
  EXPECT_EQ(CredsButtonCaption({"  ", "pw", "", "pw"}), "Credentials...");
  EXPECT_EQ(CredsButtonCaption({"", "", " bob ", ""}), "Credentials (set)");
}

// --- Results list ---------------------------------------------------------------------------

TEST(RowDataTest, CodeInTheLowBytePercentPlusOneInTheHighByte) {
  struct Case {
    int32_t code, percent_plus_one;
    uint16_t data;
  } cases[] = {{0, 0, 0x0000},
               {7, 0, 0x0007},
               {4, 38, 0x2604},
               {6, 101, 0x6506},
               {0x1FF, 0x102, 0x02FF}};  // each masked to 8 bits
  for (const Case& c : cases) {
    const uint16_t data = MakeRowData(c.code, c.percent_plus_one);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(RowDataCode(data), c.code & 0xFF);
    EXPECT_EQ(RowDataPercent(data), c.percent_plus_one & 0xFF);
  }
}

TEST(RowStyleTest, ColourAndWeightByCode) {
  struct Case {
    int32_t code;
    int r, g, b;
    bool bold, system;
  } cases[] = {{0, 0, 128, 0, false, false},   {1, 0, 128, 128, false, false},
               {2, 128, 128, 0, false, false}, {3, 128, 128, 128, false, false},
               {4, 128, 0, 0, false, false},   {5, 128, 0, 128, false, false},
               {6, 0, 128, 0, false, false},   {7, 255, 0, 0, true, false},
               {8, 0, 0, 0, false, true},      {200, 0, 0, 0, false, true}};
  for (const Case& c : cases) {
    const RowStyle s = RowStyleFor(c.code);
    EXPECT_EQ(s.system_colour, c.system) << c.code;
    EXPECT_EQ(s.bold, c.bold) << c.code;
    if (!c.system) {
      EXPECT_EQ(std::vector<int>({s.red, s.green, s.blue}), std::vector<int>({c.r, c.g, c.b}))
          << c.code;
    }
  }
}

// The relative luminance and contrast ratio of the web's accessibility guidelines.
double Luminance(int r, int g, int b) {
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

TEST(RowStyleTest, OnADarkListEveryRowColourIsReadableAndKeepsItsWeight) {
  const QColor base = DarkPalette().color(QPalette::Base);
  ASSERT_TRUE(IsDarkPalette(DarkPalette()));
  const double background = Luminance(base.red(), base.green(), base.blue());
  for (int32_t code = 0; code <= 8; ++code) {
    const RowStyle light = RowStyleFor(code), dark = RowStyleFor(code, true);
    EXPECT_EQ(dark.bold, light.bold) << code;
    EXPECT_EQ(dark.system_colour, light.system_colour) << code;
    if (dark.system_colour) continue;
    EXPECT_GE(Contrast(Luminance(dark.red, dark.green, dark.blue), background), 4.5) << code;
  }
}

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

TEST(BoxTextTest, LineBreaksOfTheLogShownAsLinesAndNoneLeftAtTheEnd) {
  EXPECT_EQ(BoxText("Left: 4\r\nNew: 1\r\n\r\n").toStdString(), "Left: 4\nNew: 1");
  EXPECT_EQ(BoxText("one\r\n\r\ntwo").toStdString(), "one\n\ntwo");
  EXPECT_EQ(BoxText("").toStdString(), "");
}

TEST(ProgressCellTest, ThirtySevenPercentInA120PixelCell) {
  // Cell 120 x 20 at (600, 40): the track is 2 pixels inside, 116 x 16.
  const ProgressCell cell = LayoutProgressCell({600, 40, 720, 60}, MakeRowData(0, 38), 25, 13);
  ASSERT_TRUE(cell.draw_bar);
  ASSERT_TRUE(cell.track_drawn);
  EXPECT_EQ(cell.percent, 37);
  EXPECT_EQ(cell.track, (PixelRect{602, 42, 718, 58}));
  EXPECT_EQ(cell.bar_width, 37 * 116 / 100);  // 42, truncated
  EXPECT_EQ(cell.text_x, 602 + (116 - 25) / 2);
  EXPECT_EQ(cell.text_y, 42 + (16 - 13) / 2);
}

TEST(ProgressCellTest, NoBarWithoutAPercentAndNoTrackInATinyCell) {
  EXPECT_FALSE(LayoutProgressCell({0, 0, 100, 20}, MakeRowData(0, 0), 10, 10).draw_bar);
  const ProgressCell tiny = LayoutProgressCell({0, 0, 4, 20}, MakeRowData(0, 51), 10, 10);
  EXPECT_TRUE(tiny.draw_bar);
  EXPECT_FALSE(tiny.track_drawn);
  const ProgressCell zero = LayoutProgressCell({0, 0, 104, 20}, MakeRowData(0, 1), 10, 10);
  EXPECT_EQ(zero.bar_width, 0);
  EXPECT_EQ(zero.percent, 0);
  const ProgressCell full = LayoutProgressCell({0, 0, 104, 20}, MakeRowData(0, 101), 10, 10);
  EXPECT_EQ(full.bar_width, 100);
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
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(LvDiffCompare(c.a, c.b, c.column, false, collator)), c.sign) << c.what;
    EXPECT_EQ(sign(LvDiffCompare(c.a, c.b, c.column, true, collator)), -c.sign) << c.what;
  }
}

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

TEST(CsvTest, QuotesEveryTextFieldAndDoublesQuotes) {
  EXPECT_EQ(CsvHeaderLine(), "#,Side,Status,Size,Action,Path,Progress\r\n");
  const std::string cells[7] = {"12", "Left", "New", "1.50 KB", "to copy", "/s/a \"b\",c.txt", ""};
  EXPECT_EQ(CsvRowLine(cells),
            "12,\"Left\",\"New\",\"1.50 KB\",\"to copy\",\"/s/a \"\"b\"\",c.txt\",\"\"\r\n");
}

}  // namespace
}  // namespace zemlo::gui
