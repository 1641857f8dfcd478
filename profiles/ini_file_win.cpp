// Profile files on Windows: reading a regular file with a size limit, and saving through a
// temporary file beside the target that replaces it with MoveFileExW (symbolic links followed to
// the file they lead to, the replaced file's attributes kept).
#include <windows.h>
// winioctl.h needs the types of windows.h first.
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win/reparse_win.h"
#include "platform/win/win_text.h"
#include "profiles/ini.h"
#include "profiles/ini_file.h"

namespace zemlo {

namespace {

// The folder part of path ("\" and "/" both separate); "." when it has none.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD part = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), part, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Errors that say no temporary file can be made (or moved) beside the target, while the target
// itself may still be writable.
bool NoRoomBeside(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_WRITE_PROTECT;
}

// Where the symbolic link at path leads, as its text says (a relative text taken from the link's
// folder). False when path is no symbolic link (a junction or another kind of reparse point
// included) or its data cannot be read.
bool ReadSymlink(const std::string& path, std::string* target) {
  HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<char> data;
  DWORD code = 0;
  const bool ok = ReadReparseData(h, &data, &code);
  CloseHandle(h);
  LinkData parsed;
  if (!ok || !ParseLinkData(data, &parsed) || parsed.tag != IO_REPARSE_TAG_SYMLINK) return false;
  const bool relative = parsed.relative;
  // An absolute link is read from its print name; the substitute name carries "\??\".
  std::wstring text = relative || parsed.print.empty() ? parsed.substitute : parsed.print;
  if (text.starts_with(L"\\??\\")) text = text.substr(4);
  const std::string link = Narrow(text);
  if (!relative) {
    *target = link;
  } else {
    const std::size_t slash = path.find_last_of("\\/");
    *target = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return true;
}

// The file a save must write: path itself, or, when path is a symbolic link, the end of its chain
// of links. A dangling link gives the missing file it names, which the save then creates. False
// on a loop.
bool ResolveLinks(const std::string& path, std::string* target) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    const DWORD attributes = GetFileAttributesW(Widen(current).c_str());
    std::string next;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !ReadSymlink(current, &next)) {
      *target = current;
      return true;
    }
    current = next;
  }
  return false;
}

// The attributes a saved file keeps from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool WriteInPlace(const std::wstring& path, std::string_view text, DWORD* code) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *code = GetLastError();
    return false;
  }
  bool ok = WriteAll(h, text) && FlushFileBuffers(h);
  *code = GetLastError();
  CloseHandle(h);
  return ok;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string* content,
                     ReadFailure* failure, std::string* err) {
  content->clear();
  auto fail = [&](ReadFailure kind, DWORD code) {
    *failure = kind;
    if (err) *err = kind == ReadFailure::kSystem ? WindowsErrorText(code) : std::string();
    return false;
  };
  auto fail_code = [&](DWORD code) {
    return fail(
        code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME
            ? ReadFailure::kMissing
            : ReadFailure::kSystem,
        code);
  };
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A device ("\\.\NUL") may have no attributes to give; opening it tells what it is.
    const DWORD code = GetLastError();
    if (code != ERROR_BAD_DEV_TYPE) return fail_code(code);
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(ReadFailure::kNotRegular, 0);
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_code(GetLastError());
  auto close_and_fail = [&](ReadFailure kind, DWORD code) {
    CloseHandle(h);
    content->clear();
    return fail(kind, code);
  };
  if (GetFileType(h) != FILE_TYPE_DISK) return close_and_fail(ReadFailure::kNotRegular, 0);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return close_and_fail(ReadFailure::kSystem, GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > max_size) {
    return close_and_fail(ReadFailure::kTooLarge, 0);
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      return close_and_fail(ReadFailure::kSystem, GetLastError());
    }
    if (n == 0) break;
    if (content->size() + n > max_size) return close_and_fail(ReadFailure::kTooLarge, 0);
    content->append(buffer, n);
  }
  CloseHandle(h);
  *failure = ReadFailure::kNone;
  return true;
}

std::string NotRegularReason(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
             ? "Is a directory"
             : "Not a regular file";
}

bool WriteTextFileSafely(const std::string& path, std::string_view text, std::string* err) {
  auto fail = [err](DWORD code) {
    if (err) *err = WindowsErrorText(code);
    return false;
  };
  // Through links to the file they lead to, as on POSIX: the link stays a link.
  std::string resolved;
  if (!ResolveLinks(path, &resolved)) return fail(ERROR_CANT_RESOLVE_FILENAME);
  const std::string folder = FolderOf(resolved);
  {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Widen(folder)), ec);
    if (ec) {
      if (err) *err = ec.message();
      return false;
    }
  }
  const std::wstring target = Widen(resolved);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (err) *err = "Is a directory";
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Widen(folder) + L"\\.zmp-tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1));
    // The new file starts with the old one's attributes but read-only, which comes last.
    const DWORD start =
        exists ? attributes & kKeptAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY) : 0;
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    start != 0 ? start : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  DWORD code = 0;
  if (h == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    if (exists && NoRoomBeside(code)) return WriteInPlace(target, text, &code) || fail(code);
    return fail(code);
  }
  bool ok = WriteAll(h, text) && FlushFileBuffers(h);
  code = GetLastError();
  CloseHandle(h);
  // Windows refuses to replace a read-only file, where POSIX looks only at the folder: the
  // attribute goes first and comes back on the new file (or the old one, when that stays).
  const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY);
  if (ok && read_only) {
    SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(temp.c_str());
    if (read_only) SetFileAttributesW(target.c_str(), attributes);
    if (exists && NoRoomBeside(code)) return WriteInPlace(target, text, &code) || fail(code);
    return fail(code);
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return fail(code);
  }
  if (read_only) SetFileAttributesW(target.c_str(), attributes & kKeptAttributes);
  return true;
}

}  // namespace zemlo
