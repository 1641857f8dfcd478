// FileSystem::Default(): sends every path whose root is a share path ("//..." or "\\...") to the
// share file system and every other one to the local file system, so that nothing above
// platform/ needs to know where a tree lives.
#include <cerrno>

#include "platform/posix/file_system_internal_posix.h"

namespace zemlo {

namespace {

class RoutingFileSystem final : public FileSystem {
 public:
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary) override {
    return For(folder.root)->ListFolder(folder, fn, err, on_temporary);
  }
  bool FolderExists(const std::string& path) override { return For(path)->FolderExists(path); }
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    return For(path)->FolderIdentity(path, id, real_path, err);
  }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    return For(p.root)->Lookup(p, kind, err);
  }
  NameRules FolderNameRules(const std::string& root) override {
    return For(root)->FolderNameRules(root);
  }
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    return For(folder.root)->ProbeLetterCase(folder);
  }
  bool CreateFolders(const TreePath& path, std::string* err, const TreePath* like) override {
    // A model on the other kind of file system has nothing to give.
    if (like && IsSharePath(like->root) != IsSharePath(path.root)) like = nullptr;
    return For(path.root)->CreateFolders(path, err, like);
  }
  bool RemoveFolder(const TreePath& path, std::string* err) override {
    return For(path.root)->RemoveFolder(path, err);
  }
  bool DeleteFile(const TreePath& path, std::string* err) override {
    return For(path.root)->DeleteFile(path, err);
  }
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    if (IsSharePath(from.root) != IsSharePath(to.root)) {
      if (err) *err = ErrnoText(EXDEV);
      return false;
    }
    return For(from.root)->MoveFile(from, to, target, err);
  }
  bool LinkFile(const TreePath& from, const TreePath& to, bool* refused,
                std::string* err) override {
    if (IsSharePath(from.root) != IsSharePath(to.root)) {
      *refused = false;
      if (err) *err = ErrnoText(EXDEV);
      return false;
    }
    return For(from.root)->LinkFile(from, to, refused, err);
  }
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    return For(path.root)->IsReadOnly(path, read_only, err);
  }
  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    return For(path.root)->ClearReadOnly(path, err);
  }
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    return For(path.root)->SetFileTime(path, mtime_sec, err);
  }
  bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec, std::int32_t mtime_nsec,
                        std::string* err) override {
    return For(path.root)->SetFileTimeExact(path, mtime_sec, mtime_nsec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    return For(path.root)->OpenForRead(path, err);
  }
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    return For(path)->OpenForWrite(path, append, err);
  }
  // The share file system copies in every direction that involves a share.
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    const bool share = IsSharePath(from.root) || IsSharePath(to.root);
    return (share ? ShareFileSystem() : LocalFileSystem())
        ->CopyFile(from, to, target, progress, err);
  }
  bool FlushFileSystem(const std::string& root, std::string* err) override {
    return For(root)->FlushFileSystem(root, err);
  }
  void DropCachedPages(const TreePath& path) override { For(path.root)->DropCachedPages(path); }
  // Local copies go through a session of the local file system, so that they may keep their
  // folders open between copies; copies that involve a share go through a session of the share
  // file system (a helper process with its own connection), each made on first use.
  std::unique_ptr<CopySession> NewCopySession() override {
    class Routed final : public CopySession {
     public:
      CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                           const CopyProgressFn& progress, std::string* err) override {
        if (IsSharePath(from.root) || IsSharePath(to.root)) {
          if (!share_) share_ = ShareFileSystem()->NewCopySession();
          return share_->CopyFile(from, to, target, progress, err);
        }
        if (!local_) local_ = LocalFileSystem()->NewCopySession();
        return local_->CopyFile(from, to, target, progress, err);
      }
      // Each session flushes and names the copies it holds.
      void Commit(const CommitFailureFn& failed) override {
        if (local_) local_->Commit(failed);
        if (share_) share_->Commit(failed);
      }

     private:
      std::unique_ptr<CopySession> local_;
      std::unique_ptr<CopySession> share_;
    };
    return std::make_unique<Routed>();
  }

  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    return For(root)->LockDestination(root, holder_pid, err);
  }

 private:
  static FileSystem* For(std::string_view root) {
    return IsSharePath(root) ? ShareFileSystem() : LocalFileSystem();
  }
};

}  // namespace

FileSystem* FileSystem::Default() {
  static RoutingFileSystem* fs = new RoutingFileSystem;
  return fs;
}

}  // namespace zemlo
