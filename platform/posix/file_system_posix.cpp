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
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// makes it unique within the process, pid and start time across processes.
std::string TempName() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::string stem = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                                  std::to_string(ProcessStartTime(::getpid())) + "-";
  return stem + std::to_string(counter.fetch_add(1));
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
// looking up an existing name there under other letters: 1 yes, 0 no, -1 when no name in it could
// tell (an empty folder, names without letters).
int LookUpUnderOtherLetters(int dir) {
  Fd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (list.get() < 0) return -1;
  DIR* d = ::fdopendir(list.get());
  if (!d) return -1;
  list.release();
  int answer = -1;
  int looked = 0;
  while (answer < 0 && looked < 64) {
    const struct dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string other(ent->d_name);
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
    struct stat named, found;
    if (::fstatat(::dirfd(d), ent->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (::fstatat(::dirfd(d), other.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) answer = 0;
      continue;
    }
    answer = found.st_ino == named.st_ino && found.st_dev == named.st_dev ? 1 : 0;
  }
  ::closedir(d);
  return answer;
}

// How the local folder root treats names: from the type of its file system, the case-folding
// flag of the folder (ext4, F2FS) and, where neither tells, a look-up of one of its names under
// other letters. Nothing is written.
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
    (void)target;  // stub: exclusive creation comes next
    OpenedParent a, b;
    if (!OpenParent(from, &a, err) || !OpenParent(to, &b, err)) return false;
    if (::renameat(a.parent.get(), a.leaf.c_str(), b.parent.get(), b.leaf.c_str()) != 0)
      return Fail(err, errno);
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
    OpenedParent op;
    if (!OpenParent(path, &op, err)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime_sec);
    times[1].tv_nsec = 0;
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
  CopyOutcome WriteThroughTemp(const TreePath& to, mode_t mode, const struct timespec& mtime,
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
      struct timespec times[2] = {mtime, mtime};
      if (::futimens(out.get(), times) != 0 || ::close(out.release()) != 0) {
        Fail(err, errno);
        outcome = CopyOutcome::kFailed;
      }
    }
    if (outcome == CopyOutcome::kCopied &&
        ::renameat(dst.parent.get(), tmp.c_str(), dst.parent.get(), dst.leaf.c_str()) != 0) {
      Fail(err, errno);
      outcome = CopyOutcome::kFailed;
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
bool CloseReportsNoWriteError(int dir) {
  const unsigned long type = FileSystemType(dir);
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
    quiet_close_fd_ = -1;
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
      if (root_.get() < 0) return -1;
      root_path_.assign(root);
    }
    return root_.get();
  }

  // CloseReportsNoWriteError for dir, a folder this tree returned: asked of the file system
  // once per folder held, not once per copy.
  bool CloseQuietIn(int dir) {
    if (dir != quiet_close_fd_) {
      quiet_close_fd_ = dir;
      quiet_close_ = CloseReportsNoWriteError(dir);
    }
    return quiet_close_;
  }

  // Forgets the folder and the root (their descriptors close).
  void Drop() {
    quiet_close_fd_ = -1;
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
  int quiet_close_fd_ = -1;  // the folder CloseQuietIn last answered for
  bool quiet_close_ = false;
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

// Whether the old files replaced in dir are worth holding through the rename: on the local disk
// file systems, where freeing a file's blocks can wait for the disk. Not elsewhere: an NFS client,
// for one, keeps a file that is still referenced under a temporary name until it is closed.
bool HoldsOldFiles(int dir) { return IsLocalDiskType(FileSystemType(dir)); }

// Renames tmp over leaf, both in dir. On a local disk the file that leaf named is held through
// the rename and, when that took its last name, handed to OldFileReleases() to be closed there:
// freeing its blocks can wait for the disk (see release_queue_posix.h), and the caller need not.
// Returns 0, or -1 with errno.
int RenameOverReleasingOld(int dir, const char* tmp, const char* leaf) {
  const int old = HoldsOldFiles(dir) ? ::openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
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

// The local copies. A one-off session serves FileSystem::CopyFile; a copy worker keeps one for
// all its copies, so that the files of one folder are copied between two folders opened once.
class PosixCopySession final : public CopySession {
 public:
  explicit PosixCopySession(PosixFileSystem* fs) : fs_(fs) {}
  // A session's copies are done only when the old files they replaced are released.
  ~PosixCopySession() override { OldFileReleases().Drain(); }

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    (void)target;  // stub: exclusive creation comes next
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
          return CopyLink(src_dir, from_leaf, lst, from, to, to_folder, to_leaf, progress, err);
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
    return CopyInto(in.get(), st, mode, dst_dir, dst_.CloseQuietIn(dst_dir), to_leaf, progress,
                    err);
  }

 private:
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

  // Writes the content of in (described by st) as leaf in the folder dir, with mode.
  // close_quiet: closing a file in dir cannot report a write error (CloseReportsNoWriteError).
  static CopyOutcome CopyInto(int in, const struct stat& st, mode_t mode, int dir, bool close_quiet,
                              const std::string& leaf, const CopyProgressFn& progress,
                              std::string* err) {
    // An unnamed file in the destination folder (O_TMPFILE) is given its name only when
    // complete: a failed or cancelled copy leaves nothing behind, and a new file costs no
    // temporary name and no rename. Where the file system cannot make unnamed files, the copy
    // is written under a temporary name instead.
    Fd out(-1);
    if (!g_tmpfile_disabled.load(std::memory_order_relaxed)) {
      out = Fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      if (out.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        Fail(err, errno);
        return CopyOutcome::kFailed;
      }
    }
    std::string tmp;
    if (out.get() < 0) {
      tmp = TempName();
      out = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (out.get() < 0) {
        Fail(err, errno);
        return CopyOutcome::kFailed;
      }
    }
    CopyOutcome outcome = CopyOutcome::kCancelled;
    if (!progress || progress(st.st_size, 0)) {
      outcome = CopyContent(in, out.get(), st, progress, err);
    }
    // A source whose size or time moved while it was read was being written to: the copy keeps
    // the time the source had when it was opened, so that the next comparison finds it older.
    const bool changed = outcome == CopyOutcome::kCopied && SourceChanged(in, st);
    if (outcome == CopyOutcome::kCopied) outcome = SetCopyAttributes(out.get(), mode, st, err);
    if (outcome == CopyOutcome::kCopied && tmp.empty()) {
      // Named where no file stands yet. When one appeared meanwhile, the complete copy gets a
      // temporary name and is renamed over it, as an existing file always is.
      if (LinkUnnamed(out.get(), dir, leaf.c_str()) == 0) {
        // Where close may fail (and the copy then be incomplete), the new file is known by its
        // inode first, so that its name can go again only while it still names this file.
        struct stat made;
        const bool known = !close_quiet && ::fstat(out.get(), &made) == 0;
        if (::close(out.release()) != 0) {
          // The copy may be incomplete: its name goes again, but only while it still names
          // this very file.
          const int e = errno;
          struct stat now;
          if (known && ::fstatat(dir, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
              now.st_ino == made.st_ino && now.st_dev == made.st_dev)
            ::unlinkat(dir, leaf.c_str(), 0);
          Fail(err, e);
          return CopyOutcome::kFailed;
        }
        return changed ? CopyOutcome::kCopiedChanged : CopyOutcome::kCopied;
      }
      if (errno != EEXIST) {
        Fail(err, errno);
        return CopyOutcome::kFailed;
      }
      tmp = TempName();
      if (LinkUnnamed(out.get(), dir, tmp.c_str()) != 0) {
        Fail(err, errno);
        return CopyOutcome::kFailed;
      }
    }
    if (outcome == CopyOutcome::kCopied && ::close(out.release()) != 0) {
      Fail(err, errno);
      outcome = CopyOutcome::kFailed;
    }
    if (outcome == CopyOutcome::kCopied &&
        RenameOverReleasingOld(dir, tmp.c_str(), leaf.c_str()) != 0) {
      Fail(err, errno);
      outcome = CopyOutcome::kFailed;
    }
    if (outcome != CopyOutcome::kCopied && !tmp.empty()) {
      out = Fd(-1);
      ::unlinkat(dir, tmp.c_str(), 0);
    }
    return outcome == CopyOutcome::kCopied && changed ? CopyOutcome::kCopiedChanged : outcome;
  }

  // Recreates the link leaf of src_dir (described by st) at to.
  CopyOutcome CopyLink(int src_dir, const std::string& leaf, const struct stat& st,
                       const TreePath& from, const TreePath& to, std::string_view to_folder,
                       const std::string& to_leaf, const CopyProgressFn& progress,
                       std::string* err) {
    std::string target;
    if (!ReadLinkAt(src_dir, leaf, &target, err)) return CopyOutcome::kFailed;
    if (progress && !progress(0, 0)) return CopyOutcome::kCancelled;
    const int dir = DestFolder(from, to, to_folder, err);
    if (dir < 0) return CopyOutcome::kFailed;
    const std::string tmp = TempName();
    if (::symlinkat(target.c_str(), dir, tmp.c_str()) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (MayChown()) ::fchownat(dir, tmp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dir, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::renameat(dir, tmp.c_str(), dir, to_leaf.c_str()) != 0) {
      Fail(err, errno);
      ::unlinkat(dir, tmp.c_str(), 0);
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
  }

  PosixFileSystem* fs_;
  HeldTree src_;
  HeldTree dst_;
};

CopyOutcome PosixFileSystem::CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                                      const CopyProgressFn& progress, std::string* err) {
  return PosixCopySession(this).CopyFile(from, to, target, progress, err);
}

std::unique_ptr<CopySession> PosixFileSystem::NewCopySession() {
  return std::make_unique<PosixCopySession>(this);
}

}  // namespace

void SetOpenat2DisabledForTesting(bool disabled) { g_openat2_disabled.store(disabled); }

void SetTmpfileDisabledForTesting(bool disabled) { g_tmpfile_disabled.store(disabled); }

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
  (void)target;  // stub: exclusive creation comes next
  return Posix()->WriteThroughTemp(to, mode, mtime, fill, err);
}

}  // namespace zemlo
