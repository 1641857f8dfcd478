// The floor of a scan: both trees walked with nothing but the system calls a scan cannot do
// without -- open each folder, read its entries, one statx per entry (type, size, modification
// time) -- and no list kept. It is the peer the scan+compare figure is held against: what is left
// above it is sorting, comparing and bookkeeping.
//   plain_walk <left> <right> [runs] [walkers]   prints each run, then "median: S s  entries: N"
// walkers 1 (the default): the two trees side by side, one thread each, each walked depth first.
// walkers N > 1: N threads in all share one stack of folders of both trees; a thread takes a
// folder, reads it, and puts its subfolders on the stack for whichever thread is free. That is
// the floor of a scan that spreads folders over N cores.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the open folder d: one statx per entry, counted in *entries; calls sub(fd of d, name)
// for every subfolder.
template <typename OnSubfolder>
void ReadFolder(DIR* d, long* entries, OnSubfolder sub) {
  while (const dirent* e = ::readdir(d)) {
    if (IsDotOrDotDot(e->d_name)) continue;
    struct statx sx;
    if (::statx(::dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0) {
      continue;
    }
    ++*entries;
    if (S_ISDIR(sx.stx_mode)) sub(::dirfd(d), e->d_name);
  }
}

// The folder open as fd as a DIR (fd closed on failure).
DIR* OpenDir(int fd) {
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return d;
}

int OpenSubfolder(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenRoot(const char* root) { return ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// --- One walker per tree -----------------------------------------------------------------------

// Walks the folder open as fd (closed here): its subfolders are opened while it is read, and
// walked after it is closed.
void Walk(int fd, long* entries) {
  DIR* d = OpenDir(fd);
  if (d == nullptr) return;
  std::vector<int> subfolders;
  ReadFolder(d, entries, [&](int parent, const char* name) {
    const int sub = OpenSubfolder(parent, name);
    if (sub >= 0) subfolders.push_back(sub);
  });
  ::closedir(d);
  for (int sub : subfolders) Walk(sub, entries);
}

long WalkTree(const char* root) {
  long entries = 0;
  const int fd = OpenRoot(root);
  if (fd >= 0) Walk(fd, &entries);
  return entries;
}

long WalkOnePerTree(const char* left, const char* right) {
  long right_entries = 0;
  std::thread other([&] { right_entries = WalkTree(right); });
  const long left_entries = WalkTree(left);
  other.join();
  return left_entries + right_entries;
}

// --- N walkers sharing folders -----------------------------------------------------------------

// An open folder, closed when it has been read and the last job that names it has opened its own
// folder.
struct OpenFolder {
  DIR* dir;
  explicit OpenFolder(DIR* d) : dir(d) {}
  ~OpenFolder() { ::closedir(dir); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
};

// A folder still to read: its name in a parent kept open, so that the open descriptors stay
// bounded by the folders in progress and the parents of those waiting (not one per waiting
// folder), and each open is an openat of one name.
struct FolderJob {
  std::shared_ptr<OpenFolder> parent;  // null for a root: name is then the whole path
  std::string name;
};

class SharedWalk {
 public:
  long Run(const char* left, const char* right, int walkers) {
    stack_.push_back({nullptr, left});
    stack_.push_back({nullptr, right});
    std::vector<long> counts(walkers, 0);
    std::vector<std::thread> threads;
    for (int i = 1; i < walkers; ++i) threads.emplace_back([&, i] { Work(&counts[i]); });
    Work(&counts[0]);
    for (auto& t : threads) t.join();
    long total = 0;
    for (long c : counts) total += c;
    return total;
  }

 private:
  void Work(long* entries) {
    std::vector<FolderJob> found;
    for (;;) {
      FolderJob job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !stack_.empty() || busy_ == 0; });
        if (stack_.empty()) return;  // nothing waiting and nobody reading: the walk is done
        job = std::move(stack_.back());
        stack_.pop_back();
        ++busy_;
      }
      DIR* d = OpenDir(job.parent ? OpenSubfolder(::dirfd(job.parent->dir), job.name.c_str())
                                  : OpenRoot(job.name.c_str()));
      job.parent.reset();
      if (d != nullptr) {
        // The folder stays open while its subfolders wait to be opened by name in it.
        auto self = std::make_shared<OpenFolder>(d);
        ReadFolder(d, entries, [&](int, const char* name) { found.push_back({self, name}); });
      }
      std::lock_guard lock(mutex_);
      --busy_;
      for (auto& f : found) stack_.push_back(std::move(f));
      found.clear();
      // Wake the idle for new folders, and everyone when the last reader found none.
      if (!stack_.empty() || busy_ == 0) ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<FolderJob> stack_;  // last in, first out: depth first, few folders open at once
  int busy_ = 0;                  // threads reading a folder (they may add more)
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plain_walk <left> <right> [runs] [walkers]\n");
    return 1;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int walkers = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 256) : 1;
  std::vector<double> times;
  long entries = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    entries = walkers == 1 ? WalkOnePerTree(argv[1], argv[2])
                           : SharedWalk().Run(argv[1], argv[2], walkers);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    times.push_back(s);
    std::printf("run %d: %.3f s  entries: %ld\n", r + 1, s, entries);
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2
                            ? times[times.size() / 2]
                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median: %.3f s  entries: %ld  walkers: %d\n", median, entries, walkers);
  return 0;
}
