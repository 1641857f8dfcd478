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

bool FaultFileSystem::Injected(Op op, const std::string& path, std::string* err) {
  calls_[static_cast<int>(op)].fetch_add(1);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = reasons_.find({op, path});
  if (it != reasons_.end()) {
    if (err) *err = it->second;
    return true;
  }
  for (auto& [pop, pred] : predicates_) {
    if (pop == op && pred(path)) {
      if (err) *err = "Injected failure";
      return true;
    }
  }
  return false;
}

bool FaultFileSystem::ListFolder(const std::string& folder,
                                 const std::function<bool(const DirItem&)>& fn, std::string* err) {
  if (Injected(Op::kList, folder, err)) return false;
  return base_->ListFolder(folder, fn, err);
}

bool FaultFileSystem::CreateFolders(const std::string& path, std::string* err) {
  if (Injected(Op::kCreateFolders, path, err)) return false;
  return base_->CreateFolders(path, err);
}

bool FaultFileSystem::RemoveFolder(const std::string& path, std::string* err) {
  if (Injected(Op::kRemoveFolder, path, err)) return false;
  return base_->RemoveFolder(path, err);
}

bool FaultFileSystem::DeleteFile(const std::string& path, std::string* err) {
  if (Injected(Op::kDelete, path, err)) return false;
  return base_->DeleteFile(path, err);
}

bool FaultFileSystem::MoveFile(const std::string& from, const std::string& to, std::string* err) {
  if (Injected(Op::kMove, from, err)) return false;
  return base_->MoveFile(from, to, err);
}

bool FaultFileSystem::ClearReadOnly(const std::string& path, std::string* err) {
  if (Injected(Op::kClearReadOnly, path, err)) return false;
  return base_->ClearReadOnly(path, err);
}

bool FaultFileSystem::SetFileTime(const std::string& path, std::int64_t mtime_sec,
                                  std::string* err) {
  if (Injected(Op::kSetTime, path, err)) return false;
  return base_->SetFileTime(path, mtime_sec, err);
}

std::unique_ptr<ReadableFile> FaultFileSystem::OpenForRead(const std::string& path,
                                                           std::string* err) {
  if (Injected(Op::kOpenRead, path, err)) return nullptr;
  std::string read_reason;
  if (Injected(Op::kRead, path, &read_reason)) {
    return std::make_unique<FailingReadableFile>(read_reason);
  }
  return base_->OpenForRead(path, err);
}

std::unique_ptr<WritableFile> FaultFileSystem::OpenForWrite(const std::string& path, bool append,
                                                            std::string* err) {
  if (Injected(Op::kOpenWrite, path, err)) return nullptr;
  return base_->OpenForWrite(path, append, err);
}

CopyOutcome FaultFileSystem::CopyFile(const std::string& from, const std::string& to,
                                      const CopyProgressFn& progress, std::string* err) {
  if (Injected(Op::kCopy, from, err)) return CopyOutcome::kFailed;
  if (!on_chunk_) return base_->CopyFile(from, to, progress, err);
  auto wrapped = [&](std::int64_t total, std::int64_t done) {
    on_chunk_(from, done);
    return progress ? progress(total, done) : true;
  };
  return base_->CopyFile(from, to, wrapped, err);
}

}  // namespace zemlo
