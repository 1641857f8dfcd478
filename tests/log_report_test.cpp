// The day log and the per-run report of whole runs: paths, appending, layout, line ends, and
// what happens when either file cannot be created.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/clock.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"

namespace zemlo::testing {
namespace {

// One line of the list of differences, laid out by the documented format.
std::string ListLine(const std::string& status, const std::string& side, const std::string& size,
                     const std::string& path) {
  // snprintf cuts the text at 1023 characters plus the terminator, so an expected line with a
  // longer path would come out short and the comparison would fail.
  char buf[1024];
  // The widths are minimums. Status takes 10 columns, side 6, size 14 flush right, so the path
  // starts after 10 + 1 + 6 + 1 + 14 + 2 = 34 characters as long as no field overflows its width.
  std::snprintf(buf, sizeof buf, "%-10s %-6s %14s  %s", status.c_str(), side.c_str(), size.c_str(),
                path.c_str());
  return buf;
}

// Gives each test its own temporary folder and three paths below it. The paths are plain strings
// here, so a test must create the trees it wants, and the log folder is left for the run to
// create.
class LogReportTest : public ::testing::Test {
 protected:
  // Expected sizes such as "2.00 KB" are compared as text, so the decimal separator has to be a
  // point for the whole life of the test.
  DecimalSeparatorScope dot{'.'};
  // Members are initialised in the order of declaration, and the three paths below are built from
  // this one, so it has to stay above them.
  TempDir tmp;
  std::string src = tmp / "src";
  std::string dst = tmp / "dst";
  std::string logs = tmp / "logs";
};

// The trees are made once for both passes, so the first run must leave them as they were: the
// second expects the same counts. Turning ShowSame on adds two lines and two rows but does not
// alter the count line.
TEST_F(LogReportTest, ReportLayoutWithAndWithoutSameEntries) {
  MakeSmallTree(src, dst);
  for (const bool show_same : {false, true}) {
    SCOPED_TRACE(show_same ? "ShowSame on" : "ShowSame off");
    TSyncOptions o = BasicOptions(src, dst, logs);
    o.ShowSame = show_same;
    RunResult r = RecordRun(o);
    ASSERT_FALSE(r.summary.CouldNotRun);

    // Name and "Generated" come from one moment.
    const std::string& path = r.summary.ReportFile;
    // The match results point into the matched string. That string is a field of r, which lives to
    // the end of the pass, so the groups can still be read below; a temporary would not do.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(path, m,
                         std::regex(Re(logs + kPathDelim) + R"(Zemlo_compare_(\d{4})(\d\d)(\d\d)-)"
                                                            R"((\d\d)(\d\d)(\d\d)\.txt)")))
        << path;
    // Rebuilds the time from the six groups of the name: a name ending in 20240305-140709 asks for
    // "2024-03-05 14:07:09" in the report.
    const std::string generated = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + " " +
                                  m[4].str() + ":" + m[5].str() + ":" + m[6].str();

    const std::string raw = ReadFile(path);
    // Without this a file of fewer than three bytes would pass the next check and prove nothing.
    ASSERT_GE(raw.size(), 3u);
    EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark

    // The whole file is compared, so order and blank lines count too. Folders are counted as
    // entries: the six on the left are five files and "sub", which add up as 2 new + 1 newer + 1
    // older + 2 same.
    std::vector<std::string> want{
        "Zemlo GUI v1.0.9 - comparison report",
        "Generated : " + generated,
        "Source    : " + src,
        "Dest      : " + dst,
        "",
        "Left: 6   Right: 5   New: 2   Newer: 1   Older: 1   Same: 2   Right-only: 1",
        "",
        "status     side             size  path",
        std::string(90, '-'),
        ListLine("New", "left", "3 B", "a.txt"),
        ListLine("Newer", "left", "10 B", "newer.txt"),
        ListLine("Older", "left", "1 B", "older.txt"),
    };
    // Left entries are listed by path and not grouped by status, so the two same ones belong
    // between older.txt and sub/deep.txt. The right-only entry follows after the left ones.
    if (show_same) {
      want.push_back(ListLine("Same", "left", "4 B", "same.txt"));
      want.push_back(ListLine("Same", "left", "<dir>", "sub"));
    }
    want.push_back(ListLine("New", "left", "4 B", Native("sub/deep.txt")));
    // "Right-only" fills its column exactly.
    want.push_back(ListLine("Right-only", "right", "2.00 KB", "gone.txt"));
    for (const char* l : {"", "Summary:", "  left / right      : 6 / 5",
                          "  new / newer / older : 2 / 1 / 1", "  same / right-only : 2 / 1"})
      want.push_back(l);
    EXPECT_EQ(FileLines(path), want);

    // Rows and report lines list the same entries.
    std::vector<std::string> row_paths;
    // Rows carry full paths where the report has relative ones, hence the src and dst prefixes in
    // the expected list.
    for (const Row& row : r.rows) row_paths.push_back(row.path);
    std::vector<std::string> want_paths{src + Native("/a.txt"), src + Native("/newer.txt"),
                                        src + Native("/older.txt")};
    if (show_same) {
      want_paths.push_back(src + Native("/same.txt"));
      want_paths.push_back(src + Native("/sub"));
    }
    want_paths.push_back(src + Native("/sub/deep.txt"));
    want_paths.push_back(dst + Native("/gone.txt"));
    EXPECT_EQ(row_paths, want_paths);
    if (show_same) {
      // Three rows come before this one, and row numbers count from one, so index 3 holds row 4. A
      // folder shows "<dir>" in place of a size, as it does in the report.
      EXPECT_EQ(r.rows[3],
                (Row{4, TRowCode::Same, "Left", "Same", "4 B", "none", src + Native("/same.txt")}));
      EXPECT_EQ(r.rows[4],
                (Row{5, TRowCode::Same, "Left", "Same", "<dir>", "none", src + Native("/sub")}));
    }
  }
}

// Pairs compared by content raise their rows while comparing; the listing still writes their
// report lines but raises no second row.
TEST_F(LogReportTest, ContentComparedEntriesAppearOnceInReportAndRows) {
  // Both files are four bytes long and differ in the last one, so their size cannot tell them
  // apart. The report is expected to list such a pair as "Newer" on the left.
  WriteFile(src + "/diff.txt", "abcd");
  WriteFile(dst + "/diff.txt", "abce");
  WriteFile(src + "/same.txt", "same");
  WriteFile(dst + "/same.txt", "same");
  WriteFile(src + "/new.txt", "n");
  TSyncOptions o = BasicOptions(src, dst, logs);
  o.CompareMD5 = true;
  o.ShowSame = true;
  RunResult r = RecordRun(o);
  ASSERT_FALSE(r.summary.CouldNotRun);
  // A multiset keeps duplicates, so a second row for a compared pair would show up here. It also
  // leaves the order of arrival out of the check.
  std::multiset<std::string> paths;
  for (const Row& row : r.rows) paths.insert(row.path);
  EXPECT_EQ(paths, (std::multiset<std::string>{src + Native("/diff.txt"), src + Native("/same.txt"),
                                               src + Native("/new.txt")}));
  std::vector<std::string> report = FileLines(r.summary.ReportFile);
  std::vector<std::string> listed(report.begin() + 9, report.begin() + 12);
  EXPECT_EQ(listed, (std::vector<std::string>{ListLine("Newer", "left", "4 B", "diff.txt"),
                                              ListLine("New", "left", "1 B", "new.txt"),
                                              ListLine("Same", "left", "4 B", "same.txt")}));
  EXPECT_EQ(report[12], "");
  EXPECT_TRUE(r.HasLog("Compare by MD5 content  : Yes"));
}

// Planned actions depend on the options, not on the mode: a compare run shows them too.
TEST_F(LogReportTest, PlannedActionsFollowTheOptionsInACompareRun) {
  MakeSmallTree(src, dst);
  MakeDirs(src + "/emptydir");
  // Each case pairs one setting of the three options with the actions expected for the older file,
  // the empty folder and the right-only file. New and newer files are to be copied under both
  // settings.
  struct Case {
    bool overwrite, purge, copy_empty_dirs;
    const char* older;
    const char* dir;
    const char* right_only;
  } cases[] = {{false, false, false, "none", "none", "none"},
               {true, true, true, "to copy", "to copy", "to purge"}};
  for (const Case& c : cases) {
    TSyncOptions o = BasicOptions(src, dst, logs);
    o.Overwrite = c.overwrite;
    o.Purge = c.purge;
    o.CopyEmptyDirs = c.copy_empty_dirs;
    RunResult r = RecordRun(o);
    // Looking up a path that raised no row yields an empty string, which equals none of the
    // expected actions, so a missing row fails the check as well.
    std::map<std::string, std::string> action;
    for (const Row& row : r.rows) action[row.path] = row.action;
    EXPECT_EQ(action[src + Native("/older.txt")], c.older);
    EXPECT_EQ(action[src + Native("/emptydir")], c.dir);
    EXPECT_EQ(action[dst + Native("/gone.txt")], c.right_only);
    EXPECT_EQ(action[src + Native("/a.txt")], "to copy");
    EXPECT_EQ(action[src + Native("/newer.txt")], "to copy");
  }
}

// Beyond the row cap the report still gets every line. A handed-over comparison supplies the
// entries, and the events run inline, so that this needs neither a big tree nor a slow face.
TEST_F(LogReportTest, ReportKeepsEveryEntryBeyondTheRowCap) {
  // The folders stay empty on disk; the entries exist only in the comparison that the hook hands
  // over.
  MakeDirs(src);
  MakeDirs(dst);
  // Two entries over the cap of 50000, which makes 50002 files named f000000 to f050001. The zero
  // padding makes the order of names the same as the order of indexes.
  const int32_t n = kMaxRows + 2;
  TEntryArray left(n), right;
  for (int32_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d", i);
    left.SetRelPath(i, name);
    left[i].Size = 1;
    left[i].Status = TEntryStatus::New;
  }
  RunHooks h;
  // The hook holds references to the arrays and the count, so they must live until RecordRun
  // returns.
  h.before_start = [&](TSyncRun& run) { run.ReuseComparison(ComparisonOf(left, right, n, 0)); };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), nullptr, nullptr, h, Delivery::kInline);
  EXPECT_EQ(r.finished, 1);
  EXPECT_EQ(r.rows.size(), static_cast<std::size_t>(kMaxRows));
  // Two rows are dropped, yet the note must appear once and not once per dropped row.
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(),
                       "NOTE: more than 50000 rows -- the rest are written only to the report and "
                       "log files."),
            1);
  const TSyncSummary& summary = r.summary;
  std::vector<std::string> report = FileLines(summary.ReportFile);
  // Nine head lines, one line per entry and five closing lines make 50016. It is an ASSERT because
  // the indexes below rely on that length.
  ASSERT_EQ(report.size(), 9u + n + 5u);
  EXPECT_EQ(report[9 + n - 1], ListLine("New", "left", "1 B", "f050001"));
  EXPECT_EQ(report[9 + n + 1], "Summary:");
}

TEST_F(LogReportTest, RunsOfOneLogNameOnOneDayAppendToOneFile) {
  MakeSmallTree(src, dst);
  // A name that is empty or blank falls back to "Zemlo". Blanks around a name are cut off while
  // those inside it stay.
  struct Case {
    std::string log_name, file_base;
  } cases[] = {{"nightly", "nightly"}, {"", "Zemlo"}, {"   ", "Zemlo"}, {" my job ", "my job"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("LogName \"" + c.log_name + "\"");
    TSyncOptions o = BasicOptions(src, dst, logs);
    o.LogName = c.log_name;
    // The day is read before and after the two runs. If both readings agree, the runs fell on that
    // day and its date can be expected in the file name; otherwise the rest of the test is
    // skipped.
    const std::string day_before = FormatDateTime(LocalNow(), "yyyymmdd");
    RunResult first = RecordRun(o);
    RunResult second = RecordRun(o);
    const std::string day_after = FormatDateTime(LocalNow(), "yyyymmdd");
    if (day_before != day_after) GTEST_SKIP() << "ran across midnight";

    const std::string want = JoinPath(logs, c.file_base) + "_" + day_after + ".log";
    EXPECT_EQ(first.summary.LogFile, want);
    EXPECT_EQ(second.summary.LogFile, want);
    // The file must hold the lines of the first run followed directly by those of the second, with
    // nothing lost, overwritten or added in between.
    std::vector<std::string> both = first.log;
    both.insert(both.end(), second.log.begin(), second.log.end());
    EXPECT_EQ(FileLines(want), both);
    EXPECT_EQ(first.log.front(), std::string(66, '='));
    EXPECT_EQ(second.log.front(), std::string(66, '='));
    // The report name never carries the log name.
    EXPECT_TRUE(Matches(second.summary.ReportFile,
                        Re(logs + kPathDelim) + R"(Zemlo_compare_\d{8}-\d{6}\.txt)"))
        << second.summary.ReportFile;
    // The empty and the blank name share one file, so without this the later case would find the
    // earlier case's lines at the top of its log.
    std::filesystem::remove(want);
  }
}

TEST_F(LogReportTest, TrailingSeparatorOfTheLogFolderIsNotDoubled) {
  MakeSmallTree(src, dst);
  // A backslash has to count as a separator whatever the platform's own one is, and blanks around
  // the folder are dropped as well.
  for (const std::string& folder : {logs + "/", logs + "\\", "  " + logs + "/  "}) {
    SCOPED_TRACE("LogFolder \"" + folder + "\"");
    TSyncOptions o = BasicOptions(src, dst, folder, TSyncMode::Compare);
    RunResult r = RecordRun(o);
    EXPECT_TRUE(Matches(r.summary.LogFile, Re(logs + kPathDelim) + R"(nightly_\d{8}\.log)"))
        << r.summary.LogFile;
    EXPECT_TRUE(
        Matches(r.summary.ReportFile, Re(logs + kPathDelim) + R"(Zemlo_compare_\d{8}-\d{6}\.txt)"))
        << r.summary.ReportFile;
    EXPECT_TRUE(PathExists(r.summary.LogFile));
    EXPECT_TRUE(PathExists(r.summary.ReportFile));
  }
}

TEST_F(LogReportTest, LogFolderThatCannotBeCreated) {
  MakeSmallTree(src, dst);
  // A regular file in the place of a parent folder makes creating the log folder fail without any
  // change of permissions.
  WriteFile(tmp / "blocker", "a regular file");
  const std::string folder = tmp / "blocker/logs";
  const auto before = ListTree(tmp.path());
  RunResult r = RecordRun(BasicOptions(src, dst, folder));

  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.front(), "WARNING: could not create log folder " + folder);
  int warnings = 0;
  // rfind with position 0 matches only at the start of the line. One warning is expected although
  // both the log and the report lose their place.
  for (const auto& l : r.log) warnings += l.rfind("WARNING: could not create", 0) == 0;
  EXPECT_EQ(warnings, 1);
  // The warning comes even before the rule that otherwise opens the log.
  EXPECT_EQ(r.log[1], std::string(66, '='));
  EXPECT_TRUE(r.summary.LogFile.empty());
  EXPECT_TRUE(r.summary.ReportFile.empty());
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(r.log.back(), "*** Completed successfully. ***");
  EXPECT_EQ(ListTree(tmp.path()), before);
}

TEST_F(LogReportTest, ReportThatCannotBeCreatedIsSkippedSilently) {
  MakeSmallTree(src, dst);
  FaultFileSystem fs;
  // Of the files this run writes, the report is the one that ends in .txt, so the log still opens.
  fs.FailWhen(FaultFileSystem::Op::kOpenWrite,
              [](const std::string& p) { return p.ends_with(".txt"); });
  RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs);
  EXPECT_TRUE(r.summary.ReportFile.empty());
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.rows.size(), 5u);
  ASSERT_EQ(r.log.size(), 9u) << ::testing::PrintToString(r.log);  // nothing extra logged
  EXPECT_EQ(r.log.back(), "*** Completed successfully. ***");
  EXPECT_EQ(ListNames(logs),
            std::vector<std::string>{std::filesystem::path(r.summary.LogFile).filename().string()});
  EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
}

TEST_F(LogReportTest, LogFileThatCannotBeOpenedKeepsItsPath) {
  MakeSmallTree(src, dst);
  FaultFileSystem fs;
  fs.FailWhen(FaultFileSystem::Op::kOpenWrite,
              [](const std::string& p) { return p.ends_with(".log"); });
  RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs);
  // Unlike the report, whose path is emptied when it cannot be created, the log keeps the path it
  // would have had, so a path in the summary does not prove that the file exists.
  EXPECT_TRUE(Matches(r.summary.LogFile, Re(logs + kPathDelim) + R"(nightly_\d{8}\.log)"));
  EXPECT_FALSE(PathExists(r.summary.LogFile));
  EXPECT_EQ(r.log.size(), 9u);  // no message about it
  EXPECT_FALSE(r.summary.ReportFile.empty());
  EXPECT_FALSE(r.summary.CouldNotRun);
}

}  // namespace
}  // namespace zemlo::testing
