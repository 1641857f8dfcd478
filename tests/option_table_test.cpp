// The table of options through the front door: the run log's header and the console's banner
// for a few option sets, written out in full, and whether a stored comparison may be reused for
// new options.
#include "zemlo/engine/option_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/ucli.h"
#include "platform/invoker.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/comparison.h"
#include "zemlo/engine/run.h"

namespace zemlo {
namespace {

using ::testing::ElementsAreArray;
using zemlo::testing::TempDir;

// The lines of a whole run's log.
class LogRecorder final : public TRunObserver {
 public:
  std::vector<std::string> lines;
  // Ends the waiting loops below, which keep serving the invoker until OnFinished has arrived.
  bool finished = false;
  void OnLog(const std::string& line) override { lines.push_back(line); }
  void OnFinished(const TSyncSummary&) override { finished = true; }
};

// Runs the options to the end on the calling thread's invoker and returns the log lines in the
// order they arrived.
std::vector<std::string> RunLog(const TSyncOptions& options) {
  LogRecorder recorder;
  QueueInvoker invoker;
  // Declared last so that it is destroyed first: the run holds pointers to the recorder and the
  // invoker.
  TSyncRun run(options, &recorder, &invoker);
  // A run that did not start must not reach the loop, which waits for OnFinished. The caller then
  // gets an empty log, which fails its comparison.
  if (!run.Start()) return {};
  while (!recorder.finished) invoker.Serve(50);
  run.Wait();
  return recorder.lines;
}

// The header's option lines: after the rule and the title line, up to the first line of the
// scan ("Scanned: ...") or of an early end.
std::vector<std::string> HeaderOptionLines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  // Starting at 2 skips the rule and the title, and a log of two lines or fewer gives an empty
  // result.
  for (std::size_t i = 2; i < log.size(); ++i) {
    // "Warning -- " is deliberately absent from these marks: a header note may begin that way, as
    // "Warning -- a note" does in the sets below, and it belongs to the header.
    if (log[i].starts_with("Scanned: ") || log[i].starts_with("Info -- ") ||
        log[i].starts_with("Error -- "))
      break;
    out.push_back(log[i]);
  }
  return out;
}

// One set of options with the text expected in two places. Both tests run over each set, so a
// change to an option's wording or to when it is shown may need both lists adapted.
struct OptionSet {
  const char* name;
  void (*set)(TSyncOptions&);
  std::vector<std::string> header;  // with "@S" and "@D" for the two folders
  std::vector<std::string> banner;  // after the title and profile lines
};

// Puts the real folders in place of the marks: with a source of /t/src, "Source (left) : @S"
// becomes "Source (left) : /t/src". A line without a mark comes back unchanged.
std::string Expand(std::string line, const std::string& src, const std::string& dst) {
  // Only the first pair names its type; the list takes its element type from it and the second
  // pair is converted to match.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@S", src}, {"@D", dst}}) {
    const std::size_t at = line.find(mark);
    // Calling replace with npos as the position would throw, and most lines hold at most one of
    // the two marks.
    if (at != std::string::npos) line.replace(at, mark.size(), value);
  }
  return line;
}

// The lists are complete, so a line that is absent is a statement too. A synchronize header says
// "No" for delayed deletion that is off, but has no line at all for move detection that is off or
// for empty exclusions.
const OptionSet kOptionSets[] = {
    {"CompareDefaults",
     [](TSyncOptions&) {},
     {"Source (left) : @S", "Dest  (right) : @D", "Compare by MD5 content  : No"},
     {"Source  : @S", "Dest    : @D"}},
    {"CompareWithEverythingOn",
     [](TSyncOptions& o) {
       // Options for copying and purging are switched on here, yet a compare run's header and
       // banner are expected to mention none of them.
       o.Overwrite = o.Purge = o.CopyEmptyDirs = o.Verify = o.DelayDeletions = true;
       o.DetectMoves = o.CompareMD5 = o.IgnoreDate = o.IgnoreAgeErrors = o.ShowSame = true;
       o.Exclude = "tmp; .git";
       // Notes come last in the header, word for word and in their order. The banner does not show
       // them.
       o.HeaderNotes = {"Warning -- a note", "Second note"};
     },
     {"Source (left) : @S", "Dest  (right) : @D", "Compare by MD5 content  : Yes",
      "Excluding               : tmp; .git", "Warning -- a note", "Second note"},
     {"Source  : @S", "Dest    : @D"}},
    {"SynchronizeDefaults",
     [](TSyncOptions& o) { o.Mode = TSyncMode::Synchronize; },
     {"Source (left) : @S", "Dest  (right) : @D", "Overwrite newer on dest : No",
      "Purge right-only        : No", "Copy empty directories  : No",
      "Verify copies (MD5)     : No", "Delayed deletion        : No", "Copy threads            : 4",
      "Compare by MD5 content  : No"},
     {"Source  : @S", "Dest    : @D",
      "Overwrite: No   Purge: No   Verify: No   Delayed deletion: No", "Copy threads: 4"}},
    {"SynchronizeWithEverythingOn",
     [](TSyncOptions& o) {
       o.Mode = TSyncMode::Synchronize;
       o.Overwrite = o.Purge = o.CopyEmptyDirs = o.Verify = o.DelayDeletions = true;
       // The header spells this out as "30 days" while the banner shortens it to "30d".
       o.DelayDays = 30;
       o.CopyThreads = 2;
       // Of these five, only move detection and content comparison have header lines. The other
       // three, like AllowMassDeletion below, leave no trace in either list.
       o.DetectMoves = o.CompareMD5 = o.IgnoreDate = o.IgnoreAgeErrors = o.ShowSame = true;
       o.AllowMassDeletion = true;
       o.Exclude = "tmp";
       o.HeaderNotes = {"Warning -- a note"};
     },
     {"Source (left) : @S", "Dest  (right) : @D", "Overwrite newer on dest : Yes",
      "Purge right-only        : Yes", "Copy empty directories  : Yes",
      "Verify copies (MD5)     : Yes", "Delayed deletion        : Yes (30 days)",
      "Copy threads            : 2", "Detect moved files      : Yes",
      "Compare by MD5 content  : Yes", "Excluding               : tmp", "Warning -- a note"},
     {"Source  : @S", "Dest    : @D",
      "Overwrite: Yes   Purge: Yes   Verify: Yes   Delayed deletion: Yes (30d)",
      "Copy threads: 2"}},
    // No days with delayed deletion: the run holds for the default days, the banner shows the
    // profile's value. Blank exclusions name nothing and get no line.
    {"SynchronizeDelayWithoutDays",
     [](TSyncOptions& o) {
       o.Mode = TSyncMode::Synchronize;
       o.Purge = o.DelayDeletions = true;
       o.DelayDays = 0;
       // More threads than a run will use: header and banner must both show the 5 it is reduced
       // to, not the 9 asked for.
       o.CopyThreads = 9;
       o.Exclude = " ; ";
     },
     {"Source (left) : @S", "Dest  (right) : @D", "Overwrite newer on dest : No",
      "Purge right-only        : Yes", "Copy empty directories  : No",
      "Verify copies (MD5)     : No", "Delayed deletion        : Yes (7 days)",
      "Copy threads            : 5", "Compare by MD5 content  : No"},
     {"Source  : @S", "Dest    : @D",
      "Overwrite: No   Purge: Yes   Verify: No   Delayed deletion: Yes (0d)", "Copy threads: 5"}},
};

// Parameterised tests are listed by the case's name.
void PrintTo(const OptionSet& set, std::ostream* os) { *os << set.name; }

class OptionLinesTest : public ::testing::TestWithParam<OptionSet> {};

// Takes the header from a real run over two empty folders. They are created first so that the run
// gets as far as its scan, whose first line ends the header.
TEST_P(OptionLinesTest, LogHeaderShowsTheOptionsAsBefore) {
  TempDir tmp;
  const std::string src = tmp / "src", dst = tmp / "dst";
  zemlo::testing::MakeDirs(src);
  zemlo::testing::MakeDirs(dst);
  TSyncOptions o;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = tmp / "logs";
  // Applied after the folders are set, so a set can rely on them being there and needs to name
  // only what differs from the defaults.
  GetParam().set(o);
  std::vector<std::string> want;
  for (const std::string& line : GetParam().header) want.push_back(Expand(line, src, dst));
  EXPECT_THAT(HeaderOptionLines(RunLog(o)), ElementsAreArray(want));
}

// The folders need not exist, since the banner is built from the options alone and no run is
// started.
TEST_P(OptionLinesTest, BannerShowsTheOptionsAsBefore) {
  TSyncOptions o;
  o.Source = "/data/left";
  o.Destination = "/data/right";
  GetParam().set(o);
  const bool sync = o.Mode == TSyncMode::Synchronize;
  // The title and profile lines are the same for each set apart from the mode, so they are built
  // here and left out of the sets.
  std::vector<std::string> want = {
      std::string("Zemlo GUI v1.0.9 -- ") + (sync ? "SYNCHRONIZE" : "COMPARE"),
      "Profile : jobs/p.zmp"};
  for (const std::string& line : GetParam().banner)
    want.push_back(Expand(line, o.Source, o.Destination));
  EXPECT_THAT(BannerLines("jobs/p.zmp", o), ElementsAreArray(want));
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sets, OptionLinesTest, ::testing::ValuesIn(kOptionSets),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reuse of a stored comparison ------------------------------------------------------------

TSyncOptions KeyOptions() {
  // Stands for the options a stored comparison was made with. Date checking is off and the
  // exclusions are filled in so that cases can change them in either direction.
  TSyncOptions o;
  o.Source = "D:\\Data";
  o.Destination = "E:\\Backup";
  o.IgnoreDate = true;
  o.Exclude = "tmp;.git";
  return o;
}

// One change to the wanted options and whether a comparison made with KeyOptions may still serve
// them.
struct ReuseCase {
  const char* name;
  void (*change)(TSyncOptions&);
  bool reuse;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class ComparesAlikeTest : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(ComparesAlikeTest, OnlyTheComparisonSettingsForceANewScan) {
  TSyncOptions o = KeyOptions();
  GetParam().change(o);
  // KeyOptions is called afresh for the stored side, so the change made to o cannot reach it.
  EXPECT_EQ(ComparesAlike(KeyOptions(), o), GetParam().reuse);
  EXPECT_FALSE(TComparison().CanBeReusedFor(o)) << "nothing stored, nothing reused";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ComparesAlikeTest,
    ::testing::Values(
        ReuseCase{"Nothing", [](TSyncOptions&) {}, true},
        ReuseCase{"FolderLetterCase",
                  [](TSyncOptions& o) {
                    // Letter case is ignored in folders but not in exclusions: the case
                    // ExclusionLetterCase turns "tmp" into "TMP" and expects a new scan.
                    o.Source = "d:\\DATA";
                    o.Destination = "e:\\backup";
                  },
                  true},
        ReuseCase{"OverwritePurgeAndTheRest",
                  [](TSyncOptions& o) {
                    // These settings decide what is done with the differences or how they are
                    // shown, not what the differences are, so the stored result still holds.
                    o.Overwrite = o.Purge = o.CopyEmptyDirs = o.Verify = o.ShowSame = true;
                    o.DelayDeletions = true;
                    o.DelayDays = 9;
                    o.CopyThreads = 1;
                    o.SourceUser = "u";
                  },
                  true},
        ReuseCase{"IgnoreDate", [](TSyncOptions& o) { o.IgnoreDate = false; }, false},
        ReuseCase{"CompareMD5", [](TSyncOptions& o) { o.CompareMD5 = true; }, false},
        ReuseCase{"IgnoreAgeErrors", [](TSyncOptions& o) { o.IgnoreAgeErrors = true; }, false},
        ReuseCase{"ExclusionLetterCase", [](TSyncOptions& o) { o.Exclude = "TMP;.git"; }, false},
        ReuseCase{"OtherSource", [](TSyncOptions& o) { o.Source = "D:\\Data2"; }, false},
        ReuseCase{"OtherDestination", [](TSyncOptions& o) { o.Destination = "E:\\Backup2"; },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only ASCII letters fold: a folder that differs in the case of another letter is another one.
TEST(ComparesAlikeTest, FoldsOnlyAsciiLetters) {
  TSyncOptions made = KeyOptions(), wanted = KeyOptions();
  // The letters are written as UTF-8 bytes, so the test does not depend on the encoding of the
  // source. The slash also ends the escape; a hex digit directly after it would be read as part of
  // it.
  made.Source = "/\xC3\x84/Src";  // "/Ä/Src"
  wanted.Source = "/\xC3\x84/SRC";
  EXPECT_TRUE(ComparesAlike(made, wanted));
  // "src" and "SRC" have just been shown to match, so the second byte of the other letter, A4
  // instead of 84, is what decides here.
  wanted.Source = "/\xC3\xA4/src";  // "/ä/src"
  EXPECT_FALSE(ComparesAlike(made, wanted));
}

// The comparison a compare run hands over knows the options it was made with (normalised as the
// run held them, without the passwords) and answers for new options; an empty one never fits.
TEST(ComparisonReuseTest, ACompareRunsComparisonFitsOptionsThatCompareAlike) {
  TempDir tmp;
  const std::string src = tmp / "src", dst = tmp / "dst";
  zemlo::testing::WriteFile(src + "/a.txt", "a");
  zemlo::testing::MakeDirs(dst);
  TSyncOptions o;
  // The extra separator is there to be removed: the stored options must name the source without
  // it.
  o.Source = src + "/";
  o.Destination = dst;
  o.LogFolder = tmp / "logs";
  o.Exclude = "tmp";
  o.SourcePassword = "secret";
  LogRecorder recorder;
  QueueInvoker invoker;
  // Lives outside the block so that the checks below run after the run is gone and show that the
  // comparison does not depend on it.
  TComparison comparison;
  {
    TSyncRun run(o, &recorder, &invoker);
    ASSERT_TRUE(run.Start());
    while (!recorder.finished) invoker.Serve(50);
    // The run must have ended before its comparison is taken out.
    run.Wait();
    comparison = run.TakeComparison();
  }
  ASSERT_FALSE(comparison.empty());
  EXPECT_EQ(comparison.LeftCount(), 1);
  EXPECT_EQ(comparison.Options().Source, src);
  EXPECT_EQ(comparison.Options().SourcePassword, "");
  // o still has the trailing separator and the password, so the answer must not hinge on a literal
  // match with the stored options.
  EXPECT_TRUE(comparison.CanBeReusedFor(o));
  TSyncOptions sync = o;
  sync.Mode = TSyncMode::Synchronize;
  sync.Purge = true;
  EXPECT_TRUE(comparison.CanBeReusedFor(sync));
  // An added exclusion changes which entries a scan would find, so reuse ends here although the
  // folders are the same.
  sync.Exclude = "tmp;cache";
  EXPECT_FALSE(comparison.CanBeReusedFor(sync));

  // Moving must carry the options along with the entries, or the new owner could not answer for
  // them.
  TComparison moved = std::move(comparison);
  EXPECT_TRUE(moved.CanBeReusedFor(o));
}

}  // namespace
}  // namespace zemlo
