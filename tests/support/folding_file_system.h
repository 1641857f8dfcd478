// A FileSystem for tests that makes one local folder behave like a destination that does not
// tell names apart by letter case (vfat, exFAT, a share), so that every build can run what such
// destinations do to a run: below the folder every path is looked up ignoring ASCII letter case
// (an existing item keeps the spelling it was made with, and writing a name that differs from an
// existing one only in case writes that one). With windows_names it also lists the names Windows
// cannot hold under generated short names, as a share's server does, and backslashes in a name
// separate folders there. Everything else goes to the base file system unchanged. Safe for
// concurrent use as far as the base is.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace zemlo::testing {

class FoldingFileSystem : public FileSystem {
 public:
  // short_names: with windows_names, names Windows cannot hold are listed under short names
  // (a share) rather than as they are (a local NTFS disk).
  FoldingFileSystem(std::string root, NameRules rules, bool short_names = true,
                    FileSystem* base = FileSystem::Default())
      : root_(std::move(root)), rules_(std::move(rules)), short_names_(short_names), base_(base) {}

  // The short name under which a name Windows cannot hold is listed ("M1A2B3~1").
  static std::string ShortName(std::string_view name);

  NameRules FolderNameRules(const std::string& root) override {
    return root == root_ ? rules_ : base_->FolderNameRules(root);
  }
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary = {}) override;
  bool FolderExists(const std::string& path) override { return base_->FolderExists(path); }
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    return base_->FolderIdentity(path, id, real_path, err);
  }
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    return base_->LockDestination(root, holder_pid, err);
  }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    const std::string rel = Fold(p);
    return base_->Lookup(TreePath{p.root, rel}, kind, err);
  }
  bool CreateFolders(const TreePath& path, std::string* err,
                     const TreePath* like = nullptr) override {
    const std::string rel = Fold(path);
    return base_->CreateFolders(TreePath{path.root, rel}, err, like);
  }
  bool RemoveFolder(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->RemoveFolder(TreePath{path.root, rel}, err);
  }
  bool DeleteFile(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->DeleteFile(TreePath{path.root, rel}, err);
  }
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    const std::string a = Fold(from), b = Fold(to);
    return base_->MoveFile(TreePath{from.root, a}, TreePath{to.root, b}, target, err);
  }
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->IsReadOnly(TreePath{path.root, rel}, read_only, err);
  }
  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->ClearReadOnly(TreePath{path.root, rel}, err);
  }
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->SetFileTime(TreePath{path.root, rel}, mtime_sec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->OpenForRead(TreePath{path.root, rel}, err);
  }
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    return base_->OpenForWrite(path, append, err);
  }
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    const std::string a = Fold(from), b = Fold(to);
    return base_->CopyFile(TreePath{from.root, a}, TreePath{to.root, b}, target, progress, err);
  }

 private:
  // p's relative path as it is spelled on disk below the folded folder: each part that exists
  // there in other letters (or, with windows_names, under its short name) takes that spelling.
  // Paths outside the folded folder are returned as they are.
  std::string Fold(const TreePath& p);

  std::string root_;
  NameRules rules_;
  bool short_names_;
  FileSystem* base_;
};

}  // namespace zemlo::testing
