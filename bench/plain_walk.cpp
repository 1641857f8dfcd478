// The floor of a scan: both trees walked side by side, one thread each, with nothing but the
// system calls a scan cannot do without -- open each folder, read its entries, one statx per
// entry (type, size, modification time) -- and no list kept. It is the peer the scan+compare
// figure is held against: what is left above it is sorting, comparing and bookkeeping.
//   plain_walk <left> <right> [runs]     prints each run, then "median: S s  entries: N"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Walks the folder open as dir (closed here); adds the entries seen to *entries.
void Walk(int dir, long* entries) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return;
  }
  std::vector<int> subfolders;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' &&
        (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) {
      continue;
    }
    struct statx sx;
    if (::statx(::dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0) {
      continue;
    }
    ++*entries;
    if (S_ISDIR(sx.stx_mode)) {
      const int sub = ::openat(::dirfd(d), e->d_name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) subfolders.push_back(sub);
    }
  }
  ::closedir(d);
  for (int sub : subfolders) Walk(sub, entries);
}

long WalkTree(const char* root) {
  long entries = 0;
  const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) Walk(fd, &entries);
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plain_walk <left> <right> [runs]\n");
    return 1;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<double> times;
  long entries = 0;
  for (int r = 0; r < runs; ++r) {
    long left = 0, right = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] { right = WalkTree(argv[2]); });
    left = WalkTree(argv[1]);
    other.join();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    times.push_back(s);
    entries = left + right;
    std::printf("run %d: %.3f s  entries: %ld\n", r + 1, s, entries);
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 ? times[times.size() / 2]
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median: %.3f s  entries: %ld\n", median, entries);
  return 0;
}
