// Destinations that do not tell names apart by letter case or cannot hold every name: what the
// run pairs, copies, refuses and purges there, run after run. The destination is a local folder
// behind a file system that folds names (FoldingFileSystem), so that every build runs these
// cases; the share tests run the same on a real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "dest_names.h"
#include "tests/support/folding_file_system.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using ::testing::ElementsAreArray;
using testing::FoldingFileSystem;
using testing::PathExists;
using testing::ReadFile;

TEST(IsWindowsNameTest, RefusesWhatWindowsCannotHold) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"report.txt", true},
      {"a b.c", true},
      {".hidden", true},
      {"CONSOLE.txt", true},
      {"COM10", true},
      {"LPT0.txt", true},
      {"nul.tar.gz", false},
      {"Con", false},
      {"aux.txt", false},
      {"CON .txt", false},
      {"com1", false},
      {"LPT9.log", false},
      {"prn", false},
      {"a:b", false},
      {"a*b", false},
      {"what?", false},
      {"say \"hi\"", false},
      {"<tag>", false},
      {"pipe|d", false},
      {"back\\slash", false},
      {"ends.", false},
      {"ends ", false},
      {"tab\there", false},
      {"\x01", false},
      {"caf\xC3\xA9.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowsName(c.name), c.ok) << c.name;
}

// One source tree, synchronized twice into a destination with the given rules.
struct NamesCase {
  const char* name;
  NameRules rules;
  bool purge;
  std::map<std::string, std::string> source;  // relative path -> content
  std::map<std::string, std::string> dest;    // what the destination holds before the first run
  std::map<std::string, std::string> after;   // what it holds after each run (as on disk)
  std::vector<std::string> errors;            // the "Error -- Copy failed" lines of each run
  int copied_first = 0;                       // files copied by the first run
  int purged_first = 0;                       // files purged by the first run
  bool short_names = true;                    // see FoldingFileSystem
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

const NameRules kFolds{true, false, "folding test"};
const NameRules kShare{true, true, "folding test"};
const NameRules kPlain{};
const NameRules kNtfs{false, true, "folding test"};

class DestinationNamesTest : public SyncTest, public ::testing::WithParamInterface<NamesCase> {
 protected:
  std::string Line(const std::string& rel, const std::string& why) {
    return "Error -- Copy failed: " + L(rel) + " ==> " + R(rel) + " (" + why + ")";
  }
};

constexpr char kCase[] = "the destination does not tell names apart by letter case; ";
constexpr char kNotAllowed[] = "the name is not allowed on the destination";

TEST_P(DestinationNamesTest, CopiesWhatTheDestinationCanHoldOnceAndRefusesTheRest) {
  const NamesCase& c = GetParam();
  for (const auto& [rel, content] : c.source) {
    std::filesystem::create_directories(std::filesystem::path(L(rel)).parent_path());
    Put(L(rel), content, t0_);
  }
  for (const auto& [rel, content] : c.dest) {
    std::filesystem::create_directories(std::filesystem::path(R(rel)).parent_path());
    Put(R(rel), content, t0_);
  }
  options_.Purge = c.purge;
  FoldingFileSystem fs(R(), c.rules, c.short_names);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    testing::RunResult face = Run(&fs);
    std::vector<std::string> errors;
    for (const std::string& line : face.log)
      if (line.rfind("Error -- ", 0) == 0) errors.push_back(line);
    std::vector<std::string> want;
    for (const std::string& e : c.errors) {
      const std::size_t bar = e.find('|');
      want.push_back(Line(e.substr(0, bar), e.substr(bar + 1)));
    }
    EXPECT_THAT(errors, ElementsAreArray(want));
    EXPECT_EQ(face.summary.CopyFailures, static_cast<int>(want.size()));
    EXPECT_EQ(face.summary.CopiedCount, run == 1 ? c.copied_first : 0);
    EXPECT_EQ(face.summary.PurgedCount, run == 1 ? c.purged_first : 0);
    EXPECT_EQ(DestFiles(), c.after);
    if (c.rules.ignores_case) {
      EXPECT_EQ(face.CountPrefix("Info -- The destination (folding test) does not tell names "
                                 "apart by letter case"),
                1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DestinationNamesTest,
    ::testing::Values(
        // Two files whose names differ only in case: the first in key order is copied, the
        // other is refused, run after run, and never written over it.
        NamesCase{"TwinFiles",
                  kFolds,
                  true,
                  {{"Report.txt", "upper"}, {"report.txt", "lower"}, {"other.txt", "o"}},
                  {},
                  {{"Report.txt", "upper"}, {"other.txt", "o"}},
                  {std::string("report.txt|") + kCase + "Report.txt is copied there"},
                  2},
        // Renamed only in letter case since the last run: the same file, renamed in two steps
        // (the destination takes both spellings for one name), nothing copied.
        NamesCase{"RenamedOnlyInCase",
                  kFolds,
                  true,
                  {{"Photo.JPG", "p"}, {"Dir/Inner.txt", "i"}},
                  {{"photo.jpg", "p"}, {"dir/inner.txt", "i"}},
                  {{"Photo.JPG", "p"}, {"Dir/Inner.txt", "i"}},
                  {},
                  0},
        // Folders whose names differ only in case: one line for the refused folder, nothing
        // below it is copied, and the copied twin's own files stay, also with Purge.
        NamesCase{"TwinFolders",
                  kFolds,
                  true,
                  {{"Dir/a.txt", "Da"}, {"dir/a.txt", "da"}, {"dir/b.txt", "db"}},
                  {{"Dir/a.txt", "Da"}, {"Dir/old.txt", "x"}},
                  {{"Dir/a.txt", "Da"}},
                  {std::string("dir|") + kCase + "Dir is copied there"},
                  0,
                  1},
        // The destination holds the refused twin's spelling: the copied twin takes its place,
        // and its spelling.
        NamesCase{"DestinationSpelledLikeTheRefusedTwin",
                  kFolds,
                  true,
                  {{"Report.txt", "upper case"}, {"report.txt", "lower"}},
                  {{"report.txt", "lower"}},
                  {{"Report.txt", "upper case"}},
                  {std::string("report.txt|") + kCase + "Report.txt is copied there"},
                  1},
        // A file twin and a folder twin, the destination holding the folder: the folder is kept,
        // not the file that comes first in key order and could not take the folder's place.
        NamesCase{"TheTwinOfTheDestinationsKindIsKept",
                  kFolds,
                  false,
                  {{"Notes", "file"}, {"notes/a.txt", "a"}},
                  {{"notes/a.txt", "a"}},
                  {{"notes/a.txt", "a"}},
                  {std::string("Notes|") + kCase + "notes is copied there"},
                  0},
        // Names a share cannot hold: refused, never written under another name, and nothing
        // purged or copied again on the next run. A backslash never reaches another file.
        NamesCase{
            "NamesAShareCannotHold",
            kShare,
            true,
            {{"a:b.txt", "colon"},
             {"trail.", "dot"},
             {"space ", "blank"},
             {"CON.txt", "device"},
             {"back\\slash.txt", "backslash"},
             {"back/slash.txt", "the real one"},
             {"bad?/inner.txt", "below"},
             {"fine.txt", "fine"}},
            {},
            {{"back/slash.txt", "the real one"}, {"fine.txt", "fine"}},
            {std::string("a:b.txt|") + kNotAllowed, std::string("back\\slash.txt|") + kNotAllowed,
             std::string("bad?|") + kNotAllowed, std::string("CON.txt|") + kNotAllowed,
             std::string("space |") + kNotAllowed, std::string("trail.|") + kNotAllowed},
            2},
        // A disk that lists a name it should not hold as it is keeps that file: the source's
        // file of that name is refused, and the destination's is not purged for it.
        NamesCase{"WhatTheDestinationHoldsUnderARefusedNameStays",
                  kNtfs,
                  true,
                  {{"a:b.txt", "new"}, {"keep.txt", "k"}},
                  {{"a:b.txt", "old"}, {"keep.txt", "k"}},
                  {{"a:b.txt", "old"}, {"keep.txt", "k"}},
                  {std::string("a:b.txt|") + kNotAllowed},
                  0,
                  0,
                  false},
        // A share lists what its server holds under a name it cannot show by a generated short
        // name: where the source's file of that name was refused, that entry is not purged.
        NamesCase{
            "AShortNameIsNotPurged",
            kShare,
            true,
            {{"log 12:30.txt", "source"}, {"notes.", "source"}, {"fine.txt", "f"}},
            {{"log 12:30.txt", "server"}, {"notes.", "server"}},
            {{"log 12:30.txt", "server"}, {"notes.", "server"}, {"fine.txt", "f"}},
            {std::string("log 12:30.txt|") + kNotAllowed, std::string("notes.|") + kNotAllowed},
            1},
        // A plain POSIX folder holds them all.
        NamesCase{"PlainFolderHoldsEveryName",
                  kPlain,
                  true,
                  {{"Report.txt", "upper"}, {"report.txt", "lower"}, {"a:b.txt", "colon"}},
                  {},
                  {{"Report.txt", "upper"}, {"report.txt", "lower"}, {"a:b.txt", "colon"}},
                  {},
                  3}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// A destination that does not keep letter case lists the holding folder in its own letters: it
// is still the holding folder, never user data to purge or hold, and its files expire.
TEST_F(DestinationNamesTest, TheHoldingFolderIsKnownInAnyLetterCase) {
  Put(L("x"), "x", t0_);
  Put(R("x"), "x", t0_);
  const std::string lowered = R("zemlo_delayeddeletion");
  std::filesystem::create_directories(lowered + "/sub");
  const std::int64_t long_ago = static_cast<std::int64_t>(std::time(nullptr)) - 30 * kDay;
  Put(lowered + "/old.txt", "old", long_ago);
  Put(lowered + "/sub/fresh.txt", "fresh", static_cast<std::int64_t>(std::time(nullptr)));
  options_.Purge = true;
  options_.DelayDeletions = true;
  options_.DelayDays = 7;
  FoldingFileSystem fs(R(), kFolds);
  testing::RunResult face = Run(&fs);
  EXPECT_EQ(face.summary.RightCount, 1);
  EXPECT_EQ(face.summary.HeldCount, 0);
  EXPECT_EQ(face.summary.HeldExpiredCount, 1);
  EXPECT_EQ(face.summary.ErrorCount, 0);
  EXPECT_EQ(DestFiles(), (std::map<std::string, std::string>{
                             {"x", "x"}, {"zemlo_delayeddeletion/sub/fresh.txt", "fresh"}}));
}

// The local file system tells what it knows of a folder: a plain folder on this machine's disk
// keeps letter case apart and holds every name.
TEST(FolderNameRulesTest, PlainLocalFolder) {
  testing::TempDir dir;
  testing::WriteFile(dir / "Name.txt", "x");
  const NameRules rules = FileSystem::Default()->FolderNameRules(dir.path());
  EXPECT_FALSE(rules.ignores_case);
  EXPECT_FALSE(rules.windows_names);
  EXPECT_TRUE(FileSystem::Default()->FolderNameRules("//server/share").ignores_case);
}

}  // namespace
}  // namespace zemlo
