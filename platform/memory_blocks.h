// Memory for large arrays that grow while a scan runs and are freed by another thread than the
// one that made them. Large blocks come from the system itself and go back to it when freed, so
// that a part of a scan made on a helper thread and merged into its side's list leaves nothing
// resident behind in that thread's allocator; and a large block grows by moving its pages where
// the system can, not by copying its bytes next to a second, larger copy.
#pragma once

#include <cstddef>

namespace zemlo {

// A block of at least bytes bytes (uninitialised), or null when the memory cannot be had.
// bytes may be 0 only when the block is never used.
void* AllocateBlock(std::size_t bytes);
// Moves the block to one of new_bytes bytes, keeping its first min(old_bytes, new_bytes) bytes;
// old_bytes is the size it was allocated or last resized with. Null (the old block kept as it
// was) when the memory cannot be had. The block may move.
void* ResizeBlock(void* block, std::size_t old_bytes, std::size_t new_bytes);
// Tells the system that the first front_bytes of the block (of bytes bytes) will not be read
// again before the block is freed: their pages may go back to it now. For a block whose
// contents are being copied elsewhere piece by piece, so that they never exist twice.
void ReleaseBlockFront(void* block, std::size_t bytes, std::size_t front_bytes);
// Frees a block of AllocateBlock or ResizeBlock; bytes is its size. Null is allowed.
void FreeBlock(void* block, std::size_t bytes);

}  // namespace zemlo
