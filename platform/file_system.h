// The engine's only door to the disk. One abstract interface, a POSIX implementation
// (posix/file_system_posix.cpp), a Windows one (win/file_system_win.cpp), a share one on Linux
// (smb/file_system_smb.cpp); tests add a fault-injecting wrapper
// (tests/support/fault_file_system.h). The switches tests turn on one system alone are in
// posix/file_system_posix.h and win/file_system_win.h. All implementations are safe for concurrent
// use from several threads without outside locking. Operations report failure as false with the
// system's reason in *err (err may be null).
//
// Everything below a run's roots is named by a TreePath: the root is taken as the user gave it
// (it may be a link: the user chose it), while the part below it is resolved without following
// any link and without leaving the root, so that nothing is ever read, created, written, renamed
// or deleted through a link, whatever a user swaps in while a run is under way, and a path deeper
// than PATH_MAX works like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zemlo {

// The one separator used for relative paths, full paths and everything the run logs: '/' on
// POSIX, '\\' on Windows. The build sets ZEMLO_PATH_DELIM per platform (platform/CMakeLists.txt).
inline constexpr char kPathDelim = static_cast<char>(ZEMLO_PATH_DELIM);

// Joins a folder and a name (or relative path) with kPathDelim.
std::string JoinPath(std::string_view folder, std::string_view name);
// Everything before the last kPathDelim of path (a view into path); empty when it has none.
std::string_view ParentFolder(std::string_view path);
// Everything after the last kPathDelim of path (a view into path): its last name.
std::string_view LastName(std::string_view path);

// A place in a tree: root as given (links followed), rel below it (parts joined by kPathDelim,
// no link followed). An empty rel names the root itself. Both views must outlive the call.
struct TreePath {
  std::string_view root;
  std::string_view rel;
  // root + kPathDelim + rel, or root alone when rel is empty: for messages and fault matching.
  std::string Full() const;
};

// Temporary files of copies are named ".zemlo-tmp-<pid>-<process start>-<n>", so that a later
// run can tell whether the run that wrote one is still alive.
inline constexpr std::string_view kTempPrefix = ".zemlo-tmp-";
inline bool IsTemporaryName(std::string_view name) { return name.starts_with(kTempPrefix); }
// True when name is a temporary file name whose writing process no longer runs (or whose pid
// now belongs to a process started later). False for names that are not temporary names.
bool IsStaleTemporaryName(std::string_view name);

// What a listing tells about one item. Folders carry no size or time: the listing
// does not look them up.
enum class ItemKind : std::uint8_t {
  kFile,       // regular file
  kDirectory,  // folder (never a link to one)
  kSymlink,    // symbolic link, whatever it points to; size and time are the link's own
  kOther,      // FIFO, socket, device node
};

struct DirItem {
  std::string_view name;  // valid only during the callback
  ItemKind kind = ItemKind::kFile;
  std::int64_t size = 0;        // files and links
  std::int64_t mtime_sec = 0;   // seconds since the Unix epoch (files and links)
  std::int32_t mtime_nsec = 0;  // nanoseconds within that second
  bool read_only = false;       // owner write bit clear (files and links)
  // The item's number in its file system as the listing gives it (the inode, d_ino), 0 where
  // the listing gives none. For folders it is a hint only: a mount point lists the number of
  // the folder it covers, so a caller confirms a match with FolderIdentity.
  std::uint64_t inode = 0;
};

// A file opened for sequential reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes into buf. Returns the count read (0 at the end), or -1 with *err set.
  virtual std::int64_t Read(char* buf, std::size_t n, std::string* err) = 0;
};

// A file opened for writing through a user-space buffer; Flush() hands the buffer to the system.
// Closing (or destroying) the object flushes what is left.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Append(std::string_view data, std::string* err) = 0;
  virtual bool Flush(std::string* err) = 0;
  virtual bool Close(std::string* err) = 0;
};

// Progress of a file copy: total size and bytes done so far. Return false to cancel the copy.
using CopyProgressFn = std::function<bool(std::int64_t total, std::int64_t done)>;

enum class CopyOutcome {
  kCopied,
  // A complete copy of what was read, but the source's size or modification time changed while
  // it was read (a file being written to): the copy may mix old and new content. It carries the
  // time the source had when the copy began, so that a later comparison finds it out of date.
  kCopiedChanged,
  kFailed,
  kCancelled,
  kVanished,  // the source no longer exists: nothing was copied and nothing is wrong with the copy
  // The target was to be new (CopyTarget::kNew), but another entry holds its name, perhaps
  // under other letters on a file system that folds case: nothing was written over it, and no
  // copy is left behind. *err has the system's reason.
  kTargetExists,
};

// What a copy or a move may do to the entry that stands at its target's name.
enum class CopyTarget : std::uint8_t {
  // The target is new: it is created exclusively. Whatever holds its name (under any spelling
  // the file system takes for it, an entry that appeared since the comparison) is never written
  // over, deleted or moved onto: the copy ends kTargetExists, the move fails with the text of
  // EEXIST (ErrnoText(EEXIST)) in *err.
  kNew,
  // The target is the destination file the comparison paired with the source: the complete copy
  // is renamed over it (or takes its name when it is gone meanwhile).
  kReplace,
};

// How a folder treats two names that differ only in letter case, as a probe found it out.
struct CaseProbe {
  bool known = false;          // false: the probe could not be made (nothing is known)
  bool folds_ascii = false;    // "a" and "A" name one item there
  bool folds_unicode = false;  // so do non-ASCII letters ("ä" and "Ä")
  // A name made there is listed in the letters it was made with (false: the file system lists
  // names in letters of its own, as lowntfs-3g with ignore_case or a share with preserve case =
  // no do).
  bool keeps_case = true;
};

class FileSystem;

// How a folder's file system treats names, as far as it can be found out without writing.
struct NameRules {
  // Names that differ only in letter case name one item there (vfat, exFAT, a share, a
  // case-folding ext4 folder, ...).
  bool ignores_case = false;
  // Names Windows cannot hold are refused or stored under other names there: the characters
  // \ : * ? " < > | and control characters, a trailing dot or space, and device names such as
  // CON or LPT1 (a share, vfat, exFAT, NTFS).
  bool windows_names = false;
  // What the file system is, for the log ("vfat", "exfat", "a share", ...); empty when these are
  // the rules of every folder of the system (Windows), which the log does not name.
  std::string kind;
};

// What FileSystem::FolderIdentity tells about a folder: two paths with equal known identities
// name the same folder (through a link, a bind mount or a second spelling).
struct FolderId {
  std::uint64_t device = 0;  // the device, or the volume's serial number
  std::uint64_t file = 0;    // the inode, or the file index on that volume
  bool known = false;        // false: the file system gives no identity
  // True when both are known and equal.
  bool SameAs(const FolderId& other) const {
    return known && other.known && device == other.device && file == other.file;
  }
};

// A synchronize run's hold on its destination (FileSystem::LockDestination), released when the
// object is destroyed, and by the system when the process ends however it ends, so that no lock
// outlives a crashed run.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

// Stored in *holder_pid by LockDestination when the lock could not be taken for a reason other
// than another run holding it.
inline constexpr std::int64_t kNoLockHolder = -1;

// Copies made one after another by one thread (a copy worker), with the same meaning as
// FileSystem::CopyFile. A session may keep the folders of the last copies open for the copies
// that follow in the same folders, so that a run of files of one folder does not resolve its
// roots and folders again for every file; it still never reaches a folder through a link nor
// writes outside the destination root. Not safe for concurrent use: one session per thread.
// Folders it holds open are closed when it is destroyed.
//
// A session may hold a complete copy (one it reported kCopied or kCopiedChanged) open and
// unnamed until Commit, so that one flush to the disk serves a batch of copies rather than one
// each. A copy held that way is not at its target yet: read it (to verify it) only after Commit.
// Copies still held when the session is destroyed are dropped, leaving nothing behind.
class CopySession {
 public:
  virtual ~CopySession() = default;
  virtual CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                               const CopyProgressFn& progress, std::string* err) = 0;
  // Flushes the copies held since the last Commit to the disk and gives each its name, so that
  // after a power cut a target holds its old content, its new content or (for a new one)
  // nothing. Calls failed(to_rel, outcome, reason) for each held copy that did not reach its
  // target (to_rel is its TreePath::rel as CopyFile was given it; outcome kFailed, or
  // kTargetExists for a new one whose name was taken meanwhile); the others are at their
  // targets. A session that holds nothing has nothing to do.
  using CommitFailureFn =
      std::function<void(std::string_view to_rel, CopyOutcome outcome, const std::string& err)>;
  virtual void Commit(const CommitFailureFn& failed) { (void)failed; }
};

// The session of a file system that keeps nothing between copies: every copy is its CopyFile.
class PlainCopySession final : public CopySession {
 public:
  explicit PlainCopySession(FileSystem* fs) : fs_(fs) {}
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override;

 private:
  FileSystem* fs_;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process-wide local implementation; never null, never freed.
  static FileSystem* Default();

  // Calls fn for every item of the folder except "." and "..", hidden ones included, in the
  // order the system returns them, except temporary files of copies (IsTemporaryName), which
  // fn never sees: they go to on_temporary when it is given. fn may return false to end the listing
  // early (that is not a failure). False when the folder cannot be opened or read, or when an
  // item in it could not be examined for any reason but having vanished: a folder counts as
  // listed only when every item in it was seen. Items examined before a failure are still passed.
  virtual bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                          std::string* err,
                          const std::function<void(std::string_view name)>& on_temporary = {}) = 0;

  // True when path names an existing folder, links followed. A path holding a NUL byte is never
  // an existing folder; on POSIX neither is a share path ("//host/share" or "\\host\share"),
  // which only the share file system opens, while on Windows a UNC path is a folder like any.
  virtual bool FolderExists(const std::string& path) = 0;

  // Which folder path names, links followed: *id gets what tells one folder from another however
  // it is reached (device and inode on POSIX, volume serial number and file index on Windows;
  // known false where the file system gives none), and *real_path (may be null) the folder's path
  // with every link, "." and ".." resolved (empty where the system gives none), so that a caller
  // can walk the folders above it. False with *err when path names no existing folder or it
  // cannot be examined. The default tells nothing: false for every path.
  virtual bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                              std::string* err);

  // Stores the kind of what stands at p (links not followed) in *kind. False with *err when
  // nothing stands there or it cannot be examined.
  virtual bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) = 0;

  // How the file system of the existing folder root treats names (see NameRules), found out
  // from what the system tells about it and by looking names up, never by writing. A folder
  // that cannot be examined gets the rules of a plain POSIX folder.
  virtual NameRules FolderNameRules(const std::string& root) {
    (void)root;
    return {};
  }
  // How the existing folder folder treats names that differ only in letter case, judged by name
  // (never by inode numbers, which some FUSE file systems give each spelling of its own): a file
  // of the program's own (a kTempPrefix name holding ASCII and non-ASCII letters) is created
  // there exclusively, looked up under other letters, looked for in the folder's listing in its
  // own letters and removed. Unknown (known false) where it cannot be made. The default knows
  // nothing.
  virtual CaseProbe ProbeLetterCase(const TreePath& folder) {
    (void)folder;
    return {};
  }

  // Creates the folder with every missing parent; true when it exists afterwards. Missing
  // levels of the root are created as the path says; levels below it are never made or passed
  // through links. When like is given, each level made below the root takes the permission bits
  // of like's level at the same depth (with the owner's write and search bits, so that the run
  // can fill it) and, where the process may, its owner and group.
  virtual bool CreateFolders(const TreePath& path, std::string* err,
                             const TreePath* like = nullptr) = 0;
  // Removes an empty folder (never the root).
  virtual bool RemoveFolder(const TreePath& path, std::string* err) = 0;
  // Deletes a file or a link (never what a link points to).
  virtual bool DeleteFile(const TreePath& path, std::string* err) = 0;
  // Renames from to to within one file system. With CopyTarget::kReplace a file at to is
  // replaced; with kNew nothing that holds to's name is ever replaced (renameat2's
  // RENAME_NOREPLACE, or a fallback that fails as surely): the move fails with ErrnoText(EEXIST).
  virtual bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                        std::string* err) = 0;

  // Gives the file (or link) at from a second name, to, which must be new: a hard link, made
  // exclusively, so that nothing that holds to's name under any spelling is ever replaced (the
  // link fails with ErrnoText(EEXIST)). Both names then show one file until one of them is
  // renamed over or deleted. False with *err on failure, and *refused (never null) set when the
  // file system cannot link at all (FAT, exFAT, a share): a caller then takes another way. The
  // default refuses.
  virtual bool LinkFile(const TreePath& from, const TreePath& to, bool* refused, std::string* err) {
    (void)from;
    (void)to;
    *refused = true;
    if (err) *err = "hard links are not possible here";
    return false;
  }

  // Read-only is the owner's write permission bit. Stores whether it is clear in *read_only.
  virtual bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) = 0;
  // Sets the owner's write bit, keeping every other bit. A link is left as it is.
  virtual bool ClearReadOnly(const TreePath& path, std::string* err) = 0;
  // Sets the last-write time (seconds since the epoch) of a file, not following links.
  virtual bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) = 0;
  // The same to the nanosecond, where the file system keeps them: for giving a file back the
  // time a listing read from it (DirItem). The default keeps whole seconds.
  virtual bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec,
                                std::int32_t mtime_nsec, std::string* err) {
    (void)mtime_nsec;
    return SetFileTime(path, mtime_sec, err);
  }

  // Opens a file for reading. Null with *err on failure. A link is opened as its target text
  // (reading yields the link's target path), so that hashing a link never follows it.
  virtual std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) = 0;

  // Opens a file outside the trees (a log or report file) for writing: appended to when append
  // is set and the file exists, otherwise created new (an existing file is emptied). Null with
  // *err on failure.
  virtual std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                                     std::string* err) = 0;

  // Copies a file (or recreates a link) from from to to, creating to's missing folders (like
  // from's, see CreateFolders). The content goes to an unnamed file in the destination folder
  // (or, where the file system cannot make one, a temporary file) that gets the name to only
  // when complete (an existing file at to is replaced by a rename of the complete copy over it),
  // carrying the source's mtime (to the nanosecond), mode bits and, where the process may, owner
  // and group, except that the copy always gets the owner's write bit (a copy is never read-only);
  // a failed or cancelled copy leaves an existing file at to untouched and no temporary file
  // behind. progress (may be empty) is called with (total, 0) first and after every chunk;
  // returning false cancels the copy. kVanished when the source does not exist (any more).
  // target says whether to may be replaced (CopyTarget). The copy's content is flushed to the
  // disk before it takes its name: when CopyFile returns kCopied, it is at its target and on
  // the disk (where the file system lets the program tell).
  virtual CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                               const CopyProgressFn& progress, std::string* err) = 0;

  // Flushes everything written to the file system that holds the existing folder root to the
  // disk (syncfs), so that a run reports success only for what is on the disk. True where the
  // file system gives no way to flush (a share: its server decides).
  virtual bool FlushFileSystem(const std::string& root, std::string* err) {
    (void)root;
    (void)err;
    return true;
  }

  // Asks the system to forget the cached pages of the file at path (links not followed), so that
  // the next read of it comes from the disk rather than from memory: a verify reads back what
  // reached the disk, not what was just written. Advisory: pages not yet written out stay, and
  // nothing is reported. The default does nothing (a share: its server caches as it likes).
  virtual void DropCachedPages(const TreePath& path) { (void)path; }

  // A session for a sequence of copies on one thread; it must not outlive this file system.
  // The default one calls CopyFile for every copy.
  virtual std::unique_ptr<CopySession> NewCopySession() {
    return std::make_unique<PlainCopySession>(this);
  }

  // Takes the lock that keeps a second synchronize run out of the destination root (an existing
  // folder, links followed) while this one runs; compare runs take none. Returns the lock, held
  // until it is destroyed. When another process holds it: null with *holder_pid set to that
  // process's id, or to 0 when it cannot be found. When it cannot be taken for any other reason
  // (a file system without locks): null with *holder_pid set to kNoLockHolder and the reason in
  // *err. A local folder is locked itself. A share destination is locked twice: through a lock
  // file of the user's own, named after the server's address and port, the share and the folder
  // (whatever spelling reached them), in a private folder that does not depend on
  // XDG_RUNTIME_DIR; and through a lock file in the destination root held open on the share with
  // a deny-all share mode, which the server drops when the process's connection dies and which
  // also keeps out a run on another machine.
  virtual std::unique_ptr<FolderLock> LockDestination(const std::string& root,
                                                      std::int64_t* holder_pid,
                                                      std::string* err) = 0;
};

inline CopyOutcome PlainCopySession::CopyFile(const TreePath& from, const TreePath& to,
                                              CopyTarget target, const CopyProgressFn& progress,
                                              std::string* err) {
  return fs_->CopyFile(from, to, target, progress, err);
}

// Text of an errno value, as strerror gives it.
std::string ErrnoText(int err);

}  // namespace zemlo
