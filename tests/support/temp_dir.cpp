/*
 * Builds and examines real files for tests with std::filesystem and POSIX calls. Helpers that
 * write a file or set its time or mode throw on failure, so a test does not go on with a wrong
 * setup, while most lookups report a missing item in their result. The scope objects change the
 * environment or the number format of the whole process and undo it in their destructors, so they
 * must not overlap between threads.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/locale_info.h"

namespace fs = std::filesystem;

namespace zemlo::testing {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zemlo-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the X's in the string's own buffer, which is why tmpl
  // is not const.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so that read-only folders do not block the removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Changing permissions follows links and could reach a file outside this tree. A folder gets
    // its rights here before the increment that descends into it.
    if (!it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string; PathExists tells a missing file from an
// empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetMtime(const std::string& path, std::int64_t sec, long nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = nsec;
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed on " + path);
}

std::int64_t Mtime(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

// lstat looks at the link itself, so a dangling link counts as existing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_directory follows links, hence the second test: a link to a folder is listed as an entry
    // and not entered. Empty folders do not appear at all.
    if (!it->is_directory(ec) || it->is_symlink()) {
      out.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm ignores TZ and carries excess fields over: Utc(2021, 2, 29, 0, 0, 0) is 1 March.
  return static_cast<std::int64_t>(::timegm(&tm));
}

DecimalSeparatorScope::DecimalSeparatorScope(char sep) { SetDecimalSeparatorForTesting(sep); }

// Passes a fixed value, not the previous separator, so these scopes are not for nesting.
DecimalSeparatorScope::~DecimalSeparatorScope() { SetDecimalSeparatorForTesting('\0'); }

// The old value is copied before the change, as setenv may invalidate getenv's pointer. The name
// is kept only as a pointer and must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

bool RunningAsRoot() { return ::geteuid() == 0; }

bool UnderWine() { return false; }

void SetReadOnly(const std::string& path) {
  if (::chmod(path.c_str(), 0444) != 0) throw std::runtime_error("chmod failed on " + path);
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  // Looks at the owner's bit alone, so mode 0444 counts as read-only even for root, who could
  // still write.
  return (st.st_mode & S_IWUSR) == 0;
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string ReadSymlink(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating null, so the length comes from n.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool SymlinksShown() { return true; }

int RunUnprivileged(const std::function<int()>& fn, const std::vector<std::string>& owned) {
  constexpr uid_t kNobody = 65534;
  if (!RunningAsRoot()) return fn();
  for (const std::string& root : owned) {
    std::error_code ec;
    ::lchown(root.c_str(), kNobody, kNobody);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      ::lchown(it->path().c_str(), kNobody, kNobody);
    }
  }
  // Otherwise the child would inherit pending output and could print it a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups go first: after setuid the process no longer has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(254);
    ::_exit(fn() & 0xff);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 255;
  // The exit code has eight bits, so 256 from fn would arrive as 0; 254 also means that dropping
  // privileges failed. What fn changes in memory stays in the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace zemlo::testing
