// The command line and the profile's passwords: a password that other users can read is one
// warning line (in the run's log after its header, and on the console, also on a quiet run) or,
// with RefuseReadableSecrets=1, an option error; a password the keyring cannot give ends the
// attempt as could-not-run before anything connects; and no password ever reaches the console,
// the log, the report or the metrics file. The keyring is a fake (keyring_test runs the real
// one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "cli/ucli.h"
#include "profiles/profile.h"
#include "profiles/protect.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_keyring.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassword[] = "Pw-9f3e!s3cret";

// Counts the non-overlapping places of needle in text.
int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

class CliSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::MakeDirs(dir_ / "src");
    zt::MakeDirs(dir_ / "dst");
    zt::WriteFile(dir_ / "src/a.txt", "abc");
    SetRunKeyring(&keyring_);
  }
  void TearDown() override { SetRunKeyring(nullptr); }

  // A profile of two local folders whose destination user has the password line given.
  std::string Profile(const std::string& password_line, const std::string& extra = "") {
    const std::string path = dir_ / "nightly.zmp";
    zt::WriteFile(path, "[Zemlo Profile]\r\nSource=" + (dir_ / "src") + "\r\nDestination=" +
                            (dir_ / "dst") + "\r\nLogFolder=" + (dir_ / "logs") +
                            "\r\nDestUser=backup\r\n" + password_line + "\r\n" + extra);
    return path;
  }
  // Everything the runs wrote into the log folder, and the metrics file.
  std::string Written() {
    std::string all;
    for (const std::string& name : zt::ListNames(dir_ / "logs")) {
      all += zt::ReadFile(dir_ / ("logs/" + name));
    }
    if (zt::PathExists(dir_ / "m.prom")) all += zt::ReadFile(dir_ / "m.prom");
    return all;
  }
  std::string LogText() {
    for (const std::string& name : zt::ListNames(dir_ / "logs")) {
      if (name.ends_with(".log")) return zt::ReadFile(dir_ / ("logs/" + name));
    }
    return {};
  }

  zt::TempDir dir_;
  zt::FakeKeyring keyring_;
};

#ifndef _WIN32
TEST_F(CliSecretsTest, AReadablePasswordIsOneWarningInTheLogAndOnTheConsoleAndTheRunGoesOn) {
  const std::string profile = Profile("DestPassword=" + ProtectPassword(kPassword));
  ASSERT_EQ(::chmod(profile.c_str(), 0644), 0);
  const std::string warning =
      "Warning -- This profile holds a password that other users can read: " + profile +
      " (chmod 600 " + profile + ")";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "verbose");
    zt::ConsoleCapture console;
    std::vector<std::string> args = {profile, "/c"};
    if (quiet) args.push_back("/q");
    EXPECT_EQ(RunCommandLine(args), 0) << console.Text();
    EXPECT_EQ(CountOf(console.Text(), warning + "\n"), 1) << console.Text();
    EXPECT_THAT(console.Text(), HasSubstr("Result  : SUCCESS"));
  }
  // Once per run in the day's log, right after the header.
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, warning + "\r\n"), 2) << log;
  EXPECT_THAT(log, HasSubstr("Compare by MD5 content  : No\r\n" + warning + "\r\n"));
  EXPECT_THAT(Written(), Not(HasSubstr(kPassword)));

  // Private, the same profile runs without a word about it.
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  zt::ConsoleCapture console;
  EXPECT_EQ(RunCommandLine({profile, "/c"}), 0);
  EXPECT_THAT(console.Text(), Not(HasSubstr("Warning --")));
}

TEST_F(CliSecretsTest, RefuseReadableSecretsMakesAReadablePasswordAnOptionError) {
  const std::string profile =
      Profile("DestPassword=" + ProtectPassword(kPassword), "RefuseReadableSecrets=1\r\n");
  ASSERT_EQ(::chmod(profile.c_str(), 0644), 0);
  zt::ConsoleCapture console;
  EXPECT_EQ(RunCommandLine({profile, "/metrics", dir_ / "m.prom"}), 1);
  EXPECT_EQ(console.Text(),
            "Error: This profile holds a password that other users can read, and its "
            "RefuseReadableSecrets=1 refuses to run it so: " +
                profile + " (chmod 600 " + profile + ")\n");
  EXPECT_THAT(zt::ReadFile(dir_ / "m.prom"), HasSubstr("zemlo_run_result{profile=\"nightly\"} 3"));
  EXPECT_FALSE(zt::PathExists(dir_ / "logs"));  // nothing ran
}
#endif  // !_WIN32

TEST_F(CliSecretsTest, AKeyringPasswordThatCannotBeReadEndsCouldNotRunBeforeAnythingRuns) {
  const std::string profile = Profile("DestPassword=keyring:0f0f0f0f");
  struct Case {
    KeyringStatus status;
    const char* says;
  } cases[] = {
      {KeyringStatus::kMissing, "it has no item 0f0f0f0f."},
      {KeyringStatus::kLocked, "the keyring that holds it is locked."},
      {KeyringStatus::kUnavailable, "there is no keyring to ask (no bus)."},
  };
  for (const Case& c : cases) {
    keyring_.status = c.status == KeyringStatus::kMissing ? KeyringStatus::kOk : c.status;
    keyring_.reason = "no bus";
    zt::ConsoleCapture console;
    EXPECT_EQ(RunCommandLine({profile, "/metrics", dir_ / "m.prom"}), 3) << console.Text();
    EXPECT_THAT(console.Text(),
                ::testing::StartsWith("Error -- Could not read the destination password from the "
                                      "keyring (Fake keyring): " +
                                      std::string(c.says)));
    EXPECT_EQ(CountOf(console.Text(), "\n"), 1) << console.Text();
    EXPECT_THAT(zt::ReadFile(dir_ / "m.prom"),
                HasSubstr("zemlo_run_result{profile=\"nightly\"} 3"));
    EXPECT_FALSE(zt::PathExists(dir_ / "logs"));  // the run never started
  }
}

TEST_F(CliSecretsTest, AKeyringPasswordIsReadForTheRunAndWrittenNowhere) {
  keyring_.items["0f0f0f0f"] = {KeyringItem{"0f0f0f0f", "", "", "backup"}, kPassword};
  const std::string profile = Profile("DestPassword=keyring:0f0f0f0f");
  zt::ConsoleCapture console;
  EXPECT_EQ(RunCommandLine({profile, "/metrics", dir_ / "m.prom"}), 0) << console.Text();
  EXPECT_EQ(keyring_.lookups, 1);
  EXPECT_THAT(console.Text(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(console.Text(), Not(HasSubstr("Warning --")));  // the file holds no password
  const std::string written = Written();
  EXPECT_THAT(written, HasSubstr("Copied"));  // the run's files are there to look through
  EXPECT_THAT(written, Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace zemlo
