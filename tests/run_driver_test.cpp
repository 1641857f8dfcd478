// Whole runs through the run driver: the log sequence, the option echo, the early ends, stops,
// an exception inside the body, the reuse of an earlier comparison and the order of scan lines.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"

namespace zemlo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Every run in this suite is expected to open its log with 66 equals signs. The first test checks
// this as logs[0], so the title, source and destination lines sit at indexes 1, 2 and 3, and the
// option lines start at 4.
const std::string kHeaderRule(66, '=');
// Checks only the shape of the stamp, digit by digit, so a month of 99 would pass too. It is
// appended to patterns that are already regular expressions, which is why the dots of the version
// number are escaped there and not in plain string comparisons.
const std::string kDateTimeRe = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
const std::string kSummaryRule = "-------------------- Summary --------------------";
const std::string kCompleted = "*** Completed successfully. ***";

class RunDriverTest : public ::testing::Test {
 protected:
  // Pins the decimal separator for the whole life of the fixture, because expected texts such as
  // "2.00 KB" and the seconds pattern contain a dot. A test that needs another separator nests its
  // own scope inside its body.
  DecimalSeparatorScope dot{'.'};
  // Must stay declared before src, dst and logs: members are initialized in declaration order, and
  // those three build their paths from it.
  TempDir tmp;
  std::string src = tmp / "src";
  std::string dst = tmp / "dst";
  std::string logs = tmp / "logs";

  // Picks the reports out of the log folder by their .txt ending; the run's own log file does not
  // count, since tests expect an empty result while that log exists. The size test comes first so
  // that the unsigned subtraction cannot wrap on a short name.
  std::vector<std::string> ReportFiles() const {
    std::vector<std::string> out;
    for (const auto& n : ListNames(logs))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".txt") out.push_back(n);
    return out;
  }
};

TEST_F(RunDriverTest, CompareRunLogsItsStepsInOrderAndChangesNothing) {
  MakeSmallTree(src, dst);
  const auto dst_before = ListTree(dst);
  RunResult r = RecordRun(BasicOptions(src, dst, logs));

  ASSERT_EQ(r.log.size(), 9u) << ::testing::PrintToString(r.log);
  EXPECT_EQ(r.log[0], kHeaderRule);
  EXPECT_TRUE(Matches(r.log[1], "Zemlo GUI v1\\.0\\.9 -- COMPARE -- " + kDateTimeRe)) << r.log[1];
  EXPECT_EQ(r.log[2], "Source (left) : " + src);
  EXPECT_EQ(r.log[3], "Dest  (right) : " + dst);
  EXPECT_EQ(r.log[4], "Compare by MD5 content  : No");
  EXPECT_TRUE(Matches(r.log[5], R"(Scanned: 6 on left, 5 on right \(\d+\.\d{3} s\)\.)"))
      << r.log[5];
  EXPECT_EQ(r.log[6], "New: 2   Newer: 1   Older: 1   Same: 2   Unknown: 0   Right-only: 1");
  EXPECT_EQ(r.log[7], kSummaryRule);
  EXPECT_EQ(r.log[8], kCompleted);

  EXPECT_EQ(r.statuses,
            (std::vector<std::string>{"Scanning source and destination...", "Sorting...",
                                      "Comparing...", "Listing differences..."}));
  EXPECT_TRUE(r.questions.empty());
  // Rows in listing order: sorted left entries, then right-only ones; planned actions follow
  // the options, not the mode.
  EXPECT_EQ(
      r.rows,
      (std::vector<Row>{
          {1, TRowCode::New, "Left", "New", "3 B", "to copy", src + Native("/a.txt")},
          {2, TRowCode::Newer, "Left", "Newer", "10 B", "to copy", src + Native("/newer.txt")},
          {3, TRowCode::Older, "Left", "Older", "1 B", "none", src + Native("/older.txt")},
          {4, TRowCode::New, "Left", "New", "4 B", "to copy", src + Native("/sub/deep.txt")},
          {5, TRowCode::RightOnly, "Right", "Right-only", "2.00 KB", "none",
           dst + Native("/gone.txt")},
      }));

  EXPECT_EQ(r.finished, 1);
  const TSyncSummary& s = r.summary;
  EXPECT_FALSE(s.CouldNotRun);
  EXPECT_FALSE(s.Stopped);
  EXPECT_EQ(s.Mode, TSyncMode::Compare);
  EXPECT_EQ(s.LeftCount, 6);
  EXPECT_EQ(s.RightCount, 5);
  EXPECT_EQ(s.NewCount, 2);
  EXPECT_EQ(s.NewerCount, 1);
  EXPECT_EQ(s.OlderCount, 1);
  EXPECT_EQ(s.SameCount, 2);
  EXPECT_EQ(s.RightOnlyCount, 1);
  EXPECT_EQ(s.ErrorCount, 0);
  EXPECT_GE(s.ScanSeconds, 0.0);
  EXPECT_FALSE(s.LogFile.empty());
  EXPECT_FALSE(s.ReportFile.empty());
  // The run leaves its sorted, classified arrays for the face.
  ASSERT_EQ(r.left_count(), 6);
  EXPECT_EQ(r.left()[0].RelPath(), "a.txt");
  EXPECT_EQ(r.left()[5].RelPath(), Native("sub/deep.txt"));
  EXPECT_EQ(r.left()[5].Status, TEntryStatus::New);

  // The log file holds exactly the lines the face saw.
  EXPECT_EQ(FileLines(s.LogFile), r.log);
  EXPECT_EQ(ListTree(dst), dst_before);
}

// Rows come in batches, yet in their place among the other events: a batch is always handed
// over before any other event, so the rows of the listing stand together, in order, between the
// same events as in a run whose face takes no rows.
TEST_F(RunDriverTest, BatchedRowsKeepTheirPlaceAmongTheOtherEvents) {
  for (int i = 0; i < 3000; ++i) WriteFile(src + "/f" + std::to_string(i), "x");
  WriteFile(dst + "/right-only", "r");
  // The recorder, also keeping every event in one sequence, each row an event of its own.
  struct Sequence : RunResult {
    std::vector<std::string> sequence;
    int batches = 0;
    void OnLog(const std::string& l) override {
      RunResult::OnLog(l);
      sequence.push_back("log " + l);
    }
    void OnStatus(const std::string& t, const TSyncSummary& s) override {
      RunResult::OnStatus(t, s);
      sequence.push_back("status " + t);
    }
    void OnRows(const std::vector<TRow>& batch) override {
      RunResult::OnRows(batch);
      ++batches;
      for (const TRow& r : batch) {
        sequence.push_back("row " + std::to_string(r.RowNo) + " " +
                           std::to_string(static_cast<int>(r.Code)) + " " + SideName(r.Side) + " " +
                           r.FullPath);
      }
    }
  };
  auto record = [&](bool takes_rows) {
    Sequence rec;
    rec.takes_rows = takes_rows;
    RecordRun(&rec, BasicOptions(src, dst, logs), nullptr, nullptr, {}, Delivery::kInline);
    // Times and dates differ between the two runs; the rest must not.
    for (std::string& e : rec.sequence)
      if (e.find(" s).") != std::string::npos || e.find("-- COMPARE --") != std::string::npos)
        e = "<timed>";
    return std::make_pair(rec.sequence, rec.batches);
  };
  const auto [without_rows, none] = record(false);
  const auto [events, batches] = record(true);
  EXPECT_EQ(none, 0);
  EXPECT_GE(batches, 3) << "3001 rows need at least three batches";
  EXPECT_LT(batches, 3001);
  // The rows stand together, numbered in order; without them the events are those of the run
  // whose face takes no rows.
  auto first_row = std::find_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("row ", 0) == 0; });
  ASSERT_NE(first_row, events.end());
  const auto at = first_row - events.begin();
  ASSERT_LE(static_cast<std::size_t>(at) + 3001, events.size());
  for (int i = 0; i < 3001; ++i) {
    EXPECT_EQ(events[at + i].rfind("row " + std::to_string(i + 1) + " ", 0), 0u)
        << "event " << at + i << ": " << events[at + i];
  }
  std::vector<std::string> rest(events.begin(), first_row);
  rest.insert(rest.end(), first_row + 3001, events.end());
  EXPECT_EQ(rest, without_rows);
  // Between the same events: after the listing's status, before the summary that follows it.
  EXPECT_EQ(events[at - 1], "status Listing differences...");
  ASSERT_LT(static_cast<std::size_t>(at) + 3001, events.size());
  EXPECT_EQ(events[at + 3001], "log " + kSummaryRule);
}

TEST_F(RunDriverTest, ScanLineUsesTheLocaleDecimalSeparator) {
  DecimalSeparatorScope comma(',');
  MakeSmallTree(src, dst);
  RunResult r = RecordRun(BasicOptions(src, dst, logs));
  int i = r.FindLog("Scanned: ");
  ASSERT_GE(i, 0);
  EXPECT_TRUE(Matches(r.log[i], R"(Scanned: 6 on left, 5 on right \(\d+,\d{3} s\)\.)")) << r.log[i];
}

TEST_F(RunDriverTest, ExclusionLineOnlyForANonEmptySet) {
  MakeDirs(src);
  MakeDirs(dst);
  struct Case {
    std::string exclude;
    bool logged;
  } cases[] = {{"", false},
               {";  ;", false},
               {" \t; ", false},
               {"Thumbs.db", true},
               {" *.tmp ; Thumbs.db;", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Exclude \"" + c.exclude + "\"");
    TSyncOptions o = BasicOptions(src, dst, logs);
    o.Exclude = c.exclude;
    RunResult r = RecordRun(o);
    int md5 = r.FindLog("Compare by MD5 content  : ");
    ASSERT_GE(md5, 0);
    if (c.logged) {
      // The option text is echoed unchanged, blanks and all.
      EXPECT_EQ(r.log[md5 + 1], "Excluding               : " + c.exclude);
    } else {
      EXPECT_EQ(r.FindLog("Excluding"), -1);
      EXPECT_EQ(r.log[md5 + 1].rfind("Scanned: ", 0), 0u) << r.log[md5 + 1];
    }
  }
}

// Synchronize runs here have nothing to copy and nothing to purge: only the header, the summary
// layout and the report's summary block are checked.
TEST_F(RunDriverTest, SynchronizeHeaderEchoesItsOptionsAndTheSummaryLayout) {
  WriteFile(src + "/same.txt", "same");
  WriteFile(dst + "/same.txt", "same");
  SetMtime(src + "/same.txt", kT0);
  SetMtime(dst + "/same.txt", kT0);

  struct Case {
    const char* name;
    std::function<void(TSyncOptions&)> set;
    std::vector<std::string> header;       // lines between "Dest" and the MD5 line
    std::vector<std::string> log_summary;  // between the summary rule and the final line,
                                           // without the rate and time lines
    std::vector<std::string> report_summary;
  } cases[] = {
      {"plain",
       [](TSyncOptions&) {},
       {"Overwrite newer on dest : No", "Purge right-only        : No",
        "Copy empty directories  : No", "Verify copies (MD5)     : No",
        "Delayed deletion        : No", "Copy threads            : 4"},
       {"Files copied        : 0", "Copies failed       : 0", "Total copied        : 0 B"},
       {"  copied / failed   : 0 / 0", "  bytes copied      : 0 B"}},
      {"everything on",
       [](TSyncOptions& o) {
         o.Overwrite = true;
         o.Purge = true;
         o.CopyEmptyDirs = true;
         o.Verify = true;
         o.DelayDeletions = true;
         o.DelayDays = 0;  // runs with 7
         o.CopyThreads = 9;
       },
       {"Overwrite newer on dest : Yes", "Purge right-only        : Yes",
        "Copy empty directories  : Yes", "Verify copies (MD5)     : Yes",
        "Delayed deletion        : Yes (7 days)", "Copy threads            : 5"},
       {"Files copied        : 0", "Copies failed       : 0", "Verified (MD5)      : 0",
        "Verify failures     : 0", "Held for deletion   : 0", "Hold failures       : 0",
        "Directories removed : 0", "Total copied        : 0 B"},
       {"  copied / failed   : 0 / 0", "  verified / failed : 0 / 0", "  held / failed     : 0 / 0",
        "  dirs removed      : 0", "  bytes copied      : 0 B"}},
      {"purge without delay",
       [](TSyncOptions& o) {
         o.Purge = true;
         o.CopyThreads = 3;
         o.DelayDays = 12;  // not echoed without DelayDeletions
       },
       {"Overwrite newer on dest : No", "Purge right-only        : Yes",
        "Copy empty directories  : No", "Verify copies (MD5)     : No",
        "Delayed deletion        : No", "Copy threads            : 3"},
       {"Files copied        : 0", "Copies failed       : 0", "Files purged        : 0",
        "Purge failures      : 0", "Directories removed : 0", "Total copied        : 0 B"},
       {"  copied / failed   : 0 / 0", "  purged / failed   : 0 / 0", "  dirs removed      : 0",
        "  bytes copied      : 0 B"}},
      {"moves with purge",
       [](TSyncOptions& o) {
         o.Purge = true;
         o.DetectMoves = true;
       },
       {"Overwrite newer on dest : No", "Purge right-only        : Yes",
        "Copy empty directories  : No", "Verify copies (MD5)     : No",
        "Delayed deletion        : No", "Copy threads            : 4",
        "Detect moved files      : Yes"},
       {"Files copied        : 0", "Copies failed       : 0", "Files moved         : 0",
        "Files purged        : 0", "Purge failures      : 0", "Directories removed : 0",
        "Total copied        : 0 B"},
       {"  copied / failed   : 0 / 0", "  moved             : 0", "  purged / failed   : 0 / 0",
        "  dirs removed      : 0", "  bytes copied      : 0 B"}},
      {"moves without purge",  // nothing to move: no summary line for it
       [](TSyncOptions& o) { o.DetectMoves = true; },
       {"Overwrite newer on dest : No", "Purge right-only        : No",
        "Copy empty directories  : No", "Verify copies (MD5)     : No",
        "Delayed deletion        : No", "Copy threads            : 4",
        "Detect moved files      : Yes"},
       {"Files copied        : 0", "Copies failed       : 0", "Total copied        : 0 B"},
       {"  copied / failed   : 0 / 0", "  bytes copied      : 0 B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSyncOptions o = BasicOptions(src, dst, logs, TSyncMode::Synchronize);
    c.set(o);
    RunResult r = RecordRun(o);
    ASSERT_EQ(r.finished, 1);
    EXPECT_FALSE(r.summary.CouldNotRun);
    EXPECT_EQ(r.summary.Mode, TSyncMode::Synchronize);
    ASSERT_GE(r.log.size(), 4u + c.header.size());
    EXPECT_TRUE(Matches(r.log[1], "Zemlo GUI v1\\.0\\.9 -- SYNCHRONIZE -- " + kDateTimeRe))
        << r.log[1];
    EXPECT_EQ(r.log[3], "Dest  (right) : " + dst);
    std::vector<std::string> header(r.log.begin() + 4, r.log.begin() + 4 + c.header.size());
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(r.log[4 + c.header.size()], "Compare by MD5 content  : No");
    EXPECT_TRUE(r.questions.empty());

    int rule = r.FindLog(kSummaryRule);
    ASSERT_GE(rule, 0);
    std::vector<std::string> tail(r.log.begin() + rule + 1, r.log.end());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), kCompleted);
    tail.pop_back();
    ASSERT_FALSE(tail.empty());
    EXPECT_TRUE(Matches(tail.back(), R"(Sync time           : \d+\.\d{3} s)")) << tail.back();
    tail.pop_back();
    // The rate line appears only for a measurable interval; with nothing copied it reads 0.
    if (r.summary.SyncSeconds > 0) {
      ASSERT_FALSE(tail.empty());
      EXPECT_EQ(tail.back(), "Transfer rate       : 0.00 MB/s");
      tail.pop_back();
    }
    EXPECT_EQ(tail, c.log_summary);

    std::vector<std::string> report = FileLines(r.summary.ReportFile);
    EXPECT_EQ(report[0], "Zemlo GUI v1.0.9 - synchronization report");
    std::vector<std::string> want{"", "Summary:", "  left / right      : 1 / 1",
                                  "  new / newer / older : 0 / 0 / 0",
                                  "  same / right-only : 1 / 0"};
    want.insert(want.end(), c.report_summary.begin(), c.report_summary.end());
    ASSERT_GE(report.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(report.end() - want.size(), report.end()), want);
    std::error_code ec;
    std::filesystem::remove_all(logs, ec);
  }
}

// The mass-deletion guard with Purge set and more than half of the destination's files
// right-only; declining ends the run before anything is purged.
TEST_F(RunDriverTest, DeclinedMassDeletionEndsTheRunWithoutSummary) {
  WriteFile(src + "/keep.txt", "k");
  WriteFile(dst + "/keep.txt", "k");
  SetMtime(src + "/keep.txt", kT0);
  SetMtime(dst + "/keep.txt", kT0);
  WriteFile(dst + "/x1.txt", "1");
  WriteFile(dst + "/x2.txt", "2");
  MakeDirs(dst + "/onlydir");  // folders do not count
  TSyncOptions o = BasicOptions(src, dst, logs, TSyncMode::Synchronize);
  o.Purge = true;
  RunResult r;
  r.answer = false;
  RecordRun(&r, o);

  ASSERT_EQ(r.finished, 1);
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_TRUE(r.summary.Stopped);
  ASSERT_EQ(r.questions.size(), 1u);
  EXPECT_EQ(r.questions[0],
            "This synchronization would DELETE 2 of the 3 files on the destination (67%).\r\n\r\n"
            "That is more than half of the destination. This often means the source path is "
            "wrong.\r\n\r\nAre you sure you want to proceed?");
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(r.log[r.log.size() - 3],
            "WARNING -- 2 of 3 files on the destination (67%) would be deleted by this purge.");
  // One line says how an unattended run may be allowed to go on.
  EXPECT_EQ(r.log[r.log.size() - 2],
            "Info -- The purge was not confirmed. To let an unattended run purge more than half "
            "of the destination, set AllowMassDeletion=1 in its profile.");
  EXPECT_EQ(r.log.back(), "Cancelled -- mass-deletion warning declined by user.");
  EXPECT_EQ(r.FindLog(kSummaryRule), -1);
  EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"keep.txt", "x1.txt", "x2.txt"}));
  EXPECT_TRUE(PathExists(dst + "/onlydir"));
  // The report was opened before the guard; the clean-up closed it without a summary block.
  ASSERT_FALSE(r.summary.ReportFile.empty());
  std::vector<std::string> report = FileLines(r.summary.ReportFile);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back().substr(0, 10), "Right-only");
  for (const auto& line : report) EXPECT_NE(line, "Summary:");
  EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
}

TEST_F(RunDriverTest, EarlyEnds) {
  enum class Names { kNothing, kSource, kDest };
  struct Case {
    const char* name;
    TSyncMode mode;
    bool make_src, make_dst;
    bool block_dst;  // the destination lies below a regular file: it cannot be created
    bool answer;
    bool asked;
    std::string last_line;  // followed by the folder it names
    Names names;
    bool stopped, dst_exists_after;
  };
  const Case cases[] = {
      {"source missing", TSyncMode::Compare, false, true, false, true, false,
       "Error -- Source folder is not accessible: ", Names::kSource, false, true},
      {"source missing, synchronize", TSyncMode::Synchronize, false, false, false, true, false,
       "Error -- Source folder is not accessible: ", Names::kSource, false, false},
      {"compare, destination missing", TSyncMode::Compare, true, false, false, true, false,
       "Error -- Destination folder is not accessible: ", Names::kDest, false, false},
      {"synchronize, creation declined", TSyncMode::Synchronize, true, false, false, false, true,
       "Cancelled -- destination did not exist and was not created.", Names::kNothing, true, false},
      {"synchronize, creation fails", TSyncMode::Synchronize, true, false, true, true, true,
       "Error -- Could not create the destination folder: ", Names::kDest, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string s = t / "src";
    const std::string d = c.block_dst ? t / "file/dst" : t / "dst";
    const std::string l = t / "logs";
    if (c.block_dst) WriteFile(t / "file", "x");
    if (c.make_src) WriteFile(s + "/a.txt", "a");
    if (c.make_dst) MakeDirs(d);
    RunResult r;
    r.answer = c.answer;
    RecordRun(&r, BasicOptions(s, d, l, c.mode));

    EXPECT_EQ(r.finished, 1);
    std::vector<std::string> want_q;
    if (c.asked) {
      want_q.push_back("The destination folder does not exist:\r\n" + d +
                       "\r\n\r\nDo you want to create it and continue?");
    }
    EXPECT_EQ(r.questions, want_q);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), c.last_line +
                                (c.names == Names::kSource ? s
                                 : c.names == Names::kDest ? d
                                                           : "") +
                                (c.block_dst ? " (Not a directory)"
                                 : c.last_line.find("not accessible") != std::string::npos
                                     ? " (No such file or directory)"
                                     : ""));
    EXPECT_TRUE(r.summary.CouldNotRun);
    EXPECT_EQ(r.summary.Stopped, c.stopped);
    // The face shows the line that ended the run; a declined question needs no explaining.
    EXPECT_EQ(r.summary.EndReason, c.stopped ? "" : r.log.back());
    EXPECT_EQ(PathExists(d), c.dst_exists_after);
    EXPECT_EQ(r.FindLog("Scanned: "), -1);
    EXPECT_EQ(r.FindLog(kSummaryRule), -1);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_TRUE(r.summary.ReportFile.empty());
    EXPECT_EQ(ListNames(l).size(), 1u);  // the log, no report
    EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
  }
}

TEST_F(RunDriverTest, AcceptedDestinationIsCreatedAndTheRunGoesOn) {
  MakeDirs(src);  // nothing to copy
  dst = tmp / "new/deeper/dst";
  RunResult r = RecordRun(BasicOptions(src, dst, logs, TSyncMode::Synchronize));
  EXPECT_EQ(r.questions.size(), 1u);
  EXPECT_TRUE(PathExists(dst));
  int created = r.FindLog("Info -- Created destination folder: ");
  ASSERT_GE(created, 0);
  EXPECT_EQ(r.log[created], "Info -- Created destination folder: " + dst);
  EXPECT_EQ(r.log[created + 1].rfind("Scanned: 0 on left, 0 on right (", 0), 0u);
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.log.back(), kCompleted);
}

TEST_F(RunDriverTest, WithoutAnAskHandlerTheDestinationIsCreated) {
  MakeDirs(src);
  RunResult r;
  r.answers_questions = false;
  RecordRun(&r, BasicOptions(src, dst, logs, TSyncMode::Synchronize));
  EXPECT_TRUE(PathExists(dst));
  EXPECT_TRUE(r.HasLog("Info -- Created destination folder: " + dst));
  EXPECT_FALSE(r.summary.CouldNotRun);
}

TEST_F(RunDriverTest, StopWhileScanningEndsBeforeSortingWithoutCountsOrReport) {
  MakeSmallTree(src, dst);
  RunHooks h;
  h.on_status = [](TSyncRun& run, const std::string& s) {
    if (s == "Scanning source and destination...") run.RequestStop();
  };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), nullptr, nullptr, h);
  EXPECT_EQ(r.finished, 1);
  EXPECT_TRUE(r.summary.Stopped);
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_EQ(r.statuses, std::vector<std::string>{"Scanning source and destination..."});
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "Compare by MD5 content  : No");
  EXPECT_EQ(r.FindLog("New: "), -1);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.summary.ReportFile.empty());
  EXPECT_TRUE(ReportFiles().empty());
  EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
}

TEST_F(RunDriverTest, StopWhileComparingEndsAsStopped) {
  MakeSmallTree(src, dst);
  RunHooks h;
  h.on_status = [](TSyncRun& run, const std::string& s) {
    if (s == "Comparing...") run.RequestStop();
  };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), nullptr, nullptr, h);
  EXPECT_TRUE(r.summary.Stopped);
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_EQ(r.FindLog("Scanned: "), -1);
  EXPECT_TRUE(r.summary.ReportFile.empty());
  EXPECT_TRUE(ReportFiles().empty());
}

// A file system that tells the test of each list line the run's report is handed (the lines
// after the report's row of dashes), as the run hands it over and before it reaches the file:
// on_list_line(n) for the n-th, which may stop the run or throw.
class ReportWatch final : public FaultFileSystem {
 public:
  std::function<void(int n)> on_list_line;

  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    std::unique_ptr<WritableFile> file = FaultFileSystem::OpenForWrite(path, append, err);
    const bool report =
        path.find(std::string(1, kPathDelim) + "Zemlo_compare_") != std::string::npos;
    if (!file || !report) return file;
    return std::make_unique<Watched>(std::move(file), this);
  }

 private:
  class Watched final : public WritableFile {
   public:
    Watched(std::unique_ptr<WritableFile> file, ReportWatch* owner)
        : file_(std::move(file)), owner_(owner) {}
    bool Append(std::string_view data, std::string* err) override {
      if (data != "\r\n") {
        if (listing_ && owner_->on_list_line) owner_->on_list_line(++lines_);
        if (data == std::string(90, '-')) listing_ = true;
      }
      return file_->Append(data, err);
    }
    bool Flush(std::string* err) override { return file_->Flush(err); }
    bool Close(std::string* err) override { return file_->Close(err); }

   private:
    std::unique_ptr<WritableFile> file_;
    ReportWatch* owner_;
    bool listing_ = false;
    int lines_ = 0;
  };
};

TEST_F(RunDriverTest, StopDuringTheListingCutsTheListAndTheRunEndsAsStopped) {
  for (int i = 0; i < 8; ++i) WriteFile(src + "/f" + std::to_string(i) + ".txt", "x");
  MakeDirs(dst);
  // The stop comes as the report takes its third list line, right before the third row.
  ReportWatch fs;
  TSyncRun* stopping = nullptr;
  fs.on_list_line = [&](int n) {
    if (n == 3) stopping->RequestStop();
  };
  RunHooks h;
  h.before_start = [&](TSyncRun& run) { stopping = &run; };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs, nullptr, h, Delivery::kInline);
  EXPECT_EQ(r.finished, 1);
  EXPECT_EQ(r.rows.size(), 3u);
  EXPECT_TRUE(r.summary.Stopped) << "a cut list is a partial result";
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.log.back(), "*** Stopped by user -- results are partial. ***");
  // The report has the three listed lines, no message about the stop, then its summary.
  std::vector<std::string> report = FileLines(r.summary.ReportFile);
  int dashes = -1;
  for (std::size_t i = 0; i < report.size(); ++i)
    if (report[i] == std::string(90, '-')) dashes = static_cast<int>(i);
  ASSERT_GE(dashes, 0);
  ASSERT_GE(report.size(), static_cast<std::size_t>(dashes) + 6);
  EXPECT_EQ(report[dashes + 3].substr(0, 4), "New ");
  EXPECT_EQ(report[dashes + 4], "");
  EXPECT_EQ(report[dashes + 5], "Summary:");
  EXPECT_EQ(report.size(), static_cast<std::size_t>(dashes) + 9);
}

// A file system whose destination lock is never to be had: held by the process holder (0: a
// holder that cannot be found), or, with kNoLockHolder, not to be taken at all for reason.
class LockAnswerFs final : public FaultFileSystem {
 public:
  LockAnswerFs(std::int64_t holder, std::string reason)
      : holder_(holder), reason_(std::move(reason)) {}
  // Refuses each request by returning null and leaves the caller to tell the reasons apart through
  // holder_pid: a process number, 0 for an unknown holder, or kNoLockHolder when locking itself
  // does not work, with err saying why.
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    roots.push_back(root);
    *holder_pid = holder_;
    // The error text is optional for the caller, so it is written only through a non-null pointer.
    // The holder, by contrast, is stored without a check and needs a valid pointer.
    if (err) *err = reason_;
    return nullptr;
  }
  // Keeps each folder that was asked for, so the test can show that a run asks once, and for the
  // destination.
  std::vector<std::string> roots;

 private:
  std::int64_t holder_;
  std::string reason_;
};

// A destination held by another run: the synchronize run ends as could-not-run before it reads
// either tree, and the destination stays as it was however much there was to copy and purge.
// A file system that cannot lock gives one warning and the run goes on.
TEST_F(RunDriverTest, ASynchronizeIntoALockedDestinationTouchesNothing) {
  struct Case {
    const char* name;
    std::int64_t holder;
    std::string reason;
    std::string error_line;  // empty: the run goes on after the warning
  } cases[] = {
      {"holder known", 4711, "",
       "Error -- Another run is synchronizing into this destination (process 4711)."},
      {"holder not found", 0, "", "Error -- Another run is synchronizing into this destination."},
      {"no locks here", kNoLockHolder, "Operation not supported", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string s = t / "src", d = t / "dst", l = t / "logs";
    MakeSmallTree(s, d);
    const std::vector<std::string> before = ListTree(d);
    TSyncOptions o = BasicOptions(s, d, l, TSyncMode::Synchronize);
    o.Overwrite = o.Purge = o.AllowMassDeletion = true;
    LockAnswerFs fs(c.holder, c.reason);
    RunResult r = RecordRun(o, &fs);
    EXPECT_EQ(fs.roots, std::vector<std::string>{d});
    const int md5_line = r.FindLog("Compare by MD5 content  : ");
    ASSERT_GE(md5_line, 0);
    if (c.error_line.empty()) {
      EXPECT_EQ(r.log[md5_line + 1],
                "Warning -- Could not lock the destination folder against other runs: " + d +
                    " (Operation not supported); going on without the lock.");
      EXPECT_FALSE(r.summary.CouldNotRun);
      EXPECT_EQ(r.log.back(), kCompleted);
      EXPECT_EQ(ListTree(d), ListTree(s));
      continue;
    }
    EXPECT_EQ(std::vector<std::string>(r.log.begin() + md5_line + 1, r.log.end()),
              std::vector<std::string>{c.error_line});
    EXPECT_TRUE(r.summary.CouldNotRun);
    EXPECT_FALSE(r.summary.Stopped);
    EXPECT_EQ(r.summary.EndReason, c.error_line);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_TRUE(r.summary.ReportFile.empty());
    for (FaultFileSystem::Op op :
         {FaultFileSystem::Op::kList, FaultFileSystem::Op::kOpenRead, FaultFileSystem::Op::kCopy,
          FaultFileSystem::Op::kDelete, FaultFileSystem::Op::kMove,
          FaultFileSystem::Op::kRemoveFolder, FaultFileSystem::Op::kClearReadOnly}) {
      EXPECT_EQ(fs.Calls(op), 0) << FaultFileSystem::OpName(op);
    }
    EXPECT_EQ(ListTree(d), before);
    EXPECT_EQ(ReadFile(d + "/gone.txt"), std::string(2048, 'g'));
    EXPECT_EQ(ReadFile(d + "/older.txt"), "older-right");
  }
}

// The real lock: taken after the destination was created, held while the run works, released
// when it ends; a compare run takes none and runs beside a held lock.
TEST_F(RunDriverTest, ASynchronizeRunHoldsItsDestinationAndACompareRunDoesNot) {
  FileSystem* fs = FileSystem::Default();
  WriteFile(src + "/a.txt", "a");
  std::int64_t holder = -5;
  std::string err;
  std::vector<std::int64_t> seen_while_scanning;
  RunHooks h;
  h.on_status = [&](TSyncRun&, const std::string& status) {
    if (status != "Scanning source and destination...") return;
    std::int64_t pid = -5;
    std::string why;
    if (!fs->LockDestination(dst, &pid, &why)) seen_while_scanning.push_back(pid);
  };
  RunResult first =
      RecordRun(BasicOptions(src, dst, logs, TSyncMode::Synchronize), nullptr, nullptr, h);
  EXPECT_TRUE(first.HasLog("Info -- Created destination folder: " + dst));
  EXPECT_EQ(first.log.back(), kCompleted);
  EXPECT_EQ(seen_while_scanning, std::vector<std::int64_t>{::getpid()});

  std::unique_ptr<FolderLock> held = fs->LockDestination(dst, &holder, &err);
  ASSERT_NE(held, nullptr) << "the lock outlived its run: " << err;
  WriteFile(src + "/late.txt", "late");
  RunResult refused = RecordRun(BasicOptions(src, dst, logs, TSyncMode::Synchronize));
  EXPECT_EQ(refused.log.back(),
            "Error -- Another run is synchronizing into this destination "
            "(process " +
                std::to_string(::getpid()) + ").");
  EXPECT_TRUE(refused.summary.CouldNotRun);
  EXPECT_FALSE(PathExists(dst + "/late.txt"));

  RunResult compare = RecordRun(BasicOptions(src, dst, logs));
  EXPECT_FALSE(compare.summary.CouldNotRun);
  EXPECT_EQ(compare.summary.NewCount, 1);
  EXPECT_EQ(compare.FindLog("Error -- "), -1);
  EXPECT_EQ(compare.FindLog("Warning -- "), -1);
}

// A file system whose listing of one folder throws, as an unexpected failure inside the body:
// a std::exception, or (std_exception false) something else.
class ThrowingFs final : public FaultFileSystem {
 public:
  explicit ThrowingFs(std::string folder, bool std_exception = true)
      : folder_(std::move(folder)), std_exception_(std_exception) {}
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    if (folder.Full() == folder_) {
      if (std_exception_) throw std::runtime_error("listing exploded");
      throw 42;
    }
    return FaultFileSystem::ListFolder(folder, fn, err, on_temporary);
  }

 private:
  std::string folder_;
  bool std_exception_;
};

TEST_F(RunDriverTest, ExceptionInsideTheBodyStillCleansUpAndFinishesOnce) {
  MakeSmallTree(src, dst);
  const struct {
    const char* name;
    bool dest_side;
    bool std_exception;
    const char* line;
  } cases[] = {
      {"thrown by the source scan", false, true,
       "Error -- The run ended on an unexpected failure: listing exploded"},
      {"thrown by the destination scan", true, true,
       "Error -- The run ended on an unexpected failure: listing exploded"},
      {"no std::exception", true, false,
       "Error -- The run ended on an unexpected failure: unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFs fs(JoinPath(c.dest_side ? dst : src, "sub"), c.std_exception);
    RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs);
    EXPECT_EQ(r.finished, 1);
    EXPECT_TRUE(r.summary.CouldNotRun);
    EXPECT_FALSE(r.summary.Stopped);
    EXPECT_EQ(r.FindLog("Scanned: "), -1);
    EXPECT_EQ(r.FindLog(kSummaryRule), -1);
    EXPECT_EQ(r.FindLog("*** "), -1);
    EXPECT_TRUE(r.summary.ReportFile.empty());
    EXPECT_TRUE(ReportFiles().empty());
    // The header, then the one line that says why the run ended, in the file and to the face.
    const std::vector<std::string> file = FileLines(r.summary.LogFile);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[file.size() - 2], "Compare by MD5 content  : No");
    EXPECT_EQ(file.back(), c.line);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), c.line);
    std::error_code ec;
    std::filesystem::remove_all(logs, ec);
  }
}

// An exception after the report was opened: the clean-up closes the report (its buffered lines
// reach the disk) without a summary block. The report's file throws as it is handed its third
// list line, after the first two rows.
TEST_F(RunDriverTest, ExceptionAfterTheReportOpenedClosesItWithoutSummary) {
  MakeSmallTree(src, dst);
  ReportWatch fs;
  fs.on_list_line = [](int n) {
    if (n == 3) throw std::runtime_error("report exploded");
  };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs, nullptr, {}, Delivery::kInline);
  const TSyncSummary& summary = r.summary;
  const std::vector<std::string>& lines = r.log;
  EXPECT_EQ(r.finished, 1);
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_TRUE(summary.CouldNotRun);
  ASSERT_FALSE(summary.ReportFile.empty());
  std::vector<std::string> report = FileLines(summary.ReportFile);
  ASSERT_GE(report.size(), 10u);
  EXPECT_EQ(report[7], "status     side             size  path");
  EXPECT_EQ(report.size(), 11u);  // header block, list header, two list lines
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("New: ", 0), 0u);
  EXPECT_EQ(lines.back(), "Error -- The run ended on an unexpected failure: report exploded");
}

TEST_F(RunDriverTest, ReusedComparisonReadsNothingAndRaisesTheRowsAgain) {
  MakeSmallTree(src, dst);
  RunResult first = RecordRun(BasicOptions(src, dst, logs));
  ASSERT_FALSE(first.summary.CouldNotRun);

  // The face's stored arrays: every left entry marked as already listed, and one stale element
  // past the counts that must be ignored.
  TEntryArray left = first.left(), right = first.right();
  for (TEntry& e : left) e.Listed = true;
  left.Add("zz-stale.txt").Status = TEntryStatus::New;
  right.Add("zz-stale.txt").Status = TEntryStatus::New;
  const TEntryArray left_before = left, right_before = right;
  auto same_arrays = [](const TEntryArray& a, const TEntryArray& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].RelPath() != b[i].RelPath() || a[i].Status != b[i].Status ||
          a[i].Listed != b[i].Listed || a[i].Size != b[i].Size)
        return false;
    }
    return true;
  };

  // The disk changes meanwhile; the reused comparison must not notice.
  WriteFile(src + "/later.txt", "later");
  std::filesystem::remove(dst + "/gone.txt");

  FaultFileSystem fs;
  RunHooks h;
  h.before_start = [&](TSyncRun& run) {
    run.ReuseComparison(ComparisonOf(left, right, first.left_count(), first.right_count()));
  };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), &fs, nullptr, h);

  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kList), 0);
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kOpenRead), 0);
  EXPECT_EQ(r.FindLog("Scanned: "), -1);
  int reuse = r.FindLog("Reusing the previous comparison: ");
  ASSERT_GE(reuse, 0);
  EXPECT_EQ(r.log[reuse],
            "Reusing the previous comparison: 6 on left, 5 on right (no re-scan or re-hash).");
  EXPECT_EQ(r.log[reuse - 1], "Compare by MD5 content  : No");
  EXPECT_EQ(r.log[reuse + 1],
            "New: 2   Newer: 1   Older: 1   Same: 2   Unknown: 0   Right-only: 1");
  EXPECT_EQ(r.summary.ScanSeconds, 0.0);
  EXPECT_EQ(r.summary.LeftCount, 6);
  EXPECT_EQ(r.summary.RightCount, 5);
  EXPECT_EQ(r.rows, first.rows);
  EXPECT_EQ(r.statuses, std::vector<std::string>{"Listing differences..."});
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.log.back(), kCompleted);
  EXPECT_TRUE(same_arrays(left, left_before));
  EXPECT_TRUE(same_arrays(right, right_before));
}

TEST_F(RunDriverTest, DestinationScanLinesFollowAllSourceScanLines) {
  // Enough excluded names on both sides that the two scans overlap in time.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(src + "/d" + n + "/skip.me", "s");
    WriteFile(src + "/d" + n + "/keep.txt", "k");
    WriteFile(dst + "/e" + n + "/skip.me", "s");
  }
  MakeDirs(dst + "/locked");
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kList, JoinPath(dst, "locked"), "Permission denied");
  TSyncOptions o = BasicOptions(src, dst, logs);
  o.Exclude = "SKIP.me";
  RunResult r = RecordRun(o, &fs);

  std::vector<int> src_idx, dst_idx;
  int warning = -1;
  for (std::size_t i = 0; i < r.log.size(); ++i) {
    const std::string& l = r.log[i];
    if (l.rfind("Info -- Skipping (excluded): " + src + kPathDelim, 0) == 0) src_idx.push_back(i);
    if (l.rfind("Info -- Skipping (excluded): " + dst + kPathDelim, 0) == 0) dst_idx.push_back(i);
    if (l ==
        "Warning -- Could not list folder: " + JoinPath(dst, "locked") + " (Permission denied)")
      warning = static_cast<int>(i);
  }
  ASSERT_EQ(src_idx.size(), 40u);
  ASSERT_EQ(dst_idx.size(), 40u);
  ASSERT_GE(warning, 0);
  EXPECT_LT(src_idx.back(), dst_idx.front());
  EXPECT_LT(src_idx.back(), warning);
  // All of them come before the count line.
  EXPECT_LT(std::max(dst_idx.back(), warning), r.FindLog("Scanned: "));
  EXPECT_FALSE(r.summary.CouldNotRun);
}

TEST_F(RunDriverTest, StopOfALargeTreeEndsPromptly) {
  // 20,000 files, half on each side, none in common: a long scan and a long listing.
  for (const auto& [root, prefix] : {std::pair{src, "l"}, std::pair{dst, "r"}}) {
    for (int d = 0; d < 20; ++d) {
      const std::string folder = root + "/" + prefix + std::to_string(d);
      MakeDirs(folder);
      for (int f = 0; f < 500; ++f) {
        const std::string p = folder + "/" + std::to_string(f);
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
      }
    }
  }
  Clock::time_point start, requested, finished;
  RunHooks h;
  h.before_start = [&](TSyncRun&) { start = Clock::now(); };
  h.on_tick = [&](TSyncRun& run) {
    if (!run.StopRequested() && Clock::now() - start > std::chrono::milliseconds(20)) {
      requested = Clock::now();
      run.RequestStop();
    }
  };
  RunResult r = RecordRun(BasicOptions(src, dst, logs), nullptr, nullptr, h);
  finished = Clock::now();
  ASSERT_NE(requested, Clock::time_point{});
  EXPECT_LT(finished - requested, std::chrono::seconds(2));
  EXPECT_EQ(r.finished, 1);
  EXPECT_LT(r.rows.size(), 20000u);
}

}  // namespace
}  // namespace zemlo::testing
