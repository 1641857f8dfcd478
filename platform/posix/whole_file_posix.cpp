// Whole-file writes on POSIX: see whole_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/posix/file_system_internal_posix.h"
#include "platform/whole_file.h"

namespace zemlo {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a write through links must write: path itself, or, when path is a link, the end of its
// chain of links (a relative target is taken from the folder of the link that names it). A
// dangling link gives the missing file it names. False with errno set on a loop or a link that
// cannot be read.
bool ResolveLinks(const std::string& path, std::string* target) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit for one lookup
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed size since lstat
    }
    if (link.starts_with('/')) {
      current = link;
    } else {
      const std::size_t slash = current.find_last_of('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  errno = ELOOP;
  return false;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The widest mode a file that holds a secret may have.
constexpr mode_t kPrivateMode = 0600;
// The mode of a file for readers of any user.
constexpr mode_t kReadableByAllMode = 0644;

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The mode a write gives the file that replaces one of mode existing: the same, without the bits
// beyond 0600 when the text is private. Records in *outcome when that narrowed it.
mode_t KeptMode(mode_t existing, bool private_file, WholeFileOutcome* outcome) {
  const mode_t mode = private_file ? existing & kPrivateMode : existing & 07777;
  if (mode != (existing & 07777)) {
    outcome->narrowed = true;
    outcome->narrowed_how = "its mode from " + OctalMode(existing) + " to " + OctalMode(mode);
  }
  return mode;
}

// Gives the new file behind fd the owner, group and mode of the file it replaces, as far as the
// process may: only the super-user may give a file away, while a member of the old group may still
// keep the group. The mode comes last, as a change of owner clears the set-user-ID bits.
void CopyOwnershipAndMode(int fd, const struct stat& existing, mode_t mode) {
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  (void)::fchmod(fd, mode);
}

// Makes a new temporary file in folder; its descriptor or -1 (errno set). The name does not depend
// on the target's, so a target whose name is near the system's limit still has room for it.
// O_EXCL with O_NOFOLLOW: whatever stands at the name (a link someone planted included) is never
// opened, and the next name is tried. mode is given to open, so the umask applies as for any new
// file (reading the process-wide umask would change it for a moment under other threads' feet).
int CreateTempIn(const std::string& folder, mode_t mode, std::string* temp_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = (folder == "/" ? std::string("/") : folder + "/") + NewTempName();
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      *temp_path = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Errors that say no temporary file can be made (or renamed) beside the target, while the target
// itself may still be writable.
bool NoRoomBeside(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS ||
         error_number == EBUSY || error_number == EXDEV;
}

// Rewrites the existing file at path with text: truncate, write, flush. A private file gets mode
// before the text is written; a file whose mode cannot be narrowed so (one of another owner) is
// left unwritten.
bool WriteInPlace(const std::string& path, std::string_view text, bool private_file, mode_t mode,
                  int* error_number) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error_number = errno;
    return false;
  }
  struct stat st;
  if (private_file &&
      (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0))) {
    *error_number = errno;
    ::close(fd);
    return false;
  }
  bool ok = ::ftruncate(fd, 0) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  *error_number = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error_number = errno;
  }
  return ok;
}

// The rename reaches the disk with its folder.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string* content,
                     ReadFailure* failure, std::string* err) {
  content->clear();
  auto fail = [&](ReadFailure kind, int error_number) {
    *failure = kind;
    if (err) *err = kind == ReadFailure::kSystem ? ErrnoText(error_number) : std::string();
    return false;
  };
  auto fail_errno = [&](int error_number) {
    return fail(error_number == ENOENT || error_number == ENOTDIR ? ReadFailure::kMissing
                                                                  : ReadFailure::kSystem,
                error_number);
  };
  // A stat first, so that devices and FIFOs are never opened at all (opening some devices has
  // effects of its own); the fstat after opening covers a file swapped in between.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(ReadFailure::kNotRegular, 0);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  auto close_and_fail = [&](ReadFailure kind, int error_number) {
    ::close(fd);
    content->clear();
    return fail(kind, error_number);
  };
  if (::fstat(fd, &st) != 0) return close_and_fail(ReadFailure::kSystem, errno);
  if (!S_ISREG(st.st_mode)) return close_and_fail(ReadFailure::kNotRegular, 0);
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
    return close_and_fail(ReadFailure::kTooLarge, 0);
  }
  // Regular files ignore O_NONBLOCK, so the descriptor is read as it is. The limit holds while
  // reading too, for a file that grows meanwhile.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_and_fail(ReadFailure::kSystem, errno);
    }
    if (n == 0) break;
    if (content->size() + static_cast<std::size_t>(n) > max_size) {
      return close_and_fail(ReadFailure::kTooLarge, 0);
    }
    content->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *failure = ReadFailure::kNone;
  return true;
}
std::string NotRegularReason(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ErrnoText(EISDIR)
                                                               : "Not a regular file";
}

bool ReadableByOthers(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string MakePrivateCommand(const std::string& path) {
  // Quoted for the shell only where it needs quoting, so that the usual path reads as it is.
  bool plain = !path.empty();
  for (char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+:@%,=").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return "chmod 600 " + path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "chmod 600 " + quoted + "'";
}

bool WriteWholeFile(const std::string& path, std::string_view text, const WholeFileOptions& options,
                    WholeFileOutcome* outcome, std::string* err) {
  WholeFileOutcome unused;
  if (!outcome) outcome = &unused;
  *outcome = WholeFileOutcome();
  const auto fail = [err, outcome](int error_number) {
    *outcome = WholeFileOutcome();
    if (err) *err = ErrnoText(error_number);
    return false;
  };
  if (path.empty() || path.back() == '/') return fail(EISDIR);
  std::string target = path;
  if (options.link == LinkAtTarget::kFollow && !ResolveLinks(path, &target)) return fail(errno);
  const std::string folder = FolderOf(target);
  if (options.create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.value());
  }
  const bool private_file = options.access == WholeFileAccess::kPrivate;
  const bool readable_by_all = options.access == WholeFileAccess::kReadableByAll;
  // The file the new one takes the place of. A link that is replaced passes nothing on.
  struct stat existing;
  bool exists = ::lstat(target.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode);
  if (exists && S_ISDIR(existing.st_mode)) return fail(EISDIR);
  if (options.link == LinkAtTarget::kFollow && exists && !S_ISREG(existing.st_mode)) {
    return fail(EINVAL);
  }
  if (readable_by_all) exists = false;
  const mode_t mode = exists ? KeptMode(existing.st_mode, private_file, outcome) : 0;
  const bool in_place_allowed = options.rewrite_in_place_when_no_room && exists;
  int error_number = 0;
  std::string temp_path;
  // A file that replaces another, or holds a secret, starts private; a replacement gets the
  // other's mode before it is filled.
  const mode_t start_mode = readable_by_all          ? kReadableByAllMode
                            : exists || private_file ? kPrivateMode
                                                     : 0666;
  const int fd = CreateTempIn(folder, start_mode, &temp_path);
  if (fd < 0) {
    error_number = errno;
    if (in_place_allowed && NoRoomBeside(error_number)) {
      return WriteInPlace(target, text, private_file, mode, &error_number) || fail(error_number);
    }
    return fail(error_number);
  }
  CallWholeFileTempHook(temp_path);
  bool ok = true;
  if (readable_by_all) {
    // Whatever the umask took from the mode given to open.
    ok = ::fchmod(fd, kReadableByAllMode) == 0;
  } else if (exists) {
    CopyOwnershipAndMode(fd, existing, mode);
  }
  ok = ok && WriteAll(fd, text) && ::fsync(fd) == 0;
  error_number = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    ::unlink(temp_path.c_str());
    return fail(error_number);
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    error_number = errno;
    ::unlink(temp_path.c_str());
    // A folder that lets files be made but not replaced (sticky, or the file is mounted over):
    // the existing file is still rewritten where it is.
    if (in_place_allowed && NoRoomBeside(error_number)) {
      return WriteInPlace(target, text, private_file, mode, &error_number) || fail(error_number);
    }
    return fail(error_number);
  }
  SyncFolder(folder);
  return true;
}

}  // namespace zemlo
