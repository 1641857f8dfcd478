// The test helpers of temp_dir.h on Windows: std::filesystem over UTF-16 paths, times through
// SetFileTime, no users to drop to.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/locale_info.h"
#include "platform/win/win_text.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace zemlo::testing {

namespace {

// FILETIME value of 1970-01-01 00:00 UTC. FILETIME counts 100-nanosecond ticks from 1601, so this
// offset is added when a Unix time is written and subtracted when one is read.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

fs::path P(const std::string& utf8) { return fs::path(Widen(utf8)); }

std::string U(const fs::path& p) { return Narrow(p.wstring()); }

}  // namespace

TempDir::TempDir() {
  // The process id keeps test processes running at the same time apart, the counter keeps the
  // folders of one process apart.
  static int counter = 0;
  for (;;) {
    const fs::path p =
        fs::temp_directory_path() / (L"zemlo-test-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(++counter));
    // False means that the folder already exists, perhaps left by an earlier process with the same
    // id. The loop then tries the next number, so a test never starts in a folder with old
    // content.
    if (fs::create_directory(p)) {
      path_ = U(p);
      if (!path_.empty() && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files would block the removal.
  for (auto it = fs::recursive_directory_iterator(P(path_), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Clears every attribute, not just read-only. This has to come before remove_all, which
    // reports its errors to ec and throws nothing from the destructor.
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(P(path_), ec);
}

void MakeDirs(const std::string& path) { fs::create_directories(P(path)); }

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(P(path).parent_path());
  // Binary mode keeps "\n" from becoming "\r\n", so sizes and digests match the content given.
  std::ofstream out(P(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file. Use PathExists to
// tell them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(P(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetMtime(const std::string& path, std::int64_t sec, long nsec) {
  // Backup semantics let a folder be opened too, and the reparse point flag stamps a link itself
  // instead of its target.
  HANDLE h = CreateFileW(P(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // With sec 1 and nsec 500 this is 10000000 + 5 ticks past the epoch offset. Anything below 100
  // ns is lost.
  const std::int64_t ticks = sec * 10000000 + nsec / 100 + kEpochDifference;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  const bool ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("SetFileTime failed on " + path);
}

// Whole seconds since 1970, the fraction dropped, or -1 when the attributes cannot be read.
std::int64_t Mtime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(P(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  return (ticks - kEpochDifference) / 10000000;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(P(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(P(folder), ec)) out.push_back(U(e.path().filename()));
  // Directory order is unspecified, so the names are sorted to let tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(P(root), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Plain folders are left out, so an empty one leaves no trace in the result. is_directory
    // follows links, hence the second test, which lets a link to a folder through.
    if (!it->is_directory(ec) || it->is_symlink()) {
      out.push_back(U(fs::relative(it->path(), P(root))));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fields are taken as UTC, with no time zone applied: Utc(1970, 1, 2, 0, 0, 0) gives 86400.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kEpochDifference) / 10000000;
}

DecimalSeparatorScope::DecimalSeparatorScope(char sep) { SetDecimalSeparatorForTesting(sep); }

// Sets a fixed value, not the separator in force before, so an inner scope does not bring back
// that of an outer one.
DecimalSeparatorScope::~DecimalSeparatorScope() { SetDecimalSeparatorForTesting('\0'); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is saved before _putenv_s replaces it. If there was none, old_ stays unset and
  // the destructor removes the variable.
  if (const char* old = std::getenv(name)) old_ = old;
  // _putenv_s removes a variable given an empty value, so a null value and "" both unset it.
  _putenv_s(name, value ? value : "");
}

ScopedEnv::~ScopedEnv() { _putenv_s(name_, old_ ? old_->c_str() : ""); }

bool RunningAsRoot() { return false; }

void SetReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(P(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(P(path).c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    throw std::runtime_error("cannot make read-only: " + path);
  }
}

bool IsReadOnlyFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(P(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("cannot examine " + path);
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  std::wstring text = Widen(target);
  // The text is stored in the link as it stands, and Windows does not take "/" as a separator in a
  // relative link.
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // A link to a folder is made as one, the system's links know what they lead to.
  const fs::path resolved = P(link).parent_path() / fs::path(text);
  std::error_code ec;
  // Lets an account without the symbolic link privilege create links when Developer Mode is on.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (fs::is_directory(resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(P(link).c_str(), text.c_str(), flags) != 0;
}

bool MakeFifo(const std::string&) { return false; }

std::string ReadSymlink(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(P(path), ec);
  return ec ? std::string() : U(target);
}

bool SymlinksShown() {
  // Tried once per process with a real link, since whether links can be made depends on the
  // account and the system. Later calls return the stored answer.
  static const bool shown = [] {
    TempDir dir;
    WriteFile(dir / "t", "t");
    if (!MakeSymlink("t", dir / "l")) return false;
    // GetFileAttributesW describes the link itself, not "t", so the reparse bit shows whether the
    // link is visible as one.
    const DWORD attributes = GetFileAttributesW(P(dir / "l").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }();
  return shown;
}

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// Windows has no user to drop to here: fn runs in this process.
int RunUnprivileged(const std::function<int()>& fn, const std::vector<std::string>&) {
  return fn();
}

}  // namespace zemlo::testing
