// The entry array: entries in one block that grows, their path texts in blocks that never move.
#include "entries.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/case_fold.h"
#include "platform/file_system.h"
#include "platform/memory_blocks.h"

namespace zemlo {

namespace {

// Texts are carved from blocks of this size; a text larger than a quarter of it gets a block of
// its own, so that a deep path does not waste the rest of a block. An array's first blocks are
// smaller (each as large as all before it), so that a small array, such as the part of a scan
// another thread made, holds little more than its texts.
constexpr std::size_t kTextBlock = 256 * 1024;
constexpr std::size_t kFirstTextBlock = 4 * 1024;

bool HasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

static_assert(std::is_trivially_copyable_v<TEntry> && std::is_trivially_destructible_v<TEntry>,
              "entries are moved and dropped as bytes");

TEntryArray::TEntryArray(std::size_t count) {
  reserve(count);
  for (std::size_t i = 0; i < count; ++i) Append();
}

TEntryArray::~TEntryArray() { Release(); }

TEntryArray& TEntryArray::operator=(const TEntryArray& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

TEntryArray& TEntryArray::operator=(TEntryArray&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
    text_reserved_ = std::exchange(other.text_reserved_, 0);
  }
  return *this;
}

void TEntryArray::Release() {
  FreeTexts();
  FreeBlock(data_, capacity_ * sizeof(TEntry));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void TEntryArray::FreeTexts() {
  for (const TextBlock& block : blocks_) FreeBlock(block.data, block.size);
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
  text_reserved_ = 0;
}

void TEntryArray::clear() {
  size_ = 0;
  FreeTexts();
}

void TEntryArray::reserve(std::size_t n) {
  if (n <= capacity_) return;
  void* grown = ResizeBlock(data_, capacity_ * sizeof(TEntry), n * sizeof(TEntry));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<TEntry*>(grown);
  capacity_ = n;
}

TEntry& TEntryArray::Append() {
  if (size_ == capacity_) reserve(capacity_ < 16 ? 16 : 2 * capacity_);
  return *new (data_ + size_++) TEntry();
}

char* TEntryArray::TextRoom(std::size_t n) {
  auto allocate = [this](std::size_t size) {
    char* block = static_cast<char*>(AllocateBlock(size));
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push_back({block, size});
    text_reserved_ += size;
    return block;
  };
  if (n > std::clamp(text_reserved_, kFirstTextBlock, kTextBlock) / 4) return allocate(n);
  if (n > left_) {
    const std::size_t size = std::clamp(text_reserved_, kFirstTextBlock, kTextBlock);
    free_ = allocate(size);
    left_ = size;
  }
  char* room = free_;
  free_ += n;
  left_ -= n;
  return room;
}

void TEntryArray::SetText(TEntry& e, std::string_view first, std::string_view name) {
  // With a name, the path is first + kPathDelim + name (name alone when first is empty).
  const bool joined = !name.empty() && !first.empty();
  const std::size_t len = joined ? first.size() + 1 + name.size() : first.size() + name.size();
  // Names with capitals or non-ASCII letters get a key of their own; one whose folding changes
  // nothing (non-ASCII without case, "ä" already) is dropped again below.
  bool upper = MayFoldCase(first) || MayFoldCase(name);
  if (len == 0) {
    e.text_ = "";
    e.len_ = 0;
    e.key_stored_ = false;
    return;
  }
  char* room = TextRoom(upper ? 2 * len : len);
  char* p = room;
  // (an empty view may carry a null pointer, which memcpy must not see even for no bytes)
  if (!first.empty()) std::memcpy(p, first.data(), first.size());
  p += first.size();
  if (joined) *p++ = kPathDelim;
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  if (upper) {
    const std::string_view text(room, len);
    if (HasNonAscii(text)) {
      upper = FoldCaseInto(text, room + len);
    } else {
      for (std::size_t i = 0; i < len; ++i) {
        const char c = room[i];
        room[len + i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
  }
  e.text_ = room;
  e.len_ = static_cast<uint32_t>(len);
  e.key_stored_ = upper;
}

TEntry& TEntryArray::Add(std::string_view rel_path) {
  TEntry& e = Append();
  SetText(e, rel_path);
  return e;
}

TEntry& TEntryArray::Add(std::string_view folder, std::string_view name) {
  TEntry& e = Append();
  SetText(e, folder, name);
  return e;
}

void TEntryArray::push_back(const TEntry& e) {
  // e may be an element of this very array: copy it before the vector grows. Its text stays
  // where it is (blocks never move), so reading it while the copy's text is written is safe.
  const TEntry copy = e;
  TEntry& added = Append();
  added = copy;
  SetText(added, copy.RelPath());
}

void TEntryArray::SetRelPath(std::size_t i, std::string_view rel_path) {
  SetText(data_[i], rel_path);
}

void TEntryArray::Adopt(TEntryArray&& other) {
  if (this == &other) return;
  reserve(size_ + other.size_);
  // Copied piece by piece, each piece's memory in other given back once it is copied: a large
  // part never exists twice.
  constexpr std::size_t kPiece = 16384;  // entries (512 KiB)
  const std::size_t first = size_;
  for (std::size_t done = 0; done < other.size_;) {
    const std::size_t n = std::min(kPiece, other.size_ - done);
    std::memcpy(static_cast<void*>(data_ + size_), other.data_ + done, n * sizeof(TEntry));
    size_ += n;
    done += n;
    ReleaseBlockFront(other.data_, other.capacity_ * sizeof(TEntry), done * sizeof(TEntry));
  }
  // The block other was still filling is mostly unused when other is small (a folder or two):
  // its texts are copied here and it is freed. The other blocks change owner, and their texts
  // stay where they are.
  const char* open = nullptr;
  std::size_t open_size = 0;
  if (other.free_ != nullptr) {
    for (const TextBlock& block : other.blocks_) {
      if (other.free_ >= block.data && other.free_ < block.data + block.size) {
        open = block.data;
        open_size = block.size;
        break;
      }
    }
  }
  for (const TextBlock& block : other.blocks_) {
    if (block.data == open) continue;
    blocks_.push_back(block);
    text_reserved_ += block.size;
  }
  if (open != nullptr) {
    for (std::size_t i = first; i < size_; ++i) {
      TEntry& e = data_[i];
      if (e.text_ >= open && e.text_ < open + open_size) {
        const std::size_t n = e.key_stored_ ? 2 * std::size_t{e.len_} : e.len_;
        char* room = TextRoom(n);
        std::memcpy(room, e.text_, n);
        e.text_ = room;
      }
    }
    FreeBlock(const_cast<char*>(open), open_size);
  }
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
  other.text_reserved_ = 0;
  other.Release();
}

void TEntryArray::assign(const_iterator first, const_iterator last) {
  // Copies first: the source range may belong to this array.
  TEntryArray fresh;
  fresh.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) fresh.push_back(*it);
  *this = std::move(fresh);
}

void SortEntries(TEntryArray& entries, int32_t count) {
  if (count < 2) return;
  // Byte order of the keys (std::string compares as unsigned bytes); equal keys, which a
  // case-sensitive file system allows, are ordered by their spelling so that runs are stable.
  auto before = [](const TEntry& a, const TEntry& b) {
    int c = a.Key().compare(b.Key());
    if (c != 0) return c < 0;
    return a.RelPath() < b.RelPath();
  };
  // A list sorted already (the destination's, sorted on its scan thread) costs one pass.
  if (std::is_sorted(entries.begin(), entries.begin() + count, before)) return;
  std::sort(entries.begin(), entries.begin() + count, before);
}

}  // namespace zemlo
