// The local (POSIX) file system. Listings read the folder through one open descriptor and look
// items up relative to it with fstatat, so no path is rebuilt per entry, and folders are never
// looked up at all when the listing already says what they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/file_system.h"

namespace zemlo {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  out.push_back(kPathDelim);
  out.append(name);
  return out;
}

std::string ParentFolder(std::string_view path) {
  std::size_t pos = path.find_last_of(kPathDelim);
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos));
}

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

std::string ParentOf(const std::string& path) {
  auto pos = path.find_last_of(kPathDelim);
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

bool ReadLinkText(const std::string& path, std::string* target, std::string* err) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(err, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// A name for the temporary file of a copy, unique within the process and unlikely to meet
// another process's: ".zemlo-tmp-<pid>-<counter>-<random>".
std::string TempNameIn(const std::string& folder) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const std::string pid = std::to_string(::getpid());
  std::string name = ".zemlo-tmp-" + pid + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                     std::to_string(rng() & 0xffffff);
  return folder == "/" ? "/" + name : JoinPath(folder, name);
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

// Copies the content of in to out, in chunks, calling progress between chunks. The copy ends at
// the size the source had when it was opened (or earlier, at its end), so a file that is being
// appended to is copied as it was at that moment.
CopyOutcome CopyContent(int in, int out, std::int64_t total, const CopyProgressFn& progress,
                        std::string* err) {
  std::int64_t done = 0;
  bool use_cfr = true;
  std::vector<char> buf;
  while (done < total) {
    ssize_t n;
    if (use_cfr) {
      n = ::copy_file_range(
          in, nullptr, out, nullptr,
          static_cast<std::size_t>(std::min<std::int64_t>(kCopyChunk, total - done)), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        // Not supported between these files: fall back to read/write from where we are.
        use_cfr = false;
        continue;
      }
    } else {
      if (buf.empty()) buf.resize(1u << 20);
      n = ::read(in, buf.data(),
                 static_cast<std::size_t>(std::min<std::int64_t>(buf.size(), total - done)));
      if (n > 0) {
        ssize_t off = 0;
        while (off < n) {
          ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
          if (w < 0) {
            if (errno == EINTR) continue;
            Fail(err, errno);
            return CopyOutcome::kFailed;
          }
          off += w;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (n == 0) break;
    done += n;
    if (progress && !progress(total, done)) return CopyOutcome::kCancelled;
  }
  return CopyOutcome::kCopied;
}

class PosixFileSystem final : public FileSystem {
 public:
  bool ListFolder(const std::string& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(err, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int e = errno;
      ::close(fd);
      return Fail(err, e);
    }
    bool ok = true;
    DirItem item;
    for (;;) {
      errno = 0;
      struct dirent* de = ::readdir(dir);
      if (!de) {
        if (errno != 0) ok = Fail(err, errno);
        break;
      }
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      item = DirItem{};
      item.name = name;
      if (de->d_type == DT_DIR) {
        item.kind = ItemKind::kDirectory;
      } else if (de->d_type == DT_FIFO || de->d_type == DT_SOCK || de->d_type == DT_CHR ||
                 de->d_type == DT_BLK) {
        item.kind = ItemKind::kOther;
      } else {
        // Regular files, links and file systems that do not fill d_type need a look-up.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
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
      if (!fn(item)) break;
    }
    ::closedir(dir);
    return ok;
  }

  bool FolderExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool CreateFolders(const std::string& path, std::string* err) override {
    if (path.empty()) return Fail(err, ENOENT);
    if (FolderExists(path)) return true;
    // Walk down from the first missing level.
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

  bool RemoveFolder(const std::string& path, std::string* err) override {
    if (::rmdir(path.c_str()) != 0) return Fail(err, errno);
    return true;
  }

  bool DeleteFile(const std::string& path, std::string* err) override {
    if (::unlink(path.c_str()) != 0) return Fail(err, errno);
    return true;
  }

  bool MoveFile(const std::string& from, const std::string& to, std::string* err) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(err, errno);
    return true;
  }

  bool IsReadOnly(const std::string& path, bool* read_only, std::string* err) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(err, errno);
    *read_only = (st.st_mode & S_IWUSR) == 0;
    return true;
  }

  bool ClearReadOnly(const std::string& path, std::string* err) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(err, errno);
    if (S_ISLNK(st.st_mode)) return true;  // a link has no mode of its own to change
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return Fail(err, errno);
    return true;
  }

  bool SetFileTime(const std::string& path, std::int64_t mtime_sec, std::string* err) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime_sec);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(err, errno);
    return true;
  }

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, std::string* err) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ELOOP) {  // a link: its content is its target text
        std::string target;
        if (!ReadLinkText(path, &target, err)) return nullptr;
        return std::make_unique<MemoryReadableFile>(std::move(target));
      }
      Fail(err, errno);
      return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixReadableFile>(fd);
  }

  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
      Fail(err, errno);
      return nullptr;
    }
    return std::make_unique<PosixWritableFile>(fd);
  }

  CopyOutcome CopyFile(const std::string& from, const std::string& to,
                       const CopyProgressFn& progress, std::string* err) override {
    // One open tells a regular file from a link (O_NOFOLLOW fails on a link with ELOOP), and
    // fstat on the open file gives its size, mode and times: no separate look-up by path.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) {
      if (errno == ELOOP) return CopyLink(from, to, progress, err);
      Fail(err, errno);
      return CopyOutcome::kFailed;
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
    std::string tmp;
    Fd out(CreateTemporaryBeside(to, mode, &tmp, err));
    if (out.get() < 0) return CopyOutcome::kFailed;
    CopyOutcome outcome = CopyOutcome::kCancelled;
    if (!progress || progress(st.st_size, 0)) {
      outcome = CopyContent(in.get(), out.get(), st.st_size, progress, err);
    }
    if (outcome == CopyOutcome::kCopied) outcome = FinishCopy(out.release(), mode, st, err);
    if (outcome == CopyOutcome::kCopied && ::rename(tmp.c_str(), to.c_str()) != 0) {
      Fail(err, errno);
      outcome = CopyOutcome::kFailed;
    }
    if (outcome != CopyOutcome::kCopied) ::unlink(tmp.c_str());
    return outcome;
  }

 private:
  // Creates a new temporary file in the folder of path (creating missing folders when the first
  // attempt finds none), with the given mode as far as the umask allows. Returns the descriptor
  // and stores the temporary's path in *tmp; -1 with *err on failure.
  int CreateTemporaryBeside(const std::string& path, mode_t mode, std::string* tmp,
                            std::string* err) {
    const std::string folder = ParentOf(path);
    *tmp = TempNameIn(folder);
    int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == ENOENT && CreateFolders(folder, err)) {
      fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }
    if (fd < 0) Fail(err, errno);
    return fd;
  }

  // Gives a complete copy its mode (when the umask took bits away) and the source's times, and
  // closes it.
  static CopyOutcome FinishCopy(int fd, mode_t mode, const struct stat& st, std::string* err) {
    Fd out(fd);
    if ((mode & ~ProcessUmask()) != mode && ::fchmod(out.get(), mode) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (::close(out.release()) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
  }

  CopyOutcome CopyLink(const std::string& from, const std::string& to,
                       const CopyProgressFn& progress, std::string* err) {
    struct stat st;
    std::string target;
    if (::lstat(from.c_str(), &st) != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    if (!ReadLinkText(from, &target, err)) return CopyOutcome::kFailed;
    if (progress && !progress(0, 0)) return CopyOutcome::kCancelled;
    std::string tmp = TempNameIn(ParentOf(to));
    int rc = ::symlink(target.c_str(), tmp.c_str());
    if (rc != 0 && errno == ENOENT && CreateFolders(ParentOf(to), err)) {
      rc = ::symlink(target.c_str(), tmp.c_str());
    }
    if (rc != 0) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
      Fail(err, errno);
      ::unlink(tmp.c_str());
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
  }
};

}  // namespace

FileSystem* FileSystem::Default() {
  static PosixFileSystem* fs = new PosixFileSystem;
  return fs;
}

}  // namespace zemlo
