// The keyring against a real Secret Service: the test starts a session bus of its own
// (dbus-run-session) with GNOME Keyring on it and a test keyring unlocked with a known password,
// all below a temporary folder, so that the user's own keyring is never touched. Items are
// stored, read back, replaced and removed through Keyring::Default(), profiles keep their
// passwords there, and the program itself ends a run whose item is missing, or whose keyring is
// locked or absent, as could-not-run with its line. Skips only where dbus-run-session or
// gnome-keyring-daemon are not installed.
#include "platform/keyring.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profiles/profile.h"
#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kDbusRunSession[] = "/usr/bin/dbus-run-session";
constexpr char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";
constexpr char kDbusSend[] = "/usr/bin/dbus-send";
constexpr char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

// Starts a program with the environment given and its output to out_path; its pid, or -1.
pid_t Spawn(const zt::ChildCommand& child, const std::string& out_path, int stdin_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, child.program(), &actions, nullptr, child.argv(), child.envp());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A session bus with GNOME Keyring on it for the life of the object. The bus ends, and the
// daemon with it, when the holder's standard input (a pipe kept here) is closed.
class KeyringSession {
 public:
  // Empty when the session runs; otherwise why it cannot.
  std::string Start() {
    for (const char* tool : {kDbusRunSession, kKeyringDaemon}) {
      if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    zt::MakeDirs(dir_ / "home/data");
    zt::MakeDirs(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    env_ = {{"HOME", dir_ / "home"},
            {"XDG_DATA_HOME", dir_ / "home/data"},
            {"XDG_CONFIG_HOME", dir_ / "home/config"},
            {"XDG_RUNTIME_DIR", dir_ / "run"},
            {"DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    const std::string address = dir_ / "address";
    // The daemon reads the keyring's password on its standard input, makes the login keyring
    // with it and leaves it unlocked; the address file appears once it is on the bus.
    const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >'" + address +
                               ".new' && printf %s test-keyring-pw | " + kKeyringDaemon +
                               " --unlock --components=secrets --daemonize >/dev/null && mv '" +
                               address + ".new' '" + address + "' && exec cat >/dev/null";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const zt::ChildCommand child({kDbusRunSession, "--", "/bin/sh", "-c", script}, env_);
    pid_ = Spawn(child, dir_ / "session.log", fds[0]);
    ::close(fds[0]);
    hold_ = fds[1];
    if (pid_ < 0) return "dbus-run-session could not be started";
    // Bounded, not timed: the session is ready at once on any machine; the bound only keeps a
    // broken one from hanging the test.
    for (int i = 0; i < 2000 && !zt::PathExists(address); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!zt::PathExists(address))
      return "the session did not start: " + zt::ReadFile(dir_ / "session.log");
    bus_ = zt::ReadFile(address);
    while (!bus_.empty() && bus_.back() == '\n') bus_.pop_back();
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    return {};
  }

  ~KeyringSession() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) WaitFor(pid_);
  }

  // The environment of a program that is to use the session's keyring.
  const zt::EnvSettings& env() const { return env_; }
  const zt::TempDir& dir() const { return dir_; }

  // Calls a method of the Secret Service with dbus-send; its printed reply.
  std::string Call(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kDbusSend, "--session", "--print-reply",
                                     "--dest=org.freedesktop.secrets"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_ / "dbus-send.out";
    std::remove(out.c_str());
    const pid_t pid = Spawn(zt::ChildCommand(argv, env_), out);
    if (pid < 0 || WaitFor(pid) != 0) return "failed: " + zt::ReadFile(out);
    return zt::ReadFile(out);
  }

 private:
  zt::TempDir dir_;
  zt::EnvSettings env_;
  std::string bus_;
  pid_t pid_ = -1;
  int hold_ = -1;
};

// The object paths in a reply that dbus-send printed.
int ObjectPaths(const std::string& reply) {
  int n = 0;
  for (std::size_t at = reply.find("object path \""); at != std::string::npos;
       at = reply.find("object path \"", at + 1)) {
    ++n;
  }
  return n;
}

class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new KeyringSession;
    why_not_ = session_->Start();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (!why_not_.empty()) GTEST_SKIP() << why_not_;
  }

  // Runs the program on a profile in the session's environment (plus env); its exit code and
  // output.
  int RunProgram(const std::vector<std::string>& args, std::string* output,
                 const zt::EnvSettings& env_changes = {}) {
    zt::EnvSettings env = session_->env();
    for (const auto& [name, value] : env_changes) env[name] = value;
    std::vector<std::string> argv = {ZEMLO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_ / "program.out";
    std::remove(out.c_str());
    const pid_t pid = Spawn(zt::ChildCommand(argv, env), out);
    const int code = pid < 0 ? -1 : WaitFor(pid);
    *output = zt::ReadFile(out);
    return code;
  }

  static KeyringSession* session_;
  static std::string why_not_;
  zt::TempDir dir_;
};

KeyringSession* KeyringTest::session_ = nullptr;
std::string KeyringTest::why_not_;

TEST_F(KeyringTest, AnItemIsStoredReadReplacedAndRemoved) {
  Keyring* keyring = Keyring::Default();
  EXPECT_EQ(keyring->Name(), "Secret Service");
  const std::string id = NewKeyringId();
  ASSERT_EQ(id.size(), 32u);
  const KeyringItem item{id, "/home/a/nightly.zmp", "//nas/backup", "alice"};
  const std::string password = "p\xC3\xA4ss w\xC3\xB6rd;#=\\\"'";
  std::string reason, read;
  ASSERT_EQ(keyring->Store(item, password, &reason), KeyringStatus::kOk) << reason;
  ASSERT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(read, password);

  // Stored again under another profile path: still one item, with the new password.
  KeyringItem moved = item;
  moved.profile = "/home/a/moved.zmp";
  ASSERT_EQ(keyring->Store(moved, "second", &reason), KeyringStatus::kOk) << reason;
  ASSERT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(read, "second");
  const std::string found =
      session_->Call({"/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                      "dict:string:string:zemlo-id," + id});
  EXPECT_EQ(ObjectPaths(found), 1) << found;

  ASSERT_EQ(keyring->Remove(id, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kMissing);
  EXPECT_EQ(read, "");
  EXPECT_EQ(keyring->Remove(id, &reason), KeyringStatus::kMissing);
}

TEST_F(KeyringTest, AProfileKeepsItsPasswordsThereAndTheProgramReadsThemForItsRun) {
  zt::MakeDirs(dir_ / "src");
  zt::MakeDirs(dir_ / "dst");
  zt::WriteFile(dir_ / "src/a.txt", "abc");
  const std::string profile = dir_ / "nightly.zmp";
  TSyncOptions options;
  options.Source = dir_ / "src";
  options.Destination = dir_ / "dst";
  options.LogFolder = dir_ / "logs";
  options.DestUser = "backup";
  options.DestPassword = "Dst-s3cret-pw";
  std::string error;
  ASSERT_TRUE(SaveProfile(profile, options, &error, {PasswordStore::kKeyring, nullptr})) << error;
  const std::string text = zt::ReadFile(profile);
  EXPECT_THAT(text, Not(HasSubstr("enc:")));
  const std::size_t at = text.find("DestPassword=keyring:");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string id = text.substr(at + 21, 32);

  // The item says whose it is: the profile and the user, found by those alone.
  const std::string found =
      session_->Call({"/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                      "dict:string:string:profile," + profile + ",user,backup,zemlo-id," + id});
  EXPECT_EQ(ObjectPaths(found), 1) << found;

  // The program reads it for its run, and writes it nowhere.
  std::string output;
  EXPECT_EQ(RunProgram({profile, "/q"}, &output), 0) << output;
  EXPECT_THAT(output, HasSubstr("Result  : SUCCESS"));
  EXPECT_THAT(output, Not(HasSubstr("Dst-s3cret-pw")));
  for (const std::string& name : zt::ListNames(dir_ / "logs")) {
    EXPECT_THAT(zt::ReadFile(dir_ / ("logs/" + name)), Not(HasSubstr("Dst-s3cret-pw"))) << name;
  }

  // Its item gone, the run ends could-not-run with the line that says so and how to fix it.
  std::string reason;
  ASSERT_EQ(Keyring::Default()->Remove(id, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(RunProgram({profile, "/q"}, &output), 3) << output;
  EXPECT_EQ(output,
            "Error -- Could not read the destination password from the keyring (Secret Service): "
            "it has no item " +
                id +
                ". Enter the password under Credentials... in the window and save the profile "
                "with \"Keep passwords in the system keyring\" ticked, or make the item with: "
                "secret-tool store --label=Zemlo zemlo-id " +
                id + "\n");
}

// A password the program read (from the keyring or from the profile) is on neither its command
// line nor in its environment while it connects the share, nor in what it printed and logged.
// The "server" accepts the connection and never answers, which holds the program right there.
TEST_F(KeyringTest, APasswordIsOnNoCommandLineAndInNoEnvironmentWhileTheShareConnects) {
  const std::string kFromKeyring = "Kr-7c1d!pw", kFromFile = "Fl-2b9e!pw";
  std::string reason;
  ASSERT_EQ(Keyring::Default()->Store(KeyringItem{"feedfacefeedface", "", "", "backup"},
                                      kFromKeyring, &reason),
            KeyringStatus::kOk)
      << reason;
  zt::MakeDirs(dir_ / "src");
  zt::WriteFile(dir_ / "src/a.txt", "abc");
  for (const bool keyring : {true, false}) {
    SCOPED_TRACE(keyring ? "keyring" : "enc:");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    const std::string share = "//127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/backup";
    const std::string profile = dir_ / "share.zmp";
    TSyncOptions options;
    options.Source = dir_ / "src";
    options.Destination = share;
    options.LogFolder = dir_ / "logs";
    options.DestUser = "backup";
    options.DestPassword = keyring ? kFromKeyring : kFromFile;
    std::string error;
    ASSERT_TRUE(SaveProfile(profile, options, &error,
                            {keyring ? PasswordStore::kKeyring : PasswordStore::kProfile, nullptr}))
        << error;
    const std::string password = options.DestPassword;
    ASSERT_EQ(zt::ReadFile(profile).find(password), std::string::npos);

    const std::string out = dir_ / "share-run.out";
    std::remove(out.c_str());
    const pid_t pid = Spawn(zt::ChildCommand({ZEMLO_EXE, profile, "/c"}, session_->env()), out);
    ASSERT_GT(pid, 0);
    pollfd ready{listener, POLLIN, 0};
    const bool connected = ::poll(&ready, 1, 60000) == 1;
    const int connection = connected ? ::accept(listener, nullptr, nullptr) : -1;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string cmdline = zt::ReadFile(proc + "/cmdline");
    const std::string environ = zt::ReadFile(proc + "/environ");
    ::kill(pid, SIGKILL);
    WaitFor(pid);
    if (connection >= 0) ::close(connection);
    ::close(listener);
    ASSERT_TRUE(connected) << zt::ReadFile(out);
    EXPECT_THAT(cmdline, HasSubstr("share.zmp"));
    EXPECT_THAT(environ, HasSubstr("DBUS_SESSION_BUS_ADDRESS="));
    EXPECT_THAT(cmdline, Not(HasSubstr(password)));
    EXPECT_THAT(environ, Not(HasSubstr(password)));
    EXPECT_THAT(zt::ReadFile(out), Not(HasSubstr(password)));
    for (const std::string& name : zt::ListNames(dir_ / "logs")) {
      EXPECT_THAT(zt::ReadFile(dir_ / ("logs/" + name)), Not(HasSubstr(password))) << name;
    }
  }
}

// Last of the file: it locks the session's keyring, which a test run in the same process after it
// would find locked (ctest runs each case in a process of its own).
TEST_F(KeyringTest, ARunWithoutAKeyringOrWithALockedOneEndsCouldNotRunWithoutAsking) {
  const std::string profile = dir_ / "nightly.zmp";
  zt::MakeDirs(dir_ / "src");
  zt::WriteFile(
      profile, "[Zemlo Profile]\r\nSource=" + (dir_ / "src") + "\r\nDestination=" + (dir_ / "dst") +
                   "\r\nDestUser=backup\r\nDestPassword=keyring:" + "0123456789abcdef\r\n");
  std::string reason;
  ASSERT_EQ(Keyring::Default()->Store(KeyringItem{"0123456789abcdef", profile, "", "backup"}, "pw",
                                      &reason),
            KeyringStatus::kOk)
      << reason;

  // As under cron: no session bus, no runtime folder with one in it, no display.
  std::string output;
  zt::MakeDirs(dir_ / "empty-run");
  EXPECT_EQ(RunProgram({profile}, &output,
                       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {"XDG_RUNTIME_DIR", dir_ / "empty-run"}}),
            3)
      << output;
  EXPECT_THAT(output, ::testing::StartsWith("Error -- Could not read the destination password "
                                            "from the keyring (Secret Service): there is no "
                                            "keyring to ask ("));
  EXPECT_THAT(output, HasSubstr("keep the password in a profile of mode 0600 owned by the user "
                                "the job runs as instead.\n"));
  EXPECT_FALSE(zt::PathExists(dir_ / "dst"));  // nothing ran

  // Locked: reported, never unlocked through a prompt.
  const std::string locked =
      session_->Call({"/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                      std::string("array:objpath:") + kLoginCollection});
  ASSERT_THAT(locked, HasSubstr(kLoginCollection)) << locked;
  std::string read;
  EXPECT_EQ(Keyring::Default()->Lookup("0123456789abcdef", &read, &reason), KeyringStatus::kLocked)
      << reason;
  EXPECT_EQ(read, "");
  EXPECT_EQ(RunProgram({profile}, &output), 3) << output;
  EXPECT_EQ(output,
            "Error -- Could not read the destination password from the keyring (Secret Service): "
            "the keyring that holds it is locked. Unlock it (log in to the desktop session, or "
            "open the keyring's manager) and run again.\n");
}

}  // namespace
}  // namespace zemlo
