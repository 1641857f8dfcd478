// Share paths and the share connections of whole runs through a scripted connector: every
// outcome's line, what is (not) attempted, what is cancelled at the end and where those lines go.
#include <filesystem>

#include "rules.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_face.h"

namespace zemlo::testing {
namespace {

// Compared as a plain substring, so it has to be text that no path, user name or message of these
// tests contains; otherwise the leak check would fail on harmless lines.
const std::string kPassword = "Pa55-w0rd!secret";

// Only the first two characters decide whether a path is UNC: they must be the same separator, so
// "\\/server/share" is not one. The root is then the text up to the end of the share name, in the
// caller's own separators and letter case.
TEST(SharePathTest, IsUncPathAndShareRoot) {
  struct Case {
    std::string path;
    bool unc;
    // Empty when no separator follows the server name. A separator with nothing after it still
    // gives a root: "//server/" gives "//server/", while "//server" gives "".
    std::string root;
  } cases[] = {
      {"\\\\server\\share\\dir\\sub", true, "\\\\server\\share"},
      {"\\\\server\\share", true, "\\\\server\\share"},
      {"\\\\server\\share\\", true, "\\\\server\\share"},
      {"\\\\Server\\Share\\x", true, "\\\\Server\\Share"},  // spelling kept
      {"\\\\server\\", true, "\\\\server\\"},
      {"\\\\server", true, ""},
      {"\\\\", true, ""},
      {"//server/share/dir/sub", true, "//server/share"},
      {"//server/share", true, "//server/share"},
      {"//server/", true, "//server/"},
      {"//server", true, ""},
      {"\\/server/share", false, ""},  // the first two must be the same character
      {"/\\server\\share", false, ""},
      {"/server/share", false, ""},
      {"C:\\data", false, ""},
      {"\\", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUncPath(c.path), c.unc) << c.path;
    EXPECT_EQ(ShareRoot(c.path), c.root) << c.path;
  }
}

// Each test gets a fresh temporary folder and connector, so attempts, cancels and log files never
// carry over from one test to the next.
class SharesTest : public ::testing::Test {
 protected:
  DecimalSeparatorScope dot{'.'};
  // Must stay declared before dst and logs: members are initialized in declaration order and both
  // of those are built from this folder.
  TempDir tmp;
  std::string dst = tmp / "dst";
  std::string logs = tmp / "logs";
  // Tests that loop over several cases make a connector of their own for each case instead,
  // because attempts and cancels add up over the life of one.
  FakeConnector connector;

  // Only the destination is made here; a test that needs a source that exists makes it itself.
  void SetUp() override { MakeDirs(dst); }

  // Fails when the password shows anywhere the run wrote or told its face.
  static void ExpectNoPassword(const RunResult& r) {
    // Looks for the password anywhere in the text, so it is also found inside a longer word or a
    // path.
    auto check = [](const std::string& text) {
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    };
    for (const auto& l : r.log) check(l);
    for (const auto& l : r.statuses) check(l);
    for (const auto& l : r.questions) check(l);
    for (const auto& row : r.rows) check(row.path);
    // The files are read back as well as the lines the face was told, since a leak could be in one
    // and not in the other. An empty name means that there is no file to read.
    if (!r.summary.LogFile.empty()) check(ReadFile(r.summary.LogFile));
    if (!r.summary.ReportFile.empty()) check(ReadFile(r.summary.ReportFile));
  }
};

// The source is a share path that the file system used here cannot open, so even a run that
// connects ends with an error. That keeps each log short enough to be compared whole, line by
// line, after the header.
TEST_F(SharesTest, EveryConnectionOutcomeHasItsLine) {
  const std::string src = "//server/share/data";
  const std::string root = "//server/share";
  struct Case {
    TShareResult result;
    std::string reason;
    std::string line;
    bool cancelled;
    bool ends_run;  // the line is the run's last: no folder check follows it
  } cases[] = {
      {TShareResult::Connected, "", "Info -- Connected to " + root + " as corp\\alice", true,
       false},
      {TShareResult::AlreadyAssigned, "", "Info -- " + root + " is already connected; using it.",
       false, false},
      {TShareResult::AuthFailed, "logon failed (wrong username or password)",
       "Error -- Could not authenticate to " + root +
           " as corp\\alice: logon failed (wrong username or password)",
       false, true},
      {TShareResult::CredentialConflict,
       "the server is already connected with different credentials",
       "Warning -- " + root +
           " is already connected under a different account; using the existing connection. "
           "To use these credentials, first run:  net use " +
           root + " /delete",
       false, false},
      {TShareResult::Failed, "the share was not found or is unreachable",
       "Error -- Could not connect to " + root + ": the share was not found or is unreachable",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new connector for each case: the single attempt and the list of cancels expected below
    // belong to this run alone.
    FakeConnector fake;
    fake.Answer(root, c.result, c.reason);
    // The destination is local and has no credentials, so the source accounts for the only
    // attempt.
    TSyncOptions o = BasicOptions(src, dst, logs);
    o.SourceUser = "corp\\alice";
    o.SourcePassword = kPassword;
    RunResult r = RecordRun(o, nullptr, &fake);

    ASSERT_EQ(fake.attempts.size(), 1u);
    EXPECT_EQ(fake.attempts[0].root, root);
    EXPECT_EQ(fake.attempts[0].user, "corp\\alice");
    EXPECT_EQ(fake.attempts[0].password, kPassword);
    EXPECT_EQ(r.statuses.front(), "Connecting to source share...");
    // The outcome follows the header; a failed connection ends the run with its own line,
    // otherwise the folder check ends it. Only a connection this run made is cancelled, and its
    // line is the last of the run.
    int md5 = r.FindLog("Compare by MD5 content  : ");
    // FindLog gives -1 when nothing matches. Going on with that would start the tail at the first
    // log line and compare the whole header with the expected lines.
    ASSERT_GE(md5, 0);
    // Everything after the last header line is compared, not just searched, so an extra or
    // misplaced line fails the test too.
    std::vector<std::string> tail(r.log.begin() + md5 + 1, r.log.end());
    std::vector<std::string> want{c.line};
    if (!c.ends_run) {
      want.push_back("Error -- Source folder is not accessible: " + src +
                     " (the share is not connected)");
    }
    if (c.cancelled) want.push_back("Info -- Disconnected " + root);
    EXPECT_EQ(tail, want);
    // When the run gets past the connection, want holds the connection's line at 0, the folder
    // error at 1 and, if it connected, the disconnect line at 2. The reason is thus the error at
    // 1, even where the disconnect line comes after it; with ends_run set, want has no element 1.
    EXPECT_EQ(r.summary.EndReason, c.ends_run ? c.line : want[1]);
    EXPECT_EQ(fake.cancels,
              c.cancelled ? std::vector<std::string>{root} : std::vector<std::string>{});
    // The disconnect line has to be in the file as well, so the log file must still be open when
    // the shares are released.
    EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
    EXPECT_TRUE(r.summary.CouldNotRun);
    EXPECT_EQ(r.finished, 1);
    ExpectNoPassword(r);
    // The next case starts without a log folder, as the first one did.
    std::filesystem::remove_all(logs);
  }
}

// A failed connection of either side ends the run with its line alone: the destination's is
// not followed by the question to create it nor by a failed creation, and a failed source
// leaves the destination's share alone.
TEST_F(SharesTest, AFailedConnectionEndsTheRunWithItsOwnLine) {
  const std::string src_root = "//server/src", dst_root = "//server/dst";
  struct Case {
    const char* name;
    std::string failing_root;
    TShareResult result;
    std::string line;
    // 1 when the source fails, as the destination is then not tried; 2 when the source connected
    // first. The value 2 therefore also means that the log holds a connect and a disconnect line
    // for the source.
    std::size_t attempts;
  } cases[] = {
      {"source refused", src_root, TShareResult::AuthFailed,
       "Error -- Could not authenticate to " + src_root + " as alice: logon failed", 1},
      {"destination refused", dst_root, TShareResult::AuthFailed,
       "Error -- Could not authenticate to " + dst_root + " as alice: logon failed", 2},
      {"destination not found", dst_root, TShareResult::Failed,
       "Error -- Could not connect to " + dst_root + ": logon failed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnector fake;
    // Only the failing root gets an answer; the other one is left to the connector's default,
    // which the expected "Connected to" line relies on being a success.
    fake.Answer(c.failing_root, c.result, "logon failed");
    // Synchronizing into a folder named as missing is the case in which a run could ask to create
    // it, which is what must not happen after a failed connection.
    TSyncOptions o =
        BasicOptions(src_root + "/data", dst_root + "/missing", logs, TSyncMode::Synchronize);
    o.SourceUser = o.DestUser = "alice";
    o.SourcePassword = o.DestPassword = kPassword;
    FaultFileSystem fs;
    std::vector<std::string> created;  // folders the run tried to make (its log folder aside)
    // Used as a recorder, not as a fault: the callback returns false for each path, so no call is
    // made to fail, and it notes what the run tried to create.
    fs.FailWhen(FaultFileSystem::Op::kCreateFolders, [&](const std::string& path) {
      // rfind with position 0 can match only at the start, so this keeps the paths that do not
      // begin with the log folder.
      if (path.rfind(logs, 0) != 0) created.push_back(path);
      return false;
    });
    RunResult r = RecordRun(o, &fs, &fake);
    EXPECT_EQ(fake.attempts.size(), c.attempts);
    const int md5 = r.FindLog("Compare by MD5 content  : ");
    ASSERT_GE(md5, 0);
    std::vector<std::string> want;
    if (c.attempts == 2) want.push_back("Info -- Connected to " + src_root + " as alice");
    want.push_back(c.line);
    if (c.attempts == 2) want.push_back("Info -- Disconnected " + src_root);
    EXPECT_EQ(std::vector<std::string>(r.log.begin() + md5 + 1, r.log.end()), want);
    EXPECT_TRUE(r.questions.empty());
    // Not even the existence of a folder is looked up once a connection has failed, on either
    // side.
    EXPECT_EQ(fs.Calls(FaultFileSystem::Op::kFolderExists), 0);
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(r.summary.CouldNotRun);
    EXPECT_FALSE(r.summary.Stopped);
    EXPECT_EQ(r.summary.EndReason, c.line);
    std::filesystem::remove_all(logs);
  }
}

// The default connector (libsmbclient) with a server name that does not resolve: the reason
// says which part of the path is wrong, and no second line follows.
TEST_F(SharesTest, DefaultConnectorReportsAnUnknownServerAsNotFound) {
  if (UnderWine()) GTEST_SKIP() << "Wine has no network provider: every connection is error 1222";
  // The top-level domain .invalid is reserved and holds no hosts, so the name fails to resolve on
  // any properly set up network.
  TSyncOptions o = BasicOptions("\\\\server.invalid\\share\\data", dst, logs);
  o.SourceUser = "alice";
  o.SourcePassword = kPassword;
  RunResult r = RecordRun(o);  // the process's default connector
  // Windows names no part: its network layer says only that the path was not found.
  const std::string reason =
      kPathDelim == '/' ? "the server was not found" : "the share was not found or is unreachable";
  EXPECT_EQ(r.log.back(), "Error -- Could not connect to \\\\server.invalid\\share: " + reason);
  ExpectNoPassword(r);
}

TEST_F(SharesTest, CredentialsForALocalPathAreIgnoredWithOneLine) {
  const std::string src = tmp / "src";
  WriteFile(src + "/a.txt", "a");
  TSyncOptions o = BasicOptions(src, dst, logs);
  o.SourceUser = "alice";
  o.SourcePassword = kPassword;
  RunResult r = RecordRun(o, nullptr, &connector);
  EXPECT_TRUE(connector.attempts.empty());
  int info = r.FindLog("Info -- Credentials supplied");
  ASSERT_GE(info, 0);
  EXPECT_EQ(r.log[info], "Info -- Credentials supplied but the path is not a UNC (" +
                             Native("//server/share") + ") path; ignoring them for: " + src);
  // The scan follows directly: the unused credentials cost one line, and the run carries on to its
  // normal end.
  EXPECT_EQ(r.log[info + 1].rfind("Scanned: ", 0), 0u);
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_TRUE(connector.cancels.empty());
  ExpectNoPassword(r);
}

// A user name made of spaces counts as no user name, even with a password beside it. The run then
// goes straight to the folder check, which fails because nothing connected the share.
TEST_F(SharesTest, BlankUserMeansNoConnectionAtAll) {
  TSyncOptions o = BasicOptions("//server/share/data", "//server/other/data", logs);
  o.SourceUser = "   ";
  o.SourcePassword = kPassword;
  o.DestUser = "";
  o.DestPassword = kPassword;
  RunResult r = RecordRun(o, nullptr, &connector);
  EXPECT_TRUE(connector.attempts.empty());
  EXPECT_TRUE(r.statuses.empty());
  int md5 = r.FindLog("Compare by MD5 content  : ");
  ASSERT_GE(md5, 0);
  EXPECT_EQ(std::vector<std::string>(r.log.begin() + md5 + 1, r.log.end()),
            std::vector<std::string>{"Error -- Source folder is not accessible: "
                                     "//server/share/data (the share is not connected)"});
  // A share path without a share name is not attempted either.
  TSyncOptions bare = BasicOptions("//server", dst, logs);
  // With a user name given, it is the path that prevents the attempt: ShareRoot("//server") is
  // empty, so there is no root to connect to.
  bare.SourceUser = "alice";
  RunResult r2 = RecordRun(bare, nullptr, &connector);
  EXPECT_TRUE(connector.attempts.empty());
  EXPECT_EQ(r2.log.back(),
            "Error -- Source folder is not accessible: //server (the share is not connected)");
  // The line before the error is still the last one of the header, so neither a connection nor
  // ignored credentials were reported: "//server" does count as a UNC path.
  EXPECT_EQ(r2.log[r2.log.size() - 2], "Compare by MD5 content  : No");
}

TEST_F(SharesTest, BothSidesOnOneShareConnectOnceIgnoringCase) {
  TSyncOptions o = BasicOptions("\\\\Server\\Share\\left", "\\\\server\\SHARE\\right", logs);
  o.SourceUser = " alice";  // passed on untrimmed
  o.SourcePassword = kPassword;
  o.DestUser = "bob";
  // Contains kPassword as its tail, so the one search in ExpectNoPassword catches a leak of either
  // side's password.
  o.DestPassword = "other-" + kPassword;
  RunResult r = RecordRun(o, nullptr, &connector);
  // The destination's root differs from the source's only in letter case, so it counts as
  // connected already and bob's credentials are not used.
  ASSERT_EQ(connector.attempts.size(), 1u);
  EXPECT_EQ(connector.attempts[0].root, "\\\\Server\\Share");
  EXPECT_EQ(connector.attempts[0].user, " alice");
  EXPECT_EQ(connector.attempts[0].password, kPassword);
  // Both sides announce themselves, although the second one leads to no attempt.
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"Connecting to source share...",
                                                  "Connecting to destination share..."}));
  int md5 = r.FindLog("Compare by MD5 content  : ");
  ASSERT_GE(md5, 0);
  EXPECT_EQ(
      std::vector<std::string>(r.log.begin() + md5 + 1, r.log.end()),
      (std::vector<std::string>{"Info -- Connected to \\\\Server\\Share as  alice",
                                "Error -- Source folder is not accessible: \\\\Server\\Share\\left "
                                "(the share is not connected)",
                                "Info -- Disconnected \\\\Server\\Share"}));
  EXPECT_EQ(connector.cancels, std::vector<std::string>{"\\\\Server\\Share"});
  ExpectNoPassword(r);
}

// The share path that stands for a local absolute path: "/" + "/tmp/x" on POSIX, "\\" + "C:\x"
// on Windows.
std::string AsShare(const std::string& local) {
  return kPathDelim == '/' ? "/" + local : std::string(2, kPathDelim) + local;
}

// Stands in for the share file system: AsShare(a local absolute path) is opened as that local
// path. The local file system itself never opens a share path, so whole runs over shares need it.
class ShareAsLocalFs final : public FileSystem {
 public:
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    // The translated root is a named local that lives until the base call returns, so a TreePath
    // that merely refers to its text stays valid. The other overrides that take a TreePath do the
    // same.
    const std::string root = Local(folder.root);
    return base_->ListFolder({root, folder.rel}, fn, err, on_temporary);
  }
  bool FolderExists(const std::string& path) override { return base_->FolderExists(Local(path)); }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    const std::string root = Local(p.root);
    return base_->Lookup({root, p.rel}, kind, err);
  }
  bool CreateFolders(const TreePath& path, std::string* err, const TreePath* like) override {
    const std::string root = Local(path.root);
    // Both are declared outside the if because the address of like_local is passed to the base
    // below; inside it they would be gone by then.
    std::string like_root;
    TreePath like_local;
    if (like) {
      like_root = Local(like->root);
      like_local = TreePath{like_root, like->rel};
    }
    // A null like must reach the base as null, not as a pointer to the empty TreePath.
    return base_->CreateFolders({root, path.rel}, err, like ? &like_local : nullptr);
  }
  bool RemoveFolder(const TreePath& path, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->RemoveFolder({root, path.rel}, err);
  }
  bool DeleteFile(const TreePath& path, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->DeleteFile({root, path.rel}, err);
  }
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    const std::string a = Local(from.root), b = Local(to.root);
    return base_->MoveFile({a, from.rel}, {b, to.rel}, target, err);
  }
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->IsReadOnly({root, path.rel}, read_only, err);
  }
  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->ClearReadOnly({root, path.rel}, err);
  }
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->SetFileTime({root, path.rel}, mtime_sec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    const std::string root = Local(path.root);
    return base_->OpenForRead({root, path.rel}, err);
  }
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    return base_->OpenForWrite(Local(path), append, err);
  }
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    // Each side is translated by itself, so a copy may have a share on one side and a plain local
    // folder on the other; Local leaves the latter unchanged.
    const std::string a = Local(from.root), b = Local(to.root);
    return base_->CopyFile({a, from.rel}, {b, to.rel}, target, progress, err);
  }
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    // The base sees a local path here too, so the lock taken is that of the local folder and no
    // server is involved.
    return base_->LockDestination(Local(root), holder_pid, err);
  }

 private:
  static std::string Local(std::string_view p) {
    // Undoes AsShare. On POSIX the prefix is "//" and one character is dropped: "//tmp/x" becomes
    // "/tmp/x". On Windows both backslashes go and "C:\x" is left. A path without the doubled
    // separator, such as the log folder's, is returned as it is.
    const std::string twice(2, kPathDelim);
    if (!p.starts_with(twice)) return std::string(p);
    return std::string(p.substr(kPathDelim == '/' ? 1 : 2));
  }
  // Shared by the whole process and not owned, so it is not deleted here.
  FileSystem* base_ = FileSystem::Default();
};

// AsShare(a local absolute path) is a share path whose folders exist (through ShareAsLocalFs),
// so a whole run can connect shares and still complete.
std::string LocalShareRoot(const std::string& abs_path) { return ShareRoot(AsShare(abs_path)); }

TEST_F(SharesTest, DisconnectLinesFollowTheFinalLineOfACompletedRun) {
  // The destination needs a temporary folder of its own: below tmp both sides would have the same
  // first two path parts, hence one share root and only one connection.
  TempDir other;
  const std::string src = AsShare(tmp / "src");
  const std::string dst2 = AsShare(other / "dst");
  // The trees are made under their local paths; only the run is given the share spelling of them.
  MakeSmallTree(tmp / "src", other / "dst");
  const std::string root1 = LocalShareRoot(tmp / "src");
  const std::string root2 = LocalShareRoot(other / "dst");
  // A root is just the first two parts of the path. Folders /tmp/a and /tmp/b give "//tmp/a" and
  // "//tmp/b", but /var/tmp/a and /var/tmp/b both give "//var/tmp", and then there are not two
  // connections to check.
  if (root1 == root2) GTEST_SKIP() << "both temporary folders lie below one share root";

  TSyncOptions o = BasicOptions(src, dst2, logs);
  o.SourceUser = "alice";
  o.SourcePassword = kPassword;
  o.DestUser = "bob";
  o.DestPassword = kPassword;
  ShareAsLocalFs share_fs;
  RunResult r = RecordRun(o, &share_fs, &connector);
  EXPECT_FALSE(r.summary.CouldNotRun);
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(r.log.end() - 3, r.log.end()),
      (std::vector<std::string>{"*** Completed successfully. ***", "Info -- Disconnected " + root1,
                                "Info -- Disconnected " + root2}));
  // Connections are cancelled in the order in which they were made, the source's first.
  EXPECT_EQ(connector.cancels, (std::vector<std::string>{root1, root2}));
  EXPECT_EQ(FileLines(r.summary.LogFile), r.log);
  ExpectNoPassword(r);
}

TEST_F(SharesTest, FailedCancelLeavesTheConnectionOpenAndTheRunEndsNormally) {
  const std::string src = AsShare(tmp / "src");
  MakeSmallTree(tmp / "src", dst);
  const std::string root = LocalShareRoot(tmp / "src");
  // The connector now refuses to cancel. The run must report the connection as left open, without
  // counting an error or changing its final line.
  connector.cancel_ok = false;
  TSyncOptions o = BasicOptions(src, dst, logs);
  o.SourceUser = "alice";
  o.SourcePassword = kPassword;
  ShareAsLocalFs share_fs;
  RunResult r = RecordRun(o, &share_fs, &connector);
  EXPECT_FALSE(r.summary.CouldNotRun);
  EXPECT_EQ(r.summary.ErrorCount, 0);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_EQ(r.log[r.log.size() - 2], "*** Completed successfully. ***");
  EXPECT_EQ(r.log.back(), "Info -- Left connection to " + root + " open (still in use).");
  ExpectNoPassword(r);
}

TEST_F(SharesTest, StoppedRunStillDisconnectsLast) {
  const std::string src = AsShare(tmp / "src");
  MakeSmallTree(tmp / "src", dst);
  const std::string root = LocalShareRoot(tmp / "src");
  TSyncOptions o = BasicOptions(src, dst, logs);
  o.SourceUser = "alice";
  o.SourcePassword = kPassword;
  RunHooks h;
  h.on_status = [](TSyncRun& run, const std::string& s) {
    // This status comes after the shares are connected, so the stopped run has a connection to
    // give back. A stop before that point would leave nothing to disconnect.
    if (s == "Scanning source and destination...") run.RequestStop();
  };
  ShareAsLocalFs share_fs;
  RunResult r = RecordRun(o, &share_fs, &connector, h);
  EXPECT_TRUE(r.summary.Stopped);
  EXPECT_EQ(r.log.back(), "Info -- Disconnected " + root);
  EXPECT_EQ(FileLines(r.summary.LogFile).back(), "Info -- Disconnected " + root);
  EXPECT_EQ(r.finished, 1);
}

// A share path is never its local twin: "//tmp/x" is not "/tmp/x". The option check looks for it
// on a server named "tmp" (there is none), and a run that cannot connect touches nothing.
TEST_F(SharesTest, ASharePathNeverReachesItsLocalTwin) {
  MakeSmallTree(tmp / "src", tmp / "twin");
  WriteFile(tmp / "twin/only-here.txt", "must survive");
  const std::string share_src = AsShare(tmp / "src");
  const std::string share_dst = AsShare(tmp / "twin");

  TSyncOptions check = BasicOptions(share_src, dst, logs);
  std::string message;
  // The local folder does exist, one separator away from the path asked for, so a check that
  // reduced the share path to the local one would pass here.
  EXPECT_FALSE(ValidateOptions(check, false, &message));
  EXPECT_EQ(message, "The source folder does not exist: " + share_src);

  const std::string root = LocalShareRoot(tmp / "twin");
  connector.Answer(root, TShareResult::Failed, "the share was not found or is unreachable");
  TSyncOptions o = BasicOptions(tmp / "src", share_dst, logs, TSyncMode::Synchronize);
  o.DestUser = "bob";
  o.DestPassword = kPassword;
  // With purging and mass deletion allowed, nothing in the options would hold back a run that
  // mistook the share for the local folder, so the files below would show the damage.
  o.Purge = true;
  o.AllowMassDeletion = true;
  // The options are accepted, which leaves it to the run itself to stop at the failed connection.
  ASSERT_TRUE(ValidateOptions(o, true, &message)) << message;
  // No ShareAsLocalFs here: that class maps a share path to its local twin on purpose, which is
  // exactly what this test must see not happening.
  RunResult r = RecordRun(o, nullptr, &connector);
  EXPECT_TRUE(r.summary.CouldNotRun);
  EXPECT_EQ(r.FindLog("Scanned: "), -1);
  // Each check covers one way of reaching the twin: a purge would have deleted this file, which
  // the source lacks, and a copy would have created a.txt, which only the source has.
  EXPECT_EQ(ReadFile(tmp / "twin/only-here.txt"), "must survive");
  EXPECT_EQ(ReadFile(tmp / "twin/older.txt"), "older-right");
  EXPECT_FALSE(PathExists(tmp / "twin/a.txt"));
}

}  // namespace
}  // namespace zemlo::testing
