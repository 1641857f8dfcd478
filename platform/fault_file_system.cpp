/*
 * Every operation defined here asks Injected first, which counts the call and looks for a
 * configured fault. On a hit the operation returns its own failure value and the base is never
 * called, so the disk stays as it was. Otherwise the base's result and error text go back
 * unaltered. Opening for reading and copying do a little more, since their faults or callbacks act
 * after the start.
 */
#include "platform/fault_file_system.h"

namespace zemlo {

namespace {

// Fails every Read after the file was opened.
class FailingReadableFile final : public ReadableFile {
 public:
  explicit FailingReadableFile(std::string reason) : reason_(std::move(reason)) {}
  std::int64_t Read(char*, std::size_t, std::string* err) override {
    if (err) *err = reason_;
    return -1;
  }

 private:
  std::string reason_;
};

}  // namespace

// An exact path wins over the predicates, which are then not asked; a predicate that counts its
// calls misses that one.
bool FaultFileSystem::Injected(Op op, const std::string& path, std::string* err) {
  // Counted before the lookup, so calls that are made to fail count too.
  calls_[static_cast<int>(op)].fetch_add(1);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = reasons_.find({op, path});
  if (it != reasons_.end()) {
    if (err) *err = it->second;
    return true;
  }
  for (auto& [pop, pred] : predicates_) {
    // Runs with mu_ held: predicates never overlap, but one that calls FailOn or FailWhen on this
    // object would deadlock.
    if (pop == op && pred(path)) {
      if (err) *err = "Injected failure";
      return true;
    }
  }
  return false;
}

bool FaultFileSystem::ListFolder(const TreePath& folder,
                                 const std::function<bool(const DirItem&)>& fn, std::string* err,
                                 const std::function<void(std::string_view)>& on_temporary) {
  if (Injected(Op::kList, folder.Full(), err)) return false;
  return base_->ListFolder(folder, fn, err, on_temporary);
}

// Only the requested path is matched: a fault on "r/a" does not stop a call for "r/a/b".
bool FaultFileSystem::CreateFolders(const TreePath& path, std::string* err, const TreePath* like) {
  if (Injected(Op::kCreateFolders, path.Full(), err)) return false;
  return base_->CreateFolders(path, err, like);
}

bool FaultFileSystem::RemoveFolder(const TreePath& path, std::string* err) {
  if (Injected(Op::kRemoveFolder, path.Full(), err)) return false;
  return base_->RemoveFolder(path, err);
}

bool FaultFileSystem::DeleteFile(const TreePath& path, std::string* err) {
  if (Injected(Op::kDelete, path.Full(), err)) return false;
  return base_->DeleteFile(path, err);
}

bool FaultFileSystem::MoveFile(const TreePath& from, const TreePath& to, std::string* err) {
  // Matched by source; a fault set on the target path has no effect.
  if (Injected(Op::kMove, from.Full(), err)) return false;
  return base_->MoveFile(from, to, err);
}

bool FaultFileSystem::ClearReadOnly(const TreePath& path, std::string* err) {
  if (Injected(Op::kClearReadOnly, path.Full(), err)) return false;
  return base_->ClearReadOnly(path, err);
}

bool FaultFileSystem::SetFileTime(const TreePath& path, std::int64_t mtime_sec, std::string* err) {
  if (Injected(Op::kSetTime, path.Full(), err)) return false;
  return base_->SetFileTime(path, mtime_sec, err);
}

std::unique_ptr<ReadableFile> FaultFileSystem::OpenForRead(const TreePath& path, std::string* err) {
  const std::string full = path.Full();
  if (Injected(Op::kOpenRead, full, err)) return nullptr;
  std::string read_reason;
  // Decided once per open, so kRead counts opens that passed kOpenRead, not Read calls. The base
  // file is not opened in this case, so even a missing file seems to open.
  if (Injected(Op::kRead, full, &read_reason)) {
    return std::make_unique<FailingReadableFile>(read_reason);
  }
  return base_->OpenForRead(path, err);
}

std::unique_ptr<WritableFile> FaultFileSystem::OpenForWrite(const std::string& path, bool append,
                                                            std::string* err) {
  if (Injected(Op::kOpenWrite, path, err)) return nullptr;
  return base_->OpenForWrite(path, append, err);
}

CopyOutcome FaultFileSystem::CopyFile(const TreePath& from, const TreePath& to,
                                      const CopyProgressFn& progress, std::string* err) {
  const std::string source = from.Full();
  if (Injected(Op::kCopy, source, err)) return CopyOutcome::kFailed;
  if (!on_chunk_) return base_->CopyFile(from, to, progress, err);
  auto wrapped = [&](std::int64_t total, std::int64_t done) {
    // Runs before progress, so the hook sees this chunk even when progress then cancels the copy.
    on_chunk_(source, done);
    return progress ? progress(total, done) : true;
  };
  return base_->CopyFile(from, to, wrapped, err);
}

}  // namespace zemlo
