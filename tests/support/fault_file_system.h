// A FileSystem for tests: passes every call to a base file system, except that chosen paths can
// be made to fail, and counts the calls it sees so that a test can prove what was (not) read.
// Configure it before handing it to a run; the counters are safe to read from any thread.
// A call hook sees every call with its number and may fail it with a chosen errno, also part
// way: a copy that fails after writing part of its temporary file, a listing that fails after
// passing some of its items.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zemlo {

class FaultFileSystem : public FileSystem {
 public:
  enum class Op {
    kList,
    kOpenRead,
    kRead,
    kCreateFolders,
    kRemoveFolder,
    kDelete,
    kMove,
    kCopy,
    kClearReadOnly,
    kSetTime,
    kOpenWrite,
    kLookup,
    kIsReadOnly,
    kFolderExists,
    kFolderIdentity,
    kFlush,      // FlushFileSystem
    kDropCache,  // DropCachedPages: counted and passed on, never failed (the call has no failure)
    kLink,       // LinkFile (matched by its from path); a fault is a failure, not a refusal
  };
  static constexpr int kOpCount = 18;
  static const char* OpName(Op op);

  // What the call hook does to one call.
  struct CallFault {
    int error = 0;  // the errno whose text (ErrnoText) the call fails with
    // A copy runs until part of its temporary file is written and then fails (the base copy
    // removes its temporary file; an existing destination stays as it was); a listing passes
    // the first half of its items (at least one, when there are any) and then fails; a read
    // (kRead) passes its first block and fails every block after it. Other operations fail at
    // once.
    bool partial = false;
  };
  // Consulted for every call that FailOn and FailWhen let pass, on the calling thread, with the
  // call's number among all calls of this object (from 1) and its path in full form. A fault
  // makes the call fail; nullopt lets it through. Must be safe to call from several threads.
  // kRead is asked when a file is opened: a fault then makes the first read fail.
  using CallHook =
      std::function<std::optional<CallFault>(Op op, const std::string& path, int call_no)>;
  void SetCallHook(CallHook hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

  explicit FaultFileSystem(FileSystem* base = FileSystem::Default()) : base_(base) {}

  // Paths are matched in their full form (TreePath::Full()).
  // Makes op fail on exactly this path with the given reason.
  void FailOn(Op op, const std::string& path, std::string reason = "Injected failure") {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.insert({op, path});
    reasons_[{op, path}] = std::move(reason);
  }
  // A predicate consulted for every call of op (for "every copy fails", "the 51st copy fails").
  void FailWhen(Op op, std::function<bool(const std::string& path)> pred) {
    std::lock_guard<std::mutex> lock(mu_);
    predicates_.push_back({op, std::move(pred)});
  }
  // Every file opened for reading at exactly this path reads its content with the first byte
  // changed (a copy whose bytes on the disk differ from what was written).
  void CorruptReadsOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    corrupt_.insert(path);
  }
  // Called with the full path of every DropCachedPages call, on the calling thread, before it
  // is passed on.
  void OnDropCachedPages(std::function<void(const std::string& path)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    on_drop_ = std::move(fn);
  }
  // Called after every chunk of every copy, on the copying thread (to stop a run mid-copy).
  void OnCopyChunk(std::function<void(const std::string& from, std::int64_t done)> fn) {
    on_chunk_ = std::move(fn);
  }

  int Calls(Op op) const { return calls_[static_cast<int>(op)].load(); }
  int TotalCalls() const {
    int n = 0;
    for (const auto& c : calls_) n += c.load();
    return n;
  }

  bool ListFolder(const TreePath& folder, const std::function<bool(const DirItem&)>& fn,
                  std::string* err,
                  const std::function<void(std::string_view)>& on_temporary = {}) override;
  // A root that does not answer is one that does not exist.
  bool FolderExists(const std::string& path) override {
    std::string err;
    return !Injected(Op::kFolderExists, path, &err) && base_->FolderExists(path);
  }
  bool FolderIdentity(const std::string& path, FolderId* id, std::string* real_path,
                      std::string* err) override {
    if (Injected(Op::kFolderIdentity, path, err)) {
      *id = FolderId();
      if (real_path) real_path->clear();
      return false;
    }
    return base_->FolderIdentity(path, id, real_path, err);
  }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override;
  NameRules FolderNameRules(const std::string& root) override {
    return base_->FolderNameRules(root);
  }
  CaseProbe ProbeLetterCase(const TreePath& folder) override {
    return base_->ProbeLetterCase(folder);
  }
  bool FlushFileSystem(const std::string& root, std::string* err) override {
    return !Injected(Op::kFlush, root, err) && base_->FlushFileSystem(root, err);
  }
  void DropCachedPages(const TreePath& path) override;
  bool CreateFolders(const TreePath& path, std::string* err,
                     const TreePath* like = nullptr) override;
  bool RemoveFolder(const TreePath& path, std::string* err) override;
  bool DeleteFile(const TreePath& path, std::string* err) override;
  bool MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                std::string* err) override;
  bool LinkFile(const TreePath& from, const TreePath& to, bool* refused,
                std::string* err) override {
    *refused = false;
    if (Injected(Op::kLink, from.Full(), err)) return false;
    return base_->LinkFile(from, to, refused, err);
  }
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override;
  bool ClearReadOnly(const TreePath& path, std::string* err) override;
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override;
  bool SetFileTimeExact(const TreePath& path, std::int64_t mtime_sec, std::int32_t mtime_nsec,
                        std::string* err) override {
    if (Injected(Op::kSetTime, path.Full(), err)) return false;
    return base_->SetFileTimeExact(path, mtime_sec, mtime_nsec, err);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override;
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override;
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override;
  // A session's copies are calls of CopyFile (an override sees them too), with the same faults;
  // those let through go to a session of the base file system.
  std::unique_ptr<CopySession> NewCopySession() override;
  // Passed to the base file system as it is: a lock reads or writes nothing in the trees.
  std::unique_ptr<FolderLock> LockDestination(const std::string& root, std::int64_t* holder_pid,
                                              std::string* err) override {
    return base_->LockDestination(root, holder_pid, err);
  }

 private:
  // CopyFile's faults around base_copy, the base's own copy of from.
  CopyOutcome CopyWithFaults(
      const TreePath& from, const CopyProgressFn& progress, std::string* err,
      const std::function<CopyOutcome(const CopyProgressFn& progress)>& base_copy);

  // Counts the call; true (with *err set) when it must fail at once. *hook_fault (may be null)
  // receives the call hook's fault; a partial one returns false, as the call is to run part of
  // the way.
  bool Injected(Op op, const std::string& path, std::string* err,
                std::optional<CallFault>* hook_fault = nullptr);

  FileSystem* base_;
  std::mutex mu_;
  std::set<std::pair<Op, std::string>> faults_;
  std::map<std::pair<Op, std::string>, std::string> reasons_;
  std::vector<std::pair<Op, std::function<bool(const std::string&)>>> predicates_;
  std::function<void(const std::string&, std::int64_t)> on_chunk_;
  std::set<std::string> corrupt_;
  std::function<void(const std::string&)> on_drop_;
  CallHook hook_;
  std::atomic<int> call_no_{0};
  std::atomic<int> calls_[kOpCount] = {};
};

}  // namespace zemlo
