// The share file system: share paths ("//server[:port]/share/..." or "\\server\share\...") over
// libsmbclient, with the credentials registered for the share root during the run (see
// smb_client.h) or the user's default ones. It keeps the local file system's rules where the
// protocol allows:
// - A copy is written to a temporary name in its folder and takes its name only when complete.
//   libsmbclient's rename never asks the server to replace a file: when the name is taken it
//   deletes what holds it and renames again (measured on Samba 4.17, also when the name is
//   held under other letters on a share that ignores case: the other file is gone). That is
//   what a replaced file (CopyTarget::kReplace) wants. A new one (kNew) first takes the name
//   with an empty file created exclusively, which the server refuses when anything holds the
//   name under any spelling it takes for it; the rename then deletes only that file of ours,
//   and its second attempt fails rather than replace an entry that took the name meanwhile
//   (RenameToNewName). Moves with kNew go the same way.
// - libsmbclient offers no way to flush a file to the server's disk (no fsync, no SMB2 flush):
//   whether a closed file is on the disk is the server's decision (Samba's "strict sync" and
//   "sync always"), so FlushFileSystem keeps the default, true.
// - Items the server reports as reparse points (Windows symbolic links and junctions) are
//   listed as kOther, so that a scan skips them: they are never descended into, copied or
//   deleted. Links on a Samba server are resolved by the server itself (its "follow symlinks"
//   and "wide links" settings) and look like ordinary files and folders from here; the client
//   cannot refuse them.
// - Folders are never unlinked (libsmbclient reports success on a non-empty one and deletes
//   nothing), and times are set before attributes (setting a time resets the DOS attributes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/file_system_internal_posix.h"
#include "platform/posix/folder_lock_posix.h"
#include "platform/smb/share_lister.h"
#include "platform/smb/share_worker.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

constexpr std::size_t kCopyChunk = 4u << 20;
constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrHidden = 0x02;
constexpr std::uint16_t kAttrSystem = 0x04;
constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;
constexpr std::uint16_t kAttrReparsePoint = 0x400;

bool Fail(std::string* err, int code) {
  if (err) *err = ErrnoText(code);
  errno = code;
  return false;
}

// The errno a failed libsmbclient call left, never 0.
int LastError() { return errno != 0 ? errno : EIO; }

// A path on a share, ready for one operation: the session of its share root, a context leased
// for this operation alone, and its URL.
struct Target {
  std::shared_ptr<SmbSession> session;
  std::unique_ptr<SmbLease> lease;
  ShareLocation location;
  std::string url;
  SMBCCTX* ctx() const { return lease->ctx(); }
};

// Refuses relative paths that would leave their root ("..") or hold a NUL byte.
bool CheckRel(std::string_view rel, std::string* err) {
  if (rel.find('\0') != std::string_view::npos) return Fail(err, EINVAL);
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t slash = rel.find(kPathDelim, pos);
    if (slash == std::string_view::npos) slash = rel.size();
    if (rel.substr(pos, slash - pos) == "..") {
      if (err) *err = "the path leads out of its folder";
      errno = EXDEV;
      return false;
    }
    pos = slash + 1;
  }
  return true;
}

bool OpenTarget(std::string_view root, std::string_view rel, Target* t, std::string* err) {
  if (root.find('\0') != std::string_view::npos) return Fail(err, EINVAL);
  if (!ParseShareLocation(root, &t->location)) return Fail(err, ENOENT);
  if (!CheckRel(rel, err)) return false;
  t->session = SessionFor(t->location);
  t->lease = t->session->Lease(err);
  if (!t->lease) return false;
  t->url = t->session->Url(t->location.folder, rel);
  return true;
}

bool Stat(const Target& t, const std::string& url, struct stat* st) {
  errno = 0;
  return Locked([&] { return smbc_getFunctionStat(t.ctx())(t.ctx(), url.c_str(), st); }) == 0;
}

void Unlink(const Target& t, const std::string& url) {
  Locked([&] { return smbc_getFunctionUnlink(t.ctx())(t.ctx(), url.c_str()); });
}

// Renames from_url to to_url (both on t's share) only when nothing holds to_url's name, under
// any spelling the server takes for it. Returns 0, or the errno: EEXIST when the name is taken.
// libsmbclient's rename deletes whatever holds the name and renames again (see the head of the
// file), so the name is taken first by an empty file of our own, created exclusively, which is
// all that rename may then delete; its second attempt does not replace.
int RenameToNewName(const Target& t, const std::string& from_url, const std::string& to_url) {
  SMBCCTX* ctx = t.ctx();
  errno = 0;
  SMBCFILE* mark = Locked([&] {
    return smbc_getFunctionOpen(ctx)(ctx, to_url.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  });
  // A folder holding the name makes the server refuse a file there as a directory.
  if (!mark) {
    const int e = LastError();
    return e == EISDIR ? EEXIST : e;
  }
  errno = 0;
  if (Locked([&] { return smbc_getFunctionClose(ctx)(ctx, mark); }) != 0) {
    const int e = LastError();
    Unlink(t, to_url);
    return e;
  }
  errno = 0;
  if (Locked([&] {
        return smbc_getFunctionRename(ctx)(ctx, from_url.c_str(), ctx, to_url.c_str());
      }) == 0)
    return 0;
  // libsmbclient reports the first attempt's error. Any but EEXIST: nothing was deleted, and the
  // empty file is ours to remove. EEXIST: the empty file was deleted and the name taken by
  // another entry between the two attempts (or the deletion failed, leaving our empty file):
  // nothing may be removed, since the name may now be another's.
  const int e = LastError();
  if (e != EEXIST) Unlink(t, to_url);
  return e;
}

class SmbReadableFile final : public ReadableFile {
 public:
  SmbReadableFile(Target t, SMBCFILE* file) : t_(std::move(t)), file_(file) {}
  ~SmbReadableFile() override {
    Locked([&] { return smbc_getFunctionClose(t_.ctx())(t_.ctx(), file_); });
  }
  std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
    errno = 0;
    ssize_t got = Locked([&] { return smbc_getFunctionRead(t_.ctx())(t_.ctx(), file_, buf, n); });
    if (got < 0) {
      Fail(err, LastError());
      return -1;
    }
    return got;
  }

 private:
  Target t_;
  SMBCFILE* file_;
};

class SmbWritableFile final : public WritableFile {
 public:
  SmbWritableFile(Target t, SMBCFILE* file) : t_(std::move(t)), file_(file) {}
  ~SmbWritableFile() override { Close(nullptr); }
  bool Append(std::string_view data, std::string* err) override {
    if (!file_) return Fail(err, EBADF);
    if (buf_.size() + data.size() > kBufSize && !Flush(err)) return false;
    if (data.size() >= kBufSize) return WriteAll(data, err);
    buf_.append(data);
    return true;
  }
  bool Flush(std::string* err) override {
    if (!file_) return Fail(err, EBADF);
    bool ok = WriteAll(buf_, err);
    buf_.clear();
    return ok;
  }
  bool Close(std::string* err) override {
    if (!file_) return true;
    bool ok = Flush(err);
    errno = 0;
    if (Locked([&] { return smbc_getFunctionClose(t_.ctx())(t_.ctx(), file_); }) != 0 && ok)
      ok = Fail(err, LastError());
    file_ = nullptr;
    return ok;
  }

 private:
  static constexpr std::size_t kBufSize = 64 * 1024;
  bool WriteAll(std::string_view data, std::string* err) {
    while (!data.empty()) {
      errno = 0;
      ssize_t w = Locked([&] {
        return smbc_getFunctionWrite(t_.ctx())(t_.ctx(), file_, data.data(), data.size());
      });
      if (w <= 0) return Fail(err, LastError());
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  Target t_;
  SMBCFILE* file_;
  std::string buf_;
};

// Where a copy reads from: a local descriptor or a file on a share.
class CopySource {
 public:
  virtual ~CopySource() = default;
  virtual ssize_t Read(char* buf, std::size_t n) = 0;  // -1 with errno on failure
  // Whether the source's size or modification time now differ from those it had when the copy
  // began (it was written to while it was read). False where it cannot be told.
  virtual bool Changed(std::int64_t size, const struct timespec& mtime) = 0;
};

bool SameFacts(const struct stat& st, std::int64_t size, const struct timespec& mtime) {
  return st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
         st.st_mtim.tv_nsec == mtime.tv_nsec;
}

class LocalSource final : public CopySource {
 public:
  explicit LocalSource(int fd) : fd_(fd) {}
  ~LocalSource() override { ::close(fd_); }
  ssize_t Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0 || errno != EINTR) return got;
    }
  }
  bool Changed(std::int64_t size, const struct timespec& mtime) override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && !SameFacts(st, size, mtime);
  }

 private:
  int fd_;
};

class ShareSource final : public CopySource {
 public:
  ShareSource(Target t, SMBCFILE* file) : t_(std::move(t)), file_(file) {}
  ~ShareSource() override {
    Locked([&] { return smbc_getFunctionClose(t_.ctx())(t_.ctx(), file_); });
  }
  ssize_t Read(char* buf, std::size_t n) override {
    errno = 0;
    ssize_t got = Locked([&] { return smbc_getFunctionRead(t_.ctx())(t_.ctx(), file_, buf, n); });
    if (got < 0) errno = LastError();
    return got;
  }
  bool Changed(std::int64_t size, const struct timespec& mtime) override {
    struct stat st;
    return Locked([&] { return smbc_getFunctionFstat(t_.ctx())(t_.ctx(), file_, &st); }) == 0 &&
           !SameFacts(st, size, mtime);
  }

 private:
  Target t_;
  SMBCFILE* file_;
};

// Copies total bytes (or up to the source's end) from src through write, in chunks, with
// progress after every chunk. write returns false with errno set.
CopyOutcome Pump(CopySource& src, std::int64_t total, const CopyProgressFn& progress,
                 const std::function<bool(const char*, std::size_t)>& write, std::string* err) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(kCopyChunk, total)));
  std::int64_t done = 0;
  while (done < total) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), total - done));
    std::size_t have = 0;
    // Fill the whole chunk, so that progress comes once per chunk however the reads split.
    while (have < want) {
      ssize_t n = src.Read(buf.data() + have, want - have);
      if (n < 0) {
        Fail(err, errno);
        return CopyOutcome::kFailed;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have == 0) break;  // the source got shorter: what there was is copied
    if (!write(buf.data(), have)) {
      Fail(err, errno);
      return CopyOutcome::kFailed;
    }
    done += static_cast<std::int64_t>(have);
    if (progress && !progress(total, done)) return CopyOutcome::kCancelled;
    if (have < want) break;
  }
  return CopyOutcome::kCopied;
}

// The lock file kShareLockName in a share destination's root, held open with a share mode that
// denies every other open (read, write and delete), on a context (and so a connection) leased
// for the lock's life. Removed when released, unless another run has opened it meanwhile (its
// open denies the deletion); one left by a process that died is opened again by the next run.
class ShareFileLock final : public FolderLock {
 public:
  // The lock, or null with *e (EBUSY: another open holds it) and the reason in *err.
  static std::unique_ptr<FolderLock> Take(const std::string& root, int* e, std::string* err) {
    Target t;
    if (!OpenTarget(root, kShareLockName, &t, err)) {
      *e = LastError();
      return nullptr;
    }
    SMBCCTX* ctx = t.ctx();
    // The share mode is the context's, for every open it makes: set for this one alone, under
    // the same hold of the call lock, and put back.
    SMBCFILE* f = Locked([&] {
      const smbc_share_mode before = smbc_getOptionOpenShareMode(ctx);
      smbc_setOptionOpenShareMode(ctx, SMBC_SHAREMODE_DENY_ALL);
      errno = 0;
      SMBCFILE* opened = smbc_getFunctionOpen(ctx)(ctx, t.url.c_str(), O_RDWR | O_CREAT, 0666);
      const int open_errno = errno;
      smbc_setOptionOpenShareMode(ctx, before);
      errno = open_errno;
      return opened;
    });
    if (!f) {
      *e = LastError();
      Fail(err, *e);
      return nullptr;
    }
    return std::unique_ptr<FolderLock>(new ShareFileLock(std::move(t), f));
  }

  ~ShareFileLock() override {
    SMBCCTX* ctx = t_.ctx();
    Locked([&] { return smbc_getFunctionClose(ctx)(ctx, file_); });
    Unlink(t_, t_.url);
  }
  ShareFileLock(const ShareFileLock&) = delete;
  ShareFileLock& operator=(const ShareFileLock&) = delete;

 private:
  ShareFileLock(Target t, SMBCFILE* file) : t_(std::move(t)), file_(file) {}
  Target t_;
  SMBCFILE* file_;
};

// The two locks of a share destination (either may be missing), released in the reverse order
// of their taking.
class PairedLock final : public FolderLock {
 public:
  PairedLock(std::unique_ptr<FolderLock> local, std::unique_ptr<FolderLock> on_share)
      : local_(std::move(local)), on_share_(std::move(on_share)) {}
  ~PairedLock() override {
    on_share_.reset();
    local_.reset();
  }
  PairedLock(const PairedLock&) = delete;
  PairedLock& operator=(const PairedLock&) = delete;

 private:
  std::unique_ptr<FolderLock> local_;
  std::unique_ptr<FolderLock> on_share_;
};

// Lists folder in this process, through a context of its session: one libsmbclient call at a
// time with every other thread's calls.
bool ListInProcess(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                   std::string* err, const std::function<void(std::string_view)>& on_temporary) {
  Target t;
  if (!OpenTarget(folder.root, folder.rel, &t, err)) return false;
  SMBCCTX* ctx = t.ctx();
  errno = 0;
  SMBCFILE* dir = Locked([&] { return smbc_getFunctionOpendir(ctx)(ctx, t.url.c_str()); });
  if (!dir) return Fail(err, LastError());
  auto readdirplus2 = smbc_getFunctionReaddirPlus2(ctx);
  DirItem item;
  for (;;) {
    struct stat st;
    const struct libsmb_file_info* fi = Locked([&] { return readdirplus2(ctx, dir, &st); });
    if (!fi) break;
    const char* name = fi->name;
    if (!name || name[0] == 0) continue;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (IsTemporaryName(name)) {
      if (on_temporary) on_temporary(name);
      continue;
    }
    item = DirItem{};
    item.name = name;
    if (fi->attrs & kAttrReparsePoint) {
      item.kind = ItemKind::kOther;  // a link or junction: never followed
    } else if (fi->attrs & kAttrDirectory) {
      item.kind = ItemKind::kDirectory;
    } else {
      item.kind = ItemKind::kFile;
      item.size = static_cast<std::int64_t>(fi->size);
      item.mtime_sec = fi->mtime_ts.tv_sec;
      item.mtime_nsec = static_cast<std::int32_t>(fi->mtime_ts.tv_nsec);
      item.read_only = (fi->attrs & kAttrReadOnly) != 0;
    }
    if (!fn(item)) break;
  }
  Locked([&] { return smbc_getFunctionClosedir(ctx)(ctx, dir); });
  return true;
}

class SmbFileSystem final : public FileSystem {
 public:
  // On a listing worker of the share root where one can be had (share_lister.h), so that
  // several threads list side by side, each on its own connection; otherwise in this process.
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    ShareLocation location;
    if (folder.root.find('\0') == std::string::npos && ParseShareLocation(folder.root, &location) &&
        CheckRel(folder.rel, nullptr)) {
      bool handled = false;
      const bool ok = ListOnShareLister(folder, SessionFor(location), location.Key(), fn, err,
                                        on_temporary, &handled);
      if (handled) return ok;
    }
    return ListInProcess(folder, fn, err, on_temporary);
  }

  // A share is taken to ignore letter case and to hold only the names Windows allows: that is
  // what servers do unless told otherwise, and a share whose server is case-sensitive loses
  // nothing by it but copies of names that differ only in case.
  NameRules FolderNameRules(const std::string& root) override {
    (void)root;
    return {true, true, "a share"};
  }

  // The probe's file is a temporary name of this process (a later run removes it should this one
  // die before it does) ending in "-aä"; each other spelling changes one letter, "a" or "ä". A
  // spelling that resolves names the one file: the server folds that letter.
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    Target t;
    if (!OpenTarget(folder.root, folder.rel, &t, nullptr)) return {};
    const std::string base = NewTempName();
    auto url = [&](const char* ending) {
      const std::string name = base + ending;
      return t.session->Url(t.location.folder,
                            folder.rel.empty() ? name : JoinPath(folder.rel, name));
    };
    const std::string made = url("-a\xC3\xA4");  // "-aä"
    SMBCCTX* ctx = t.ctx();
    errno = 0;
    SMBCFILE* f = Locked([&] {
      return smbc_getFunctionOpen(ctx)(ctx, made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    });
    if (!f) return {};
    Locked([&] { return smbc_getFunctionClose(ctx)(ctx, f); });
    CaseProbe probe;
    probe.known = true;
    auto resolves = [&](const std::string& other, bool* folds) {
      struct stat st;
      if (Stat(t, other, &st)) {
        *folds = true;
      } else if (errno != ENOENT) {
        probe.known = false;  // neither found nor missing: nothing is known
      }
    };
    resolves(url("-A\xC3\xA4"), &probe.folds_ascii);    // "-Aä"
    resolves(url("-a\xC3\x84"), &probe.folds_unicode);  // "-aÄ"
    Unlink(t, made);
    return probe.known ? probe : CaseProbe{};
  }

  bool FolderExists(const std::string& path) override {
    Target t;
    struct stat st;
    return OpenTarget(path, "", &t, nullptr) && Stat(t, t.url, &st) && S_ISDIR(st.st_mode);
  }

  // A server's inode numbers are its own business (many servers make them up per connection),
  // and the server resolves its own links: a share path tells no identity. Callers compare share
  // paths as text.
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    return FileSystem::FolderIdentity(path, id, real_path, err);
  }

  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    Target t;
    struct stat st;
    if (!OpenTarget(p.root, p.rel, &t, err)) return false;
    if (!Stat(t, t.url, &st)) return Fail(err, LastError());
    *kind = S_ISDIR(st.st_mode) ? ItemKind::kDirectory : ItemKind::kFile;
    return true;
  }

  // Shares carry no permission bits to copy, so like is not used.
  bool CreateFolders(const TreePath& path, std::string* err, const TreePath*) override {
    Target t;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    struct stat st;
    if (Stat(t, t.url, &st)) return S_ISDIR(st.st_mode) ? true : Fail(err, ENOTDIR);
    if (errno != ENOENT) return Fail(err, LastError());
    // Make every missing level, the root's own included (the user named them), from the top.
    std::string rel = t.location.folder;
    if (!rel.empty() && !path.rel.empty()) rel.push_back(kPathDelim);
    rel.append(path.rel);
    SMBCCTX* ctx = t.ctx();
    std::size_t pos = 0;
    while (pos <= rel.size()) {
      std::size_t slash = rel.find(kPathDelim, pos);
      if (slash == std::string::npos) slash = rel.size();
      const bool empty_part = slash == pos || rel.compare(pos, slash - pos, ".") == 0;
      pos = slash + 1;
      if (empty_part) continue;
      const std::string url = t.session->Url("", std::string_view(rel).substr(0, slash));
      errno = 0;
      if (Locked([&] { return smbc_getFunctionMkdir(ctx)(ctx, url.c_str(), 0777); }) != 0 &&
          errno != EEXIST)
        return Fail(err, LastError());
    }
    if (!Stat(t, t.url, &st)) return Fail(err, LastError());
    return S_ISDIR(st.st_mode) ? true : Fail(err, ENOTDIR);
  }

  bool RemoveFolder(const TreePath& path, std::string* err) override {
    if (path.rel.empty()) return Fail(err, EINVAL);
    Target t;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    errno = 0;
    if (Locked([&] { return smbc_getFunctionRmdir(t.ctx())(t.ctx(), t.url.c_str()); }) != 0)
      return Fail(err, LastError());
    return true;
  }

  bool DeleteFile(const TreePath& path, std::string* err) override {
    if (path.rel.empty()) return Fail(err, EINVAL);
    Target t;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    // An unlink of a folder can report success and delete nothing: look first.
    struct stat st;
    if (!Stat(t, t.url, &st)) return Fail(err, LastError());
    if (S_ISDIR(st.st_mode)) return Fail(err, EISDIR);
    errno = 0;
    if (Locked([&] { return smbc_getFunctionUnlink(t.ctx())(t.ctx(), t.url.c_str()); }) != 0)
      return Fail(err, LastError());
    return true;
  }

  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    if (from.rel.empty() || to.rel.empty()) return Fail(err, EINVAL);
    Target a;
    if (!OpenTarget(from.root, from.rel, &a, err)) return false;
    ShareLocation to_location;
    if (!ParseShareLocation(to.root, &to_location)) return Fail(err, ENOENT);
    if (to_location.Key() != a.location.Key()) return Fail(err, EXDEV);  // another share
    if (!CheckRel(to.rel, err)) return false;
    const std::string to_url = a.session->Url(to_location.folder, to.rel);
    if (target == CopyTarget::kNew) {
      const int e = RenameToNewName(a, a.url, to_url);
      return e == 0 ? true : Fail(err, e);
    }
    // A rename replaces whatever stands at the target; the local rule replaces files only.
    struct stat st;
    if (Stat(a, to_url, &st) && S_ISDIR(st.st_mode)) return Fail(err, EISDIR);
    errno = 0;
    if (Locked([&] {
          return smbc_getFunctionRename(a.ctx())(a.ctx(), a.url.c_str(), a.ctx(), to_url.c_str());
        }) != 0)
      return Fail(err, LastError());
    return true;
  }

  // libsmbclient's stat gives the DOS attributes as mode bits: no owner write bit for
  // read-only, and the execute bits for archive (owner), system (group) and hidden (others).
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    Target t;
    struct stat st;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    if (!Stat(t, t.url, &st)) return Fail(err, LastError());
    *read_only = (st.st_mode & S_IWUSR) == 0;
    return true;
  }

  // Sets the DOS attributes without read-only and keeps the others (a chmod would drop hidden
  // and system).
  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    Target t;
    struct stat st;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    if (!Stat(t, t.url, &st)) return Fail(err, LastError());
    if (st.st_mode & S_IWUSR) return true;
    unsigned attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
    if (st.st_mode & S_IXUSR) attrs |= kAttrArchive;
    if (st.st_mode & S_IXGRP) attrs |= kAttrSystem;
    if (st.st_mode & S_IXOTH) attrs |= kAttrHidden;
    if (attrs == 0) {
      // Nothing else to keep. libsmbclient does not pass "no attributes" through setxattr
      // (measured: it fails with EINVAL), but a chmod with write bits sets them to "normal".
      errno = 0;
      if (Locked([&] { return smbc_getFunctionChmod(t.ctx())(t.ctx(), t.url.c_str(), 0644); }) != 0)
        return Fail(err, LastError());
      return true;
    }
    char value[32];
    std::snprintf(value, sizeof value, "0x%x", attrs);
    errno = 0;
    if (Locked([&] {
          return smbc_getFunctionSetxattr(t.ctx())(t.ctx(), t.url.c_str(), "system.dos_attr.mode",
                                                   value, std::strlen(value), 0);
        }) != 0)
      return Fail(err, LastError());
    return true;
  }

  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    Target t;
    if (!OpenTarget(path.root, path.rel, &t, err)) return false;
    return SetTimes(t, t.url, {static_cast<time_t>(mtime_sec), 0}, err);
  }

  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    Target t;
    if (!OpenTarget(path.root, path.rel, &t, err)) return nullptr;
    errno = 0;
    SMBCFILE* f =
        Locked([&] { return smbc_getFunctionOpen(t.ctx())(t.ctx(), t.url.c_str(), O_RDONLY, 0); });
    if (!f) {
      Fail(err, LastError());
      return nullptr;
    }
    return std::make_unique<SmbReadableFile>(std::move(t), f);
  }

  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    Target t;
    if (!OpenTarget(path, "", &t, err)) return nullptr;
    errno = 0;
    SMBCFILE* f = Locked([&] {
      return smbc_getFunctionOpen(t.ctx())(
          t.ctx(), t.url.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
    });
    if (!f) {
      Fail(err, LastError());
      return nullptr;
    }
    return std::make_unique<SmbWritableFile>(std::move(t), f);
  }

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    return Copy(from, to, target, progress, {}, err);
  }

  // Copies between a local folder and a share go to helper processes, one per session.
  std::unique_ptr<CopySession> NewCopySession() override { return NewShareWorkerSession(this); }

  // CopyFile, telling on_temp (may be empty) the temporary file's path below to.root as soon as
  // it exists on a share.
  CopyOutcome Copy(const TreePath& from, const TreePath& to, CopyTarget target,
                   const CopyProgressFn& progress,
                   const std::function<void(const std::string&)>& on_temp, std::string* err) {
    std::unique_ptr<CopySource> src;
    std::int64_t total = 0;
    struct timespec mtime = {0, 0};
    if (IsSharePath(from.root)) {
      Target t;
      if (!OpenTarget(from.root, from.rel, &t, err)) return CopyOutcome::kFailed;
      SMBCCTX* ctx = t.ctx();
      errno = 0;
      SMBCFILE* f =
          Locked([&] { return smbc_getFunctionOpen(ctx)(ctx, t.url.c_str(), O_RDONLY, 0); });
      if (!f) {
        const int e = LastError();
        Fail(err, e);
        return e == ENOENT ? CopyOutcome::kVanished : CopyOutcome::kFailed;
      }
      struct stat st;
      src = std::make_unique<ShareSource>(std::move(t), f);
      if (Locked([&] { return smbc_getFunctionFstat(ctx)(ctx, f, &st); }) != 0) {
        Fail(err, LastError());
        return CopyOutcome::kFailed;
      }
      if (S_ISDIR(st.st_mode)) {
        Fail(err, EISDIR);
        return CopyOutcome::kFailed;
      }
      total = st.st_size;
      mtime = st.st_mtim;
    } else {
      struct stat st;
      const int fd = OpenLocalSource(from, &st, err);
      if (fd < 0) {
        if (errno == ENOENT) return CopyOutcome::kVanished;
        if (errno == ELOOP && err) {
          *err = "a symbolic link cannot be recreated on a share";
        }
        return CopyOutcome::kFailed;
      }
      src = std::make_unique<LocalSource>(fd);
      total = st.st_size;
      mtime = st.st_mtim;
    }
    // A source written to while it was read is still put in place, with the time it had when
    // the copy began, and reported as such.
    auto changed = [&](CopyOutcome outcome) {
      return outcome == CopyOutcome::kCopied && src->Changed(total, mtime)
                 ? CopyOutcome::kCopiedChanged
                 : outcome;
    };
    if (!IsSharePath(to.root)) {
      return changed(WriteLocalFileThroughTemp(
          to, target, 0666, mtime,
          [&](int fd) {
            if (progress && !progress(total, 0)) return CopyOutcome::kCancelled;
            return Pump(
                *src, total, progress,
                [fd](const char* p, std::size_t n) {
                  while (n > 0) {
                    ssize_t w = ::write(fd, p, n);
                    if (w < 0) {
                      if (errno == EINTR) continue;
                      return false;
                    }
                    p += w;
                    n -= static_cast<std::size_t>(w);
                  }
                  return true;
                },
                err);
          },
          err));
    }
    return changed(CopyToShare(*src, total, mtime, to, target, progress, on_temp, err));
  }

  // Two locks, taken in this order, either of which keeps a second run out:
  // - a local lock file named after the server's address, the share and the folder
  //   (LockShareFolder), which keeps out this user's runs on this machine however they spell
  //   the folder, and names the holder's pid;
  // - the lock file kShareLockName in the destination root, held open with a share mode that
  //   denies every other open (ShareFileLock), which keeps out runs on other machines and of
  //   other users. The server drops it when the connection ends, however the process ends.
  // A run that finds either held is told so (holder 0 for the one on the share: its holder is
  // unknown). Either lock alone is still a lock; only when neither can be made for another
  // reason is the run told why.
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    std::string local_err;
    std::int64_t local_holder = kNoLockHolder;
    std::unique_ptr<FolderLock> local = LockShareFolder(root, &local_holder, &local_err);
    if (!local && local_holder != kNoLockHolder) {
      *holder_pid = local_holder;
      return nullptr;
    }
    std::string share_err;
    int share_errno = 0;
    std::unique_ptr<FolderLock> on_share = ShareFileLock::Take(root, &share_errno, &share_err);
    if (!on_share && share_errno == EBUSY) {
      *holder_pid = 0;
      return nullptr;
    }
    if (!local && !on_share) {
      *holder_pid = kNoLockHolder;
      if (err)
        *err = local_err + "; the lock file on the share could not be opened either (" + share_err +
               ")";
      return nullptr;
    }
    return std::make_unique<PairedLock>(std::move(local), std::move(on_share));
  }

 private:
  static bool SetTimes(const Target& t, const std::string& url, const struct timespec& mtime,
                       std::string* err) {
    struct timeval tv[2];
    tv[0].tv_sec = mtime.tv_sec;
    tv[0].tv_usec = mtime.tv_nsec / 1000;
    tv[1] = tv[0];
    errno = 0;
    if (Locked([&] { return smbc_getFunctionUtimes(t.ctx())(t.ctx(), url.c_str(), tv); }) != 0)
      return Fail(err, LastError());
    return true;
  }

  // Makes the folder rel (below the share) with its missing parents, from the bottom up: a copy
  // into a new folder whose parent exists costs one call, where CreateFolders looks at the folder
  // and at every level above it. A file standing in the way shows in the copy's next open.
  static bool MakeFolderChain(const Target& t, std::string_view rel, std::string* err) {
    if (rel.empty()) return Fail(err, ENOENT);
    const std::string url = t.session->Url("", rel);
    auto mkdir = [&] {
      errno = 0;
      return Locked([&] { return smbc_getFunctionMkdir(t.ctx())(t.ctx(), url.c_str(), 0777); }) ==
                 0 ||
             errno == EEXIST;
    };
    if (mkdir()) return true;
    if (errno != ENOENT) return Fail(err, LastError());
    if (!MakeFolderChain(t, ParentFolder(rel), err)) return false;
    return mkdir() ? true : Fail(err, LastError());
  }

  // Writes src to a temporary file beside to, gives it mtime and renames it over to (kReplace),
  // or to the name to where nothing holds it (kNew: kTargetExists otherwise).
  CopyOutcome CopyToShare(CopySource& src, std::int64_t total, const struct timespec& mtime,
                          const TreePath& to, CopyTarget target, const CopyProgressFn& progress,
                          const std::function<void(const std::string&)>& on_temp,
                          std::string* err) {
    if (to.rel.empty()) {
      Fail(err, EISDIR);
      return CopyOutcome::kFailed;
    }
    Target t;
    if (!OpenTarget(to.root, to.rel, &t, err)) return CopyOutcome::kFailed;
    SMBCCTX* ctx = t.ctx();
    const std::string parent(ParentFolder(to.rel));
    const std::string tmp_rel = parent.empty() ? NewTempName() : JoinPath(parent, NewTempName());
    const std::string tmp_url = t.session->Url(t.location.folder, tmp_rel);
    auto open_tmp = [&] {
      errno = 0;
      return Locked([&] {
        return smbc_getFunctionOpen(ctx)(ctx, tmp_url.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      });
    };
    SMBCFILE* out = open_tmp();
    if (!out && errno == ENOENT) {
      std::string folder = t.location.folder;
      if (!folder.empty() && !parent.empty()) folder.push_back(kPathDelim);
      folder.append(parent);
      if (!MakeFolderChain(t, folder, err)) return CopyOutcome::kFailed;
      out = open_tmp();
    }
    if (!out) {
      Fail(err, LastError());
      return CopyOutcome::kFailed;
    }
    if (on_temp) on_temp(tmp_rel);
    CopyOutcome outcome = CopyOutcome::kCancelled;
    if (!progress || progress(total, 0)) {
      auto write = smbc_getFunctionWrite(ctx);
      outcome = Pump(
          src, total, progress,
          [&](const char* p, std::size_t n) {
            while (n > 0) {
              errno = 0;
              ssize_t w = Locked([&] { return write(ctx, out, p, n); });
              if (w <= 0) {
                errno = LastError();
                return false;
              }
              p += w;
              n -= static_cast<std::size_t>(w);
            }
            return true;
          },
          err);
    }
    errno = 0;
    if (Locked([&] { return smbc_getFunctionClose(ctx)(ctx, out); }) != 0 &&
        outcome == CopyOutcome::kCopied) {
      Fail(err, LastError());
      outcome = CopyOutcome::kFailed;
    }
    if (outcome == CopyOutcome::kCopied && !SetTimes(t, tmp_url, mtime, err))
      outcome = CopyOutcome::kFailed;
    if (outcome == CopyOutcome::kCopied && target == CopyTarget::kNew) {
      if (const int e = RenameToNewName(t, tmp_url, t.url); e != 0) {
        Fail(err, e);
        outcome = e == EEXIST ? CopyOutcome::kTargetExists : CopyOutcome::kFailed;
      }
    } else if (outcome == CopyOutcome::kCopied) {
      errno = 0;
      if (Locked([&] {
            return smbc_getFunctionRename(ctx)(ctx, tmp_url.c_str(), ctx, t.url.c_str());
          }) != 0) {
        Fail(err, LastError());
        outcome = CopyOutcome::kFailed;
      }
    }
    if (outcome != CopyOutcome::kCopied) Unlink(t, tmp_url);
    return outcome;
  }
};

SmbFileSystem* TheShareFileSystem() {
  static SmbFileSystem* fs = new SmbFileSystem;
  return fs;
}

}  // namespace

FileSystem* ShareFileSystem() { return TheShareFileSystem(); }

bool ListShareFolderInProcess(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                              std::string* err,
                              const std::function<void(std::string_view)>& on_temporary) {
  return ListInProcess(folder, fn, err, on_temporary);
}

CopyOutcome ShareCopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                          const CopyProgressFn& progress,
                          const std::function<void(const std::string&)>& on_temp,
                          std::string* err) {
  return TheShareFileSystem()->Copy(from, to, target, progress, on_temp, err);
}

}  // namespace zemlo
