/*
 * Fills a buffer with random bytes from the kernel, through getrandom first and /dev/urandom when
 * that falls short.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_random.h"

namespace zemlo {

namespace {

bool ReadUrandom(char* out, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return got == n;
}

}  // namespace

bool SystemRandomBytes(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // After a shortfall the whole buffer is filled again from its start, so false means neither
  // source gave all n bytes.
  return got == n || ReadUrandom(out, n);
}

}  // namespace zemlo
