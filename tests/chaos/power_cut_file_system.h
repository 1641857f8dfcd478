// A model of a destination disk that may lose power, for the chaos harness: a FileSystem that
// keeps the promises file_system.h makes about the disk, on top of a base that writes at once,
// and that dies at a chosen call.
//
// The model:
//  - a one-off CopyFile is on the disk, content and name, when it returns;
//  - a session's copy (with hold_copies) is staged outside the destination tree and is not at
//    its target until Commit: Commit first flushes the staged copies and then names each (a
//    rename over the paired file, or an exclusive rename for a new one). A copy of a session
//    without hold_copies is a one-off copy. Nothing is ever named before its content is on the
//    disk, as the platform promises;
//  - names given, renamed and removed below the destination (copies named, moves, deletes,
//    folders made or removed) are on the disk only once FlushFileSystem of the destination has
//    returned true after them;
//  - at the cut (the call numbered cut_at among the calls this object sees, 0: never) the disk
//    dies: that call and every later one fail with EIO and change nothing. The copies still
//    staged are lost, so every replaced file holds its old or its new content and every new
//    file is complete or absent.
// What an engine does wrong against this model is recorded as a misuse (Misuses): reading,
// timing or moving a copy that a session still holds (verifying before Commit). A report of a
// copy while it is held, or of success while names are not flushed, is for the caller to check
// (IsHeld, Unflushed) when the run logs it. Safe for concurrent use from several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zemlo::chaos {

class PowerCutFileSystem : public FileSystem {
 public:
  // dest_root: the destination as the run names it; stage_root: an existing empty folder on the
  // same file system, outside both trees, where held copies wait.
  PowerCutFileSystem(FileSystem* base, std::string dest_root, std::string stage_root,
                     bool hold_copies, int cut_at)
      : base_(base),
        dest_(std::move(dest_root)),
        stage_(std::move(stage_root)),
        hold_(hold_copies),
        cut_at_(cut_at) {}

  // Whether the disk has died.
  bool Cut() const { return cut_.load(); }
  int Calls() const { return calls_.load(); }
  // The destination paths (relative) changed since the last flush, sorted.
  std::vector<std::string> Unflushed() {
    std::lock_guard<std::mutex> lock(mu_);
    return {unflushed_.begin(), unflushed_.end()};
  }
  // Whether a session holds a copy for this destination path (relative) that is not committed.
  bool IsHeld(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.count(rel) > 0;
  }
  std::vector<std::string> Misuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return misuses_;
  }

  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary = {}) override {
    if (Dead(err)) return false;
    return base_->ListFolder(folder, fn, err, on_temporary);
  }
  bool FolderExists(const std::string& path) override {
    return !Dead(nullptr) && base_->FolderExists(path);
  }
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    if (Dead(err)) {
      *id = FolderId();
      if (real_path) real_path->clear();
      return false;
    }
    return base_->FolderIdentity(path, id, real_path, err);
  }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    if (Dead(err)) return false;
    return base_->Lookup(p, kind, err);
  }
  NameRules FolderNameRules(const std::string& root) override {
    return base_->FolderNameRules(root);
  }
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    if (Dead(nullptr)) return {};
    return base_->ProbeLetterCase(folder);
  }
  bool CreateFolders(const TreePath& path, std::string* err,
                     const TreePath* like = nullptr) override {
    if (Dead(err)) return false;
    ItemKind kind;
    std::string look_err;
    const bool existed = base_->Lookup(path, &kind, &look_err);
    const bool ok = base_->CreateFolders(path, err, like);
    if (ok && !existed) Changed(path);
    return ok;
  }
  bool RemoveFolder(const TreePath& path, std::string* err) override {
    if (Dead(err)) return false;
    const bool ok = base_->RemoveFolder(path, err);
    if (ok) Changed(path);
    return ok;
  }
  bool DeleteFile(const TreePath& path, std::string* err) override {
    if (Dead(err)) return false;
    const bool ok = base_->DeleteFile(path, err);
    // Leftover temporary files are nobody's data.
    const std::string_view rel = path.rel;
    const std::size_t slash = rel.rfind(kPathDelim);
    const std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (ok && !IsTemporaryName(leaf)) Changed(path);
    return ok;
  }
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override {
    if (Dead(err)) return false;
    TouchHeld(from, "moved");
    const bool ok = base_->MoveFile(from, to, target, err);
    if (ok) {
      Changed(from);
      Changed(to);
    }
    return ok;
  }
  bool LinkFile(const TreePath& from, const TreePath& to, bool* refused,
                std::string* err) override {
    *refused = false;
    if (Dead(err)) return false;
    TouchHeld(from, "linked");
    const bool ok = base_->LinkFile(from, to, refused, err);
    if (ok) Changed(to);
    return ok;
  }
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    if (Dead(err)) return false;
    return base_->IsReadOnly(path, read_only, err);
  }
  bool ClearReadOnly(const TreePath& path, std::string* err) override {
    if (Dead(err)) return false;
    TouchHeld(path, "made writable");
    return base_->ClearReadOnly(path, err);
  }
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override {
    if (Dead(err)) return false;
    TouchHeld(path, "given a time");
    return base_->SetFileTime(path, mtime_sec, err);
  }
  bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec, std::int32_t mtime_nsec,
                        std::string* err) override {
    if (Dead(err)) return false;
    TouchHeld(path, "given a time");
    return base_->SetFileTimeExact(path, mtime_sec, mtime_nsec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    if (Dead(err)) return nullptr;
    TouchHeld(path, "read");
    return base_->OpenForRead(path, err);
  }
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override {
    if (Dead(err)) return nullptr;
    return base_->OpenForWrite(path, append, err);
  }
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    if (Dead(err)) return CopyOutcome::kFailed;
    const CopyOutcome outcome = base_->CopyFile(from, to, target, progress, err);
    if (outcome == CopyOutcome::kCopied || outcome == CopyOutcome::kCopiedChanged) Changed(to);
    return outcome;
  }
  bool FlushFileSystem(const std::string& root, std::string* err) override {
    if (Dead(err)) return false;
    if (!base_->FlushFileSystem(root, err)) return false;
    if (root == dest_) {
      std::lock_guard<std::mutex> lock(mu_);
      unflushed_.clear();
    }
    return true;
  }
  std::unique_ptr<CopySession> NewCopySession() override {
    if (!hold_) return std::make_unique<PlainCopySession>(this);
    return std::make_unique<HoldingSession>(this);
  }
  // A lock holds no data: it is taken and released as the base does, dead disk or not.
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    return base_->LockDestination(root, holder_pid, err);
  }

 private:
  class HoldingSession final : public CopySession {
   public:
    explicit HoldingSession(PowerCutFileSystem* fs) : fs_(fs) {}
    ~HoldingSession() override {
      for (const Held& h : held_) Drop(h);
    }

    CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                         const CopyProgressFn& progress, std::string* err) override {
      if (fs_->Dead(err)) return CopyOutcome::kFailed;
      if (to.root != fs_->dest_) return fs_->base_->CopyFile(from, to, target, progress, err);
      Held h{std::string(from.root), std::string(from.rel), std::string(to.rel), target,
             "held-" + std::to_string(fs_->staged_.fetch_add(1))};
      const CopyOutcome outcome = fs_->base_->CopyFile(from, TreePath{fs_->stage_, h.stage},
                                                       CopyTarget::kNew, progress, err);
      if (outcome == CopyOutcome::kCopied || outcome == CopyOutcome::kCopiedChanged) {
        std::lock_guard<std::mutex> lock(fs_->mu_);
        fs_->held_.insert(h.to_rel);
        held_.push_back(std::move(h));
      }
      return outcome;
    }

    void Commit(const CommitFailureFn& failed) override {
      // Every staged copy is flushed first (the model's disk keeps what was staged), then each
      // is named; a copy not named by the cut is lost.
      std::vector<Held> held;
      held.swap(held_);
      for (const Held& h : held) {
        std::string err;
        const TreePath to{fs_->dest_, h.to_rel};
        bool named = false;
        CopyOutcome outcome = CopyOutcome::kFailed;
        if (!fs_->Dead(&err)) {
          // The target's folders, like the source's, as a copy makes them.
          const std::string_view parent = ParentFolder(h.to_rel);
          const TreePath like{h.from_root, ParentFolder(h.from_rel)};
          if (parent.empty() ||
              fs_->base_->CreateFolders(TreePath{fs_->dest_, parent}, &err, &like)) {
            named = fs_->base_->MoveFile(TreePath{fs_->stage_, h.stage}, to, h.target, &err);
            if (!named && h.target == CopyTarget::kNew && err == ErrnoText(EEXIST))
              outcome = CopyOutcome::kTargetExists;
          }
        }
        {
          std::lock_guard<std::mutex> lock(fs_->mu_);
          auto it = fs_->held_.find(h.to_rel);
          if (it != fs_->held_.end()) fs_->held_.erase(it);
        }
        if (named) {
          fs_->Changed(to);
        } else {
          Drop(h);
          if (failed) failed(h.to_rel, outcome, err);
        }
      }
    }

   private:
    struct Held {
      std::string from_root, from_rel, to_rel;
      CopyTarget target;
      std::string stage;  // its name in the stage folder
    };
    void Drop(const Held& h) {
      std::string err;
      fs_->base_->DeleteFile(TreePath{fs_->stage_, h.stage}, &err);
      std::lock_guard<std::mutex> lock(fs_->mu_);
      auto it = fs_->held_.find(h.to_rel);
      if (it != fs_->held_.end()) fs_->held_.erase(it);
    }
    PowerCutFileSystem* fs_;
    std::vector<Held> held_;
  };

  // Counts the call; true (with *err set to EIO's text) once the disk is dead.
  bool Dead(std::string* err) {
    const int n = ++calls_;
    if (cut_at_ > 0 && n >= cut_at_) cut_.store(true);
    if (!cut_.load()) return false;
    if (err) *err = ErrnoText(EIO);
    return true;
  }
  void Changed(const TreePath& p) {
    if (p.root != dest_) return;
    std::lock_guard<std::mutex> lock(mu_);
    unflushed_.insert(std::string(p.rel));
  }
  void TouchHeld(const TreePath& p, const char* what) {
    if (p.root != dest_) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (held_.count(std::string(p.rel)))
      misuses_.push_back("a copy held until its session's Commit was " + std::string(what) +
                         " before it: " + std::string(p.rel));
  }

  FileSystem* base_;
  std::string dest_, stage_;
  bool hold_;
  int cut_at_;
  std::atomic<int> calls_{0};
  std::atomic<bool> cut_{false};
  std::atomic<int> staged_{0};
  std::mutex mu_;
  std::set<std::string> unflushed_;
  std::multiset<std::string> held_;
  std::vector<std::string> misuses_;
};

}  // namespace zemlo::chaos
