// Tests of what a profile file may be and how saving treats the file that is there: devices,
// FIFOs, folders and huge files refused on loading; values that would break the file or be cut
// short refused; links, owners, modes, read-only folders and long names kept on saving. Cases that
// depend on permissions run as an unprivileged user, also when the tests themselves run as root.
// The Windows build runs the cases of files, values and long names; devices, FIFOs, links, owners,
// modes and the program started on such files are POSIX's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zemlo/engine/options.h"
#include "profiles/ini.h"
#include "profiles/profile.h"
#include "profiles/protect.h"
#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;

constexpr const char* kProfileText = "[Zemlo Profile]\r\nSource=/from\r\nDestination=/to\r\n";

#ifndef _WIN32
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// What a child process ended with: its exit code, or 128 + the signal that ended it.
int ExitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs body in a child process that is killed after `seconds`, so that a call that blocks or
// reads without end fails the test instead of hanging it. With `unprivileged`, and when the tests
// run as root, the child first becomes the user and group 65534, so that permissions bind it as
// they bind any user. Returns the child's exit status (body's result; 128 + 14 on the alarm).
int RunInChild(const std::function<int()>& body, bool unprivileged, unsigned seconds = 20) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(seconds);
    if (unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
        std::fprintf(stderr, "could not become user %u\n", static_cast<unsigned>(kNobody));
        ::_exit(100);
      }
    }
    int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  return ExitStatusOf(pid);
}

// Hands path (a folder or file made by the test) to the unprivileged user when the tests run as
// root, so that the child of RunInChild may use it as its owner.
void GiveToTestUser(const std::string& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNogroup), 0) << path;
  }
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}
#else
// Windows has no fork: body runs in this process (the cases that could block are POSIX's alone).
int RunInChild(const std::function<int()>& body, bool, unsigned = 20) { return body(); }
#endif

// ---------------------------------------------------------------------------------------------
// What loads as a profile

struct LoadSourceCase {
  const char* name;
  // Makes the thing to load inside dir; returns its path.
  std::function<std::string(const zt::TempDir& dir)> make;
  // The expected error before the path; empty when the load succeeds.
  std::string error_prefix;
};

#ifndef _WIN32
std::string MakeFifo(const zt::TempDir& dir) {
  const std::string path = dir / "fifo.zmp";
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string LinkTo(const zt::TempDir& dir, const std::string& target) {
  const std::string path = dir / "link.zmp";
  EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  return path;
}
#endif

// A valid profile padded with a comment to exactly size bytes.
std::string ProfileOfSize(std::size_t size) {
  std::string text = kProfileText;
  text += ";";
  text.append(size - text.size() - 2, 'x');
  text += "\r\n";
  return text;
}

// Parameters print as their case names, in failure messages and in ctest's test names.
void PrintTo(const LoadSourceCase& c, std::ostream* os) { *os << c.name; }

class LoadSourceTest : public ::testing::TestWithParam<LoadSourceCase> {};

TEST_P(LoadSourceTest, OnlyARegularFileOfUpToOneMiBLoads) {
  const LoadSourceCase& c = GetParam();
  zt::TempDir dir;
  const std::string path = c.make(dir);
  // In a child: a loader that blocks on a FIFO or reads a device without end is ended by the
  // alarm instead of stalling the test run.
  int status = RunInChild(
      [&] {
        TSyncOptions options;
        std::string error;
        bool loaded = LoadProfile(path, &options, &error);
        const std::string expected = c.error_prefix.empty() ? "" : c.error_prefix + path;
        if (loaded != c.error_prefix.empty() || error != expected) {
          std::fprintf(stderr, "loaded=%d error=\"%s\", expected \"%s\"\n", loaded ? 1 : 0,
                       error.c_str(), expected.c_str());
          return 1;
        }
        return loaded && options.Source != "/from" ? 2 : 0;
      },
      /*unprivileged=*/false, 10);
  EXPECT_EQ(status, 0) << "1: wrong result, 2: wrong options, 142: hung";
}

const std::string kNotFound = "Profile not found: ";
const std::string kTooLarge = "The profile is larger than 1 MiB, too large to be one: ";

std::vector<LoadSourceCase> LoadSourceCases() {
  std::vector<LoadSourceCase> cases = {
#ifndef _WIN32
      LoadSourceCase{"Fifo", MakeFifo, kNotFound},
      LoadSourceCase{"LinkToFifo", [](const zt::TempDir& d) { return LinkTo(d, MakeFifo(d)); },
                     kNotFound},
      LoadSourceCase{"DevZero", [](const zt::TempDir&) { return std::string("/dev/zero"); },
                     kNotFound},
      LoadSourceCase{"LinkToDevZero", [](const zt::TempDir& d) { return LinkTo(d, "/dev/zero"); },
                     kNotFound},
#else
      LoadSourceCase{"NulDevice", [](const zt::TempDir&) { return std::string("\\\\.\\NUL"); },
                     kNotFound},
#endif
      LoadSourceCase{"Folder",
                     [](const zt::TempDir& d) {
                       zt::MakeDirs(d / "folder.zmp");
                       return d / "folder.zmp";
                     },
                     kNotFound},
      LoadSourceCase{"ExactlyOneMiB",
                     [](const zt::TempDir& d) {
                       zt::WriteFile(d / "big.zmp", ProfileOfSize(kMaxProfileSize));
                       return d / "big.zmp";
                     },
                     ""},
      LoadSourceCase{"OneByteOverOneMiB",
                     [](const zt::TempDir& d) {
                       zt::WriteFile(d / "big.zmp", ProfileOfSize(kMaxProfileSize + 1));
                       return d / "big.zmp";
                     },
                     kTooLarge}};
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Profiles, LoadSourceTest, ::testing::ValuesIn(LoadSourceCases()),
                         [](const ::testing::TestParamInfo<LoadSourceCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// NUL inside values

struct NulCase {
  const char* name;
  std::string entry;  // the line of the profile, NUL included
  // The key named by the refusal; empty when the load keeps the value whole.
  std::string refused_key;
  std::string TSyncOptions::*field;
  std::string kept;  // the field's value when kept
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

class NulValueTest : public ::testing::TestWithParam<NulCase> {};

TEST_P(NulValueTest, IsKeptWholeOrRefusedNeverCut) {
  const NulCase& c = GetParam();
  zt::TempDir dir;
  const std::string path = dir / "p.zmp";
  zt::WriteFile(path, "[Zemlo Profile]\r\nVersion=1\r\n" + c.entry + "\r\n");
  TSyncOptions options;
  std::string error;
  bool loaded = LoadProfile(path, &options, &error);
  if (c.refused_key.empty()) {
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(options.*c.field, c.kept);
  } else {
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, "The profile's " + c.refused_key +
                         " holds a NUL character (a damaged file?): " + path);
    EXPECT_EQ(options.Source, "");
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Profiles, NulValueTest,
    ::testing::Values(
        // A crash that zero-filled part of the file: the option check must see the NUL.
        NulCase{"SourceKeptWhole", "Source=/data/src\0\0\0\0"s, "", &TSyncOptions::Source,
                "/data/src\0\0\0\0"s},
        NulCase{"DestinationKeptWhole", "Destination=/b\0ackup"s, "", &TSyncOptions::Destination,
                "/b\0ackup"s},
        NulCase{"ExcludeKeptWhole", "Exclude=*.tmp\0;x"s, "", &TSyncOptions::Exclude, "*.tmp\0;x"s},
        NulCase{"LogFolderRefused", "LogFolder=/var/log\0/zemlo"s, "LogFolder",
                &TSyncOptions::LogFolder, ""},
        NulCase{"SourceUserRefused", "SourceUser=alice\0x"s, "SourceUser",
                &TSyncOptions::SourceUser, ""},
        NulCase{"DestUserRefused", "DestUser=\0bob"s, "DestUser", &TSyncOptions::DestUser, ""},
        NulCase{"ClearPasswordRefused", "SourcePassword=pa\0ss"s, "SourcePassword",
                &TSyncOptions::SourcePassword, ""},
        // "ENC:" in capitals is no prefix: this is a clear password holding a NUL.
        NulCase{"PasswordAfterCapitalPrefixRefused", "DestPassword=ENC:\0"s, "DestPassword",
                &TSyncOptions::DestPassword, ""}),
    [](const ::testing::TestParamInfo<NulCase>& info) { return info.param.name; });

TEST(NulValueTest, ProtectedPasswordHoldingNulIsRefused) {
  zt::TempDir dir;
  const std::string path = dir / "p.zmp";
  zt::WriteFile(path,
                std::string(kProfileText) + "DestPassword=" + ProtectPassword("p\0w"s) + "\r\n");
  TSyncOptions options;
  std::string error;
  EXPECT_FALSE(LoadProfile(path, &options, &error));
  EXPECT_EQ(error, "The profile's DestPassword holds a NUL character (a damaged file?): " + path);
}

// ---------------------------------------------------------------------------------------------
// Values that cannot be saved

struct UnsavableCase {
  const char* name;
  std::string TSyncOptions::*field;
  std::string value;
  std::string error;
};

// The refusal of a text value, which shows the value with its control characters escaped.
std::string Unsavable(const char* key, const char* shown) {
  return std::string("The ") + key +
         " value holds a line break or NUL character and cannot be saved: \"" + shown + "\"";
}

void PrintTo(const UnsavableCase& c, std::ostream* os) { *os << c.name; }

class UnsavableValueTest : public ::testing::TestWithParam<UnsavableCase> {};

TEST_P(UnsavableValueTest, IsRefusedAndNothingIsWritten) {
  const UnsavableCase& c = GetParam();
  zt::TempDir dir;
  const std::string existing = dir / "existing.zmp";
  zt::WriteFile(existing, kProfileText);
  for (const std::string& path : {existing, dir / "new.zmp"}) {
    SCOPED_TRACE(path);
    TSyncOptions options;
    options.Source = "/s";
    options.Destination = "/d";
    options.*c.field = c.value;
    std::string error;
    EXPECT_FALSE(SaveProfile(path, options, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(zt::ReadFile(existing), kProfileText);
  EXPECT_EQ(zt::ListNames(dir.path()), std::vector<std::string>{"existing.zmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, UnsavableValueTest,
    ::testing::Values(
        // Would load back as "purge everything into /".
        UnsavableCase{"SourceWithLineFeeds", &TSyncOptions::Source, "x\nPurge=1\nDestination=/",
                      Unsavable("Source", "x\\x0APurge=1\\x0ADestination=/")},
        UnsavableCase{"DestinationWithCarriageReturn", &TSyncOptions::Destination,
                      "/d\rLogFolder=/tmp", Unsavable("Destination", "/d\\x0DLogFolder=/tmp")},
        UnsavableCase{"LogFolderWithNul", &TSyncOptions::LogFolder, "/l\0og"s,
                      Unsavable("LogFolder", "/l\\x00og")},
        UnsavableCase{"ExcludeWithLineFeed", &TSyncOptions::Exclude, "a;\nb",
                      Unsavable("Exclude", "a;\\x0Ab")},
        UnsavableCase{"SourceUserWithCrLf", &TSyncOptions::SourceUser, "al\r\nice",
                      Unsavable("SourceUser", "al\\x0D\\x0Aice")},
        UnsavableCase{"DestUserWithNul", &TSyncOptions::DestUser, "b\0b"s,
                      Unsavable("DestUser", "b\\x00b")},
        // Passwords are stored encoded, so a line break is harmless there; a NUL would be refused
        // on loading, so it is refused on saving too, without showing the password.
        UnsavableCase{"SourcePasswordWithNul", &TSyncOptions::SourcePassword, "s\0s"s,
                      "The SourcePassword holds a NUL character and cannot be saved."}),
    [](const ::testing::TestParamInfo<UnsavableCase>& info) { return info.param.name; });

TEST(UnsavableValueTest, EdgesAreTrimmedAndPasswordsMayHoldLineBreaks) {
  zt::TempDir dir;
  const std::string path = dir / "p.zmp";
  TSyncOptions options;
  options.Source = "\r\n/s\t\r\n";
  options.Destination = "\0/d\0"s;
  options.SourcePassword = "line\r\nbreak";
  std::string error;
  ASSERT_TRUE(SaveProfile(path, options, &error)) << error;
  TSyncOptions loaded;
  ASSERT_TRUE(LoadProfile(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.Source, "/s");
  EXPECT_EQ(loaded.Destination, "/d");
  EXPECT_EQ(loaded.SourcePassword, "line\r\nbreak");
}

// ---------------------------------------------------------------------------------------------
// Saving keeps the file what it was

TSyncOptions SavedOptions() {
  TSyncOptions options;
  options.Source = "/new/source";
  options.Destination = "/new/destination";
  options.Purge = true;
  return options;
}

void ExpectHoldsSavedOptions(const std::string& path) {
  TSyncOptions loaded;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.Source, "/new/source");
  EXPECT_EQ(loaded.Destination, "/new/destination");
  EXPECT_TRUE(loaded.Purge);
}

#ifndef _WIN32
TEST(ProfileSaveTest, ThroughAChainOfLinksWritesTheFinalTargetAndKeepsTheLinks) {
  zt::TempDir dir;
  zt::WriteFile(dir / "real/nightly.zmp", kProfileText);
  zt::MakeDirs(dir / "jobs");
  // cron.zmp -> jobs/step.zmp (relative to the first link's folder) -> ../real/nightly.zmp
  // (relative to the second link's folder).
  ASSERT_EQ(::symlink("../real/nightly.zmp", (dir / "jobs/step.zmp").c_str()), 0);
  ASSERT_EQ(::symlink("jobs/step.zmp", (dir / "cron.zmp").c_str()), 0);
  std::string error;
  ASSERT_TRUE(SaveProfile(dir / "cron.zmp", SavedOptions(), &error)) << error;
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "cron.zmp").st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "jobs/step.zmp").st_mode));
  ExpectHoldsSavedOptions(dir / "real/nightly.zmp");
  EXPECT_EQ(zt::ListNames(dir / "real"), std::vector<std::string>{"nightly.zmp"});
}

TEST(ProfileSaveTest, ThroughADanglingLinkCreatesItsTarget) {
  zt::TempDir dir;
  ASSERT_EQ(::symlink("later.zmp", (dir / "link.zmp").c_str()), 0);
  std::string error;
  ASSERT_TRUE(SaveProfile(dir / "link.zmp", SavedOptions(), &error)) << error;
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "link.zmp").st_mode));
  ExpectHoldsSavedOptions(dir / "later.zmp");
}

TEST(ProfileSaveTest, ALinkLoopIsReported) {
  zt::TempDir dir;
  ASSERT_EQ(::symlink("b.zmp", (dir / "a.zmp").c_str()), 0);
  ASSERT_EQ(::symlink("a.zmp", (dir / "b.zmp").c_str()), 0);
  std::string error;
  EXPECT_FALSE(SaveProfile(dir / "a.zmp", SavedOptions(), &error));
  EXPECT_NE(error.find("Could not"), std::string::npos) << error;
}

#endif

TEST(ProfileSaveTest, ANameNearTheSystemLimitSavesAndLeavesNoTemporaryFile) {
  zt::TempDir dir;
  // 249 bytes: room for the name itself, not for the name plus a suffix.
  const std::string name = std::string(245, 'n') + ".zmp";
  ASSERT_EQ(name.size(), 249u);
#ifndef _WIN32
  const mode_t old_mask = ::umask(022);
#endif
  std::string error;
  bool saved = SaveProfile(dir / name, SavedOptions(), &error);
#ifndef _WIN32
  ::umask(old_mask);
#endif
  ASSERT_TRUE(saved) << error;
  ExpectHoldsSavedOptions(dir / name);
  EXPECT_EQ(zt::ListNames(dir.path()), std::vector<std::string>{name});
#ifndef _WIN32
  // A new profile gets the usual mode of a new file, not the temporary file's private one.
  EXPECT_EQ(StatOf(dir / name).st_mode & 07777, 0644u);
#endif
}

#ifndef _WIN32

TEST(ProfileSaveTest, SuperUserSavingAUsersProfileKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the super-user can save a file of another user";
  zt::TempDir dir;
  const std::string path = dir / "users.zmp";
  zt::WriteFile(path, kProfileText);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(SaveProfile(path, SavedOptions(), &error)) << error;
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ExpectHoldsSavedOptions(path);
}

// A folder owned by the unprivileged user, holding their profile.
class UnprivilegedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "profiles";
    path_ = folder_ + "/p.zmp";
    zt::WriteFile(path_, kProfileText);
    GiveToTestUser(dir_.path());
    GiveToTestUser(folder_);
    GiveToTestUser(path_);
  }
  // Saves SavedOptions() as the unprivileged user; its exit status (0 saved, 1 refused).
  int SaveAsUser() {
    return RunInChild(
        [this] {
          std::string error;
          if (SaveProfile(path_, SavedOptions(), &error)) return 0;
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        },
        /*unprivileged=*/true);
  }

  zt::TempDir dir_;
  std::string folder_;
  std::string path_;
};

TEST_F(UnprivilegedSaveTest, AWritableProfileInAReadOnlyFolderIsRewrittenInPlace) {
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  const ino_t inode = StatOf(path_).st_ino;
  EXPECT_EQ(SaveAsUser(), 0);
  ExpectHoldsSavedOptions(path_);
  EXPECT_EQ(StatOf(path_).st_ino, inode);
  EXPECT_EQ(StatOf(path_).st_mode & 07777, 0600u);
  EXPECT_EQ(zt::ListNames(folder_), std::vector<std::string>{"p.zmp"});
}

TEST_F(UnprivilegedSaveTest, AReadOnlyProfileInAReadOnlyFolderIsLeftAsItWas) {
  ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  EXPECT_EQ(SaveAsUser(), 1);
  EXPECT_EQ(zt::ReadFile(path_), kProfileText);
  EXPECT_EQ(zt::ListNames(folder_), std::vector<std::string>{"p.zmp"});
}

TEST_F(UnprivilegedSaveTest, AProfileInAWritableFolderIsReplacedWithItsModeKept) {
  ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
  EXPECT_EQ(SaveAsUser(), 0);
  ExpectHoldsSavedOptions(path_);
  const struct stat st = StatOf(path_);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, kNobody);
  }
  EXPECT_EQ(zt::ListNames(folder_), std::vector<std::string>{"p.zmp"});
}

// ---------------------------------------------------------------------------------------------
// The program on such files

struct ProgramRun {
  int status = -1;
  std::string out;
};

// Runs the built program with args, output to a file, ended by SIGALRM after `seconds`. Its
// environment is LC_ALL=C and a few variables of the test's (see ChildCommand).
ProgramRun RunProgram(const zt::TempDir& dir, std::vector<std::string> args, unsigned seconds) {
  const std::string out_path = dir / "program.out";
  args.insert(args.begin(), ZEMLO_EXE);
  const zt::ChildCommand child(std::move(args));
  ProgramRun run;
  run.status = RunInChild(
      [&] {
        int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 101;
        ::execve(child.program(), child.argv(), child.envp());
        return 102;
      },
      /*unprivileged=*/false, seconds);
  run.out = zt::ReadFile(out_path);
  return run;
}

TEST(ProfileProgramTest, AProfileWithANulInsideSourceEndsWithTheOptionCheck) {
  zt::TempDir dir;
  zt::MakeDirs(dir / "src/sub");
  zt::MakeDirs(dir / "dst");
  const std::string profile = dir / "crashed.zmp";
  // Zeros written over the middle of the line; trailing ones would be trimmed like blanks.
  zt::WriteFile(profile, "[Zemlo Profile]\r\nSource=" + (dir / "src") + std::string(64, '\0') +
                             "/tail\r\nDestination=" + (dir / "dst") +
                             "\r\nLogFolder=" + (dir / "logs") + "\r\n");
  ProgramRun run = RunProgram(dir, {profile, "/q"}, 60);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Error: The source folder does not exist: "), std::string::npos)
      << run.out;
}

TEST(ProfileProgramTest, AFifoOrAHugeFileEndsWithAProfileErrorAtOnce) {
  zt::TempDir dir;
  const std::string fifo = MakeFifo(dir);
  const std::string huge = dir / "huge.zmp";
  zt::WriteFile(huge, ProfileOfSize(kMaxProfileSize + 1));
  struct Case {
    std::string path;
    std::string line;
  };
  for (const Case& c :
       {Case{fifo, "Error: " + kNotFound + fifo}, Case{huge, "Error: " + kTooLarge + huge},
        Case{"/dev/zero", "Error: " + kNotFound + "/dev/zero"}}) {
    SCOPED_TRACE(c.path);
    ProgramRun run = RunProgram(dir, {c.path, "/c"}, 20);
    EXPECT_EQ(run.status, 1) << "142 means it hung";
    EXPECT_EQ(run.out, c.line + "\n");
  }
}

#endif

}  // namespace
}  // namespace zemlo
