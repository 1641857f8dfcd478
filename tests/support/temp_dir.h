// Test helpers: a temporary folder removed at the end of the test, and small file utilities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace zemlo::testing {

using zemlo::TreePath;

// A path (or part of one) written with "/" in the system's spelling: each "/" becomes kPathDelim,
// so that a test can name what the engine reports ("src" + Native("/sub/a.txt")). Unchanged on
// POSIX.
inline std::string Native(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', kPathDelim);
  return out;
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + kPathDelim + rel, rel written with "/" (see Native).
  std::string operator/(const std::string& rel) const { return path_ + Native("/" + rel); }
  // rel below this folder as a tree path, rel written with "/" (see Native). Where that is the
  // system's separator rel is taken as it is and must outlive its use; elsewhere the folder keeps
  // the respelt copy.
  TreePath At(std::string_view rel) const {
    if constexpr (kPathDelim == '/') {
      return TreePath{path_, rel};
    } else {
      return TreePath{path_, respelt_.emplace_back(Native(rel))};
    }
  }

 private:
  std::string path_;
  mutable std::deque<std::string> respelt_;
};

// Writes content to path, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
// Sets a file's (or link's) modification time, seconds since the epoch.
void SetMtime(const std::string& path, std::int64_t sec, long nsec = 0);
std::int64_t Mtime(const std::string& path);
bool PathExists(const std::string& path);
// Names inside a folder, sorted ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> ListNames(const std::string& folder);
// Every file below root as relative paths, sorted.
std::vector<std::string> ListTree(const std::string& root);

// Runs fn in a child process as the unprivileged user "nobody" (uid and gid 65534) when the
// tests run as root, so that permission checks really apply; the paths in owned (and all below
// them) are given to that user first. Without root, fn runs in this process. Returns what fn
// returned (the child's exit code; 255 when the child did not exit normally). Inside fn, use no
// test assertions: return a code, and let the caller look at the disk afterwards.
int RunUnprivileged(const std::function<int()>& fn, const std::vector<std::string>& owned);
// True when RunUnprivileged will drop privileges (the tests run as root).
bool RunningAsRoot();

// What differs between the systems' files, for the few tests that need it.
#ifdef _WIN32
inline constexpr bool kPosixFiles = false;
#else
// FIFOs, permission bits and a user "nobody" to check them as (RunUnprivileged).
inline constexpr bool kPosixFiles = true;
#endif

// Makes the file read-only: mode 0444 on POSIX, the read-only attribute on Windows.
void SetReadOnly(const std::string& path);
// True when the owner may not write the file (POSIX) or it has the read-only attribute (Windows).
bool IsReadOnlyFile(const std::string& path);
// Makes a symbolic link at link whose text is target (a relative target is kept as written, with
// "/" spelt as the system's separator). False when it cannot be made; see SymlinksShown.
bool MakeSymlink(const std::string& target, const std::string& link);
// Makes a FIFO (mode 0644) at path; false where the system has none (Windows).
bool MakeFifo(const std::string& path);
#ifndef _WIN32
// The permission bits (07777) of path itself, a link not followed; a test failure when it cannot
// be examined.
mode_t ModeOf(const std::string& path);
#endif
// The text of the symbolic link at path; empty when it is none.
std::string ReadSymlink(const std::string& path);
// True when MakeSymlink makes links that listings show as links: always on POSIX; on Windows
// when the process may make them and the file system reports them as reparse points (Wine makes
// them but does not).
bool SymlinksShown();
inline constexpr char kNoSymlinks[] =
    "symbolic links cannot be made here, or are not shown as links (Wine)";

// True when the tests run under Wine, which does not show all of Windows (no network provider;
// symbolic links not reported as reparse points). Always false on POSIX.
bool UnderWine();

// Seconds since the epoch of a UTC date and time.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s);

// Sets the decimal separator of formatted numbers for the life of the object, then goes back to
// the environment's.
class DecimalSeparatorScope {
 public:
  explicit DecimalSeparatorScope(char sep);
  ~DecimalSeparatorScope();
  DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
  DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;
};

// Sets (or, with a null value, removes) an environment variable for the life of the object,
// then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zemlo::testing
