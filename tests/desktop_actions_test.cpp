// The decisions behind the results list's row actions and the export, without a window: the
// menu's enabling rules, which pair a row stands for, marking a pair in the stored comparison,
// the compare program's argument vector and command line, the settings file, the CSV lines and
// the export's file name and write.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "desktop/row_actions.h"
#include "desktop/window_texts.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::MakeDirs;
using zemlo::testing::Native;
using zemlo::testing::PathExists;
using zemlo::testing::ReadFile;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

// --- Enabling the menu's items -----------------------------------------------------------------

struct EnablingCase {
  const char* name;
  bool idle;
  bool selected;
  TEntryStatus status;
  bool prev_valid;
  RowMenuState expected;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const EnablingCase& c, std::ostream* os) { *os << c.name; }

class RowMenuEnablingTest : public ::testing::TestWithParam<EnablingCase> {};

TEST_P(RowMenuEnablingTest, ByStatusAndState) {
  const EnablingCase& c = GetParam();
  EXPECT_EQ(RowMenuEnabling(c.idle, c.selected, c.status, c.prev_valid), c.expected);
}

constexpr RowMenuState kAll{true, true, true, true, true};
constexpr RowMenuState kAllButSkip{true, true, true, false, true};
constexpr RowMenuState kConfigureOnly{false, false, false, false, true};
constexpr RowMenuState kNone{};

INSTANTIATE_TEST_SUITE_P(
    Cases, RowMenuEnablingTest,
    ::testing::Values(
        EnablingCase{"NewerWithComparison", true, true, TEntryStatus::Newer, true, kAll},
        EnablingCase{"OlderWithComparison", true, true, TEntryStatus::Older, true, kAll},
        EnablingCase{"UnknownWithComparison", true, true, TEntryStatus::Unknown, true, kAll},
        EnablingCase{"NewerAfterSynchronize", true, true, TEntryStatus::Newer, false, kAllButSkip},
        EnablingCase{"New", true, true, TEntryStatus::New, true, kConfigureOnly},
        EnablingCase{"Same", true, true, TEntryStatus::Same, true, kConfigureOnly},
        EnablingCase{"RightOnly", true, true, TEntryStatus::RightOnly, true, kConfigureOnly},
        EnablingCase{"NoRowSelected", true, false, TEntryStatus::Newer, true, kConfigureOnly},
        EnablingCase{"RunningNewer", false, true, TEntryStatus::Newer, true, kNone},
        EnablingCase{"RunningNoRow", false, false, TEntryStatus::Newer, false, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The pair a row stands for -------------------------------------------------------------------

struct ResolveCase {
  const char* name;
  const char* path;
  const char* source;
  bool ok;
  const char* rel;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class ResolveRowPathsTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveRowPathsTest, PathBelowTheSourceFolder) {
  const ResolveCase& c = GetParam();
  ResolvedRow row;
  // The paths as this system writes them ("/" is the delimiter in the table).
  ASSERT_EQ(ResolveRowPaths("Newer", Native(c.path), Native(c.source), Native("/dst"), &row), c.ok);
  if (!c.ok) {
    EXPECT_EQ(row.rel_path, "");
    EXPECT_EQ(row.left_path, "");
    return;
  }
  EXPECT_EQ(row.rel_path, Native(c.rel));
  EXPECT_EQ(row.left_path, Native(std::string(c.source) + "/" + c.rel));
  EXPECT_EQ(row.right_path, Native(std::string("/dst/") + c.rel));
  EXPECT_EQ(row.status_text, "Newer");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveRowPathsTest,
    ::testing::Values(ResolveCase{"FileInTheRoot", "/src/a.txt", "/src", true, "a.txt"},
                      ResolveCase{"Nested", "/src/d/e/f.txt", "/src", true, "d/e/f.txt"},
                      ResolveCase{"RootInOtherLetterCase", "/SRC/a.txt", "/src", true, "a.txt"},
                      ResolveCase{"NoSourceYet", "/src/a.txt", "", false, ""},
                      ResolveCase{"TheRootItself", "/src/", "/src", false, ""},
                      ResolveCase{"OtherFolder", "/dst/a.txt", "/src", false, ""},
                      ResolveCase{"SiblingWithTheSamePrefix", "/src2/a.txt", "/src", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The compare program's arguments and command line --------------------------------------------

struct ArgumentsCase {
  const char* name;
  const char* extra;
  const char* left;
  std::vector<std::string> expected_args;  // before the right file "/d/b"
  const char* command_line;
};

// Parameterised tests are listed by the case's name.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CompareToolArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CompareToolArgumentsTest, SplitsAtBlanksAndPutsTheFilesLast) {
  const ArgumentsCase& c = GetParam();
  std::vector<std::string> expected = c.expected_args;
  expected.push_back("/d/b");
  const std::vector<std::string> args = CompareToolArguments(c.extra, c.left, "/d/b");
  EXPECT_EQ(args, expected);
  EXPECT_EQ(CompareToolCommandLine("/usr/bin/meld", args), c.command_line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareToolArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"NoExtraArguments", "", "/s/a", {"/s/a"}, "/usr/bin/meld /s/a /d/b"},
        ArgumentsCase{"OnlyBlanks", "   ", "/s/a", {"/s/a"}, "/usr/bin/meld /s/a /d/b"},
        ArgumentsCase{"TwoSwitchesTwoBlanksApart",
                      "-a  -b",
                      "/s/a b.txt",
                      {"-a", "-b", "/s/a b.txt"},
                      "/usr/bin/meld -a -b \"/s/a b.txt\" /d/b"},
        ArgumentsCase{"QuotedTitleStaysQuoted",
                      "--title \"My  diff\"",
                      "/s/a",
                      {"--title", "\"My", "diff\"", "/s/a"},
                      "/usr/bin/meld --title \"My diff\" /s/a /d/b"},
        ArgumentsCase{"BlankAndQuoteInAFileName",
                      "",
                      "/s/say \"hi\".txt",
                      {"/s/say \"hi\".txt"},
                      "/usr/bin/meld /s/say \"hi\".txt /d/b"},
        ArgumentsCase{"LeadingDashOfARelativeFolder",
                      "-x",
                      "-s/a",
                      {"-x", "./-s/a"},
                      "/usr/bin/meld -x ./-s/a /d/b"},
        ArgumentsCase{"TabIsNotABlank",
                      "-a\t-b",
                      "/s/a",
                      {"-a\t-b", "/s/a"},
                      "/usr/bin/meld -a\t-b /s/a /d/b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompareToolCommandLineTest, AProgramPathWithABlankIsQuoted) {
  EXPECT_EQ(CompareToolCommandLine("/opt/my tools/diff", {"/s/a", "/d/a"}),
            "\"/opt/my tools/diff\" /s/a /d/a");
}

// --- Texts
// -----------------------------------------------------------------------------------------

TEST(RowActionTextsTest, ConfirmationStatusAndFailure) {
  EXPECT_EQ(ManualCopyQuestion(false, "/d/x", "/s/x"),
            "Copy this file (right \u2192 left)?\r\n\r\nFrom:  /d/x\r\nTo:    /s/x\r\n\r\nThe "
            "destination file will be overwritten, and this pair will be excluded from the "
            "synchronization.");
  EXPECT_EQ(ManualCopyDoneStatus("/s/x", "/d/x"),
            "Copied /s/x  \u2192  /d/x (excluded from sync).");
  EXPECT_EQ(ManualCopyFailedText("/s/x", "/d/x"), "The copy failed:\r\n/s/x\r\n==> /d/x");
  EXPECT_EQ(SourceGoneText("/s/x"), "The source file no longer exists:\r\n/s/x");
  EXPECT_EQ(LaunchedStatus(Native("/usr/bin/meld"), Native("/s/d/a b.txt")),
            "Launched meld on a b.txt");
}

// --- settings.ini
// ----------------------------------------------------------------------------------

class ToolSettingsTest : public ::testing::Test {
 protected:
  std::string File() const { return dir_ / "Zemlo GUI/settings.ini"; }
  TempDir dir_;
};

TEST_F(ToolSettingsTest, MissingFileOrSectionLeavesBothEmpty) {
  ToolSettings s{"x", "y"};
  std::string err;
  EXPECT_TRUE(LoadToolSettings(File(), &s, &err)) << err;
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.extra_args, "");
  EXPECT_FALSE(PathExists(File()));
  MakeDirs(dir_ / "Zemlo GUI");
  WriteFile(File(), "[Other]\r\nPath=/elsewhere\r\n");
  EXPECT_TRUE(LoadToolSettings(File(), &s, &err)) << err;
  EXPECT_EQ(s.path, "");
}

TEST_F(ToolSettingsTest, SaveCreatesTheFolderAndKeepsOtherSectionsAndKeys) {
  std::string err;
  ASSERT_TRUE(SaveToolSettings(File(), {"/usr/bin/meld", "  -a  -b "}, &err)) << err;
  EXPECT_EQ(ReadFile(File()), "[CompareTool]\r\nPath=/usr/bin/meld\r\nExtraArgs=-a  -b\r\n");
  WriteFile(File(),
            "; mine\r\n[Window]\r\nWidth=900\r\n\r\n[CompareTool]\r\nPath=/old\r\n"
            "Colour=blue\r\n");
  ASSERT_TRUE(SaveToolSettings(File(), {"/opt/kdiff3", ""}, &err)) << err;
  EXPECT_EQ(ReadFile(File()),
            "; mine\r\n[Window]\r\nWidth=900\r\n\r\n[CompareTool]\r\nPath=/opt/kdiff3\r\n"
            "Colour=blue\r\nExtraArgs=\r\n");
  ToolSettings back;
  ASSERT_TRUE(LoadToolSettings(File(), &back, &err)) << err;
  EXPECT_EQ(back.path, "/opt/kdiff3");
  EXPECT_EQ(back.extra_args, "");
}

TEST_F(ToolSettingsTest, AFileThatCannotBeReadOrAValueWithALineBreakIsNotWritten) {
  std::string err;
  MakeDirs(File());  // a folder where the file should be
  EXPECT_FALSE(SaveToolSettings(File(), {"/usr/bin/meld", ""}, &err));
  EXPECT_FALSE(err.empty());
  rmdir(File().c_str());
  EXPECT_FALSE(SaveToolSettings(File(), {"/odd\nname", ""}, &err));
  EXPECT_FALSE(PathExists(File()));
}

// --- CSV export
// ------------------------------------------------------------------------------------

struct CsvCase {
  const char* name;
  const char* path;
  const char* expected_field;  // the Path field as written
};

// Parameterised tests are listed by the case's name.
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, EveryTextFieldQuotedWithQuotesDoubled) {
  const CsvCase& c = GetParam();
  const std::vector<std::string> cells = {"12", "Left", "New", "1.50 KB", "to copy", c.path, ""};
  EXPECT_EQ(CsvRowLine(cells), std::string("12,\"Left\",\"New\",\"1.50 KB\",\"to copy\",") +
                                   c.expected_field + ",\"\"\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFieldTest,
    ::testing::Values(CsvCase{"Plain", "/s/a.txt", "\"/s/a.txt\""},
                      CsvCase{"Comma", "/s/a,b.txt", "\"/s/a,b.txt\""},
                      CsvCase{"DoubleQuotes", "/s/\"a\".txt", "\"/s/\"\"a\"\".txt\""},
                      CsvCase{"OnlyAQuote", "\"", "\"\"\"\""},
                      CsvCase{"LineBreaks", "/s/a\r\nb\n.txt", "\"/s/a\r\nb\n.txt\""},
                      CsvCase{"Empty", "", "\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvTest, HeaderAndTheRowNumberUnquoted) {
  // The export keeps the designed columns; the sides' sizes and times are the list's alone.
  EXPECT_EQ(CsvHeaderLine(), "#,Side,Status,Size,Action,Path,Progress\r\n");
  const std::vector<std::string> cells = {"7", "Right", "Right-only", "<dir>", "none", "/d/x", ""};
  EXPECT_EQ(CsvRowLine(cells), "7,\"Right\",\"Right-only\",\"<dir>\",\"none\",\"/d/x\",\"\"\r\n");
}

TEST(DefaultExportFileNameTest, FourDigitYearThenTwoDigitsEach) {
  EXPECT_EQ(DefaultExportFileName(2024, 3, 7, 9, 5, 1), "Zemlo_20240307-090501.csv");
  EXPECT_EQ(DefaultExportFileName(1999, 12, 31, 23, 59, 59), "Zemlo_19991231-235959.csv");
}

}  // namespace
}  // namespace zemlo::desktop
