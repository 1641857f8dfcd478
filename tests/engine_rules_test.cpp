// Tests of the run records' rules that need no scan: the option check, the worker count, the
// size and status texts, the row codes and planned actions, the run's normalisation of its
// options, what a run raises to its face (row cap, questions, events in order; whole runs through
// TSyncRun) and the exclusion set.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "comparison_data.h"
#include "copy_file.h"
#include "platform/invoker.h"
#include "platform/locale_info.h"
#include "platform/xdg.h"
#include "rules.h"
#include "step_context.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"
#include "tests/support/run_lists.h"
#include "tests/support/run_recorder.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/comparison.h"
#include "zemlo/engine/run.h"

namespace zemlo {
namespace {

using zemlo::testing::Contains;
using zemlo::testing::HasSubstr;
using zemlo::testing::ScopedEnv;

namespace zt = zemlo::testing;

// ---------------------------------------------------------------------------------------------
// Helpers that need no run

TEST(EffectiveCopyThreadsTest, ClampsToOneToFiveWithFourForNone) {
  // Zero and negative requests both fall to the default of four, so they are not clamped up to
  // one; requests above five come down to five. For example -3 gives 4, while 9 gives 5.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 4}, {-3, 4}, {INT32_MIN, 4}, {1, 1}, {3, 3}, {5, 5}, {6, 5}, {9, 5}, {INT32_MAX, 5},
  };
  for (const auto& [requested, effective] : cases) {
    TSyncOptions o;
    o.CopyThreads = requested;
    EXPECT_EQ(EffectiveCopyThreads(o), effective) << requested;
  }
}

// The unit is picked from the byte count and the number is then divided and rounded to two places,
// so a value just below a limit keeps the smaller unit. TB is the largest unit: INT64_MAX is about
// 2^63, and divided by 2^40 gives 2^23, hence 8388608.00 TB. Negative counts stay in plain bytes,
// however large they are.
TEST(SizeTextTest, ScalesByPowersOfTwo) {
  const int64_t kKB = 1024, kMB = kKB << 10, kGB = kMB << 10, kTB = kGB << 10;
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {kMB - 1, "1024.00 KB"},  // "%.2f" rounds; the unit follows the bytes, not the rounding
      {kMB, "1.00 MB"},
      {5 * kMB + kMB / 4, "5.25 MB"},
      {kGB - 1, "1024.00 MB"},
      {kGB, "1.00 GB"},
      {kTB - 1, "1024.00 GB"},
      {kTB, "1.00 TB"},
      {1024 * kTB, "1024.00 TB"},
      {INT64_MAX, "8388608.00 TB"},
      {-1, "-1 B"},
      {-5 * kMB, "-5242880 B"},
      {INT64_MIN, "-9223372036854775808 B"},
  };
  {
    // The separator is pinned so that the expected texts do not depend on the machine's locale.
    // The inner block closes this scope before the comma's scope opens, so the two never overlap.
    zt::DecimalSeparatorScope dot('.');
    for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  }
  // With a comma as separator the fractions change and nothing else does; 1023 B has no fraction
  // and must read the same under both separators.
  zt::DecimalSeparatorScope comma(',');
  EXPECT_EQ(SizeText(1024), "1,00 KB");
  EXPECT_EQ(SizeText(kMB), "1,00 MB");
  EXPECT_EQ(SizeText(3 * kGB + kGB / 2), "3,50 GB");
  EXPECT_EQ(SizeText(1023), "1023 B");
}

// StatusName takes a plain number as well as the enum, and a number that stands for no status must
// give an empty text. The last valid one is 5, so 6 is the first past the end.
TEST(StatusNameTest, DisplayNamesAndEmptyForOtherValues) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "New"},        {1, "Newer"}, {2, "Older"}, {3, "Same"}, {4, "Unknown"},
      {5, "Right-only"}, {6, ""},      {-1, ""},     {255, ""},   {INT32_MAX, ""},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(StatusName(value), name) << value;
    // Values from 0 to 255 are also tried through the enum form, so 6 and 255 check that a cast
    // value without a name gives an empty text there too. -1 and INT32_MAX go through the integer
    // form alone.
    if (value >= 0 && value <= 255) {
      EXPECT_EQ(StatusName(static_cast<TEntryStatus>(value)), name) << value;
    }
  }
}

// The function returns the row code and writes through its pointer whether the row is listed.
// RightOnly and the unnamed value 9 both come out as Same, hidden unless ShowSame is set. A run
// still lists right-only entries under TRowCode::RightOnly, as the next test shows, so that code
// cannot be taken from here.
TEST(RowCodeForStatusTest, CodesAndListingWithAndWithoutShowSame) {
  struct Case {
    TEntryStatus status;
    TRowCode code;
    bool listed_plain, listed_show_same;
  } cases[] = {
      {TEntryStatus::New, TRowCode::New, true, true},
      {TEntryStatus::Newer, TRowCode::Newer, true, true},
      {TEntryStatus::Older, TRowCode::Older, true, true},
      {TEntryStatus::Same, TRowCode::Same, false, true},
      {TEntryStatus::Unknown, TRowCode::Unknown, true, true},
      {TEntryStatus::RightOnly, TRowCode::Same, false, true},
      {static_cast<TEntryStatus>(9), TRowCode::Same, false, true},
  };
  for (const Case& c : cases) {
    const int s = static_cast<int>(c.status);
    // The flag starts as the opposite of the expected answer, so a call that forgets to write it
    // fails the check instead of passing by luck.
    bool listed = !c.listed_plain;
    EXPECT_EQ(RowCodeForStatus(c.status, false, &listed), c.code) << s;
    EXPECT_EQ(listed, c.listed_plain) << s;
    listed = !c.listed_show_same;
    EXPECT_EQ(RowCodeForStatus(c.status, true, &listed), c.code) << s;
    EXPECT_EQ(listed, c.listed_show_same) << s;
  }
}

// A run lists by its own ShowSame: a comparison of one entry of each status, reused so that the
// statuses are the table's, raises the rows the table lists (RunRowsTest below counts the rest).
TEST(RowCodeForStatusTest, ARunListsByItsOwnShowSame) {
  // Both folders stay empty on the disk. Any row the run raises must therefore come from the
  // comparison handed to it, not from a scan.
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst", logs = dir / "logs";
  zt::MakeDirs(src);
  zt::MakeDirs(dst);
  using S = TEntryStatus;
  const std::pair<S, const char*> entries[] = {
      {S::New, "a"}, {S::Newer, "b"}, {S::Older, "c"}, {S::Same, "d"}, {S::Unknown, "e"}};
  for (const bool show_same : {false, true}) {
    SCOPED_TRACE(show_same ? "ShowSame" : "without ShowSame");
    TEntryArray left, right;
    // Each left entry gets a right entry of the same name, also the New one; the status that
    // decides the listed row is the one on the left.
    for (const auto& [status, name] : entries) {
      left.Add(name).Status = status;
      right.Add(name).Status = S::Same;
    }
    // This name has no left entry, so it can be listed from the right side alone.
    right.Add("z").Status = S::RightOnly;
    TSyncOptions o = zt::BasicOptions(src, dst, logs);
    o.ShowSame = show_same;
    zt::RunHooks hooks;
    // The comparison has to be handed over before the run starts, hence the hook. The counts 5 and
    // 6 say how many entries of each side are valid: five names on both sides, and z on the right.
    hooks.before_start = [&](TSyncRun& run) {
      run.ReuseComparison(zt::ComparisonOf(left, right, 5, 6));
    };
    zt::RunResult r = zt::RecordRun(o, nullptr, nullptr, hooks);
    std::vector<std::pair<std::string, TRowCode>> listed;
    for (const zt::Row& row : r.rows) listed.emplace_back(row.status, row.code);
    // The order matters as much as the content: left entries come in the order they were added,
    // with Same between Older and Unknown when ShowSame is set, and the right-only row last. The
    // right-only row is listed in both passes.
    std::vector<std::pair<std::string, TRowCode>> want = {
        {"New", TRowCode::New}, {"Newer", TRowCode::Newer}, {"Older", TRowCode::Older}};
    if (show_same) want.emplace_back("Same", TRowCode::Same);
    want.emplace_back("Unknown", TRowCode::Unknown);
    want.emplace_back("Right-only", TRowCode::RightOnly);
    EXPECT_EQ(listed, want);
  }
}

// The action depends on kind, status and two options. An older file is copied only with Overwrite.
// A folder is planned for copying only when it is New and CopyEmptyDirs is set; a Newer folder
// stays "none" even with both options on, and so does a right-only file.
TEST(PlannedActionTextTest, FilesCopyNewNewerAndOlderOnlyWithOverwrite) {
  using K = TEntryKind;
  using S = TEntryStatus;
  struct Case {
    K kind;
    S status;
    bool overwrite, copy_empty_dirs;
    const char* action;
  } cases[] = {
      {K::File, S::New, false, false, "to copy"},     {K::File, S::Newer, false, false, "to copy"},
      {K::File, S::Older, false, false, "none"},      {K::File, S::Older, true, false, "to copy"},
      {K::File, S::Same, true, true, "none"},         {K::File, S::Unknown, true, true, "none"},
      {K::File, S::RightOnly, true, true, "none"},    {K::Directory, S::New, false, false, "none"},
      {K::Directory, S::New, false, true, "to copy"}, {K::Directory, S::Newer, true, true, "none"},
      {K::Directory, S::Same, true, true, "none"},
  };
  for (const Case& c : cases) {
    TSyncOptions o;
    o.Overwrite = c.overwrite;
    o.CopyEmptyDirs = c.copy_empty_dirs;
    EXPECT_EQ(PlannedActionText(o, c.kind, c.status), c.action)
        << "kind " << static_cast<int>(c.kind) << " status " << static_cast<int>(c.status)
        << " overwrite " << c.overwrite << " empty dirs " << c.copy_empty_dirs;
  }
}

TEST(TextHelpersTest, TrimLowerAndFolderNormalisation) {
  // Control codes are trimmed along with blanks at both ends, while the blank between the letters
  // stays.
  EXPECT_EQ(TrimText(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(TrimText("\x7f"
                     "x"),
            "\x7f"
            "x")
      << "only codes 0 to 32 are trimmed";
  EXPECT_EQ(LowerAscii("AbZ-\xC3\x84"), "abz-\xC3\x84") << "only ASCII letters are lowered";
  EXPECT_TRUE(SameTextIgnoringAsciiCase("/Data/X", "/data/x"));
  // The two letters differ in their second byte, 84 against A4, and neither byte is an ASCII
  // letter, so nothing folds them together. Names that differ only in such letters count as
  // different here.
  EXPECT_FALSE(SameTextIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(SameTextIgnoringAsciiCase("ab", "abc"));
  // Blanks are trimmed first and then at most one trailing separator of either kind is dropped, so
  // "/a/b//" keeps one. A lone "/" becomes empty, which is why the option check below treats it as
  // no folder entered.
  const std::pair<const char*, const char*> folders[] = {
      {" /a/b/ ", "/a/b"}, {"/a/b//", "/a/b/"}, {"C:\\Data\\", "C:\\Data"},
      {"/", ""},           {"\t", ""},          {"rel", "rel"},
  };
  for (const auto& [in, out] : folders) EXPECT_EQ(NormaliseFolder(in), out) << in;
}

// ---------------------------------------------------------------------------------------------
// ValidateOptions

class ValidateOptionsTest : public ::testing::Test {
 protected:
  // Both folders exist before each test, so a case fails only for the rule it breaks on purpose.
  void SetUp() override {
    zt::MakeDirs(dir_ / "src");
    zt::MakeDirs(dir_ / "dst");
  }
  // Runs the check; returns the message ("" when it passed, checked against the result).
  std::string Check(TSyncOptions& o, bool allow_missing_dest) {
    // The message starts with a text no rule produces: a check that passes must clear it, and one
    // that fails must replace it.
    std::string message = "stale";
    const bool ok = ValidateOptions(o, allow_missing_dest, &message);
    // The result and the message must agree: true comes with an empty message, false with a text.
    // Each test that calls this helper checks the pairing as well.
    EXPECT_EQ(ok, message.empty()) << message;
    return message;
  }
  std::string Src() const { return dir_ / "src"; }
  std::string Dst() const { return dir_ / "dst"; }
  zt::TempDir dir_;
};

// Rules are tried in a fixed order and the first broken one gives the message: source entered,
// destination entered, same folder, source exists, destination exists. Two equal missing paths
// therefore report the same folder, and two different missing paths report the source. Messages
// quote the path after normalisation, without its trailing separator.
TEST_F(ValidateOptionsTest, ReportsTheFirstBrokenRule) {
  const std::string missing = dir_ / "missing";
  // A plain file at the source path shows that existence is not enough: the path has to lead to a
  // folder.
  zt::WriteFile(dir_ / "file", "x");
  struct Case {
    const char* name;
    std::string source, destination;
    // When set, a destination that does not exist yet is accepted; a missing source is refused
    // either way.
    bool allow_missing_dest;
    std::string message;
  } cases[] = {
      {"both empty", "", "", false, "Please enter the SOURCE (left) folder."},
      {"blank source", " \t ", Dst(), false, "Please enter the SOURCE (left) folder."},
      {"a lone separator is no folder", "/", Dst(), false,
       "Please enter the SOURCE (left) folder."},
      {"blank destination", Src(), "\r\n", false, "Please enter the DESTINATION (right) folder."},
      {"same folder, letter case and trailing separator aside", dir_ / "Data/", " " + dir_ / "data",
       false, "The source and destination are the same folder."},
      {"same folder checked before existence", missing, missing + "/", true,
       "The source and destination are the same folder."},
      {"missing source, before the destination", missing + "/", missing + "2", false,
       "The source folder does not exist: " + missing},
      {"source is a file", dir_ / "file", Dst(), false,
       "The source folder does not exist: " + (dir_ / "file")},
      {"missing destination", Src(), missing + "/ ", false,
       "The destination folder does not exist: " + missing},
      {"missing destination allowed", Src(), missing, true, ""},
      {"both exist", " " + Src() + "/", Dst() + "/", false, ""},
  };
  for (Case& c : cases) {
    TSyncOptions o;
    o.Source = c.source;
    o.Destination = c.destination;
    EXPECT_EQ(Check(o, c.allow_missing_dest), c.message) << c.name;
  }
}

TEST_F(ValidateOptionsTest, NormalisesBothFoldersInPlace) {
  TSyncOptions o;
  // Trimming has to come before the separator is dropped: with the tab still at the end, the slash
  // would not be the last character and would stay.
  o.Source = "  " + Src() + "/\t";
  // A trailing backslash is dropped like a slash, whichever separator the platform itself uses.
  o.Destination = Dst() + "\\";
  o.LogFolder = " /logs/ ";
  EXPECT_EQ(Check(o, false), "");
  EXPECT_EQ(o.Source, Src());
  EXPECT_EQ(o.Destination, Dst());
  EXPECT_EQ(o.LogFolder, " /logs/ ") << "the log folder is the run's business";
}

// The source must be accepted when its path is a link to a folder, so the existence check has to
// follow the link. The test skips where the platform cannot show links.
TEST_F(ValidateOptionsTest, ASourceFolderIsFoundThroughALink) {
  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  ASSERT_TRUE(zt::MakeSymlink(Src(), dir_ / "link"));
  TSyncOptions o;
  o.Source = dir_ / "link";
  o.Destination = Dst();
  EXPECT_EQ(Check(o, false), "");
}

constexpr char kSameFolder[] = "The source and destination are the same folder.";
constexpr char kDestinationInside[] = "The destination folder lies inside the source folder.";
constexpr char kSourceInside[] = "The source folder lies inside the destination folder.";

// One case of the overlap tables: the folders (given with "/", spelt natively by the test), the
// Exclude text, whether a missing destination is allowed, and the message expected.
struct OverlapCase {
  const char* name;
  // Both paths are relative to the temporary folder and are joined to it in ExpectOverlaps, so
  // "src" stands for a full path when the check sees it.
  std::string source, destination;
  std::string exclude;
  bool allow_missing_dest;
  std::string message;
};

// Checks the folders of each case (below dir) through fs: accepted when its message is empty,
// refused with its message otherwise.
void ExpectOverlaps(const zt::TempDir& dir, std::span<const OverlapCase> cases,
                    FileSystem* fs = FileSystem::Default()) {
  // Each case gets fresh options, because the check normalises the folders in place. The call's
  // result is compared with whether a message is expected, so a refusal without its text, or a
  // text without a refusal, fails.
  for (const OverlapCase& c : cases) {
    TSyncOptions o;
    o.Source = dir / c.source;
    o.Destination = dir / c.destination;
    o.Exclude = c.exclude;
    std::string message = "stale";
    EXPECT_EQ(ValidateOptions(o, c.allow_missing_dest, &message, fs), c.message.empty()) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// A synchronize into a folder above its source purges the source's files; one into a folder
// below its source copies the earlier copies again, one level deeper each run.
TEST_F(ValidateOptionsTest, RefusesFoldersInsideEachOther) {
  zt::MakeDirs(dir_ / "src/backup/daily");
  zt::MakeDirs(dir_ / "src/Work/backup");
  // The path "x/data" is a prefix of "x/data2" as text, yet neither folder holds the other. A
  // check that compares raw prefixes without looking for a separator after them would refuse the
  // pair.
  zt::MakeDirs(dir_ / "x/data");
  zt::MakeDirs(dir_ / "x/data2");
  // An exclusion excuses a destination inside the source only when it names the first folder below
  // the source, as a whole name and in any ASCII letter case. For src/Work/backup that first
  // folder is Work, so excluding backup does not help. A source inside its destination is refused
  // whatever is excluded. A missing destination is judged by its resolved path: src/new/../../dst2
  // climbs two levels, ends beside src and is accepted.
  const OverlapCase cases[] = {
      {"destination inside the source", "src", "src/backup", "", false, kDestinationInside},
      {"destination deep inside the source", "src", "src/backup/daily", "", false,
       kDestinationInside},
      {"source inside the destination, purge would empty it", "x/data", "x", "", false,
       kSourceInside},
      {"source deep inside the destination", "src/backup/daily", "src", "", false, kSourceInside},
      {"missing destination below the source", "src", "src/new/deeper", "", true,
       kDestinationInside},
      {"missing destination reached through ..", "src", "dst/../src/new", "", true,
       kDestinationInside},
      {"missing destination whose .. climbs out of the source", "src", "src/new/../../dst2", "",
       true, ""},
      {"the same folder spelt with . and ..", "src", "src/./backup/..", "", false, kSameFolder},
      {"neighbours sharing a prefix of their text", "x/data", "x/data2", "", false, ""},
      {"neighbours sharing a prefix, destination missing", "x/data", "x/data2/new", "", true, ""},
      {"source below a neighbour sharing a prefix", "x/data2", "x/data", "", false, ""},
      {"first folder below the source excluded", "src", "src/backup", "tmp; backup", false, ""},
      {"excluded in other letter case", "src", "src/backup/daily", "BackUp", false, ""},
      {"missing destination in an excluded folder", "src", "src/backup/new", "backup", true, ""},
      {"missing first folder excluded", "src", "src/Snapshots/new", "snapshots", true, ""},
      {"only the first folder below the source counts", "src", "src/Work/backup", "backup", false,
       kDestinationInside},
      {"exclusions match whole names", "src", "src/backup", "back;backup2;*", false,
       kDestinationInside},
      {"an excluded source name does not excuse a source inside", "src/backup", "src", "backup",
       false, kSourceInside},
  };
  ExpectOverlaps(dir_, cases);
}

TEST_F(ValidateOptionsTest, FindsOverlapsThroughLinks) {
  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  zt::MakeDirs(dir_ / "src/backup");
  // The three links give one folder a second path, lead upwards out of dst, and lead from one name
  // inside the source to another.
  ASSERT_TRUE(zt::MakeSymlink(Src(), dir_ / "to_src"));
  // The destination dst/to_top is really the folder that holds src, so a path that looks like a
  // neighbour of the source contains it.
  ASSERT_TRUE(zt::MakeSymlink(dir_.path(), dir_ / "dst/to_top"));
  ASSERT_TRUE(zt::MakeSymlink(dir_ / "src/backup", dir_ / "src/to_backup"));
  // Both sides are resolved before they are compared, so the names of links play no part. With
  // src/to_backup as destination, excluding to_backup does not match, because the folder reached
  // is backup; excluding backup does.
  const OverlapCase cases[] = {
      {"the same folder through a link", "to_src", "src", "", false, kSameFolder},
      {"destination inside the source through a link", "src", "to_src/backup", "", false,
       kDestinationInside},
      {"missing destination inside the source through a link", "to_src", "src/new", "", true,
       kDestinationInside},
      {"source inside the destination through a link", "src", "dst/to_top", "", false,
       kSourceInside},
      // The scan never enters a link: what it would enter is the folder the link leads to.
      {"excluded by the real folder's name", "src", "src/to_backup/new", "backup", true, ""},
      {"a link's own name excuses nothing", "src", "src/to_backup", "to_backup", false,
       kDestinationInside},
      {"a link beside the source is no overlap", "to_src", "dst", "", false, ""},
  };
  ExpectOverlaps(dir_, cases);
}

// A bind mount shows one folder at two paths that no link resolution joins: only the folders'
// identities tell.
TEST_F(ValidateOptionsTest, FindsOverlapsThroughABindMount) {
#ifdef _WIN32
  GTEST_SKIP() << "no bind mounts on Windows";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  // Once real is mounted at bound, bound/data and real/data are one folder under two paths, each
  // free of links.
  zt::MakeDirs(dir_ / "real/data/backup");
  zt::MakeDirs(dir_ / "bound");
  const std::string bound = dir_ / "bound";
  // Even root can be refused a mount, for example inside a container, so a failure here skips the
  // test instead of failing it.
  if (::mount((dir_ / "real").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "mount --bind is not allowed here: " << ErrnoText(errno);
  // The guard runs when the test body ends, on any way out, and so before the fixture's temporary
  // folder is destroyed. Without it, clearing that folder would meet a live mount. MNT_DETACH
  // takes the mount out of the tree even when something still uses it.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{bound};
  // A destination that does not exist has no identity, so for bound/data/new the verdict has to
  // come from an existing folder above it: bound/data is real/data, the source. The exclusion
  // works across mounts too, since backup is the first folder below the source under either path.
  const OverlapCase cases[] = {
      {"the same folder at two mount points", "real/data", "bound/data", "", false, kSameFolder},
      {"destination inside the source", "bound", "real/data/backup", "", false, kDestinationInside},
      {"missing destination inside the source", "real/data", "bound/data/new", "", true,
       kDestinationInside},
      {"source inside the destination", "bound/data", "real", "", false, kSourceInside},
      {"excluded first folder", "bound/data", "real/data/backup", "BACKUP", false, ""},
      {"a neighbour of the mount", "bound/data", "dst", "", false, ""},
  };
  ExpectOverlaps(dir_, cases);
#endif
}

// Where no identity can be had, the resolved paths are compared as text, and a look-up that
// fails is no reason to refuse.
TEST_F(ValidateOptionsTest, WithoutIdentitiesComparesThePathsAsText) {
  zt::MakeDirs(dir_ / "src/backup");
  zt::MakeDirs(dir_ / "src2");
  FaultFileSystem fs;
  // Each identity look-up fails, so the check has nothing but the resolved paths to go by. The
  // cases still expect "." and "..", doubled separators, exclusions and shared prefixes to be
  // handled as before.
  fs.FailWhen(FaultFileSystem::Op::kFolderIdentity, [](const std::string&) { return true; });
  const OverlapCase cases[] = {
      {"destination inside the source", "src", "src/backup", "", false, kDestinationInside},
      {"missing destination inside the source", "src", "src/./new//deeper", "", true,
       kDestinationInside},
      {"source inside the destination", "src/backup", "src/backup/..", "", false, kSourceInside},
      {"excluded first folder", "src", "src/backup", "Backup", false, ""},
      {"neighbours sharing a prefix", "src", "src2", "", false, ""},
      {"unrelated folders", "src", "dst", "", false, ""},
  };
  ExpectOverlaps(dir_, cases, &fs);
  // This proves that identities were asked for at all. Without it the test would also pass if the
  // check never made the look-ups and the failure path were never taken.
  EXPECT_GT(fs.Calls(FaultFileSystem::Op::kFolderIdentity), 0);
}

// Share paths are compared as text, as the same-folder rule compares them.
TEST_F(ValidateOptionsTest, ComparesSharePathsAsText) {
  struct Case {
    const char* name;
    std::string source, destination, exclude, message;
  } cases[] = {
      {"destination inside the source", "//srv/share", "//srv/share/backup", "",
       kDestinationInside},
      {"source inside the destination", "//srv/share/data", "//srv/share", "", kSourceInside},
      {"other letter case and separators", "//Srv/Share/Data", R"(\\srv\share\DATA\sub)", "",
       kDestinationInside},
      {"the same folder with other separators", R"(\\srv\share\data)", "//SRV/share/data", "",
       kSameFolder},
      {"neighbours sharing a prefix", "//srv/share/data", "//srv/share/data2", "", ""},
      {"other shares", "//srv/share", "//srv/share2/x", "", ""},
      {"excluded first folder", "//srv/share", "//srv/share/Backup/daily", "backup", ""},
      {"a share beside a local folder", "//srv/share", Dst(), "", ""},
      {"a local folder beside a share", Src(), "//srv/share", "", ""},
  };
  // A user on both sides lifts the existence check for share paths, so these cases reach the
  // overlap rules without a server. The two local folders in the table exist, since a user name
  // does not excuse a local one.
  for (Case& c : cases) {
    TSyncOptions o;
    o.Source = c.source;
    o.SourceUser = "bob";
    o.Destination = c.destination;
    o.DestUser = "bob";
    o.Exclude = c.exclude;
    EXPECT_EQ(Check(o, false), c.message) << c.name;
  }
}

// The existence check is waived for a side only when its path is a share and its user is not
// blank: " bob " counts as a user, " \t" does not. Each side is judged by its own user, and the
// waiver covers existence alone, so one share given twice is still refused as the same folder.
TEST_F(ValidateOptionsTest, ASharePathWithAUserNeedNotBeReachable) {
  struct Case {
    const char* name;
    std::string source, source_user, destination, dest_user;
    std::string message;
  } cases[] = {
      {"share source with a user", "//nosuchserver/share/dir", "bob", Dst(), "", ""},
      {"backslash share source with a user", "\\\\nosuchserver\\share", " bob ", Dst(), "", ""},
      {"share source with a blank user must exist", "//nosuchserver/share", " \t", Dst(), "",
       "The source folder does not exist: //nosuchserver/share"},
      {"share destination with a user", Src(), "", "//nosuchserver/share/", "alice", ""},
      {"share destination without a user must exist", Src(), "", "//nosuchserver/share", "",
       "The destination folder does not exist: //nosuchserver/share"},
      {"a user name does not excuse a local folder", dir_ / "missing", "bob", Dst(), "",
       "The source folder does not exist: " + (dir_ / "missing")},
      {"two different shares", "//a/s", "u", "//b/s", "u", ""},
      {"the same share in other letter case", "//Server/Share", "u", "//server/share/", "u",
       "The source and destination are the same folder."},
  };
  for (Case& c : cases) {
    TSyncOptions o;
    o.Source = c.source;
    o.SourceUser = c.source_user;
    o.Destination = c.destination;
    o.DestUser = c.dest_user;
    EXPECT_EQ(Check(o, false), c.message) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The run

TEST(RunConstructionTest, NormalisesItsCopyOfTheOptions) {
  // The default log folder is built from this variable, so setting it makes the expected path
  // independent of the account that runs the test.
  ScopedEnv state("XDG_STATE_HOME", "/state/home");
  // Windows keeps its logs in one fixed folder.
  const std::string default_logs =
      kPathDelim == '/' ? "/state/home/Zemlo_Logs" : "C:\\Temp\\Zemlo_Logs";
  InlineInvoker invoker;
  struct Case {
    const char* name;
    std::string log_folder;
    bool delay;
    uint16_t days;
    std::string expected_log_folder;
    uint16_t expected_days;
  } cases[] = {
      {"empty log folder takes the default", "", false, 0, default_logs, 0},
      {"blank log folder takes the default", " \t", true, 0, default_logs, 7},
      {"log folder trimmed and without its separator", " /var/logs/ ", true, 3, "/var/logs", 3},
      {"one separator dropped", "/var/logs//", false, 12, "/var/logs/", 12},
      {"delayed deletion keeps its days", "/l", true, 30, "/l", 30},
  };
  for (const Case& c : cases) {
    TSyncOptions o;
    o.Source = " /src/ ";
    o.Destination = "\t/dst\\";
    o.LogFolder = c.log_folder;
    o.DelayDeletions = c.delay;
    o.DelayDays = c.days;
    zt::RunRecorder face;
    // The constructor alone does the normalising, so the values can be read back without a start,
    // and the folders named here need not exist.
    TSyncRun run(o, &face, &invoker);  // never started
    EXPECT_EQ(run.Options().Source, "/src") << c.name;
    EXPECT_EQ(run.Options().Destination, "/dst") << c.name;
    EXPECT_EQ(run.Options().LogFolder, c.expected_log_folder) << c.name;
    EXPECT_EQ(run.Options().DelayDays, c.expected_days) << c.name;
    EXPECT_EQ(run.Options().DelayDeletions, c.delay) << c.name;
  }
  EXPECT_EQ(DefaultLogFolder(), default_logs);
}

// ---------------------------------------------------------------------------------------------
// What a run raises to its face (whole runs through TSyncRun)

class RunOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::MakeDirs(src);
    zt::MakeDirs(dst);
  }
  // Rows carry size texts such as "1.00 KB", so the separator is pinned for the whole life of the
  // fixture.
  zt::DecimalSeparatorScope dot{'.'};
  zt::TempDir dir;
  // These are built from dir, and members are initialised in the order they are declared, so dir
  // has to stay above this line.
  std::string src = dir / "src", dst = dir / "dst", logs = dir / "logs";
};

// A compare that reuses a comparison of 50,005 new files (the first an older one of 1 KB) raises
// 50,000 rows and then one note, counting the rows also for a face that takes none.
TEST_F(RunOperationsTest, RowsAreCappedAndTheNoteIsLoggedOnce) {
  TEntryArray left;
  TEntry& a = left.Add("a");
  a.Status = TEntryStatus::Older;
  a.Size = 1024;
  // Together with "a" the loop makes kMaxRows + 5 entries, five more than may be raised as rows.
  // Entries added without a status count as New with size 0, which the check of the last row
  // relies on.
  for (int i = 1; i < kMaxRows + 5; ++i) {
    char name[16];
    // Five digits with leading zeros keep the names in the same order as text and as numbers, from
    // p00001 to p50004, all after "a".
    std::snprintf(name, sizeof name, "p%05d", i);
    left.Add(name);
  }
  TEntryArray right;
  right.Add("a").Status = TEntryStatus::Same;
  const std::string note =
      "NOTE: more than 50000 rows -- the rest are written only to the report and log files.";
  for (const bool takes_rows : {true, false}) {
    SCOPED_TRACE(takes_rows ? "a face that takes rows" : "a face that takes none");
    zt::RunResult r;
    r.takes_rows = takes_rows;
    zt::RunHooks hooks;
    hooks.before_start = [&](TSyncRun& run) {
      // The counts have to match what was added: kMaxRows + 5 on the left and the single "a" on
      // the right.
      run.ReuseComparison(zt::ComparisonOf(left, right, kMaxRows + 5, 1));
    };
    zt::RecordRun(&r, zt::BasicOptions(src, dst, logs), nullptr, nullptr, hooks);
    ASSERT_FALSE(r.summary.CouldNotRun);
    EXPECT_EQ(r.CountPrefix("NOTE: "), 1);
    EXPECT_THAT(r.log, Contains(note));
    if (!takes_rows) {
      EXPECT_TRUE(r.rows.empty());
      continue;
    }
    ASSERT_EQ(r.rows.size(), static_cast<std::size_t>(kMaxRows)) << "row 50001 raises no event";
    // The first row shows a size with its unit and the action "none", because an older file is not
    // copied unless Overwrite is set.
    EXPECT_EQ(r.rows[0], (zt::Row{1, TRowCode::Older, "Left", "Older", "1.00 KB", "none",
                                  JoinPath(src, "a")}));
    // An assertion that stops at the first wrong number keeps one shift in the numbering from
    // printing thousands of failures.
    for (int i = 0; i < kMaxRows; ++i) ASSERT_EQ(r.rows[i].no, i + 1);
    // "a" takes row 1, so the file numbered n sits in row n + 1, and row 50,000 is p49999.
    EXPECT_EQ(r.rows.back(), (zt::Row{kMaxRows, TRowCode::New, "Left", "New", "0 B", "to copy",
                                      JoinPath(src, "p49999")}));
    // The note follows the last row: it is logged when row 50,001 comes, not before.
    const auto last_rows = std::find_if(r.events.rbegin(), r.events.rend(),
                                        [](const auto& e) { return e.rfind("rows ", 0) == 0; });
    const auto note_at = std::find(r.events.begin(), r.events.end(), "log " + note);
    ASSERT_NE(note_at, r.events.end());
    // The base of a reverse iterator points one past the element found, so the left side is the
    // last rows event's index plus one. The added one on the right evens this out, and the check
    // says that the rows event comes before the note.
    EXPECT_LT(last_rows.base() - r.events.begin(), note_at - r.events.begin() + 1);
  }
}

// A question reaches the face with its kind and its whole text, and the face's answer decides;
// a face without an answer of its own (TRunObserver's) answers Yes, whatever an earlier run's
// face answered.
TEST_F(RunOperationsTest, AskAnswersYesWithoutAHandler) {
  struct Case {
    const char* name;
    bool missing_destination;  // else a purge of all three files of the destination
    // The first flag says whether the face gives an answer of its own, the second what it is. In
    // the second case the stored answer is No but is not given, and the run goes on, so the Yes
    // comes from the default.
    bool answers, answer;
    AskKind kind;
    const char* question_start;
    bool went_on;
  } cases[] = {
      {"create, answered No", true, true, false, AskKind::kCreateDestination,
       "The destination folder does not exist:", false},
      {"create, no answer of the face's own", true, false, false, AskKind::kCreateDestination,
       "The destination folder does not exist:", true},
      {"mass deletion, answered No", false, true, false, AskKind::kMassDeletion,
       "DELETE 3 of the 3 files on the destination", false},
      {"mass deletion, answered Yes", false, true, true, AskKind::kMassDeletion,
       "DELETE 3 of the 3 files on the destination", true},
  };
  // Each case works in its own folders, because an accepted question creates the destination or
  // empties it and would change what the next case finds.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir / ("ask" + std::to_string(n++));
    const std::string from = base + "/src", to = base + "/dst";
    zt::MakeDirs(from);
    if (!c.missing_destination) {
      // The source stays empty, so a purge would delete all three files, which is what brings up
      // the mass deletion question.
      for (const char* name : {"x1", "x2", "x3"}) zt::WriteFile(to + "/" + name, "x");
    }
    TSyncOptions o = zt::BasicOptions(from, to, logs, TSyncMode::Synchronize);
    o.Purge = !c.missing_destination;
    zt::RunResult r;
    r.answers_questions = c.answers;
    r.answer = c.answer;
    zt::RecordRun(&r, o);
    // Exactly one question of the expected kind may come. The check stops the test otherwise,
    // since the next lines read the first question.
    ASSERT_EQ(r.question_kinds, std::vector<AskKind>{c.kind});
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_THAT(r.questions[0], HasSubstr(c.question_start));
    // Answering No ends the run as one that could not run, and the destination keeps its state:
    // not created in one kind of case, still holding x1 in the other.
    EXPECT_EQ(r.summary.CouldNotRun, !c.went_on);
    if (c.missing_destination) {
      EXPECT_EQ(zt::PathExists(to), c.went_on);
    } else {
      EXPECT_EQ(r.summary.PurgedCount, c.went_on ? 3 : 0);
      EXPECT_EQ(zt::PathExists(to + "/x1"), !c.went_on);
    }
  }
}

// The events of a synchronize of one file reach the face in the order the run raised them, each
// with its arguments: the status with the counts so far, the row before the events after it, the
// copy's progress, its row's result; and a face that takes none of the lines, rows, row progress
// or row results gets none of them and the same run.
TEST_F(RunOperationsTest, EventsReachTheFaceInOrderWithTheirArguments) {
  zt::WriteFile(src + "/f.txt", "content");
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "a face that takes every event" : "a face that takes few");
    // The first pass copies the file, so the destination is emptied again; otherwise the second
    // pass would find the pair the same and copy nothing.
    std::filesystem::remove_all(dst);
    zt::MakeDirs(dst);
    // A local class cannot read the loop's variable, so the face has a member of the same name,
    // which is set before the run starts.
    struct Face : zt::RunResult {
      bool takes = true;
      bool TakesLogLines() const override { return takes; }
      bool TakesRows() const override { return takes; }
      bool TakesRowProgress() const override { return takes; }
      bool TakesRowResults() const override { return takes; }
    } r;
    r.takes = takes;
    zt::RecordRun(&r, zt::BasicOptions(src, dst, logs, TSyncMode::Synchronize));
    ASSERT_EQ(r.finished, 1);
    EXPECT_FALSE(r.summary.CouldNotRun);
    EXPECT_EQ(r.summary.CopiedCount, 1);
    EXPECT_EQ(zt::ReadFile(dst + "/f.txt"), "content");
    // Gives the position of the first event with exactly this text, or the size of the list when
    // there is none. That is why the result event is compared with end further down before its
    // position is used.
    auto at = [&](const std::string& event) {
      return std::find(r.events.begin(), r.events.end(), event) - r.events.begin();
    };
    auto count = [&](const std::string& start) {
      return std::count_if(r.events.begin(), r.events.end(),
                           [&](const std::string& e) { return e.rfind(start, 0) == 0; });
    };
    const std::string path = JoinPath(src, "f.txt");
    const auto end = static_cast<std::ptrdiff_t>(r.events.size());
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "finished");
    EXPECT_LT(at("status Scanning source and destination... (0 new)"),
              at("status Listing differences... (1 new)"))
        << "a status carries the counts so far";
    // The status texts, the overall progress and the final event reach both faces. The checks up
    // to here hold for either, and those after the early exit need a face that takes everything.
    EXPECT_GT(count("progress "), 0);
    if (!takes) {
      EXPECT_EQ(count("log "), 0);
      EXPECT_EQ(count("rows "), 0);
      EXPECT_EQ(count("result "), 0);
      EXPECT_TRUE(r.row_progress.empty());
      continue;
    }
    EXPECT_EQ(count("rows 1"), 1);
    EXPECT_GT(at("rows 1"), at("status Listing differences... (1 new)"));
    // The event's text joins the path, the word for the result and the number of the row code, so
    // the code is cast to a number to build the same text.
    const auto result =
        at("result " + path + " copied " + std::to_string(static_cast<int>(TRowCode::Done)));
    EXPECT_LT(result, end) << ::testing::PrintToString(r.events);
    EXPECT_LT(at("rows 1"), result);
    EXPECT_EQ(count("log Info -- Copied: " + path + " ==> "), 1);
    // The copy's progress names the source file's row, and ends at 100 percent.
    ASSERT_FALSE(r.row_progress.empty());
    for (const auto& [p, percent] : r.row_progress) EXPECT_EQ(p, path);
    EXPECT_EQ(r.row_progress.back().second, 100);
  }
}

// ---------------------------------------------------------------------------------------------
// Exclusions

TEST(ExclusionTest, WholeNamesIgnoringAsciiCaseWithoutWildcards) {
  struct Case {
    const char* exclude;
    std::vector<const char*> excluded;
    std::vector<const char*> kept;
  } cases[] = {
      {"", {}, {"a", "", "x"}},
      {" ; ;; ", {}, {"", " ", ";"}},
      {"a; B ;;c", {"a", "A", "b", "B", "c", "C"}, {"d", " B ", "ab", "a; B", "", "bb"}},
      {"*.tmp;fil?.txt", {"*.tmp", "*.TMP", "fil?.txt"}, {"x.tmp", "file.txt", ".tmp"}},
      {"sub/x;Thumbs.db", {"thumbs.DB", "sub/x"}, {"x", "sub", "Thumbs"}},
      {"\tnode_modules\r\n;.git", {"NODE_MODULES", ".GIT"}, {"node_modules\r\n", "git"}},
      {"\xC3\x84rger", {"\xC3\x84RGER", "\xC3\x84rger"}, {"\xC3\xA4rger"}},
  };
  for (const Case& c : cases) {
    // A step context without an exclusion set excludes nothing.
    EXPECT_FALSE(TStepContext{}.IsExcluded(c.excluded.empty() ? "a" : c.excluded[0]));
    const std::set<std::string, std::less<>> names = ExcludeNameSet(c.exclude);
    EXPECT_EQ(ExcludeNameSet(c.exclude), names) << "made twice, the same set";
    EXPECT_EQ(!names.empty(), !c.excluded.empty()) << c.exclude;
    TStepContext ctx;
    // The context holds a pointer to the set and not a copy, so the set must live at least as long
    // as the context; here it is declared first and destroyed last.
    ctx.exclusions = &names;
    for (const char* name : c.excluded) {
      // The plain function and the step context must both exclude the name; in the loop below,
      // neither may.
      EXPECT_TRUE(IsExcludedName(names, name) && ctx.IsExcluded(name))
          << "exclude \"" << c.exclude << "\", name \"" << name << "\"";
    }
    for (const char* name : c.kept) {
      EXPECT_FALSE(IsExcludedName(names, name) || ctx.IsExcluded(name))
          << "exclude \"" << c.exclude << "\", name \"" << name << "\"";
    }
  }
}

// A path matches when it equals a folder or goes on with a separator after it, letter case aside.
// So a/b/c lies below a/B, while a/bc merely starts with the same letters, and a is above the
// folder, not below it.
TEST(IsAtOrBelowTest, ComparesWholeFolderPartsByKey) {
  const std::vector<std::string> folders = {zt::Native("a/B"), "x"};
  const std::pair<std::string, bool> cases[] = {
      {"a/B", true}, {"A/b", true}, {"a/b/c", true}, {"a/bc", false},
      {"a", false},  {"x/y", true}, {"xy", false},   {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(IsAtOrBelow(zt::Native(path), folders), expected) << path;
  }
  // An empty folder name stands for the root and holds any path, whereas an empty list of folders
  // holds none.
  EXPECT_TRUE(IsAtOrBelow("anything/at/all", {""})) << "\"\" is the root";
  EXPECT_FALSE(IsAtOrBelow("a", {}));
}

// --- Marking a pair in a stored comparison ---------------------------------------------------

// (Moved from the window's tests: the stored comparison is now the engine's TComparison.)
class ComparisonSkipFileTest : public ::testing::Test {
 protected:
  // A comparison of four source entries of which the first count are valid.
  static TComparison Made(int32_t count) {
    auto data = std::make_unique<TComparisonData>();
    // Two of the names differ only in letter case and share one key, so a test can tell a match by
    // exact spelling from a match by key.
    for (const char* rel : {"a.txt", "Dir/B.txt", "dir/b.txt", "c.txt"}) {
      data->left.Add(rel).Status = TEntryStatus::Newer;
    }
    // The array holds four entries whatever the count is; the count alone says how many of them
    // from the front are valid.
    data->left_count = count;
    return TComparison(std::move(data));
  }
  // The reference points into the comparison's own data, so it must not be used after the
  // comparison is gone.
  static const TEntryArray& Left(const TComparison& c) { return c.Data()->left; }
};

TEST_F(ComparisonSkipFileTest, MarksTheEntrySpelledExactlyAsSame) {
  TComparison c = Made(4);
  // The entry at index 1 has the same key and comes first, so a search by key alone would mark the
  // wrong file. The exact spelling has to win, which marks index 2.
  EXPECT_TRUE(c.SkipFile("dir/b.txt"));
  EXPECT_EQ(Left(c)[1].Status, TEntryStatus::Newer);  // its twin in other letter case stays
  EXPECT_EQ(Left(c)[2].Status, TEntryStatus::Same);
  EXPECT_TRUE(c.SkipFile("A.TXT"));  // no exact spelling: the key decides
  EXPECT_EQ(Left(c)[0].Status, TEntryStatus::Same);
}

TEST_F(ComparisonSkipFileTest, LooksOnlyAtTheValidEntriesAndMissesSilently) {
  // With a count of three, c.txt at index 3 is in the array but not valid, and a search for it
  // must fail as it does for a name that is not there.
  TComparison c = Made(3);
  EXPECT_FALSE(c.SkipFile("c.txt"));  // beyond the count
  EXPECT_FALSE(c.SkipFile("none.txt"));
  // The loop goes over the whole array, past the count too, to show that a miss changes no entry,
  // not even the one beyond the valid range.
  for (const TEntry& e : Left(c)) EXPECT_EQ(e.Status, TEntryStatus::Newer) << e.RelPath();
  EXPECT_FALSE(TComparison().SkipFile("a.txt"));  // an empty comparison holds nothing
}

}  // namespace
}  // namespace zemlo
