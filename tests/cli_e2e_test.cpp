// The built program run as a user runs it: arguments, standard output, exit code and the files
// a run leaves behind, on small temporary trees.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/ucli.h"
#include "profiles/profile.h"
#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/versions.h"

namespace zemlo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zemlo::testing::ChildCommand;
using zemlo::testing::EnvSettings;
using zemlo::testing::ListNames;
using zemlo::testing::ListTree;
using zemlo::testing::MakeDirs;
using zemlo::testing::PathExists;
using zemlo::testing::ReadFile;
using zemlo::testing::SetMtime;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

const char* const kUsage =
    "Zemlo GUI v1.0.9\n"
    "\n"
    "Run a saved profile from the command line (no GUI is shown):\n"
    "    ZemloGUI <profile.zmp> [options]\n"
    "\n"
    "Options:\n"
    "    /q, /quiet     Suppress per-file output; print the summary only\n"
    "    /c, /compare   Compare only (read-only; make no changes)\n"
    "    /s, /sync      Synchronize (the default)\n"
    "    /metrics FILE  Write the run's results for monitoring to FILE\n"
    "    /json          Write one JSON object a line instead of the text: a compare's plan,\n"
    "                   a synchronize's actions with their outcomes, warnings, the summary\n"
    "    --window [PROFILE]\n"
    "                   Open the window (with the profile loaded) instead of running\n"
    "    /versions [PATH] [/json]\n"
    "                   List the held versions below PATH (relative to the destination)\n"
    "    /restore PATH [/asof \"yyyy-mm-dd hh:nn\"] [/to FOLDER]\n"
    "                   Put back the latest held version of every file below PATH (held at\n"
    "                   or before the time given), in the destination or below FOLDER\n"
    "    /?, --help     Show this help\n"
    "\n"
    "Logging to the profile's log folder is always on. Exit codes:\n"
    "    0 success   1 usage/profile error   2 completed with errors   3 could not run\n";

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The built program (or exe) followed by args.
std::vector<std::string> Command(const std::vector<std::string>& args,
                                 const std::string& exe = ZEMLO_EXE) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs the program with args and waits for it; standard output is read through a pipe. Its
// environment is LC_ALL=C, a few variables of the test's and env (see ChildCommand): no display.
// A program that has not ended after 60 s is killed and the test fails.
RunResult RunZemlo(const TempDir& scratch, const std::vector<std::string>& args,
                   const EnvSettings& env = {}, const std::string& exe = ZEMLO_EXE) {
  const ChildCommand child(Command(args, exe), env);

  // Standard output through a pipe; standard error into a file, so that a chatty error stream
  // can never block the child while it is read.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const std::string err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, child.program(), &actions, nullptr, child.argv(), child.envp());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  RunResult result;
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "posix_spawn failed: " << rc;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool killed = false;
  char buf[4096];
  for (;;) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end in 60 s and was killed; what it printed:\n"
                    << result.out;
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = ReadFile(err_path);
  return result;
}

const char* const kPlainOptions = "Overwrite=0\r\nPurge=0\r\nVerify=0\r\nCopyThreads=2\r\n";
const char* const kPurgeOptions = "Overwrite=0\r\nPurge=1\r\nVerify=0\r\nCopyThreads=2\r\n";

void WriteProfile(const std::string& path, const std::string& source, const std::string& dest,
                  const std::string& log_folder, const std::string& options = kPlainOptions) {
  WriteFile(path, "[Zemlo Profile]\r\nVersion=1\r\nSource=" + source + "\r\nDestination=" + dest +
                      "\r\nLogFolder=" + log_folder + "\r\n" + options);
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

// left and right below root: one equal file, one only left, one newer on the left, one only
// right.
void MakeSampleTrees(const TempDir& root) {
  const std::int64_t t = 1700000000;
  WriteFile(root / "left/same.txt", "same\n");
  WriteFile(root / "right/same.txt", "same\n");
  SetMtime(root / "left/same.txt", t);
  SetMtime(root / "right/same.txt", t);
  WriteFile(root / "left/only-left.txt", "new\n");
  SetMtime(root / "left/only-left.txt", t);
  WriteFile(root / "left/changed.txt", "version 2\n");
  WriteFile(root / "right/changed.txt", "version 1\n");
  SetMtime(root / "left/changed.txt", t + 86400);
  SetMtime(root / "right/changed.txt", t);
  WriteFile(root / "right/only-right.txt", "old\n");
  SetMtime(root / "right/only-right.txt", t);
}

// Names in folder that match pattern (the whole name).
std::vector<std::string> NamesMatching(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (const std::string& name : ListNames(folder)) {
    if (std::regex_match(name, re)) found.push_back(name);
  }
  return found;
}

TEST(CliE2e, UsageAndHelp) {
  TempDir t;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{"/q"}, 1},
      {{"/q", "-c", "/S"}, 1},
      {{"/?"}, 0},
      {{"--HELP", "whatever.zmp"}, 0},
      {{t / "missing.zmp", "/c", "-h"}, 0},  // help wins over the profile before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunZemlo(t, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliE2e, NoArgumentsDependsOnTheDisplay) {
  TempDir t;
  const std::string no_display =
      "Zemlo: no display to open the window on; run a profile with: ZemloGUI <profile.zmp> "
      "[options]\n";
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    Env env;
    std::string out;
  };
  const Case cases[] = {
      {Env{}, no_display},
      {Env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, no_display},
      // A display that nothing answers on is no display: the window cannot open there.
      {Env{{"DISPLAY", ":97"}}, no_display},
      {Env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-97"}}, no_display},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    RunResult r = RunZemlo(t, {}, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The window switch opens a profile in the window (the desktop entry's "--window %f"); a
// profile alone still runs on the console. Without a display the window's switch says so and
// runs nothing: a synchronize profile opened from a file manager never synchronizes unasked.
TEST(CliE2e, TheWindowSwitchOpensTheWindowAndNeverRunsTheProfile) {
  TempDir t;
  MakeSampleTrees(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs", kPurgeOptions);
  const std::string profile = t / "p.zmp";
  const std::string no_display =
      "Zemlo: no display to open the window on; run a profile with: ZemloGUI <profile.zmp> "
      "[options]\n";
  const std::string one_switch =
      "Zemlo: The --window switch opens the window with a profile and takes no other switch: ";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {{"--window"}, no_display, 1},
      {{"/Window", profile},
       "Zemlo: no display to open the window on; run the profile on the console with: ZemloGUI " +
           profile + " [options]\n",
       1},
      {{profile, "--WINDOW"},
       "Zemlo: no display to open the window on; run the profile on the console with: ZemloGUI " +
           profile + " [options]\n",
       1},
      {{"--window", profile, "/c"}, one_switch + "/c\n", 1},
      {{"/q", "--window", profile}, one_switch + "/q\n", 1},
      {{"--window", "/metrics", t / "m.prom", profile}, one_switch + "/metrics\n", 1},
      {{"--window", profile, t / "q.zmp"},
       "Zemlo: The --window switch opens one profile, not two: " + (t / "q.zmp") + "\n",
       1},
      // Help wins everywhere, as on the console.
      {{"--window", profile, "--help"}, kUsage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunZemlo(t, c.args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(PathExists(t / "right/only-right.txt")) << "the profile's purge ran";
  EXPECT_FALSE(PathExists(t / "right/only-left.txt")) << "the profile's copy ran";
  EXPECT_FALSE(PathExists(t / "logs")) << "a run wrote its log";
}

// The window and its toolkit are a module that only a start without arguments loads: a
// command-line run loads no Qt library, and a program without its module says so when asked
// for the window.
TEST(CliE2e, TheWindowModuleIsLoadedOnlyForTheWindow) {
  TempDir t;
  MakeSampleTrees(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs");
  RunResult run = RunZemlo(t, {t / "p.zmp", "/c", "/q"}, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.err, ::testing::HasSubstr("file=libc.so")) << "the loader's list was read";
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("libQt6")));
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("zemlo_window")));

  const std::string alone = t / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(ZEMLO_EXE, alone + "/ZemloGUI");
  RunResult no_module = RunZemlo(t, {}, {{"DISPLAY", ""}}, alone + "/ZemloGUI");
  EXPECT_EQ(no_module.exit_code, 3);
  EXPECT_THAT(no_module.out,
              ::testing::StartsWith("Zemlo: the window could not be loaded: zemlo_window.so is "
                                    "neither in " +
                                    alone + " nor in " + alone + "/"));
}

TEST(CliE2e, ProfileErrors) {
  TempDir t;
  WriteFile(t / "other.ini", "[Settings]\r\nSource=/tmp\r\n");
  RunResult missing = RunZemlo(t, {t / "nope.zmp", "/c"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "Error: Profile not found: " + (t / "nope.zmp") + "\n");
  RunResult other = RunZemlo(t, {t / "other.ini"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(other.out,
            "Error: This does not look like a Zemlo profile: " + (t / "other.ini") + "\n");
  EXPECT_EQ(missing.err + other.err, "");
}

TEST(CliE2e, CompareRunPrintsBannerLogAndSummaryAndChangesNothing) {
  TempDir t;
  MakeSampleTrees(t);
  // Spaces around the folders and a trailing separator: the banner shows them normalised.
  WriteProfile(t / "jobs/weekly.zmp", " " + (t / "left/"), t / "right", t / "logs");
  const std::vector<std::string> right_before = ListTree(t / "right");
  const std::string day_before = Today();

  RunResult r = RunZemlo(t, {t / "jobs/weekly.zmp", "/C", "stray"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("Warning: ignoring extra argument: stray\n"
                                "Zemlo GUI v1.0.9 -- COMPARE\n"
                                "Profile : " +
                                (t / "jobs/weekly.zmp") +
                                "\n"
                                "Source  : " +
                                (t / "left") +
                                "\n"
                                "Dest    : " +
                                (t / "right") +
                                "\n"
                                "\n"));
  EXPECT_THAT(r.out, HasSubstr("\nScanned: 3 on left, 3 on right ("));

  const std::vector<std::string> logs = NamesMatching(t / "logs", "weekly_[0-9]{8}\\.log");
  const std::vector<std::string> reports =
      NamesMatching(t / "logs", "Zemlo_compare_[0-9]{8}-[0-9]{6}\\.txt");
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  // The day of the run, even when it ran across midnight.
  const std::string day_after = Today();
  EXPECT_TRUE(logs[0] == "weekly_" + day_before + ".log" ||
              logs[0] == "weekly_" + day_after + ".log")
      << logs[0];
  EXPECT_THAT(r.out, HasSubstr("\n\n==================== Summary ====================\n"
                               "Left: 3    Right: 3\n"
                               "New: 1   Newer: 1   Older: 0   Same: 1   Right-only: 1\n"
                               "Log file: " +
                               (t / "logs/") + logs[0] +
                               "\n"
                               "Report  : " +
                               (t / "logs/") + reports[0] +
                               "\n"
                               "Result  : SUCCESS\n" +
                               std::string(49, '=') + "\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Files copied")));
  // The day log holds the same lines the console showed.
  EXPECT_THAT(ReadFile(t / "logs/" + logs[0]), HasSubstr("Scanned: 3 on left, 3 on right ("));
  EXPECT_EQ(ListTree(t / "right"), right_before);
}

TEST(CliE2e, QuietKeepsBannerAndSummaryOnly) {
  TempDir t;
  MakeSampleTrees(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs");
  RunResult r = RunZemlo(t, {"/quiet", t / "p.zmp", "-c"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> logs = NamesMatching(t / "logs", "p_[0-9]{8}\\.log");
  const std::vector<std::string> reports =
      NamesMatching(t / "logs", "Zemlo_compare_[0-9]{8}-[0-9]{6}\\.txt");
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(r.out,
            "Zemlo GUI v1.0.9 -- COMPARE\n"
            "Profile : " +
                (t / "p.zmp") +
                "\n"
                "Source  : " +
                (t / "left") +
                "\n"
                "Dest    : " +
                (t / "right") +
                "\n"
                "\n"
                "\n"
                "==================== Summary ====================\n"
                "Left: 3    Right: 3\n"
                "New: 1   Newer: 1   Older: 0   Same: 1   Right-only: 1\n"
                "Log file: " +
                (t / "logs/") + logs[0] +
                "\n"
                "Report  : " +
                (t / "logs/") + reports[0] +
                "\n"
                "Result  : SUCCESS\n" +
                std::string(49, '=') + "\n");
  // Quiet only keeps the console short: the day log still gets every line.
  EXPECT_THAT(ReadFile(t / "logs/" + logs[0]), HasSubstr("Scanned: 3 on left, 3 on right"));
}

TEST(CliE2e, LogNameDropsOnlyTheLastExtension) {
  TempDir t;
  MakeDirs(t / "left");
  MakeDirs(t / "right");
  WriteProfile(t / "nightly.backup.zmp", t / "left", t / "right", t / "logs");
  RunResult r = RunZemlo(t, {t / "nightly.backup.zmp", "/c", "/q"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(NamesMatching(t / "logs", "nightly\\.backup_[0-9]{8}\\.log").size(), 1u)
      << ::testing::PrintToString(ListNames(t / "logs"));
}

TEST(CliE2e, MissingDestination) {
  TempDir t;
  WriteFile(t / "left/a.txt", "a");
  WriteProfile(t / "p.zmp", t / "left", (t / "new/dest") + "/", t / "logs");

  RunResult compare = RunZemlo(t, {t / "p.zmp", "/c"});
  EXPECT_EQ(compare.exit_code, 1);
  EXPECT_EQ(compare.out,
            "Error: The destination folder does not exist: " + (t / "new/dest") + "\n");
  EXPECT_FALSE(PathExists(t / "new"));

  // A synchronize run has nobody to ask: the missing destination is created and the run goes on.
  RunResult sync = RunZemlo(t, {t / "p.zmp"});
  EXPECT_EQ(sync.exit_code, 0) << sync.out;
  EXPECT_EQ(sync.err, "");
  EXPECT_TRUE(PathExists(t / "new/dest"));
  EXPECT_THAT(sync.out, StartsWith("Zemlo GUI v1.0.9 -- SYNCHRONIZE\n"));
  EXPECT_THAT(sync.out,
              HasSubstr("\nOverwrite: No   Purge: No   Verify: No   Delayed deletion: No\n"
                        "Copy threads: 2\n\n"));
  EXPECT_THAT(sync.out, HasSubstr("Info -- Created destination folder: " + (t / "new/dest")));
  EXPECT_THAT(sync.out, HasSubstr("\nFiles copied: "));
  EXPECT_THAT(sync.out, HasSubstr("\nReport  : " + (t / "logs/Zemlo_sync_")));
  EXPECT_THAT(sync.out, HasSubstr("\nResult  : SUCCESS\n"));
}

// A synchronize into a folder above its source would purge the source's own files; one into a
// folder below it would copy each earlier copy one level deeper. Both are refused before anything
// is touched.
TEST(CliE2e, OverlappingFoldersAreRefused) {
  TempDir t;
  WriteFile(t / "x/data/a.txt", "a");
  WriteProfile(t / "up.zmp", t / "x/data", t / "x", t / "logs", kPurgeOptions);
  RunResult up = RunZemlo(t, {t / "up.zmp"});
  EXPECT_EQ(up.exit_code, 1);
  EXPECT_EQ(up.out, "Error: The source folder lies inside the destination folder.\n");

  WriteProfile(t / "down.zmp", t / "x/data", t / "x/data/backup", t / "logs", kPurgeOptions);
  RunResult down = RunZemlo(t, {t / "down.zmp"});
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_EQ(down.out, "Error: The destination folder lies inside the source folder.\n");

  EXPECT_EQ(up.err + down.err, "");
  EXPECT_EQ(ListTree(t / "x"), std::vector<std::string>{"data/a.txt"});
  EXPECT_FALSE(PathExists(t / "logs"));
}

TEST(CliE2e, OutputIsUtf8AsIs) {
  TempDir t;
  const std::string source = t / "Quelle Grüße";
  const std::string profile = t / "Übung_日本.zmp";
  WriteFile(source + "/naïve.txt", "x");
  MakeDirs(t / "right");
  WriteProfile(profile, source, t / "right", t / "logs");
  RunResult r = RunZemlo(t, {profile, "/c"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\nProfile : " + profile + "\nSource  : " + source + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Source (left) : " + source + "\n"));
  EXPECT_EQ(NamesMatching(t / "logs", "Übung_日本_[0-9]{8}\\.log").size(), 1u)
      << ::testing::PrintToString(ListNames(t / "logs"));
}

// --- The mass-deletion guard on the command line -------------------------------------------

// A backup of 10 files in right/, of which the last right_only are not in left/ (the others are
// equal copies there).
void MakeBackup(const TempDir& t, int right_only) {
  MakeDirs(t / "left");
  for (int i = 0; i < 10; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    WriteFile(t / ("right/" + name), "picture " + std::to_string(i));
    SetMtime(t / ("right/" + name), 1700000000);
    if (i < 10 - right_only) {
      WriteFile(t / ("left/" + name), "picture " + std::to_string(i));
      SetMtime(t / ("left/" + name), 1700000000);
    }
  }
}

const char* const kDeclined = "Cancelled -- mass-deletion warning declined by user.";

struct GuardCase {
  const char* name;
  int right_only;
  std::vector<std::string> switches;
  int exit_code;
  std::size_t files_kept;
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class CliGuardE2eTest : public ::testing::TestWithParam<GuardCase> {};

// Run from a script or a timer (standard output is a pipe here): nobody is asked, and more than
// half of the backup is never purged.
TEST_P(CliGuardE2eTest, Unattended) {
  const GuardCase& c = GetParam();
  TempDir t;
  MakeBackup(t, c.right_only);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs", kPurgeOptions);
  std::vector<std::string> args = {t / "p.zmp"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = RunZemlo(t, args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  EXPECT_EQ(ListNames(t / "right").size(), c.files_kept) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("[y/N]")));
  const std::vector<std::string> logs = NamesMatching(t / "logs", "p_[0-9]{8}\\.log");
  ASSERT_EQ(logs.size(), 1u);
  const std::string day_log = ReadFile(t / "logs/" + logs[0]);
  if (c.exit_code == 2) {
    EXPECT_THAT(day_log, HasSubstr(kDeclined));
    EXPECT_THAT(r.out, HasSubstr("\nResult  : STOPPED (partial results)\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Files purged")));
  } else {
    EXPECT_THAT(day_log, Not(HasSubstr("WARNING -- ")));
    EXPECT_THAT(r.out, HasSubstr("\nFiles purged: " + std::to_string(c.right_only) +
                                 "    Purge failures: 0\n"));
    EXPECT_THAT(r.out, HasSubstr("\nResult  : SUCCESS\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliGuardE2eTest,
    ::testing::Values(
        // The source moved away and an empty folder left in its place (an unmounted disk).
        GuardCase{"EmptySourceKeepsAllTen", 10, {}, 2, 10},
        GuardCase{"QuietEmptySourceKeepsAllTen", 10, {"/q"}, 2, 10},
        GuardCase{"SixOfTenKept", 6, {}, 2, 10},
        // Exactly half is no mass deletion: the purge goes ahead.
        GuardCase{"HalfIsPurged", 5, {}, 0, 5}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

TEST(CliE2e, UnattendedDeclineIsLoggedOnTheConsole) {
  TempDir t;
  MakeBackup(t, 10);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs", kPurgeOptions);
  RunResult r = RunZemlo(t, {t / "p.zmp"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.out, HasSubstr("\nWARNING -- 10 of 10 files on the destination (100%) would be "
                               "deleted by this purge.\n"));
  EXPECT_THAT(r.out, HasSubstr(std::string("\n") + kDeclined + "\n"));
  EXPECT_EQ(r.err, "");
}

TEST(CliE2e, MassDeletionAllowedByTheProfile) {
  TempDir t;
  MakeBackup(t, 10);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               std::string(kPurgeOptions) + "AllowMassDeletion=1\r\n");
  TSyncOptions loaded;
  std::string message;
  ASSERT_TRUE(LoadProfile(t / "p.zmp", &loaded, &message)) << message;
  ASSERT_TRUE(loaded.AllowMassDeletion);
  RunResult r = RunZemlo(t, {t / "p.zmp"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(ListNames(t / "right"), ::testing::IsEmpty());
  EXPECT_THAT(r.out, HasSubstr("WARNING -- 10 of 10 files on the destination (100%)"));
  EXPECT_THAT(r.out, Not(HasSubstr(kDeclined)));
  EXPECT_THAT(r.out, HasSubstr("\nFiles purged: 10    Purge failures: 0\n"));
}

// Runs the program on a new terminal: standard input and output are the terminal (standard
// output a file instead when output_to_file). When the y/N prompt shows, types typed or, with
// stop_signal, sends that signal instead. Typing goes ahead at once when output goes to a file.
RunResult RunZemloOnTerminal(const TempDir& scratch, const std::vector<std::string>& args,
                             const std::string& typed, int stop_signal, bool output_to_file) {
  const ChildCommand child(Command(args));
  const std::string out_path = scratch / "terminal-out.txt";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (output_to_file) {
      const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    execve(child.program(), child.argv(), child.envp());
    _exit(127);
  }
  RunResult result;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << errno;
    return result;
  }
  bool sent = false;
  auto answer = [&] {
    sent = true;
    if (stop_signal != 0) {
      kill(pid, stop_signal);
    } else {
      EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
  };
  if (output_to_file) answer();
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO: the program and its terminal are gone
      shown.append(buf, static_cast<std::size_t>(n));
    }
    if (!sent && shown.find("[y/N]: ") != std::string::npos) answer();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end; what it showed:\n" << shown;
      kill(pid, SIGKILL);
      break;
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The status line (drawn as "\r<text>ESC[K", erased as "\rESC[K") is left out: these tests
  // look at the lines the run prints. The terminal turns each "\n" into "\r\n".
  shown = std::regex_replace(shown, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
  result.out =
      std::regex_replace(output_to_file ? ReadFile(out_path) : shown, std::regex("\r\n"), "\n");
  return result;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> switches;
  std::string typed;
  int stop_signal;
  bool output_to_file;
  bool purged;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class CliTerminalE2eTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(CliTerminalE2eTest, MassDeletionAsksTheUser) {
  const TerminalCase& c = GetParam();
  TempDir t;
  MakeBackup(t, 10);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs", kPurgeOptions);
  std::vector<std::string> args = {t / "p.zmp"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = RunZemloOnTerminal(t, args, c.typed, c.stop_signal, c.output_to_file);
  EXPECT_EQ(r.exit_code, c.purged ? 0 : 2) << r.out;
  EXPECT_EQ(ListNames(t / "right").size(), c.purged ? 0u : 10u) << r.out;
  if (c.output_to_file) {
    EXPECT_THAT(r.out, Not(HasSubstr("[y/N]")));
  } else {
    EXPECT_THAT(r.out, HasSubstr("\nThis synchronization would DELETE 10 of the 10 files on the "
                                 "destination (100%).\n\nThat is more than half of the "
                                 "destination. This often means the source path is wrong.\n\nAre "
                                 "you sure you want to proceed?\nType y to delete them and go on, "
                                 "or press Enter to cancel the run [y/N]: "));
  }
  if (c.purged) {
    EXPECT_THAT(r.out, HasSubstr("\nFiles purged: 10    Purge failures: 0\n"));
    EXPECT_THAT(r.out, HasSubstr("\nResult  : SUCCESS\n"));
  } else {
    EXPECT_THAT(r.out, HasSubstr("\nResult  : STOPPED (partial results)\n"));
  }
  if (c.stop_signal != 0) {
    EXPECT_THAT(r.out, HasSubstr("\nStop requested (SIGINT)"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliTerminalE2eTest,
    ::testing::Values(TerminalCase{"TypedY", {}, "y\n", 0, false, true},
                      TerminalCase{"TypedUpperYes", {}, "YES\n", 0, false, true},
                      TerminalCase{"QuietStillAsks", {"/q"}, "yes\n", 0, false, true},
                      TerminalCase{"TypedN", {}, "n\n", 0, false, false},
                      TerminalCase{"EnterIsNo", {}, "\n", 0, false, false},
                      TerminalCase{"OtherWordIsNo", {}, "yep\n", 0, false, false},
                      TerminalCase{"EndOfInputIsNo", {}, "\x04", 0, false, false},
                      // Ctrl+C while the prompt waits: no hang, and nothing deleted.
                      TerminalCase{"StopSignalAtPromptIsNo", {}, "", SIGINT, false, false},
                      // Typed ahead, but the output goes to a file: nobody sees the question.
                      TerminalCase{"OutputNotATerminalIsNo", {}, "y\n", 0, true, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

// --- Stop signals -----------------------------------------------------------------------------

// Starts the program with its output into files in scratch, the stop signals at their default
// action and unblocked, as a shell starts it; with hangup_ignored, SIGHUP ignored as nohup
// starts it.
pid_t SpawnZemlo(const TempDir& scratch, const std::vector<std::string>& args,
                 bool hangup_ignored) {
  const ChildCommand child(Command(args));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "out.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch / "stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  // A signal ignored in this process stays ignored in the child unless reset to its default.
  struct sigaction ignore {
  }, old_hangup{};
  if (hangup_ignored) {
    sigdelset(&defaults, SIGHUP);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old_hangup);
  }
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, child.program(), &actions, &attr, child.argv(), child.envp());
  if (hangup_ignored) sigaction(SIGHUP, &old_hangup, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return rc == 0 ? pid : -1;
}

// Waits for pid to end and returns its wait status; kills it and fails after 60 s.
int WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid failed: " << errno;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end after the stop signal";
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Names in folder that are the copy phase's temporary files.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  return NamesMatching(folder, "\\.zemlo-tmp-.*");
}

// True when pid is writing a copy into folder: a temporary file of a copy stands there, or pid
// holds an unnamed file (O_TMPFILE) of that folder open, which /proc shows as
// "<folder>/#<inode> (deleted)".
bool CopyUnderWay(pid_t pid, const std::string& folder) {
  if (!TemporaryFiles(folder).empty()) return true;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(e.path(), link_ec).string();
    if (!link_ec && target.starts_with(folder + "/#") && target.ends_with(" (deleted)"))
      return true;
  }
  return false;
}

// A synchronize run that copies a large file slowly enough to be stopped halfway: 2 GiB of
// allocated but never written blocks, so that making it costs no writing (a sparse file would not
// do: its holes are not copied, so its copy takes no time at all). Starts the run and returns once
// the copy is being written in right/ (or -1 when the run ended before).
pid_t StartLargeCopy(const TempDir& t, bool hangup_ignored = false) {
  WriteFile(t / "left/small.txt", "small");
  WriteFile(t / "left/large.bin", "");
  {
    const int fd = ::open((t / "left/large.bin").c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(posix_fallocate(fd, 0, 2LL << 30), 0);
    ::close(fd);
  }
  MakeDirs(t / "right");
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               "Overwrite=0\r\nPurge=0\r\nVerify=0\r\nCopyThreads=1\r\n");
  const pid_t pid = SpawnZemlo(t, {t / "p.zmp"}, hangup_ignored);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CopyUnderWay(pid, t / "right")) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "the run ended before the copy was seen:\n" << ReadFile(t / "out.txt");
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      WaitForExit(pid);
      ADD_FAILURE() << "no copy was seen under way:\n" << ReadFile(t / "out.txt");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pid;
}

// --- The status line --------------------------------------------------------------------------

// A synchronize run of a 256 MiB file (allocated, never written: quick to make, slow enough to copy
// that the copy phase is seen) with standard error on a terminal and standard output in a file:
// the status line shows on the terminal and is erased at the end, and the file has none of it.
TEST(CliE2e, StatusLineShowsOnATerminalAndNowhereElse) {
  TempDir t;
  WriteFile(t / "left/small.txt", "small");
  WriteFile(t / "left/large.bin", "");
  {
    const int fd = ::open((t / "left/large.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Large enough that its copy outlasts a few redraws of the line on a fast machine too
    // (an allocated file of zeros copies at memory speed).
    ASSERT_EQ(posix_fallocate(fd, 0, 2LL << 30), 0);
    ::close(fd);
  }
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               "Overwrite=0\r\nPurge=0\r\nVerify=0\r\nCopyThreads=1\r\n");
  const ChildCommand child(Command({t / "p.zmp"}));
  const std::string out_path = t / "out.txt";
  int master = -1;
  struct winsize ws {};
  ws.ws_col = 60;
  ws.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    execve(child.program(), child.argv(), child.envp());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string shown;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  const int status = WaitForExit(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(shown, HasSubstr("\rcopying  "));
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the line is erased at the end";
  // Every drawing fits the terminal's 60 columns, less the last one.
  const std::regex drawing("\r([^\r\n\x1b]*)\x1b\\[K");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), drawing);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LE((*it)[1].length(), 59) << (*it)[1];
  }
  // Nothing but the status line reaches the terminal: everything else went to the file.
  EXPECT_EQ(std::regex_replace(shown, drawing, ""), "");
  const std::string out = ReadFile(out_path);
  EXPECT_THAT(out, HasSubstr("\nResult  : SUCCESS\n"));
  EXPECT_THAT(out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(out, Not(HasSubstr("copying  ")));
  EXPECT_EQ(ReadFile(t / "right/small.txt"), "small");
}

// With standard error a file (a pipe, cron), no status line is drawn anywhere.
TEST(CliE2e, NoStatusLineWhenStandardErrorIsNoTerminal) {
  TempDir t;
  MakeSampleTrees(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               "Overwrite=0\r\nPurge=0\r\nVerify=0\r\nCopyThreads=1\r\n");
  const pid_t pid = SpawnZemlo(t, {t / "p.zmp"}, false);
  ASSERT_GT(pid, 0);
  const int status = WaitForExit(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(ReadFile(t / "stderr.txt"), "");
  EXPECT_THAT(ReadFile(t / "out.txt"), Not(HasSubstr("\x1b")));
}

class CliStopSignalE2eTest : public ::testing::TestWithParam<int> {};

TEST_P(CliStopSignalE2eTest, StopsTheRunCleanly) {
  const int stop_signal = GetParam();
  TempDir t;
  const pid_t pid = StartLargeCopy(t);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, stop_signal), 0);
  const int status = WaitForExit(pid);
  const std::string out = ReadFile(t / "out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_THAT(out, HasSubstr(std::string("\nStop requested (SIG") + sigabbrev_np(stop_signal) +
                             ") -- ending the run; a second signal ends it at once.\n"));
  EXPECT_THAT(out, HasSubstr("\n*** Stopped by user -- results are partial. ***\n"));
  EXPECT_THAT(out, HasSubstr("\n\n==================== Summary ====================\n"));
  EXPECT_THAT(out,
              HasSubstr("\nResult  : STOPPED (partial results)\n" + std::string(49, '=') + "\n"));
  // The file being copied is neither left half-written nor as a temporary file.
  EXPECT_THAT(TemporaryFiles(t / "right"), ::testing::IsEmpty());
  EXPECT_FALSE(PathExists(t / "right/large.bin"));
  EXPECT_EQ(ReadFile(t / "stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStopSignalE2eTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "SIG" + std::string(sigabbrev_np(info.param));
                         });

TEST(CliE2e, SecondStopSignalEndsTheProgramAtOnce) {
  TempDir t;
  const pid_t pid = StartLargeCopy(t);
  ASSERT_GT(pid, 0);
  // Two different signals, so that the second is not merged into the first while it is pending.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = WaitForExit(pid);
  const std::string out = ReadFile(t / "out.txt");
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status) << "\n" << out;
  EXPECT_THAT(WTERMSIG(status), ::testing::AnyOf(SIGINT, SIGTERM));
  EXPECT_THAT(out, Not(HasSubstr("Summary")));
}

TEST(CliE2e, HangupIgnoredAtStartStaysIgnored) {
  // Started with SIGHUP ignored (nohup): closing the terminal must not stop the backup.
  TempDir t;
  const pid_t pid = StartLargeCopy(t, /*hangup_ignored=*/true);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  // Had the hang-up counted as a stop request, this would be the second one and end the program.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const int status = WaitForExit(pid);
  const std::string out = ReadFile(t / "out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_THAT(out, HasSubstr("\nStop requested (SIGINT)"));
  EXPECT_THAT(out, Not(HasSubstr("SIGHUP")));
}

// --- Two runs into one destination -----------------------------------------------------------

// A second synchronize run into a destination that a running synchronize holds ends at once as
// could-not-run (exit 3), naming the holder and changing nothing; a compare run beside it runs;
// and once the holder is killed outright, the destination is free again.
TEST(CliE2e, ASecondSynchronizeIntoOneDestinationWaitsForNothingAndTouchesNothing) {
  TempDir t;
  const pid_t first = StartLargeCopy(t);
  ASSERT_GT(first, 0);
  WriteFile(t / "left2/second.txt", "second");
  WriteFile(t / "right/keep.txt", "keep");  // right-only for the second run, which purges
  WriteProfile(t / "p2.zmp", t / "left2", t / "right", t / "logs2",
               "Overwrite=0\r\nPurge=1\r\nAllowMassDeletion=1\r\nVerify=0\r\nCopyThreads=2\r\n");

  RunResult second = RunZemlo(t, {t / "p2.zmp"});
  EXPECT_EQ(second.exit_code, 3) << second.out;
  EXPECT_THAT(second.out,
              HasSubstr("\nError -- Another run is synchronizing into this destination (process " +
                        std::to_string(first) + ").\n"));
  EXPECT_THAT(second.out, HasSubstr("\nResult  : FAILED (could not run -- see the log)\n"));
  EXPECT_THAT(second.out, Not(HasSubstr("Scanned: ")));
  EXPECT_THAT(second.out, Not(HasSubstr("Purge failed")));
  EXPECT_THAT(second.out, Not(HasSubstr("Info -- Purged")));
  EXPECT_EQ(ReadFile(t / "right/keep.txt"), "keep");
  EXPECT_FALSE(PathExists(t / "right/second.txt"));

  RunResult compare = RunZemlo(t, {t / "p2.zmp", "/c"});
  EXPECT_EQ(compare.exit_code, 0) << compare.out;
  EXPECT_THAT(compare.out, HasSubstr("\nResult  : SUCCESS\n"));

  ASSERT_EQ(kill(first, SIGKILL), 0);
  WaitForExit(first);
  RunResult after = RunZemlo(t, {t / "p2.zmp"});
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_EQ(ReadFile(t / "right/second.txt"), "second");
  EXPECT_FALSE(PathExists(t / "right/keep.txt"));
}

// --- Outside text on the console --------------------------------------------------------------

TEST(CliE2e, NamesCannotForgeConsoleLines) {
  TempDir t;
  // A profile in a folder whose name holds a line feed and a byte that is not UTF-8, and folders
  // with a tab and such a byte (a profile value cannot hold a line end).
  const std::string jobs = t / "jobs\nResult  : SUCCESS\xff";
  const std::string source = t / "le\tft\xfe";
  const std::string logs = t / "lo\xffgs";
  MakeSampleTrees(t);
  ASSERT_EQ(rename((t / "left").c_str(), source.c_str()), 0);
  WriteProfile(jobs + "/p.zmp", source, t / "right", logs);
  RunResult r = RunZemlo(t, {jobs + "/p.zmp", "/c", "extra\r\narg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string shown_jobs = t / "jobs\\nResult  : SUCCESS\\xFF";
  const std::string shown_source = t / "le\\tft\\xFE";
  EXPECT_THAT(r.out, StartsWith("Warning: ignoring extra argument: extra\\r\\narg\n"
                                "Zemlo GUI v1.0.9 -- COMPARE\n"
                                "Profile : " +
                                shown_jobs + "/p.zmp\nSource  : " + shown_source + "\n"));
  EXPECT_THAT(r.out, HasSubstr("\nLog file: " + (t / "lo\\xFFgs/p_")));
  EXPECT_THAT(r.out, HasSubstr("\nReport  : " + (t / "lo\\xFFgs/Zemlo_compare_")));
  // No raw control character but the line ends, and one "Result" line only.
  EXPECT_EQ(r.out.find_first_of("\r\t\xff\xfe"), std::string::npos);
  std::size_t results = 0;
  for (std::size_t pos = 0; (pos = r.out.find("\nResult  : ", pos)) != std::string::npos; ++pos)
    ++results;
  EXPECT_EQ(results, 1u);
}

// --- Replaced files: the mass-change guard, held versions listed and restored ------------------

// Ten destination files, eight of which the source has rewritten (newer): a source damaged or
// encrypted as a whole.
void MakeRewrittenSource(const TempDir& t) {
  for (int i = 0; i < 10; ++i) {
    const std::string name = "doc" + std::to_string(i) + ".txt";
    WriteFile(t / ("right/" + name), "version 1 of " + name);
    SetMtime(t / ("right/" + name), 1700000000);
    WriteFile(t / ("left/" + name), i < 8 ? "ENCRYPTED " + name : "version 1 of " + name);
    SetMtime(t / ("left/" + name), i < 8 ? 1700000100 : 1700000000);
  }
}

const char* const kHoldOptions =
    "Overwrite=0\r\nPurge=1\r\nDelayDeletions=1\r\nHoldReplaced=1\r\nCopyThreads=2\r\n";
const char* const kChangeDeclined = "Cancelled -- mass-change warning declined by user.";
const char* const kChangeHowTo =
    "Info -- The replacements were not confirmed. To let an unattended run replace more than "
    "half of the destination, set AllowMassChanges=1 in its profile.";

struct ChangeCase {
  const char* name;
  bool allowed;       // AllowMassChanges=1
  bool terminal;      // run on a terminal
  std::string typed;  // the answer typed there
  bool replaced;      // the rewrites reach the destination
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CliMassChangeE2eTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CliMassChangeE2eTest, AsksBeforeReplacingMoreThanHalf) {
  const ChangeCase& c = GetParam();
  TempDir t;
  MakeRewrittenSource(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               std::string(kHoldOptions) + (c.allowed ? "AllowMassChanges=1\r\n" : ""));
  const RunResult r = c.terminal ? RunZemloOnTerminal(t, {t / "p.zmp"}, c.typed, 0, false)
                                 : RunZemlo(t, {t / "p.zmp"});
  EXPECT_EQ(r.exit_code, c.replaced ? 0 : 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr("WARNING -- 8 of 10 files on the destination (80%) would be "
                               "replaced by this synchronize.\n"));
  EXPECT_EQ(ReadFile(t / "right/doc0.txt"),
            c.replaced ? "ENCRYPTED doc0.txt" : "version 1 of doc0.txt");
  const bool asked = c.terminal && !c.allowed;
  if (asked) {
    EXPECT_THAT(r.out, HasSubstr("\nThis synchronization would REPLACE 8 of the 10 files on the "
                                 "destination (80%).\n\nThat is more than half of the "
                                 "destination. This often means the source's files were damaged "
                                 "or encrypted as a whole.\n\nAre you sure you want to proceed?\n" +
                                 std::string(kMassChangePrompt)));
  } else {
    EXPECT_THAT(r.out, Not(HasSubstr("[y/N]")));
  }
  if (c.replaced) {
    EXPECT_THAT(r.out, HasSubstr("\nOld versions held (replaced files): 8\n"));
    EXPECT_EQ(ReadFile(t / ("right/" + std::string(kHoldingFolderName) + "/doc0.txt")),
              "version 1 of doc0.txt");
  } else {
    EXPECT_THAT(r.out, HasSubstr(std::string("\n") + kChangeHowTo + "\n"));
    EXPECT_THAT(r.out, HasSubstr(std::string("\n") + kChangeDeclined + "\n"));
    EXPECT_THAT(r.out, HasSubstr("\nResult  : STOPPED (partial results)\n"));
    EXPECT_FALSE(PathExists(t / ("right/" + std::string(kHoldingFolderName))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliMassChangeE2eTest,
    ::testing::Values(ChangeCase{"UnattendedIsNo", false, false, "", false},
                      ChangeCase{"UnattendedAllowed", true, false, "", true},
                      ChangeCase{"TerminalY", false, true, "y\n", true},
                      ChangeCase{"TerminalEnterIsNo", false, true, "\n", false},
                      ChangeCase{"TerminalAllowedIsNotAsked", true, true, "n\n", true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// /versions lists what the holding folder keeps and changes nothing; /restore puts versions
// back, as of a time, here or below another folder, never over a file (that one is held first).
TEST(CliE2e, VersionsAndRestore) {
  TempDir t;
  MakeRewrittenSource(t);
  WriteProfile(t / "p.zmp", t / "left", t / "right", t / "logs",
               std::string(kHoldOptions) + "AllowMassChanges=1\r\n");
  ASSERT_EQ(RunZemlo(t, {t / "p.zmp"}).exit_code, 0);
  const std::string held = t / ("right/" + std::string(kHoldingFolderName));
  const std::vector<std::string> before = ListTree(t / "right");

  RunResult r = RunZemlo(t, {t / "p.zmp", "/versions"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("Held at              Size        Kind      Path\n"));
  EXPECT_THAT(r.out, HasSubstr("  replaced  doc0.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("\n8 held version(s) in " + held + "\n"));
  r = RunZemlo(t, {t / "p.zmp", "/versions", "doc3.txt", "/json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith("{\"path\":\"doc3.txt\",\"held_path\":\"" +
                                std::string(kHoldingFolderName) + "/doc3.txt\",\"held_at\":\""));
  EXPECT_THAT(r.out, HasSubstr(",\"size\":21,\"kind\":\"replaced\"}\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(ListTree(t / "right"), before) << "listing changes nothing";

  // Elsewhere: the destination is left alone, and no hint.
  r = RunZemlo(t, {t / "p.zmp", "/restore", ".", "/to", t / "restored"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(t / "restored/doc5.txt"), "version 1 of doc5.txt");
  EXPECT_FALSE(PathExists(t / "restored/doc9.txt")) << "never held";
  EXPECT_THAT(r.out, HasSubstr("\nRestored: 8    Failed: 0    Held in the way: 0\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Note: ")));
  EXPECT_EQ(ListTree(t / "right"), before);

  // Into the destination: the file in the way is held first; the hint comes last.
  r = RunZemlo(t, {t / "p.zmp", "/restore", "doc0.txt", "/asof", "2099-12-31 23:59"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(t / "right/doc0.txt"), "version 1 of doc0.txt");
  EXPECT_THAT(r.out,
              HasSubstr("Info -- Held the file in the way: " + std::string(t / "right/doc0.txt")));
  EXPECT_THAT(r.out, HasSubstr("Info -- Restored: " + std::string(t / "right/doc0.txt")));
  EXPECT_THAT(r.out, HasSubstr(std::string("\n") + kRestoreHint + "\n"));
  r = RunZemlo(t, {t / "p.zmp", "/versions", "doc0.txt", "/json"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "the file in the way is held";

  // Nothing held that early; a time that is no time; a missing path.
  r = RunZemlo(t, {t / "p.zmp", "/restore", "doc1.txt", "/asof", "2001-01-01 00:00"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.out, HasSubstr("Warning -- No held version held at or before 2001-01-01 00:00:59"));
  r = RunZemlo(t, {t / "p.zmp", "/restore", "doc1.txt", "/asof", "yesterday"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error: /asof needs a time as \"yyyy-mm-dd hh:nn\": yesterday"));
  r = RunZemlo(t, {t / "p.zmp", "/restore"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error: The /restore switch needs a value after it."));
}

}  // namespace
}  // namespace zemlo
