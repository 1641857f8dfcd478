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
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted)
      : run_(run), root_(root), entries_(entries), log_lines_(log_lines), unlisted_(unlisted) {}

  // Scans the folder with the given relative path ("" for the root). False when the scan was
  // stopped and must end everywhere.
  bool ScanFolder(const std::string& rel) {
    if (run_.StopRequested()) return false;
    const std::string folder = rel.empty() ? root_ : JoinPath(root_, rel);
    bool stopped = false;
    std::string err;
    bool ok = run_.Fs()->ListFolder(
        folder,
        [&](const DirItem& item) {
          if (run_.StopRequested()) {
            stopped = true;
            return false;
          }
          return AddItem(folder, rel, item, &stopped);
        },
        &err);
    if (!ok && !stopped) {
      // Entries of a folder that could not be listed are unknown, not absent: remember the
      // folder, so that nothing is deleted or copied on the strength of its emptiness.
      Emit("Warning -- Could not list folder: " + folder + " (" + err + ")");
      if (unlisted_) unlisted_->push_back(rel);
    }
    return !stopped;
  }

 private:
  bool AddItem(const std::string& folder, const std::string& rel, const DirItem& item,
               bool* stopped) {
    if (item.kind == ItemKind::kOther) return true;  // FIFOs, sockets, devices: never opened
    if (IsSkippedSystemName(item.name)) return true;
    if (item.name == kHoldingFolderName) return true;
    if (run_.IsExcluded(item.name)) {
      Emit("Info -- Skipping (excluded): " + JoinPath(folder, item.name));
      return true;
    }
    if (entries_.capacity() == 0) entries_.reserve(4096);
    TEntry& e = entries_.emplace_back();
    if (rel.empty()) {
      e.RelPath.assign(item.name);
    } else {
      e.RelPath.reserve(rel.size() + 1 + item.name.size());
      e.RelPath.append(rel).push_back(kPathDelim);
      e.RelPath.append(item.name);
    }
    e.Key = LowerAscii(e.RelPath);
    if (item.kind == ItemKind::kDirectory) {
      e.Kind = TEntryKind::Directory;
      e.Status = TEntryStatus::New;
      e.TimeValid = true;
      // e may move when the list grows: copy the path before descending.
      std::string child = e.RelPath;
      if (!ScanFolder(child)) {
        *stopped = true;
        return false;
      }
    } else {
      e.Kind = TEntryKind::File;
      e.Size = item.size;
      e.Time = PackFatTime(item.mtime_sec);
      e.TimeValid = e.Time != 0;
    }
    return true;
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
};

}  // namespace

void ScanTree(TSyncThread& run, const std::string& root, TEntryArray& entries, int32_t& count,
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted) {
  count = 0;
  entries.clear();
  TreeScanner scanner(run, root, entries, log_lines, unlisted);
  scanner.ScanFolder("");
  count = static_cast<int32_t>(entries.size());
}

void TScanThread::Execute() {
  Count = 0;
  ScanTree(Owner, Root, Entries, Count, &LogLines, &Unlisted);
}

bool FileMD5(FileSystem* fs, const std::string& path, Md5Digest* digest, std::string* err,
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
  Ok = FileMD5(fs_, HashPath, &Digest, &ErrorText, Cancelled);
  if (Ok) ErrorText.clear();
}

}  // namespace zemlo
