// A FileSystem for tests: passes every call to a base file system, except that chosen paths can
// be made to fail, and counts the calls it sees so that a test can prove what was (not) read.
// Configure it before handing it to a run; the counters are safe to read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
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
    kOpenWrite
  };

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
  bool FolderExists(const std::string& path) override { return base_->FolderExists(path); }
  bool Lookup(const TreePath& p, ItemKind* kind, std::string* err) override {
    return base_->Lookup(p, kind, err);
  }
  bool CreateFolders(const TreePath& path, std::string* err,
                     const TreePath* like = nullptr) override;
  bool RemoveFolder(const TreePath& path, std::string* err) override;
  bool DeleteFile(const TreePath& path, std::string* err) override;
  bool MoveFile(const TreePath& from, const TreePath& to, std::string* err) override;
  bool IsReadOnly(const TreePath& path, bool* read_only, std::string* err) override {
    return base_->IsReadOnly(path, read_only, err);
  }
  bool ClearReadOnly(const TreePath& path, std::string* err) override;
  bool SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) override;
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override;
  std::unique_ptr<WritableFile> OpenForWrite(const std::string& path, bool append,
                                             std::string* err) override;
  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, const CopyProgressFn& progress,
                       std::string* err) override;

 private:
  // Counts the call; true (with *err set) when it must fail.
  bool Injected(Op op, const std::string& path, std::string* err);

  FileSystem* base_;
  std::mutex mu_;
  std::set<std::pair<Op, std::string>> faults_;
  std::map<std::pair<Op, std::string>, std::string> reasons_;
  std::vector<std::pair<Op, std::function<bool(const std::string&)>>> predicates_;
  std::function<void(const std::string&, std::int64_t)> on_chunk_;
  std::atomic<int> calls_[11] = {};
};

}  // namespace zemlo
