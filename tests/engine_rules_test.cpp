// Tests of the run records' rules that need no scan: the option check, the worker count, the
// size and status texts, the row codes and planned actions, the run object's normalisation of its
// options, its run operations (row cap, questions) and the exclusion set.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/fault_file_system.h"
#include "platform/invoker.h"
#include "platform/locale_info.h"
#include "platform/xdg.h"
#include "usync.h"
#include "tests/support/run_lists.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/comparison.h"

namespace zemlo {
namespace {

using zemlo::testing::ScopedEnv;

namespace zt = zemlo::testing;

// ---------------------------------------------------------------------------------------------
// Helpers that need no run

TEST(EffectiveCopyThreadsTest, ClampsToOneToFiveWithFourForNone) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 4}, {-3, 4}, {INT32_MIN, 4}, {1, 1}, {3, 3}, {5, 5}, {6, 5}, {9, 5}, {INT32_MAX, 5},
  };
  for (const auto& [requested, effective] : cases) {
    TSyncOptions o;
    o.CopyThreads = requested;
    EXPECT_EQ(EffectiveCopyThreads(o), effective) << requested;
  }
}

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
    zt::DecimalSeparatorScope dot('.');
    for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  }
  zt::DecimalSeparatorScope comma(',');
  EXPECT_EQ(SizeText(1024), "1,00 KB");
  EXPECT_EQ(SizeText(kMB), "1,00 MB");
  EXPECT_EQ(SizeText(3 * kGB + kGB / 2), "3,50 GB");
  EXPECT_EQ(SizeText(1023), "1023 B");
}

TEST(StatusNameTest, DisplayNamesAndEmptyForOtherValues) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "New"},        {1, "Newer"}, {2, "Older"}, {3, "Same"}, {4, "Unknown"},
      {5, "Right-only"}, {6, ""},      {-1, ""},     {255, ""},   {INT32_MAX, ""},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(StatusName(value), name) << value;
    if (value >= 0 && value <= 255) {
      EXPECT_EQ(StatusName(static_cast<TEntryStatus>(value)), name) << value;
    }
  }
}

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
  InlineInvoker invoker;
  for (const Case& c : cases) {
    const int s = static_cast<int>(c.status);
    bool listed = !c.listed_plain;
    EXPECT_EQ(RowCodeForStatus(c.status, false, &listed), c.code) << s;
    EXPECT_EQ(listed, c.listed_plain) << s;
    listed = !c.listed_show_same;
    EXPECT_EQ(RowCodeForStatus(c.status, true, &listed), c.code) << s;
    EXPECT_EQ(listed, c.listed_show_same) << s;
    // The run's method reads its own ShowSame.
    TSyncOptions o;
    o.ShowSame = true;
    TSyncThread run(o, &invoker);
    listed = false;
    EXPECT_EQ(run.RowCodeForStatus(c.status, &listed), c.code) << s;
    EXPECT_EQ(listed, c.listed_show_same) << s;
  }
}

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
  InlineInvoker invoker;
  for (const Case& c : cases) {
    TSyncOptions o;
    o.Overwrite = c.overwrite;
    o.CopyEmptyDirs = c.copy_empty_dirs;
    TSyncThread run(o, &invoker);
    EXPECT_EQ(run.PlannedActionText(c.kind, c.status), c.action)
        << "kind " << static_cast<int>(c.kind) << " status " << static_cast<int>(c.status)
        << " overwrite " << c.overwrite << " empty dirs " << c.copy_empty_dirs;
  }
}

TEST(TextHelpersTest, TrimLowerAndFolderNormalisation) {
  EXPECT_EQ(TrimText(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(TrimText("\x7f"
                     "x"),
            "\x7f"
            "x")
      << "only codes 0 to 32 are trimmed";
  EXPECT_EQ(LowerAscii("AbZ-\xC3\x84"), "abz-\xC3\x84") << "only ASCII letters are lowered";
  EXPECT_TRUE(SameTextIgnoringAsciiCase("/Data/X", "/data/x"));
  EXPECT_FALSE(SameTextIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(SameTextIgnoringAsciiCase("ab", "abc"));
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
  void SetUp() override {
    zt::MakeDirs(dir_ / "src");
    zt::MakeDirs(dir_ / "dst");
  }
  // Runs the check; returns the message ("" when it passed, checked against the result).
  std::string Check(TSyncOptions& o, bool allow_missing_dest) {
    std::string message = "stale";
    const bool ok = ValidateOptions(o, allow_missing_dest, &message);
    EXPECT_EQ(ok, message.empty()) << message;
    return message;
  }
  std::string Src() const { return dir_ / "src"; }
  std::string Dst() const { return dir_ / "dst"; }
  zt::TempDir dir_;
};

TEST_F(ValidateOptionsTest, ReportsTheFirstBrokenRule) {
  const std::string missing = dir_ / "missing";
  zt::WriteFile(dir_ / "file", "x");
  struct Case {
    const char* name;
    std::string source, destination;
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
  o.Source = "  " + Src() + "/\t";
  o.Destination = Dst() + "\\";
  o.LogFolder = " /logs/ ";
  EXPECT_EQ(Check(o, false), "");
  EXPECT_EQ(o.Source, Src());
  EXPECT_EQ(o.Destination, Dst());
  EXPECT_EQ(o.LogFolder, " /logs/ ") << "the log folder is the run's business";
}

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
  std::string source, destination;
  std::string exclude;
  bool allow_missing_dest;
  std::string message;
};

// Checks the folders of each case (below dir) through fs: accepted when its message is empty,
// refused with its message otherwise.
void ExpectOverlaps(const zt::TempDir& dir, std::span<const OverlapCase> cases,
                    FileSystem* fs = FileSystem::Default()) {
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
  zt::MakeDirs(dir_ / "x/data");
  zt::MakeDirs(dir_ / "x/data2");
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
  ASSERT_TRUE(zt::MakeSymlink(Src(), dir_ / "to_src"));
  ASSERT_TRUE(zt::MakeSymlink(dir_.path(), dir_ / "dst/to_top"));
  ASSERT_TRUE(zt::MakeSymlink(dir_ / "src/backup", dir_ / "src/to_backup"));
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
  zt::MakeDirs(dir_ / "real/data/backup");
  zt::MakeDirs(dir_ / "bound");
  const std::string bound = dir_ / "bound";
  if (::mount((dir_ / "real").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "mount --bind is not allowed here: " << ErrnoText(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{bound};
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
// The run object

TEST(RunConstructionTest, NormalisesItsCopyOfTheOptions) {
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
    TSyncThread run(o, &invoker);
    EXPECT_EQ(run.Options().Source, "/src") << c.name;
    EXPECT_EQ(run.Options().Destination, "/dst") << c.name;
    EXPECT_EQ(run.Options().LogFolder, c.expected_log_folder) << c.name;
    EXPECT_EQ(run.Options().DelayDays, c.expected_days) << c.name;
    EXPECT_EQ(run.Options().DelayDeletions, c.delay) << c.name;
  }
  EXPECT_EQ(DefaultLogFolder(), default_logs);
}

// Records the events of a run.
struct Recorder {
  using Row = zt::Row;
  std::vector<Row> rows;
  std::vector<std::string> log;
  std::vector<std::string> questions;

  void Attach(TSyncThread& run) {
    run.OnRowAdded = [this](int32_t no, TRowCode code, const std::string& side,
                            const std::string& status, const std::string& size,
                            const std::string& action, const std::string& path) {
      rows.push_back({no, code, side, status, size, action, path});
    };
    run.OnLog = [this](const std::string& line) { log.push_back(line); };
  }
};

TEST(RunOperationsTest, RowsAreCappedAndTheNoteIsLoggedOnce) {
  InlineInvoker invoker;
  TSyncOptions o;
  TSyncThread run(o, &invoker);
  Recorder rec;
  rec.Attach(run);
  TEntryArray entries;
  entries.Add("a");
  entries.Add("p");
  TEntry& a = entries[0];
  a.Status = TEntryStatus::Older;
  a.Size = 1024;
  const TEntry& p = entries[1];
  run.AddRow(TRowCode::Older, TRowSide::Left, a, "none", "/src");
  ASSERT_EQ(rec.rows.size(), 1u);
  const Recorder::Row& first = rec.rows[0];
  EXPECT_EQ(first.no, 1);
  EXPECT_EQ(first.code, TRowCode::Older);
  EXPECT_EQ(first.side, "Left");
  EXPECT_EQ(first.status, "Older");
  EXPECT_EQ(first.size, "1.00 KB");
  EXPECT_EQ(first.action, "none");
  EXPECT_EQ(first.path, JoinPath("/src", "a"));

  for (int i = 1; i < kMaxRows; ++i)
    run.AddRow(TRowCode::New, TRowSide::Left, p, "to copy", "/src");
  EXPECT_EQ(rec.rows.size(), static_cast<std::size_t>(kMaxRows));
  EXPECT_EQ(rec.rows.back().no, kMaxRows);
  EXPECT_TRUE(rec.log.empty());

  for (int i = 0; i < 5; ++i) run.AddRow(TRowCode::New, TRowSide::Left, p, "to copy", "/src");
  EXPECT_EQ(rec.rows.size(), static_cast<std::size_t>(kMaxRows)) << "row 50001 raises no event";
  EXPECT_EQ(rec.log, std::vector<std::string>{"NOTE: more than 50000 rows -- the rest are "
                                              "written only to the report and log files."});
  EXPECT_EQ(run.RowsRaised(), kMaxRows + 1);
}

TEST(RunOperationsTest, RowsCountWithoutAHandler) {
  InlineInvoker invoker;
  TSyncOptions o;
  TSyncThread run(o, &invoker);
  TEntryArray entries;
  const TEntry& p = entries.Add("p");
  for (int i = 0; i < 3; ++i) run.AddRow(TRowCode::New, TRowSide::Left, p, "to copy", "/src");
  Recorder rec;
  rec.Attach(run);
  run.AddRow(TRowCode::New, TRowSide::Left, p, "to copy", "/src");
  ASSERT_EQ(rec.rows.size(), 1u);
  EXPECT_EQ(rec.rows[0].no, 4);
}

TEST(RunOperationsTest, AskAnswersYesWithoutAHandler) {
  InlineInvoker invoker;
  TSyncOptions o;
  TSyncThread run(o, &invoker);
  EXPECT_TRUE(run.Ask(AskKind::kCreateDestination, "Create it?"));
  EXPECT_EQ(run.LastQuestion().Text, "Create it?");

  std::vector<std::string> asked;
  std::vector<AskKind> kinds;
  run.OnAsk = [&](const TQuestion& q) {
    asked.push_back(q.Text);
    kinds.push_back(q.Kind);
    return q.Text == "yes please";
  };
  EXPECT_FALSE(run.Ask(AskKind::kMassDeletion, "Delete everything?"));
  EXPECT_TRUE(run.Ask(AskKind::kCreateDestination, "yes please"));
  EXPECT_EQ(asked, (std::vector<std::string>{"Delete everything?", "yes please"}));
  EXPECT_EQ(kinds, (std::vector<AskKind>{AskKind::kMassDeletion, AskKind::kCreateDestination}));
  EXPECT_EQ(run.LastQuestion().Text, "yes please");
  run.OnAsk = nullptr;
  EXPECT_TRUE(run.Ask(AskKind::kMassDeletion, "again?"))
      << "the answer of an earlier handler is not kept";
}

TEST(RunOperationsTest, EventsWithoutHandlersAreSkippedAndOthersPassTheirArguments) {
  InlineInvoker invoker;
  TSyncOptions o;
  o.Source = "/src";
  TSyncThread run(o, &invoker);
  // Nothing assigned: nothing happens, nothing breaks.
  run.Log("Info -- x");
  run.SetStatus("Scanning...");
  run.SetRowResult("/p", "copied", TRowCode::Done);
  run.SetProgress(1, 2);
  run.RaiseRowProgress("p", 50);

  std::vector<std::string> seen;
  run.Summary().NewCount = 17;
  run.OnLog = [&](const std::string& line) { seen.push_back("log " + line); };
  run.OnStatus = [&](const std::string& text, const TSyncSummary& s) {
    seen.push_back("status " + text + " " + std::to_string(s.NewCount));
  };
  run.OnRowResult = [&](const std::string& path, const std::string& result, TRowCode code) {
    seen.push_back("result " + path + " " + result + " " + std::to_string(static_cast<int>(code)));
  };
  run.OnProgress = [&](int32_t pos, int32_t max) {
    seen.push_back("progress " + std::to_string(pos) + "/" + std::to_string(max));
  };
  run.OnRowProgress = [&](const std::string& path, int32_t percent) {
    seen.push_back("row progress " + path + " " + std::to_string(percent));
  };
  run.Log("Info -- x");
  run.SetStatus("Scanning...");
  run.SetRowResult("/p", "copied", TRowCode::Done);
  run.SetProgress(1, 2);
  run.RaiseRowProgress("p", 50);
  EXPECT_EQ(seen, (std::vector<std::string>{"log Info -- x", "status Scanning... 17",
                                            "result /p copied 6", "progress 1/2",
                                            "row progress " + JoinPath("/src", "p") + " 50"}));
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
  InlineInvoker invoker;
  for (const Case& c : cases) {
    TSyncOptions o;
    o.Exclude = c.exclude;
    TSyncThread run(o, &invoker);
    EXPECT_FALSE(run.HasExclusions()) << "the set is filled by BuildExcludeList";
    EXPECT_FALSE(run.IsExcluded(c.excluded.empty() ? "a" : c.excluded[0]));
    run.BuildExcludeList();
    run.BuildExcludeList();  // building twice gives the same set
    EXPECT_EQ(run.HasExclusions(), !c.excluded.empty()) << c.exclude;
    for (const char* name : c.excluded) {
      EXPECT_TRUE(run.IsExcluded(name))
          << "exclude \"" << c.exclude << "\", name \"" << name << "\"";
    }
    for (const char* name : c.kept) {
      EXPECT_FALSE(run.IsExcluded(name))
          << "exclude \"" << c.exclude << "\", name \"" << name << "\"";
    }
  }
}

TEST(IsAtOrBelowTest, ComparesWholeFolderPartsByKey) {
  const std::vector<std::string> folders = {zt::Native("a/B"), "x"};
  const std::pair<std::string, bool> cases[] = {
      {"a/B", true}, {"A/b", true}, {"a/b/c", true}, {"a/bc", false},
      {"a", false},  {"x/y", true}, {"xy", false},   {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(TSyncThread::IsAtOrBelow(zt::Native(path), folders), expected) << path;
  }
  EXPECT_TRUE(TSyncThread::IsAtOrBelow("anything/at/all", {""})) << "\"\" is the root";
  EXPECT_FALSE(TSyncThread::IsAtOrBelow("a", {}));
}

// --- Marking a pair in a stored comparison ---------------------------------------------------

// (Moved from the window's tests: the stored comparison is now the engine's TComparison.)
class ComparisonSkipFileTest : public ::testing::Test {
 protected:
  // A comparison of four source entries of which the first count are valid.
  static TComparison Made(int32_t count) {
    auto data = std::make_unique<TComparisonData>();
    for (const char* rel : {"a.txt", "Dir/B.txt", "dir/b.txt", "c.txt"}) {
      data->left.Add(rel).Status = TEntryStatus::Newer;
    }
    data->left_count = count;
    return TComparison(std::move(data));
  }
  static const TEntryArray& Left(const TComparison& c) { return c.Data()->left; }
};

TEST_F(ComparisonSkipFileTest, MarksTheEntrySpelledExactlyAsSame) {
  TComparison c = Made(4);
  EXPECT_TRUE(c.SkipFile("dir/b.txt"));
  EXPECT_EQ(Left(c)[1].Status, TEntryStatus::Newer);  // its twin in other letter case stays
  EXPECT_EQ(Left(c)[2].Status, TEntryStatus::Same);
  EXPECT_TRUE(c.SkipFile("A.TXT"));  // no exact spelling: the key decides
  EXPECT_EQ(Left(c)[0].Status, TEntryStatus::Same);
}

TEST_F(ComparisonSkipFileTest, LooksOnlyAtTheValidEntriesAndMissesSilently) {
  TComparison c = Made(3);
  EXPECT_FALSE(c.SkipFile("c.txt"));  // beyond the count
  EXPECT_FALSE(c.SkipFile("none.txt"));
  for (const TEntry& e : Left(c)) EXPECT_EQ(e.Status, TEntryStatus::Newer) << e.RelPath();
  EXPECT_FALSE(TComparison().SkipFile("a.txt"));  // an empty comparison holds nothing
}

}  // namespace
}  // namespace zemlo
