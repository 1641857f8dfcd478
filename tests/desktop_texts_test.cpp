// The window's decisions without a window or a toolkit: the control mapping both ways and the
// option table's binding, the option check, every composed text (the confirmation with its
// preview, the status line, the result boxes), RowData, the row colours and their contrast, the
// copy bar's geometry and accessible text, and the CSV lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/option_binding.h"
#include "desktop/window_texts.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::DecimalSeparatorScope;
using zemlo::testing::TempDir;

// --- Mapping between the controls and the options ------------------------------------------

TEST(OptionsFromWindowTest, TrimsFoldersDropsOneDelimiterAndCopiesEveryControl) {
  ControlValues v;
  // Blanks are trimmed first and then one trailing delimiter is dropped, so the two at the end
  // here leave one: /data/src/. In the other order the blank at the end would hide the delimiters
  // and both would stay.
  v.texts["edtLeft"] = "  /data/src//  ";
  v.texts["edtRight"] = "\t/backup/dst/";
  v.texts["edtLog"] = "  /var/log/zemlo/  ";
  v.texts["edtExclude"] = "  tmp;.git  ";
  for (const char* box : {"chkOverwrite", "chkVerify", "chkIgnoreDate", "chkShowSame", "chkDelay"})
    v.checks[box] = true;
  v.numbers["edtDays"] = 30;
  v.numbers["edtThreads"] = 2;
  const Credentials creds{" su ", " sp ", "du", "dp"};
  // The last argument is the loaded profile's permission for mass deletions, which no box shows.
  // The one for mass changes is left out and stays false.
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
  EXPECT_FALSE(o.AllowMassChanges);
  // The mode and the log name have no control: this mapping leaves them at their defaults, and
  // BuildOptions sets them from its own arguments.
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
      {"chkHoldReplaced", &TSyncOptions::HoldReplaced},
      {"chkDetectMoves", &TSyncOptions::DetectMoves},
  };
  // Each box is ticked alone and all eleven fields are read, so two boxes swapped, or two bound to
  // one field, fail here. The mapping does not apply dependencies between controls:
  // chkHoldReplaced reaches its field though chkDelay is not ticked.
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

// What the window has no control for comes from the last loaded profile, each on its own.
TEST(OptionsFromWindowTest, TheMassGuardsPermissionsAreKeptApart) {
  const ControlValues v;
  // The four combinations go through both functions, so a mix-up of the two neighbouring
  // permissions, or one set from the other, shows in the rounds where they differ.
  for (const bool deletion : {false, true}) {
    for (const bool changes : {false, true}) {
      const TSyncOptions o = OptionsFromWindow(v, {}, deletion, changes);
      EXPECT_EQ(o.AllowMassDeletion, deletion);
      EXPECT_EQ(o.AllowMassChanges, changes);
      // Whether the empty folders pass the checks does not matter here.
      TSyncOptions built;
      std::string message;
      // The permission for mass changes is the last parameter, after the file system, so the usual
      // default has to be written out here to reach it.
      BuildOptions(v, {}, TSyncMode::Compare, "n", "/logs", deletion, &built, &message,
                   FileSystem::Default(), changes);
      EXPECT_EQ(built.AllowMassDeletion, deletion);
      EXPECT_EQ(built.AllowMassChanges, changes);
    }
  }
}

// A control that takes effect only with another box ticked is enabled only then.
TEST(ControlEnabledTest, TheDaysAndReplacedVersionsFollowDelayAndMovesFollowPurge) {
  struct Case {
    const char* control;
    const char* depends_on;  // null: always enabled
  };
  const Case cases[] = {{"edtDays", "chkDelay"},        {"chkHoldReplaced", "chkDelay"},
                        {"chkDetectMoves", "chkPurge"}, {"chkDelay", nullptr},
                        {"chkPurge", nullptr},          {"edtRight", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const OptionField* field = nullptr;
    // Finds the table's row by the control's name; a name the table lacks leaves the pointer null
    // and ends the test at the assertion.
    for (const OptionField& f : OptionFields())
      if (std::string_view(f.control) == c.control) field = &f;
    ASSERT_NE(field, nullptr);
    for (const bool ticked : {false, true}) {
      ControlValues v;
      // With the others set the opposite way, a control that followed a wrong box would come out
      // wrong in both rounds. A control with no dependency has to be enabled in both.
      for (auto& [name, on] : v.checks) on = !ticked;  // every other box the other way
      if (c.depends_on != nullptr) v.checks[c.depends_on] = ticked;
      EXPECT_EQ(ControlEnabled(*field, v), c.depends_on == nullptr || ticked) << ticked;
    }
  }
  // The box sits right after the days in the table, and so in the window's tab order.
  EXPECT_EQ(OptionFieldIndex(CheckFor("HoldReplaced").field()),
            OptionFieldIndex(SpinFor("DelayDays").field()) + 1);
}

// The loaded values come first, then what the window has to show for them. The name becomes part
// of the test's name, so it holds letters and digits without blanks.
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
  // What the window held before the load. The cases that leave an edit alone have to end with 12
  // days or the folder /before. The 3 threads appear in no expected result, because each loaded
  // thread count replaces them, even zero.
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

// Too many threads are cut to 5, but zero or less gives 4 instead of the nearest limit. Days are
// treated differently: 0 keeps the edit's value, and 9000 is cut to 3650. A log folder of blanks
// counts as none, while one with blanks around it is shown untrimmed.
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
  // Blanks alone count as no log folder, so the default passed in is used.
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
  // The source is made and the destination is not, so the destination alone decides, and the same
  // controls pass for one mode and fail for the other.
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
  // No preview is passed, so the text says that the numbers are not known yet, although the
  // comparison will be reused: the two lines come from separate arguments. Purge together with a
  // delay announces a move into the holding folder and its 30 days, not an immediate deletion.
  EXPECT_EQ(SyncConfirmationText(o, true),
            "Synchronize will copy new and updated files from\r\n    /src\r\nto\r\n    /dst\r\n\r\n"
            "- The numbers of files to copy, replace and delete are known after a new compare.\r\n"
            "\r\n"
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
  s.UnknownCount = 99;
  s.RightOnlyCount = 5;
  // Unknown is counted with the others, so that the statuses add up to the entries listed.
  const std::string base =
      "Left: 10   Right: 8   |   New: 1   Newer: 2   Older: 3   Same: 4   Unknown: 99   "
      "Right-only: 5";
  // No copies and no failures, so both groups are left out instead of shown as zero.
  EXPECT_EQ(StatusLineText(s), base);
  s.CopiedCount = 2;
  s.BytesCopied = 1536;
  // Sizes follow the decimal separator in force, and this sets a comma until the test's end: 1536
  // / 1024 is 1.5, shown as 1,50 KB.
  DecimalSeparatorScope comma(',');
  EXPECT_EQ(StatusLineText(s), base + "   |   Copied: 2 (1,50 KB)");
  s.CopyFailures = 3;
  EXPECT_EQ(StatusLineText(s), base + "   |   Copied: 2 (1,50 KB)   FAILED: 3");
  // The count decides whether the copies are shown: BytesCopied is still 1536, but the group is
  // gone.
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
  // A log file is named in every case, so a missing log line comes from how the run ended.
  s.LogFile = "/logs/x.log";
  TSyncOptions o;
  const FinishedPlan plan = PlanFinished(s, o, c.close_after_stop);
  EXPECT_EQ(plan.caption, c.caption);
  EXPECT_EQ(plan.error_box, c.error_box);
  EXPECT_EQ(plan.log_file_line, c.log_line);
  EXPECT_EQ(plan.result_box, c.result_box);
  // The warning belongs to the result box, so it is looked at only where there is one: errors turn
  // the same box into a warning.
  if (plan.result_box) {
    EXPECT_EQ(plan.result_warning, c.errors > 0);
  }
}

// A stop outranks a failure: the Stopped case has both flags set and still gets the stop's caption
// and no error box. Closing the window after the stop takes away the boxes and the log line but
// not the caption.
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
  // The verify, hold and purge counts are filled from the start, so a line missing below is
  // missing because its option is off, not because its count is zero.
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
      "Left: 5   Right: 4\r\nNew: 1   Newer: 0   Older: 0   Same: 0   Unknown: 0   "
      "Right-only: 0\r\n\r\n"
      "Copied: 1  (10 B)\r\nCopy failures: 0\r\n";
  EXPECT_EQ(PlanFinished(s, o, false).result_text, head);
  EXPECT_EQ(PlanFinished(s, o, false).result_title, "Zemlo - synchronize finished");
  o.Verify = true;
  o.Purge = true;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nPurged: 7   (failures: 0)\r\n"
                "Directories removed: 1\r\n");
  // Delaying swaps the line of purged files for the held ones: PurgedCount is still 7, but the
  // text shows HeldCount, 2.
  o.DelayDeletions = true;
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nHeld for delayed deletion: 2   (failures: "
                "0)\r\nDirectories removed: 1\r\n");
  // The old versions the copies kept, when there are any.
  s.HeldReplacedCount = 4;
  // This line depends on its count, not on an option set here, and comes right after the copies,
  // before the verify line.
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            "Left: 5   Right: 4\r\nNew: 1   Newer: 0   Older: 0   Same: 0   Unknown: 0   "
            "Right-only: 0\r\n\r\nCopied: 1  (10 B)\r\nCopy failures: 0\r\nOld versions held: "
            "4\r\nVerified: 1   Verify failures: 0\r\nHeld for delayed deletion: 2   (failures: "
            "0)\r\nDirectories removed: 1\r\n");
  s.HeldReplacedCount = 0;
  // Moves are counted on a line of their own where they were looked for.
  s.MovedCount = 3;
  s.BytesMoved = 2048;
  o.DetectMoves = true;
  // 2048 bytes read as 2.00 KB. The move line stands between the held files and the removed
  // directories.
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            head +
                "Verified: 1   Verify failures: 0\r\nHeld for delayed deletion: 2   (failures: "
                "0)\r\nMoved: 3  (2.00 KB not copied)\r\nDirectories removed: 1\r\n");
  o.DetectMoves = false;
  o.Mode = TSyncMode::Compare;
  // Verify, Purge and DelayDeletions are still set and the counts still filled, yet a compare's
  // text ends after the statuses.
  EXPECT_EQ(PlanFinished(s, o, false).result_text,
            "Left: 5   Right: 4\r\nNew: 1   Newer: 0   Older: 0   Same: 0   Unknown: 0   "
            "Right-only: 0\r\n\r\n");
  EXPECT_EQ(PlanFinished(s, o, false).result_title, "Zemlo - compare finished");
}

TEST(SmallTextsTest, LogBaseNameProfileStatusPickedFolderAndCredsCaption) {
  EXPECT_EQ(LogBaseName("/any/where/nightly.zmp"), "nightly");
  // Only the last extension goes, so a name with a dot in it keeps its first part whole.
  EXPECT_EQ(LogBaseName("nightly.v2.zmp"), "nightly.v2");
  EXPECT_EQ(LogBaseName("/p/plain"), "plain");
  EXPECT_EQ(ProfileStatusText(true, "/p/n.zmp", "n"),
            "Profile saved to /p/n.zmp. Logs will be written to n_<date>.log");
  EXPECT_EQ(ProfileStatusText(false, "/p/n.zmp", "n"),
            "Profile loaded from /p/n.zmp. Logs will be written to n_<date>.log");
  EXPECT_EQ(PickedFolderText("/data/"), "/data");
  EXPECT_EQ(PickedFolderText("/data"), "/data");
  // The root is its own delimiter: dropping it would leave an empty folder.
  EXPECT_EQ(PickedFolderText("/"), "/");
  EXPECT_EQ(CredsButtonCaption({}), "Credentials...");
  // The user names decide, and blanks do not count as one: passwords without a name are no
  // credentials, while a name on the destination side alone is enough for the other caption.
  EXPECT_EQ(CredsButtonCaption({"  ", "pw", "", "pw"}), "Credentials...");
  EXPECT_EQ(CredsButtonCaption({"", "", " bob ", ""}), "Credentials (set)");
}

// --- Results list ---------------------------------------------------------------------------

TEST(RowDataTest, CodeInTheLowBytePercentPlusOneInTheHighByte) {
  // The percentage is stored plus one so that a zero byte can mean no percentage and 1 can mean
  // 0%. 37% is stored as 38, which is 0x26, and with code 4 gives 0x2604. In the last case 0x1FF
  // and 0x102 keep their low bytes, 0xFF and 0x02.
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
    bool bold, system, italic = false;
  } cases[] = {{0, 0, 128, 0, false, false},   {1, 0, 128, 128, false, false},
               {2, 115, 115, 0, false, false}, {3, 115, 115, 115, false, false},
               {4, 128, 0, 0, false, false},   {5, 128, 0, 128, false, false},
               {6, 0, 128, 0, false, false},   {7, 215, 0, 0, true, false},
               {8, 115, 115, 115, false, false, true},
               {9, 0, 0, 0, false, true},      {200, 0, 0, 0, false, true}};
  for (const Case& c : cases) {
    const RowStyle s = RowStyleFor(c.code);
    EXPECT_EQ(s.system_colour, c.system) << c.code;
    EXPECT_EQ(s.bold, c.bold) << c.code;
    EXPECT_EQ(s.italic, c.italic) << c.code;
    // The RGB values are compared only without the system colour; a code past the known ones, such
    // as 200, falls back to that colour.
    if (!c.system) {
      EXPECT_EQ(std::vector<int>({s.red, s.green, s.blue}), std::vector<int>({c.r, c.g, c.b}))
          << c.code;
    }
  }
}

// The relative luminance and contrast ratio of the web's accessibility guidelines.
double Luminance(int r, int g, int b) {
  // Turns a channel value from 0 to 255 into linear light between 0 and 1. The weights below add
  // up to 1, so white comes to 1 and black to 0.
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
// The lighter value goes on top whatever the order of the arguments, so the ratio is at least 1.
// The added 0.05 also keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

TEST(ProgressCellTest, ThirtySevenPercentInA120PixelCell) {
  // Cell 120 x 20 at (600, 40): the track is 2 pixels inside, 116 x 16.
  const ProgressCell cell = LayoutProgressCell({600, 40, 720, 60}, MakeRowData(0, 38), 25, 13);
  ASSERT_TRUE(cell.draw_bar);
  ASSERT_TRUE(cell.track_drawn);
  EXPECT_EQ(cell.percent, 37);
  EXPECT_EQ(cell.track, (PixelRect{602, 42, 718, 58}));
  EXPECT_EQ(cell.bar_width, 37 * 116 / 100);  // 42, truncated
  // The text, 25 by 13, is centred in the track with whole-number division: 602 + 91 / 2 is 647,
  // and below, 42 + 3 / 2 is 43.
  EXPECT_EQ(cell.text_x, 602 + (116 - 25) / 2);
  EXPECT_EQ(cell.text_y, 42 + (16 - 13) / 2);
}

TEST(ProgressCellTest, NoBarWithoutAPercentAndNoTrackInATinyCell) {
  EXPECT_FALSE(LayoutProgressCell({0, 0, 100, 20}, MakeRowData(0, 0), 10, 10).draw_bar);
  // The 2 pixels on each side use up the whole width of 4, so no track is left to draw; the
  // percentage is still there, which is why draw_bar stays true.
  const ProgressCell tiny = LayoutProgressCell({0, 0, 4, 20}, MakeRowData(0, 51), 10, 10);
  EXPECT_TRUE(tiny.draw_bar);
  EXPECT_FALSE(tiny.track_drawn);
  // A stored 1 is 0%: a bar without width, unlike the stored 0 above, which is no bar at all.
  const ProgressCell zero = LayoutProgressCell({0, 0, 104, 20}, MakeRowData(0, 1), 10, 10);
  EXPECT_EQ(zero.bar_width, 0);
  EXPECT_EQ(zero.percent, 0);
  const ProgressCell full = LayoutProgressCell({0, 0, 104, 20}, MakeRowData(0, 101), 10, 10);
  EXPECT_EQ(full.bar_width, 100);
}

TEST(CsvTest, QuotesEveryTextFieldAndDoublesQuotes) {
  const std::vector<std::string> cells = {
      "12", "Left", "New", "1.50 KB", "to copy", "/s/a \"b\",c.txt", ""};
  // The number goes out bare and every other field is quoted, the empty one too, so the comma in
  // the path does not split it. The line brings its own CRLF.
  EXPECT_EQ(CsvRowLine(cells),
            "12,\"Left\",\"New\",\"1.50 KB\",\"to copy\",\"/s/a \"\"b\"\",c.txt\",\"\"\r\n");
}

// A question of the run answered No (the mass deletion, the missing destination): whatever the
// summary says of the end, the run changed nothing, and the window says so, with no result box.
TEST(PlanFinishedTest, ADeclinedQuestionEndsAsCancelledWithNothingChanged) {
  for (const bool stopped : {false, true}) {
    for (const bool could_not_run : {false, true}) {
      TSyncSummary s;
      s.Mode = TSyncMode::Synchronize;
      s.Stopped = stopped;
      s.CouldNotRun = could_not_run;
      s.LogFile = "/logs/x.log";
      TSyncOptions o;
      o.Mode = TSyncMode::Synchronize;
      // The declined answer outranks both flags, so the stop's caption and the failure's box do
      // not appear in any of the four rounds. The log line stays, also where the run could not run
      // and would have none otherwise.
      const FinishedPlan plan = PlanFinished(s, o, false, /*declined=*/true);
      EXPECT_EQ(plan.caption, "Cancelled: nothing was changed.");
      EXPECT_FALSE(plan.error_box);
      EXPECT_FALSE(plan.result_box);
      EXPECT_TRUE(plan.log_file_line);
    }
  }
}

TEST(PlanFinishedTest, TheResultBoxCountsUnknownWithTheOtherStatuses) {
  TSyncSummary s;
  // 965 + 800 + 400 + 80 + 660 is 2905, the count of the left side; without the unknown ones the
  // statuses would fall 80 short of it.
  s.LeftCount = 2905;
  s.NewCount = 965;
  s.NewerCount = 800;
  s.OlderCount = 400;
  s.UnknownCount = 80;
  s.SameCount = 660;
  TSyncOptions o;
  const FinishedPlan plan = PlanFinished(s, o, false);
  EXPECT_NE(plan.result_text.find("Same: 660   Unknown: 80   Right-only: 0"), std::string::npos)
      << plan.result_text;
}

TEST(WindowBoxTextsTest, TheWindowsOwnBoxesAndQuestion) {
  EXPECT_STREQ(kStopAndExitQuestion, "An operation is still running. Stop it and exit?");
  EXPECT_STREQ(kRunNotStartedText, "The run could not be started.");
  EXPECT_EQ(CouldNotOpenText("the report", "/l/r.txt"),
            "Could not open the report: no program to open it is set up on this desktop.\r\n"
            "/l/r.txt");
  EXPECT_EQ(LogFolderMissingText("/l"), "The log folder does not exist yet:\r\n/l");
}

// --- The synchronize's preview ----------------------------------------------------------------

TEST(SyncPreviewTextTest, FilesAndBytesOfEachActionOrWhenTheyAreKnown) {
  TSyncOptions o;
  SyncPreview p;
  // A preview starts as not known, and its zeros must not be read as nothing to do: the text then
  // gives no numbers.
  EXPECT_EQ(SyncPreviewText(o, p),
            "- The numbers of files to copy, replace and delete are known after a new "
            "compare.\r\n");
  p.known = true;
  p.copy_files = 12;
  p.copy_bytes = 3 * 1024 * 1024;
  p.replace_files = 1;
  p.replace_bytes = 512;
  // Filled although Purge is off, to show that the option decides on the deletion line and not the
  // number.
  p.remove_files = 4;
  p.remove_bytes = 2048;
  // Without Purge nothing is deleted, and no move line without moves.
  EXPECT_EQ(SyncPreviewText(o, p), "- Copy 12 files (3.00 MB).\r\n- Replace 1 file (512 B).\r\n");
  o.Purge = true;
  EXPECT_EQ(SyncPreviewText(o, p),
            "- Copy 12 files (3.00 MB).\r\n- Replace 1 file (512 B).\r\n"
            "- Delete 4 files (2.00 KB).\r\n");
  o.DelayDeletions = true;
  // The move line depends on the count: DetectMoves is not set in these options.
  p.move_files = 2;
  p.move_bytes = 1536;
  EXPECT_EQ(SyncPreviewText(o, p),
            "- Copy 12 files (3.00 MB).\r\n- Replace 1 file (512 B).\r\n"
            "- Hold for delayed deletion 4 files (2.00 KB).\r\n"
            "- Move 2 files (1.50 KB).\r\n");
  // The confirmation shows the preview first, then what the options say.
  const std::string text = SyncConfirmationText(o, true, p);
  EXPECT_LT(text.find("- Copy 12 files"), text.find("- It will apply the results"));
}

// --- Row colours and the copy bar's text --------------------------------------------------------

TEST(RowStyleTest, EveryRowColourIsReadableOnAWhiteAndOnTheDarkList) {
  const double white = Luminance(255, 255, 255);
  const double dark = Luminance(30, 30, 32);  // the dark palette's list background
  // 4.5 is the least contrast asked of a row's text. Each code is checked in both styles against
  // the background it is drawn on: the light style on white, the other on the dark list.
  for (int32_t code = 0; code <= 8; ++code) {
    const RowStyle light = RowStyleFor(code), shade = RowStyleFor(code, true);
    // A row in the system colour has no RGB of its own to measure.
    if (light.system_colour) continue;
    EXPECT_GE(Contrast(Luminance(light.red, light.green, light.blue), white), 4.5) << code;
    EXPECT_GE(Contrast(Luminance(shade.red, shade.green, shade.blue), dark), 4.5) << code;
    // The dark list may change the colour, but the weight has to stay the same.
    EXPECT_EQ(shade.bold, light.bold) << code;
  }
}

TEST(ProgressAccessibleTextTest, ThePercentageOfABarAndNothingWithoutOne) {
  EXPECT_EQ(ProgressAccessibleText(MakeRowData(0, 46)), "45%");
  EXPECT_EQ(ProgressAccessibleText(MakeRowData(7, 1)), "0%");
  EXPECT_EQ(ProgressAccessibleText(MakeRowData(0, 101)), "100%");
  EXPECT_EQ(ProgressAccessibleText(MakeRowData(0, 0)), "");
}

// --- The option table's binding -----------------------------------------------------------------

// A face of its own: it records what it was asked to make and keeps the values by name.
class RecordingControls final : public OptionControls {
 public:
  void MakeControl(const OptionField& f) override {
    made.push_back(f.control);
    // Only number controls are given a first value. A text or a box has no entry until one is
    // written.
    if (f.kind == ControlKind::kNumber) numbers[f.control] = f.initial;
  }
  // The map's at throws for a control that was not written, so one forgotten by the write fails
  // the test instead of reading as empty.
  std::string Text(const OptionField& f) const override { return texts.at(f.control); }
  void SetText(const OptionField& f, const std::string& t) override { texts[f.control] = t; }
  bool Checked(const OptionField& f) const override { return checks.at(f.control); }
  void SetChecked(const OptionField& f, bool c) override { checks[f.control] = c; }
  int Number(const OptionField& f) const override { return numbers.at(f.control); }
  void SetNumber(const OptionField& f, int v) override { numbers[f.control] = v; }

  std::vector<std::string> made;
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> checks;
  std::map<std::string, int> numbers;
};

TEST(OptionBindingTest, MakesEveryRowsControlInTabOrderAndCopiesValuesBothWays) {
  RecordingControls controls;
  MakeOptionControls(controls);
  // The size is asserted first because the loop indexes both lists by the same number; the order
  // of the table's rows is the tab order.
  ASSERT_EQ(controls.made.size(), OptionFields().size());
  for (std::size_t i = 0; i < controls.made.size(); ++i)
    EXPECT_EQ(controls.made[i], OptionFields()[i].control) << i;
  EXPECT_EQ(controls.numbers["edtThreads"], kDefaultThreads);
  EXPECT_EQ(controls.numbers["edtDays"], kDefaultDelayDays);

  TSyncOptions loaded;
  loaded.Source = "/data/src";
  loaded.Purge = true;
  loaded.DelayDays = 9000;  // above what the edit can show
  loaded.CopyThreads = 2;
  ControlValues values;
  Credentials creds;
  OptionsToWindow(loaded, &values, &creds);
  // Has to write every text and box before ReadOptionControls below, whose reads throw on a
  // missing one.
  WriteOptionControls(values, controls);
  EXPECT_EQ(controls.texts["edtLeft"], "/data/src");
  EXPECT_TRUE(controls.checks["chkPurge"]);
  EXPECT_EQ(controls.numbers["edtDays"], kMaxDays);

  const TSyncOptions read = OptionsFromWindow(ReadOptionControls(controls), creds);
  EXPECT_EQ(read.Source, "/data/src");
  EXPECT_TRUE(read.Purge);
  // The 9000 days do not come back: what is read is what the edit could show, so the round trip
  // through the window lowers the value to the limit.
  EXPECT_EQ(read.DelayDays, kMaxDays);
  EXPECT_EQ(read.CopyThreads, 2);
  // A row found when the face compiles names its own control.
  static_assert(std::string_view(CheckFor("Purge").field().control) == "chkPurge");
  // Looked up while compiling, so a row of the wrong kind stops the build.
  static_assert(SpinFor("CopyThreads").field().kind == ControlKind::kNumber);
}

}  // namespace
}  // namespace zemlo::desktop
