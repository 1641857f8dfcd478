// Scanning a folder tree into an entry list, the destination's scan thread, and the MD5 digest
// of a file with its hashing thread.
#include <cstring>

#include "engine/usync.h"
#include "platform/clock.h"

namespace zemlo {

namespace {

bool IsSkippedSystemName(std::string_view name) {
  return SameTextIgnoringAsciiCase(name, "$RECYCLE.BIN") ||
         SameTextIgnoringAsciiCase(name, "SYSTEM VOLUME INFORMATION");
}

// One walk of a tree; keeps what every level needs so that the recursion passes little.
class TreeScanner {
 public:
  TreeScanner(TSyncThread& run, const std::string& root, TEntryArray& entries,
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted,
              std::vector<std::string>* leftovers)
      : run_(run),
        root_(root),
        entries_(entries),
        log_lines_(log_lines),
        unlisted_(unlisted),
        leftovers_(leftovers),
        scanned_(root == run.Options().Destination ? run.Progress().ScannedRight
                                                   : run.Progress().ScannedLeft) {}

  // Scans the folder with the given relative path ("" for the root). False when the scan was
  // stopped and must end everywhere.
  bool ScanFolder(const std::string& rel) {
    if (run_.StopRequested()) return false;
    const TreePath here{root_, rel};
    bool stopped = false;
    // Subfolders are scanned after the listing has closed its folder, so that a deep tree holds
    // one open folder at a time, not one per level.
    std::vector<std::string> subfolders;
    std::string err;
    // A temporary file is a copy in progress or the remains of a run that was killed: never a
    // user's file. Those of runs that are gone are noted for removal.
    std::function<void(std::string_view)> on_temporary;
    if (leftovers_) {
      on_temporary = [&](std::string_view name) {
        if (IsStaleTemporaryName(name))
          leftovers_->push_back(rel.empty() ? std::string(name) : JoinPath(rel, name));
      };
    }
    bool ok = run_.Fs()->ListFolder(
        here,
        [&](const DirItem& item) {
          if (run_.StopRequested()) {
            stopped = true;
            return false;
          }
          AddItem(rel, item, &subfolders);
          return true;
        },
        &err, on_temporary);
    if (!ok && !stopped) {
      // Entries of a folder that could not be listed are unknown, not absent: remember the
      // folder, so that nothing is deleted or copied on the strength of its emptiness.
      Emit("Warning -- Could not list folder: " + here.Full() + " (" + err + ")");
      if (unlisted_) unlisted_->push_back(rel);
    }
    // Published once per folder: one store, not one per entry.
    scanned_.store(static_cast<int64_t>(entries_.size()), std::memory_order_relaxed);
    if (stopped) return false;
    for (const std::string& child : subfolders)
      if (!ScanFolder(child)) return false;
    return true;
  }

 private:
  void AddItem(const std::string& rel, const DirItem& item, std::vector<std::string>* subfolders) {
    if (item.kind == ItemKind::kOther) return;  // FIFOs, sockets, devices: never opened
    if (IsSkippedSystemName(item.name)) return;
    if (item.name == kHoldingFolderName) return;
    if (run_.IsExcluded(item.name)) {
      Emit("Info -- Skipping (excluded): " + JoinPath(TreePath{root_, rel}.Full(), item.name));
      return;
    }
    if (entries_.capacity() == 0) entries_.reserve(4096);
    TEntry& e = entries_.Add(rel, item.name);
    if (item.kind == ItemKind::kDirectory) {
      e.Kind = TEntryKind::Directory;
      e.Status = TEntryStatus::New;
      e.TimeValid = true;
      subfolders->emplace_back(e.RelPath());
    } else {
      e.Kind = TEntryKind::File;
      e.Size = item.size;
      e.Time = PackFatTime(item.mtime_sec);
      e.TimeValid = e.Time != 0;
    }
  }

  void Emit(std::string line) {
    if (log_lines_) {
      log_lines_->push_back(std::move(line));
    } else {
      run_.Log(line);
    }
  }

  TSyncThread& run_;
  const std::string& root_;
  TEntryArray& entries_;
  std::vector<std::string>* log_lines_;
  std::vector<std::string>* unlisted_;
  std::vector<std::string>* leftovers_;
  std::atomic<int64_t>& scanned_;
};

}  // namespace

void ScanTree(TSyncThread& run, const std::string& root, TEntryArray& entries, int32_t& count,
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted,
              std::vector<std::string>* leftovers) {
  count = 0;
  entries.clear();
  TreeScanner scanner(run, root, entries, log_lines, unlisted, leftovers);
  scanner.ScanFolder("");
  count = static_cast<int32_t>(entries.size());
}

void TScanThread::Execute() {
  Count = 0;
  ScanTree(Owner, Root, Entries, Count, &LogLines, &Unlisted, &Leftovers);
}

bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled) {
  std::unique_ptr<ReadableFile> file = fs->OpenForRead(path, err);
  if (!file) return false;
  // Large blocks: the digest is the same whatever the block size, and the reading is faster.
  constexpr std::size_t kBlock = 1u << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  Md5 md5;
  for (;;) {
    if (cancelled && cancelled()) {
      if (err) *err = "Stopped";
      return false;
    }
    std::int64_t n = file->Read(buf.get(), kBlock, err);
    if (n < 0) return false;
    if (n == 0) break;
    md5.Update(buf.get(), static_cast<std::size_t>(n));
  }
  *digest = md5.Final();
  return true;
}

void THashThread::Execute() {
  Ok = FileMD5(fs_, TreePath{HashRoot, HashRel}, &Digest, &ErrorText, Cancelled);
  if (Ok) ErrorText.clear();
}

}  // namespace zemlo
