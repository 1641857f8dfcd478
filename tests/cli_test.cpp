// The command-line face without running anything: the argument grammar, the log name of a
// profile, the banner, the result text with its exit code, and the printed summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "cli/json_output.h"
#include "cli/progress_line.h"
#include "cli/ucli.h"
#include "platform/locale_info.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using ::testing::ElementsAre;

using testing::ConsoleCapture;

// Ends each entry with its own line feed, so "" gives the blank line that opens a summary, and an
// empty list gives empty text, which serves as the prefix of a run without warnings.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- Grammar ---------------------------------------------------------------------------------

struct GrammarCase {
  // Also the last part of the test's name, through the lambda at the end of the table. GoogleTest
  // takes only letters, digits and underscores there, and two cases with the same name are
  // refused.
  const char* name;
  std::vector<std::string> args;
  bool help;
  bool quiet;
  // The mode after the last switch walked. It is checked for help cases too, so a /c before /?
  // still has to leave Compare here.
  TSyncMode mode;
  const char* profile;             // nullptr: no profile path
  std::vector<std::string> extra;  // arguments warned about, in order
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

class CliGrammarTest : public ::testing::TestWithParam<GrammarCase> {};

// Runs the parser on one row and compares all five results, so a row that is about one switch also
// fails when that switch disturbs another field.
TEST_P(CliGrammarTest, Walk) {
  const GrammarCase& c = GetParam();
  const TCommandLine cl = ParseCommandLine(c.args);
  EXPECT_EQ(cl.Help, c.help);
  EXPECT_EQ(cl.Quiet, c.quiet);
  EXPECT_EQ(cl.Mode, c.mode);
  // A missing path and an empty one are different results. The ASSERT leaves the test before an
  // empty optional would be dereferenced.
  if (c.profile) {
    ASSERT_TRUE(cl.ProfilePath.has_value());
    EXPECT_EQ(*cl.ProfilePath, c.profile);
  } else {
    EXPECT_FALSE(cl.ProfilePath.has_value());
  }
  // Rows list the bare arguments and the full warning is built here. Comparing whole vectors pins
  // the wording, the number and the order of the warnings, and a row with no extras demands that
  // there are none.
  std::vector<std::string> warnings;
  for (const std::string& arg : c.extra)
    warnings.push_back("Warning: ignoring extra argument: " + arg);
  EXPECT_EQ(cl.Warnings, warnings);
}

constexpr TSyncMode kSync = TSyncMode::Synchronize;
constexpr TSyncMode kCompare = TSyncMode::Compare;

// The values in a row are name, arguments, help, quiet, mode, profile, extras. In
// ExtraArgumentsInOrder, "p" is the first positional and becomes the profile; "b", "c" and "d" are
// left over and warned about in that order, while /q and /c between them still take effect.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliGrammarTest,
    ::testing::Values(
        GrammarCase{"Empty", {}, false, false, kSync, nullptr, {}},
        GrammarCase{"ProfileOnlyDefaultsToSync", {"a.zmp"}, false, false, kSync, "a.zmp", {}},
        GrammarCase{
            "ProfileKeptAsTyped", {"My Jobs/A.ZMP "}, false, false, kSync, "My Jobs/A.ZMP ", {}},
        GrammarCase{"QuietOnlyHasNoProfile", {"/q"}, false, true, kSync, nullptr, {}},
        GrammarCase{
            "QuietSpellings", {"-Q", "/QUIET", "--Quiet", "p"}, false, true, kSync, "p", {}},
        GrammarCase{"CompareSwitch", {"p", "/C"}, false, false, kCompare, "p", {}},
        GrammarCase{"CompareBeforeProfile", {"--compare", "p"}, false, false, kCompare, "p", {}},
        GrammarCase{
            "LastModeWinsSync", {"p", "-c", "/compare", "/Sync"}, false, false, kSync, "p", {}},
        GrammarCase{
            "LastModeWinsCompare", {"/s", "p", "--SYNC", "-C"}, false, false, kCompare, "p", {}},
        GrammarCase{"HelpAlone", {"/?"}, true, false, kSync, nullptr, {}},
        GrammarCase{"HelpUpperH", {"/H"}, true, false, kSync, nullptr, {}},
        GrammarCase{"HelpUpperLong", {"--HELP"}, true, false, kSync, nullptr, {}},
        GrammarCase{"HelpDashH", {"-h"}, true, false, kSync, nullptr, {}},
        GrammarCase{"HelpSlashWord", {"/Help"}, true, false, kSync, nullptr, {}},
        // Help ends the walk: what follows is not looked at, the profile before it is not run.
        GrammarCase{
            "HelpAfterProfile", {"p", "/c", "/?", "/q", "later"}, true, false, kCompare, "p", {}},
        GrammarCase{
            "WarningsBeforeHelpOnly", {"p", "x1", "--help", "x2"}, true, false, kSync, "p", {"x1"}},
        GrammarCase{"ExtraArgumentsInOrder",
                    {"p", "b", "/q", "c", "/c", "d"},
                    false,
                    true,
                    kCompare,
                    "p",
                    {"b", "c", "d"}},
        // Switches that are not known are positional: a profile path or an extra argument.
        GrammarCase{"UnknownSwitchIsProfile", {"/x", "p"}, false, false, kSync, "/x", {"p"}},
        GrammarCase{"UnknownSwitchIsExtra",
                    {"p", "/x", "--qq", "/s:1"},
                    false,
                    false,
                    kSync,
                    "p",
                    {"/x", "--qq", "/s:1"}},
        // Only the listed spellings count: a single dash long name is positional.
        GrammarCase{"NearMissSpellings",
                    {"p", "-quiet", "/-c", "-help"},
                    false,
                    false,
                    kSync,
                    "p",
                    {"-quiet", "/-c", "-help"}}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) { return info.param.name; });

// --- Log name --------------------------------------------------------------------------------

TEST(CliLogName, FileNameWithoutFolderAndLastExtension) {
  // Just the part from the last dot on is dropped, so "nightly.backup.zmp" keeps its first dot,
  // and "trailing." loses the dot although no extension follows it.
  const std::pair<const char*, const char*> cases[] = {
      {"nightly.backup.zmp", "nightly.backup"},
      {"/srv/jobs/nightly.backup.zmp", "nightly.backup"},
      {"jobs.d/Photos", "Photos"},  // a dot in a folder is not an extension
      {"../a b.ZMP", "a b"},
      {"plain", "plain"},
      {"trailing.", "trailing"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(LogNameForProfile(path), name) << path;
}

// --- Banner ----------------------------------------------------------------------------------

TEST(CliBanner, CompareShowsFoldersOnly) {
  TSyncOptions o;
  o.Mode = TSyncMode::Compare;
  o.Source = "/data/left";
  o.Destination = "/data/right";
  // Purge is on so that a compare has something to hide: a synchronize with the same options would
  // show it in its options line.
  o.Purge = true;
  EXPECT_THAT(BannerLines("jobs/p.zmp", o),
              ElementsAre("Zemlo GUI v1.0.9 -- COMPARE", "Profile : jobs/p.zmp",
                          "Source  : /data/left", "Dest    : /data/right"));
}

// Two sets of options with all four flags reversed between them, so each flag is seen both as Yes
// and as No and a swapped pair of labels cannot pass.
TEST(CliBanner, SynchronizeShowsChangingOptions) {
  TSyncOptions o;
  o.Mode = TSyncMode::Synchronize;
  o.Source = "/l";
  o.Destination = "/r";
  o.Overwrite = true;
  o.Verify = true;
  o.CopyThreads = 9;  // more than the workers allowed
  EXPECT_THAT(
      BannerLines("p.zmp", o),
      ElementsAre("Zemlo GUI v1.0.9 -- SYNCHRONIZE", "Profile : p.zmp", "Source  : /l",
                  "Dest    : /r", "Overwrite: Yes   Purge: No   Verify: Yes   Delayed deletion: No",
                  "Copy threads: 5"));

  o.Overwrite = o.Verify = false;
  o.Purge = o.DelayDeletions = true;
  o.DelayDays = 0;  // shown as loaded, even where the run falls back to its default
  // The line shows the number of workers after limiting, not the number in the options: 0 becomes
  // 4 here, as 9 became 5 above.
  o.CopyThreads = 0;
  const std::vector<std::string> lines = BannerLines("p.zmp", o);
  // An ASSERT, because the next lines index up to 5 and must not read past a shorter list.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Overwrite: No   Purge: Yes   Verify: No   Delayed deletion: Yes (0d)");
  EXPECT_EQ(lines[5], "Copy threads: 4");
  // Just the days change, so the same line must now end in (30d). The number in brackets appears
  // when delayed deletion is on; the first banner has none.
  o.DelayDays = 30;
  EXPECT_EQ(BannerLines("p.zmp", o)[4],
            "Overwrite: No   Purge: Yes   Verify: No   Delayed deletion: Yes (30d)");
}

// --- Result and exit code --------------------------------------------------------------------

TEST(CliResult, TextAndExitCode) {
  struct Case {
    bool could_not_run, stopped;
    int32_t errors;
    // The bare result text; PrintSummary puts "Result  : " in front of it.
    const char* text;
    int exit_code;
  };
  // The rows fix which state wins: stopped comes before could-not-run, and both come before the
  // error count. Three errors in a stopped run therefore give the STOPPED text and exit code 2,
  // and the count is not mentioned.
  const Case cases[] = {
      {false, false, 0, "SUCCESS", 0},
      {false, false, 1, "COMPLETED WITH 1 ERROR(S)", 2},
      {false, false, 17, "COMPLETED WITH 17 ERROR(S)", 2},
      {false, true, 0, "STOPPED (partial results)", 2},
      {false, true, 3, "STOPPED (partial results)", 2},
      {true, false, 0, "FAILED (could not run -- see the log)", 3},
      {true, false, 4, "FAILED (could not run -- see the log)", 3},
      // A run stopped before it got going (a declined question) is a stop, not a failure.
      {true, true, 0, "STOPPED (partial results)", 2},
  };
  for (const Case& c : cases) {
    // A new summary for each row, so no flag set by an earlier row can decide a later one.
    TSyncSummary s;
    s.CouldNotRun = c.could_not_run;
    s.Stopped = c.stopped;
    s.ErrorCount = c.errors;
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResultText(s), c.text);
    EXPECT_EQ(TCliHandler::ExitCodeFor(s), c.exit_code);
  }
}

// --- Summary ---------------------------------------------------------------------------------

TEST(CliSummary, CompareLeavesOutTheSyncLines) {
  // The synchronize counters stay at their defaults. The missing copy line is what proves the mode
  // was honoured, since a synchronize prints that line even when nothing was copied.
  TSyncSummary s;
  s.Mode = TSyncMode::Compare;
  s.LeftCount = 12;
  s.RightCount = 9;
  s.NewCount = 3;
  s.NewerCount = 2;
  s.OlderCount = 1;
  s.SameCount = 6;
  s.RightOnlyCount = 4;
  s.LogFile = "/logs/p_20260101.log";
  s.ReportFile = "/logs/Zemlo_compare_20260101-120000.txt";
  ConsoleCapture console;
  // The mode is passed in addition to the one in the summary, and the two agree here.
  TCliHandler::PrintSummary(s, TSyncMode::Compare);
  EXPECT_EQ(
      console.Text(),
      Lines({"", "==================== Summary ====================", "Left: 12    Right: 9",
             "New: 3   Newer: 2   Older: 1   Same: 6   Right-only: 4",
             "Log file: /logs/p_20260101.log", "Report  : /logs/Zemlo_compare_20260101-120000.txt",
             "Result  : SUCCESS", std::string(49, '=')}));
}

TEST(CliSummary, SynchronizeWithEveryOptionalLine) {
  // Puts a decimal comma in force before anything is printed, so the sizes and the rate below must
  // follow the system's separator: 3,00 MB and not 3.00 MB.
  zemlo::testing::DecimalSeparatorScope comma(',');
  TSyncSummary s;
  s.Mode = TSyncMode::Synchronize;
  s.LeftCount = 5;
  s.RightCount = 7;
  s.NewCount = 2;
  s.NewerCount = 1;
  s.RightOnlyCount = 3;
  s.CopiedCount = 3;
  s.CopyFailures = 1;
  // A summary MB is 1048576 bytes, so this prints as 3,00 MB.
  s.BytesCopied = 3 * 1048576;
  s.VerifiedCount = 2;
  s.VerifyFailures = 1;
  s.MovedCount = 5;
  // Moved bytes have their own line and must stay out of the transfer rate.
  s.BytesMoved = 2 * 1048576;
  s.HeldCount = 2;
  s.HoldFailures = 0;
  // Nothing was purged but one purge failed, and that failure alone must keep the purge line. With
  // both at zero the line is left out, as the next test shows.
  s.PurgedCount = 0;
  s.PurgeFailures = 1;
  s.DirsRemoved = 4;
  s.HeldExpiredCount = 6;
  // The rate is copied bytes over this time: 3 MB / 4 s = 0,75 MB/s. Counting the 2 MB moved as
  // well would give 1,25.
  s.SyncSeconds = 4.0;
  s.ErrorCount = 2;
  s.LogFile = "/logs/p_20260101.log";  // no report
  ConsoleCapture console;
  TCliHandler::PrintSummary(s, TSyncMode::Synchronize);
  EXPECT_EQ(
      console.Text(),
      Lines({"", "==================== Summary ====================", "Left: 5    Right: 7",
             "New: 2   Newer: 1   Older: 0   Same: 0   Right-only: 3",
             "Files copied: 3  (3,00 MB)    Copy failures: 1",
             "Files moved: 5  (2,00 MB not copied)", "Verified (MD5): 2    Verify failures: 1",
             "Held for delayed deletion: 2    Hold failures: 0",
             "Files purged: 0    Purge failures: 1", "Directories removed: 4",
             "Held files elapsed and removed: 6", "Transfer rate: 0,75 MB/s",
             "Log file: /logs/p_20260101.log", "Result  : COMPLETED WITH 2 ERROR(S)",
             std::string(49, '=')}));
}

TEST(CliSummary, SynchronizeThatChangedNothing) {
  // A failed run: nothing copied, no time spent, no files; only the copy line is always there.
  TSyncSummary s;
  s.Mode = TSyncMode::Synchronize;
  s.CouldNotRun = true;
  ConsoleCapture console;
  TCliHandler::PrintSummary(s, TSyncMode::Synchronize);
  // Zero bytes print as plain "0 B" without decimals. The rate line is absent too, since there is
  // no time to divide by.
  EXPECT_EQ(console.Text(),
            Lines({"", "==================== Summary ====================", "Left: 0    Right: 0",
                   "New: 0   Newer: 0   Older: 0   Same: 0   Right-only: 0",
                   "Files copied: 0  (0 B)    Copy failures: 0",
                   "Result  : FAILED (could not run -- see the log)", std::string(49, '=')}));
}

// --- Handler and the runs that end before starting -------------------------------------------

TEST(CliHandler, QuietHidesLogLinesAndFinishedKeepsSummary) {
  // Both handlers write to the same captured console, so comparing the whole text shows at once
  // that the loud line came out and the quiet one did not.
  ConsoleCapture console;
  TCliHandler loud;
  loud.HandleLog("Scanned: 1 on left");
  TCliHandler quiet;
  quiet.Quiet = true;
  quiet.HandleLog("never shown");
  EXPECT_EQ(console.Text(), "Scanned: 1 on left\n");

  // Quiet affects what is printed, not what is kept: HandleFinished must still store the summary
  // and set Done, both of which are readable on the handler afterwards.
  TSyncSummary s;
  s.NewCount = 7;
  s.LogFile = "x.log";
  EXPECT_FALSE(quiet.Done);
  quiet.HandleFinished(s);
  EXPECT_TRUE(quiet.Done);
  EXPECT_EQ(quiet.Summary.NewCount, 7);
  EXPECT_EQ(quiet.Summary.LogFile, "x.log");
}

TEST(CliRun, EndsBeforeTheRunWithTheRightCode) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // The first line after the warnings. Whatever is printed after it is not compared.
    std::string first_line;
    std::vector<std::string> warnings;  // lines before first_line
  };
  // No profile is exit code 1 even with /q, which does not hide the text. Help is 0 although the
  // profile named before it does not exist, so the file must not be looked for first. Warnings
  // collected before the help switch are still printed, ahead of everything else.
  const Case cases[] = {
      {{}, 1, "Zemlo GUI v1.0.9", {}},
      {{"/q", "/c"}, 1, "Zemlo GUI v1.0.9", {}},
      {{"/nonexistent/p.zmp", "/?"}, 0, "Zemlo GUI v1.0.9", {}},
      {{"/nonexistent/p.zmp", "extra", "/h"},
       0,
       "Zemlo GUI v1.0.9",
       {"Warning: ignoring extra argument: extra"}},
      {{"/nonexistent/p.zmp", "/c", "more"},
       1,
       "Error: Profile not found: /nonexistent/p.zmp",
       {"Warning: ignoring extra argument: more"}},
  };
  for (const Case& c : cases) {
    // Captured anew for each row, so the text compared starts with this run's first line.
    ConsoleCapture console;
    SCOPED_TRACE(c.first_line);
    EXPECT_EQ(RunCommandLine(c.args), c.exit_code);
    std::string expected_start = Lines(c.warnings) + c.first_line + "\n";
    // substr stops at the end of a shorter text, so a run that printed too little fails the
    // comparison instead of throwing.
    EXPECT_EQ(console.Text().substr(0, expected_start.size()), expected_start);
  }
}

// --- Outside text on the console ------------------------------------------------------------

// A name with a line feed and a byte that is not UTF-8 must not forge a line of its own: every
// line the runner prints shows them escaped.
TEST(CliEscape, ArgumentsAndProfilePathCannotStartALine) {
  ConsoleCapture console;
  // Line feed, carriage return and tab get their short escapes; other control bytes and bytes that
  // are not UTF-8 become \x with two capital hex digits. The escape byte matters as much as the
  // line feed: printed raw, "\x1b[2J" clears a terminal. It is no known switch, so it counts as an
  // extra argument.
  EXPECT_EQ(RunCommandLine({"/nonexistent/a\nResult  : SUCCESS\xff.zmp", "x\r\ty", "\x1b[2J"}), 1);
  EXPECT_EQ(console.Text(),
            "Warning: ignoring extra argument: x\\r\\ty\n"
            "Warning: ignoring extra argument: \\x1B[2J\n"
            "Error: Profile not found: /nonexistent/a\\nResult  : SUCCESS\\xFF.zmp\n");
}

TEST(CliEscape, BannerAndSummaryPaths) {
  TSyncOptions o;
  o.Mode = TSyncMode::Compare;
  // The literal is split because a hex escape takes in all hex digits that follow it: written in
  // one piece, the "f" of "ft" would become part of \xe9.
  o.Source =
      "/data/l\xe9"
      "ft";  // Latin-1, not UTF-8
  // The \n in this literal is a real line feed, followed by "ight". Unescaped, it would break the
  // Dest line in two.
  o.Destination = "/data/r\night";
  ConsoleCapture console;
  for (const std::string& line : BannerLines("/jobs/new\nline.zmp", o))
    TCliHandler::ConsoleWriteLine(line);
  TSyncSummary s;
  // 0x7F is valid UTF-8 but a control character, so it has to be escaped as well.
  s.LogFile = "/logs/\x7f.log";
  s.ReportFile = "/logs/r\xc3.txt";  // a cut-off UTF-8 sequence
  TCliHandler::PrintSummary(s, TSyncMode::Compare);
  const std::string text = console.Text();
  // The summary opens with a blank line, so the first "\n\n" marks the end of the banner. The cut
  // drops both line feeds, which is why the expected text does not end in one.
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "Zemlo GUI v1.0.9 -- COMPARE\n"
            "Profile : /jobs/new\\nline.zmp\n"
            "Source  : /data/l\\xE9ft\n"
            "Dest    : /data/r\\night");
  // The line feeds at both ends make these two whole, adjacent lines and not pieces of longer
  // ones.
  EXPECT_NE(text.find("\nLog file: /logs/\\x7F.log\nReport  : /logs/r\\xC3.txt\n"),
            std::string::npos)
      << text;
}

TEST(CliEscape, EscapedAndValidTextPassesUnchanged) {
  // The run's log lines arrive escaped already; a second escape must not change them, and
  // UTF-8 names stay readable.
  ConsoleCapture console;
  // Backslashes have to pass as they are. If they were doubled, the \n already in the text would
  // come out as \\n and the console would differ from the log.
  TCliHandler::ConsoleWriteLine("Info -- Copied: /a/x\\nb\\xFF ==> /b/Grüße 日本");
  EXPECT_EQ(console.Text(), "Info -- Copied: /a/x\\nb\\xFF ==> /b/Grüße 日本\n");
}

// --- The status line -------------------------------------------------------------------------

// The JSON face's words for a row's action, and the outcome of each planned action of a
// synchronize: done, failed with the reason of the error line that named it, not done with the
// engine's reason, or not reached when the run ends first.
TEST(CliJson, ActionsAndTheirOutcomes) {
  using ::testing::HasSubstr;
  TSyncOptions o;
  o.Mode = TSyncMode::Synchronize;
  // Both roots start with the system's separator, as the rows built below do, because the JSON
  // gives paths relative to the root: /s/dir/x is reported as dir/x.
  o.Source = std::string(1, kPathDelim) + "s";
  o.Destination = std::string(1, kPathDelim) + "d";
  // Paths as the engine spells them: "/s/dir/x" with the system's separator.
  auto native = [](std::string path) {
    for (char& c : path)
      if (c == '/') c = kPathDelim;
    return path;
  };
  // Builds a row with just the fields the JSON words depend on: the path, the engine's action
  // text, whether the destination has the file, and the side.
  auto row = [&](const std::string& path, const char* action, bool has_dest, TRowSide side) {
    TRow r;
    r.FullPath = native(path);
    r.Action = action;
    r.HasDest = has_dest;
    r.Side = side;
    return r;
  };
  // "to copy" splits by has_dest into copy and overwrite, and "to purge" by DelayDeletions into
  // purge and hold. "none" gives an empty word, meaning that nothing is planned for the row.
  EXPECT_EQ(JsonActionOf(row("/s/a", "to copy", false, TRowSide::Left), o), "copy");
  EXPECT_EQ(JsonActionOf(row("/s/a", "to copy", true, TRowSide::Left), o), "overwrite");
  EXPECT_EQ(JsonActionOf(row("/d/a", "to purge", true, TRowSide::Right), o), "purge");
  EXPECT_EQ(JsonActionOf(row("/d/a", "none", true, TRowSide::Right), o), "");
  // Stays on for the observer created below, which makes no difference there because none of its
  // rows is a purge.
  o.DelayDeletions = true;
  EXPECT_EQ(JsonActionOf(row("/d/a", "to purge", true, TRowSide::Right), o), "hold");

  std::vector<std::string> lines;
  TJsonObserver json(
      o, [&](const std::string& line) { lines.push_back(line); }, nullptr);
  // One row for each way to end: ok is done, bad fails, dir/x is skipped with a reason, late is
  // never reached, and same has nothing planned and so must not produce a line.
  json.OnRows({row("/s/ok", "to copy", false, TRowSide::Left),
               row("/s/bad", "to copy", true, TRowSide::Left),
               row("/s/dir/x", "to copy", false, TRowSide::Left),
               row("/s/late", "to copy", false, TRowSide::Left),
               row("/s/same", "none", true, TRowSide::Left)});
  EXPECT_TRUE(lines.empty()) << "a synchronize writes what it did, not its plan";
  json.OnLog("Info -- Copied: /s/ok ==> /d/ok");
  json.OnRowResult(native("/s/ok"), "copied", TRowCode::Done);
  // Has to come before the row's result, which carries no reason itself: the observer finds the
  // row by the path in this line and keeps the text in the last brackets, "No space left on
  // device". The error is also written as a message line of its own.
  json.OnLog("Error -- Copy failed: " + native("/s/bad") + " ==> " + native("/d/bad") +
             " (No space left on device)");
  json.OnRowResult(native("/s/bad"), "COPY FAILED", TRowCode::Failed);
  json.OnRowNotDone(native("/s/dir/x"), "a file stands where the source has a folder");
  TSyncSummary summary;
  // Decides the reason given to planned rows that are still open when OnFinished runs; here that
  // is late.
  summary.Stopped = true;
  json.OnFinished(summary);
  // Four planned actions and the one error message make five. The Info line and the unchanged row
  // add nothing, and an ASSERT is needed because the checks below index up to 4.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], HasSubstr(R"("path":"ok","side":"left")"));
  EXPECT_THAT(lines[0],
              HasSubstr(R"("action":"copy","outcome":"done","result":"copied","reason":null)"));
  EXPECT_THAT(lines[1], HasSubstr(R"("type":"message","schema":1,"level":"error")"));
  EXPECT_THAT(
      lines[2],
      HasSubstr(
          R"("action":"overwrite","outcome":"failed","result":"COPY FAILED","reason":"No space left on device")"));
  // Built with JsonString because the separator may be a backslash, which JSON has to escape. The
  // paths without a folder can be written out literally.
  EXPECT_THAT(lines[3], HasSubstr("\"path\":" + JsonString(native("dir/x"))));
  EXPECT_THAT(
      lines[3],
      HasSubstr(
          R"("outcome":"not done","result":"","reason":"a file stands where the source has a folder")"));
  EXPECT_THAT(lines[4], HasSubstr(R"("path":"late")"));
  EXPECT_THAT(lines[4], HasSubstr(R"("reason":"the run was stopped before it")"));
}

TEST(ProgressLineTest, BytesAndDurations) {
  // From 1 KiB on, three significant digits are kept: 1.50, 12.3, 512. The unit is chosen after
  // rounding: 1 GiB less 100 KiB is about 1023.9 MiB, which would round to 1024 MiB, so it moves
  // up to 1.00 GiB.
  const std::pair<int64_t, const char*> bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {12897485, "12.3 MiB"},
      {512LL << 20, "512 MiB"},
      {(1LL << 30) - (100LL << 10), "1.00 GiB"},
      {5LL << 40, "5.00 TiB"},
  };
  for (const auto& [n, text] : bytes) EXPECT_EQ(ProgressBytesText(n), text) << n;
  // Part seconds round up, so 41.2 shows as 0:42. Hours appear once there are any: 3723 = 3600 + 2
  // * 60 + 3 gives 1:02:03. A negative time shows as zero.
  const std::pair<double, const char*> durations[] = {
      {0, "0:00"}, {41.2, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}, {-5, "0:00"},
  };
  for (const auto& [s, text] : durations) EXPECT_EQ(ProgressDurationText(s), text) << s;
}

TEST(ProgressLineTest, LinesOfEveryPhaseRatesTimeLeftAndWidth) {
  TProgressSample scanning;
  scanning.Phase = TRunPhase::Scanning;
  scanning.ScannedLeft = 6000;
  scanning.ScannedRight = 6345;
  // Keeps the scanned counts, since the comparing line shows their sum, 6000 + 6345 = 12345,
  // without the split by side.
  TProgressSample comparing = scanning;
  comparing.Phase = TRunPhase::Comparing;
  TProgressSample copying;
  copying.Phase = TRunPhase::Copying;
  copying.FilesToCopy = 2000;
  copying.BytesToCopy = 30LL << 20;
  // A quarter of the files but a third of the bytes, so the two ways to estimate differ. After 10
  // s, bytes give 20 MiB at 1 MiB/s = 0:20 left; files would give 1500 at 50 a second = 0:30.
  TProgressSample half = copying;
  half.FilesDone = 500;
  half.BytesDone = 10LL << 20;
  // With no bytes to copy, the time left must come from the files: 100 in 2 s is 50 a second, and
  // the 300 still to do take 6 s.
  TProgressSample empty_files;
  empty_files.Phase = TRunPhase::Copying;
  empty_files.FilesToCopy = 400;
  empty_files.FilesDone = 100;
  TProgressSample purging;
  purging.Phase = TRunPhase::Purging;
  TProgressSample finished;
  finished.Phase = TRunPhase::Finished;
  struct Case {
    const char* name;
    TProgressSample sample;
    double copy_seconds;
    // The terminal's columns, of which the last stays free: width 30 leaves 29 characters, which
    // ends the line after "10.0", and width 1 leaves none. Zero stands for an unknown width.
    int width;
    std::string expected;
  } cases[] = {
      {"scanning counts both sides", scanning, 0, 80,
       "scanning  12345 entries (source 6000, destination 6345)"},
      {"comparing", comparing, 0, 80, "comparing  12345 entries"},
      {"copying, nothing done yet: no rate", copying, 5, 80, "copying  0/2000 files  0 B/30.0 MiB"},
      {"copying too briefly for a rate", half, 0.1, 80,
       "copying  500/2000 files  10.0 MiB/30.0 MiB"},
      {"copying with rate and time left by bytes", half, 10, 80,
       "copying  500/2000 files  10.0 MiB/30.0 MiB  1.00 MiB/s  0:20 left"},
      {"empty files: time left by files", empty_files, 2, 80,
       "copying  100/400 files  0 B/0 B  0 B/s  0:06 left"},
      {"cut to the width less one column", half, 10, 30, "copying  500/2000 files  10.0"},
      {"unknown width taken as 80", half, 10, 0,
       "copying  500/2000 files  10.0 MiB/30.0 MiB  1.00 MiB/s  0:20 left"},
      {"no room at all", half, 10, 1, ""},
      {"purging", purging, 0, 80, "purging"},
      {"finished: nothing", finished, 0, 80, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.sample, c.copy_seconds, c.width), c.expected) << c.name;
  }
}

TEST(ProgressLineTest, NothingIsDrawnWhereTheOutputIsNoTerminal) {
  std::FILE* file = std::tmpfile();  // a file, as a pipe or cron's output would be: no terminal
  ASSERT_NE(file, nullptr);
  {
    // Lives in a block of its own so that its destructor has run before the file is measured;
    // anything written on the way out would count too.
    TProgressLine line(fileno(file), true);
    EXPECT_FALSE(line.Active());
    TProgressSample s;
    // A scanning sample has text to show even with zero counts, so an empty file means that
    // drawing was held back and not that there was nothing to draw.
    s.Phase = TRunPhase::Scanning;
    line.Tick(s, 1000);
    line.Erase();
  }
  // The position at the end of the file is its size, so 0 shows that neither Tick, Erase nor the
  // destructor wrote a byte.
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace
}  // namespace zemlo
