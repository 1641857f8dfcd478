// Share paths on a system where libsmbclient cannot be loaded: the loader is pointed at a library
// that does not exist, or at one that lacks libsmbclient's functions (the C library). Every way
// to a share then fails with a reason that names the library and the loader's own words; nothing
// calls through a missing function.
#include "platform/smb/smbclient_loader.h"

#include <gmock/gmock.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/folder_lock_posix.h"
#include "tests/support/run_face.h"

namespace zemlo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Missing {
  const char* file_name;
  int code;          // errno of a failed call
  const char* says;  // part of the loader's words
};

std::ostream& operator<<(std::ostream& os, const Missing& m) { return os << m.file_name; }

class MissingSmbClientTest : public ::testing::TestWithParam<Missing> {
 protected:
  void SetUp() override { SetSmbClientLibraryForTesting(GetParam().file_name); }
  void TearDown() override { SetSmbClientLibraryForTesting("libsmbclient.so.0"); }
};

INSTANTIATE_TEST_SUITE_P(
    Libraries, MissingSmbClientTest,
    ::testing::Values(Missing{"libzemlo-absent.so.0", ELIBACC,
                              "libzemlo-absent.so.0: cannot open shared object file"},
                      Missing{"libc.so.6", ENOSYS, "undefined symbol: smbc_new_context"}),
    [](const ::testing::TestParamInfo<Missing>& info) {
      return info.param.code == ELIBACC ? std::string("Absent") : std::string("WithoutFunctions");
    });

TEST_P(MissingSmbClientTest, CallsFailWithErrnoInsteadOfCrashing) {
  const std::string why = SmbClientLoadError();
  EXPECT_THAT(why, StartsWith("libsmbclient could not be loaded ("));
  EXPECT_THAT(why, HasSubstr(GetParam().says));

  errno = 0;
  EXPECT_EQ(smbc_new_context(), nullptr);
  EXPECT_EQ(errno, GetParam().code);
  // Calls that only follow a context: none may go through a missing function.
  errno = 0;
  EXPECT_EQ(smbc_init_context(nullptr), nullptr);
  EXPECT_EQ(errno, GetParam().code);
  EXPECT_EQ(smbc_free_context(nullptr, 1), -1);
  EXPECT_EQ(smbc_setConfiguration(nullptr, "/dev/null"), -1);
  EXPECT_EQ(smbc_getOptionUserData(nullptr), nullptr);
  EXPECT_EQ(smbc_getFunctionOpendir(nullptr), nullptr);
  EXPECT_EQ(smbc_getOptionOpenShareMode(nullptr), SMBC_SHAREMODE_DENY_DOS);
  smbc_setOptionOpenShareMode(nullptr, SMBC_SHAREMODE_DENY_ALL);
  smbc_setPort(nullptr, 445);
}

TEST_P(MissingSmbClientTest, ConnectorAndFileSystemNameTheMissingLibrary) {
  const std::string why = SmbClientLoadError();
  ASSERT_THAT(why, HasSubstr(GetParam().says));
  EXPECT_EQ(ShareSupportMissing(), why);

  std::string reason;
  EXPECT_EQ(
      ShareConnector::Default()->AddShareConnection("//127.0.0.1:9/share", "alice", "pw", &reason),
      TShareResult::Failed);
  EXPECT_EQ(reason, why);

  ItemKind kind;
  std::string err;
  EXPECT_FALSE(
      FileSystem::Default()->Lookup(TreePath{"//127.0.0.1:9/share/data", ""}, &kind, &err));
  EXPECT_EQ(err, why);

  // A share destination is still locked against this machine's other runs, by its local half.
  TempDir locks;
  ASSERT_EQ(::chmod(locks.path().c_str(), 0700), 0);
  SetShareLockFolderForTesting(locks.path());
  std::int64_t holder = -5;
  std::unique_ptr<FolderLock> lock =
      FileSystem::Default()->LockDestination("//127.0.0.1:9/share/data", &holder, &err);
  EXPECT_NE(lock, nullptr) << err;
  EXPECT_EQ(FileSystem::Default()->LockDestination("//127.0.0.1:9/SHARE/data", &holder, &err),
            nullptr);
  EXPECT_EQ(holder, ::getpid());
  lock.reset();
  SetShareLockFolderForTesting("");
}

TEST_P(MissingSmbClientTest, RunsOnASharePathLogTheMissingLibrary) {
  const std::string why = SmbClientLoadError();
  ASSERT_THAT(why, HasSubstr(GetParam().says));
  DecimalSeparatorScope dot{'.'};
  TempDir tmp;
  MakeDirs(tmp / "dst");
  const std::string src = "//127.0.0.1:9/share/data";
  const std::string not_accessible =
      "Error -- Source folder is not accessible: " + src + " (" + why + ")";
  for (const char* user : {"alice", ""}) {
    SCOPED_TRACE(std::string("user '") + user + "'");
    TSyncOptions o = BasicOptions(src, tmp / "dst", tmp / "logs");
    o.SourceUser = user;
    o.SourcePassword = "pw";
    RunResult r = RecordRun(o);  // the default file system and share connector
    // With a user name the failed connection is the run's last line; without one, the folder
    // check says the same.
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(),
              *user ? "Error -- Could not connect to //127.0.0.1:9/share: " + why : not_accessible);
    EXPECT_TRUE(r.summary.CouldNotRun);
  }
}

}  // namespace
}  // namespace zemlo::testing
