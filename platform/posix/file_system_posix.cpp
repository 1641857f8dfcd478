// The local (POSIX) file system. Listings read the folder through one open descriptor and look
// items up relative to it with fstatat, so no path is rebuilt per entry, and folders are never
// looked up at all when the listing already says what they are.
#include "platform/posix/file_system_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_internal_posix.h"
#include "platform/posix/folder_lock_posix.h"
#include "platform/posix/release_queue_posix.h"

namespace zemlo {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

namespace {

bool Fail(std::string* err, int code) {
  if (err) *err = ErrnoText(code);
  return false;
}

// Closes a descriptor when it leaves scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if (err) *err = ErrnoText(errno);
      return -1;
    }
  }

 private:
  Fd fd_;
};

// A link opened for reading yields its target text.
class MemoryReadableFile final : public ReadableFile {
 public:
  explicit MemoryReadableFile(std::string data) : data_(std::move(data)) {}
  std::int64_t Read(char* buf, std::size_t n, std::string*) override {
    std::size_t take = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return static_cast<std::int64_t>(take);
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) { buf_.reserve(kBufSize); }
  ~PosixWritableFile() override { Close(nullptr); }
  bool Append(std::string_view data, std::string* err) override {
    if (fd_ < 0) return Fail(err, EBADF);
    if (buf_.size() + data.size() > kBufSize && !Flush(err)) return false;
    if (data.size() >= kBufSize) return WriteAll(data.data(), data.size(), err);
    buf_.append(data);
    return true;
  }
  bool Flush(std::string* err) override {
    if (fd_ < 0) return Fail(err, EBADF);
    bool ok = WriteAll(buf_.data(), buf_.size(), err);
    buf_.clear();
    return ok;
  }
  bool Close(std::string* err) override {
    if (fd_ < 0) return true;
    bool ok = Flush(err);
    if (::close(fd_) != 0 && ok) ok = Fail(err, errno);
    fd_ = -1;
    return ok;
  }

 private:
  static constexpr std::size_t kBufSize = 64 * 1024;
  bool WriteAll(const char* p, std::size_t n, std::string* err) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(err, errno);
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  int fd_;
  std::string buf_;
};

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat), or 0
// when it cannot be read. Together with the pid it names one process for good: a pid is reused,
// a (pid, start) pair is not.
std::uint64_t ProcessStartTime(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name (field 2) is in parentheses and may hold blanks: count from the last ')'.
  char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  int field = 2;
  for (++p; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return field == 22 ? std::strtoull(p, nullptr, 10) : 0;
}

// A name for the temporary file of a copy: ".zemlo-tmp-<pid>-<start>-<counter>". The counter
// makes it unique within the process, pid and start time across processes. The stem is made
// again in a child forked since, so that its names tell its own pid, not its parent's.
std::string TempName() {
  static std::atomic<std::uint64_t> counter{0};
  static std::mutex mutex;
  static pid_t stem_pid = 0;
  static std::string stem;
  const pid_t pid = ::getpid();
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stem_pid != pid) {
      stem = std::string(kTempPrefix) + std::to_string(pid) + "-" +
             std::to_string(ProcessStartTime(pid)) + "-";
      stem_pid = pid;
    }
    name = stem;
  }
  return name + std::to_string(counter.fetch_add(1));
}

constexpr std::size_t kCopyChunk = 4u << 20;

// The process's umask, read without changing it (umask(2) can only be read by setting it, which
// would race with other threads creating files). 0777 when it cannot be read, so that every
// copy gets an explicit chmod.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return static_cast<mode_t>(0777);
    char line[256];
    mode_t m = 0777;
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        m = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
    return m;
  }();
  return mask;
}

// Copies the bytes [begin, end) of in to the same place in out, in chunks, calling progress
// with the position reached after each chunk. *use_cfr says whether copy_file_range still works
// between these files (cleared on the first refusal, after which pread/pwrite is used).
CopyOutcome CopyRange(int in, int out, std::int64_t begin, std::int64_t end, std::int64_t total,
                      bool* use_cfr, std::vector<char>* buf, const CopyProgressFn& progress,
                      std::string* err) {
  loff_t pos = begin;
  while (pos < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(kCopyChunk, end - pos));
    ssize_t n;
    if (*use_cfr) {
      loff_t in_off = pos, out_off = pos;
      n = ::copy_file_range(in, &in_off, out, &out_off, want, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        // Not supported between these files: go on with pread/pwrite from here.
        *use_cfr = false;
        continue;
      }
    } else {
      if (buf->empty()) buf->resize(1u << 20);
      n = ::pread(in, buf->data(), std::min(want, buf->size()), pos);
      for (ssize_t off = 0; n > 0 && off < n;) {
        ssize_t w = ::pwrite(out, buf->data() + off, static_cast<std::size_t>(n - off), pos + off);
        if (w < 0) {
          if (errno == EINTR) continue;
          Fail(err, errno);
          return CopyOutcome::kFailed;
        }
        off += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (n == 0) return CopyOutcome::kCopied;  // the source ended early (it shrank)
    pos += n;
    if (progress && !progress(total, pos)) return CopyOutcome::kCancelled;
  }
  return CopyOutcome::kCopied;
}

// Copies the content of in to out, in chunks, calling progress between chunks. The copy ends at
// the size the source had when it was opened (or earlier, at its end), so a file that is being
// appended to is copied as it was at that moment. A sparse source (fewer blocks than its size
// needs) is copied by its data segments only, found with SEEK_DATA / SEEK_HOLE, so that its
// holes stay holes: a virtual machine's disk image keeps its size on disk.
CopyOutcome CopyContent(int in, int out, const struct stat& st, const CopyProgressFn& progress,
                        std::string* err) {
  const std::int64_t total = st.st_size;
  bool use_cfr = true;
  std::vector<char> buf;
  // A large file is read from start to end: the kernel is told so, and reads ahead further
  // (from a disk whose cache is cold this halves the copy's time). Small files are not worth
  // the call.
  constexpr std::int64_t kSequentialHintBytes = 16 << 20;
  if (total >= kSequentialHintBytes) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  const bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < total;
  if (!sparse) return CopyRange(in, out, 0, total, total, &use_cfr, &buf, progress, err);
  std::int64_t pos = 0;
  while (pos < total) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but hole up to the end
      if (errno == EINVAL) {      // the file system cannot tell: copy the rest as it is
        CopyOutcome r = CopyRange(in, out, pos, total, total, &use_cfr, &buf, progress, err);
        if (r != CopyOutcome::kCopied) return r;
        pos = total;
        break;
      }
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (data >= total) break;  // the file grew a tail after it was opened: not copied
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > total) hole = static_cast<off_t>(total);
    CopyOutcome r = CopyRange(in, out, data, hole, total, &use_cfr, &buf, progress, err);
    if (r != CopyOutcome::kCopied) return r;
    pos = hole;
  }
  // A hole at the end is made by the size alone.
  if (::ftruncate(out, static_cast<off_t>(total)) != 0) {
    Fail(err, errno);
    return CopyOutcome::kFailed;
  }
  if (pos < total && progress && !progress(total, total)) return CopyOutcome::kCancelled;
  return CopyOutcome::kCopied;
}

// --- Resolving paths beneath a root ----------------------------------------------------------

// openat2's path limit: longer relative paths are resolved in pieces of at most this many bytes.
constexpr std::size_t kMaxPiece = 3072;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Share paths (IsSharePath) are opened only by the share file system: POSIX would read
// "//host/share" as "/host/share", a local folder that happens to have the same name.

// The reason given when a path leads through a link or out of its root: ELOOP's own text
// ("Too many levels of symbolic links") would send a user looking for a loop.
std::string BeneathErrorText(int e) {
  if (e == ELOOP) return "a symbolic link stands in the path; links are not followed";
  if (e == EXDEV) return "the path leads out of its folder";
  return ErrnoText(e);
}

bool FailBeneath(std::string* err, int code) {
  if (err) *err = BeneathErrorText(code);
  errno = code;
  return false;
}

// Opens root as the user gave it (links followed) as the starting point of a resolution.
// -1 with errno on failure.
int OpenRoot(std::string_view root) {
  if (root.empty() || HasNul(root)) {
    errno = root.empty() ? ENOENT : EINVAL;
    return -1;
  }
  if (IsSharePath(root)) {
    errno = EREMOTE;
    return -1;
  }
  return ::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::atomic<bool> g_openat2_missing{false};
std::atomic<bool> g_openat2_disabled{false};
std::atomic<bool> g_tmpfile_disabled{false};
// Whether linkat with AT_EMPTY_PATH was refused (kernels before 6.10 allow it only with
// CAP_DAC_READ_SEARCH); the /proc link of the descriptor is used from then on.
std::atomic<bool> g_empty_path_refused{false};

// Gives the unnamed file fd (made with O_TMPFILE) the name name in dirfd. Fails with EEXIST
// when something stands there: nothing is ever replaced. 0, or -1 with errno.
int LinkUnnamed(int fd, int dirfd, const char* name) {
  if (!g_empty_path_refused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    const int e = errno;
    // ENOENT is also what a folder removed meanwhile gives: tell the two apart by trying the
    // other way, and keep to it only when it works.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW) == 0) {
      g_empty_path_refused.store(true, std::memory_order_relaxed);
      return 0;
    }
    if (errno == EEXIST) return -1;
    errno = e;
    return -1;
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW);
}

// --- Names that must be new --------------------------------------------------------------------
//
// A copy or a move whose target is new never takes the place of whatever holds the target's name,
// under any spelling the file system takes for it: renameat2's RENAME_NOREPLACE where the file
// system has it; else a hard link (which never replaces either) and the removal of the old name;
// else an empty placeholder made exclusively at the name, which the complete item is renamed over.
// Each way fails with EEXIST when the name is taken, and the file system itself is the judge of
// what takes it: nothing here guesses how it compares names.

std::atomic<bool> g_noreplace_disabled{false};
std::atomic<bool> g_links_disabled{false};

// The placeholder's modification time: 0, so that a placeholder a crash leaves behind compares
// older than its source and is copied again. A file system whose clock starts later (FAT stores
// 0 as a time in 2098) gets the second day of its first year, 1980, instead: older than any
// source it can hold, whatever the time zone.
constexpr time_t kPlaceholderTime = 0;
constexpr time_t kFatEarliestTime = 315619200;  // 1980-01-02 00:00:00 UTC

// True for the errors with which a file system refuses renameat2's flags as unsupported.
bool NoReplaceRefused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// True for the errors with which a file system refuses hard links (exfat-fuse and FAT: EPERM).
bool LinksRefused(int e) {
  return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK || e == EINVAL;
}

int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (g_noreplace_disabled.load(std::memory_order_relaxed)) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

int HardLink(int from_dir, const char* from, int to_dir, const char* to) {
  if (g_links_disabled.load(std::memory_order_relaxed)) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(from_dir, from, to_dir, to, 0);
}

// An empty placeholder made exclusively at name in dir: a file (mtime kPlaceholderTime) or a
// folder. Stores its identity in *made. 0, or -1 with errno (EEXIST: the name is taken).
int MakePlaceholder(int dir, const char* name, bool folder, struct stat* made) {
  if (folder) {
    if (::mkdirat(dir, name, 0700) != 0) return -1;
    if (::fstatat(dir, name, made, AT_SYMLINK_NOFOLLOW) != 0) made->st_ino = 0;
    return 0;
  }
  Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return -1;
  struct timespec times[2] = {{kPlaceholderTime, 0}, {kPlaceholderTime, 0}};
  ::futimens(fd.get(), times);
  if (::fstat(fd.get(), made) != 0) {
    made->st_ino = 0;
  } else if (made->st_mtim.tv_sec != kPlaceholderTime) {
    times[0].tv_sec = times[1].tv_sec = kFatEarliestTime;
    ::futimens(fd.get(), times);
  }
  return 0;
}

// Removes the placeholder made at name, only while the name still holds it.
void RemovePlaceholder(int dir, const char* name, bool folder, const struct stat& made) {
  struct stat now;
  if (made.st_ino == 0 || ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_ino != made.st_ino || now.st_dev != made.st_dev)
    return;
  ::unlinkat(dir, name, folder ? AT_REMOVEDIR : 0);
}

// Gives the item from (in from_dir; a folder when folder is set) the name to in to_dir, which
// must be new: nothing that holds to is replaced (see above). 0, or -1 with errno (EEXIST when
// the name is taken); on failure from keeps its name.
int NameExclusively(int from_dir, const char* from, int to_dir, const char* to, bool folder) {
  if (RenameNoReplace(from_dir, from, to_dir, to) == 0) return 0;
  if (!NoReplaceRefused(errno)) return -1;
  if (!folder) {
    if (HardLink(from_dir, from, to_dir, to) == 0) {
      if (::unlinkat(from_dir, from, 0) == 0) return 0;
      // The item is not moved but named twice: the new name goes again.
      const int e = errno;
      ::unlinkat(to_dir, to, 0);
      errno = e;
      return -1;
    }
    if (!LinksRefused(errno)) return -1;
  }
  // A folder is renamed over an empty folder, anything else over a file: both replace it.
  struct stat made;
  if (MakePlaceholder(to_dir, to, folder, &made) != 0) return -1;
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  const int e = errno;
  RemovePlaceholder(to_dir, to, folder, made);
  errno = e;
  return -1;
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: one system call that refuses every link
// and every way out of dirfd. -1 with errno ENOSYS where the kernel lacks it.
int OpenAt2(int dirfd, const std::string& rel, int flags, mode_t mode) {
  if (g_openat2_missing.load(std::memory_order_relaxed) ||
      g_openat2_disabled.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) g_openat2_missing.store(true, std::memory_order_relaxed);
    return -1;
  }
}

// Opens the folder name in dirfd without following a link. A link there fails with ELOOP, as
// openat2 would say, rather than the ENOTDIR that O_DIRECTORY | O_NOFOLLOW gives.
int OpenFolderNoFollow(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    else
      errno = ENOTDIR;
  }
  return fd;
}

// The same one component at a time, for kernels without openat2.
int WalkBeneath(int dirfd, std::string_view rel, int flags, mode_t mode) {
  int cur = dirfd;
  int owned = -1;
  std::size_t pos = 0;
  for (;;) {
    std::size_t slash = rel.find(kPathDelim, pos);
    const bool last = slash == std::string_view::npos;
    const std::string part(rel.substr(pos, last ? std::string_view::npos : slash - pos));
    if (part == "..") {
      if (owned >= 0) ::close(owned);
      errno = EXDEV;
      return -1;
    }
    int next;
    if (part.empty() || part == ".") {
      next = ::openat(cur, ".", last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else if (last) {
      next = ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } else {
      next = OpenFolderNoFollow(cur, part.c_str());
    }
    int e = errno;
    if (owned >= 0) ::close(owned);
    if (next < 0) {
      errno = e;
      return -1;
    }
    if (last) return next;
    owned = cur = next;
    pos = slash + 1;
  }
}

// Tells why rel beneath dirfd is "not a directory": ELOOP when a link stands at some level
// (O_DIRECTORY | O_NOFOLLOW reports a link as ENOTDIR), ENOTDIR otherwise.
int WhyNotADirectory(int dirfd, std::string_view rel) {
  Fd cur(::dup(dirfd));
  std::size_t pos = 0;
  while (cur.get() >= 0 && pos <= rel.size()) {
    std::size_t slash = rel.find(kPathDelim, pos);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string part(rel.substr(pos, slash - pos));
    pos = slash + 1;
    if (part.empty()) continue;
    Fd next(::openat(cur.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) break;
    cur = std::move(next);
  }
  return ENOTDIR;
}

// Opens rel beneath dirfd with flags, following no link and never leaving dirfd. rel may be
// empty (dirfd itself is opened again) and of any length. -1 with errno on failure.
int OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode = 0) {
  if (HasNul(rel)) {
    errno = EINVAL;
    return -1;
  }
  if (rel.empty()) return ::openat(dirfd, ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
  int cur = dirfd;
  Fd piece(-1);
  while (rel.size() > kMaxPiece) {
    // Resolve a leading piece that ends at a separator, then go on from there.
    std::size_t cut = rel.rfind(kPathDelim, kMaxPiece);
    if (cut == std::string_view::npos || cut == 0) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int next = OpenBeneath(cur, rel.substr(0, cut), O_PATH | O_DIRECTORY);
    if (next < 0) return -1;
    piece = Fd(next);  // the previous piece closes here
    cur = piece.get();
    rel.remove_prefix(cut + 1);
  }
  const std::string path(rel);
  int fd = OpenAt2(cur, path, flags, mode);
  if (fd < 0 && errno == ENOSYS) fd = WalkBeneath(cur, rel, flags, mode);
  if (fd < 0 && errno == ENOTDIR) errno = WhyNotADirectory(cur, rel);
  return fd;
}

// A tree path opened down to its parent folder: the parent's descriptor and the last name.
struct OpenedParent {
  Fd root{-1};
  Fd parent{-1};
  std::string leaf;
};

// Opens the folder that holds p (the root when rel has one part). False with *err when rel is
// empty (the root has no parent here) or the parent cannot be reached without a link.
bool OpenParent(const TreePath& p, OpenedParent* out, std::string* err) {
  if (p.rel.empty() || HasNul(p.rel)) return FailBeneath(err, EINVAL);
  Fd root(OpenRoot(p.root));
  if (root.get() < 0) return Fail(err, errno);
  std::size_t slash = p.rel.rfind(kPathDelim);
  std::string_view leaf = slash == std::string_view::npos ? p.rel : p.rel.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return FailBeneath(err, EINVAL);
  int parent = slash == std::string_view::npos
                   ? ::dup(root.get())
                   : OpenBeneath(root.get(), p.rel.substr(0, slash), O_PATH | O_DIRECTORY);
  if (parent < 0) return FailBeneath(err, errno);
  out->parent = Fd(parent);
  out->leaf.assign(leaf);
  out->root = Fd(root.release());
  return true;
}

// Opens p with flags (O_NOFOLLOW is implied: the last part is never followed either).
int OpenTreePath(const TreePath& p, int flags, std::string* err) {
  Fd root(OpenRoot(p.root));
  if (root.get() < 0) {
    Fail(err, errno);
    return -1;
  }
  int fd = p.rel.empty() ? ::openat(root.get(), ".", flags | O_CLOEXEC)
                         : OpenBeneath(root.get(), p.rel, flags | O_NOFOLLOW);
  if (fd < 0) FailBeneath(err, errno);
  return fd;
}

// Stores what p's last part is (not followed) in *st. False with errno when it cannot be told.
bool StatLeaf(const OpenedParent& op, struct stat* st) {
  return ::fstatat(op.parent.get(), op.leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Stores what stands at p (its last part not followed; the root itself as given) in *st.
bool StatTreePath(const TreePath& p, struct stat* st, std::string* err) {
  if (p.rel.empty()) {
    Fd root(OpenRoot(p.root));
    if (root.get() < 0 || ::fstat(root.get(), st) != 0) return Fail(err, errno);
    return true;
  }
  OpenedParent op;
  if (!OpenParent(p, &op, err)) return false;
  if (!StatLeaf(op, st)) return Fail(err, errno);
  return true;
}

bool ReadLinkAt(int dirfd, const std::string& name, std::string* target, std::string* err) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(err, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Runs the owner's rights checks as the kernel will: only a process that may give files away
// (root, or CAP_CHOWN) keeps the source's owner on its copies.
bool MayChown() {
  static const bool may = ::geteuid() == 0;
  return may;
}

// Changes the mode of what an O_PATH descriptor names (fchmod refuses O_PATH descriptors;
// the /proc link names the very file, whatever happened to its path meanwhile).
int ChmodPathFd(int fd, mode_t mode) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::chmod(proc, mode);
}

// Mode and owner for a folder made as a copy of the folder described by st: the source's bits,
// plus the owner's write and search bits so that the run can fill it.
mode_t FolderModeLike(const struct stat& st) { return (st.st_mode & 07777) | S_IWUSR | S_IXUSR; }

// Whether names that differ only in ASCII letter case name one item in the folder dir, found by
// looking up existing names there under other letters and judged by name alone (some FUSE file
// systems give each spelling of one file an inode number of its own): the other spelling names
// one item with the listed one when it resolves while the listing holds no entry of that
// spelling. 1 yes, 0 no, -1 when no name in it could tell (an empty folder, names without
// letters).
int LookUpUnderOtherLetters(int dir) {
  Fd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (list.get() < 0) return -1;
  DIR* d = ::fdopendir(list.get());
  if (!d) return -1;
  list.release();
  // The names the listing holds, as far as they are read: a spelling that is not among them is
  // known to be no entry of its own only when the whole listing was read.
  constexpr std::size_t kMaxNames = 16384;
  std::vector<std::string> names;
  bool complete = true;
  while (const struct dirent* ent = ::readdir(d)) {
    if (names.size() == kMaxNames) {
      complete = false;
      break;
    }
    names.emplace_back(ent->d_name);
  }
  const int fd = ::dirfd(d);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  int answer = -1;
  int looked = 0;
  for (const std::string& name : names) {
    if (answer >= 0 || looked >= 64) break;
    std::string other(name);
    bool letters = false;
    for (char& c : other) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 32);
        letters = true;
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
        letters = true;
      }
    }
    if (!letters) continue;
    ++looked;
    const bool listed = std::binary_search(sorted.begin(), sorted.end(), other);
    if (listed) {
      answer = 0;  // both spellings are entries of their own
      continue;
    }
    struct stat found;
    if (::fstatat(fd, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) answer = 0;
      continue;
    }
    if (complete) answer = 1;
  }
  ::closedir(d);
  return answer;
}

// --- The mount a folder is on -------------------------------------------------------------------

// What /proc/self/mountinfo says about the mount of the file system with device dev.
struct MountFacts {
  std::string fstype;  // "ext4", "fuseblk", "fuse.fusefat", ...
  std::string source;  // "/dev/loop0", "fusefat", ...
};

// Undoes mountinfo's octal escapes ("\040" for a blank).
std::string MountinfoUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Finds the mount whose device (mountinfo's "major:minor") is dev. False when none is listed.
bool FindMount(dev_t dev, MountFacts* out) {
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return false;
  char* line = nullptr;
  std::size_t cap = 0;
  bool found = false;
  while (!found && ::getline(&line, &cap, f) > 0) {
    // id parent major:minor root mount-point options [optional fields...] - fstype source super
    unsigned maj = 0, min = 0;
    if (std::sscanf(line, "%*u %*u %u:%u", &maj, &min) != 2) continue;
    if (maj != major(dev) || min != minor(dev)) continue;
    const char* sep = std::strstr(line, " - ");
    if (!sep) continue;
    char fstype[256], source[4096];
    if (std::sscanf(sep + 3, "%255s %4095s", fstype, source) != 2) continue;
    out->fstype = MountinfoUnescape(fstype);
    out->source = MountinfoUnescape(source);
    found = true;
  }
  std::free(line);
  std::fclose(f);
  return found;
}

// The name a FUSE file system of Windows disks goes by in the log, from the name of its program
// or its subtype; empty for any other FUSE file system.
std::string WindowsFuseKind(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "lowntfs-3g") return "lowntfs-3g";
  if (name == "ntfs-3g" || name == "ntfs") return "ntfs-3g";
  // exfat-fuse's program is mount.exfat-fuse (its process name cut to 15 characters).
  if (name == "exfat" || name == "exfat-fuse" || name.starts_with("mount.exfat"))
    return "exfat-fuse";
  if (name == "fusefat" || name == "vfat" || name == "fat" || name == "msdos") return "fusefat";
  return {};
}

// The name of the program serving the FUSE file system of device dev, whose mount names source:
// a process of the known ones (WindowsFuseKind) that holds open either the block device dev
// ("fuseblk") or the very file source names (an image). Empty when none is found (another
// user's process, for one).
std::string FuseProgram(dev_t dev, const std::string& source) {
  struct stat src;
  const bool have_source = source.starts_with('/') && ::stat(source.c_str(), &src) == 0;
  DIR* procs = ::opendir("/proc");
  if (!procs) return {};
  std::string found;
  while (const struct dirent* ent = ::readdir(procs)) {
    if (ent->d_name[0] < '1' || ent->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + ent->d_name;
    char comm[64] = {};
    FILE* f = std::fopen((base + "/comm").c_str(), "re");
    if (!f) continue;
    const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    if (!read) continue;
    comm[std::strcspn(comm, "\n")] = 0;
    if (WindowsFuseKind(comm).empty()) continue;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (const struct dirent* fd = ::readdir(fds)) {
      struct stat st;
      if (fd->d_name[0] == '.' || ::fstatat(::dirfd(fds), fd->d_name, &st, 0) != 0) continue;
      if ((S_ISBLK(st.st_mode) && st.st_rdev == dev) ||
          (have_source && st.st_dev == src.st_dev && st.st_ino == src.st_ino)) {
        found = comm;
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(procs);
  return found;
}

// What the boot sector of the block device or image at path says it holds ("ntfs-3g",
// "exfat-fuse", "fusefat"), or empty when it cannot be read (no right to) or is none of these.
std::string FuseKindFromDisk(const std::string& path) {
  if (!path.starts_with('/')) return {};
  Fd dev(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (dev.get() < 0) return {};
  char sector[512];
  if (::pread(dev.get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector))
    return {};
  if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) return "ntfs-3g";
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return "exfat-fuse";
  if (std::memcmp(sector + 54, "FAT", 3) == 0 || std::memcmp(sector + 82, "FAT32", 5) == 0)
    return "fusefat";
  return {};
}

// The rules of a FUSE file system (device dev): those of Windows disks (NTFS, exFAT, FAT) for
// the programs that serve them, found from the mount's subtype ("fuse.fusefat"), its source, the
// program holding its device or image ("fuseblk" and "fuse" say no more), or the boot sector of
// that device or image. Any other block-device FUSE file system is taken for a Windows disk as
// well: that is what they serve. False for the rest (sshfs, ...), whose rules are found as a
// plain folder's.
bool FuseNameRules(dev_t dev, NameRules* rules) {
  MountFacts mount;
  if (!FindMount(dev, &mount)) return false;
  const std::string_view type = mount.fstype;
  const bool block = type.starts_with("fuseblk");
  std::string kind;
  const std::size_t dot = type.find('.');
  if (dot != std::string_view::npos) kind = WindowsFuseKind(type.substr(dot + 1));
  if (kind.empty()) kind = WindowsFuseKind(mount.source);
  if (kind.empty()) kind = WindowsFuseKind(FuseProgram(dev, mount.source));
  if (kind.empty()) kind = FuseKindFromDisk(mount.source);
  if (kind.empty() && block) kind = "fuseblk";
  if (kind.empty()) return false;
  *rules = NameRules{true, true, kind};
  return true;
}

// How the local folder root treats names: from the type of its file system (for FUSE, the
// mount's program), the case-folding flag of the folder (ext4, F2FS) and, where neither tells, a
// look-up of its names under other letters. Nothing is written.
NameRules LocalNameRules(const std::string& root) {
  NameRules rules;
  Fd dir(OpenRoot(root));
  if (dir.get() < 0) return rules;
  struct statfs fs;
  if (::fstatfs(dir.get(), &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case MSDOS_SUPER_MAGIC:
        return {true, true, "vfat"};
      case EXFAT_SUPER_MAGIC:
        return {true, true, "exfat"};
      case CIFS_SUPER_MAGIC:
      case SMB2_SUPER_MAGIC:
        return {true, true, "cifs"};
      case 0x5346544eUL:  // NTFS (ntfs, ntfs-3g through its kernel name)
      case 0x7366746eUL:  // NTFS (ntfs3)
        rules.windows_names = true;
        rules.kind = "ntfs";
        break;
      case FUSE_SUPER_MAGIC: {
        struct stat st;
        if (::fstat(dir.get(), &st) == 0 && FuseNameRules(st.st_dev, &rules)) return rules;
        break;
      }
      default:
        break;
    }
  }
  // O_PATH descriptors take no ioctl: the flags are read through a descriptor of the folder.
  Fd flags_fd(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (flags_fd.get() >= 0 && ::ioctl(flags_fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & FS_CASEFOLD_FL) != 0) {
    rules.ignores_case = true;
    if (rules.kind.empty()) rules.kind = "a case-folding folder";
    return rules;
  }
  if (LookUpUnderOtherLetters(dir.get()) == 1) {
    rules.ignores_case = true;
    if (rules.kind.empty()) rules.kind = "found by looking a name up in other letters";
  }
  return rules;
}

class PosixFileSystem final : public FileSystem {
 public:
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    Fd dir(OpenTreePath(folder, O_RDONLY | O_DIRECTORY, err));
    if (dir.get() < 0) return false;
    // The folder is read with getdents64 into a large buffer of its own: fewer calls than
    // readdir's, and no stream to set up per folder.
    constexpr std::size_t kBuffer = 64 * 1024;
    std::unique_ptr<char[]> buf(new char[kBuffer]);
    bool ok = true;
    DirItem item;
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir.get(), buf.get(), kBuffer);
      if (got < 0) {
        if (ok) ok = Fail(err, errno);
        break;
      }
      if (got == 0) break;
      for (long at = 0; at < got;) {
        // linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
        const char* rec = buf.get() + at;
        unsigned short reclen;
        std::memcpy(&reclen, rec + 16, sizeof reclen);
        at += reclen;
        const unsigned char type = static_cast<unsigned char>(rec[18]);
        const char* name = rec + 19;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (name[0] == '.' && IsTemporaryName(name)) {
          if (on_temporary) on_temporary(name);
          continue;
        }
        item = DirItem{};
        item.name = name;
        std::memcpy(&item.inode, rec, sizeof item.inode);
        if (type == DT_DIR) {
          item.kind = ItemKind::kDirectory;
        } else if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) {
          item.kind = ItemKind::kOther;
        } else {
          // Regular files, links and file systems that do not fill d_type need a look-up.
          struct stat st;
          if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // deleted meanwhile: it is gone, not unseen
            // An item that cannot be examined may well exist: the folder is not fully listed.
            if (ok) ok = Fail(err, errno);
            continue;
          }
          if (S_ISDIR(st.st_mode)) {
            item.kind = ItemKind::kDirectory;
          } else {
            item.kind = S_ISREG(st.st_mode)   ? ItemKind::kFile
                        : S_ISLNK(st.st_mode) ? ItemKind::kSymlink
                                              : ItemKind::kOther;
            item.size = st.st_size;
            item.mtime_sec = st.st_mtim.tv_sec;
            item.mtime_nsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
            item.read_only = (st.st_mode & S_IWUSR) == 0;
          }
        }
        if (!fn(item)) return ok;
      }
    }
    return ok;
  }

  bool FolderExists(const std::string& path) override {
    if (HasNul(path) || IsSharePath(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    *id = FolderId();
    if (real_path) real_path->clear();
    if (path.empty() || HasNul(path)) return Fail(err, ENOENT);
    if (IsSharePath(path)) return Fail(err, EREMOTE);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(err, errno);
    if (!S_ISDIR(st.st_mode)) return Fail(err, ENOTDIR);
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    id->known = true;
    if (real_path) {
      // A folder that stat could reach but realpath cannot (a level above it without read or
      // search rights for the walk) still has its identity; it only has no real path.
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                       &std::free);
      if (real) *real_path = real.get();
    }
    return true;
  }

  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    struct stat st;
    if (!StatTreePath(p, &st, err)) return false;
    *kind = S_ISDIR(st.st_mode)   ? ItemKind::kDirectory
            : S_ISREG(st.st_mode) ? ItemKind::kFile
            : S_ISLNK(st.st_mode) ? ItemKind::kSymlink
                                  : ItemKind::kOther;
    return true;
  }

  NameRules FolderNameRules(const std::string& root) override { return LocalNameRules(root); }

  bool CreateFolders(const TreePath& path, std::string* err, const TreePath* like) override {
    if (path.root.empty() || HasNul(path.root) || HasNul(path.rel)) return Fail(err, EINVAL);
    if (IsSharePath(path.root)) return Fail(err, EREMOTE);
    const std::string root(path.root);
    if (!FolderExists(root) && !CreateRootLevels(root, err)) return false;
    if (path.rel.empty()) return true;
    Fd cur(OpenRoot(path.root));
    if (cur.get() < 0) return Fail(err, errno);
    {
      // Usually the folder is there already: one call tells.
      int fd = OpenBeneath(cur.get(), path.rel, O_PATH | O_DIRECTORY);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      if (errno != ENOENT) return FailBeneath(err, errno);
    }
    // Walk down, making what is missing; the source's matching level (when like is given) is
    // walked alongside for its mode and owner.
    Fd model(like ? OpenRoot(like->root) : -1);
    std::string_view like_rel = like ? like->rel : std::string_view();
    std::size_t pos = 0;
    std::string_view rel = path.rel;
    while (pos <= rel.size()) {
      std::size_t slash = rel.find(kPathDelim, pos);
      if (slash == std::string_view::npos) slash = rel.size();
      const std::string part(rel.substr(pos, slash - pos));
      pos = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return FailBeneath(err, EXDEV);
      // The matching level of the model, when the model still has one.
      struct stat model_st;
      bool have_model = false;
      if (model.get() >= 0) {
        std::size_t ms = like_rel.find(kPathDelim);
        std::string mpart(like_rel.substr(0, ms));
        like_rel = ms == std::string_view::npos ? std::string_view() : like_rel.substr(ms + 1);
        int next = mpart.empty() ? -1
                                 : ::openat(model.get(), mpart.c_str(),
                                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        model = Fd(next);
        have_model = model.get() >= 0 && ::fstat(model.get(), &model_st) == 0;
      }
      int next = OpenFolderNoFollow(cur.get(), part.c_str());
      if (next < 0 && errno == ENOENT) {
        const mode_t mode = have_model ? FolderModeLike(model_st) : 0777;
        if (::mkdirat(cur.get(), part.c_str(), mode) != 0 && errno != EEXIST)
          return Fail(err, errno);
        next = OpenFolderNoFollow(cur.get(), part.c_str());
        if (next >= 0 && have_model) {
          // The umask may have taken bits the source folder has; a private folder stays private
          // by the same rule, since the umask only ever takes bits away.
          if (MayChown()) ::fchownat(next, "", model_st.st_uid, model_st.st_gid, AT_EMPTY_PATH);
          ChmodPathFd(next, mode);
        }
      }
      if (next < 0) return FailBeneath(err, errno);
      cur = Fd(next);
    }
    return true;
  }

  bool RemoveFolder(const TreePath& path, std::string* err) override {
    OpenedParent op;
    if (!OpenParent(path, &op, err)) return false;
    if (::unlinkat(op.parent.get(), op.leaf.c_str(), AT_REMOVEDIR) != 0) return Fail(err, errno);
    return true;
  }

  bool DeleteFile(const TreePath& path, std::string* err) override {
    OpenedParent op;
    if (!OpenParent(path, &op, err)) return false;
    if (::unlinkat(op.parent.get(), op.leaf.c_str(), 0) != 0) return Fail(err, errno);
    return true;
  }

  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    OpenedParent a, b;
    if (!OpenParent(from, &a, err) || !OpenParent(to, &b, err)) return false;
    if (target == CopyTarget::kReplace) {
      if (::renameat(a.parent.get(), a.leaf.c_str(), b.parent.get(), b.leaf.c_str()) != 0)
        return Fail(err, errno);
      return true;
    }
    // A new name: nothing that holds it is replaced. A folder is never hard-linked, so its kind
    // chooses the way where renameat2 cannot say.
    struct stat st;
    if (!StatLeaf(a, &st)) return Fail(err, errno);
    if (NameExclusively(a.parent.get(), a.leaf.c_str(), b.parent.get(), b.leaf.c_str(),
                        S_ISDIR(st.st_mode)) != 0)
      return Fail(err, errno);
    return true;
  }

  bool LinkFile(const TreePath& from, const TreePath& to, bool* refused,
                std::string* err) override {
    *refused = false;
    OpenedParent a, b;
    if (!OpenParent(from, &a, err) || !OpenParent(to, &b, err)) return false;
    // linkat without AT_SYMLINK_FOLLOW names a link itself, never what it points to; it never
    // replaces what holds the new name.
    if (HardLink(a.parent.get(), a.leaf.c_str(), b.parent.get(), b.leaf.c_str()) != 0) {
      const int e = errno;
      *refused = LinksRefused(e);
      return Fail(err, e);
    }
    return true;
  }

  // A file of the program's own, "<temporary name>-a\u00e4", is made exclusively and looked up
  // as "...-A\u00e4" and as "...-a\u00c4": a spelling that resolves names the same file. Where the
  // folder refuses names with non-ASCII letters (fusefat), the ASCII letter alone is probed and
  // nothing can fold the others.
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    CaseProbe probe;
    Fd dir(OpenTreePath(folder, O_PATH | O_DIRECTORY, nullptr));
    if (dir.get() < 0) return probe;
    // A capital in the probe's name tells a file system that lists names in letters of its own
    // (lower case, say) from one that keeps them.
    const std::string stem = TempName() + "-";
    std::string name = stem + "A\xc3\xa4";
    bool unicode = true;
    Fd made(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
    if (made.get() < 0 && (errno == EPERM || errno == EINVAL || errno == EILSEQ)) {
      unicode = false;
      name = stem + "A";
      made = Fd(::openat(dir.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (made.get() < 0) return probe;
    made = Fd(-1);
    struct stat st;
    probe.known = true;
    probe.folds_ascii = ::fstatat(dir.get(), (stem + (unicode ? "a\xc3\xa4" : "a")).c_str(), &st,
                                  AT_SYMLINK_NOFOLLOW) == 0;
    probe.folds_unicode = unicode && ::fstatat(dir.get(), (stem + "A\xc3\x84").c_str(), &st,
                                               AT_SYMLINK_NOFOLLOW) == 0;
    if (probe.folds_ascii) probe.keeps_case = ListsName(dir.get(), name);
    ::unlinkat(dir.get(), name.c_str(), 0);
    return probe;
  }

  // Whether the folder dir (an O_PATH descriptor) lists name spelled exactly so. True when it
  // cannot be read: nothing is known then.
  static bool ListsName(int dir, const std::string& name) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return true;
    }
    bool found = false;
    while (const struct dirent* e = ::readdir(d)) {
      if (name == e->d_name) {
        found = true;
        break;
      }
    }
    ::closedir(d);
    return found;
  }

  bool FlushFileSystem(const std::string& root, std::string* err) override {
    if (root.empty() || HasNul(root)) return Fail(err, root.empty() ? ENOENT : EINVAL);
    if (IsSharePath(root)) return Fail(err, EREMOTE);
    // syncfs takes no O_PATH descriptor: the folder is opened for reading.
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (dir.get() < 0) return Fail(err, errno);
    if (::syncfs(dir.get()) != 0) return Fail(err, errno);
    return true;
  }

  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    struct stat st;
    if (!StatTreePath(path, &st, err)) return false;
    *read_only = (st.st_mode & S_IWUSR) == 0;
    return true;
  }

  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    Fd fd(OpenTreePath(path, O_PATH, err));
    if (fd.get() < 0) {
      // The last part is a link (O_PATH | O_NOFOLLOW would have opened it; ELOOP means a link
      // earlier in the path): that is a failure. A link itself has no mode to change.
      return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(err, errno);
    if (S_ISLNK(st.st_mode)) return true;
    if (ChmodPathFd(fd.get(), (st.st_mode & 07777) | S_IWUSR) != 0) return Fail(err, errno);
    return true;
  }

  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    return SetFileTimeExact(path, mtime_sec, 0, err);
  }

  bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec, std::int32_t mtime_nsec,
                        std::string* err) override {
    OpenedParent op;
    if (!OpenParent(path, &op, err)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime_sec);
    times[1].tv_nsec = mtime_nsec;
    if (::utimensat(op.parent.get(), op.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(err, errno);
    return true;
  }

  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    std::string open_err;
    int fd = OpenTreePath(path, O_RDONLY, &open_err);
    if (fd < 0) {
      const int e = errno;
      std::string target;
      if (e == ELOOP && ReadLinkLeaf(path, &target)) {  // a link: its content is its target text
        return std::make_unique<MemoryReadableFile>(std::move(target));
      }
      if (err) *err = open_err;
      return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixReadableFile>(fd);
  }

  void DropCachedPages(const TreePath& path) override {
    // Clean pages only: the caller flushed the file first (a copy is flushed before it is named).
    Fd fd(OpenTreePath(path, O_RDONLY, nullptr));
    if (fd.get() >= 0) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }

  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    if (HasNul(path) || IsSharePath(path)) {
      Fail(err, HasNul(path) ? EINVAL : EREMOTE);
      return nullptr;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
      Fail(err, errno);
      return nullptr;
    }
    return std::make_unique<PosixWritableFile>(fd);
  }

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override;
  std::unique_ptr<CopySession> NewCopySession() override;

  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    if (IsSharePath(root)) {
      *holder_pid = kNoLockHolder;
      Fail(err, EREMOTE);
      return nullptr;
    }
    return LockLocalFolder(root, holder_pid, err);
  }

  // See WriteLocalFileThroughTemp. from_model, when given, is the folder whose levels the
  // missing folders of to are made like.
  CopyOutcome WriteThroughTemp(const TreePath& to, CopyTarget target, mode_t mode,
                               const struct timespec& mtime,
                               const std::function<CopyOutcome(int fd)>& fill, std::string* err) {
    OpenedParent dst;
    std::string first_err;
    if (!OpenParent(to, &dst, &first_err)) {
      if (errno != ENOENT) {
        if (err) *err = first_err;
        return CopyOutcome::kFailed;
      }
      const std::size_t ts = to.rel.rfind(kPathDelim);
      const TreePath folder{to.root, ts == std::string_view::npos ? "" : to.rel.substr(0, ts)};
      if (!CreateFolders(folder, err, nullptr) || !OpenParent(to, &dst, err))
        return CopyOutcome::kFailed;
    }
    const std::string tmp = TempName();
    Fd out(::openat(dst.parent.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    CopyOutcome outcome = fill(out.get());
    if (outcome == CopyOutcome::kCopied) {
      // On the disk before it has its name: a power cut leaves the old file or the new one.
      struct timespec times[2] = {mtime, mtime};
      if (::futimens(out.get(), times) != 0 || ::fdatasync(out.get()) != 0 ||
          ::close(out.release()) != 0) {
        Fail(err, errno);
        outcome = CopyOutcome::kFailed;
      }
    }
    if (outcome == CopyOutcome::kCopied) {
      const int named =
          target == CopyTarget::kNew
              ? NameExclusively(dst.parent.get(), tmp.c_str(), dst.parent.get(), dst.leaf.c_str(),
                                false)
              : ::renameat(dst.parent.get(), tmp.c_str(), dst.parent.get(), dst.leaf.c_str());
      if (named != 0) {
        const int e = errno;
        outcome = e == EEXIST && target == CopyTarget::kNew ? CopyOutcome::kTargetExists
                                                            : CopyOutcome::kFailed;
        Fail(err, e);
      }
    }
    if (outcome != CopyOutcome::kCopied) ::unlinkat(dst.parent.get(), tmp.c_str(), 0);
    return outcome;
  }

 private:
  // Makes the missing levels of a root path (the user's own path: links in it are followed).
  bool CreateRootLevels(const std::string& path, std::string* err) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find(kPathDelim, pos + 1);
      std::string part = path.substr(0, pos);
      if (part.empty()) continue;
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(err, errno);
    }
    if (!FolderExists(path)) return Fail(err, ENOTDIR);
    return true;
  }

  static bool ReadLinkLeaf(const TreePath& path, std::string* target) {
    OpenedParent op;
    struct stat st;
    if (!OpenParent(path, &op, nullptr) || !StatLeaf(op, &st) || !S_ISLNK(st.st_mode)) return false;
    return ReadLinkAt(op.parent.get(), op.leaf, target, nullptr);
  }
};

// The type of the file system dir is on (statfs's f_type), or 0 when it cannot be told.
unsigned long FileSystemType(int dir) {
  struct statfs fs;
  return ::fstatfs(dir, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

// The local disk file systems: their writes wait in the page cache, and freeing a file's blocks
// can wait for the disk.
bool IsLocalDiskType(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Whether a file written in dir reports no write error when it is closed: on the local disk and
// memory file systems the data written waits in the page cache, and an error of writing it back
// can surface only at fsync. Elsewhere (NFS, FUSE, ...) close may flush, and fail.
// type is the file system's (FileSystemType).
bool CloseReportsNoWriteError(unsigned long type) {
  return IsLocalDiskType(type) || type == TMPFS_MAGIC;
}

// One tree of a copy session (its source or its destination): the root as opened and the folder
// of the last copy, both kept open for the copies that follow.
class HeldTree {
 public:
  // A descriptor (owned here) of the folder rel below root (empty rel: the root itself), opened
  // without following a link. The folder held from the last call is used again only while it
  // still stands beneath the root: a folder moved away, or swapped for a link, is resolved again
  // from the root (which then refuses the link). -1 with errno on failure; *at_root tells
  // whether the root itself failed.
  int Folder(std::string_view root, std::string_view rel, bool* at_root) {
    *at_root = Root(root) < 0;
    if (*at_root) return -1;
    if (rel.empty()) return root_.get();
    if (folder_.get() >= 0 && rel == rel_ && StillBeneath()) return folder_.get();
    folder_ = Fd(OpenBeneath(root_.get(), rel, O_PATH | O_DIRECTORY));
    ++generation_;
    facts_fd_ = -1;
    rel_.clear();
    up_.clear();
    if (folder_.get() < 0) return -1;
    rel_.assign(rel);
    // "..", "../..", ...: as many levels as rel has, up to the root. A path of very many levels
    // is not held (it would not fit a path); it is resolved for every copy.
    const std::size_t levels =
        1 + static_cast<std::size_t>(std::count(rel.begin(), rel.end(), kPathDelim));
    if (levels * 3 < kMaxPiece) {
      up_ = "..";
      for (std::size_t i = 1; i < levels; ++i) up_ += "/..";
    }
    return folder_.get();
  }

  // A descriptor (owned here) of root as the user gave it (links followed), kept open while the
  // same root is asked for. -1 with errno on failure.
  int Root(std::string_view root) {
    if (root_.get() < 0 || root != root_path_) {
      Drop();
      root_ = Fd(OpenRoot(root));
      ++generation_;
      if (root_.get() < 0) return -1;
      root_path_.assign(root);
    }
    return root_.get();
  }

  // What a copy into dir, a folder this tree returned, needs to know of its file system: asked
  // once per folder held, not once per copy.
  struct FolderFacts {
    bool close_quiet = false;  // CloseReportsNoWriteError
    bool local_disk = false;   // a local disk file system (IsLocalDiskType)
    dev_t device = 0;          // its device (0 when it cannot be told)
  };
  const FolderFacts& FactsOf(int dir) {
    if (dir != facts_fd_) {
      facts_fd_ = dir;
      const unsigned long type = FileSystemType(dir);
      facts_.local_disk = IsLocalDiskType(type);
      facts_.close_quiet = CloseReportsNoWriteError(type);
      struct stat st;
      facts_.device = ::fstat(dir, &st) == 0 ? st.st_dev : 0;
    }
    return facts_;
  }

  // Counts the descriptors this tree opened: a folder it returns is the same one it returned
  // before only while the count is the same (a descriptor's number may be used again).
  std::uint64_t Generation() const { return generation_; }

  // Forgets the folder and the root (their descriptors close).
  void Drop() {
    facts_fd_ = -1;
    ++generation_;
    folder_ = Fd(-1);
    root_ = Fd(-1);
    root_path_.clear();
    rel_.clear();
    up_.clear();
    root_known_ = false;
  }

 private:
  // True when the held folder's ancestor as many levels up as its path has is the root: a
  // folder moved out of the root, at whatever level, no longer has the root there ("..", unlike
  // a name, is never a link). A folder moved elsewhere within the root may fail the test too;
  // it is then merely resolved again.
  bool StillBeneath() {
    if (up_.empty()) return false;
    if (!root_known_) {
      if (::fstat(root_.get(), &root_st_) != 0) return false;
      root_known_ = true;
    }
    struct stat st;
    return ::fstatat(folder_.get(), up_.c_str(), &st, 0) == 0 && st.st_ino == root_st_.st_ino &&
           st.st_dev == root_st_.st_dev;
  }

  std::string root_path_;
  Fd root_{-1};
  struct stat root_st_ {};
  bool root_known_ = false;
  std::string rel_;
  Fd folder_{-1};
  std::string up_;
  int facts_fd_ = -1;  // the folder FactsOf last answered for
  FolderFacts facts_;
  std::uint64_t generation_ = 0;
};

// Splits a relative path into its folder (empty for an item right below the root) and its last
// name; false when the last name is empty, "." or "..", or the path holds a NUL byte.
bool SplitLeaf(std::string_view rel, std::string_view* folder, std::string* leaf) {
  if (rel.empty() || HasNul(rel)) return false;
  const std::size_t slash = rel.rfind(kPathDelim);
  *folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  leaf->assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  return !leaf->empty() && *leaf != "." && *leaf != "..";
}

// Gives a complete copy its owner (where the process may), its mode (when the umask took bits
// away, or a chown cleared set-id bits) and the source's times. The descriptor stays open.
CopyOutcome SetCopyAttributes(int fd, mode_t mode, const struct stat& st, std::string* err) {
  bool chmod_needed = (mode & ~ProcessUmask()) != mode;
  // The ids a new file gets, read once: the process does not change them.
  static const uid_t euid = ::geteuid();
  static const gid_t egid = ::getegid();
  if (MayChown() && (st.st_uid != euid || st.st_gid != egid)) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    chmod_needed = true;
  }
  if (chmod_needed && ::fchmod(fd, mode) != 0) {
    Fail(err, errno);
    return CopyOutcome::kFailed;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) {
    Fail(err, errno);
    return CopyOutcome::kFailed;
  }
  return CopyOutcome::kCopied;
}

// Whether the open source file in, described by st when its copy began, has another size or
// modification time now.
bool SourceChanged(int in, const struct stat& st) {
  struct stat now;
  if (::fstat(in, &now) != 0) return false;
  return now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
}

// Renames tmp over leaf, both in dir. On a local disk (local_disk: IsLocalDiskType of dir's file
// system) the file that leaf named is held through the rename and, when that took its last name,
// handed to OldFileReleases() to be closed there: freeing its blocks can wait for the disk (see
// release_queue_posix.h), and the caller need not. Not elsewhere: an NFS client, for one, keeps a
// file that is still referenced under a temporary name until it is closed. Returns 0, or -1 with
// errno.
int RenameOverReleasingOld(int dir, const char* tmp, const char* leaf, bool local_disk) {
  const int old = local_disk ? ::openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (::renameat(dir, tmp, dir, leaf) != 0) {
    const int e = errno;
    if (old >= 0) ::close(old);
    errno = e;
    return -1;
  }
  if (old < 0) return 0;
  struct stat st;
  if (::fstat(old, &st) == 0 && st.st_nlink == 0)
    OldFileReleases().Release(old, static_cast<std::int64_t>(st.st_blocks) * 512);
  else
    ::close(old);  // still named elsewhere (a hard link): closing it frees nothing
  return 0;
}

// A complete copy before it has its name: open, and unnamed (O_TMPFILE) or under a temporary
// name in the folder dir. Dropped (closed, the temporary name removed) unless it is named.
struct PendingCopy {
  PendingCopy() = default;
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  PendingCopy(PendingCopy&& other) noexcept
      : file(std::move(other.file)),
        dir(other.dir),
        tmp(std::exchange(other.tmp, std::string())),
        changed(other.changed) {}
  PendingCopy& operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
      Drop();
      file = std::move(other.file);
      dir = other.dir;
      tmp = std::exchange(other.tmp, std::string());
      changed = other.changed;
    }
    return *this;
  }
  ~PendingCopy() { Drop(); }
  void Drop() {
    file = Fd(-1);
    if (!tmp.empty()) ::unlinkat(dir, tmp.c_str(), 0);
    tmp.clear();
  }

  Fd file{-1};
  int dir = -1;          // the folder's descriptor, owned elsewhere
  std::string tmp;       // the temporary name; empty for an unnamed file (or once named)
  bool changed = false;  // the source's size or time moved while it was read
};

// Writes the content of in (described by st) into a new file in the folder dir, with mode, that
// has no name yet (O_TMPFILE) or, where the file system cannot make one, a temporary name: a
// failed or cancelled copy leaves nothing behind. On kCopied, *copy holds the complete copy.
CopyOutcome WriteCopy(int in, const struct stat& st, mode_t mode, int dir,
                      const CopyProgressFn& progress, PendingCopy* copy, std::string* err) {
  copy->dir = dir;
  if (!g_tmpfile_disabled.load(std::memory_order_relaxed)) {
    copy->file = Fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (copy->file.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
  }
  if (copy->file.get() < 0) {
    std::string tmp = TempName();
    copy->file = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (copy->file.get() < 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    copy->tmp = std::move(tmp);
  }
  CopyOutcome outcome = CopyOutcome::kCancelled;
  if (!progress || progress(st.st_size, 0))
    outcome = CopyContent(in, copy->file.get(), st, progress, err);
  // A source whose size or time moved while it was read was being written to: the copy keeps
  // the time the source had when it was opened, so that the next comparison finds it older.
  copy->changed = outcome == CopyOutcome::kCopied && SourceChanged(in, st);
  if (outcome == CopyOutcome::kCopied) outcome = SetCopyAttributes(copy->file.get(), mode, st, err);
  if (outcome != CopyOutcome::kCopied) copy->Drop();
  return outcome;
}

// Gives the complete (and flushed) copy its name leaf in its folder: taken exclusively for
// CopyTarget::kNew (kTargetExists when anything holds it), renamed over what holds it for
// kReplace. close_quiet: closing a file there reports no write error (CloseReportsNoWriteError);
// local_disk: the replaced file is released as RenameOverReleasingOld says. kCopied, or the
// outcome with *err; the copy is dropped whenever it is not named.
CopyOutcome NameCopy(PendingCopy* copy, const std::string& leaf, CopyTarget target,
                     bool close_quiet, bool local_disk, std::string* err) {
  const int dir = copy->dir;
  if (copy->tmp.empty()) {
    // An unnamed file is linked where no item stands yet: that never replaces anything.
    if (LinkUnnamed(copy->file.get(), dir, leaf.c_str()) == 0) {
      // Where close may fail (and the copy then be incomplete), the new file is known by its
      // inode first, so that its name can go again only while it still names this file.
      struct stat made;
      const bool known = !close_quiet && ::fstat(copy->file.get(), &made) == 0;
      if (::close(copy->file.release()) != 0) {
        const int e = errno;
        struct stat now;
        if (known && ::fstatat(dir, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == made.st_ino && now.st_dev == made.st_dev)
          ::unlinkat(dir, leaf.c_str(), 0);
        Fail(err, e);
        return CopyOutcome::kFailed;
      }
      return CopyOutcome::kCopied;
    }
    const int e = errno;
    if (e != EEXIST || target == CopyTarget::kNew) {
      Fail(err, e);
      copy->Drop();
      return e == EEXIST ? CopyOutcome::kTargetExists : CopyOutcome::kFailed;
    }
    // The paired file is there: the complete copy gets a temporary name and is renamed over it.
    std::string tmp = TempName();
    if (LinkUnnamed(copy->file.get(), dir, tmp.c_str()) != 0) {
      Fail(err, errno);
      copy->Drop();
      return CopyOutcome::kFailed;
    }
    copy->tmp = std::move(tmp);
  }
  if (::close(copy->file.release()) != 0) {
    Fail(err, errno);
    copy->Drop();
    return CopyOutcome::kFailed;
  }
  const int named = target == CopyTarget::kNew
                        ? NameExclusively(dir, copy->tmp.c_str(), dir, leaf.c_str(), false)
                        : RenameOverReleasingOld(dir, copy->tmp.c_str(), leaf.c_str(), local_disk);
  if (named != 0) {
    const int e = errno;
    Fail(err, e);
    copy->Drop();
    return e == EEXIST && target == CopyTarget::kNew ? CopyOutcome::kTargetExists
                                                     : CopyOutcome::kFailed;
  }
  copy->tmp.clear();
  return CopyOutcome::kCopied;
}

// A session holds at most this many complete copies (and their bytes) unnamed, so that its open
// descriptors stay few: a caller that commits less often (the copy phase commits at 64 copies or
// 64 MiB) gets its further copies flushed and named one at a time.
constexpr std::size_t kMaxHeldCopies = 128;
constexpr std::int64_t kMaxHeldBytes = std::int64_t{256} << 20;

std::atomic<bool> g_holding_enabled{true};

// The local copies. A one-off session serves FileSystem::CopyFile: each copy is flushed to the
// disk (fdatasync) and then named. A copy worker keeps one for all its copies, so that the files
// of one folder are copied between two folders opened once, and so that a batch of copies is
// flushed at once: each complete copy is held unnamed until Commit, which flushes the batch (one
// file with fdatasync; more of one local disk file system with one syncfs; elsewhere, where
// syncfs may not reach the disk (FUSE), with fdatasync each) and then names each copy. Measured
// on 200,000 small files in batches of 32 with four sessions: a syncfs per batch took a third of
// the time of an fdatasync per copy (ext4, XFS), and less than half of the time of one syncfs
// shared by the sessions of the process (a group commit, which makes their flushes wait for one
// another).
class PosixCopySession final : public CopySession {
 public:
  PosixCopySession(PosixFileSystem* fs, bool may_hold) : fs_(fs), may_hold_(may_hold) {}
  // Copies still held are dropped; a session's copies are done only when the old files they
  // replaced are released.
  ~PosixCopySession() override {
    held_.clear();
    OldFileReleases().Drain();
  }

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    std::string_view from_folder, to_folder;
    std::string from_leaf, to_leaf;
    if (!SplitLeaf(from.rel, &from_folder, &from_leaf) ||
        !SplitLeaf(to.rel, &to_folder, &to_leaf)) {
      FailBeneath(err, EINVAL);
      return CopyOutcome::kFailed;
    }
    // One open tells a regular file from a link (a link fails with ELOOP), and fstat on the
    // open file gives its size, mode and times: no separate look-up by path. With openat2 the
    // source is opened from its root in one call, which costs less than testing a held folder;
    // the component walk goes from the held folder instead.
    Fd in(-1);
    bool at_root = false;
    if (!g_openat2_missing.load(std::memory_order_relaxed) &&
        !g_openat2_disabled.load(std::memory_order_relaxed)) {
      const int root = src_.Root(from.root);
      at_root = root < 0;
      if (!at_root) in = Fd(OpenBeneath(root, from.rel, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    } else {
      const int src_dir = src_.Folder(from.root, from_folder, &at_root);
      if (src_dir >= 0)
        in = Fd(
            ::openat(src_dir, from_leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    }
    if (in.get() < 0) {
      const int e = errno;
      if (at_root) {
        Fail(err, e);
        return e == ENOENT ? CopyOutcome::kVanished : CopyOutcome::kFailed;
      }
      if (e == ELOOP) {
        // A link, either at the last name (copied as a link) or on the way (refused).
        const int src_dir = src_.Folder(from.root, from_folder, &at_root);
        struct stat lst;
        if (src_dir >= 0 && ::fstatat(src_dir, from_leaf.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(lst.st_mode))
          return CopyLink(src_dir, from_leaf, lst, from, to, to_folder, to_leaf, target, progress,
                          err);
      }
      FailBeneath(err, e);
      return e == ENOENT ? CopyOutcome::kVanished : CopyOutcome::kFailed;
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (!S_ISREG(st.st_mode)) {
      Fail(err, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      return CopyOutcome::kFailed;
    }
    // The copy is never read-only: the owner's write bit is set whatever the source says.
    const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    const int dst_dir = DestFolder(from, to, to_folder, err);
    if (dst_dir < 0) return CopyOutcome::kFailed;
    const HeldTree::FolderFacts facts = dst_.FactsOf(dst_dir);
    // A held copy keeps a descriptor of its folder and belongs to the flush of its file system,
    // whose syncfs descriptor is opened before the copy writes: syncfs reports the write-back
    // errors that came after its descriptor was opened.
    std::shared_ptr<Fd> held_dir;
    std::size_t group = 0;
    if (may_hold_ && g_holding_enabled.load(std::memory_order_relaxed) &&
        held_.size() < kMaxHeldCopies && held_bytes_ + st.st_size <= kMaxHeldBytes) {
      held_dir = HeldFolder(dst_dir);
      if (held_dir) group = GroupFor(dst_dir, facts);
    }
    PendingCopy copy;
    CopyOutcome outcome = WriteCopy(in.get(), st, mode, dst_dir, progress, &copy, err);
    if (outcome != CopyOutcome::kCopied) return outcome;
    const CopyOutcome done = copy.changed ? CopyOutcome::kCopiedChanged : CopyOutcome::kCopied;
    if (held_dir) {
      // Its write-back starts now, while the next copies are made: the flush at Commit then
      // mostly waits for writes already under way.
      ::sync_file_range(copy.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      copy.dir = held_dir->get();
      HeldCopy& held = held_.emplace_back();
      held.dir = std::move(held_dir);
      held.copy = std::move(copy);
      held.leaf = std::move(to_leaf);
      held.to_rel.assign(to.rel);
      held.target = target;
      held.close_quiet = facts.close_quiet;
      held.local_disk = facts.local_disk;
      held.group = group;
      ++groups_[group].count;
      held_bytes_ += st.st_size;
      return done;
    }
    // On the disk before it has its name: a power cut leaves the old file, the new one or (for
    // a new one) nothing.
    if (::fdatasync(copy.file.get()) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    outcome = NameCopy(&copy, to_leaf, target, facts.close_quiet, facts.local_disk, err);
    return outcome == CopyOutcome::kCopied ? done : outcome;
  }

  void Commit(const CommitFailureFn& failed) override {
    std::vector<HeldCopy> batch = std::move(held_);
    std::vector<FlushGroup> groups = std::move(groups_);
    held_.clear();
    groups_.clear();
    held_bytes_ = 0;
    if (batch.empty()) return;
    // A flush error fails every copy the flush covered. A syncfs reports the write-back errors
    // of its file system since its descriptor was opened, before the batch's first copy wrote.
    std::vector<std::string> flush_errors(batch.size());
    for (FlushGroup& g : groups) {
      if (g.count < 2 || g.sync.get() < 0) continue;
      g.flushed = true;
      if (::syncfs(g.sync.get()) != 0) g.error = ErrnoText(errno);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const FlushGroup& g = groups[batch[i].group];
      if (g.flushed)
        flush_errors[i] = g.error;
      else if (::fdatasync(batch[i].copy.file.get()) != 0)
        flush_errors[i] = ErrnoText(errno);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      HeldCopy& held = batch[i];
      std::string err;
      CopyOutcome outcome = CopyOutcome::kFailed;
      if (!flush_errors[i].empty()) {
        held.copy.Drop();
        err = flush_errors[i];
      } else {
        outcome =
            NameCopy(&held.copy, held.leaf, held.target, held.close_quiet, held.local_disk, &err);
      }
      if (outcome != CopyOutcome::kCopied) failed(held.to_rel, outcome, err);
    }
  }

 private:
  // A copy held until Commit.
  struct HeldCopy {
    std::shared_ptr<Fd> dir;  // its folder (declared first: it outlives the copy)
    PendingCopy copy;
    std::string leaf;
    std::string to_rel;
    CopyTarget target = CopyTarget::kReplace;
    bool close_quiet = false;
    bool local_disk = false;
    std::size_t group = 0;  // its FlushGroup
  };
  // The held copies of one file system, flushed together.
  struct FlushGroup {
    dev_t device = 0;
    Fd sync{-1};  // for syncfs: a local disk file system's folder, opened for reading; else -1
    std::size_t count = 0;
    bool flushed = false;  // by syncfs (else each copy by fdatasync)
    std::string error;     // the flush's
  };

  // A descriptor of dst_'s folder dir that lasts as long as the copies held in it: one for every
  // copy held in one folder in a row. Null when none can be made.
  std::shared_ptr<Fd> HeldFolder(int dir) {
    if (!last_held_dir_ || last_held_fd_ != dir || last_held_generation_ != dst_.Generation()) {
      const int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return nullptr;
      last_held_dir_ = std::make_shared<Fd>(dup);
      last_held_fd_ = dir;
      last_held_generation_ = dst_.Generation();
    }
    return last_held_dir_;
  }

  // The flush group of the file system of dir, made (its syncfs descriptor opened) on first use.
  std::size_t GroupFor(int dir, const HeldTree::FolderFacts& facts) {
    for (std::size_t i = 0; i < groups_.size(); ++i)
      if (facts.device != 0 && groups_[i].device == facts.device) return i;
    FlushGroup& g = groups_.emplace_back();
    g.device = facts.device;
    if (facts.local_disk && facts.device != 0)
      g.sync = Fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    return groups_.size() - 1;
  }

  // The folder that is to hold to, making missing folders (like from's) on demand. -1 with *err.
  int DestFolder(const TreePath& from, const TreePath& to, std::string_view to_folder,
                 std::string* err) {
    bool at_root = false;
    int fd = dst_.Folder(to.root, to_folder, &at_root);
    if (fd >= 0) return fd;
    if (errno != ENOENT) {
      if (at_root)
        Fail(err, errno);
      else
        FailBeneath(err, errno);
      return -1;
    }
    const std::size_t fs = from.rel.rfind(kPathDelim);
    const TreePath folder{to.root, to_folder};
    const TreePath model{from.root, fs == std::string_view::npos ? "" : from.rel.substr(0, fs)};
    if (!fs_->CreateFolders(folder, err, &model)) return -1;
    fd = dst_.Folder(to.root, to_folder, &at_root);
    if (fd < 0) {
      if (at_root)
        Fail(err, errno);
      else
        FailBeneath(err, errno);
    }
    return fd;
  }

  // Recreates the link leaf of src_dir (described by st) at to: straight at its name when that
  // is to be new (symlinkat never replaces), else under a temporary name renamed over it.
  CopyOutcome CopyLink(int src_dir, const std::string& leaf, const struct stat& st,
                       const TreePath& from, const TreePath& to, std::string_view to_folder,
                       const std::string& to_leaf, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) {
    std::string target_text;
    if (!ReadLinkAt(src_dir, leaf, &target_text, err)) return CopyOutcome::kFailed;
    if (progress && !progress(0, 0)) return CopyOutcome::kCancelled;
    const int dir = DestFolder(from, to, to_folder, err);
    if (dir < 0) return CopyOutcome::kFailed;
    const std::string name = target == CopyTarget::kNew ? to_leaf : TempName();
    if (::symlinkat(target_text.c_str(), dir, name.c_str()) != 0) {
      const int e = errno;
      Fail(err, e);
      return e == EEXIST && target == CopyTarget::kNew ? CopyOutcome::kTargetExists
                                                       : CopyOutcome::kFailed;
    }
    if (MayChown()) ::fchownat(dir, name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (target == CopyTarget::kNew) return CopyOutcome::kCopied;
    if (::renameat(dir, name.c_str(), dir, to_leaf.c_str()) != 0) {
      Fail(err, errno);
      ::unlinkat(dir, name.c_str(), 0);
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
  }

  PosixFileSystem* fs_;
  const bool may_hold_;
  HeldTree src_;
  HeldTree dst_;
  std::vector<HeldCopy> held_;
  std::vector<FlushGroup> groups_;
  std::int64_t held_bytes_ = 0;
  std::shared_ptr<Fd> last_held_dir_;       // HeldFolder's last answer, for dst_'s folder:
  int last_held_fd_ = -1;                   // this descriptor
  std::uint64_t last_held_generation_ = 0;  // in this generation of dst_
};

CopyOutcome PosixFileSystem::CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                                      const CopyProgressFn& progress, std::string* err) {
  return PosixCopySession(this, false).CopyFile(from, to, target, progress, err);
}

std::unique_ptr<CopySession> PosixFileSystem::NewCopySession() {
  return std::make_unique<PosixCopySession>(this, true);
}

}  // namespace

void SetOpenat2DisabledForTesting(bool disabled) { g_openat2_disabled.store(disabled); }

void SetTmpfileDisabledForTesting(bool disabled) { g_tmpfile_disabled.store(disabled); }

void SetRenameNoReplaceDisabledForTesting(bool disabled) { g_noreplace_disabled.store(disabled); }

void SetHardLinksDisabledForTesting(bool disabled) { g_links_disabled.store(disabled); }

void SetCopyHoldingEnabled(bool enabled) { g_holding_enabled.store(enabled); }

bool CopyHoldingEnabled() { return g_holding_enabled.load(); }

bool IsStaleTemporaryName(std::string_view name) {
  if (!IsTemporaryName(name)) return false;
  name.remove_prefix(kTempPrefix.size());
  // "<pid>-<start>-<n>"; names of an older form (no start time) count by pid alone.
  long pid = 0;
  std::uint64_t start = 0;
  std::size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') pid = pid * 10 + (name[i++] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-' || pid <= 0) return false;
  std::size_t j = ++i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9')
    start = start * 10 + (name[i++] - '0');
  const bool has_start = i > j && i < name.size() && name[i] == '-';
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // The pid is in use: by the writer, unless that process started at another moment.
  if (!has_start) return false;
  const std::uint64_t now_start = ProcessStartTime(pid);
  return now_start != 0 && now_start != start;
}

namespace {

PosixFileSystem* Posix() {
  static PosixFileSystem* fs = new PosixFileSystem;
  return fs;
}

}  // namespace

FileSystem* LocalFileSystem() { return Posix(); }

std::string NewTempName() { return TempName(); }

int OpenLocalSource(const TreePath& p, struct stat* st, std::string* err) {
  int fd = OpenTreePath(p, O_RDONLY | O_NONBLOCK, err);
  if (fd < 0) return -1;
  int e = 0;
  if (::fstat(fd, st) != 0)
    e = errno;
  else if (!S_ISREG(st->st_mode))
    e = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
  if (e != 0) {
    ::close(fd);
    Fail(err, e);
    errno = e;
    return -1;
  }
  return fd;
}

CopyOutcome WriteLocalFileThroughTemp(const TreePath& to, CopyTarget target, mode_t mode,
                                      const struct timespec& mtime,
                                      const std::function<CopyOutcome(int fd)>& fill,
                                      std::string* err) {
  if (IsSharePath(to.root)) {
    Fail(err, EREMOTE);
    return CopyOutcome::kFailed;
  }
  return Posix()->WriteThroughTemp(to, target, mode, mtime, fill, err);
}

}  // namespace zemlo
