// Large blocks are mapped: mremap grows them by moving page-table entries, and munmap returns
// them to the system at once, whichever thread frees them. Small ones come from malloc, which
// is faster for them and keeps no more than they hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory_blocks.h"

namespace zemlo {

namespace {

// From this size on a block is mapped: a few pages, where the cost of the system call is small
// against filling the block.
constexpr std::size_t kMappedFrom = 64 * 1024;

bool Mapped(std::size_t bytes) { return bytes >= kMappedFrom; }

void* Map(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* AllocateBlock(std::size_t bytes) {
  return Mapped(bytes) ? Map(bytes) : std::malloc(bytes == 0 ? 1 : bytes);
}

void* ResizeBlock(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  if (block == nullptr) return AllocateBlock(new_bytes);
  if (Mapped(old_bytes) && Mapped(new_bytes)) {
    void* p = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
  }
  if (!Mapped(old_bytes) && !Mapped(new_bytes))
    return std::realloc(block, new_bytes == 0 ? 1 : new_bytes);
  // From one kind to the other: a copy (once per block, at its small end).
  void* p = AllocateBlock(new_bytes);
  if (p == nullptr) return nullptr;
  std::memcpy(p, block, old_bytes < new_bytes ? old_bytes : new_bytes);
  FreeBlock(block, old_bytes);
  return p;
}

void ReleaseBlockFront(void* block, std::size_t bytes, std::size_t front_bytes) {
  if (block == nullptr || !Mapped(bytes)) return;
  // Whole pages only; a mapped block starts on a page.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t whole = front_bytes / page * page;
  if (whole > 0) madvise(block, whole, MADV_DONTNEED);
}

void FreeBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (Mapped(bytes)) {
    munmap(block, bytes);
  } else {
    std::free(block);
  }
}

}  // namespace zemlo
