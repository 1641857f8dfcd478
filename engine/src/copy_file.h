// Copying one file safely (into a temporary file renamed over the old one only when complete)
// and verifying a copy by its digest; the copy phase's tasks and results. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal_only.h"
#include "platform/file_system.h"
#include "zemlo/engine/row.h"

namespace zemlo {

// One file to copy. Its path is a view into the source list's texts, which stay in place for
// the whole copy phase: 200,000 tasks cost no text of their own, and the full paths are made
// only where a line or a row needs them.
struct TCopyTask {
  std::string_view RelPath;  // the same below each root, as the copy resolves it
  int64_t Size = 0;
  TEntryStatus Status = TEntryStatus::New;
};

struct TCopyResult {
  bool Copied = false;
  bool VerifyOK = false;
  CopyOutcome Outcome = CopyOutcome::kFailed;
  std::string ErrorText;    // why the copy failed
  std::string VerifyError;  // why a digest could not be read; empty for a mismatch
};

// Copies one file with progress in percent. The progress routine is called with 0..100,
// throttled to changes of percentage at most every 80 ms (100 always reported). cancel (may be
// empty) is polled between chunks; a true answer cancels the copy. The old destination file
// stays untouched unless the copy completes. The outcome tells a copy from a failure (with the
// reason in *err), a cancelled copy and a source that no longer exists.
// bytes (may be empty) is called, unthrottled, with the bytes done after every chunk.
CopyOutcome CopyFileWithProgress(FileSystem* fs, const TreePath& source, const TreePath& dest,
                                 const std::function<void(int32_t percent)>& progress,
                                 const std::function<bool()>& cancel, std::string* err = nullptr,
                                 const std::function<void(int64_t done)>& bytes = {});
// True when the MD5 digests of both files are equal. When a digest could not be read, false
// with the reason in *err; a mismatch leaves *err empty.
bool VerifyCopy(FileSystem* fs, const TreePath& source, const TreePath& dest,
                std::string* err = nullptr);

}  // namespace zemlo
