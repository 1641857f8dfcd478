// ReplaceFileAtomically on POSIX: a new file beside the target, fsync, rename, fsync of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "cli/run_metrics.h"

namespace zemlo {

namespace {

std::string Reason(int error_number) { return std::generic_category().message(error_number); }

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

// Makes a new file ".zemlo-metrics-XXXXXX" in folder ("" for the current one). O_EXCL with
// O_NOFOLLOW: a link someone placed at that name is never written through. Its descriptor, or -1
// with errno set.
int CreateTempIn(const std::string& folder, std::string* temp_path) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t seed =
      static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = seed + counter.fetch_add(1) * 0xBF58476D1CE4E5B9u;
    bits ^= bits >> 31;
    std::string name = folder + ".zemlo-metrics-";
    for (int i = 0; i < 6; ++i, bits /= 62) name += kChars[bits % 62];
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
      *temp_path = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  const auto fail = [error](int error_number) {
    if (error) *error = Reason(error_number);
    return false;
  };
  if (path.empty() || path.back() == '/') return fail(EISDIR);
  // The folder part with its trailing "/", so that the temporary file is on the same file
  // system as the target and the rename is atomic.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temp_path;
  const int fd = CreateTempIn(folder, &temp_path);
  if (fd < 0) return fail(errno);
  // Readable by all whatever the umask: the collector reads it as its own user.
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  int error_number = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (ok && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    ::unlink(temp_path.c_str());
    return fail(error_number);
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace zemlo
