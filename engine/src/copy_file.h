// Copying one file safely (into a temporary file renamed over the old one only when complete)
// and verifying a copy by its digest; the copy phase's tasks and results. Any thread.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "holding.h"
#include "platform/file_system.h"
#include "zemlo/engine/file_copy.h"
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
  // The old version the copy replaces, kept in the holding folder first (HoldReplaced): how,
  // and where below the destination. A hold whose copy did not reach its target is undone.
  THoldWay HoldWay = THoldWay::kNone;
  std::string HeldRel;
  TFileTime HeldOldTime;    // a renamed version's time before its hold, to undo it with
  std::string HoldWarning;  // a warning line about the hold, for the run thread to log
};

// True when the MD5 digests of both files are equal, dest (a copy, flushed to the disk) read
// back from the disk: its cached pages are dropped first (FileSystem::DropCachedPages). From
// size (the source's, as compared) kParallelHashMinSize on, both are read at once. When a digest
// could not be read, false with the reason in *err (dest's when both fail); a mismatch leaves
// *err empty.
bool VerifyCopy(FileSystem* fs, const TreePath& source, const TreePath& dest, int64_t size,
                std::string* err = nullptr);

}  // namespace zemlo
