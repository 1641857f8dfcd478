// Copying one file the way a synchronize does: into a temporary file that replaces the old one
// only when it is complete. For a face that copies a single row by hand. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"

namespace zemlo {

// Copies one file with progress in percent. The progress routine is called with 0..100,
// throttled to changes of percentage at most every 80 ms (100 always reported). cancel (may be
// empty) is polled between chunks; a true answer cancels the copy. The old destination file
// stays untouched unless the copy completes. The outcome tells a copy from a failure (with the
// reason in *err), a cancelled copy and a source that no longer exists.
// bytes (may be empty) is called, unthrottled, with the bytes done after every chunk.
// target: kNew for a file the destination does not have, kReplace for the one it pairs with the
// source (see CopyTarget).
CopyOutcome CopyFileWithProgress(FileSystem* fs, const TreePath& source, const TreePath& dest,
                                 CopyTarget target,
                                 const std::function<void(int32_t percent)>& progress,
                                 const std::function<bool()>& cancel, std::string* err = nullptr,
                                 const std::function<void(int64_t done)>& bytes = {});

}  // namespace zemlo
