// Destination locks on POSIX: see folder_lock_posix.h.
#include "platform/posix/folder_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/md5.h"

namespace zemlo {

namespace {

// The lock is the open descriptor: closing it (here, or by the system when the process ends)
// releases the flock.
// A lock file is emptied first, so that a run which finds it locked by the next holder a moment
// before that one wrote its pid reads no pid rather than this process's.
class FdFolderLock final : public FolderLock {
 public:
  FdFolderLock(int fd, bool lock_file) : fd_(fd), lock_file_(lock_file) {}
  ~FdFolderLock() override {
    if (lock_file_) {
      const int emptied = ::ftruncate(fd_, 0);
      (void)emptied;  // a pid left behind only names a process that has ended
    }
    ::close(fd_);
  }
  FdFolderLock(const FdFolderLock&) = delete;
  FdFolderLock& operator=(const FdFolderLock&) = delete;

 private:
  int fd_;
  bool lock_file_;
};

std::unique_ptr<FolderLock> Refuse(int e, std::int64_t* holder_pid, std::string* err) {
  *holder_pid = kNoLockHolder;
  if (err) *err = ErrnoText(e);
  return nullptr;
}

// Takes the flock on fd without waiting. Returns 0, EWOULDBLOCK when another open file holds it,
// or the errno of any other failure.
int TryFlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

std::string ReadAll(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "re");
  if (!f) return text;
  char buf[16384];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

bool ParseUnsigned(std::string_view s, int base, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

// Empty when the folder at path (not a link) belongs to this user and neither group nor others
// may do anything in it; otherwise why it is no place for lock files.
std::string WhyNotPrivate(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return "the lock folder " + path + " cannot be examined (" + ErrnoText(errno) + ")";
  if (S_ISLNK(st.st_mode)) return "the lock folder " + path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "the lock folder " + path + " is not a folder";
  if (st.st_uid != ::geteuid()) return "the lock folder " + path + " belongs to another user";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the lock folder " + path + " is open to other users (mode " + mode + ")";
  }
  return "";
}

std::mutex& TestFolderMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::string& TestFolder() {
  static std::string* folder = new std::string;
  return *folder;
}

}  // namespace

std::int64_t FlockHolderIn(std::string_view proc_locks, unsigned dev_major, unsigned dev_minor,
                           std::uint64_t inode) {
  // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10953504 0 EOF"; a waiter's line has "->" after the
  // number. Some file systems (btrfs, overlayfs) list a lock under another device than stat
  // reports; the one FLOCK line on the inode is then still the holder's, since the holder's line
  // is always there.
  std::int64_t exact = 0, by_inode = 0;
  int inode_matches = 0;
  while (!proc_locks.empty()) {
    const std::size_t nl = proc_locks.find('\n');
    std::string_view line = proc_locks.substr(0, nl);
    proc_locks.remove_prefix(nl == std::string_view::npos ? proc_locks.size() : nl + 1);
    std::vector<std::string_view> f;
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      if (end > pos) f.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    if (f.size() < 6 || f[1] != "FLOCK") continue;
    std::uint64_t pid = 0, maj = 0, min = 0, ino = 0;
    const std::string_view id = f[5];
    const std::size_t c1 = id.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : id.find(':', c1 + 1);
    if (c2 == std::string_view::npos || !ParseUnsigned(f[4], 10, &pid) ||
        !ParseUnsigned(id.substr(0, c1), 16, &maj) ||
        !ParseUnsigned(id.substr(c1 + 1, c2 - c1 - 1), 16, &min) ||
        !ParseUnsigned(id.substr(c2 + 1), 10, &ino) || ino != inode) {
      continue;
    }
    if (maj == dev_major && min == dev_minor) {
      exact = static_cast<std::int64_t>(pid);
      break;
    }
    ++inode_matches;
    by_inode = static_cast<std::int64_t>(pid);
  }
  if (exact > 0) return exact;
  return inode_matches == 1 ? by_inode : 0;
}

std::unique_ptr<FolderLock> LockLocalFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err) {
  if (root.find('\0') != std::string::npos) return Refuse(EINVAL, holder_pid, err);
  // Read-only and without O_PATH: flock refuses a descriptor opened only as a path.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Refuse(errno, holder_pid, err);
  const int e = TryFlock(fd);
  if (e == 0) return std::make_unique<FdFolderLock>(fd, false);
  if (e != EWOULDBLOCK) {
    ::close(fd);
    return Refuse(e, holder_pid, err);
  }
  struct stat st;
  *holder_pid = 0;
  if (::fstat(fd, &st) == 0) {
    *holder_pid =
        FlockHolderIn(ReadAll("/proc/locks"), major(st.st_dev), minor(st.st_dev), st.st_ino);
  }
  ::close(fd);
  return nullptr;
}

std::string LockFileName(std::string_view share_path) {
  return "zemlo-destination-" + Md5Hex(Md5Of(ShareLockKey(share_path))) + ".lock";
}

std::string LockFolderIn(const std::string& run_user, const std::string& private_folder,
                         std::string* err) {
  if (!run_user.empty() && WhyNotPrivate(run_user).empty()) return run_user;
  if (::mkdir(private_folder.c_str(), 0700) == 0) {
    // The umask may have taken bits the owner needs; nothing else can have been given.
    ::chmod(private_folder.c_str(), 0700);
  } else if (const int e = errno; e != EEXIST) {
    if (err) *err = "could not create the lock folder " + private_folder + ": " + ErrnoText(e);
    return "";
  }
  // Made now or before, maybe by someone else in the shared /tmp: used only when it is this
  // user's alone, since whoever may write in it could hand the program a file of theirs.
  std::string why = WhyNotPrivate(private_folder);
  if (!why.empty()) {
    if (err) *err = std::move(why);
    return "";
  }
  return private_folder;
}

std::string ShareLockFolder(std::string* err) {
  {
    std::lock_guard<std::mutex> lock(TestFolderMutex());
    if (!TestFolder().empty()) return TestFolder();
  }
  const std::string uid = std::to_string(::geteuid());
  return LockFolderIn("/run/user/" + uid, "/tmp/zemlo-" + uid, err);
}

void SetShareLockFolderForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(TestFolderMutex());
  TestFolder() = folder;
}

std::unique_ptr<FolderLock> LockShareFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err) {
  std::string why;
  const std::string folder = ShareLockFolder(&why);
  if (folder.empty()) {
    *holder_pid = kNoLockHolder;
    if (err) *err = why;
    return nullptr;
  }
  const std::string path = folder + "/" + LockFileName(root);
  // No link is followed to the lock file: it is written to.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Refuse(errno, holder_pid, err);
  const int e = TryFlock(fd);
  if (e == 0) {
    // The holder's pid, for a run that finds the destination taken. The lock holds even when
    // it cannot be written: a second run then just cannot name this process.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
      (void)written;
    }
    return std::make_unique<FdFolderLock>(fd, true);
  }
  if (e != EWOULDBLOCK) {
    ::close(fd);
    return Refuse(e, holder_pid, err);
  }
  // The holder writes its pid right after taking the lock: a moment before that, the file is
  // still empty and the pid unknown (0).
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  std::uint64_t pid = 0;
  std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos)
    text = text.substr(0, nl);
  *holder_pid = ParseUnsigned(text, 10, &pid) ? static_cast<std::int64_t>(pid) : 0;
  return nullptr;
}

}  // namespace zemlo
