#include "tests/support/fault_file_system.h"

#include <algorithm>
#include <cerrno>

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

// Reads its base file's first block and fails every read after it (a disk that fails part way).
class PartlyFailingReadableFile final : public ReadableFile {
 public:
  PartlyFailingReadableFile(std::unique_ptr<ReadableFile> base, std::string reason)
      : base_(std::move(base)), reason_(std::move(reason)) {}
  std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
    if (!first_) {
      if (err) *err = reason_;
      return -1;
    }
    first_ = false;
    return base_->Read(buf, n, err);
  }

 private:
  std::unique_ptr<ReadableFile> base_;
  std::string reason_;
  bool first_ = true;
};

// Reads its base file with the first byte of the content changed.
class CorruptingReadableFile final : public ReadableFile {
 public:
  explicit CorruptingReadableFile(std::unique_ptr<ReadableFile> base) : base_(std::move(base)) {}
  std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
    const std::int64_t got = base_->Read(buf, n, err);
    if (got > 0 && !changed_) {
      buf[0] = static_cast<char>(buf[0] ^ 0x5a);
      changed_ = true;
    }
    return got;
  }

 private:
  std::unique_ptr<ReadableFile> base_;
  bool changed_ = false;
};

}  // namespace

const char* FaultFileSystem::OpName(Op op) {
  static const char* const kNames[kOpCount] = {
      "list",       "open-read",  "read",         "create-folders", "remove-folder",
      "delete",     "move",       "copy",         "clear-ro",       "set-time",
      "open-write", "lookup",     "is-read-only", "folder-exists",  "folder-identity",
      "flush",      "drop-cache", "link"};
  return kNames[static_cast<int>(op)];
}

bool FaultFileSystem::Injected(Op op, const std::string& path, std::string* err,
                               std::optional<CallFault>* hook_fault) {
  calls_[static_cast<int>(op)].fetch_add(1);
  const int call_no = call_no_.fetch_add(1) + 1;
  CallHook hook;
  {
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
    hook = hook_;
  }
  // The hook runs outside the lock: it may stop a run, which waits for nothing here.
  if (!hook) return false;
  std::optional<CallFault> fault = hook(op, path, call_no);
  if (!fault) return false;
  if (hook_fault) {
    *hook_fault = fault;
    if (fault->partial) return false;
  }
  if (err) *err = ErrnoText(fault->error);
  return true;
}

bool FaultFileSystem::ListFolder(const TreePath& folder,
                                 const std::function<bool(const DirItem&)>& fn, std::string* err,
                                 const std::function<void(std::string_view)>& on_temporary) {
  std::optional<CallFault> partial;
  if (Injected(Op::kList, folder.Full(), err, &partial)) return false;
  if (!partial || !partial->partial) return base_->ListFolder(folder, fn, err, on_temporary);
  // The items are counted first, then the listing is read again and broken off half way, as a
  // folder whose reading fails part of the way through would be.
  int items = 0;
  std::string count_err;
  base_->ListFolder(
      folder,
      [&](const DirItem&) {
        ++items;
        return true;
      },
      &count_err);
  const int pass = items == 0 ? 0 : std::max(1, items / 2);
  int passed = 0;
  bool ended_early = false;
  base_->ListFolder(
      folder,
      [&](const DirItem& item) {
        if (passed >= pass) return false;
        ++passed;
        if (fn(item)) return true;
        ended_early = true;
        return false;
      },
      err, on_temporary);
  // The caller ended the listing itself before the failure was reached: nothing failed.
  if (ended_early) return true;
  if (err) *err = ErrnoText(partial->error);
  return false;
}

bool FaultFileSystem::Lookup(const TreePath& p, ItemKind* kind, std::string* err) {
  if (Injected(Op::kLookup, p.Full(), err)) return false;
  return base_->Lookup(p, kind, err);
}

bool FaultFileSystem::IsReadOnly(const TreePath& path, bool* read_only, std::string* err) {
  if (Injected(Op::kIsReadOnly, path.Full(), err)) return false;
  return base_->IsReadOnly(path, read_only, err);
}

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

bool FaultFileSystem::MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                               std::string* err) {
  if (Injected(Op::kMove, from.Full(), err)) return false;
  return base_->MoveFile(from, to, target, err);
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
  std::optional<CallFault> partial;
  if (Injected(Op::kRead, full, &read_reason, &partial)) {
    return std::make_unique<FailingReadableFile>(read_reason);
  }
  std::unique_ptr<ReadableFile> file = base_->OpenForRead(path, err);
  if (!file) return nullptr;
  if (partial && partial->partial) {
    return std::make_unique<PartlyFailingReadableFile>(std::move(file), ErrnoText(partial->error));
  }
  bool corrupt = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    corrupt = corrupt_.count(full) != 0;
  }
  if (corrupt) return std::make_unique<CorruptingReadableFile>(std::move(file));
  return file;
}

void FaultFileSystem::DropCachedPages(const TreePath& path) {
  calls_[static_cast<int>(Op::kDropCache)].fetch_add(1);
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn = on_drop_;
  }
  if (fn) fn(path.Full());
  base_->DropCachedPages(path);
}

std::unique_ptr<WritableFile> FaultFileSystem::OpenForWrite(const std::string& path, bool append,
                                                            std::string* err) {
  if (Injected(Op::kOpenWrite, path, err)) return nullptr;
  return base_->OpenForWrite(path, append, err);
}

namespace {
// The base session of the session whose copy runs on this thread, if any: CopyFile (also when
// a subclass overrides it and calls it in turn) copies through it.
thread_local CopySession* t_base_session = nullptr;
}  // namespace

CopyOutcome FaultFileSystem::CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                                      const CopyProgressFn& progress, std::string* err) {
  CopySession* session = t_base_session;
  return CopyWithFaults(from, progress, err, [&](const CopyProgressFn& p) {
    return session ? session->CopyFile(from, to, target, p, err)
                   : base_->CopyFile(from, to, target, p, err);
  });
}

std::unique_ptr<CopySession> FaultFileSystem::NewCopySession() {
  // Every copy goes through CopyFile, so that an override of it sees the session's copies too.
  class Faulty final : public CopySession {
   public:
    explicit Faulty(FaultFileSystem* fs) : fs_(fs), base_(fs->base_->NewCopySession()) {}
    CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                         const CopyProgressFn& progress, std::string* err) override {
      CopySession* const outer = t_base_session;
      t_base_session = base_.get();
      struct Restore {
        CopySession* outer;
        ~Restore() { t_base_session = outer; }
      } restore{outer};
      return fs_->CopyFile(from, to, target, progress, err);
    }
    void Commit(const CommitFailureFn& failed) override { base_->Commit(failed); }

   private:
    FaultFileSystem* fs_;
    std::unique_ptr<CopySession> base_;
  };
  return std::make_unique<Faulty>(this);
}

CopyOutcome FaultFileSystem::CopyWithFaults(
    const TreePath& from, const CopyProgressFn& progress, std::string* err,
    const std::function<CopyOutcome(const CopyProgressFn& progress)>& base_copy) {
  const std::string source = from.Full();
  std::optional<CallFault> fault;
  if (Injected(Op::kCopy, source, err, &fault)) {
    // A source that is not there (any more) is reported the way the base reports it.
    return fault && fault->error == ENOENT ? CopyOutcome::kVanished : CopyOutcome::kFailed;
  }
  const std::optional<CallFault>& partial = fault;
  if (!on_chunk_ && !partial) return base_copy(progress);
  // A partial fault cancels the base copy once some of the content is written (or, for an empty
  // file or a link, at its first progress call); the base then removes its temporary file, and
  // the cancellation is reported as the failure it stands for.
  bool broke_off = false;
  auto wrapped = [&](std::int64_t total, std::int64_t done) {
    if (on_chunk_) on_chunk_(source, done);
    if (partial && (done > 0 || total == 0)) {
      broke_off = true;
      return false;
    }
    return progress ? progress(total, done) : true;
  };
  CopyOutcome outcome = base_copy(wrapped);
  if (broke_off && outcome == CopyOutcome::kCancelled) {
    if (err) *err = ErrnoText(partial->error);
    return CopyOutcome::kFailed;
  }
  return outcome;
}

}  // namespace zemlo
