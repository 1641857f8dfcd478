// The local file system on Windows, over the wide-character Win32 API. Paths are UTF-8 inside the
// program and UTF-16 at the system; every path handed to the system is made absolute and given
// the "\\?\" prefix, so that paths longer than MAX_PATH work like any other. UNC paths
// ("\\server\share\...") go through the same calls.
//
// Below a root nothing is followed and nothing is found by path: a reparse point (symbolic link,
// junction, mount point) is an item of its own, listed as a link, never entered, never written
// through. Each level between the root and the item is opened relative to the handle of the level
// above it (NtCreateFile, FILE_OPEN_REPARSE_POINT) and checked on its own handle to be a plain
// folder, and the item is opened, listed, deleted or renamed relative to the last level's handle,
// so that a folder swapped for a junction meanwhile cannot lead outside the root.
#include "platform/win/file_system_win.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/win/reparse_win.h"
#include "platform/win/win_text.h"
#include "platform/win/windows_api.h"
#include "platform/xdg.h"
// winternl.h: NtCreateFile, which opens a name relative to a folder handle.
#include <winternl.h>

namespace zemlo {

std::string ErrnoText(int err) {
  char buf[256] = {};
  strerror_s(buf, sizeof buf, err);
  return buf;
}

namespace {
std::atomic<bool> g_copy_ex_disabled{false};
}  // namespace

void SetCopyFileExDisabledForTesting(bool disabled) { g_copy_ex_disabled.store(disabled); }

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

constexpr std::size_t kCopyChunk = 4u << 20;

bool IsNotEmpty(DWORD code) { return code == ERROR_DIR_NOT_EMPTY; }

// Something holds the name already (STATUS_OBJECT_NAME_COLLISION and its Win32 relatives).
bool IsExisting(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME;
}

// The reason of a failed call: "nothing there", "folder not empty" and "the name is taken" in the
// words the engine knows (ErrnoText(ENOENT), ErrnoText(ENOTEMPTY), ErrnoText(EEXIST)), any other
// code in the system's words.
std::string CodeText(DWORD code) {
  if (IsNotFound(code)) return ErrnoText(ENOENT);
  if (IsNotEmpty(code)) return ErrnoText(ENOTEMPTY);
  if (IsExisting(code)) return ErrnoText(EEXIST);
  return WindowsErrorText(code);
}

bool Fail(std::string* err, DWORD code) {
  if (err) *err = CodeText(code);
  return false;
}

bool FailLast(std::string* err) { return Fail(err, GetLastError()); }

bool FailText(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

const char kThroughLink[] =
    "a link or junction stands in the way below the folder (it is never followed)";
const char kNotAFolder[] = "a file stands in the way below the folder";

// The system form of a path: separators made "\", made absolute, with the long-path prefix
// ("\\?\C:\..." or "\\?\UNC\server\share\...").
std::wstring SystemPath(std::string_view utf8) {
  std::wstring p = Widen(utf8);
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  if (p.starts_with(L"\\\\?\\")) return p;
  if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
  const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    if (m > 0 && m < n) {
      full.resize(m);
      p = std::move(full);
    }
  }
  if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

std::wstring SystemPath(const TreePath& p) {
  std::wstring root = SystemPath(p.root);
  if (p.rel.empty()) return root;
  if (!root.ends_with(L'\\')) root.push_back(L'\\');
  std::wstring rel = Widen(p.rel);
  for (wchar_t& c : rel)
    if (c == L'/') c = L'\\';
  return root + rel;
}

ItemKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ItemKind::kSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ItemKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return ItemKind::kOther;
  return ItemKind::kFile;
}

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

FILETIME FileTimeOf(std::int64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

// Seconds and nanoseconds since the Unix epoch of a FILETIME (UTC); floor division, so that a
// moment before 1970 keeps a nanosecond part in [0, 1e9).
void ToEpoch(const FILETIME& ft, std::int64_t* sec, std::int32_t* nsec) {
  const std::int64_t t = Ticks(ft) - kEpochDifference;
  std::int64_t s = t / 10000000;
  std::int64_t r = t % 10000000;
  if (r < 0) {
    r += 10000000;
    --s;
  }
  *sec = s;
  *nsec = static_cast<std::int32_t>(r * 100);
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Gives up ownership: the caller closes the handle.
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Close() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Opens name, one part of a path, in the folder open on parent, never following a reparse point
// there: the open names the item itself, whatever it is. Nothing is resolved by path, so a folder
// swapped for a junction above parent cannot redirect it. *created (may be null) tells whether
// the open made the item. INVALID_HANDLE_VALUE with the system's error code set on failure.
HANDLE OpenRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, ULONG attributes = 0,
                    bool* created = nullptr) {
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/") != std::wstring_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                       FILE_OPEN_FOR_BACKUP_INTENT,
                   nullptr, 0);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  if (created) *created = io.Information == FILE_CREATED;
  return h;
}

// The attributes of the item open on h, read from the handle itself.
bool AttributesOf(HANDLE h, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  *attributes = info.FileAttributes;
  return true;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Opens the root as the user gave it (links followed: the user chose it).
HANDLE OpenRoot(std::string_view root) {
  return CreateFileW(SystemPath(root).c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Opens the folder part, one level below the folder open on parent, and checks on the open
// handle that it is a plain folder. False with the reason otherwise.
bool OpenLevel(HANDLE parent, std::wstring_view part, Handle* level, std::string* err) {
  level->Reset(
      OpenRelative(parent, part, kFolderAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE));
  if (!level->valid()) {
    const DWORD code = GetLastError();
    return code == ERROR_DIRECTORY ? FailText(err, kNotAFolder) : Fail(err, code);
  }
  DWORD attributes = 0;
  if (!AttributesOf(level->get(), &attributes)) return FailLast(err);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FailText(err, kThroughLink);
  return true;
}

// The parts of a relative path (either separator).
std::vector<std::wstring> Parts(std::string_view rel) {
  std::vector<std::wstring> parts;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t next = rel.find_first_of("\\/", pos);
    if (next == std::string_view::npos) next = rel.size();
    parts.push_back(Widen(rel.substr(pos, next - pos)));
    pos = next + 1;
  }
  return parts;
}

// The folder that holds the last part of p, reached from the root one level at a time: every
// level is opened relative to the one above it, never through a reparse point, and checked to be
// a plain folder on its open handle. What the caller then does to leaf, it does relative to
// parent, so that a level swapped for a junction meanwhile cannot lead it outside the root.
struct Beneath {
  Handle parent;
  std::wstring leaf;
};

std::function<void(const TreePath&)>& AfterWalkHook() {
  static std::function<void(const TreePath&)> hook;
  return hook;
}

bool OpenBeneath(const TreePath& p, Beneath* out, std::string* err) {
  if (p.rel.find('\0') != std::string_view::npos) return Fail(err, ERROR_INVALID_NAME);
  std::vector<std::wstring> parts = Parts(p.rel);
  out->parent.Reset(OpenRoot(p.root));
  if (!out->parent.valid()) return FailLast(err);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Handle level;
    if (!OpenLevel(out->parent.get(), parts[i], &level, err)) return false;
    out->parent.Reset(level.Release());
  }
  out->leaf = std::move(parts.back());
  if (AfterWalkHook()) AfterWalkHook()(p);
  return true;
}

// Opens the item at p itself (a reparse point below the root is opened, not followed).
HANDLE OpenItem(const TreePath& p, DWORD access, DWORD share, std::string* err, ULONG options = 0) {
  if (p.rel.empty()) {
    HANDLE h = CreateFileW(SystemPath(p.root).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) FailLast(err);
    return h;
  }
  Beneath b;
  if (!OpenBeneath(p, &b, err)) return INVALID_HANDLE_VALUE;
  HANDLE h = OpenRelative(b.parent.get(), b.leaf, access, share, FILE_OPEN, options);
  if (h == INVALID_HANDLE_VALUE) FailLast(err);
  return h;
}

// Renames the item open on h (opened with DELETE) to leaf in the folder open on folder. With
// replace a file there is replaced; without it the file system refuses the rename when anything
// holds the name under any spelling it takes for it (ERROR_ALREADY_EXISTS), in the same step as the
// rename, so that nothing that appears there meanwhile is ever replaced.
bool RenameTo(HANDLE h, HANDLE folder, const std::wstring& leaf, bool replace) {
  // NtSetInformationFile itself: SetFileInformationByHandle's FileRenameInfo is not everywhere
  // (Wine 8 refuses it as an invalid parameter).
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + leaf.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, leaf.data(), leaf.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  return true;
}

// Marks the item open on h (opened with DELETE) for removal when its last handle closes.
bool MarkForDeletion(HANDLE h) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFileW = TRUE;  // DeleteFile, renamed by the macro of windows.h where it was declared
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// The full path of the item open on h as the system names it now ("\\?\C:\..." or
// "\\?\UNC\..."), links resolved. False when the system cannot tell.
bool FinalPath(HANDLE h, std::wstring* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = std::move(buffer);
      return true;
    }
    buffer.assign(n + 1, L'\0');
  }
  return false;
}

// What CopyFileExW's progress routine reports to.
struct CopyExProgress {
  const CopyProgressFn* progress;
  std::int64_t done = 0;
  bool cancelled = false;
};

DWORD CALLBACK OnCopyExProgress(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER,
                                LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE, LPVOID data) {
  auto* state = static_cast<CopyExProgress*>(data);
  if (reason != CALLBACK_CHUNK_FINISHED) return PROGRESS_CONTINUE;
  state->done = done.QuadPart;
  if (*state->progress && !(*state->progress)(total.QuadPart, done.QuadPart)) {
    state->cancelled = true;
    return PROGRESS_CANCEL;
  }
  return PROGRESS_CONTINUE;
}

// Sets the attributes of the item open on h (opened with FILE_WRITE_ATTRIBUTES), keeping its times.
bool SetAttributesOf(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
}

// The creation moment of a process (FILETIME ticks), or 0 when it cannot be read.
std::uint64_t ProcessStartTime(DWORD pid, bool* gone) {
  *gone = false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) {
    *gone = GetLastError() == ERROR_INVALID_PARAMETER;
    return 0;
  }
  FILETIME created, exited, kernel, user;
  std::uint64_t start = 0;
  if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
    start = static_cast<std::uint64_t>(Ticks(created));
  }
  DWORD code = 0;
  if (GetExitCodeProcess(h, &code) && code != STILL_ACTIVE) *gone = true;
  CloseHandle(h);
  return start;
}

std::string TempName() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::string stem = [] {
    bool gone = false;
    const DWORD pid = GetCurrentProcessId();
    return std::string(kTempPrefix) + std::to_string(pid) + "-" +
           std::to_string(ProcessStartTime(pid, &gone)) + "-";
  }();
  return stem + std::to_string(counter.fetch_add(1));
}

// The reparse data of the item open on h. False with the system's reason in *err.
bool ReadReparseData(HANDLE h, std::vector<char>* data, std::string* err) {
  DWORD code = 0;
  return zemlo::ReadReparseData(h, data, &code) || Fail(err, code);
}

// The text a reparse point leads to (its print name, else its substitute name), for hashing a
// link without following it.
bool ReadReparseTarget(HANDLE h, std::string* target, std::string* err) {
  std::vector<char> data;
  if (!ReadReparseData(h, &data, err)) return false;
  LinkData link;
  if (!ParseLinkData(data, &link)) {
    if (link.tag != IO_REPARSE_TAG_SYMLINK && link.tag != IO_REPARSE_TAG_MOUNT_POINT) {
      *target = "reparse point " + std::to_string(link.tag);
      return true;
    }
    return Fail(err, ERROR_INVALID_DATA);
  }
  *target = Narrow(link.print.empty() ? link.substitute : link.print);
  return true;
}

class WinReadableFile final : public ReadableFile {
 public:
  explicit WinReadableFile(HANDLE h) : h_(h) {}
  std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
    const DWORD part = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h_.get(), buf, part, &got, nullptr)) {
      FailLast(err);
      return -1;
    }
    return got;
  }

 private:
  Handle h_;
};

// A link's target text, read as the content of the link.
class TextReadableFile final : public ReadableFile {
 public:
  explicit TextReadableFile(std::string text) : text_(std::move(text)) {}
  std::int64_t Read(char* buf, std::size_t n, std::string*) override {
    const std::size_t part = std::min(n, text_.size() - pos_);
    std::memcpy(buf, text_.data() + pos_, part);
    pos_ += part;
    return static_cast<std::int64_t>(part);
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

class WinWritableFile final : public WritableFile {
 public:
  explicit WinWritableFile(HANDLE h) : h_(h) {}
  ~WinWritableFile() override { Close(nullptr); }
  bool Append(std::string_view data, std::string* err) override {
    // After Close there is no file to write to.
    if (!h_.valid()) return Fail(err, ERROR_INVALID_HANDLE);
    buffer_.append(data);
    return buffer_.size() < kFlushAt || Flush(err);
  }
  bool Flush(std::string* err) override {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD part = rest.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(rest.size());
      if (!WriteFile(h_.get(), rest.data(), part, &written, nullptr)) {
        buffer_.erase(0, buffer_.size() - rest.size());
        return FailLast(err);
      }
      rest.remove_prefix(written);
    }
    buffer_.clear();
    return true;
  }
  bool Close(std::string* err) override {
    if (!h_.valid()) return true;
    const bool ok = Flush(err);
    h_.Close();
    return ok;
  }

 private:
  static constexpr std::size_t kFlushAt = 64u << 10;
  Handle h_;
  std::string buffer_;
};

// A destination lock: the open lock file (see WinFileSystem::LockDestination). Emptied when
// released, so that a run which finds it taken by the next holder a moment before that one wrote
// its pid reads no pid rather than this process's.
class WinFolderLock final : public FolderLock {
 public:
  explicit WinFolderLock(HANDLE h) : h_(h) {}
  ~WinFolderLock() override {
    SetFilePointer(h_.get(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h_.get());
  }

 private:
  Handle h_;
};

class WinFileSystem final : public FileSystem {
 public:
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    // The listing reads the open folder handle: a folder below the root is opened as itself and
    // refused when it is a reparse point.
    Handle h(OpenItem(folder, kFolderAccess | SYNCHRONIZE, kShareAll, err, FILE_DIRECTORY_FILE));
    if (!h.valid()) return false;
    DWORD attributes = 0;
    if (!AttributesOf(h.get(), &attributes)) return FailLast(err);
    if (!folder.rel.empty() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return FailText(err, kThroughLink);
    }
    // A root that is a file opens as one; the listing call would only call it an invalid
    // parameter.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(err, ERROR_DIRECTORY);
    std::vector<std::uint64_t> buffer(kListBuffer / sizeof(std::uint64_t));
    for (;;) {
      if (!GetFileInformationByHandleEx(h.get(), FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
        const DWORD code = GetLastError();
        // The end of the listing; an empty drive root has not even "." to list.
        if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND) return true;
        return Fail(err, code);
      }
      const char* at = reinterpret_cast<const char*>(buffer.data());
      for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::wstring_view wide_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (wide_name != L"." && wide_name != L"..") {
          const std::string name = Narrow(wide_name);
          if (IsTemporaryName(name)) {
            // A copy in progress or a killed run's remains: never listed as an item.
            if (on_temporary) on_temporary(name);
          } else {
            DirItem item;
            item.name = name;
            item.kind = KindOf(entry->FileAttributes);
            // The file's number on its volume (NTFS's file reference, the inode under Wine); 0
            // where the file system has none to give.
            item.inode = static_cast<std::uint64_t>(entry->FileId.QuadPart);
            if (item.kind != ItemKind::kDirectory) {
              item.size = entry->EndOfFile.QuadPart;
              ToEpoch(FileTimeOf(entry->LastWriteTime.QuadPart), &item.mtime_sec, &item.mtime_nsec);
              item.read_only = (entry->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
            }
            if (!fn(item)) return true;
          }
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  // Windows folders ignore letter case and refuse the names Windows cannot hold, whatever
  // their file system: nothing special, so no kind to name in the log.
  NameRules FolderNameRules(const std::string& root) override {
    (void)root;
    return {true, true, ""};
  }

  // The probe's file is made in the folder (reached like any item below a root, never through a
  // reparse point) for deletion on close, so that it goes even when the process ends meanwhile,
  // and looked up under the other spellings by the same case-insensitive open that every
  // operation here makes: a folder with NTFS's per-folder case sensitivity answers it by exact
  // name, any other folder folds both ASCII and other letters (the volume's upcase table).
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    CaseProbe probe;
    if (folder.rel.find('\0') != std::string_view::npos) return probe;
    const std::string stem = TempName() + "-";
    const std::string name = stem + "a\xC3\xA4";  // "aä"
    const std::string rel = folder.rel.empty() ? name : JoinPath(folder.rel, name);
    Beneath b;
    if (!OpenBeneath(TreePath{folder.root, rel}, &b, nullptr)) return probe;
    Handle made(OpenRelative(b.parent.get(), b.leaf, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                             FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                             FILE_ATTRIBUTE_NORMAL));
    if (!made.valid()) return probe;
    // Whether the spelling names an item there: false for "nothing there", unknown (false
    // returned) for any other failure of the open.
    const auto resolves = [&](const std::string& spelling, bool* found) {
      Handle h(OpenRelative(b.parent.get(), Widen(spelling), FILE_READ_ATTRIBUTES, kShareAll,
                            FILE_OPEN, 0));
      *found = h.valid();
      return *found || IsNotFound(GetLastError());
    };
    probe.known = resolves(stem + "A\xC3\xA4", &probe.folds_ascii) &&  // "Aä"
                  resolves(stem + "a\xC3\x84", &probe.folds_unicode);  // "aÄ"
    if (!probe.known) probe = CaseProbe();
    return probe;
  }

  // Windows flushes a whole volume only for an administrator (FlushFileBuffers on the volume's
  // handle), so there is nothing more to do here: every copy was flushed with FlushFileBuffers
  // before it took its name (CopyFile), so that no name ever holds a part of a copy, and NTFS
  // journals renames and deletions in the order they were made, so that after a power cut a file
  // holds its old content, its new content or (a new one) nothing. The journal itself reaches the
  // disk as the system writes it back, shortly afterwards.
  bool FlushFileSystem(const std::string& root, std::string* err) override {
    (void)root;
    (void)err;
    return true;
  }

  // Windows has no call that drops one file's cached pages: a handle opened with
  // FILE_FLAG_NO_BUFFERING reads past the cache, but only in sector-aligned blocks into aligned
  // buffers, which is not worth a second reading path for the verify alone. A verify on Windows
  // may therefore read the copy back from memory; the default (nothing) stands.

  bool FolderExists(const std::string& path) override {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A root given as a link is followed: the user chose it.
    HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool dir =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return dir;
  }

  // The volume serial number and file index tell the folder; the final path, links resolved,
  // loses its long-path prefix ("\\?\C:\x" gives "C:\x", "\\?\UNC\srv\sh" gives
  // "\\srv\sh") so that it reads like the paths the user types.
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    *id = FolderId();
    if (real_path) real_path->clear();
    if (path.empty() || path.find('\0') != std::string::npos) return Fail(err, ERROR_INVALID_NAME);
    Handle h(CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return FailLast(err);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return FailLast(err);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(err, ERROR_DIRECTORY);
    id->device = info.dwVolumeSerialNumber;
    id->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id->known = true;
    std::wstring final_path;
    if (real_path && FinalPath(h.get(), &final_path)) {
      if (final_path.starts_with(L"\\\\?\\UNC\\")) {
        final_path = L"\\\\" + final_path.substr(8);
      } else if (final_path.starts_with(L"\\\\?\\")) {
        final_path = final_path.substr(4);
      }
      *real_path = Narrow(final_path);
    }
    return true;
  }

  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    DWORD attributes = 0;
    if (!ItemAttributes(p, &attributes, err)) return false;
    *kind = KindOf(attributes);
    return true;
  }

  // Each level made takes the read-only, hidden and system attributes of like's level at the same
  // depth (a folder's read-only attribute does not keep the run from filling it on Windows).
  // Below the root, each level is opened or made relative to the one above it, never through a
  // reparse point.
  bool CreateFolders(const TreePath& path, std::string* err, const TreePath* like) override {
    if (!MakeRoot(path.root, err)) return false;
    if (path.rel.empty()) return true;
    if (path.rel.find('\0') != std::string_view::npos) return Fail(err, ERROR_INVALID_NAME);
    Handle parent(OpenRoot(path.root));
    if (!parent.valid()) return FailLast(err);
    int depth = 0;
    for (const std::wstring& part : Parts(path.rel)) {
      if (part.empty()) continue;  // a doubled or trailing separator
      ++depth;
      bool created = false;
      Handle level(OpenRelative(parent.get(), part, kFolderAccess, kShareAll, FILE_OPEN_IF,
                                FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, &created));
      if (!level.valid()) {
        const DWORD code = GetLastError();
        return code == ERROR_DIRECTORY ? FailText(err, kNotAFolder) : Fail(err, code);
      }
      DWORD attributes = 0;
      if (!AttributesOf(level.get(), &attributes)) return FailLast(err);
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FailText(err, kThroughLink);
      if (created && like) TakeFolderAttributes(*like, depth, parent.get(), part);
      parent.Reset(level.Release());
    }
    return true;
  }

  bool RemoveFolder(const TreePath& path, std::string* err) override {
    if (path.rel.empty()) return Fail(err, ERROR_ACCESS_DENIED);
    Handle h(OpenItem(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, err, FILE_DIRECTORY_FILE));
    if (!h.valid()) return false;
    return MarkForDeletion(h.get()) || FailLast(err);
  }

  bool DeleteFile(const TreePath& path, std::string* err) override {
    if (path.rel.empty()) return Fail(err, ERROR_ACCESS_DENIED);
    Handle h(OpenItem(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, err));
    if (!h.valid()) return false;
    DWORD attributes = 0;
    if (!AttributesOf(h.get(), &attributes)) return FailLast(err);
    // A link to a folder or a junction goes as the folder entry it is; what it leads to stays.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return Fail(err, ERROR_DIRECTORY);
    }
    return MarkForDeletion(h.get()) || FailLast(err);
  }

  // With kNew the rename itself refuses a taken name (see RenameTo), and the reason is then
  // ErrnoText(EEXIST) (CodeText).
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    Beneath dst;
    if (!OpenBeneath(to, &dst, err)) return false;
    Handle h(OpenItem(from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, err));
    if (!h.valid()) return false;
    return RenameTo(h.get(), dst.parent.get(), dst.leaf, target == CopyTarget::kReplace) ||
           FailLast(err);
  }

  // The handle's own CreateHardLinkW (NtSetInformationFile's FileLinkInformation), so that the
  // new name is made in the folder opened beneath the root, never through a reparse point, and
  // never over what holds it (ReplaceIfExists false: ERROR_ALREADY_EXISTS).
  bool LinkFile(const TreePath& from, const TreePath& to, bool* refused,
                std::string* err) override {
    *refused = false;
    Beneath dst;
    if (!OpenBeneath(to, &dst, err)) return false;
    Handle h(OpenItem(from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, err));
    if (!h.valid()) return false;
    std::vector<char> buffer(sizeof(FILE_LINK_INFORMATION) + dst.leaf.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = dst.parent.get();
    info->FileNameLength = static_cast<ULONG>(dst.leaf.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, dst.leaf.data(), dst.leaf.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(
        h.get(), &io, info, static_cast<ULONG>(buffer.size()), FileLinkInformation);
    if (status >= 0) return true;
    const DWORD code = RtlNtStatusToDosError(status);
    // FAT and exFAT volumes and some servers have no hard links.
    *refused = code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
               code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_TOO_MANY_LINKS ||
               code == ERROR_INVALID_PARAMETER;
    return Fail(err, code);
  }

  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    DWORD attributes = 0;
    if (!ItemAttributes(path, &attributes, err)) return false;
    *read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
  }

  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    Handle h(OpenItem(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, err));
    if (!h.valid()) return false;
    DWORD attributes = 0;
    if (!AttributesOf(h.get(), &attributes)) return FailLast(err);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;  // a link is left as it is
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
    return SetAttributesOf(h.get(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) ||
           FailLast(err);
  }

  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    Handle h(OpenItem(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, err));
    if (!h.valid()) return false;
    const FILETIME ft = FileTimeOf(mtime_sec * 10000000 + kEpochDifference);
    return ::SetFileTime(h.get(), nullptr, nullptr, &ft) || FailLast(err);
  }

  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    Handle h(OpenItem(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, err));
    if (!h.valid()) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) {
      FailLast(err);
      return nullptr;
    }
    if (!path.rel.empty() && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::string target;
      if (!ReadReparseTarget(h.get(), &target, err)) return nullptr;
      return std::make_unique<TextReadableFile>(std::move(target));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Fail(err, ERROR_DIRECTORY);
      return nullptr;
    }
    return std::make_unique<WinReadableFile>(h.Release());
  }

  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      FailLast(err);
      return nullptr;
    }
    if (append) SetFilePointer(h, 0, nullptr, FILE_END);
    return std::make_unique<WinWritableFile>(h);
  }

  // A lock file in the user's temporary folder, named after the destination (ASCII letter case
  // and "/" or "\" ignored), held open for writing without sharing writes: no second run can
  // open it for writing until this handle is closed, which the system does when the process
  // ends. It holds the holder's pid, readable by the run that finds it taken.
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    *holder_pid = kNoLockHolder;
    std::string key = root;
    for (char& c : key)
      c = c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    while (key.size() > 1 && key.back() == '\\') key.pop_back();
    std::string folder_err;
    const std::string folder = RuntimeFolder(&folder_err);
    if (folder.empty()) {
      FailText(err, folder_err);
      return nullptr;
    }
    const std::wstring path =
        SystemPath(folder + "\\zemlo-destination-" + Md5Hex(Md5Of(key)) + ".lock");
    Handle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid()) {
      const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
      DWORD put = 0;
      SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN);
      SetEndOfFile(h.get());
      WriteFile(h.get(), pid.data(), static_cast<DWORD>(pid.size()), &put, nullptr);
      return std::make_unique<WinFolderLock>(h.Release());
    }
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION) {
      Fail(err, code);
      return nullptr;
    }
    *holder_pid = 0;
    Handle r(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char buf[32] = {};
    DWORD got = 0;
    if (r.valid() && ReadFile(r.get(), buf, sizeof buf - 1, &got, nullptr)) {
      std::int64_t pid = 0;
      for (DWORD i = 0; i < got && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pid = pid * 10 + (buf[i] - '0');
      *holder_pid = pid;
    }
    return nullptr;
  }

  // Both ways of copying write a temporary file beside the target, flush it to the disk
  // (FlushFileBuffers) and only then give it the target's name (TakeName), so that the name never
  // holds a part of a copy.
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    std::string open_err;
    Handle in(OpenItem(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &open_err));
    if (!in.valid()) {
      const bool vanished = IsNotFound(GetLastError());
      if (err) *err = open_err;
      return vanished ? CopyOutcome::kVanished : CopyOutcome::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(in.get(), &info)) {
      FailLast(err);
      return CopyOutcome::kFailed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return CopyLink(in.get(), info, from, to, target, progress, err);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Fail(err, ERROR_DIRECTORY);
      return CopyOutcome::kFailed;
    }
    Beneath dst;
    if (!PrepareDestination(from, to, &dst, err)) return CopyOutcome::kFailed;
    // A new target whose name is taken already is found before anything is copied; one taken
    // while the copy is made is found by the rename that gives the copy its name (TakeName).
    if (target == CopyTarget::kNew && NameTaken(dst)) {
      Fail(err, ERROR_ALREADY_EXISTS);
      return CopyOutcome::kTargetExists;
    }
    if (!g_copy_ex_disabled.load()) {
      bool chunked = false;
      const CopyOutcome outcome =
          CopyBySystem(in.get(), info, dst, target, progress, err, &chunked);
      if (!chunked) {
        const CopyOutcome result = ChangedOrCopied(in.get(), info, outcome);
        // The system's copy takes the source's time as it is at the end; a copy of a source
        // that changed meanwhile gets the time it had when the copy began, so that the next
        // comparison finds it out of date.
        if (result == CopyOutcome::kCopiedChanged) {
          const FILETIME& ft = info.ftLastWriteTime;
          const std::int64_t ticks =
              (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
          std::string time_err;
          SetFileTime(to, (ticks - kEpochDifference) / 10000000, &time_err);
        }
        return result;
      }
    }
    const std::wstring temp = Widen(TempName());
    // The copy keeps the source's attributes except read-only: a copy is never read-only.
    const DWORD attributes =
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE)) |
        FILE_ATTRIBUTE_NORMAL;
    Handle out(OpenRelative(dst.parent.get(), temp, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                            FILE_NON_DIRECTORY_FILE, attributes));
    if (!out.valid()) {
      FailLast(err);
      return CopyOutcome::kFailed;
    }
    const CopyOutcome outcome = CopyContent(in.get(), out.get(), info, progress, err);
    if (outcome != CopyOutcome::kCopied) {
      MarkForDeletion(out.get());
      return outcome;
    }
    const CopyOutcome named = TakeName(&out, dst, target, err);
    return named == CopyOutcome::kCopied ? ChangedOrCopied(in.get(), info, named) : named;
  }

 private:
  // kCopiedChanged for a copy whose source got another size or last-write time while it was
  // read (see CopyOutcome); outcome otherwise.
  static CopyOutcome ChangedOrCopied(HANDLE in, const BY_HANDLE_FILE_INFORMATION& before,
                                     CopyOutcome outcome) {
    BY_HANDLE_FILE_INFORMATION now;
    if (outcome != CopyOutcome::kCopied || !GetFileInformationByHandle(in, &now)) return outcome;
    const bool same = now.nFileSizeHigh == before.nFileSizeHigh &&
                      now.nFileSizeLow == before.nFileSizeLow &&
                      CompareFileTime(&now.ftLastWriteTime, &before.ftLastWriteTime) == 0;
    return same ? outcome : CopyOutcome::kCopiedChanged;
  }

  static constexpr std::size_t kListBuffer = 64u << 10;

  // The copy by the system's own CopyFileExW (which may copy on the server or by the volume's
  // own means), into a temporary name beside the target that may not exist yet, flushed, then
  // given its name as the chunked copy is (TakeName). progress is called with (total, 0) first,
  // from CopyFileExW's progress routine after every chunk, and with (total, total) at the end when
  // the routine did not say so; false from any of them cancels the copy. CopyFileExW takes paths:
  // the paths are the ones the system gives for the open source and destination folder, and
  // afterwards the copy counts only when the source at that path is still the file that was opened
  // and the copy is found relative to the destination folder's handle. Sets *chunked, with nothing
  // left behind, where this way does not work (no path for a handle, the call not supported there,
  // a folder changed on the way), so that the chunked copy is made instead.
  static CopyOutcome CopyBySystem(HANDLE in, const BY_HANDLE_FILE_INFORMATION& info,
                                  const Beneath& dst, CopyTarget target,
                                  const CopyProgressFn& progress, std::string* err, bool* chunked) {
    *chunked = true;
    std::wstring source, folder;
    if (!FinalPath(in, &source) || !FinalPath(dst.parent.get(), &folder)) {
      return CopyOutcome::kFailed;
    }
    const std::wstring temp_name = Widen(TempName());
    if (!folder.ends_with(L'\\')) folder.push_back(L'\\');
    const std::wstring temp = folder + temp_name;
    const std::int64_t total = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    *chunked = false;
    if (progress && !progress(total, 0)) return CopyOutcome::kCancelled;
    CopyExProgress state{&progress};
    BOOL cancel = FALSE;
    if (!CopyFileExW(source.c_str(), temp.c_str(), &OnCopyExProgress, &state, &cancel,
                     COPY_FILE_FAIL_IF_EXISTS)) {
      const DWORD code = GetLastError();
      // A cancelled CopyFileExW removes what it wrote.
      if (state.cancelled || code == ERROR_REQUEST_ABORTED) return CopyOutcome::kCancelled;
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_CALL_NOT_IMPLEMENTED) {
        *chunked = true;
        return CopyOutcome::kFailed;
      }
      Fail(err, code);
      return CopyOutcome::kFailed;
    }
    // The copy is the file of that name in the destination folder that was walked; a read-only
    // copy (of a read-only source) loses the attribute first, as a copy is never read-only.
    Handle out(OpenRelative(
        dst.parent.get(), temp_name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
    if (!out.valid()) {
      ::DeleteFileW(temp.c_str());  // a name of this process's own, wherever it landed
      *chunked = true;
      return CopyOutcome::kFailed;
    }
    DWORD attributes = 0;
    if (AttributesOf(out.get(), &attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetAttributesOf(out.get(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!SameFile(source, info)) {
      MarkForDeletion(out.get());
      *chunked = true;
      return CopyOutcome::kFailed;
    }
    {
      Handle writer(OpenRelative(dst.parent.get(), temp_name, GENERIC_WRITE, kShareAll, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE));
      if (!writer.valid() || !FlushFileBuffers(writer.get())) {
        FailLast(err);
        writer.Close();
        MarkForDeletion(out.get());
        return CopyOutcome::kFailed;
      }
    }
    if (progress && state.done != total && !progress(total, total)) {
      MarkForDeletion(out.get());
      return CopyOutcome::kCancelled;
    }
    return TakeName(&out, dst, target, err);
  }

  // True when path names the very file info was read from (same volume, same file index).
  static bool SameFile(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info) {
    Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION now;
    return h.valid() && GetFileInformationByHandle(h.get(), &now) &&
           now.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
           now.nFileIndexHigh == info.nFileIndexHigh && now.nFileIndexLow == info.nFileIndexLow;
  }

  // The attributes of the item at p itself.
  static bool ItemAttributes(const TreePath& p, DWORD* attributes, std::string* err) {
    Handle h(OpenItem(p, FILE_READ_ATTRIBUTES, kShareAll, err));
    if (!h.valid()) return false;
    return AttributesOf(h.get(), attributes) || FailLast(err);
  }

  // Makes to's missing folders (like from's) and opens the folder that holds it.
  bool PrepareDestination(const TreePath& from, const TreePath& to, Beneath* dst,
                          std::string* err) {
    const std::string parent_rel(ParentFolder(to.rel));
    const std::string like_rel(ParentFolder(from.rel));
    const TreePath like{from.root, like_rel};
    if (!CreateFolders(TreePath{to.root, parent_rel}, err, &like)) return false;
    return OpenBeneath(to, dst, err);
  }

  // True when an item stands at dst's leaf (under any spelling the folder takes for it).
  static bool NameTaken(const Beneath& dst) {
    Handle h(
        OpenRelative(dst.parent.get(), dst.leaf, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0));
    return h.valid();
  }

  // Gives the complete copy open on *temp (opened with DELETE; its content flushed to the disk
  // already) dst's leaf as its name, in the folder open on dst's parent. kReplace renames it over
  // the file there (Replace); kNew renames it only where nothing holds the name, in one step with
  // the check (RenameTo without replacing), and ends kTargetExists otherwise. A copy that does
  // not get its name is removed.
  static CopyOutcome TakeName(Handle* temp, const Beneath& dst, CopyTarget target,
                              std::string* err) {
    if (target == CopyTarget::kReplace) {
      return Replace(temp, dst, err) ? CopyOutcome::kCopied : CopyOutcome::kFailed;
    }
    if (RenameTo(temp->get(), dst.parent.get(), dst.leaf, false)) return CopyOutcome::kCopied;
    const DWORD code = GetLastError();
    MarkForDeletion(temp->get());
    temp->Close();
    Fail(err, code);
    return IsExisting(code) ? CopyOutcome::kTargetExists : CopyOutcome::kFailed;
  }

  // Renames the complete copy open on *temp (opened with DELETE) over dst's leaf, in the folder
  // open on dst's parent. Windows refuses to replace a read-only file, where POSIX looks only at
  // the folder: the attribute goes first, and comes back when the replacement fails after all.
  // On failure the copy is removed.
  static bool Replace(Handle* temp, const Beneath& dst, std::string* err) {
    DWORD old_attributes = 0;
    bool unlocked = false;
    {
      Handle old(OpenRelative(dst.parent.get(), dst.leaf,
                              FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                              0));
      unlocked =
          old.valid() && AttributesOf(old.get(), &old_attributes) &&
          (old_attributes & FILE_ATTRIBUTE_READONLY) &&
          !(old_attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          SetAttributesOf(old.get(), old_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }  // an open handle would keep the old file from being replaced
    if (RenameTo(temp->get(), dst.parent.get(), dst.leaf, true)) return true;
    const DWORD code = GetLastError();
    MarkForDeletion(temp->get());
    temp->Close();
    if (unlocked) {
      Handle old(
          OpenRelative(dst.parent.get(), dst.leaf, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0));
      if (old.valid()) SetAttributesOf(old.get(), old_attributes);
    }
    return Fail(err, code);
  }

  // Recreates the symbolic link or junction open on in at to: made under a temporary name beside
  // to, given the link's own last-write time, then given to's name as target says (TakeName). A
  // link has no content to flush: its reparse data is written with the item's own metadata,
  // which NTFS journals before the rename that follows it. A symbolic link is made with
  // CreateSymbolicLinkW (unprivileged where the system allows it), a junction by setting the same
  // reparse data on a new folder. Where the process may not make it, the copy fails with the
  // system's reason; it never copies what the link leads to.
  CopyOutcome CopyLink(HANDLE in, const BY_HANDLE_FILE_INFORMATION& info, const TreePath& from,
                       const TreePath& to, CopyTarget target, const CopyProgressFn& progress,
                       std::string* err) {
    std::vector<char> data;
    if (!ReadReparseData(in, &data, err)) return CopyOutcome::kFailed;
    LinkData link;
    if (!ParseLinkData(data, &link)) {
      if (link.tag == IO_REPARSE_TAG_SYMLINK || link.tag == IO_REPARSE_TAG_MOUNT_POINT) {
        Fail(err, ERROR_INVALID_DATA);
      } else {
        char tag[16];
        std::snprintf(tag, sizeof tag, "0x%08lX", static_cast<unsigned long>(link.tag));
        FailText(err,
                 std::string("a reparse point of another kind (tag ") + tag + ") is not copied");
      }
      return CopyOutcome::kFailed;
    }
    if (progress && !progress(0, 0)) return CopyOutcome::kCancelled;
    Beneath dst;
    if (!PrepareDestination(from, to, &dst, err)) return CopyOutcome::kFailed;
    if (target == CopyTarget::kNew && NameTaken(dst)) {
      Fail(err, ERROR_ALREADY_EXISTS);
      return CopyOutcome::kTargetExists;
    }
    const std::string temp_name = TempName();
    const std::wstring temp = Widen(temp_name);
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Handle made;
    if (link.tag == IO_REPARSE_TAG_SYMLINK) {
      // CreateSymbolicLinkW takes a path only: the link is made there, then opened relative to
      // the destination folder's handle, which tells whether it landed where it belongs.
      const std::string parent_rel(ParentFolder(to.rel));
      const std::wstring path = SystemPath(
          TreePath{to.root, parent_rel.empty() ? temp_name : JoinPath(parent_rel, temp_name)});
      // A relative link keeps its relative text; an absolute one is made from its print name
      // (the substitute name carries the "\??\" prefix).
      const std::wstring& target =
          link.relative || link.print.empty() ? link.substitute : link.print;
      const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                          (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
      if (!CreateSymbolicLinkW(path.c_str(), target.c_str(), flags)) {
        FailLast(err);
        return CopyOutcome::kFailed;
      }
      made.Reset(OpenRelative(dst.parent.get(), temp,
                              DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                              FILE_OPEN, 0));
      DWORD attributes = 0;
      if (!made.valid() || !AttributesOf(made.get(), &attributes) ||
          !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (made.valid()) MarkForDeletion(made.get());
        FailText(err, kThroughLink);
        return CopyOutcome::kFailed;
      }
    } else {
      made.Reset(OpenRelative(dst.parent.get(), temp, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                              0, FILE_CREATE, FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL));
      DWORD n = 0;
      if (!made.valid()) {
        FailLast(err);
        return CopyOutcome::kFailed;
      }
      if (!DeviceIoControl(made.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                           static_cast<DWORD>(data.size()), nullptr, 0, &n, nullptr)) {
        FailLast(err);
        MarkForDeletion(made.get());
        return CopyOutcome::kFailed;
      }
    }
    ::SetFileTime(made.get(), nullptr, nullptr, &info.ftLastWriteTime);
    return TakeName(&made, dst, target, err);
  }

  // Gives the folder just made as part, in the folder open on parent, the read-only, hidden and
  // system attributes of like's level at depth (1 is the first level below its root). Nothing
  // when like has no such level or it is not a plain folder.
  static void TakeFolderAttributes(const TreePath& like, int depth, HANDLE parent,
                                   const std::wstring& part) {
    if (like.rel.empty()) return;
    std::size_t end = 0;  // the end of like.rel's first depth parts
    for (int i = 0; i < depth; ++i) {
      if (i > 0) {
        if (end >= like.rel.size()) return;  // like has fewer levels
        ++end;                               // past the separator
      }
      const std::size_t next = like.rel.find_first_of("\\/", end);
      end = next == std::string_view::npos ? like.rel.size() : next;
    }
    DWORD source = 0;
    if (!ItemAttributes(TreePath{like.root, like.rel.substr(0, end)}, &source, nullptr) ||
        !(source & FILE_ATTRIBUTE_DIRECTORY) || (source & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return;
    }
    const DWORD kept =
        source & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept == 0) return;
    Handle made(OpenRelative(parent, part, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                             FILE_DIRECTORY_FILE));
    if (made.valid()) SetAttributesOf(made.get(), kept | FILE_ATTRIBUTE_DIRECTORY);
  }

  // Creates the missing levels of a root as the path says (links in it followed: the user chose
  // it).
  static bool MakeRoot(std::string_view root, std::string* err) {
    const std::wstring wide = SystemPath(root);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return true;
    // Each level from the first that may be made; the drive or share part always exists.
    std::size_t pos = wide.find(L'\\', 4);
    while (pos != std::wstring::npos) {
      const std::wstring level = wide.substr(0, pos);
      if (GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryW(level.c_str(), nullptr);
      }
      pos = wide.find(L'\\', pos + 1);
    }
    if (CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
      return true;
    }
    const DWORD code = GetLastError();
    // A file where a level of the root should be is said as POSIX says it, not as a missing path.
    if (code == ERROR_PATH_NOT_FOUND) {
      for (pos = wide.find(L'\\', 4); pos != std::wstring::npos; pos = wide.find(L'\\', pos + 1)) {
        const DWORD level = GetFileAttributesW(wide.substr(0, pos).c_str());
        if (level != INVALID_FILE_ATTRIBUTES && !(level & FILE_ATTRIBUTE_DIRECTORY)) {
          return FailText(err, ErrnoText(ENOTDIR));
        }
      }
    }
    return Fail(err, code);
  }

  // The chunked copy: progress with (total, 0) first and after every chunk; false from it
  // cancels. The copy gets the source's last-write time to the 100 ns.
  static CopyOutcome CopyContent(HANDLE in, HANDLE out, const BY_HANDLE_FILE_INFORMATION& info,
                                 const CopyProgressFn& progress, std::string* err) {
    const std::int64_t total = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    if (progress && !progress(total, 0)) return CopyOutcome::kCancelled;
    std::vector<char> buffer(kCopyChunk);
    std::int64_t done = 0;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        FailLast(err);
        return CopyOutcome::kFailed;
      }
      if (got == 0) break;
      DWORD put = 0;
      while (put < got) {
        DWORD n = 0;
        if (!WriteFile(out, buffer.data() + put, got - put, &n, nullptr)) {
          FailLast(err);
          return CopyOutcome::kFailed;
        }
        put += n;
      }
      done += got;
      if (progress && !progress(total, done)) return CopyOutcome::kCancelled;
    }
    if (!::SetFileTime(out, nullptr, nullptr, &info.ftLastWriteTime) || !FlushFileBuffers(out)) {
      FailLast(err);
      return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
  }
};

}  // namespace

void SetAfterWalkHookForTesting(std::function<void(const TreePath& item)> fn) {
  AfterWalkHook() = std::move(fn);
}

std::string NewTempName() { return TempName(); }

bool IsStaleTemporaryName(std::string_view name) {
  if (!IsTemporaryName(name)) return false;
  name.remove_prefix(kTempPrefix.size());
  // "<pid>-<start>-<n>"
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
  std::size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') pid = pid * 10 + (name[i++] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-' || pid == 0 || pid > 0xFFFFFFFFu) return false;
  std::size_t j = ++i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9')
    start = start * 10 + (name[i++] - '0');
  const bool has_start = i > j && i < name.size() && name[i] == '-';
  bool gone = false;
  const std::uint64_t now_start = ProcessStartTime(static_cast<DWORD>(pid), &gone);
  if (gone) return true;
  if (!has_start) return false;
  return now_start != 0 && now_start != start;
}

FileSystem* FileSystem::Default() {
  static WinFileSystem* fs = new WinFileSystem;
  return fs;
}

}  // namespace zemlo
