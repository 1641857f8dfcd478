// The process heap: it hands blocks of half a megabyte and more to VirtualAlloc itself and
// returns them to the system when they are freed.
#include <cstdlib>

#include "platform/memory_blocks.h"

namespace zemlo {

void* AllocateBlock(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void* ResizeBlock(void* block, std::size_t, std::size_t new_bytes) {
  return std::realloc(block, new_bytes == 0 ? 1 : new_bytes);
}

// The heap keeps a block whole until it is freed.
void ReleaseBlockFront(void*, std::size_t, std::size_t) {}

void FreeBlock(void* block, std::size_t) { std::free(block); }

}  // namespace zemlo
