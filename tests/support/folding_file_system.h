// A FileSystem for tests that makes one local folder behave like a destination that does not
// tell names apart by letter case (vfat, exFAT, NTFS, a share), so that every build can run what
// such destinations do to a run: below the folder every path is looked up ignoring letter case
// (ASCII letters, and with Folding::unicode every letter, as FoldCase folds them); an existing
// item keeps the spelling it was made with, and writing a name that differs from an existing one
// only in case writes that one. Writes that may make a name (copies, moves, folders made) take
// turns per name, folded, so that of twins written at once ("Report.txt" and "report.txt") the
// first makes the entry and the second meets it, as on such a disk; a copy a session holds until
// its Commit takes its name there, and one whose name another entry took meanwhile in other
// letters fails as new copies do (kTargetExists), leaving that entry alone.
//
// With windows_names it also lists the names Windows cannot hold under generated short names, as
// a share's server does, and backslashes in a name separate folders there. With
// Folding::inode_per_spelling each spelling of a path has a number of its own (the listing's
// DirItem::inode, FolderIdentity), as exfat-fuse and fusefat give them, so that code judging by
// numbers what is one item is caught. The rules FolderNameRules reports are configured apart from
// the folding: a folding folder whose rules say it tells case apart is how a FUSE destination
// looks to a run that cannot detect what it is. Everything else goes to the base file system
// unchanged. Safe for concurrent use as far as the base is.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zemlo::testing {

class FoldingFileSystem : public FileSystem {
 public:
  // How the folded folder treats names.
  struct Folding {
    bool ascii = true;     // "a" and "A" name one item
    bool unicode = false;  // so do "ä" and "Ä" (Unicode simple case folding; implies ascii)
    // Every spelling of a path has a number of its own, in listings and folder identities.
    bool inode_per_spelling = false;
    // ProbeLetterCase tells how the folder folds; false: the probe finds nothing out.
    bool probe_answers = true;
    // With windows_names in the rules: names Windows cannot hold are listed under short names
    // (a share) rather than as they are (a local NTFS disk).
    bool short_names = true;
  };

  // Folds ASCII letter case where rules say the folder ignores case (and not at all elsewhere).
  FoldingFileSystem(std::string root, NameRules rules, bool short_names = true,
                    FileSystem* base = FileSystem::Default())
      : FoldingFileSystem(std::move(root), rules,
                          Folding{rules.ignores_case, false, false, true, short_names}, base) {}
  // Folds as folding says, whatever rules (which FolderNameRules reports) say.
  FoldingFileSystem(std::string root, NameRules rules, Folding folding,
                    FileSystem* base = FileSystem::Default())
      : root_(std::move(root)), rules_(std::move(rules)), folding_(folding), base_(base) {}

  // The short name under which a name Windows cannot hold is listed ("M1A2B3~1").
  static std::string ShortName(std::string_view name);
  // The number a folder with inode_per_spelling gives the item at rel (below its root), as
  // spelled.
  static std::uint64_t SpellingNumber(std::string_view rel);

  NameRules FolderNameRules(const std::string& root) override {
    return root == root_ ? rules_ : base_->FolderNameRules(root);
  }
  CaseProbe ProbeLetterCase(const TreePath& folder) override;
  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary = {}) override;
  bool FolderExists(const std::string& path) override {
    return base_->FolderExists(FoldFull(path));
  }
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override;
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    return base_->LockDestination(root, holder_pid, err);
  }
  bool FlushFileSystem(const std::string& root, std::string* err) override {
    return base_->FlushFileSystem(root, err);
  }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    const std::string rel = Fold(p);
    return base_->Lookup(TreePath{p.root, rel}, kind, err);
  }
  bool CreateFolders(const TreePath& path, std::string* err,
                     const TreePath* like = nullptr) override;
  bool RemoveFolder(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->RemoveFolder(TreePath{path.root, rel}, err);
  }
  bool DeleteFile(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->DeleteFile(TreePath{path.root, rel}, err);
  }
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override;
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
  bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec, std::int32_t mtime_nsec,
                        std::string* err) override {
    const std::string rel = Fold(path);
    return base_->SetFileTimeExact(TreePath{path.root, rel}, mtime_sec, mtime_nsec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    const std::string rel = Fold(path);
    return base_->OpenForRead(TreePath{path.root, rel}, err);
  }
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    return base_->OpenForWrite(path, append, err);
  }
  // The copy goes to the base under the spelling Fold gives its target, with target unchanged:
  // a new file whose name the folder holds in other letters is the base's exclusive creation
  // onto that spelling, which fails (kTargetExists) and leaves the holder as it was.
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override;
  // The base's session, with the paths folded; Commit takes turns with the other writes of its
  // copies' names, and reports failures under the paths its copies were given.
  std::unique_ptr<CopySession> NewCopySession() override;

 private:
  friend class FoldingSession;

  // p's relative path as it is spelled on disk below the folded folder: each part that exists
  // there in other letters (or, with windows_names, under its short name) takes that spelling.
  // *missing (may be null) gets the folded paths (keys) of the parts that do not exist, and of
  // the last part in any case. Paths outside the folded folder are returned as they are.
  std::string Fold(const TreePath& p, std::set<std::string>* missing = nullptr);
  // A full path below the folded folder with its relative part folded.
  std::string FoldFull(const std::string& path);
  // Whether two spellings of one part name one item here.
  bool SameName(std::string_view a, std::string_view b) const;
  // A path folded as this folder folds names.
  std::string Key(std::string_view rel) const;
  bool Folds() const { return folding_.ascii || folding_.unicode; }

  // The names a write may make, taken for it (all at once, so that no two writes wait on each
  // other) until it ends: the spelling it gets for p, folded under them.
  class Turn {
   public:
    Turn(FoldingFileSystem* fs, const TreePath& p);
    Turn(FoldingFileSystem* fs, std::set<std::string> keys);
    ~Turn();
    const std::string& rel() const { return rel_; }

   private:
    FoldingFileSystem* fs_;
    std::set<std::string> keys_;
    std::string rel_;
  };
  void Take(const std::set<std::string>& keys);
  void Give(const std::set<std::string>& keys);

  std::string root_;
  NameRules rules_;
  Folding folding_;
  FileSystem* base_;
  std::mutex mu_;
  std::condition_variable given_;
  std::set<std::string> taken_;  // keys of the names writes under way may make
};

}  // namespace zemlo::testing
