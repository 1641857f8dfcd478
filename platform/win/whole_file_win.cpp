// Whole files on Windows (see whole_file.h): reading a regular file with a size limit, the access
// helpers, and writing through a temporary file beside the target that replaces it with
// MoveFileExW (symbolic links followed to the file they lead to or replaced, as asked; the
// replaced file's attributes kept).
#include <windows.h>

#include "platform/whole_file.h"
// winioctl.h and aclapi.h need the types of windows.h first.
#include <aclapi.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/win/file_system_win.h"
#include "platform/win/reparse_win.h"
#include "platform/win/win_text.h"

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

// The user the process runs as: the token's user SID, kept in the buffer.
struct UserSid {
  std::vector<BYTE> buffer;
  PSID sid() const {
    return buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  }
};

bool CurrentUser(UserSid* user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user->buffer.assign(size, 0);
  const bool ok =
      size > 0 && GetTokenInformation(token, TokenUser, user->buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) user->buffer.clear();
  return ok;
}

// An access list that lets the current user alone at the file, protected from the folder's
// inherited entries, and a security descriptor that holds it.
struct PrivateAccess {
  UserSid user;
  std::vector<BYTE> acl_buffer;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;

  PACL acl() { return reinterpret_cast<PACL>(acl_buffer.data()); }

  bool Make() {
    if (!CurrentUser(&user)) return false;
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user.sid());
    acl_buffer.assign(size, 0);
    if (!InitializeAcl(acl(), size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl(), ACL_REVISION, FILE_ALL_ACCESS, user.sid()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return true;
  }
};

// Rewrites the existing file at path with text: truncate, write, flush. private_access: given to
// the file before the text is written; a file whose access cannot be set so is left unwritten.
bool WriteInPlace(const std::wstring& path, std::string_view text, PrivateAccess* private_access,
                  DWORD* code) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | (private_access ? WRITE_DAC : 0), 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *code = GetLastError();
    return false;
  }
  if (private_access) {
    const DWORD set = SetSecurityInfo(
        h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
        nullptr, private_access->acl(), nullptr);
    if (set != ERROR_SUCCESS) {
      *code = set;
      CloseHandle(h);
      return false;
    }
  }
  bool ok = SetEndOfFile(h) && WriteAll(h, text) && FlushFileBuffers(h);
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

bool WriteWholeFile(const std::string& path, std::string_view text, const WholeFileOptions& options,
                    WholeFileOutcome* outcome, std::string* err) {
  WholeFileOutcome unused;
  if (!outcome) outcome = &unused;
  *outcome = WholeFileOutcome();
  auto fail = [err, outcome](DWORD code) {
    *outcome = WholeFileOutcome();
    if (err) *err = WindowsErrorText(code);
    return false;
  };
  if (path.empty() || path.back() == '\\' || path.back() == '/') return fail(ERROR_DIRECTORY);
  const bool follow = options.link == LinkAtTarget::kFollow;
  // Through links to the file they lead to, as on POSIX: the link stays a link.
  std::string resolved = path;
  if (follow && !ResolveLinks(path, &resolved)) return fail(ERROR_CANT_RESOLVE_FILENAME);
  const std::string folder = FolderOf(resolved);
  if (options.create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Widen(folder)), ec);
    if (ec) {
      if (err) *err = ec.message();
      return false;
    }
  }
  const std::wstring target = Widen(resolved);
  const bool readable_by_all = options.access == WholeFileAccess::kReadableByAll;
  DWORD attributes = GetFileAttributesW(target.c_str());
  // A link that is replaced, or a file any user may read, takes nothing over from what stood
  // there.
  if (readable_by_all || (!follow && attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    attributes = INVALID_FILE_ATTRIBUTES;
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (follow && exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (err) *err = "Is a directory";
    return false;
  }
  std::unique_ptr<PrivateAccess> private_access;
  if (options.access == WholeFileAccess::kPrivate) {
    private_access = std::make_unique<PrivateAccess>();
    if (!private_access->Make()) return fail(GetLastError());
    if (exists && ReadableByOthers(resolved)) {
      outcome->narrowed = true;
      outcome->narrowed_how = "its access list to you alone";
    }
  }
  const bool in_place_allowed = options.rewrite_in_place_when_no_room && exists;
  const std::wstring temp_folder =
      Widen(folder.ends_with('\\') || folder.ends_with('/') ? folder : folder + "\\");
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = temp_folder + Widen(NewTempName());
    // The new file starts with the old one's attributes but read-only, which comes last.
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: whatever stands at the name (a link someone
    // planted included) is never opened, and the next name is tried.
    const DWORD start =
        exists ? attributes & kKeptAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY) : 0;
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0,
                    private_access ? &private_access->attributes : nullptr, CREATE_NEW,
                    (start != 0 ? start : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  DWORD code = 0;
  if (h == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    if (in_place_allowed && NoRoomBeside(code))
      return WriteInPlace(target, text, private_access.get(), &code) || fail(code);
    return fail(code);
  }
  CallWholeFileTempHook(Narrow(temp));
  bool ok = WriteAll(h, text) && FlushFileBuffers(h);
  code = GetLastError();
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return fail(code);
  }
  // Windows refuses to replace a read-only file, where POSIX looks only at the folder: the
  // attribute goes first and comes back on the new file (or the old one, when that stays).
  const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY);
  if (read_only) {
    SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(temp.c_str());
    if (read_only) SetFileAttributesW(target.c_str(), attributes);
    if (in_place_allowed && NoRoomBeside(code))
      return WriteInPlace(target, text, private_access.get(), &code) || fail(code);
    return fail(code);
  }
  if (read_only) SetFileAttributesW(target.c_str(), attributes & kKeptAttributes);
  return true;
}

bool ReadableByOthers(const std::string& path) {
  UserSid user;
  if (!CurrentUser(&user)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Widen(path);
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // No access list at all lets everyone in.
  bool readable = dacl == nullptr;
  constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; dacl != nullptr && !readable && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kReading)) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // The user, the system itself and the administrators (who may take any file anyway) do not
    // count as other users.
    if (EqualSid(sid, user.sid()) || IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
      continue;
    }
    readable = true;
  }
  LocalFree(descriptor);
  return readable;
}

std::string MakePrivateCommand(const std::string& path) {
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%\":F";
}

}  // namespace zemlo
