// The local half of a share destination's lock (platform/posix/folder_lock_posix.h): the key
// that names a share folder however its path is spelt, the folder that holds the lock files and
// what it must be to be used, and the lock file itself. Nothing here goes to a server; the half
// on the share is tested against a real one in smb_share_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/folder_lock_posix.h"
#include "tests/support/temp_dir.h"

namespace zemlo::testing {
namespace {

TEST(ShareLockKeyTest, TheServerIsNamedByItsAddress) {
  struct Case {
    const char* host;
    const char* address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"LocalHost", "127.0.0.1"},
      {"::1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"fe80::1", "fe80::1"},
      {"no-such-host.invalid", "no-such-host.invalid"},  // not resolved: the name, lower-cased
      {"NO-SUCH-HOST.invalid", "no-such-host.invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerAddress(c.host), c.address) << c.host;
}

// One name for every spelling of one folder: the server by its address, the default port written
// or not, letter case, either separator, doubled, trailing and "." parts; another port, share,
// folder or server is another name.
TEST(ShareLockKeyTest, EverySpellingOfOneFolderHasOneLockFile) {
  const std::string name = LockFileName("//localhost/data/Backup/Daily");
  EXPECT_EQ(ShareLockKey("//localhost/data/Backup/Daily"), "127.0.0.1:445/data/backup/daily");
  EXPECT_TRUE(name.starts_with("zemlo-destination-") && name.ends_with(".lock")) << name;
  for (const char* same :
       {"//127.0.0.1/data/backup/daily", "\\\\LOCALHOST\\DATA\\backup\\daily",
        "//127.0.0.1:445/data/backup/daily/", "//localhost/data//Backup/./DAILY"}) {
    EXPECT_EQ(LockFileName(same), name) << same;
  }
  for (const char* other :
       {"//localhost/data/backup", "//localhost:4450/data/backup/daily",
        "//localhost/data/backup/daily2", "//localhost/other/backup/daily",
        "//127.0.0.2/data/backup/daily", "//no-such-host.invalid/data/backup/daily"}) {
    EXPECT_NE(LockFileName(other), name) << other;
  }
}

// The lock's file and name: hidden from every listing as a temporary file, never taken for the
// remains of a run that is gone.
TEST(ShareLockKeyTest, TheLockFileOnTheShareIsHiddenButNeverStale) {
  EXPECT_TRUE(IsTemporaryName(kShareLockName));
  EXPECT_FALSE(IsStaleTemporaryName(kShareLockName));
}

// Where the lock files go: /run/user/<uid> when it is the user's alone, else a folder below /tmp
// that is made private and refused when anyone else could have made or entered it.
TEST(ShareLockFolderTest, TheFolderBelongsToTheUserAloneOrIsRefused) {
  TempDir dir;
  const std::string good = dir / "good";
  MakeDirs(good);
  ASSERT_EQ(::chmod(good.c_str(), 0700), 0);
  const std::string open = dir / "open";
  MakeDirs(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string group = dir / "group";
  MakeDirs(group);
  ASSERT_EQ(::chmod(group.c_str(), 0750), 0);
  const std::string theirs = dir / "theirs";
  MakeDirs(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string file = dir / "file";
  WriteFile(file, "x");
  const std::string missing = dir / "missing";
  const std::string made = dir / "made";

  struct Case {
    std::string name, run_user, private_folder, want, reason;
    bool needs_root = false;
  } cases[] = {
      {"the runtime folder when it is private", good, made, good, ""},
      {"no runtime folder", missing, good, good, ""},
      {"a runtime folder open to others", open, good, good, ""},
      {"a runtime folder open to its group", group, good, good, ""},
      {"a runtime folder of another user", theirs, good, good, "", true},
      {"a runtime folder that is a link", link, good, good, ""},
      {"a private folder open to others", missing, open, "",
       "the lock folder " + open + " is open to other users (mode 0777)"},
      {"a private folder open to its group", missing, group, "",
       "the lock folder " + group + " is open to other users (mode 0750)"},
      {"a private folder of another user", missing, theirs, "",
       "the lock folder " + theirs + " belongs to another user", true},
      {"a private folder that is a link", missing, link, "",
       "the lock folder " + link + " is a symbolic link"},
      {"a private folder that is a file", missing, file, "",
       "the lock folder " + file + " is not a folder"},
      {"a private folder that cannot be made", missing, missing + "/below", "",
       "could not create the lock folder " + missing + "/below: No such file or directory"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;  // only root can give a folder to another user
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(LockFolderIn(c.run_user, c.private_folder, &err), c.want);
    if (c.want.empty()) {
      EXPECT_EQ(err, c.reason);
    }
    EXPECT_FALSE(PathExists(made)) << "made although the runtime folder was usable";
  }

  // A missing private folder is made for the user alone, whatever the umask.
  const mode_t old_mask = ::umask(0277);
  std::string err;
  EXPECT_EQ(LockFolderIn(missing, made, &err), made) << err;
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(made), 0700u);
  EXPECT_EQ(LockFolderIn(missing, made, &err), made) << "an existing private folder is used";
}

// The local lock file holds its holder's pid while it is held and nothing after, and keeps out a
// second lock of any spelling of the folder, from this process too.
TEST(ShareLockFolderTest, TheLockFileNamesItsHolderWhileHeld) {
  TempDir dir;
  const std::string folder = dir / "locks";
  MakeDirs(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  SetShareLockFolderForTesting(folder);
  std::string err;
  EXPECT_EQ(ShareLockFolder(&err), folder);
  std::int64_t holder = -5;
  std::unique_ptr<FolderLock> lock = LockShareFolder("//localhost/Share/Backup", &holder, &err);
  ASSERT_NE(lock, nullptr) << err;
  const std::string file = folder + "/" + LockFileName("//localhost/Share/Backup");
  EXPECT_EQ(ReadFile(file), std::to_string(::getpid()) + "\n");
  holder = -5;
  EXPECT_EQ(LockShareFolder("\\\\127.0.0.1\\share\\backup\\", &holder, &err), nullptr);
  EXPECT_EQ(holder, ::getpid());
  EXPECT_NE(LockShareFolder("//localhost/share/backup/other", &holder, &err), nullptr) << err;
  lock.reset();
  EXPECT_EQ(ReadFile(file), "");  // a released lock names no holder
  EXPECT_NE(LockShareFolder("//127.0.0.1/share/backup", &holder, &err), nullptr) << err;

  SetShareLockFolderForTesting("");
}

}  // namespace
}  // namespace zemlo::testing
