// Tests of the platform layer that need no second thread: the clock and packed file times, the
// decimal separator, the XDG folders, the POSIX file system on real temporary folders and the
// fault-injecting wrapper. The Windows build runs the cases that hold on both systems: the
// others need time zones from TZ, modes, FIFOs, links, unnamed files or other users.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "tests/support/fault_file_system.h"
#ifndef _WIN32
#include "platform/posix/file_system_internal_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/folder_lock_posix.h"
#endif
#include "platform/locale_info.h"
#include "platform/memory_blocks.h"
#include "platform/spawn.h"
#include "platform/whole_file.h"
#ifdef _WIN32
#include "platform/win/win_text.h"
#endif
#include "platform/xdg.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using zemlo::testing::ScopedEnv;
using zemlo::testing::Utc;

namespace zt = zemlo::testing;

#ifndef _WIN32
// Switches the local time zone for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_("TZ", tz) { ::tzset(); }

 private:
  struct Retz {
    ~Retz() { ::tzset(); }
  } retz_;  // destroyed after env_ has put TZ back
  ScopedEnv env_;
};
#endif

std::uint32_t Fat(int y, int mo, int d, int h, int mi, int s) {
  return (static_cast<std::uint32_t>((y - 1980) << 9 | mo << 5 | d) << 16) |
         static_cast<std::uint32_t>(h << 11 | mi << 5 | s / 2);
}

std::string Text(const LocalDateTime& t) { return FormatDateTime(t, "yyyy-mm-dd hh:nn:ss"); }

// ---------------------------------------------------------------------------------------------
// Dates and times

TEST(FormatDateTimeTest, PatternsAndLiterals) {
  LocalDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 3;
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-03-07 09:05:03"},
      {"yyyymmdd", "20240307"},
      {"yyyymmdd-hhnnss", "20240307-090503"},
      {"", ""},
      // Letters that are no field, and single or triple field letters, stand for themselves.
      {"Log of yyyy (y, yy?) m.d", "Log of 2024 (y, yy?) m.d"},
      {"mmm", "03m"},
      {"ddddd", "0707d"},
      {"hhnn/ss x", "0905/03 x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(t, c.pattern), c.expected) << "pattern \"" << c.pattern << "\"";
  }
  LocalDateTime late;
  late.year = 2107;
  late.month = 12;
  late.day = 31;
  late.hour = 23;
  late.minute = 59;
  late.second = 58;
  EXPECT_EQ(Text(late), "2107-12-31 23:59:58");
}

#ifndef _WIN32
TEST(PackedTimeTest, KnownMomentsInUtc) {
  ScopedZone zone("UTC");
  struct Case {
    const char* name;
    std::int64_t epoch;
    std::uint32_t packed;
  } cases[] = {
      {"first packable second", Utc(1980, 1, 1, 0, 0, 0), 0x00210000u},
      {"odd second truncated to the 2 s step", Utc(1980, 1, 1, 0, 0, 1), 0x00210000u},
      {"an ordinary moment", Utc(2024, 3, 7, 9, 5, 3), 0x586748A1u},
      {"same moment, even second", Utc(2024, 3, 7, 9, 5, 2), 0x586748A1u},
      {"leap day", Utc(2024, 2, 29, 23, 59, 59), Fat(2024, 2, 29, 23, 59, 58)},
      {"last packable second", Utc(2107, 12, 31, 23, 59, 59), Fat(2107, 12, 31, 23, 59, 58)},
      {"one second before 1980", Utc(1979, 12, 31, 23, 59, 59), 0},
      {"the epoch", 0, 0},
      {"before the epoch", -86400 * 365, 0},
      {"first second of 2108", Utc(2108, 1, 1, 0, 0, 0), 0},
      {"far future", Utc(2500, 6, 1, 12, 0, 0), 0},
      {"earliest moment", INT64_MIN, 0},
      {"latest moment", INT64_MAX, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackFatTime(c.epoch), c.packed) << c.name;
  }
  EXPECT_EQ(Fat(2024, 3, 7, 9, 5, 3), 0x586748A1u);  // the helper agrees with the hand-packed value
}

TEST(PackedTimeTest, HonoursTheLocalZone) {
  const std::int64_t moment = Utc(2024, 7, 1, 22, 30, 10);
  {
    ScopedZone zone("UTC");
    EXPECT_EQ(PackFatTime(moment), Fat(2024, 7, 1, 22, 30, 10));
  }
  {
    // Central European summer time: two hours ahead, across midnight into the next day.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(PackFatTime(moment), Fat(2024, 7, 2, 0, 30, 10));
  }
  {
    ScopedZone zone("<-0330>3:30");
    EXPECT_EQ(PackFatTime(moment), Fat(2024, 7, 1, 19, 0, 10));
  }
  {
    // Local 1980-01-01 00:30 is still 1979 in UTC, and the other way round.
    ScopedZone zone("<+01>-1");
    EXPECT_EQ(PackFatTime(Utc(1979, 12, 31, 23, 30, 0)), Fat(1980, 1, 1, 0, 30, 0));
    EXPECT_EQ(PackFatTime(Utc(2107, 12, 31, 23, 30, 0)), 0u);
  }
  {
    // The zones farthest from UTC move the packable range by most of a day either way.
    ScopedZone east("<+14>-14");
    EXPECT_EQ(PackFatTime(Utc(1979, 12, 31, 10, 0, 0)), Fat(1980, 1, 1, 0, 0, 0));
    EXPECT_EQ(PackFatTime(Utc(2107, 12, 31, 10, 0, 0)), 0u);
  }
  {
    ScopedZone west("<-12>12");
    EXPECT_EQ(PackFatTime(Utc(2108, 1, 1, 11, 59, 59)), Fat(2107, 12, 31, 23, 59, 58));
    EXPECT_EQ(PackFatTime(Utc(1980, 1, 1, 11, 0, 0)), 0u);
  }
}
#endif

TEST(PackedTimeTest, UnpackIsTheInverseOfPack) {
  struct Case {
    std::uint32_t packed;
    const char* text;
  } cases[] = {
      {0x00210000u, "1980-01-01 00:00:00"},
      {0x586748A1u, "2024-03-07 09:05:02"},
      {Fat(2107, 12, 31, 23, 59, 58), "2107-12-31 23:59:58"},
      {Fat(1999, 12, 31, 12, 0, 30), "1999-12-31 12:00:30"},
  };
  for (const Case& c : cases) {
    const LocalDateTime t = UnpackFatTime(c.packed);
    EXPECT_EQ(Text(t), c.text);
    EXPECT_EQ(PackFatTime(t), c.packed) << c.text;
  }
  LocalDateTime early = UnpackFatTime(0x00210000u);
  early.year = 1979;
  EXPECT_EQ(PackFatTime(early), 0u);
  early.year = 2108;
  EXPECT_EQ(PackFatTime(early), 0u);
}

#ifndef _WIN32
// PackFatTime(epoch) works from a per-thread cache of the last quarter hour it converted; it must
// agree with a full conversion for every moment, also around changes of the zone's offset and
// across zones whose offsets or changes do not fall on whole hours.
TEST(PackedTimeTest, CachedPackingAgreesWithFullConversion) {
  struct Zone {
    const char* tz;
    std::int64_t change;  // a moment near which the offset changes (0: none)
  } zones[] = {
      {"UTC", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2024, 3, 31, 1, 0, 0)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2024, 10, 27, 1, 0, 0)},
      {"<+0545>-5:45", 0},
      // Lord Howe style: a half-hour daylight saving shift.
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", Utc(2024, 10, 5, 15, 30, 0)},
      // Newfoundland style: offsets of n:30 and changes at 00:01 local time, which is not on
      // a quarter hour of UTC.
      {"NST3:30NDT,M4.1.0/0:01,M10.5.0/0:01", Utc(2006, 4, 2, 3, 31, 0)},
      {"NST3:30NDT,M4.1.0/0:01,M10.5.0/0:01", Utc(2006, 10, 29, 2, 31, 0)},
  };
  for (const Zone& z : zones) {
    ScopedZone zone(z.tz);
    std::vector<std::int64_t> moments;
    if (z.change != 0) {
      for (std::int64_t t = z.change - 7200; t <= z.change + 7200; t += 7) moments.push_back(t);
      for (std::int64_t t = z.change - 2; t <= z.change + 2; ++t) moments.push_back(t);
    }
    // A spread of moments over the whole packable range and a little beyond, in an order that
    // jumps back and forth.
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      moments.push_back(Utc(1979, 6, 1, 0, 0, 0) +
                        static_cast<std::int64_t>(x % (130ull * 366 * 86400)));
    }
    int mismatches = 0;
    for (std::int64_t t : moments) {
      const std::uint32_t expected = PackFatTime(ToLocal(t));
      const std::uint32_t got = PackFatTime(t);
      if (got != expected && ++mismatches <= 5) {
        ADD_FAILURE() << z.tz << ": epoch " << t << " packed as " << Text(UnpackFatTime(got))
                      << ", local time is " << Text(ToLocal(t));
      }
    }
    EXPECT_EQ(mismatches, 0) << z.tz;
  }
}
#endif

TEST(DateTimeSerialTest, DaysSince1899WithTimeAsFraction) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double serial;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2000, 1, 1, 12, 0, 0, 0, 36526.5},
      {2024, 2, 29, 6, 0, 0, 0, 45351.25},
      {2024, 3, 1, 0, 0, 0, 0, 45352.0},
      {2024, 3, 1, 0, 0, 1, 500, 45352.0 + 1.5 / 86400.0},
      {2100, 3, 1, 0, 0, 0, 0, 73110.0},
  };
  for (const Case& c : cases) {
    LocalDateTime t;
    t.year = c.y;
    t.month = c.mo;
    t.day = c.d;
    t.hour = c.h;
    t.minute = c.mi;
    t.second = c.s;
    t.millisecond = c.ms;
    EXPECT_NEAR(DateTimeSerial(t), c.serial, 1e-9) << Text(t);
  }
}

#ifndef _WIN32
TEST(ClockTest, LocalConversionsRoundTrip) {
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::int64_t moment = Utc(2024, 7, 1, 22, 30, 10);
  const LocalDateTime local = ToLocal(moment);
  EXPECT_EQ(Text(local), "2024-07-02 00:30:10");
  EXPECT_EQ(FromLocal(local), moment);
  const std::uint64_t a = TickMs();
  const std::uint64_t b = TickMs();
  EXPECT_LE(a, b);
  const LocalDateTime now = LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}
#endif

// ---------------------------------------------------------------------------------------------
// Locale and XDG folders

TEST(FormatFixedTest, UsesTheDecimalSeparator) {
  struct Case {
    double value;
    int decimals;
    const char* with_point;
    const char* with_comma;
  } cases[] = {
      {3.14159, 2, "3.14", "3,14"}, {2.5, 3, "2.500", "2,500"},
      {-0.5, 2, "-0.50", "-0,50"},  {1234567.891, 2, "1234567.89", "1234567,89"},
      {0.0, 2, "0.00", "0,00"},     {7.0, 0, "7", "7"},
  };
  SetDecimalSeparatorForTesting('.');
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.with_point);
  SetDecimalSeparatorForTesting(',');
  EXPECT_EQ(DecimalSeparator(), ',');
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.with_comma);
  SetDecimalSeparatorForTesting('\0');
  EXPECT_NE(DecimalSeparator(), ',');  // back to the environment's (C.UTF-8 or C in tests)
}

// Sizes are shown as bytes / 1024^k with two decimals: the digits are those of printf's "%.2f",
// ties and values just below a tie included.
TEST(FormatFixedTest, RoundsAsPrintfDoes) {
  SetDecimalSeparatorForTesting('.');
  const std::pair<double, const char*> cases[] = {
      {0.125, "0.12"},       {0.375, "0.38"}, {1.005, "1.00"},
      {2.675, "2.67"},       {-0.0, "-0.00"}, {1e20, "100000000000000000000.00"},
      {1023.999, "1024.00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatFixed(value, 2), text) << value;
  char expected[64];
  for (std::int64_t bytes = 0; bytes < 3 * 1024 * 1024; bytes += 97) {
    const double value = static_cast<double>(bytes) / 1024.0;
    std::snprintf(expected, sizeof expected, "%.2f", value);
    ASSERT_EQ(FormatFixed(value, 2), expected) << bytes;
  }
  SetDecimalSeparatorForTesting('\0');
}

#ifndef _WIN32
TEST(XdgTest, FoldersFollowTheEnvironment) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/state");
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/cfg");
    EXPECT_EQ(DefaultLogFolder(), "/var/state/Zemlo_Logs");
    EXPECT_EQ(SettingsFilePath(), "/etc/cfg/Zemlo GUI/settings.ini");
  }
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv state("XDG_STATE_HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", value);
    EXPECT_EQ(DefaultLogFolder(), "/home/tester/.local/state/Zemlo_Logs");
    EXPECT_EQ(SettingsFilePath(), "/home/tester/.config/Zemlo GUI/settings.ini");
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The POSIX file system

FileSystem* Fs() { return FileSystem::Default(); }

// The reasons given for a file where a folder is wanted: as the folder itself, and further up
// the way to an item.
#ifdef _WIN32
const std::string kFileNotFolder = WindowsErrorText(267);  // ERROR_DIRECTORY
const std::string kFileInTheWay = "a file stands in the way below the folder";
#else
const std::string kFileNotFolder = "Not a directory";
const std::string kFileInTheWay = "Not a directory";
#endif

struct Listed {
  ItemKind kind;
  std::int64_t size, mtime_sec;
  std::int32_t mtime_nsec;
  bool read_only;
};

std::map<std::string, Listed> ListAll(FileSystem* fs, const TreePath& folder, bool* ok = nullptr,
                                      std::string* err = nullptr) {
  std::map<std::string, Listed> out;
  bool r = fs->ListFolder(
      folder,
      [&](const DirItem& item) {
        EXPECT_EQ(out.count(std::string(item.name)), 0u) << "listed twice: " << item.name;
        out[std::string(item.name)] =
            Listed{item.kind, item.size, item.mtime_sec, item.mtime_nsec, item.read_only};
        return true;
      },
      err);
  if (ok) *ok = r;
  return out;
}

// Commits what session holds, failing the test for every copy that does not reach its target.
void CommitAll(CopySession* session) {
  session->Commit([](std::string_view rel, CopyOutcome, const std::string& err) {
    ADD_FAILURE() << rel << " did not reach its target: " << err;
  });
}

#ifndef _WIN32
using zemlo::testing::ModeOf;

TEST(PosixFileSystemTest, JoinPathUsesTheDelimiter) {
  EXPECT_EQ(kPathDelim, '/');
  EXPECT_EQ(JoinPath("/a/b", "c/d"), "/a/b/c/d");
  EXPECT_EQ(JoinPath("", "x"), "/x");
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
}

TEST(PosixFileSystemTest, ListingReportsEveryItemByKind) {
  zt::TempDir dir;
  zt::WriteFile(dir / "plain.txt", "hello");
  zt::SetMtime(dir / "plain.txt", 1700000000, 123456789);
  zt::WriteFile(dir / ".hidden", "");
  zt::WriteFile(dir / "ro.txt", "12");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  zt::MakeDirs(dir / "sub/inner");
  ASSERT_EQ(::symlink("sub/../plain.txt", (dir / "link").c_str()), 0);
  zt::SetMtime(dir / "link", 1600000000);
  ASSERT_EQ(::symlink("sub", (dir / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

  bool ok = false;
  const auto items = ListAll(Fs(), dir.At(""), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items.at("plain.txt").kind, ItemKind::kFile);
  EXPECT_EQ(items.at("plain.txt").size, 5);
  EXPECT_EQ(items.at("plain.txt").mtime_sec, 1700000000);
  EXPECT_EQ(items.at("plain.txt").mtime_nsec, 123456789);
  EXPECT_FALSE(items.at("plain.txt").read_only);
  EXPECT_EQ(items.at(".hidden").kind, ItemKind::kFile);
  EXPECT_EQ(items.at(".hidden").size, 0);
  EXPECT_TRUE(items.at("ro.txt").read_only);
  // A folder carries neither size nor time, and is not entered.
  EXPECT_EQ(items.at("sub").kind, ItemKind::kDirectory);
  EXPECT_EQ(items.at("sub").size, 0);
  EXPECT_EQ(items.at("sub").mtime_sec, 0);
  EXPECT_EQ(items.count("inner"), 0u);
  // Links are reported as links with their own size (the target text) and time.
  EXPECT_EQ(items.at("link").kind, ItemKind::kSymlink);
  EXPECT_EQ(items.at("link").size, 16);
  EXPECT_EQ(items.at("link").mtime_sec, 1600000000);
  EXPECT_EQ(items.at("dirlink").kind, ItemKind::kSymlink);
  EXPECT_EQ(items.at("dirlink").size, 3);
  EXPECT_EQ(items.at("dangling").kind, ItemKind::kSymlink);
  EXPECT_EQ(items.at("pipe").kind, ItemKind::kOther);
}
#endif

TEST(PosixFileSystemTest, ListingEndsEarlyOrFails) {
  zt::TempDir dir;
  for (const char* name : {"a", "b", "c"}) zt::WriteFile(dir / name, name);
  int calls = 0;
  std::string err;
  EXPECT_TRUE(Fs()->ListFolder(
      dir.At(""), [&](const DirItem&) { return ++calls < 2; }, &err));
  EXPECT_EQ(calls, 2);

  struct Case {
    std::string folder;
    std::string reason;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "a", kFileNotFolder},
  };
  for (const Case& c : cases) {
    bool ok = true;
    std::string why;
    EXPECT_TRUE(ListAll(Fs(), TreePath{c.folder, ""}, &ok, &why).empty());
    EXPECT_FALSE(ok) << c.folder;
    EXPECT_EQ(why, c.reason);
  }
}

#ifndef _WIN32
TEST(PosixFileSystemTest, ExistenceFollowsLinksOnlyForFolders) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "d");
  zt::WriteFile(dir / "f", "x");
  ASSERT_EQ(::symlink("d", (dir / "to_d").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(Fs()->FolderExists(dir / "d"));
  EXPECT_TRUE(Fs()->FolderExists(dir / "to_d"));
  EXPECT_FALSE(Fs()->FolderExists(dir / "f"));
  EXPECT_FALSE(Fs()->FolderExists(dir / "none"));
  EXPECT_FALSE(Fs()->FolderExists(dir / "d" + std::string(1, '\0') + "/f"))
      << "a path cut short at a NUL is not the folder it names";
  EXPECT_FALSE(Fs()->FolderExists("/" + dir.path())) << "a share path is not a local folder";
  ItemKind kind;
  std::string err;
  EXPECT_TRUE(Fs()->Lookup(dir.At("dangling"), &kind, &err));
  EXPECT_EQ(kind, ItemKind::kSymlink);
  EXPECT_TRUE(Fs()->Lookup(dir.At("f"), &kind, &err));
  EXPECT_EQ(kind, ItemKind::kFile);
  EXPECT_TRUE(Fs()->Lookup(dir.At("to_d"), &kind, &err));
  EXPECT_EQ(kind, ItemKind::kSymlink);
  EXPECT_TRUE(Fs()->Lookup(dir.At(""), &kind, &err));
  EXPECT_EQ(kind, ItemKind::kDirectory);
  EXPECT_FALSE(Fs()->Lookup(dir.At("none"), &kind, &err));
  EXPECT_EQ(err, "No such file or directory");
}
#endif

// The option check tells two paths to one folder apart from two folders by these identities, and
// walks up the real path.
TEST(PosixFileSystemTest, FolderIdentityTellsFoldersApartWhateverTheirPath) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "d/sub");
  zt::MakeDirs(dir / "e");
  zt::WriteFile(dir / "f", "x");
  FolderId d, again, sub, e;
  std::string real, real_again, err;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "d", &d, &real, &err)) << err;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "d/sub/..", &again, &real_again, &err)) << err;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "d/sub", &sub, nullptr, &err)) << err;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "e", &e, nullptr, &err)) << err;
  EXPECT_TRUE(d.known);
  EXPECT_TRUE(d.SameAs(again));
  EXPECT_EQ(real_again, real) << "\"..\" is resolved";
  EXPECT_FALSE(d.SameAs(sub));
  EXPECT_FALSE(d.SameAs(e));
  FolderId parent;
  ASSERT_TRUE(
      Fs()->FolderIdentity(real.substr(0, real.find_last_of(kPathDelim)), &parent, nullptr, &err))
      << real;
  FolderId top;
  ASSERT_TRUE(Fs()->FolderIdentity(dir.path(), &top, nullptr, &err)) << err;
  EXPECT_TRUE(parent.SameAs(top)) << "the real path names the folder's real parent";

  for (const std::string& none :
       {dir / "f", dir / "missing", dir / "d" + std::string(1, '\0') + "/sub", std::string()}) {
    FolderId id;
    std::string text = "stale";
    EXPECT_FALSE(Fs()->FolderIdentity(none, &id, &text, &err)) << none;
    EXPECT_FALSE(id.known) << none;
    EXPECT_EQ(text, "") << none;
  }
#ifndef _WIN32
  FolderId share;
  EXPECT_FALSE(Fs()->FolderIdentity("/" + dir.path(), &share, nullptr, &err))
      << "a share path is not a local folder";
#endif

  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  ASSERT_TRUE(zt::MakeSymlink(dir / "d", dir / "e/to_d"));
  FolderId linked;
  std::string real_linked;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "e/to_d", &linked, &real_linked, &err)) << err;
  EXPECT_TRUE(linked.SameAs(d)) << "links are followed";
  EXPECT_EQ(real_linked, real);
}

TEST(PosixFileSystemTest, CreateFoldersMakesEveryMissingParent) {
  zt::TempDir dir;
  std::string err;
  EXPECT_TRUE(Fs()->CreateFolders(dir.At("a/b/c"), &err)) << err;
  EXPECT_TRUE(Fs()->FolderExists(dir / "a/b/c"));
  EXPECT_TRUE(Fs()->CreateFolders(dir.At("a/b/c"), &err)) << "an existing folder is no failure";
  EXPECT_TRUE(Fs()->CreateFolders(dir.At("a/x/"), &err)) << err;
  EXPECT_TRUE(Fs()->FolderExists(dir / "a/x"));

  zt::WriteFile(dir / "file", "x");
  EXPECT_FALSE(Fs()->CreateFolders(dir.At("file/sub"), &err));
  EXPECT_EQ(err, kFileInTheWay);
  err.clear();
  EXPECT_FALSE(Fs()->CreateFolders(dir.At("file"), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(Fs()->CreateFolders(TreePath{"", ""}, &err));
}

TEST(PosixFileSystemTest, RemoveDeleteAndMove) {
  zt::TempDir dir;
  zt::WriteFile(dir / "full/f", "x");
  zt::MakeDirs(dir / "empty");
  zt::WriteFile(dir / "target", "target");
  const bool links = zt::SymlinksShown();
  if (links) {
    ASSERT_TRUE(zt::MakeSymlink("target", dir / "link"));
  }
  std::string err;

  EXPECT_FALSE(Fs()->RemoveFolder(dir.At("full"), &err));
  EXPECT_EQ(err, "Directory not empty");
  EXPECT_TRUE(Fs()->RemoveFolder(dir.At("empty"), &err)) << err;
  EXPECT_FALSE(zt::PathExists(dir / "empty"));

  // Deleting a link removes the link, never what it points to.
  if (links) {
    EXPECT_TRUE(Fs()->DeleteFile(dir.At("link"), &err)) << err;
    EXPECT_FALSE(zt::PathExists(dir / "link"));
    EXPECT_EQ(zt::ReadFile(dir / "target"), "target");
  }
  EXPECT_FALSE(Fs()->DeleteFile(dir.At("link"), &err));
  EXPECT_EQ(err, "No such file or directory");

  // A move replaces an existing file.
  zt::WriteFile(dir / "old", "old");
  EXPECT_TRUE(Fs()->MoveFile(dir.At("target"), dir.At("old"), CopyTarget::kReplace, &err)) << err;
  EXPECT_EQ(zt::ReadFile(dir / "old"), "target");
  EXPECT_FALSE(zt::PathExists(dir / "target"));
  EXPECT_FALSE(Fs()->MoveFile(dir.At("target"), dir.At("other"), CopyTarget::kReplace, &err));
  EXPECT_EQ(err, "No such file or directory");
}

#ifndef _WIN32
TEST(PosixFileSystemTest, ReadOnlyIsTheOwnerWriteBit) {
  zt::TempDir dir;
  const std::string f = dir / "f";
  zt::WriteFile(f, "x");
  struct Case {
    mode_t before;
    bool read_only;
    mode_t after;
  } cases[] = {
      {0444, true, 0644},
      {0451, true, 0651},
      {0640, false, 0640},
      {02515, true, 02715},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(f.c_str(), c.before), 0);
    bool ro = !c.read_only;
    std::string err;
    EXPECT_TRUE(Fs()->IsReadOnly(dir.At("f"), &ro, &err)) << err;
    EXPECT_EQ(ro, c.read_only) << std::oct << c.before;
    EXPECT_TRUE(Fs()->ClearReadOnly(dir.At("f"), &err)) << err;
    EXPECT_EQ(ModeOf(f), c.after) << std::oct << c.before;
  }
  bool ro = false;
  std::string err;
  EXPECT_FALSE(Fs()->IsReadOnly(dir.At("none"), &ro, &err));
  EXPECT_FALSE(Fs()->ClearReadOnly(dir.At("none"), &err));
  EXPECT_EQ(err, "No such file or directory");
}
#endif

// What both systems share: a file made read-only (mode 0444, the read-only attribute) is seen as
// such, and clearing makes it writable; a writable file stays so.
TEST(PosixFileSystemTest, ReadOnlyIsSeenAndCleared) {
  zt::TempDir dir;
  zt::WriteFile(dir / "ro", "x");
  zt::WriteFile(dir / "rw", "x");
  zt::SetReadOnly(dir / "ro");
  for (const char* name : {"ro", "rw"}) {
    SCOPED_TRACE(name);
    const bool was = std::string(name) == "ro";
    bool ro = !was;
    std::string err;
    EXPECT_TRUE(Fs()->IsReadOnly(dir.At(name), &ro, &err)) << err;
    EXPECT_EQ(ro, was);
    bool ok = false;
    EXPECT_EQ(ListAll(Fs(), dir.At(""), &ok).at(name).read_only, was) << "as the listing tells";
    EXPECT_TRUE(Fs()->ClearReadOnly(dir.At(name), &err)) << err;
    EXPECT_FALSE(zt::IsReadOnlyFile(dir / name));
    EXPECT_EQ(zt::ReadFile(dir / name), "x");
  }
}

TEST(PosixFileSystemTest, SetFileTimeSetsTheItemItself) {
  zt::TempDir dir;
  zt::WriteFile(dir / "f", "x");
  zt::SetMtime(dir / "f", 1000000000, 999);
  std::string err;
  EXPECT_TRUE(Fs()->SetFileTime(dir.At("f"), 1500000000, &err)) << err;
  EXPECT_EQ(zt::Mtime(dir / "f"), 1500000000);
  if (zt::SymlinksShown()) {
    ASSERT_TRUE(zt::MakeSymlink("f", dir / "link"));
    EXPECT_TRUE(Fs()->SetFileTime(dir.At("link"), 1234567890, &err)) << err;
    EXPECT_EQ(zt::Mtime(dir / "link"), 1234567890);
    EXPECT_EQ(zt::Mtime(dir / "f"), 1500000000) << "the link's target must keep its time";
  }
  EXPECT_FALSE(Fs()->SetFileTime(dir.At("none"), 1, &err));
  EXPECT_EQ(err, "No such file or directory");
}

std::string ReadAll(ReadableFile& file, std::size_t block) {
  std::string out, err;
  std::vector<char> buf(block);
  for (;;) {
    std::int64_t n = file.Read(buf.data(), buf.size(), &err);
    EXPECT_GE(n, 0) << err;
    if (n <= 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

TEST(PosixFileSystemTest, OpenForReadReadsFilesAndLinkTargets) {
  zt::TempDir dir;
  std::string content(70000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  zt::WriteFile(dir / "f", content);
  std::string err;
  auto f = Fs()->OpenForRead(dir.At("f"), &err);
  ASSERT_TRUE(f) << err;
  EXPECT_EQ(ReadAll(*f, 4096), content);
  if (zt::SymlinksShown()) {
    const std::string long_target(300, 't');  // longer than a first readlink buffer
    ASSERT_TRUE(zt::MakeSymlink("f", dir / "link"));
    ASSERT_TRUE(zt::MakeSymlink(long_target, dir / "long"));
    auto link = Fs()->OpenForRead(dir.At("link"), &err);
    ASSERT_TRUE(link) << err;
    EXPECT_EQ(ReadAll(*link, 1), "f");
    auto long_link = Fs()->OpenForRead(dir.At("long"), &err);
    ASSERT_TRUE(long_link) << err;
    EXPECT_EQ(ReadAll(*long_link, 7), long_target);
  }
  EXPECT_FALSE(Fs()->OpenForRead(dir.At("none"), &err));
  EXPECT_EQ(err, "No such file or directory");
}

TEST(PosixFileSystemTest, OpenForWriteAppendsOrTruncates) {
  zt::TempDir dir;
  const std::string f = dir / "f";
  std::string err;
  {
    auto w = Fs()->OpenForWrite(f, /*append=*/true, &err);  // appending to no file creates it
    ASSERT_TRUE(w) << err;
    EXPECT_TRUE(w->Append("abc", &err));
    EXPECT_TRUE(w->Flush(&err));
    EXPECT_EQ(zt::ReadFile(f), "abc") << "a flushed line is on disk before the close";
  }
  {
    auto w = Fs()->OpenForWrite(f, /*append=*/true, &err);
    ASSERT_TRUE(w) << err;
    EXPECT_TRUE(w->Append("def", &err));
  }  // destroying the object flushes what is left
  EXPECT_EQ(zt::ReadFile(f), "abcdef");
  {
    // Pieces smaller and larger than the write buffer keep their order.
    auto w = Fs()->OpenForWrite(f, /*append=*/false, &err);
    ASSERT_TRUE(w) << err;
    const std::string big(100000, 'b');
    const std::string mid(40000, 'm');
    EXPECT_TRUE(w->Append("head", &err));
    EXPECT_TRUE(w->Append(mid, &err));
    EXPECT_TRUE(w->Append(mid, &err));
    EXPECT_TRUE(w->Append(big, &err));
    EXPECT_TRUE(w->Append("tail", &err));
    EXPECT_TRUE(w->Close(&err)) << err;
    EXPECT_TRUE(w->Close(&err)) << "a second close is harmless";
    EXPECT_FALSE(w->Append("late", &err));
    EXPECT_EQ(zt::ReadFile(f), "head" + mid + mid + big + "tail");
  }
  {
    auto w = Fs()->OpenForWrite(f, /*append=*/false, &err);
    ASSERT_TRUE(w) << err;
    EXPECT_TRUE(w->Append("x", &err));
  }
  EXPECT_EQ(zt::ReadFile(f), "x");
  EXPECT_FALSE(Fs()->OpenForWrite(dir / "no/such/folder/f", true, &err));
  EXPECT_EQ(err, "No such file or directory");
}

#ifndef _WIN32
struct timespec MtimeNs(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}
#endif

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

#ifndef _WIN32
TEST(PosixFileSystemTest, CopyKeepsContentTimeAndModeAndIsNeverReadOnly) {
  zt::TempDir dir;
  const std::string content = Pattern((4u << 20) + 4097, 5);  // more than one 4 MiB chunk
  zt::WriteFile(dir / "src", content);
  zt::WriteFile(dir / "small", "tiny");
  zt::WriteFile(dir / "empty", "");
  zt::WriteFile(dir / "out/old", "old content");
  struct Case {
    const char* name;
    mode_t mode;
    mode_t copied_mode;
  } cases[] = {
      {"src", 0640, 0640},
      {"small", 0444, 0644},
      {"empty", 0755, 0755},
      {"src", 0400, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    const std::string from = dir / c.name;
    ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
    zt::SetMtime(from, 1712345678, 987654321);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::string err;
    const CopyOutcome r = Fs()->CopyFile(
        dir.At(c.name), dir.At("out/old"), CopyTarget::kReplace,
        [&](std::int64_t total, std::int64_t done) {
          calls.emplace_back(total, done);
          return true;
        },
        &err);
    ASSERT_EQ(r, CopyOutcome::kCopied) << err;
    const std::string expected = zt::ReadFile(from);
    EXPECT_EQ(zt::ReadFile(dir / "out/old"), expected);
    const struct timespec ts = MtimeNs(dir / "out/old");
    EXPECT_EQ(ts.tv_sec, 1712345678);
    EXPECT_EQ(ts.tv_nsec, 987654321);
    EXPECT_EQ(ModeOf(dir / "out/old"), c.copied_mode);
    ASSERT_FALSE(calls.empty());
    const std::int64_t size = static_cast<std::int64_t>(expected.size());
    EXPECT_EQ(calls.front().first, size);
    EXPECT_EQ(calls.front().second, 0);
    EXPECT_EQ(calls.back().second, size);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].second, calls[i - 1].second);
    EXPECT_EQ(zt::ListNames(dir / "out"), std::vector<std::string>{"old"})
        << "no temporary file stays behind";
  }
}

// A sparse file keeps its holes: only its data segments are copied, and its size comes from the
// length alone where it ends in a hole.
TEST(PosixFileSystemTest, CopyOfASparseFileKeepsItsHoles) {
  zt::TempDir dir;
  struct Case {
    const char* name;
    std::int64_t size;
    std::vector<std::int64_t> data_at;  // 64 KiB of data at each of these offsets
  } cases[] = {
      {"data in the middle", 12 << 20, {5 << 20}},
      {"data at both ends", 12 << 20, {0, (12 << 20) - (64 << 10)}},
      {"hole at the end", 12 << 20, {1 << 20, 9 << 20}},
      {"all hole", 12 << 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir / "src";
    {
      int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block = Pattern(64 << 10, static_cast<unsigned>(c.data_at.size()));
      for (std::int64_t at : c.data_at)
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
      ASSERT_EQ(::ftruncate(fd, c.size), 0);
      ::close(fd);
    }
    struct stat in_st;
    ASSERT_EQ(::stat(src.c_str(), &in_st), 0);
    if (in_st.st_blocks * 512 >= c.size) GTEST_SKIP() << "this file system does not keep holes";
    std::string err;
    std::int64_t last_done = -1;
    ASSERT_EQ(Fs()->CopyFile(
                  dir.At("src"), dir.At("out/dst"), CopyTarget::kReplace,
                  [&](std::int64_t total, std::int64_t done) {
                    EXPECT_EQ(total, c.size);
                    EXPECT_GE(done, last_done);
                    last_done = done;
                    return true;
                  },
                  &err),
              CopyOutcome::kCopied)
        << err;
    EXPECT_EQ(last_done, c.size);
    EXPECT_EQ(zt::ReadFile(dir / "out/dst"), zt::ReadFile(src));
    struct stat out_st;
    ASSERT_EQ(::stat((dir / "out/dst").c_str(), &out_st), 0);
    EXPECT_EQ(out_st.st_size, c.size);
    EXPECT_LE(out_st.st_blocks * 512, in_st.st_blocks * 512 + (1 << 20))
        << "the copy takes about the room of its data, not of its size";
  }
}

TEST(PosixFileSystemTest, CopyRecreatesALinkAsALink) {
  zt::TempDir dir;
  zt::WriteFile(dir / "real", "the real content");
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  zt::SetMtime(dir / "link", 1650000000, 5000);
  zt::WriteFile(dir / "out/link", "a file that the link replaces");
  std::string err;
  ASSERT_EQ(Fs()->CopyFile(dir.At("link"), dir.At("out/link"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  char buf[64] = {};
  ASSERT_EQ(::readlink((dir / "out/link").c_str(), buf, sizeof buf - 1), 4);
  EXPECT_STREQ(buf, "real");
  EXPECT_EQ(MtimeNs(dir / "out/link").tv_sec, 1650000000);
  EXPECT_EQ(zt::ListNames(dir / "out"), std::vector<std::string>{"link"});
}
#endif

TEST(PosixFileSystemTest, CancelledOrFailedCopyLeavesTheOldFileAndNoTemporary) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src", Pattern((4u << 20) + 100, 9));
  const bool links = zt::SymlinksShown();
  if (links) {
    ASSERT_TRUE(zt::MakeSymlink("src", dir / "link"));
  }
  zt::WriteFile(dir / "out/dest", "old content");
  // A file is cancelled before its first chunk or between chunks; a link before it is made.
  const std::pair<const char*, int> cases[] = {{"src", 1}, {"src", 2}, {"link", 1}};
  for (const auto& [from, cancel_at] : cases) {
    if (!links && std::string(from) == "link") continue;
    SCOPED_TRACE(std::string(from) + " cancelled at call " + std::to_string(cancel_at));
    int calls = 0;
    std::string err;
    const CopyOutcome r = Fs()->CopyFile(
        dir.At(from), dir.At("out/dest"), CopyTarget::kReplace,
        [&, at = cancel_at](std::int64_t, std::int64_t) { return ++calls < at; }, &err);
    EXPECT_EQ(r, CopyOutcome::kCancelled);
    EXPECT_EQ(calls, cancel_at);
    EXPECT_EQ(zt::ReadFile(dir / "out/dest"), "old content");
    EXPECT_EQ(zt::ListNames(dir / "out"), std::vector<std::string>{"dest"});
  }
  std::string err;
  // Missing folders of the destination are made; a folder that cannot be made fails the copy.
  EXPECT_EQ(
      Fs()->CopyFile(dir.At("src"), dir.At("missing/deeper/dest"), CopyTarget::kReplace, {}, &err),
      CopyOutcome::kCopied);
  EXPECT_EQ(zt::ReadFile(dir / "missing/deeper/dest").size(), (4u << 20) + 100);
  EXPECT_EQ(Fs()->CopyFile(dir.At("src"), dir.At("out/dest/below"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_EQ(err, kFileInTheWay);
  err.clear();
  // A source that is gone is told from a failure.
  EXPECT_EQ(Fs()->CopyFile(dir.At("none"), dir.At("out/dest"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kVanished);
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(zt::ReadFile(dir / "out/dest"), "old content");
  EXPECT_EQ(zt::ListNames(dir / "out"), std::vector<std::string>{"dest"});
}

#ifndef _WIN32
// ---------------------------------------------------------------------------------------------
// A copy is written as an unnamed file (O_TMPFILE) and named when complete, or, where that is
// not available, under a temporary name that is renamed. Every case runs both ways.

class CopyWriteTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetTmpfileDisabledForTesting(GetParam()); }
  void TearDown() override { SetTmpfileDisabledForTesting(false); }
};

INSTANTIATE_TEST_SUITE_P(Writing, CopyWriteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("TemporaryName")
                                             : std::string("UnnamedFile");
                         });

TEST_P(CopyWriteTest, ACopyCarriesContentModeTimeAndOwnerAndLeavesNoOtherName) {
  zt::TempDir dir;
  const std::string content = Pattern((4u << 20) + 321, 3);
  zt::WriteFile(dir / "src", content);
  ASSERT_EQ(::chmod((dir / "src").c_str(), 0750), 0);
  zt::SetMtime(dir / "src", 1700000000, 123456789);
  // As root the copy takes the source's owner; otherwise it is the runner's own.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "src").c_str(), 4321, 4322), 0);
  }
  zt::WriteFile(dir / "out/existing", "old content");
  struct Case {
    const char* name;
    const char* to;
    const char* folder;
    std::vector<std::string> names_after;
  } cases[] = {
      {"new file in an existing folder", "out/new", "out", {"existing", "new"}},
      {"new file in a folder made for it", "made/deeper/new", "made/deeper", {"new"}},
      {"existing file replaced", "out/existing", "out", {"existing", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    ASSERT_EQ(Fs()->CopyFile(dir.At("src"), dir.At(c.to), CopyTarget::kReplace, {}, &err),
              CopyOutcome::kCopied)
        << err;
    const std::string to = dir / c.to;
    EXPECT_EQ(zt::ReadFile(to), content);
    EXPECT_EQ(ModeOf(to), 0750u);
    EXPECT_EQ(MtimeNs(to).tv_sec, 1700000000);
    EXPECT_EQ(MtimeNs(to).tv_nsec, 123456789);
    struct stat st;
    ASSERT_EQ(::lstat(to.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, root ? 4321u : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? 4322u : ::getegid());
    EXPECT_EQ(zt::ListNames(dir / c.folder), c.names_after);
  }
}

TEST_P(CopyWriteTest, ACancelledCopyToANewNameLeavesNothing) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src", Pattern((8u << 20) + 5, 1));
  zt::MakeDirs(dir / "out");
  for (int cancel_at : {1, 2, 3}) {
    SCOPED_TRACE("cancelled at call " + std::to_string(cancel_at));
    int calls = 0;
    std::string err;
    EXPECT_EQ(Fs()->CopyFile(
                  dir.At("src"), dir.At("out/new"), CopyTarget::kReplace,
                  [&](std::int64_t, std::int64_t) { return ++calls < cancel_at; }, &err),
              CopyOutcome::kCancelled);
    EXPECT_TRUE(zt::ListNames(dir / "out").empty());
  }
}

// A write that fails part way (the file size limit of the process is hit after the first
// chunk) leaves no file at the target and an old file untouched.
TEST_P(CopyWriteTest, ACopyThatFailsPartWayLeavesNoFileAndTheOldOneUntouched) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src", Pattern((8u << 20) + 5, 2));
  zt::WriteFile(dir / "out/old", "old content");
  struct Case {
    const char* name;
    const char* to;
    std::vector<std::string> names_after;
  } cases[] = {
      {"new name", "out/new", {"old"}},
      {"existing file", "out/old", {"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {1u << 20, 1u << 20};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      std::string err;
      const CopyOutcome r =
          Fs()->CopyFile(dir.At("src"), dir.At(c.to), CopyTarget::kReplace, {}, &err);
      ::_exit(r == CopyOutcome::kFailed && err == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy fails with the size limit's reason";
    EXPECT_EQ(zt::ListNames(dir / "out"), c.names_after);
    EXPECT_EQ(zt::ReadFile(dir / "out/old"), "old content");
  }
}

// Without privileges (as "nobody" when the tests run as root): a copy into a folder the user
// may write is named like any other, one into a folder it may not write fails and leaves nothing.
TEST_P(CopyWriteTest, WithoutPrivilegesACopyIsNamedOrFailsCleanly) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src", "content");
  zt::MakeDirs(dir / "locked");
  zt::MakeDirs(dir / "open");
  const std::string locked = dir / "locked";
  const int code = zt::RunUnprivileged(
      [&] {
        ::chmod(locked.c_str(), 0555);
        std::string err;
        if (Fs()->CopyFile(dir.At("src"), dir.At("open/new"), CopyTarget::kReplace, {}, &err) !=
            CopyOutcome::kCopied)
          return 1;
        const CopyOutcome r =
            Fs()->CopyFile(dir.At("src"), dir.At("locked/new"), CopyTarget::kReplace, {}, &err);
        return r == CopyOutcome::kFailed && err == "Permission denied" ? 0 : 2;
      },
      {dir.path()});
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(zt::ListNames(locked).empty());
  EXPECT_EQ(zt::ListNames(dir / "open"), std::vector<std::string>{"new"});
  EXPECT_EQ(zt::ReadFile(dir / "open/new"), "content");
}

// A file that appears at the target while the copy is written is replaced by the complete copy
// (never by part of one), or kept as it is when the copy is cancelled.
TEST_P(CopyWriteTest, AFileThatAppearsDuringTheCopyIsReplacedOnlyByACompleteCopy) {
  zt::TempDir dir;
  const std::string content = Pattern((8u << 20) + 7, 4);
  zt::WriteFile(dir / "src", content);
  zt::MakeDirs(dir / "out");
  struct Case {
    const char* name;
    bool cancel;
    std::string expected;
  } cases[] = {
      {"copy completes", false, content},
      {"copy cancelled", true, "appeared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir / "out/new").c_str());
    int calls = 0;
    std::string err;
    const CopyOutcome r = Fs()->CopyFile(
        dir.At("src"), dir.At("out/new"), CopyTarget::kReplace,
        [&](std::int64_t, std::int64_t done) {
          if (++calls == 2) {
            EXPECT_GT(done, 0);
            zt::WriteFile(dir / "out/new", "appeared");
            return !c.cancel;
          }
          return true;
        },
        &err);
    EXPECT_EQ(r, c.cancel ? CopyOutcome::kCancelled : CopyOutcome::kCopied) << err;
    EXPECT_EQ(zt::ReadFile(dir / "out/new"), c.expected);
    EXPECT_EQ(zt::ListNames(dir / "out"), std::vector<std::string>{"new"});
  }
}

// ---------------------------------------------------------------------------------------------
// Tree paths: no link below a root is ever followed, whatever its depth, and depth has no limit.
// Every case runs with openat2 and with the component walk of kernels that lack it.

class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetOpenat2DisabledForTesting(GetParam()); }
  void TearDown() override { SetOpenat2DisabledForTesting(false); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ComponentWalk")
                                             : std::string("Openat2");
                         });

TEST_P(BeneathTest, NoOperationPassesALinkBelowTheRoot) {
  zt::TempDir dir;
  zt::WriteFile(dir / "outside/x", "outside");
  zt::SetMtime(dir / "outside/x", 1600000000);
  zt::WriteFile(dir / "outside/sub/y", "y");
  zt::WriteFile(dir / "tree/real/f", "inside");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/real/lnk").c_str()), 0);
  const std::string root = dir / "tree";
  auto at = [&](const char* rel) { return TreePath{root, rel}; };
  std::string err;
  struct Case {
    const char* name;
    std::function<bool()> op;
  } cases[] = {
      {"list",
       [&] {
         return Fs()->ListFolder(
             at("real/lnk"), [](const DirItem&) { return true; }, &err);
       }},
      {"list below",
       [&] {
         return Fs()->ListFolder(
             at("real/lnk/sub"), [](const DirItem&) { return true; }, &err);
       }},
      {"create", [&] { return Fs()->CreateFolders(at("real/lnk/new/deeper"), &err); }},
      {"remove folder", [&] { return Fs()->RemoveFolder(at("real/lnk/sub"), &err); }},
      {"delete", [&] { return Fs()->DeleteFile(at("real/lnk/x"), &err); }},
      {"move from",
       [&] {
         return Fs()->MoveFile(at("real/lnk/x"), at("real/moved"), CopyTarget::kReplace, &err);
       }},
      {"move to",
       [&] { return Fs()->MoveFile(at("real/f"), at("real/lnk/x"), CopyTarget::kReplace, &err); }},
      {"clear read-only", [&] { return Fs()->ClearReadOnly(at("real/lnk/x"), &err); }},
      {"set time", [&] { return Fs()->SetFileTime(at("real/lnk/x"), 1, &err); }},
      {"read", [&] { return Fs()->OpenForRead(at("real/lnk/x"), &err) != nullptr; }},
      {"copy from",
       [&] {
         return Fs()->CopyFile(at("real/lnk/x"), at("real/copy"), CopyTarget::kReplace, {}, &err) ==
                CopyOutcome::kCopied;
       }},
      {"copy to",
       [&] {
         return Fs()->CopyFile(at("real/f"), at("real/lnk/x"), CopyTarget::kReplace, {}, &err) ==
                CopyOutcome::kCopied;
       }},
      {"copy to a new folder",
       [&] {
         return Fs()->CopyFile(at("real/f"), at("real/lnk/made/x"), CopyTarget::kReplace, {},
                               &err) == CopyOutcome::kCopied;
       }},
  };
  for (const Case& c : cases) {
    err.clear();
    EXPECT_FALSE(c.op()) << c.name;
    EXPECT_EQ(err, "a symbolic link stands in the path; links are not followed") << c.name;
  }
  EXPECT_EQ(zt::ListTree(dir / "outside"), (std::vector<std::string>{"sub/y", "x"}));
  EXPECT_EQ(zt::ReadFile(dir / "outside/x"), "outside");
  EXPECT_EQ(zt::Mtime(dir / "outside/x"), 1600000000);
  EXPECT_EQ(zt::ReadFile(dir / "tree/real/f"), "inside");
  EXPECT_EQ(zt::ListNames(dir / "tree/real"), (std::vector<std::string>{"f", "lnk"}));
  // A file where a folder is needed fails the same way, with its own reason.
  EXPECT_FALSE(Fs()->CreateFolders(at("real/f/sub"), &err));
  EXPECT_EQ(err, "Not a directory");
  // The link itself is an item like any other: it can be looked at and deleted.
  ItemKind kind;
  EXPECT_TRUE(Fs()->Lookup(at("real/lnk"), &kind, &err));
  EXPECT_EQ(kind, ItemKind::kSymlink);
  EXPECT_TRUE(Fs()->DeleteFile(at("real/lnk"), &err)) << err;
  EXPECT_EQ(zt::ReadFile(dir / "outside/x"), "outside");
}

TEST_P(BeneathTest, TheRootItselfMayBeALink) {
  zt::TempDir dir;
  zt::WriteFile(dir / "real/a/f", "f");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "root").c_str()), 0);
  const std::string root = dir / "root";
  std::string err;
  EXPECT_EQ(ListAll(Fs(), TreePath{root, "a"}).size(), 1u);
  EXPECT_EQ(
      Fs()->CopyFile(TreePath{root, "a/f"}, TreePath{root, "b/g"}, CopyTarget::kReplace, {}, &err),
      CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(zt::ReadFile(dir / "real/b/g"), "f");
}

TEST_P(BeneathTest, PathsLongerThanPathMaxWork) {
  zt::TempDir dir;
  std::string rel;
  for (int i = 0; i < 22; ++i) {
    if (!rel.empty()) rel += "/";
    rel += std::string(250, static_cast<char>('a' + i));
  }
  ASSERT_GT(rel.size(), 4096u);
  std::string err;
  ASSERT_TRUE(Fs()->CreateFolders(dir.At(rel), &err)) << err;
  {
    auto w = Fs()->OpenForWrite(dir / "src", false, &err);
    ASSERT_TRUE(w);
    w->Append("deep content", &err);
  }
  const std::string file = rel + "/f";
  ASSERT_EQ(Fs()->CopyFile(dir.At("src"), dir.At(file), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(ListAll(Fs(), dir.At(rel)).size(), 1u);
  auto r = Fs()->OpenForRead(dir.At(file), &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(ReadAll(*r, 64), "deep content");
  EXPECT_TRUE(Fs()->SetFileTime(dir.At(file), 1234567890, &err)) << err;
  EXPECT_TRUE(Fs()->MoveFile(dir.At(file), dir.At(rel + "/g"), CopyTarget::kReplace, &err)) << err;
  EXPECT_TRUE(Fs()->DeleteFile(dir.At(rel + "/g"), &err)) << err;
  for (std::string r2 = rel; !r2.empty(); r2 = ParentFolder(r2))
    ASSERT_TRUE(Fs()->RemoveFolder(dir.At(r2), &err)) << err;
}

// A copy session keeps the folders of its last copies open. A folder swapped for a link between
// two copies of the same folder, at any level, must not lead the next copy through the link: it
// fails as a fresh resolution would, and nothing reaches the folder the link points to. A folder
// merely replaced by another one is written into the new one.
TEST_P(BeneathTest, ASessionFollowsNoFolderSwappedForALinkBetweenCopies) {
  struct Case {
    const char* name;
    const char* swapped;  // below dir: the folder moved out and replaced by a link
    bool link;            // false: replaced by a new, empty folder instead
  } cases[] = {
      {"destination folder", "dst/d1/d2", true},
      {"destination parent", "dst/d1", true},
      {"source folder", "src/d1/d2", true},
      {"source parent", "src/d1", true},
      {"destination folder replaced by a folder", "dst/d1/d2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::WriteFile(dir / "src/d1/d2/a", "a");
    zt::WriteFile(dir / "src/d1/d2/b", "b");
    zt::MakeDirs(dir / "dst/d1/d2");
    zt::MakeDirs(dir / "outside");
    const std::string src = dir / "src", dst = dir / "dst";
    std::unique_ptr<CopySession> session = Fs()->NewCopySession();
    std::string err;
    ASSERT_EQ(session->CopyFile(TreePath{src, "d1/d2/a"}, TreePath{dst, "d1/d2/a"},
                                CopyTarget::kReplace, {}, &err),
              CopyOutcome::kCopied)
        << err;
    CommitAll(session.get());
    const std::string moved = dir / "outside/moved";
    ASSERT_EQ(::rename((dir / c.swapped).c_str(), moved.c_str()), 0);
    if (c.link)
      ASSERT_EQ(::symlink(moved.c_str(), (dir / c.swapped).c_str()), 0);
    else
      zt::MakeDirs(dir / c.swapped);
    const std::vector<std::string> outside_before = zt::ListTree(dir / "outside");
    err.clear();
    const CopyOutcome got = session->CopyFile(TreePath{src, "d1/d2/b"}, TreePath{dst, "d1/d2/b"},
                                              CopyTarget::kReplace, {}, &err);
    CommitAll(session.get());
    EXPECT_EQ(zt::ListTree(dir / "outside"), outside_before) << "nothing written outside";
    if (c.link) {
      EXPECT_EQ(got, CopyOutcome::kFailed);
      EXPECT_EQ(err, "a symbolic link stands in the path; links are not followed");
    } else {
      EXPECT_EQ(got, CopyOutcome::kCopied) << err;
      EXPECT_EQ(zt::ReadFile(dir / "dst/d1/d2/b"), "b");
    }
  }
}

// Copies of one session that go from folder to folder, between two pairs of roots, at several
// depths and into folders still to be made, each land in their own folder.
TEST_P(BeneathTest, ASessionPutsInterleavedCopiesInTheirOwnFolders) {
  zt::TempDir dir;
  const std::vector<std::string> rels = {"top", "a/1",     "b/1",   "a/2",   "a/x/1",
                                         "b/2", "a/3",     "c/1",   "a/x/2", "top2",
                                         "a/4", "c/d/e/1", "c/d/1", "b/3",   "c/d/e/2"};
  for (const std::string& r : rels) zt::WriteFile(dir / ("src/" + r), "content of " + r);
  zt::WriteFile(dir / "src2/a/1", "second root");
  std::unique_ptr<CopySession> session = Fs()->NewCopySession();
  std::string err;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    const std::string& r = rels[i];
    ASSERT_EQ(session->CopyFile(TreePath{dir / "src", r}, TreePath{dir / "dst", r},
                                CopyTarget::kReplace, {}, &err),
              CopyOutcome::kCopied)
        << r << ": " << err;
    if (i % 4 == 3) {
      // Another pair of roots in between, with the same relative folder.
      ASSERT_EQ(session->CopyFile(TreePath{dir / "src2", "a/1"}, TreePath{dir / "dst2", "a/1"},
                                  CopyTarget::kReplace, {}, &err),
                CopyOutcome::kCopied)
          << err;
    }
  }
  CommitAll(session.get());
  std::vector<std::string> sorted = rels;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(zt::ListTree(dir / "dst"), sorted);
  for (const std::string& r : rels) EXPECT_EQ(zt::ReadFile(dir / ("dst/" + r)), "content of " + r);
  EXPECT_EQ(zt::ListTree(dir / "dst2"), (std::vector<std::string>{"a/1"}));
  EXPECT_EQ(zt::ReadFile(dir / "dst2/a/1"), "second root");
}

TEST(PosixFileSystemTest, AnEntryThatCannotBeExaminedFailsTheListing) {
  zt::TempDir dir;
  zt::WriteFile(dir / "locked/a.jpg", "a");
  zt::WriteFile(dir / "locked/b.jpg", "b");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0644), 0);
  std::string err = "unset";
  bool ok = true;
  const int code = zt::RunUnprivileged(
      [&] {
        ListAll(Fs(), dir.At("locked"), &ok, &err);
        return (!ok && err == "Permission denied") ? 0 : 1;
      },
      {dir.path()});
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(code, 0) << "an item that could not be looked at is not an item that vanished";
}

// ---------------------------------------------------------------------------------------------
// Destination locks

// /proc/locks names a file by its device in hexadecimal and its inode in decimal; only a FLOCK
// line that holds the lock counts, and a holder listed under another device than stat reports
// (btrfs, overlayfs) is still found when its inode is unambiguous.
TEST(DestinationLockTest, TheHolderIsReadFromProcLocks) {
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 100 fe:00:42 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 200 103:01:42 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 300 103:01:42 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 400 fe:00:4242 0 EOF\n"
      "4: FLOCK  ADVISORY  READ 500 fe:00:77 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 600 fe:01:77 0 EOF\n";
  struct Case {
    const char* name;
    unsigned major, minor;
    std::uint64_t inode;
    std::int64_t pid;
  } cases[] = {
      {"device 259:1 is 103:01", 259, 1, 42, 200},
      {"inode in decimal", 254, 0, 4242, 400},
      {"exact device among two on the inode", 254, 1, 77, 600},
      {"another device, one flock on the inode", 8, 1, 42, 200},
      {"another device, two flocks on the inode", 8, 1, 77, 0},
      {"no lock on the inode", 254, 0, 99, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlockHolderIn(locks, c.major, c.minor, c.inode), c.pid) << c.name;
  }
  EXPECT_EQ(FlockHolderIn("", 254, 0, 42), 0);
}

// Forks a child that takes an flock on the folder path and then waits to be killed. Returns its
// pid once it holds the lock, or -1.
pid_t HoldFlockInChild(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  const bool held = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
  ::close(ready[0]);
  if (pid > 0 && !held) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return held ? pid : -1;
}

TEST(DestinationLockTest, ALocalFolderIsHeldUntilItsLockEndsOrItsHolderDies) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "dst");
  ASSERT_EQ(::symlink((dir / "dst").c_str(), (dir / "link").c_str()), 0);
  std::int64_t holder = -5;
  std::string err;
  std::unique_ptr<FolderLock> lock = Fs()->LockDestination(dir / "dst", &holder, &err);
  ASSERT_NE(lock, nullptr) << err;
  // A second lock is refused even within the process (it is another open of the folder), also
  // through a link to the folder, and names the holder.
  for (const std::string& path : {dir / "dst", dir / "link"}) {
    holder = -5;
    EXPECT_EQ(Fs()->LockDestination(path, &holder, &err), nullptr) << path;
    EXPECT_EQ(holder, ::getpid()) << path;
  }
  lock.reset();
  lock = Fs()->LockDestination(dir / "link", &holder, &err);
  EXPECT_NE(lock, nullptr) << err;
  lock.reset();

  // Held by another process, and free again the moment that process is killed.
  const pid_t child = HoldFlockInChild(dir / "dst");
  ASSERT_GT(child, 0);
  holder = -5;
  EXPECT_EQ(Fs()->LockDestination(dir / "dst", &holder, &err), nullptr);
  EXPECT_EQ(holder, child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(Fs()->LockDestination(dir / "dst", &holder, &err), nullptr) << err;

  // A folder that cannot be opened cannot be locked: that is no holder.
  holder = -5;
  EXPECT_EQ(Fs()->LockDestination(dir / "missing", &holder, &err), nullptr);
  EXPECT_EQ(holder, kNoLockHolder);
  EXPECT_EQ(err, "No such file or directory");
}

// The lock files live in a folder of the user's alone: $XDG_RUNTIME_DIR, else a folder below
// /tmp that is made private and refused when anyone else could have made or entered it.
TEST(DestinationLockTest, TheRuntimeFolderBelongsToTheUserAlone) {
  zt::TempDir dir;
  std::string err;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(RuntimeFolder(&err), dir.path());
  }
  const std::string fallback = "/tmp/zemlo-" + std::to_string(::geteuid());
  for (const char* unusable :
       {static_cast<const char*>(nullptr), "", "relative/run", "/nonexistent/zemlo-run"}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", unusable);
    EXPECT_EQ(RuntimeFolder(&err), fallback) << (unusable ? unusable : "(unset)") << ": " << err;
  }

  const std::string made = dir / "made";
  {
    const mode_t old_mask = ::umask(0277);  // a mask that would leave the owner unable to write
    EXPECT_EQ(PrivateFolder(made, &err), made) << err;
    ::umask(old_mask);
  }
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(PrivateFolder(made, &err), made) << "an existing private folder is used as it is";

  zt::MakeDirs(dir / "open");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  zt::MakeDirs(dir / "theirs");
  ASSERT_EQ(::chmod((dir / "theirs").c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::symlink(made.c_str(), (dir / "link").c_str()), 0);
  zt::WriteFile(dir / "file", "");
  struct Case {
    std::string name, path, why;
  } cases[] = {
      {"open to others", dir / "open", "is open to other users"},
      {"a link to a private folder", dir / "link", "Not a directory"},
      {"a file", dir / "file", "Not a directory"},
      {"below a missing folder", dir / "missing/x", "could not create"},
  };
  for (const Case& c : cases) {
    err.clear();
    EXPECT_EQ(PrivateFolder(c.path, &err), "") << c.name;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
  }
  if (root) {
    EXPECT_EQ(PrivateFolder(dir / "theirs", &err), "");
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// WriteWholeFile (POSIX)

#ifndef _WIN32
// Names in folder that are the program's temporary files.
std::vector<std::string> TemporariesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : zt::ListNames(folder)) {
    if (IsTemporaryName(name)) names.push_back(name);
  }
  return names;
}

struct ModeCase {
  const char* name;
  WholeFileAccess access;
  int existing;  // the mode of the file already there; -1: none
  mode_t umask;
  mode_t want;
  const char* narrowed_how;  // "" when nothing was narrowed
};

class WholeFileModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WholeFileModeTest, TheWrittenFileHasTheModeItsCallerAskedFor) {
  const ModeCase& c = GetParam();
  zt::TempDir dir;
  const std::string path = dir / "f";
  if (c.existing >= 0) {
    zt::WriteFile(path, "a much longer old content");
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
  }
  WholeFileOptions options;
  options.access = c.access;
  WholeFileOutcome outcome;
  std::string err;
  const mode_t before = ::umask(c.umask);
  const bool ok = WriteWholeFile(path, "new\n", options, &outcome, &err);
  ::umask(before);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(zt::ReadFile(path), "new\n");
  EXPECT_EQ(ModeOf(path), c.want);
  EXPECT_EQ(outcome.narrowed, *c.narrowed_how != '\0');
  EXPECT_EQ(outcome.narrowed_how, c.narrowed_how);
  EXPECT_EQ(TemporariesIn(dir.path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Platform, WholeFileModeTest,
    ::testing::Values(
        ModeCase{"KeptFromTheOldFile", WholeFileAccess::kKeep, 0640, 022, 0640, ""},
        ModeCase{"KeptEvenWhenTheUmaskIsNarrower", WholeFileAccess::kKeep, 0664, 077, 0664, ""},
        ModeCase{"NewFileLessTheUmask", WholeFileAccess::kKeep, -1, 027, 0640, ""},
        ModeCase{"PrivateNarrowsTheOldMode", WholeFileAccess::kPrivate, 0644, 022, 0600,
                 "its mode from 0644 to 0600"},
        ModeCase{"PrivateKeepsANarrowerMode", WholeFileAccess::kPrivate, 0400, 022, 0400, ""},
        ModeCase{"PrivateNewFile", WholeFileAccess::kPrivate, -1, 0, 0600, ""},
        ModeCase{"ReadableByAllWhateverTheUmask", WholeFileAccess::kReadableByAll, -1, 077, 0644,
                 ""},
        ModeCase{"ReadableByAllOverAPrivateFile", WholeFileAccess::kReadableByAll, 0600, 022, 0644,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeFileTest, ALinkAtTheTargetIsFollowedOrReplacedAsAsked) {
  for (const LinkAtTarget link : {LinkAtTarget::kFollow, LinkAtTarget::kReplace}) {
    zt::TempDir dir;
    zt::MakeDirs(dir / "real");
    zt::WriteFile(dir / "real/f", "old");
    ASSERT_EQ(::chmod((dir / "real/f").c_str(), 0640), 0);
    // A relative link, taken from the link's own folder.
    ASSERT_EQ(::symlink("real/f", (dir / "f").c_str()), 0);
    WholeFileOptions options;
    options.link = link;
    std::string err;
    ASSERT_TRUE(WriteWholeFile(dir / "f", "new", options, nullptr, &err)) << err;
    struct stat st;
    ASSERT_EQ(::lstat((dir / "f").c_str(), &st), 0);
    if (link == LinkAtTarget::kFollow) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(zt::ReadFile(dir / "real/f"), "new");
      EXPECT_EQ(ModeOf(dir / "real/f"), 0640u);
      EXPECT_EQ(TemporariesIn(dir / "real"), std::vector<std::string>());
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(zt::ReadFile(dir / "f"), "new");
      EXPECT_EQ(zt::ReadFile(dir / "real/f"), "old");
    }
    EXPECT_EQ(TemporariesIn(dir.path()), std::vector<std::string>());
  }
}

// Links planted at the names the next temporary files will have: none is written through, and
// the write takes a name further on.
TEST(WholeFileTest, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  zt::TempDir dir;
  const std::string last = NewTempName();  // ".zemlo-tmp-<pid>-<start>-<n>"
  const std::size_t dash = last.rfind('-');
  const std::string stem = last.substr(0, dash + 1);
  const long n = std::stol(last.substr(dash + 1));
  std::vector<std::string> planted;
  for (long i = n + 1; i <= n + 20; ++i) {
    planted.push_back(stem + std::to_string(i));
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / planted.back()).c_str()), 0);
  }
  std::string err;
  ASSERT_TRUE(WriteWholeFile(dir / "f", "text", WholeFileOptions(), nullptr, &err)) << err;
  EXPECT_EQ(zt::ReadFile(dir / "f"), "text");
  struct stat st;
  EXPECT_NE(::lstat((dir / "victim").c_str(), &st), 0) << "written through a planted link";
  std::sort(planted.begin(), planted.end());
  std::vector<std::string> left = TemporariesIn(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, planted);
}

// Runs fn in a child process and returns its exit status (255 when it did not exit).
int InChild(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST(WholeFileTest, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  zt::TempDir dir;
  // The rename fails: a folder that holds a file stands at the name.
  zt::MakeDirs(dir / "m");
  zt::WriteFile(dir / "m/x", "x");
  WholeFileOptions replace;
  replace.link = LinkAtTarget::kReplace;
  std::string err;
  EXPECT_FALSE(WriteWholeFile(dir / "m", "text", replace, nullptr, &err));
  EXPECT_EQ(err, "Is a directory");
  // The write fails halfway: the file size limit stops it after 4 bytes.
  zt::WriteFile(dir / "f", "old");
  const int status = InChild([&] {
    struct rlimit limit {
      4, 4
    };
    std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    std::string why;
    if (WriteWholeFile(dir / "f", "longer than four bytes", WholeFileOptions(), nullptr, &why))
      return 1;
    return why == "File too large" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zt::ReadFile(dir / "f"), "old");
  EXPECT_EQ(TemporariesIn(dir.path()), std::vector<std::string>());
}

// A process killed while it writes leaves its temporary file, which a later run's clean-up of
// stale temporary files takes for one of a process that is gone.
TEST(WholeFileTest, TheTemporaryFileOfAKilledWriterIsStale) {
  zt::TempDir dir;
  const int status = InChild([&] {
    SetWholeFileTempHookForTesting([](const std::string&) { _exit(0); });
    WriteWholeFile(dir / "f", "text", WholeFileOptions(), nullptr, nullptr);
    return 1;
  });
  ASSERT_EQ(status, 0);
  const std::vector<std::string> left = TemporariesIn(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsStaleTemporaryName(left[0])) << left[0];
  EXPECT_EQ(zt::ListNames(dir.path()), left);
}

// As the results export writes its file: the old content replaced whole, and the system's reason
// when it cannot be written.
TEST(WholeFileTest, ReplacesAFileAndReportsWhyItCannotWrite) {
  zt::TempDir dir;
  zt::WriteFile(dir / "out.csv", "a much longer old content");
  std::string err;
  ASSERT_TRUE(WriteWholeFile(dir / "out.csv", "new\r\n", WholeFileOptions(), nullptr, &err)) << err;
  EXPECT_EQ(zt::ReadFile(dir / "out.csv"), "new\r\n");
  EXPECT_FALSE(WriteWholeFile(dir / "out.csv/x.csv", "x", WholeFileOptions(), nullptr, &err));
  EXPECT_EQ(err, "Not a directory");
  EXPECT_FALSE(WriteWholeFile(dir / "missing/x.csv", "x", WholeFileOptions(), nullptr, &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(zt::ListNames(dir.path()), std::vector<std::string>{"out.csv"});
}
#endif

// ---------------------------------------------------------------------------------------------
// FaultFileSystem

// A wrapper passes the question on, and an injected fault makes it fail like a folder that cannot
// be examined.
TEST(FaultFileSystemTest, FolderIdentityIsPassedOnOrFailed) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "d");
  FaultFileSystem fs;
  FolderId direct, through;
  std::string err;
  ASSERT_TRUE(Fs()->FolderIdentity(dir / "d", &direct, nullptr, &err));
  ASSERT_TRUE(fs.FolderIdentity(dir / "d", &through, nullptr, &err));
  EXPECT_TRUE(through.SameAs(direct));
  fs.FailOn(FaultFileSystem::Op::kFolderIdentity, dir / "d", "no answer");
  EXPECT_FALSE(fs.FolderIdentity(dir / "d", &through, nullptr, &err));
  EXPECT_EQ(err, "no answer");
  EXPECT_FALSE(through.known);
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kFolderIdentity), 2);
}

TEST(FaultFileSystemTest, FailsChosenCallsAndCountsEveryCall) {
  zt::TempDir dir;
  zt::WriteFile(dir / "a/f", "content");
  zt::WriteFile(dir / "b/g", "other");
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kList, dir / "a", "Permission denied");
  fs.FailOn(FaultFileSystem::Op::kRead, dir / "a/f");
  fs.FailOn(FaultFileSystem::Op::kOpenRead, dir / "b/g", "Gone");
  fs.FailWhen(FaultFileSystem::Op::kCopy,
              [](const std::string& path) { return path.ends_with(zt::Native("/f")); });

  std::string err;
  bool ok = true;
  ListAll(&fs, dir.At("a"), &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "Permission denied");
  EXPECT_EQ(ListAll(&fs, dir.At("b"), &ok, &err).size(), 1u);
  EXPECT_TRUE(ok) << "other paths pass through";
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kList), 2);

  // A read fault lets the open succeed and fails the first read.
  auto f = fs.OpenForRead(dir.At("a/f"), &err);
  ASSERT_TRUE(f);
  char buf[16];
  EXPECT_EQ(f->Read(buf, sizeof buf, &err), -1);
  EXPECT_EQ(err, "Injected failure");
  EXPECT_FALSE(fs.OpenForRead(dir.At("b/g"), &err));
  EXPECT_EQ(err, "Gone");
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kOpenRead), 2);

  EXPECT_EQ(fs.CopyFile(dir.At("a/f"), dir.At("a/f2"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_EQ(err, "Injected failure");
  EXPECT_FALSE(zt::PathExists(dir / "a/f2"));
  std::vector<std::int64_t> chunks;
  fs.OnCopyChunk([&](const std::string& from, std::int64_t done) {
    EXPECT_EQ(from, dir / "b/g");
    chunks.push_back(done);
  });
  EXPECT_EQ(fs.CopyFile(dir.At("b/g"), dir.At("b/g2"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(zt::ReadFile(dir / "b/g2"), "other");
  EXPECT_EQ(chunks, (std::vector<std::int64_t>{0, 5}));
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kCopy), 2);

  EXPECT_TRUE(fs.CreateFolders(dir.At("c/d"), &err));
  EXPECT_TRUE(fs.SetFileTime(dir.At("b/g2"), 1700000000, &err));
  EXPECT_EQ(zt::Mtime(dir / "b/g2"), 1700000000);
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kRead), 1)
      << "counted with every open that got past its own fault";
  EXPECT_EQ(fs.TotalCalls(), 2 + 2 + 1 + 2 + 1 + 1);
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kDelete), 0);
}

// The copies of a session meet the same faults as CopyFile, counted with them; a partial fault
// leaves no file behind.
TEST(FaultFileSystemTest, SessionCopiesMeetTheSameFaults) {
  zt::TempDir dir;
  zt::WriteFile(dir / "a/f", "content");
  zt::WriteFile(dir / "a/g", "other");
  zt::WriteFile(dir / "a/h", "third");
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kCopy, dir / "a/f", "No space left on device");
  fs.SetCallHook([&](FaultFileSystem::Op op, const std::string& path,
                     int) -> std::optional<FaultFileSystem::CallFault> {
    if (op == FaultFileSystem::Op::kCopy && path == dir / "a/h")
      return FaultFileSystem::CallFault{EIO, /*partial=*/true};
    return std::nullopt;
  });
  std::unique_ptr<CopySession> session = fs.NewCopySession();
  std::string err;
  EXPECT_EQ(session->CopyFile(dir.At("a/f"), dir.At("b/f"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_EQ(err, "No space left on device");
  EXPECT_EQ(session->CopyFile(dir.At("a/g"), dir.At("b/g"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(session->CopyFile(dir.At("a/h"), dir.At("b/h"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_EQ(err, ErrnoText(EIO));
  CommitAll(session.get());
  EXPECT_EQ(zt::ListTree(dir / "b"), (std::vector<std::string>{"g"}));
  EXPECT_EQ(zt::ReadFile(dir / "b/g"), "other");
  EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kCopy), 3);
}

}  // namespace
// The call hook fails calls by number, also part way: a copy that breaks off after writing part
// of its temporary file leaves the old destination and no temporary file; a listing passes half
// of its items and then fails.
TEST(FaultFileSystemTest, CallHookFailsByNumberAndPartWay) {
  zt::TempDir dir;
  zt::WriteFile(dir / "src/big", std::string(5 << 20, 'x'));
  zt::WriteFile(dir / "dst/big", "old");
  for (const char* name : {"1", "2", "3", "4"}) zt::WriteFile(dir / (std::string("l/") + name), "");
  FaultFileSystem fs;
  std::vector<int> numbers;
  fs.SetCallHook([&](FaultFileSystem::Op op, const std::string&,
                     int call_no) -> std::optional<FaultFileSystem::CallFault> {
    numbers.push_back(call_no);
    if (op == FaultFileSystem::Op::kCopy) return FaultFileSystem::CallFault{ENOSPC, true};
    if (op == FaultFileSystem::Op::kList) return FaultFileSystem::CallFault{EIO, true};
    if (call_no == 3) return FaultFileSystem::CallFault{EACCES, false};
    return std::nullopt;
  });
  std::string err;
  EXPECT_EQ(fs.CopyFile(dir.At("src/big"), dir.At("dst/big"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_EQ(err, "No space left on device");
  EXPECT_EQ(zt::ReadFile(dir / "dst/big"), "old");
  EXPECT_EQ(zt::ListNames(dir / "dst"), std::vector<std::string>{"big"});

  bool ok = true;
  EXPECT_EQ(ListAll(&fs, dir.At("l"), &ok, &err).size(), 2u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "Input/output error");

  ItemKind kind;
  EXPECT_FALSE(fs.Lookup(dir.At("l/1"), &kind, &err));
  EXPECT_EQ(err, "Permission denied");
  EXPECT_TRUE(fs.Lookup(dir.At("l/1"), &kind, &err));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
}

// A block keeps its contents while it grows and shrinks across the size from which it is mapped,
// and giving back its front leaves the rest as it was.
TEST(MemoryBlocksTest, ContentsSurviveResizesAndAReleasedFront) {
  const std::size_t sizes[] = {100, 4096, 70000, 1 << 20, 3 << 20, 50000, 10};
  std::size_t size = 16;
  auto* block = static_cast<unsigned char*>(AllocateBlock(size));
  ASSERT_NE(block, nullptr);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7);
  std::size_t filled = size;
  for (const std::size_t next : sizes) {
    SCOPED_TRACE(next);
    block = static_cast<unsigned char*>(ResizeBlock(block, size, next));
    ASSERT_NE(block, nullptr);
    const std::size_t kept = std::min(filled, next);
    for (std::size_t i = 0; i < kept; ++i)
      ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << "byte " << i;
    for (std::size_t i = kept; i < next; ++i) block[i] = static_cast<unsigned char>(i * 7);
    filled = next;
    size = next;
    if (next == (3u << 20)) {
      ReleaseBlockFront(block, size, size / 2 + 123);
      for (std::size_t i = size / 2 + 123; i < size; ++i)
        ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << "byte " << i;
      for (std::size_t i = 0; i < size / 2 + 123; ++i) block[i] = static_cast<unsigned char>(i * 7);
    }
  }
  FreeBlock(block, size);
  FreeBlock(nullptr, 0);
}
namespace {

#ifndef _WIN32
TEST(SpawnDetachedTest, StartsWithoutAShellReportsAProgramThatCannotStartAndNoticesTheEnd) {
  zt::TempDir dir;
  const std::string out = dir / "out";
  const std::string script = dir / "rec";
  zt::WriteFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + "'\n");
  chmod(script.c_str(), 0755);
  SpawnedChild child = 0;
  std::string err;
  // Characters a shell would act on reach the program as they are.
  ASSERT_TRUE(SpawnDetached(script, {"$(touch x)", "a;b", "-c", "'q' \"d\""}, &child, &err)) << err;
  // The end is noticed without waiting, and the child is released (no zombie is left).
  for (int i = 0; i < 1000 && !SpawnedChildEnded(child); ++i) usleep(10 * 1000);
  EXPECT_EQ(waitpid(static_cast<pid_t>(child), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(zt::ReadFile(out), "$(touch x)|a;b|-c|'q' \"d\"|");
  EXPECT_FALSE(zt::PathExists("x"));

  EXPECT_FALSE(SpawnDetached(dir / "missing", {}, &child, &err));
  EXPECT_NE(err.find("(error code 2)"), std::string::npos) << err;
}
#endif

}  // namespace

}  // namespace zemlo
