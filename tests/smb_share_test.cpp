// Whole runs against a real SMB server: the test starts its own smbd (Debian's samba) on
// 127.0.0.1:4450 with a private configuration below a temporary folder, a test user and its
// shares ("data", which ignores letter case as servers do by default, "exact", which tells names
// apart by case, and "lower", which stores every name in lower case) and one for guests
// ("public"), and drives the real engine with the default file system and the default share
// connector. Needs root (to add the system user and run smbd); skips only where smbd is not
// installed. A test user that the program added is removed again when it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/posix/folder_lock_posix.h"
#include "platform/smb/share_lister.h"
#include "platform/smb/share_worker.h"
#include "platform/smb/smb_client.h"
#include "run_threads.h"
#include "scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"
#include "tests/support/step_recorder.h"
#include "zemlo/engine/versions.h"

namespace zemlo::testing {
namespace {

constexpr char kSmbd[] = "/usr/sbin/smbd";
constexpr char kUser[] = "zemlosmb";
constexpr char kOtherUser[] = "zemlosmb-other";
const std::string kPassword = "Zm-s3cret!pw";
const std::string kRoot = "//127.0.0.1:4450/data";
const std::string kPublicRoot = "//127.0.0.1:4450/public";
const std::string kExactRoot = "//127.0.0.1:4450/exact";
const std::string kLowerRoot = "//127.0.0.1:4450/lower";
// The hidden first argument that makes this program a child that holds a share folder's lock
// (see HoldShareLock).
constexpr char kHoldLockArg[] = "--hold-share-lock";

TEST(ShareLocationTest, ParsesServerPortShareAndFolder) {
  struct Case {
    const char* path;
    bool ok;
    const char* server;
    int port;
    const char* share;
    const char* folder;
  } cases[] = {
      {"//srv/share", true, "srv", 445, "share", ""},
      {"//srv/share/a/b/", true, "srv", 445, "share", "a/b"},
      {"\\\\srv\\share\\a\\b", true, "srv", 445, "share", "a/b"},
      {"//127.0.0.1:4450/data/x", true, "127.0.0.1", 4450, "data", "x"},
      {"\\\\Srv:139\\Share", true, "Srv", 139, "Share", ""},
      {"//srv", false, "", 0, "", ""},
      {"//srv/", false, "", 0, "", ""},
      {"//srv:0/share", false, "", 0, "", ""},
      {"//srv:65536/share", false, "", 0, "", ""},
      {"//srv:44x/share", false, "", 0, "", ""},
      {"//:445/share", false, "", 0, "", ""},
      {"/srv/share", false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    ShareLocation loc;
    ASSERT_EQ(ParseShareLocation(c.path, &loc), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(loc.server, c.server) << c.path;
    EXPECT_EQ(loc.port, c.port) << c.path;
    EXPECT_EQ(loc.share, c.share) << c.path;
    EXPECT_EQ(loc.folder, c.folder) << c.path;
  }
  ShareLocation a, b;
  ASSERT_TRUE(ParseShareLocation("//SRV:445/Data/x", &a));
  ASSERT_TRUE(ParseShareLocation("\\\\srv\\data", &b));
  EXPECT_EQ(a.Key(), b.Key());  // one share root, however it is spelled
}

// Runs argv, its output to log; returns the exit code (-1 when it could not run). input, when
// given, goes to its standard input (passwords never go on a command line).
int RunTool(const std::vector<std::string>& argv, const std::string& log,
            const std::string* input = nullptr) {
  int in_pipe[2] = {-1, -1};
  if (input && ::pipe(in_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (input) {
      ::dup2(in_pipe[0], 0);
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
    }
    FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (input) {
    ::close(in_pipe[0]);
    if (pid > 0) {
      ssize_t w = ::write(in_pipe[1], input->data(), input->size());
      (void)w;
    }
    ::close(in_pipe[1]);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The test server: made once for the program, stopped by its pid at the end.
class SmbServer {
 public:
  // Empty when the server runs, otherwise why the tests cannot run.
  std::string Start() {
    if (::geteuid() != 0) return "needs root to add the test user and run smbd";
    ::chmod(dir_.path().c_str(), 0755);  // smbd serves the shares as the test user
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc", "share", "public",
                          "exact", "lower"})
      MakeDirs(dir_ / d);
    const std::string log = dir_ / "tools.log";
    if (!::getpwnam(kUser)) {
      if (RunTool({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
                   "/usr/sbin/nologin", kUser},
                  log) != 0)
        return "useradd failed: " + ReadFile(log);
      added_user_ = true;
    }
    const struct passwd* pw = ::getpwnam(kUser);
    for (const char* d : {"share", "exact", "lower"}) {
      if (!pw || ::chown((dir_ / d).c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return "could not give the share folders to " + std::string(kUser);
    }
    const std::string d = dir_.path();
    std::ofstream(conf()) << "[global]\n"
                          << "  server role = standalone server\n"
                          << "  smb ports = 4450\n"
                          << "  interfaces = 127.0.0.1\n"
                          << "  bind interfaces only = yes\n"
                          << "  private dir = " << d << "/private\n"
                          << "  lock directory = " << d << "/lock\n"
                          << "  state directory = " << d << "/state\n"
                          << "  cache directory = " << d << "/cache\n"
                          << "  pid directory = " << d << "/pid\n"
                          << "  ncalrpc dir = " << d << "/ncalrpc\n"
                          << "  log file = " << d << "/smbd.log\n"
                          << "  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
                          << "  map to guest = bad user\n"
                          << "  guest account = nobody\n"
                          << "  disable netbios = yes\n"
                          << "  load printers = no\n"
                          << "  printing = bsd\n"
                          << "  printcap name = /dev/null\n"
                          << "  disable spoolss = yes\n"
                          << "[data]\n"
                          << "  path = " << d << "/share\n"
                          << "  read only = no\n"
                          << "  case sensitive = no\n"
                          << "  valid users = " << kUser << "\n"
                          << "[exact]\n"
                          << "  path = " << d << "/exact\n"
                          << "  read only = no\n"
                          << "  case sensitive = yes\n"
                          << "  valid users = " << kUser << "\n"
                          << "[lower]\n"
                          << "  path = " << d << "/lower\n"
                          << "  read only = no\n"
                          << "  case sensitive = no\n"
                          << "  preserve case = no\n"
                          << "  short preserve case = no\n"
                          << "  default case = lower\n"
                          << "  valid users = " << kUser << "\n"
                          << "[public]\n"
                          << "  path = " << d << "/public\n"
                          << "  guest ok = yes\n"
                          << "  read only = yes\n";
    const std::string twice = kPassword + "\n" + kPassword + "\n";
    if (RunTool({"/usr/bin/smbpasswd", "-c", conf(), "-s", "-a", kUser}, log, &twice) != 0)
      return "smbpasswd failed: " + ReadFile(log);
    if (PortOpen(4450)) return "something already listens on 127.0.0.1:4450";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
      ::setpgid(0, 0);                     // smbd ends its whole process group when it stops
      FILE* out = std::fopen((dir_ / "smbd.out").c_str(), "a");
      if (out) {
        ::dup2(fileno(out), 1);
        ::dup2(fileno(out), 2);
      }
      ::execl(kSmbd, kSmbd, "--foreground", "--no-process-group", "-s", conf().c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !PortOpen(4450); ++i) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "smbd ended at once: " + ReadFile(dir_ / "smbd.out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!PortOpen(4450)) return "smbd does not listen on 127.0.0.1:4450";
    // An authentication file for smbclient (mode 0600), to set attributes the way a Windows
    // user would.
    const std::string auth = dir_ / "auth";
    std::ofstream(auth) << "username = " << kUser << "\npassword = " << kPassword << "\n";
    ::chmod(auth.c_str(), 0600);
    return "";
  }

  // Stops smbd, then removes the test user when this program added it.
  ~SmbServer() {
    Stop();
    if (!added_user_) return;
    // smbd's children that served as the user may take a moment to end; userdel refuses while
    // a process of the user runs.
    for (int i = 0; i < 50; ++i) {
      if (RunTool({"/usr/sbin/userdel", kUser}, dir_ / "tools.log") == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "could not remove the test user %s: %s\n", kUser,
                 ReadFile(dir_ / "tools.log").c_str());
  }

  // The server's folders behind the "data", "exact" and "lower" shares.
  std::string share_dir() const { return dir_ / "share"; }
  std::string exact_dir() const { return dir_ / "exact"; }
  std::string lower_dir() const { return dir_ / "lower"; }
  std::string public_dir() const { return dir_ / "public"; }

  // Sets or clears DOS attributes of a file in the "data" share through smbclient.
  bool SetMode(const std::string& rel, const std::string& mode) {
    return RunTool({"/usr/bin/smbclient", "//127.0.0.1/data", "-p", "4450", "-A", dir_ / "auth",
                    "-c", "setmode \"" + rel + "\" " + mode},
                   dir_ / "tools.log") == 0;
  }

 private:
  std::string conf() const { return dir_ / "smb.conf"; }

  // Stops smbd by its pid: asked first, then killed when it has not ended within 5 s.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  TempDir dir_;
  pid_t pid_ = -1;
  // The test user did not exist before this program added it: it goes again at the end.
  bool added_user_ = false;
};

SmbServer* g_server = nullptr;
std::string g_skip;   // why the tests skip: only where smbd is not installed
std::string g_error;  // why the server could not be started: every test fails with it

// Starts the server before the first test and stops it after the last.
class SmbServerEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::access(kSmbd, X_OK) != 0) {
      g_skip = "smbd is not installed (Debian package samba)";
      return;
    }
    auto* server = new SmbServer;
    g_error = server->Start();
    if (g_error.empty()) {
      g_server = server;
    } else {
      delete server;
    }
  }
  void TearDown() override {
    delete g_server;
    g_server = nullptr;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SmbServerEnvironment);

class SmbShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << "SMB tests skipped: " << g_skip;
    ASSERT_NE(g_server, nullptr) << "the test SMB server could not be started: " << g_error;
    // Every test starts with an empty share.
    for (const auto& e : std::filesystem::directory_iterator(g_server->share_dir()))
      std::filesystem::remove_all(e.path());
  }

  void TearDown() override { ShareConnector::Default()->CancelShareConnection(kRoot); }

  // Fails when the password shows anywhere the run wrote or told its face.
  static void ExpectNoPassword(const RunResult& r) {
    for (const auto& l : r.log) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
    for (const auto& l : r.statuses) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
    if (!r.summary.LogFile.empty()) {
      EXPECT_EQ(ReadFile(r.summary.LogFile).find(kPassword), std::string::npos);
    }
  }

  // Gives everything below the share's rel (made here as root) to the share's user, as files
  // that user made through the share would be.
  static void GiveToUser(const std::string& rel) {
    const struct passwd* pw = ::getpwnam(kUser);
    ASSERT_NE(pw, nullptr);
    const std::string top = OnServer(rel);
    ASSERT_EQ(::chown(top.c_str(), pw->pw_uid, pw->pw_gid), 0) << top;
    if (!std::filesystem::is_directory(top)) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top))
      ASSERT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << e.path();
  }

  // Shows what a run logged when the test failed.
  static void ShowLogOnFailure(const RunResult& r) {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& l : r.log) std::fprintf(stderr, "  log: %s\n", l.c_str());
  }

  // Server-side path of rel in the "data" share.
  static std::string OnServer(const std::string& rel) { return g_server->share_dir() + "/" + rel; }

  DecimalSeparatorScope dot{'.'};
  TempDir tmp;
  std::string logs = tmp / "logs";
};

// A tree with many files, so that every copy worker has its own connection to the server.
void MakeManyFiles(const std::string& root, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string rel = "many/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
    WriteFile(root + "/" + rel, std::string(static_cast<std::size_t>(1000 + i * 37), 'a' + i % 26));
    SetMtime(root + "/" + rel, kT0 + i);
  }
}

TEST_F(SmbShareTest, SynchronizeToAShareCopiesPurgesAndDisconnects) {
  const std::string src = tmp / "src";
  MakeSmallTree(src, OnServer("dst"));
  MakeManyFiles(src, 60);
  WriteFile(src + "/big.bin", std::string(9u << 20, 'b'));  // more than two copy chunks
  SetMtime(src + "/big.bin", kT0, 500000000);
  MakeDirs(OnServer("dst/right-only-dir/inner"));
  WriteFile(OnServer("dst/right-only-dir/inner/x.txt"), "x");
  GiveToUser("dst");
  ASSERT_TRUE(g_server->SetMode("dst/gone.txt", "+r"));  // read-only right-only file

  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Purge = true;
  o.AllowMassDeletion = true;
  o.Verify = true;
  o.Overwrite = true;
  o.CopyThreads = 5;
  std::string message;
  ASSERT_TRUE(ValidateOptions(o, true, &message)) << message;
  RunResult r = RecordRun(o);
  EXPECT_TRUE(r.HasLog("Info -- Connected to " + kRoot + " as " + kUser));
  EXPECT_EQ(r.summary.ErrorCount, 0);
  EXPECT_EQ(r.summary.CopyFailures, 0);
  EXPECT_EQ(r.summary.VerifyFailures, 0);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_EQ(r.log[r.log.size() - 2], "*** Completed successfully. ***");
  EXPECT_EQ(r.log.back(), "Info -- Disconnected " + kRoot);
  ExpectNoPassword(r);

  // The share now holds exactly the source, with its times, and no temporary file.
  EXPECT_EQ(ListTree(OnServer("dst")), ListTree(src));
  for (const std::string& rel : ListTree(src)) {
    EXPECT_EQ(ReadFile(OnServer("dst/" + rel)), ReadFile(src + "/" + rel)) << rel;
    EXPECT_EQ(Mtime(OnServer("dst/" + rel)), Mtime(src + "/" + rel)) << rel;
  }
  EXPECT_FALSE(PathExists(OnServer("dst/right-only-dir")));
  ShowLogOnFailure(r);

  // The connection was cancelled: a compare run now connects again and finds nothing to do.
  TSyncOptions again = BasicOptions(src, kRoot + "/dst", logs);
  again.DestUser = kUser;
  again.DestPassword = kPassword;
  RunResult r2 = RecordRun(again);
  EXPECT_TRUE(r2.HasLog("Info -- Connected to " + kRoot + " as " + kUser));
  EXPECT_EQ(r2.summary.SameCount, r2.summary.LeftCount);
  EXPECT_EQ(r2.summary.NewCount + r2.summary.NewerCount + r2.summary.OlderCount +
                r2.summary.RightOnlyCount,
            0);
}

TEST_F(SmbShareTest, SynchronizeFromAShareToALocalFolder) {
  MakeSmallTree(OnServer("src"), tmp / "dst");
  const std::string dst = tmp / "dst";
  TSyncOptions o = BasicOptions(kRoot + "/src", dst, logs, TSyncMode::Synchronize);
  o.SourceUser = kUser;
  o.SourcePassword = kPassword;
  o.Overwrite = true;
  RunResult r = RecordRun(o);
  EXPECT_EQ(r.summary.ErrorCount, 0);
  EXPECT_EQ(r.summary.CopiedCount, 4);  // a.txt, newer.txt, older.txt, sub/deep.txt
  for (const std::string& rel : ListTree(OnServer("src"))) {
    EXPECT_EQ(ReadFile(dst + "/" + rel), ReadFile(OnServer("src/" + rel))) << rel;
    EXPECT_EQ(Mtime(dst + "/" + rel), Mtime(OnServer("src/" + rel))) << rel;
  }
  EXPECT_EQ(ReadFile(dst + "/gone.txt"), std::string(2048, 'g'));  // no purge asked
  EXPECT_EQ(r.log.back(), "Info -- Disconnected " + kRoot);
  ExpectNoPassword(r);
}

TEST_F(SmbShareTest, DelayedDeletionHoldsRightOnlyFilesOnTheShare) {
  const std::string src = tmp / "src";
  MakeSmallTree(src, OnServer("dst"));
  GiveToUser("dst");
  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Purge = true;
  o.AllowMassDeletion = true;
  o.DelayDeletions = true;
  o.DelayDays = 7;
  RunResult r = RecordRun(o);
  EXPECT_EQ(r.summary.HeldCount, 1);
  EXPECT_EQ(r.summary.HoldFailures, 0);
  EXPECT_FALSE(PathExists(OnServer("dst/gone.txt")));
  EXPECT_EQ(ReadFile(OnServer(std::string("dst/") + kHoldingFolderName + "/gone.txt")),
            std::string(2048, 'g'));
  ShowLogOnFailure(r);
}

// A share has no hard links: a replaced version is renamed into the holding folder first, and
// the held versions are listed and restored through the share with the profile's log-in.
TEST_F(SmbShareTest, ReplacedVersionsAreHeldListedAndRestoredOnTheShare) {
  const std::string src = tmp / "src";
  MakeSmallTree(src, OnServer("dst"));
  GiveToUser("dst");
  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Overwrite = true;
  o.DelayDeletions = true;
  o.HoldReplaced = true;
  o.AllowMassChanges = true;
  RunResult r = RecordRun(o);
  EXPECT_EQ(r.summary.ErrorCount, 0);
  EXPECT_EQ(r.summary.HeldReplacedCount, 2);  // newer.txt, and older.txt with Overwrite
  EXPECT_TRUE(r.HasLog("Info -- Held the replaced version: " + kRoot + "/dst/newer.txt"));
  const std::string held = std::string("dst/") + kHoldingFolderName;
  EXPECT_EQ(ReadFile(OnServer(held + "/newer.txt")), "nl");
  EXPECT_EQ(ReadFile(OnServer(held + "/older.txt")), "older-right");
  EXPECT_EQ(ReadFile(OnServer("dst/newer.txt")), "newer-left");
  ShowLogOnFailure(r);

  ShareConnector::Default()->CancelShareConnection(kRoot);
  THoldingFolder holding(o);
  std::string err;
  ASSERT_TRUE(holding.Open(&err)) << err;
  std::vector<THeldVersion> versions;
  ASSERT_TRUE(holding.List("", &versions, &err)) << err;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].Path, "newer.txt");
  EXPECT_TRUE(versions[0].Replaced);
  std::vector<std::string> lines;
  TRestoreRequest request;
  request.Below = "newer.txt";
  const TRestoreResult restored =
      holding.Restore(request, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(restored.Restored, 1);
  EXPECT_EQ(restored.HeldInTheWay, 1);
  EXPECT_EQ(ReadFile(OnServer("dst/newer.txt")), "nl");
  EXPECT_EQ(lines.back(), kRestoreHint);
  ASSERT_TRUE(holding.List("newer.txt", &versions, &err)) << err;
  EXPECT_EQ(versions.size(), 2u) << "the file that stood in the way is held too";
}

// A connection that fails on either side is the run's one error: its line ends the run, with no
// question about creating the destination and no failed creation or folder check after it.
TEST_F(SmbShareTest, EveryConnectionFailureHasItsLineAndTheRunStops) {
  struct Case {
    std::string name, root, password, line;
  } cases[] = {
      {"wrong password", kRoot, "not-the-password",
       "Error -- Could not authenticate to " + kRoot + " as " + kUser +
           ": logon failed (wrong username or password)"},
      {"missing share", "//127.0.0.1:4450/nosuch", kPassword,
       "Error -- Could not connect to //127.0.0.1:4450/nosuch: the share was not found or is "
       "unreachable"},
      {"nothing listening", "//127.0.0.1:4451/data", kPassword,
       "Error -- Could not connect to //127.0.0.1:4451/data: the share was not found or is "
       "unreachable"},
      {"unknown server", "//no-such-host.invalid/share", kPassword,
       "Error -- Could not connect to //no-such-host.invalid/share: the server was not found"},
  };
  for (const Case& c : cases) {
    for (const bool dest_side : {false, true}) {
      SCOPED_TRACE(c.name + (dest_side ? " (destination)" : " (source)"));
      MakeDirs(tmp / "dst");
      MakeDirs(tmp / "src");
      TSyncOptions o =
          dest_side ? BasicOptions(tmp / "src", c.root + "/dst", logs, TSyncMode::Synchronize)
                    : BasicOptions(c.root + "/src", tmp / "dst", logs, TSyncMode::Synchronize);
      (dest_side ? o.DestUser : o.SourceUser) = kUser;
      (dest_side ? o.DestPassword : o.SourcePassword) = c.password;
      RunResult r = RecordRun(o);
      ASSERT_FALSE(r.log.empty());
      EXPECT_EQ(r.log.back(), c.line);
      int errors = 0;
      for (const auto& l : r.log) errors += l.rfind("Error -- ", 0) == 0;
      EXPECT_EQ(errors, 1);
      EXPECT_EQ(r.FindLog("Error -- Could not create"), -1);
      EXPECT_TRUE(r.questions.empty());
      EXPECT_TRUE(r.summary.CouldNotRun);
      EXPECT_EQ(r.summary.EndReason, c.line);
      EXPECT_EQ(r.FindLog("Info -- Disconnected"), -1);
      for (const auto& l : r.log) EXPECT_EQ(l.find(c.password), std::string::npos) << l;
      ShowLogOnFailure(r);
    }
  }
}

// A synchronize run into a share folder that another run holds ends before it looks at the
// share, whatever spelling of the folder either run was given, and names the holder; a compare
// run beside it runs.
TEST_F(SmbShareTest, AShareDestinationHeldByAnotherRunIsLeftAlone) {
  TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string src = tmp / "src";
  MakeSmallTree(src, OnServer("dst"));
  GiveToUser("dst");
  const std::vector<std::string> before = ListTree(OnServer("dst"));
  std::int64_t holder = -5;
  std::string err;
  std::unique_ptr<FolderLock> held =
      FileSystem::Default()->LockDestination("\\\\127.0.0.1:4450\\DATA\\Dst", &holder, &err);
  ASSERT_NE(held, nullptr) << err;

  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Purge = o.AllowMassDeletion = o.Overwrite = true;
  RunResult r = RecordRun(o);
  const std::string line = "Error -- Another run is synchronizing into this destination (process " +
                           std::to_string(::getpid()) + ").";
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(r.log.end() - 3, r.log.end()),
            (std::vector<std::string>{"Info -- Connected to " + kRoot + " as " + kUser, line,
                                      "Info -- Disconnected " + kRoot}));
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_EQ(ListTree(OnServer("dst")), before);
  EXPECT_EQ(ReadFile(OnServer("dst/gone.txt")), std::string(2048, 'g'));

  TSyncOptions compare = o;
  compare.Mode = TSyncMode::Compare;
  RunResult c = RecordRun(compare);
  EXPECT_FALSE(c.summary.CouldNotRun);
  EXPECT_EQ(c.summary.RightOnlyCount, 1);

  held.reset();
  RunResult after = RecordRun(o);
  EXPECT_EQ(after.summary.ErrorCount, 0);
  EXPECT_EQ(ListTree(OnServer("dst")), ListTree(src));
  ShowLogOnFailure(after);
}

TEST_F(SmbShareTest, BothSidesOnOneShareConnectOnce) {
  WriteFile(OnServer("a/f.txt"), "f");
  MakeDirs(OnServer("b"));
  GiveToUser("a");
  GiveToUser("b");
  TSyncOptions o =
      BasicOptions(kRoot + "/a", "\\\\127.0.0.1:4450\\DATA\\b", logs, TSyncMode::Synchronize);
  o.SourceUser = kUser;
  o.SourcePassword = kPassword;
  o.DestUser = "someone-else";
  o.DestPassword = "other";
  RunResult r = RecordRun(o);
  EXPECT_EQ(r.summary.CopiedCount, 1);
  EXPECT_EQ(ReadFile(OnServer("b/f.txt")), "f");
  int connected = 0, disconnected = 0;
  for (const auto& l : r.log) {
    connected += l.rfind("Info -- Connected to ", 0) == 0;
    disconnected += l.rfind("Info -- Disconnected ", 0) == 0;
  }
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(r.log.back(), "Info -- Disconnected " + kRoot);
}

TEST_F(SmbShareTest, AnExistingConnectionIsUsedAndLeftOpen) {
  WriteFile(OnServer("src/f.txt"), "f");
  std::string reason;
  ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
            TShareResult::Connected)
      << reason;
  struct Case {
    std::string user, line;
  } cases[] = {
      {kUser, "Info -- " + kRoot + " is already connected; using it."},
      {kOtherUser, "Warning -- " + kRoot +
                       " is already connected under a different account; using the existing "
                       "connection. To use these credentials, first run:  net use " +
                       kRoot + " /delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    TSyncOptions o = BasicOptions(kRoot + "/src", tmp / "dst", logs, TSyncMode::Synchronize);
    o.SourceUser = c.user;
    o.SourcePassword = "whatever";
    RunResult r = RecordRun(o);
    EXPECT_TRUE(r.HasLog(c.line));
    EXPECT_EQ(r.summary.ErrorCount, 0);
    EXPECT_EQ(r.log.back(), "*** Completed successfully. ***");  // not cancelled
    EXPECT_EQ(ReadFile(tmp / "dst/f.txt"), "f");
  }
  // Still connected after both runs: the process's own registry says so.
  EXPECT_TRUE(ShareConnector::Default()->CancelShareConnection(kRoot));
  EXPECT_FALSE(ShareConnector::Default()->CancelShareConnection(kRoot));
}

// Without a user name a share is opened with the user's own default credentials: here, guest
// access to the public share. The option check looks at such a path through the share.
TEST_F(SmbShareTest, WithoutAUserNameDefaultCredentialsAreUsed) {
  WriteFile(g_server->public_dir() + "/pub.txt", "public");
  TSyncOptions missing = BasicOptions(kPublicRoot + "/nosuch", tmp.path(), logs);
  std::string message;
  EXPECT_FALSE(ValidateOptions(missing, false, &message));
  EXPECT_EQ(message, "The source folder does not exist: " + kPublicRoot + "/nosuch");

  MakeDirs(tmp / "dst");
  TSyncOptions o = BasicOptions(kPublicRoot, tmp / "dst", logs, TSyncMode::Synchronize);
  ASSERT_TRUE(ValidateOptions(o, false, &message)) << message;
  RunResult r = RecordRun(o);
  EXPECT_EQ(r.summary.ErrorCount, 0);
  EXPECT_EQ(ReadFile(tmp / "dst/pub.txt"), "public");
  EXPECT_EQ(r.FindLog("Info -- Connected"), -1);
  EXPECT_EQ(r.log.back(), "*** Completed successfully. ***");
}

// The copy contract on a share: a cancelled copy leaves the old file as it was and no temporary
// file; a missing source is kVanished; progress starts at (total, 0) and goes by chunks.
TEST_F(SmbShareTest, CopyToAShareReplacesOnlyWhenComplete) {
  std::string reason;
  ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
            TShareResult::Connected);
  FileSystem* fs = FileSystem::Default();
  const std::string src = tmp / "src";
  WriteFile(src + "/f.bin", std::string(9u << 20, 'n'));
  WriteFile(OnServer("dst/f.bin"), "old");
  GiveToUser("dst");
  const std::string dst = kRoot + "/dst";
  std::vector<std::int64_t> seen;
  std::string err;
  EXPECT_EQ(fs->CopyFile(
                {src, "f.bin"}, {dst, "f.bin"}, CopyTarget::kReplace,
                [&](std::int64_t total, std::int64_t done) {
                  EXPECT_EQ(total, 9 << 20);
                  seen.push_back(done);
                  return done == 0;  // cancel after the first chunk
                },
                &err),
            CopyOutcome::kCancelled);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(ReadFile(OnServer("dst/f.bin")), "old");
  EXPECT_EQ(ListNames(OnServer("dst")), std::vector<std::string>{"f.bin"});

  EXPECT_EQ(fs->CopyFile({src, "nothing-here"}, {dst, "n.bin"}, CopyTarget::kReplace, {}, &err),
            CopyOutcome::kVanished);
  EXPECT_EQ(fs->CopyFile({dst, "nothing-here"}, {src, "n.bin"}, CopyTarget::kReplace, {}, &err),
            CopyOutcome::kVanished);

  // A link in the local source is never followed onto the share.
  ::symlink("/etc/passwd", (src + "/link").c_str());
  EXPECT_EQ(fs->CopyFile({src, "link"}, {dst, "link"}, CopyTarget::kReplace, {}, &err),
            CopyOutcome::kFailed);
  EXPECT_FALSE(PathExists(OnServer("dst/link")));

  // A folder is never deleted as a file, and ".." never leads out of the root.
  MakeDirs(OnServer("dst/folder/inner"));
  EXPECT_FALSE(fs->DeleteFile({dst, "folder"}, &err));
  EXPECT_TRUE(PathExists(OnServer("dst/folder/inner")));
  EXPECT_FALSE(fs->DeleteFile({dst, "../dst/f.bin"}, &err));
  EXPECT_EQ(ReadFile(OnServer("dst/f.bin")), "old");
}

TEST_F(SmbShareTest, ReadOnlyIsReadAndClearedSoThePurgeCanDelete) {
  std::string reason;
  ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
            TShareResult::Connected);
  WriteFile(OnServer("f.txt"), "f");
  GiveToUser("f.txt");
  ASSERT_TRUE(g_server->SetMode("f.txt", "+rh"));
  WriteFile(OnServer("plain.txt"), "p");  // read-only and nothing else
  GiveToUser("plain.txt");
  ASSERT_TRUE(g_server->SetMode("plain.txt", "+r"));
  FileSystem* fs = FileSystem::Default();
  std::string err;
  bool read_only = false;
  ASSERT_TRUE(fs->IsReadOnly({kRoot, "f.txt"}, &read_only, &err)) << err;
  EXPECT_TRUE(read_only);
  bool listed_read_only = false;
  ASSERT_TRUE(fs->ListFolder(
      {kRoot, ""},
      [&](const DirItem& item) {
        if (item.name == "f.txt") listed_read_only = item.read_only;
        return true;
      },
      &err));
  EXPECT_TRUE(listed_read_only);
  ASSERT_TRUE(fs->ClearReadOnly({kRoot, "f.txt"}, &err)) << err;
  ASSERT_TRUE(fs->IsReadOnly({kRoot, "f.txt"}, &read_only, &err)) << err;
  EXPECT_FALSE(read_only);
  EXPECT_TRUE(fs->DeleteFile({kRoot, "f.txt"}, &err)) << err;
  EXPECT_FALSE(PathExists(OnServer("f.txt")));
  ASSERT_TRUE(fs->ClearReadOnly({kRoot, "plain.txt"}, &err)) << err;
  EXPECT_TRUE(fs->DeleteFile({kRoot, "plain.txt"}, &err)) << err;
}

// A share tells neither names apart that differ only in letter case nor holds every name: of
// twins in case the first is copied and the other refused, names Windows cannot hold are
// refused (a backslash never writes into another file, a trailing dot never makes a short
// name), and the second run refuses the same and copies and purges nothing.
TEST_F(SmbShareTest, NamesTheShareCannotTellApartOrHoldAreRefusedRunAfterRun) {
  const std::string src = tmp / "src";
  const std::map<std::string, std::string> files = {
      {"Report.txt", "upper"},    {"report.txt", "lower"}, {"back\\slash.txt", "backslash"},
      {"back/slash.txt", "real"}, {"trail.", "dot"},       {"Dir/a.txt", "Da"},
      {"dir/b.txt", "db"},        {"fine.txt", "fine"}};
  for (const auto& [rel, content] : files) {
    WriteFile(src + "/" + rel, content);
    SetMtime(src + "/" + rel, kT0);
  }
  MakeDirs(OnServer("dst"));
  GiveToUser("dst");
  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Purge = true;
  o.AllowMassDeletion = true;
  const std::string dst = kRoot + "/dst";
  auto line = [&](const std::string& rel, const std::string& why) {
    return "Error -- Copy failed: " + src + "/" + rel + " ==> " + dst + "/" + rel + " (" + why +
           ")";
  };
  const std::string twins = "the destination does not tell names apart by letter case; ";
  const std::vector<std::string> refused = {
      line("back\\slash.txt", "the name is not allowed on the destination"),
      line("dir", twins + "Dir is copied there"),
      line("report.txt", twins + "Report.txt is copied there"),
      line("trail.", "the name is not allowed on the destination")};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunResult r = RecordRun(o);
    std::vector<std::string> errors;
    for (const std::string& l : r.log)
      if (l.rfind("Error -- ", 0) == 0) errors.push_back(l);
    EXPECT_EQ(errors, refused);
    EXPECT_TRUE(
        r.HasLog("Info -- The destination (a share) does not tell names apart by letter "
                 "case and holds only names Windows allows."));
    // Report.txt, back/slash.txt, Dir/a.txt and fine.txt
    EXPECT_EQ(r.summary.CopiedCount, run == 1 ? 4 : 0);
    EXPECT_EQ(r.summary.PurgedCount, 0);
    EXPECT_EQ(ListTree(OnServer("dst")),
              (std::vector<std::string>{"Dir/a.txt", "Report.txt", "back/slash.txt", "fine.txt"}));
    EXPECT_EQ(ReadFile(OnServer("dst/Report.txt")), "upper");
    EXPECT_EQ(ReadFile(OnServer("dst/back/slash.txt")), "real");
    ShowLogOnFailure(r);
  }
}

// A copy or a move to a new name (CopyTarget::kNew) takes the name only where nothing holds it:
// a file or a folder holding it, in the same or other letters, stays as it was, nothing of the
// copy is left beside it, and the failure is the system's "File exists"; a free name is taken as
// it is spelt. Copies made in this process and through a share worker, and moves on the share.
TEST_F(SmbShareTest, NewCopiesAndMovesNeverTakeANameHeldUnderAnySpelling) {
  std::string reason;
  ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
            TShareResult::Connected)
      << reason;
  FileSystem* fs = FileSystem::Default();
  const std::string src = tmp / "src";
  WriteFile(src + "/ours.txt", "ours");
  const std::string dst = kRoot + "/dst";
  enum class Way { kInProcess, kThroughHelper, kMove };
  const std::pair<Way, const char*> ways[] = {{Way::kInProcess, "copy in this process"},
                                              {Way::kThroughHelper, "copy through a share worker"},
                                              {Way::kMove, "move on the share"}};
  const std::pair<std::string, bool> targets[] = {{"Report.TXT", true},
                                                  {"report.txt", true},
                                                  {"REPORT.txt", true},
                                                  {"sub", true},  // a folder "Sub" holds it
                                                  {"Free.Txt", false}};
  const std::vector<std::string> before = {"Report.TXT", "Sub", "moving.txt"};
  for (const auto& [way, way_name] : ways) {
    for (const auto& [to, taken] : targets) {
      SCOPED_TRACE(std::string(way_name) + " to " + to);
      std::filesystem::remove_all(OnServer("dst"));
      WriteFile(OnServer("dst/Report.TXT"), "theirs");
      MakeDirs(OnServer("dst/Sub"));
      WriteFile(OnServer("dst/moving.txt"), "moving");
      GiveToUser("dst");
      std::string err;
      bool done = false;
      if (way == Way::kMove) {
        done = fs->MoveFile({dst, "moving.txt"}, {dst, to}, CopyTarget::kNew, &err);
      } else {
        const ShareWorkerCounts started = ShareWorkerCountsForTesting();
        std::unique_ptr<CopySession> session;
        if (way == Way::kThroughHelper) session = fs->NewCopySession();
        const CopyOutcome outcome =
            session ? session->CopyFile({src, "ours.txt"}, {dst, to}, CopyTarget::kNew, {}, &err)
                    : fs->CopyFile({src, "ours.txt"}, {dst, to}, CopyTarget::kNew, {}, &err);
        session.reset();
        EXPECT_EQ(ShareWorkerCountsForTesting().started - started.started,
                  way == Way::kThroughHelper ? 1 : 0);
        EXPECT_EQ(outcome, taken ? CopyOutcome::kTargetExists : CopyOutcome::kCopied) << err;
        done = outcome == CopyOutcome::kCopied;
      }
      EXPECT_EQ(ReadFile(OnServer("dst/Report.TXT")), "theirs");
      EXPECT_TRUE(ListNames(OnServer("dst/Sub")).empty());
      if (taken) {
        EXPECT_FALSE(done);
        EXPECT_EQ(err, ErrnoText(EEXIST));
        EXPECT_EQ(ListNames(OnServer("dst")), before);  // no temporary or empty file left
        EXPECT_EQ(ReadFile(OnServer("dst/moving.txt")), "moving");
      } else {
        EXPECT_TRUE(done) << err;
        std::vector<std::string> after = {"Free.Txt", "Report.TXT", "Sub"};
        if (way != Way::kMove) after.push_back("moving.txt");
        EXPECT_EQ(ListNames(OnServer("dst")), after);
        EXPECT_EQ(ReadFile(OnServer("dst/Free.Txt")), way == Way::kMove ? "moving" : "ours");
      }
    }
  }

  // From the share into a local folder: a local file holding the name stays as it was.
  const std::string local = tmp / "local";
  for (const bool through_helper : {false, true}) {
    SCOPED_TRACE(through_helper ? "to a local folder through a share worker"
                                : "to a local folder in this process");
    std::filesystem::remove_all(local);
    WriteFile(local + "/Report.TXT", "mine");
    std::unique_ptr<CopySession> session;
    if (through_helper) session = fs->NewCopySession();
    auto copy = [&](const std::string& to, std::string* err) {
      return session
                 ? session->CopyFile({dst, "Report.TXT"}, {local, to}, CopyTarget::kNew, {}, err)
                 : fs->CopyFile({dst, "Report.TXT"}, {local, to}, CopyTarget::kNew, {}, err);
    };
    std::string err;
    EXPECT_EQ(copy("Report.TXT", &err), CopyOutcome::kTargetExists) << err;
    EXPECT_EQ(err, ErrnoText(EEXIST));
    EXPECT_EQ(ReadFile(local + "/Report.TXT"), "mine");
    EXPECT_EQ(copy("Other.txt", &err), CopyOutcome::kCopied) << err;
    EXPECT_EQ(ReadFile(local + "/Other.txt"), "theirs");
    EXPECT_EQ(ListNames(local), (std::vector<std::string>{"Other.txt", "Report.TXT"}));
  }
}

// The probe of letter case finds out what each share does, by name, and leaves nothing behind.
TEST_F(SmbShareTest, TheCaseProbeTellsWhetherAShareFoldsLetters) {
  struct Case {
    std::string root, server_dir;
    bool folds;
  } cases[] = {
      {kRoot, g_server->share_dir(), true},
      {kExactRoot, g_server->exact_dir(), false},
      {kLowerRoot, g_server->lower_dir(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    std::string reason;
    ASSERT_EQ(ShareConnector::Default()->AddShareConnection(c.root, kUser, kPassword, &reason),
              TShareResult::Connected)
        << reason;
    for (const std::string rel : {"", "sub"}) {
      std::filesystem::remove_all(c.server_dir + "/sub");
      MakeDirs(c.server_dir + "/sub");
      const struct passwd* pw = ::getpwnam(kUser);
      ASSERT_EQ(::chown((c.server_dir + "/sub").c_str(), pw->pw_uid, pw->pw_gid), 0);
      const CaseProbe probe = FileSystem::Default()->ProbeLetterCase({c.root, rel});
      EXPECT_TRUE(probe.known) << rel;
      EXPECT_EQ(probe.folds_ascii, c.folds) << rel;
      EXPECT_EQ(probe.folds_unicode, c.folds) << rel;
      EXPECT_EQ(ListNames(c.server_dir), std::vector<std::string>{"sub"});
      EXPECT_TRUE(ListNames(c.server_dir + "/sub").empty());
    }
    std::filesystem::remove_all(c.server_dir + "/sub");
    if (c.root != kRoot) ShareConnector::Default()->CancelShareConnection(c.root);
  }
  // A folder that is not there cannot be probed: nothing is known.
  EXPECT_FALSE(FileSystem::Default()->ProbeLetterCase({kRoot, "missing"}).known);
}

// One synchronize per share folder however it is named: the server by its name or its address,
// the share and the folder in other letters, with XDG_RUNTIME_DIR set for one lock and not for
// the other. The lock file on the share is there while the lock is held, and gone after.
TEST_F(SmbShareTest, TwoSpellingsOfOneShareFolderExcludeEachOther) {
  const std::string by_name = "//localhost:4450/data";
  std::string reason;
  for (const std::string& root : {kRoot, by_name}) {
    ASSERT_EQ(ShareConnector::Default()->AddShareConnection(root, kUser, kPassword, &reason),
              TShareResult::Connected)
        << root << ": " << reason;
  }
  MakeDirs(OnServer("dst"));
  GiveToUser("dst");
  const std::string lock_file = OnServer(std::string("dst/") + kShareLockName);
  FileSystem* fs = FileSystem::Default();
  TempDir runtime;
  std::int64_t holder = -5;
  std::string err;
  std::unique_ptr<FolderLock> held;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    held = fs->LockDestination(by_name + "/dst", &holder, &err);
  }
  ASSERT_NE(held, nullptr) << err;
  EXPECT_TRUE(PathExists(lock_file));
  const std::string other_spelling = "\\\\127.0.0.1:4450\\DATA\\Dst\\";
  {
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(fs->LockDestination(other_spelling, &holder, &err), nullptr);
    EXPECT_EQ(holder, ::getpid());
  }
  held.reset();
  EXPECT_FALSE(PathExists(lock_file));
  held = fs->LockDestination(other_spelling, &holder, &err);
  EXPECT_NE(held, nullptr) << err;
  held.reset();
  EXPECT_TRUE(ShareConnector::Default()->CancelShareConnection(by_name));
}

// A child of this program that holds a share folder's lock with local lock files of its own, as
// a run on another machine does (see main()).
class LockHolder {
 public:
  // Starts the child and waits until it says whether it holds the lock of folder.
  bool Start(const std::string& folder, const std::string& lock_folder) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close_range(3, ~0u, 0);
      ::execl("/proc/self/exe", "smb_share_test", kHoldLockArg, folder.c_str(), lock_folder.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    const std::string line = kPassword + "\n";  // never on a command line
    const bool sent = ::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(in[1]);
    char buf[512];
    ssize_t n = 0;
    while (sent) {
      const ssize_t got = ::read(out[0], buf + n, sizeof buf - 1 - static_cast<std::size_t>(n));
      if (got <= 0) break;
      n += got;
      if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) break;
    }
    ::close(out[0]);
    answer_.assign(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return answer_ == "held\n";
  }
  const std::string& answer() const { return answer_; }
  // Kills the child as a crash or a power cut of its machine would end it, and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~LockHolder() { Kill(); }

 private:
  pid_t pid_ = -1;
  std::string answer_;
};

// The lock on the share keeps out a run that does not share this machine's lock files (another
// machine, another user): it is told another run synchronizes and leaves the share alone. The
// lock ends with its holder however that ends, and a lock file left behind is no lock.
TEST_F(SmbShareTest, TheLockOnTheShareKeepsOutRunsOfOtherMachines) {
  const std::string src = tmp / "src";
  MakeSmallTree(src, OnServer("dst"));
  WriteFile(OnServer(std::string("dst/") + kShareLockName), "");  // left by a run that died
  GiveToUser("dst");
  const std::vector<std::string> before = ListTree(OnServer("dst"));
  TempDir elsewhere;
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0700), 0);
  LockHolder other_machine;
  ASSERT_TRUE(other_machine.Start(kRoot + "/dst", elsewhere.path())) << other_machine.answer();

  std::string reason;
  ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
            TShareResult::Connected)
      << reason;
  std::int64_t holder = -5;
  std::string err;
  EXPECT_EQ(FileSystem::Default()->LockDestination(kRoot + "/DST", &holder, &err), nullptr);
  EXPECT_EQ(holder, 0);  // unknown: the share does not tell
  ShareConnector::Default()->CancelShareConnection(kRoot);

  TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
  o.DestUser = kUser;
  o.DestPassword = kPassword;
  o.Purge = o.AllowMassDeletion = o.Overwrite = true;
  RunResult r = RecordRun(o);
  EXPECT_TRUE(r.HasLog("Error -- Another run is synchronizing into this destination."));
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_EQ(ListTree(OnServer("dst")), before);
  ShowLogOnFailure(r);

  // The server closes what a connection held when it ends; the next run goes ahead and leaves no
  // lock file.
  other_machine.Kill();
  RunResult after;
  for (int attempt = 0; attempt < 50; ++attempt) {
    after = RecordRun(o);
    if (!after.summary.CouldNotRun) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(after.summary.CouldNotRun);
  EXPECT_EQ(after.summary.ErrorCount, 0);
  EXPECT_EQ(ListTree(OnServer("dst")), ListTree(src));
  ShowLogOnFailure(after);
}

// Holds the lock of folder (a share path) with local lock files in lock_folder, as a run on
// another machine would: connects with the test user and the password read from the standard
// input, says "held" (or why not) on the standard output and waits to be killed.
int HoldShareLock(const std::string& folder, const std::string& lock_folder) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string password;
  for (char c; ::read(0, &c, 1) == 1 && c != '\n';) password.push_back(c);
  std::string reason;
  if (ShareConnector::Default()->AddShareConnection(folder, kUser, password, &reason) !=
      TShareResult::Connected) {
    std::printf("not connected: %s\n", reason.c_str());
    return 1;
  }
  SetShareLockFolderForTesting(lock_folder);
  std::int64_t holder = -5;
  std::string err;
  std::unique_ptr<FolderLock> lock = FileSystem::Default()->LockDestination(folder, &holder, &err);
  if (!lock) {
    std::printf("not held (holder %lld): %s\n", static_cast<long long>(holder), err.c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

// The share workers (helper processes of the program, here of this test program, which serves as
// one through its main()).

// The helper processes this process has running now: pid and what their command line and
// environment hold, as any user of the machine may read them.
struct HelperProcess {
  pid_t pid;
  std::string cmdline, environ;
};
std::vector<HelperProcess> RunningHelpers() {
  std::vector<HelperProcess> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid() ||
        state == 'Z')
      continue;
    HelperProcess h{std::stoi(name), ReadFile(e.path() / "cmdline"),
                    ReadFile(e.path() / "environ")};
    if (h.cmdline.find(kShareWorkerArg) != std::string::npos) found.push_back(std::move(h));
  }
  return found;
}

// Modification time to the microsecond (what a share keeps).
std::int64_t MtimeUs(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000 + st.st_mtim.tv_nsec / 1000;
}

// A tree of a few hundred small files in several folders and a few files of several copy chunks,
// with times that carry microseconds.
void MakeParallelTree(const std::string& root) {
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "small/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt";
    WriteFile(root + "/" + rel,
              std::string(static_cast<std::size_t>(1 + i * 29 % 5000), 'a' + i % 26));
    SetMtime(root + "/" + rel, kT0 + i, (i % 1000) * 1000000L + 123000);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string rel = "big/b" + std::to_string(i) + ".bin";
    std::string content(static_cast<std::size_t>(9u << 20) + static_cast<std::size_t>(i), '\0');
    for (std::size_t k = 0; k < content.size(); k += 4096)
      content[k] = static_cast<char>(k / 4096 + i);
    WriteFile(root + "/" + rel, content);
    SetMtime(root + "/" + rel, kT0 - i, 999999000);
  }
}

class ShareWorkerTest : public SmbShareTest {
 protected:
  void TearDown() override {
    SetShareWorkerFaultForTesting("", 0);
    SmbShareTest::TearDown();
  }

  TSyncOptions Options(int threads) const {
    TSyncOptions o = BasicOptions(src, kRoot + "/dst", logs, TSyncMode::Synchronize);
    o.DestUser = kUser;
    o.DestPassword = kPassword;
    o.CopyThreads = threads;
    return o;
  }

  // The share holds the source exactly: the same files (and no temporary one), contents and
  // times to the microsecond; the files in missing are absent instead.
  void ExpectCopiedExactly(const std::set<std::string>& missing = {}) const {
    std::vector<std::string> expected;
    for (const std::string& rel : ListTree(src))
      if (!missing.count(rel)) expected.push_back(rel);
    EXPECT_EQ(ListTree(OnServer("dst")), expected);
    for (const std::string& rel : expected) {
      EXPECT_EQ(ReadFile(OnServer("dst/" + rel)), ReadFile(src + "/" + rel)) << rel;
      EXPECT_EQ(MtimeUs(OnServer("dst/" + rel)), MtimeUs(src + "/" + rel)) << rel;
    }
  }

  std::string src = tmp / "src";
};

// Every copy worker copies on a helper of its own, whose command line and environment never hold
// the password, and no helper outlives the run.
TEST_F(ShareWorkerTest, ParallelCopiesOnHelperProcessesLandCompleteAndExact) {
  MakeParallelTree(src);
  const ShareWorkerCounts before = ShareWorkerCountsForTesting();
  std::set<pid_t> seen;
  RunHooks hooks;
  hooks.on_tick = [&](TSyncRun&) {
    for (const HelperProcess& h : RunningHelpers()) {
      seen.insert(h.pid);
      EXPECT_EQ(h.cmdline.find(kPassword), std::string::npos);
      EXPECT_EQ(h.environ.find(kPassword), std::string::npos);
    }
  };
  RunResult r = RecordRun(Options(4), nullptr, nullptr, hooks);
  EXPECT_EQ(r.summary.ErrorCount, 0);
  EXPECT_EQ(r.summary.CopiedCount, 303);
  EXPECT_EQ(r.log.back(), "Info -- Disconnected " + kRoot);
  ExpectCopiedExactly();
  const ShareWorkerCounts after = ShareWorkerCountsForTesting();
  EXPECT_EQ(after.started - before.started, 4);
  EXPECT_EQ(after.lost - before.lost, 0);
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(RunningHelpers().empty());
  ExpectNoPassword(r);
  ShowLogOnFailure(r);
}

// A helper that dies under a copy fails that copy alone: the file is not under its name, the run
// goes on with the rest on a new helper, and the next run copies it and leaves no temporary file.
// A worker that loses a second helper copies the rest itself.
TEST_F(ShareWorkerTest, AHelperThatDiesFailsOnlyTheFileItWasCopying) {
  struct Case {
    std::string name;
    int threads;
    std::string doomed;  // copies to paths starting so kill their helper
    std::set<std::string> failed;
    int lost;
  } cases[] = {
      {"one lost under a large file", 4, "big/b1.bin", {"big/b1.bin"}, 1},
      {"two lost by one worker", 1, "big/b", {"big/b0.bin", "big/b1.bin"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(OnServer("dst"));
    MakeParallelTree(src);
    SetShareWorkerFaultForTesting(c.doomed, 4 << 20);
    const ShareWorkerCounts before = ShareWorkerCountsForTesting();
    RunResult r = RecordRun(Options(c.threads));
    SetShareWorkerFaultForTesting("", 0);
    EXPECT_EQ(r.summary.CopyFailures, static_cast<int>(c.failed.size()));
    EXPECT_EQ(r.summary.CopiedCount, 303 - static_cast<int>(c.failed.size()));
    EXPECT_FALSE(r.summary.Stopped);
    EXPECT_FALSE(r.summary.CouldNotRun);
    for (const std::string& rel : c.failed) {
      EXPECT_TRUE(r.HasLog("Error -- Copy failed: " + src + "/" + rel + " ==> " + kRoot + "/dst/" +
                           rel + " (the copying process ended unexpectedly (killed by signal 9))"))
          << rel;
    }
    EXPECT_EQ(ShareWorkerCountsForTesting().lost - before.lost, c.lost);
    // Nothing partial under a real name; the temporary file is gone already, or stale and gone
    // after the next run.
    std::vector<std::string> left;
    for (const std::string& rel : ListTree(OnServer("dst")))
      if (!IsTemporaryName(rel.substr(rel.rfind('/') + 1))) left.push_back(rel);
    std::vector<std::string> expected;
    for (const std::string& rel : ListTree(src))
      if (!c.failed.count(rel)) expected.push_back(rel);
    EXPECT_EQ(left, expected);
    ShowLogOnFailure(r);

    RunResult again = RecordRun(Options(c.threads));
    EXPECT_EQ(again.summary.ErrorCount, 0);
    EXPECT_EQ(again.summary.CopiedCount, static_cast<int>(c.failed.size()));
    ExpectCopiedExactly();
    EXPECT_TRUE(RunningHelpers().empty());
    ShowLogOnFailure(again);
  }
}

// A stop while four helpers copy large files ends the run within moments, with every file on the
// share either complete or absent, no temporary file and no helper left.
TEST_F(ShareWorkerTest, AStopDuringParallelCopiesEndsPromptlyWithNothingPartial) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 8; ++i) {
    const std::string rel = "big/s" + std::to_string(i) + ".bin";
    WriteFile(src + "/" + rel, std::string(48u << 20, static_cast<char>('k' + i)));
    SetMtime(src + "/" + rel, kT0);
  }
  Clock::time_point stopped_at{};
  RunHooks hooks;
  hooks.on_tick = [&](TSyncRun& run) {
    if (stopped_at == Clock::time_point{} && RunningHelpers().size() == 4 &&
        run.Progress().BytesDone.load() > 0) {
      stopped_at = Clock::now();
      run.RequestStop();
    }
  };
  RunResult r = RecordRun(Options(4), nullptr, nullptr, hooks);
  const auto took = Clock::now() - stopped_at;
  ASSERT_NE(stopped_at, Clock::time_point{}) << "the copies ended before the stop";
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(r.summary.Stopped);
  EXPECT_LT(r.summary.CopiedCount, 8);
  for (const std::string& rel : ListTree(OnServer("dst")))
    EXPECT_EQ(ReadFile(OnServer("dst/" + rel)), ReadFile(src + "/" + rel)) << rel;
  EXPECT_TRUE(RunningHelpers().empty());
  ShowLogOnFailure(r);
}

// The scan of a share on several connections: the share file system lists on listing workers
// (helper processes of this test program, each with its own connection), as many at once as the
// run's copy workers.

// One scan's entry with the fields the scan fills.
struct ScanEntry {
  std::string path;
  TEntryKind kind;
  std::int64_t size;
  std::uint32_t time;
  bool time_valid;
  bool operator==(const ScanEntry&) const = default;
};

// Everything one side's scan gives.
struct SideScan {
  std::vector<ScanEntry> entries;
  std::int32_t count = 0;
  std::vector<std::string> lines, unlisted, leftovers;
  bool operator==(const SideScan&) const = default;
};

std::vector<ScanEntry> EntriesOf(const TEntryArray& a, std::int32_t count) {
  std::vector<ScanEntry> out;
  for (std::int32_t i = 0; i < count; ++i)
    out.push_back({std::string(a[i].RelPath()), a[i].Kind, a[i].Size, a[i].Time, a[i].TimeValid});
  return out;
}

// The two sides scanned as a run scans them: the destination on its scan thread, the source on
// this one, sharing their folders with each other and with the helpers.
std::pair<SideScan, SideScan> ScanBoth(StepRecorder& steps) {
  steps.rec.log.clear();
  SideScan left, right;
  TScanShare share;
  TScanThread dest_scan(steps.Context(), steps.Options().Destination);
  dest_scan.Share = &share;
  EXPECT_TRUE(dest_scan.Start());
  TEntryArray entries;
  ScanTree(steps.Context(), steps.Options().Source, entries, left.count, nullptr, &left.unlisted,
           nullptr, &share, 0);
  HelpOtherScan(steps.Context(), &share, 0);
  dest_scan.WaitFor();
  left.entries = EntriesOf(entries, left.count);
  left.lines = steps.rec.log;
  right.entries = EntriesOf(dest_scan.Entries, dest_scan.Count);
  right.count = dest_scan.Count;
  right.lines = dest_scan.LogLines;
  right.unlisted = dest_scan.Unlisted;
  right.leftovers = dest_scan.Leftovers;
  return {left, right};
}

void ExpectSameScan(const SideScan& got, const SideScan& want) {
  EXPECT_EQ(got.count, want.count);
  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (std::size_t i = 0; i < want.entries.size(); ++i)
    ASSERT_EQ(got.entries[i], want.entries[i])
        << "entry " << i << ": " << got.entries[i].path << " instead of " << want.entries[i].path;
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.unlisted, want.unlisted);
  EXPECT_EQ(got.leftovers, want.leftovers);
}

// Files in dir named so that their key order differs from their listing order and from their
// spelling (capitals), with distinct sizes and times.
void ShareFolder(const std::string& dir, int files, std::int64_t mtime) {
  MakeDirs(dir);
  for (int f = 0; f < files; ++f) {
    const std::string path = dir + "/" + (f % 3 == 0 ? "F" : "f") + std::to_string(f);
    WriteFile(path, std::string(static_cast<std::size_t>(f % 7), 'x'));
    SetMtime(path, mtime + f * 2);
  }
}

struct ShareScanCase {
  const char* name;
  // Makes the source and destination trees (on the server, or dst in a local folder).
  std::function<void(const std::string& src, const std::string& dst)> make;
  bool local_destination = false;
  const char* exclude = "";
  // Folders of the source (relative to its root) that the share's user may not list.
  std::vector<std::string> unlistable;
};

class ShareScanTest : public SmbShareTest {
 protected:
  void TearDown() override {
    KeepShareListingsInProcess(false);
    SetShareListerFaultForTesting("");
    SetShareListerRefusedForTesting(false);
    SetRunThreadsForTesting(0);
    SmbShareTest::TearDown();
  }

  static void Connect() {
    std::string reason;
    ASSERT_EQ(ShareConnector::Default()->AddShareConnection(kRoot, kUser, kPassword, &reason),
              TShareResult::Connected)
        << reason;
  }

  // A scan of both sides with n connections per share side (copy workers), connected for it
  // alone (its listing workers end with the connection). *listers: the listing workers that ran.
  std::pair<SideScan, SideScan> Scan(TSyncOptions o, int n, FileSystem* fs = nullptr,
                                     int* listers = nullptr) {
    Connect();
    o.CopyThreads = n;
    StepRecorder steps(o, fs ? fs : FileSystem::Default());
    auto result = ScanBoth(steps);
    if (listers) *listers = ShareListerCountsForTesting().running;
    ShareConnector::Default()->CancelShareConnection(kRoot);
    return result;
  }
};

TEST_F(ShareScanTest, SeveralConnectionsGiveWhatOneGives) {
  const ShareScanCase cases[] = {
      {"deep",
       [](const std::string& src, const std::string& dst) {
         std::string a = src, b = dst;
         for (int d = 0; d < 25; ++d) {
           a += "/L" + std::to_string(d);
           b += "/l" + std::to_string(d);
           ShareFolder(a, 2, kT0);
           ShareFolder(a + "/side", 1, kT0);
           ShareFolder(b, 1, kT0 + 2);
         }
       },
       false,
       "",
       {}},
      {"wide",
       [](const std::string& src, const std::string& dst) {
         for (int d = 0; d < 120; ++d) {
           const std::string n = (d % 2 ? "/D" : "/d") + std::to_string(d);
           ShareFolder(src + n, 3, kT0);
           ShareFolder(src + n + "/in/deeper", 1, kT0);
           if (d % 3 == 0) ShareFolder(dst + n, 2, kT0 + 4);
         }
       },
       false,
       "",
       {}},
      {"a folder of 3000 files",
       [](const std::string& src, const std::string& dst) {
         ShareFolder(src + "/big", 3000, kT0);
         ShareFolder(src + "/a", 3, kT0);
         ShareFolder(src + "/z", 3, kT0);
         ShareFolder(dst + "/big", 5, kT0);
       },
       false,
       "",
       {}},
      {"excluded, unlistable, links and stale temporaries",
       [](const std::string& src, const std::string& dst) {
         for (int d = 0; d < 12; ++d) {
           const std::string n = "/d" + std::to_string(d);
           ShareFolder(src + n, 2, kT0);
           ShareFolder(src + n + "/obj", 2, kT0);
           ShareFolder(src + n + "/sub", 2, kT0);
           WriteFile(src + n + "/skip.tmp", "t");
           ShareFolder(dst + n + "/sub", 1, kT0);
           // A run that is gone (no such process) left these.
           WriteFile(dst + n + "/.zemlo-tmp-999999999-1-" + std::to_string(d), "p");
           WriteFile(dst + n + "/sub/.zemlo-tmp-999999998-2-1", "p");
         }
         // The server follows a link inside the share: a file and a folder to the client.
         ::symlink("F0", (src + "/d0/to-file").c_str());
         ::symlink("../d1", (src + "/d0/to-folder").c_str());
       },
       false,
       "obj;*.tmp",
       {"d11", "d3", "d7/sub"}},  // in the order the scan meets them
      {"a local destination",
       [](const std::string& src, const std::string& dst) {
         for (int d = 0; d < 40; ++d) {
           ShareFolder(src + "/s" + std::to_string(d) + "/x", 3, kT0);
           ShareFolder(dst + "/s" + std::to_string(d), 2, kT0 + 6);
         }
       },
       true,
       "",
       {}},
  };
  for (const ShareScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(OnServer("src"));
    std::filesystem::remove_all(OnServer("dst"));
    std::filesystem::remove_all(tmp / "dst");
    const std::string dst = c.local_destination ? tmp / "dst" : OnServer("dst");
    MakeDirs(OnServer("src"));
    MakeDirs(dst);
    c.make(OnServer("src"), dst);
    GiveToUser("src");
    if (!c.local_destination) GiveToUser("dst");
    for (const std::string& rel : c.unlistable)
      ASSERT_EQ(::chmod(OnServer("src/" + rel).c_str(), 0), 0) << rel;
    TSyncOptions o;
    o.Source = kRoot + "/src";
    o.Destination = c.local_destination ? dst : kRoot + "/dst";
    o.Exclude = c.exclude;

    // One connection per share side, listing in this process: the scan as it has always been.
    KeepShareListingsInProcess(true);
    const ShareListerCounts before = ShareListerCountsForTesting();
    const auto alone = Scan(o, 1);
    KeepShareListingsInProcess(false);
    EXPECT_EQ(ShareListerCountsForTesting().started, before.started);
    EXPECT_EQ(alone.first.unlisted, c.unlistable);
    EXPECT_GT(alone.first.count, 0);

    SetRunThreadsForTesting(16);
    for (const int n : {1, 2, 5}) {
      SCOPED_TRACE(std::to_string(n) + " connections");
      int listers = 0;
      const auto many = Scan(o, n, nullptr, &listers);
      ExpectSameScan(many.first, alone.first);
      ExpectSameScan(many.second, alone.second);
      // A share side keeps to its connections: both sides on the share and its two threads at
      // one connection each, at most n in all from there on.
      EXPECT_GE(listers, 1);
      EXPECT_LE(listers, c.local_destination ? n : std::max(n, 2));
    }
    EXPECT_EQ(ShareListerCountsForTesting().lost, before.lost);
    EXPECT_EQ(ShareListerCountsForTesting().running, 0)
        << "listing workers outlived the connection";
    for (const std::string& rel : c.unlistable) ::chmod(OnServer("src/" + rel).c_str(), 0755);
    SetRunThreadsForTesting(0);
  }
}

// Where no listing worker can be started, the share is listed in this process, with the same
// result; one failed start is enough for the share root, until its connection changes.
TEST_F(ShareScanTest, WithoutListingWorkersTheShareIsListedInThisProcess) {
  for (int d = 0; d < 20; ++d) {
    ShareFolder(OnServer("src/d" + std::to_string(d) + "/in"), 3, kT0);
    ShareFolder(OnServer("dst/d" + std::to_string(d)), 2, kT0 + 2);
  }
  GiveToUser("src");
  GiveToUser("dst");
  TSyncOptions o;
  o.Source = kRoot + "/src";
  o.Destination = kRoot + "/dst";
  SetRunThreadsForTesting(16);
  KeepShareListingsInProcess(true);
  const auto alone = Scan(o, 1);
  KeepShareListingsInProcess(false);
  SetShareListerRefusedForTesting(true);
  const ShareListerCounts before = ShareListerCountsForTesting();
  int listers = -1;
  const auto got = Scan(o, 5, nullptr, &listers);
  EXPECT_EQ(listers, 0);
  EXPECT_EQ(ShareListerCountsForTesting().started, before.started);
  ExpectSameScan(got.first, alone.first);
  ExpectSameScan(got.second, alone.second);
  SetShareListerRefusedForTesting(false);
  const auto again = Scan(o, 5, nullptr, &listers);
  EXPECT_GT(listers, 0);
  ExpectSameScan(again.first, alone.first);
  ExpectSameScan(again.second, alone.second);
}

// A stop at a random listing (the seed is printed, so that a failure can be replayed) ends the
// scan on every connection; what each side has is a prefix of its full scan, in order.
TEST_F(ShareScanTest, AStopAtAnyListingLeavesAPrefixOfTheFullScan) {
  for (int d = 0; d < 30; ++d) {
    const std::string n = "/d" + std::to_string(d);
    ShareFolder(OnServer("src") + n + "/a/b", 3, kT0);
    ShareFolder(OnServer("src") + n + "/c", 3, kT0);
    ShareFolder(OnServer("dst") + n + "/a", 3, kT0);
  }
  GiveToUser("src");
  GiveToUser("dst");
  TSyncOptions o;
  o.Source = kRoot + "/src";
  o.Destination = kRoot + "/dst";
  SetRunThreadsForTesting(16);
  const auto full = Scan(o, 5);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto prefix = [](const auto& a, const auto& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  for (int round = 0; round < 4; ++round) {
    const int stop_at = std::uniform_int_distribution<int>(0, 30 * 6)(rng);
    SCOPED_TRACE("stop at listing " + std::to_string(stop_at));
    Connect();
    o.CopyThreads = 5;
    FaultFileSystem fs;
    StepRecorder steps(o, &fs);
    std::atomic<int> listings{0};
    fs.SetCallHook([&](FaultFileSystem::Op op, const std::string&,
                       int) -> std::optional<FaultFileSystem::CallFault> {
      if (op == FaultFileSystem::Op::kList && listings.fetch_add(1) == stop_at) steps.RequestStop();
      return std::nullopt;
    });
    const auto got = ScanBoth(steps);
    ShareConnector::Default()->CancelShareConnection(kRoot);
    EXPECT_TRUE(steps.StopRequested());
    EXPECT_TRUE(prefix(got.first.entries, full.first.entries));
    EXPECT_TRUE(prefix(got.second.entries, full.second.entries));
    EXPECT_TRUE(prefix(got.first.lines, full.first.lines));
    EXPECT_TRUE(prefix(got.second.lines, full.second.lines));
    EXPECT_LT(got.first.entries.size() + got.second.entries.size(),
              full.first.entries.size() + full.second.entries.size());
  }
}

// A listing worker killed in the middle of a folder makes that folder one that could not be
// listed: its line, its place among the unlisted, none of its entries (not the part that had
// arrived), and the scan goes on. A share root that has lost two workers lists in this process.
// The next scan lists everything.
TEST_F(ShareScanTest, AListingWorkerKilledMidFolderGivesAnUnlistedFolder) {
  struct Case {
    std::string name;
    int connections;
    std::string doomed;                 // listings of folders starting so kill their worker
    std::vector<std::string> unlisted;  // in the order the scan meets them
    int lost;
  } cases[] = {
      {"one lost on five connections", 5, "m/doomed", {"m/doomed"}, 1},
      {"two lost, then in this process", 1, "doomed", {"doomed1", "doomed2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(OnServer("src"));
    ShareFolder(OnServer("src/a"), 3, kT0);
    ShareFolder(OnServer("src/m/doomed"), 40, kT0);
    ShareFolder(OnServer("src/m/doomed/sub"), 2, kT0);
    for (const char* d : {"doomed1", "doomed2", "doomed3"})
      ShareFolder(OnServer("src/") + d, 5, kT0);
    ShareFolder(OnServer("src/z"), 2, kT0);
    GiveToUser("src");
    MakeDirs(tmp / "dst");
    TSyncOptions o;
    o.Source = kRoot + "/src";
    o.Destination = tmp / "dst";
    SetRunThreadsForTesting(16);
    const auto full = Scan(o, c.connections);
    ASSERT_TRUE(full.first.unlisted.empty());

    SetShareListerFaultForTesting(c.doomed);
    const ShareListerCounts before = ShareListerCountsForTesting();
    const auto got = Scan(o, c.connections);
    SetShareListerFaultForTesting("");
    EXPECT_EQ(ShareListerCountsForTesting().lost - before.lost, c.lost);
    EXPECT_EQ(got.first.unlisted, c.unlisted);
    std::vector<std::string> lines;
    for (const std::string& rel : c.unlisted)
      lines.push_back("Warning -- Could not list folder: " + kRoot + "/src/" + rel +
                      " (the listing process ended unexpectedly (killed by signal 9))");
    EXPECT_EQ(got.first.lines, lines);
    std::vector<ScanEntry> expected;
    for (const ScanEntry& e : full.first.entries) {
      bool below = false;
      for (const std::string& rel : c.unlisted) below = below || e.path.rfind(rel + "/", 0) == 0;
      if (!below) expected.push_back(e);
    }
    EXPECT_EQ(got.first.entries, expected);
    EXPECT_LT(got.first.entries.size(), full.first.entries.size());

    const auto again = Scan(o, c.connections);
    ExpectSameScan(again.first, full.first);
    EXPECT_EQ(ShareListerCountsForTesting().running, 0);
  }
}

}  // namespace
}  // namespace zemlo::testing

int main(int argc, char** argv) {
  // The copy workers start this program as their share workers.
  zemlo::RunShareWorkerIfAsked(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], zemlo::testing::kHoldLockArg) == 0)
    return zemlo::testing::HoldShareLock(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
