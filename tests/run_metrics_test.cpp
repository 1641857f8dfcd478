// The run's results for monitoring: the text checked against the rules of the Prometheus text
// format by a small parser of its own (names, label escaping, one sample per line, a "# TYPE"
// line before each metric's samples), for each outcome of a run; the carried-over last success;
// the atomic replacement of the file; and the command line that writes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ucli.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/metrics.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;

// One sample: the metric's name, its labels unescaped, and its value.
struct Sample {
  std::string name;
  // Keyed by label name, so the parser sees a label given twice as a refused emplace. The values
  // are held unescaped and can be compared with plain strings.
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Parses text by the rules of the text exposition format into *samples; adds a failure for each
// rule broken (and stops at a line it cannot read on).
void ParseExpositionInto(const std::string& text, std::vector<Sample>* out) {
  // Only metric names may hold a colon, so label names get a stricter pattern of their own. Both
  // are static and so are compiled once.
  static const std::regex kName("[a-zA-Z_:][a-zA-Z0-9_:]*");
  static const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");
  // The samples leave through a pointer because the ASSERT macros return without a value and so
  // need a void function. Samples read before such a return stay in *out.
  std::vector<Sample>& samples = *out;
  EXPECT_TRUE(text.ends_with('\n')) << "the last line has no line feed";
  // Names seen in TYPE lines, in HELP lines and in samples. They serve the order checks during the
  // loop and are compared as whole sets at the end.
  std::set<std::string> typed, helped, sampled;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    // getline drops only the line feed, so a CR LF ending would still show here as a trailing
    // '\r'.
    EXPECT_EQ(line.find('\r'), std::string::npos);
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are 7 characters long. "# TYPE zemlo_run_result gauge" leaves
      // "zemlo_run_result gauge", and the name is what comes before the first space.
      const std::string rest = line.substr(7);
      const std::string name = rest.substr(0, rest.find(' '));
      EXPECT_TRUE(std::regex_match(name, kName));
      if (line[2] == 'T') {
        EXPECT_TRUE(typed.insert(name).second) << "a second TYPE line";
        EXPECT_FALSE(sampled.count(name)) << "TYPE after the metric's samples";
        // With no type after the name, name is the whole of rest and the start lies one past its
        // end, so substr throws std::out_of_range and the test fails.
        const std::string type = rest.substr(name.size() + 1);
        EXPECT_THAT(type, ::testing::AnyOf("gauge", "counter", "untyped"));
      } else {
        EXPECT_TRUE(helped.insert(name).second) << "a second HELP line";
      }
      continue;
    }
    // The format lets a reader ignore other comments; this parser takes only HELP and TYPE, so a
    // misspelt keyword is caught.
    ASSERT_FALSE(line.starts_with("#")) << "an unknown comment line";
    Sample s;
    // i is the read position for the rest of the line. The metric's name ends at '{' when labels
    // follow and at ' ' when there are none.
    std::size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    s.name = line.substr(0, i);
    EXPECT_TRUE(std::regex_match(s.name, kName));
    EXPECT_TRUE(typed.count(s.name)) << "a sample without a TYPE line before it";
    sampled.insert(s.name);
    if (i < line.size() && line[i] == '{') {
      ++i;
      // Each turn reads one name="value" pair starting at i, and leaves i at the next label's name
      // or at the closing brace.
      while (i < line.size() && line[i] != '}') {
        const std::size_t eq = line.find('=', i);
        ASSERT_NE(eq, std::string::npos);
        const std::string label = line.substr(i, eq - i);
        EXPECT_TRUE(std::regex_match(label, kLabelName)) << label;
        ASSERT_EQ(line.at(eq + 1), '"');
        std::string value;
        // A quote after a backslash is consumed inside the loop and never reaches the loop's test,
        // so the value ends at the first unescaped quote: for a\"b" the value read is a"b.
        for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] != '\\') {
            value += line[i];
            continue;
          }
          // Steps onto the escaped character; the macro evaluates its argument once. A line that
          // ends in the backslash stops the parse here.
          ASSERT_LT(++i, line.size());
          switch (line[i]) {
            case '\\':
              value += '\\';
              break;
            case '"':
              value += '"';
              break;
            case 'n':
              value += '\n';
              break;
            default:
              ADD_FAILURE() << "escape \\" << line[i] << " in a label value";
          }
        }
        ASSERT_LT(i, line.size()) << "an unterminated label value";
        EXPECT_TRUE(s.labels.emplace(label, value).second) << "label " << label << " twice";
        ++i;
        // at() throws at the end of the line, so a line cut off right after a closing quote fails
        // the test.
        if (line.at(i) == ',') ++i;
      }
      ASSERT_LT(i, line.size());
      ++i;
    }
    // What follows this one space must be the number and nothing else, as the next check wants
    // from_chars to use up the whole rest. A second space or a timestamp is therefore refused.
    ASSERT_EQ(line.at(i), ' ');
    const std::string value = line.substr(i + 1);
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s.value);
    EXPECT_TRUE(ec == std::errc() && end == value.data() + value.size()) << "value " << value;
    samples.push_back(s);
  }
  EXPECT_EQ(typed, sampled) << "metrics typed but without samples, or the other way round";
  // Together with the check before it, this ties all three sets: a metric has a HELP line, a TYPE
  // line and at least one sample, or it is not there at all.
  EXPECT_EQ(helped, typed);
}

// A fatal failure in the parser returns only from the parser, so the calling test goes on with the
// samples read so far. That is why tests check for an empty list before they loop over it or call
// front().
std::vector<Sample> ParseExposition(const std::string& text) {
  std::vector<Sample> samples;
  ParseExpositionInto(text, &samples);
  return samples;
}

// The value of the sample name{profile=...[, side=side]}; NaN when there is none.
double ValueOf(const std::vector<Sample>& samples, const std::string& name,
               const std::string& side = "") {
  // An empty side asks for a sample with no side label at all, not for one with any side. The
  // profile label is not looked at; the first match wins.
  for (const Sample& s : samples) {
    const auto it = s.labels.find("side");
    if (s.name == name &&
        (side.empty() ? it == s.labels.end() : it != s.labels.end() && it->second == side)) {
      return s.value;
    }
  }
  // NaN is equal to nothing and greater than nothing, so a missing metric fails EXPECT_EQ and
  // EXPECT_GT without a check of its own.
  return std::nan("");
}

// --- One file per outcome --------------------------------------------------------------------

struct OutcomeCase {
  // Used both in the test's name and in failure output.
  const char* name;
  TSyncSummary summary;
  // The expected zemlo_run_result: 0 for success, 1 for errors, 2 for a stopped run, 3 for a run
  // that could not be made.
  int result;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of OutcomeCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// The fixed counters all differ from each other, so a metric filled from the wrong one of them
// gives a wrong number. Left is the source side and right the destination.
TSyncSummary Summary(int errors, bool stopped, bool could_not_run) {
  TSyncSummary s;
  s.Mode = TSyncMode::Synchronize;
  s.LeftCount = 120;
  s.RightCount = 95;
  s.CopiedCount = 17;
  s.BytesCopied = int64_t{5} << 32;  // more than 32 bits hold
  s.CopyFailures = errors;
  s.ErrorCount = errors;
  s.PurgedCount = 4;
  s.HeldCount = 2;
  s.HeldReplacedCount = 5;
  s.MovedCount = 3;
  s.Stopped = stopped;
  s.CouldNotRun = could_not_run;
  return s;
}

class MetricsOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(MetricsOutcomeTest, TextFollowsTheFormatAndGivesTheResult) {
  const OutcomeCase& c = GetParam();
  RunMetrics run;
  // Holds the three characters a label value must escape (quote, backslash, line feed) and a byte
  // that can occur nowhere in UTF-8.
  run.profile = "night \"ly\"\\x\nnext \xff";
  run.summary = c.summary;
  // The fractions .25 and .5 are exact in binary, so the values read back can be compared with
  // EXPECT_EQ; a time cut to whole seconds would fail.
  run.end_time = 1765843200.25;
  run.duration_seconds = 61.5;
  // One day (86400 seconds) before end_time, so the two possible last successes cannot be
  // confused.
  run.last_success_time = 1765756800;
  const std::vector<Sample> samples = ParseExposition(MetricsText(run));
  // With no samples the loop below would check nothing and pass.
  ASSERT_FALSE(samples.empty());
  for (const Sample& s : samples) {
    // The profile's name comes back whole; a byte that is not UTF-8 as U+FFFD.
    EXPECT_EQ(s.labels.at("profile"), "night \"ly\"\\x\nnext \xEF\xBF\xBD") << s.name;
  }
  EXPECT_EQ(ValueOf(samples, "zemlo_run_result"), c.result);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_end_time_seconds"), 1765843200.25);
  // A success is the new last success; any other outcome keeps the one before.
  EXPECT_EQ(ValueOf(samples, "zemlo_run_last_success_time_seconds"),
            c.result == 0 ? 1765843200.25 : 1765756800);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_duration_seconds"), 61.5);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_files_copied"), 17);
  // 5 * 2^32. A count cut to 32 bits would come out as 0 here, and a double still holds the full
  // number exactly.
  EXPECT_EQ(ValueOf(samples, "zemlo_run_bytes_copied"), 21474836480.0);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_copy_failures"), c.summary.CopyFailures);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_errors"), c.summary.ErrorCount);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_files_purged"), 4);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_files_held"), 2);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_replaced_versions_held"), 5);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_files_moved"), 3);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_entries_scanned", "source"), 120);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_entries_scanned", "destination"), 95);
}

// The cases also fix which outcome wins: a stop comes before errors (1 error, result 2) and before
// being unable to run, and being unable to run comes before errors (2 errors, result 3). The
// lambda turns the case's name into the test's suffix, which must be a plain identifier.
INSTANTIATE_TEST_SUITE_P(
    Metrics, MetricsOutcomeTest,
    ::testing::Values(OutcomeCase{"Success", Summary(0, false, false), 0},
                      OutcomeCase{"WithErrors", Summary(3, false, false), 1},
                      OutcomeCase{"Stopped", Summary(1, true, false), 2},
                      // Stopped while it could not go on: the user's stop is what counts.
                      OutcomeCase{"StoppedAndCouldNotRun", Summary(0, true, true), 2},
                      OutcomeCase{"CouldNotRun", Summary(2, false, true), 3}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(MetricsLabel, EscapesAsTheFormatRequires) {
  // Only backslash, quote and line feed are escaped; a tab and valid UTF-8 pass as they are.
  // Invalid input gives one U+FFFD for each byte: two for the overlong form, three for the
  // surrogate.
  const std::pair<std::string, std::string> cases[] = {
      {"nightly", "nightly"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\tkept", "tab\tkept"},
      {"Grüße 日本", "Grüße 日本"},
      {"cut \xc3", "cut \xEF\xBF\xBD"},
      {"overlong \xc0\xaf", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xed\xa0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLabelValue(in), out) << in;
}

// --- The file on disk ----------------------------------------------------------------------------

std::string MetricsOf(const std::string& profile, const TSyncSummary& summary, double end) {
  // last_success_time and duration_seconds keep their defaults, so for a successful summary the
  // last success in the text is end.
  RunMetrics run;
  run.profile = profile;
  run.summary = summary;
  run.end_time = end;
  return MetricsText(run);
}

TEST(MetricsFile, AFailedRunKeepsTheLastSuccessOfItsProfile) {
  zt::TempDir dir;
  const std::string path = dir / "nightly.prom";
  std::string error;
  RunMetrics run;
  run.profile = "nightly";
  run.summary = Summary(0, false, false);
  run.end_time = 1000;
  ASSERT_TRUE(WriteRunMetrics(path, run, &error)) << error;
  // The test never sets last_success_time, so the 1000 expected below can come only from the file.
  // It has to survive two rewrites, by the failed run at 2000 and by the stopped one at 3000.
  run.summary = Summary(2, false, false);
  run.end_time = 2000;
  ASSERT_TRUE(WriteRunMetrics(path, run, &error)) << error;
  run.summary = Summary(0, true, false);
  run.end_time = 3000;
  ASSERT_TRUE(WriteRunMetrics(path, run, &error)) << error;
  std::vector<Sample> samples = ParseExposition(zt::ReadFile(path));
  EXPECT_EQ(ValueOf(samples, "zemlo_run_end_time_seconds"), 3000);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_last_success_time_seconds"), 1000);
  // Another profile's last success in the file is not this one's.
  run.profile = "other";
  // The summary is still that of the stopped run, so this run adds no success of its own, and 0
  // stands for none known.
  ASSERT_TRUE(WriteRunMetrics(path, run, &error)) << error;
  samples = ParseExposition(zt::ReadFile(path));
  EXPECT_EQ(ValueOf(samples, "zemlo_run_last_success_time_seconds"), 0);
}

TEST(MetricsFile, LastSuccessIsReadOnlyFromItsOwnLine) {
  // The quote in the name is escaped in the text, so the lookup has to match the escaped form. The
  // name "a", which only begins this one, must not match; a value that is no number or is negative
  // counts as no success.
  const std::string text = MetricsOf("a\"b", Summary(0, false, false), 1234.5);
  EXPECT_EQ(LastSuccessTimeIn(text, "a\"b"), 1234.5);
  EXPECT_EQ(LastSuccessTimeIn(text, "a"), 0);
  EXPECT_EQ(LastSuccessTimeIn("zemlo_run_last_success_time_seconds{profile=\"p\"} x\n", "p"), 0);
  EXPECT_EQ(LastSuccessTimeIn("zemlo_run_last_success_time_seconds{profile=\"p\"} -5\n", "p"), 0);
  EXPECT_EQ(LastSuccessTimeIn("", "p"), 0);
}

TEST(MetricsFile, ReplacesALinkInsteadOfWritingThroughIt) {
  zt::TempDir dir;
  zt::WriteFile(dir / "elsewhere.txt", "keep me");
  ASSERT_EQ(::symlink((dir / "elsewhere.txt").c_str(), (dir / "m.prom").c_str()), 0);
  std::string error;
  RunMetrics run;
  run.profile = "p";
  // Under umask 077 a plainly created file would lose its group and other bits (0666 becomes
  // 0600), so mode 0644 shows that the writer sets it itself. The umask belongs to the whole
  // process, so the result is kept and the umask put back before an assertion can leave the test.
  const mode_t umask_before = ::umask(077);
  const bool replaced = WriteRunMetrics(dir / "m.prom", run, &error);
  ::umask(umask_before);
  ASSERT_TRUE(replaced) << error;
  EXPECT_EQ(zt::ReadFile(dir / "elsewhere.txt"), "keep me");
  EXPECT_EQ(zt::ReadFile(dir / "m.prom"), MetricsText(run));
  struct stat st;
  // lstat does not follow links; stat would report a regular file even if the link were still
  // there.
  ASSERT_EQ(::lstat((dir / "m.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Readable by the collector's user whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but the two files is left in the folder.
  EXPECT_THAT(zt::ListNames(dir.path()),
              ::testing::UnorderedElementsAre("elsewhere.txt", "m.prom"));
}

TEST(MetricsFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  zt::TempDir dir;
  std::string error;
  // A folder at the name cannot be replaced by a file.
  zt::MakeDirs(dir / "m.prom");
  RunMetrics run;
  EXPECT_FALSE(WriteRunMetrics(dir / "m.prom", run, &error));
  EXPECT_EQ(error, "Could not write the metrics file " + (dir / "m.prom") + ": Is a directory");
  EXPECT_THAT(zt::ListNames(dir.path()), ::testing::ElementsAre("m.prom"));
  // Here the folder itself is missing. Only the start of the message is compared, as the rest is
  // the system's reason.
  EXPECT_FALSE(WriteRunMetrics(dir / "missing/m.prom", run, &error));
  EXPECT_THAT(error, ::testing::StartsWith("Could not write the metrics file " +
                                           (dir / "missing/m.prom") + ": "));
}

// --- The command line ---------------------------------------------------------------------------

using testing::ConsoleCapture;

// Gives each test a source with one small file and an empty destination, so a successful copying
// run copies exactly one file.
class MetricsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::MakeDirs(dir_ / "src");
    zt::MakeDirs(dir_ / "dst");
    zt::WriteFile(dir_ / "src/a.txt", "abc");
  }
  // Writes the profile anew under one fixed name, which later appears as the label "nightly".
  // extra is appended as it is, so its lines must bring their own CR LF.
  std::string Profile(const std::string& extra) {
    const std::string path = dir_ / "nightly.zmp";
    zt::WriteFile(path, "[Zemlo Profile]\r\nSource=" + (dir_ / "src") + "\r\nDestination=" +
                            (dir_ / "dst") + "\r\nLogFolder=" + (dir_ / "logs") + "\r\n" + extra);
    return path;
  }
  std::vector<Sample> Read(const std::string& path) { return ParseExposition(zt::ReadFile(path)); }

  zt::TempDir dir_;
};

TEST_F(MetricsCliTest, ASuccessfulRunWritesTheSwitchsFileOverTheProfiles) {
  const std::string profile = Profile("MetricsFile=" + (dir_ / "from-profile.prom") + "\r\n");
  ConsoleCapture console;
  // Both the profile and the switch name a file. The switch wins, and the profile's file is not
  // even created.
  EXPECT_EQ(RunCommandLine({profile, "/metrics", dir_ / "m.prom", "/q"}), 0) << console.Text();
  const std::vector<Sample> samples = Read(dir_ / "m.prom");
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(ValueOf(samples, "zemlo_run_result"), 0);
  EXPECT_EQ(ValueOf(samples, "zemlo_run_files_copied"), 1);
  EXPECT_EQ(samples.front().labels.at("profile"), "nightly");
  EXPECT_FALSE(zt::PathExists(dir_ / "from-profile.prom"));
}

TEST_F(MetricsCliTest, TheProfilesMetricsFileIsWrittenEvenWhenItsOptionsAreRefused) {
  const std::string profile =
      Profile("MetricsFile= " + (dir_ / "p.prom") + " \r\n");  // blanks around it are trimmed
  ConsoleCapture console;
  // The /c switch asks for a comparison only; such a run still counts as a success and is
  // remembered as one.
  EXPECT_EQ(RunCommandLine({profile, "/c", "/q"}), 0) << console.Text();
  EXPECT_EQ(ValueOf(Read(dir_ / "p.prom"), "zemlo_run_result"), 0);
  // The same file name keeps the same profile label, so the success of the first run still belongs
  // to it. The source does not exist now: the exit code is 1 while the metric says 3. The time of
  // the first run is not known to the test, so it is only checked to be above 0.
  zt::WriteFile(profile, "[Zemlo Profile]\r\nSource=" + (dir_ / "gone") + "\r\nDestination=" +
                             (dir_ / "dst") + "\r\nMetricsFile=" + (dir_ / "p.prom") + "\r\n");
  EXPECT_EQ(RunCommandLine({profile, "/c"}), 1);
  const std::vector<Sample> samples = Read(dir_ / "p.prom");
  EXPECT_EQ(ValueOf(samples, "zemlo_run_result"), 3);
  // The earlier success is still known.
  EXPECT_GT(ValueOf(samples, "zemlo_run_last_success_time_seconds"), 0);
}

TEST_F(MetricsCliTest, AProfileThatCannotBeLoadedWritesTheSwitchsFile) {
  ConsoleCapture console;
  // The switch is taken in any letter case, with "--" as well as "/", and before the profile. With
  // no profile to load, the label comes from the file name in the path.
  EXPECT_EQ(RunCommandLine({"--METRICS", dir_ / "m.prom", dir_ / "missing.zmp"}), 1);
  const std::vector<Sample> samples = Read(dir_ / "m.prom");
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(ValueOf(samples, "zemlo_run_result"), 3);
  EXPECT_EQ(samples.front().labels.at("profile"), "missing");
}

TEST_F(MetricsCliTest, AFileThatCannotBeWrittenIsAWarningOnly) {
  const std::string profile = Profile("");
  ConsoleCapture console;
  // The run itself succeeds, so neither the exit code nor the printed result changes; the warning
  // still appears although /q is given.
  EXPECT_EQ(RunCommandLine({profile, "/q", "/metrics", dir_ / "no/such/folder/m.prom"}), 0);
  EXPECT_THAT(console.Text(), ::testing::HasSubstr("\nWarning: Could not write the metrics file " +
                                                   (dir_ / "no/such/folder/m.prom") + ": "));
  EXPECT_THAT(console.Text(), ::testing::HasSubstr("Result  : SUCCESS\n"));
}

TEST(MetricsCliGrammar, TheSwitchTakesTheNextArgumentWhateverItIs) {
  // "/q" is taken as the file's name, so Quiet stays off, and parsing goes on normally with "/c".
  TCommandLine cl = ParseCommandLine({"p.zmp", "/Metrics", "/q", "/c"});
  EXPECT_EQ(cl.MetricsFile, "/q");
  EXPECT_FALSE(cl.Quiet);
  EXPECT_EQ(cl.Mode, TSyncMode::Compare);
  EXPECT_EQ(cl.ProfilePath, "p.zmp");
  EXPECT_TRUE(cl.Warnings.empty());
  cl = ParseCommandLine({"--metrics", "a.prom", "p.zmp", "/metrics", "b.prom"});
  EXPECT_EQ(cl.MetricsFile, "b.prom");  // the last one counts
  EXPECT_EQ(cl.Error, "");
  cl = ParseCommandLine({"p.zmp", "/metrics"});
  EXPECT_FALSE(cl.MetricsFile.has_value());
  EXPECT_EQ(cl.Error, "The /metrics switch needs a file name after it.");
  ConsoleCapture console;
  // The whole console text is compared: the run ends at the bad command line, before anything is
  // said about p.zmp, which does not exist.
  EXPECT_EQ(RunCommandLine({"p.zmp", "/metrics"}), 1);
  EXPECT_EQ(console.Text(), "Error: The /metrics switch needs a file name after it.\n");
}

}  // namespace
}  // namespace zemlo
