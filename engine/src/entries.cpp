// The entry array: entries in one vector, their path texts in blocks that never move.
#include "entries.h"

#include <algorithm>
#include <cstring>

#include "base/case_fold.h"
#include "platform/file_system.h"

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

TEntryArray& TEntryArray::operator=(const TEntryArray& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

TEntryArray& TEntryArray::operator=(TEntryArray&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    blocks_ = std::move(other.blocks_);
    free_ = other.free_;
    left_ = other.left_;
    text_reserved_ = other.text_reserved_;
    other.clear();
  }
  return *this;
}

void TEntryArray::clear() {
  entries_.clear();
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
  text_reserved_ = 0;
}

char* TEntryArray::TextRoom(std::size_t n) {
  if (n > std::clamp(text_reserved_, kFirstTextBlock, kTextBlock) / 4) {
    blocks_.emplace_back(new char[n]);
    text_reserved_ += n;
    return blocks_.back().get();
  }
  if (n > left_) {
    const std::size_t size = std::clamp(text_reserved_, kFirstTextBlock, kTextBlock);
    blocks_.emplace_back(new char[size]);
    text_reserved_ += size;
    free_ = blocks_.back().get();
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
  TEntry& e = entries_.emplace_back();
  SetText(e, rel_path);
  return e;
}

TEntry& TEntryArray::Add(std::string_view folder, std::string_view name) {
  TEntry& e = entries_.emplace_back();
  SetText(e, folder, name);
  return e;
}

void TEntryArray::push_back(const TEntry& e) {
  // e may be an element of this very array: copy it before the vector grows. Its text stays
  // where it is (blocks never move), so reading it while the copy's text is written is safe.
  const TEntry copy = e;
  TEntry& added = entries_.emplace_back(copy);
  SetText(added, copy.RelPath());
}

void TEntryArray::SetRelPath(std::size_t i, std::string_view rel_path) {
  SetText(entries_[i], rel_path);
}

void TEntryArray::Adopt(TEntryArray&& other) {
  if (this == &other) return;
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  // The texts stay where they are: their blocks change owner, and new texts of this array still
  // go to its own newest block.
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  text_reserved_ += other.text_reserved_;
  other.clear();
}

void TEntryArray::assign(const_iterator first, const_iterator last) {
  // Copies first: the source range may belong to this array.
  TEntryArray fresh;
  fresh.entries_.reserve(static_cast<std::size_t>(last - first));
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
