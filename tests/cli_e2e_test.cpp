// The built program run as a user runs it: arguments, standard output, exit code and the files
// a run leaves behind, on small temporary trees.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace zemlo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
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
    "    /?, --help     Show this help\n"
    "\n"
    "Logging to the profile's log folder is always on. Exit codes:\n"
    "    0 success   1 usage/profile error   2 completed with errors   3 could not run\n";

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with args. The environment is the test's own, without any display, with
// the overrides applied (an empty optional removes a variable).
RunResult RunZemlo(const TempDir& scratch, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env_overrides = {}) {
  std::map<std::string, std::optional<std::string>> overrides = {
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"LC_ALL", "C"}};
  for (const auto& [name, value] : env_overrides) overrides[name] = value;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (value) env.push_back(name + "=" + *value);
  }

  std::vector<std::string> argv_text = {ZEMLO_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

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
  const int rc = posix_spawn(&pid, ZEMLO_EXE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  RunResult result;
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "posix_spawn failed: " << rc;
    return result;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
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

void WriteProfile(const std::string& path, const std::string& source, const std::string& dest,
                  const std::string& log_folder) {
  WriteFile(path, "[Zemlo Profile]\r\nVersion=1\r\nSource=" + source + "\r\nDestination=" + dest +
                      "\r\nLogFolder=" + log_folder +
                      "\r\nOverwrite=0\r\nPurge=0\r\nVerify=0\r\nCopyThreads=2\r\n");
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
      {Env{{"DISPLAY", ":0"}}, kUsage},
      {Env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    RunResult r = RunZemlo(t, {}, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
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

}  // namespace
}  // namespace zemlo
