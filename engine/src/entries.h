// The entries a scan finds on one side, kept in key order: TEntry and the array that holds
// them with their path texts. An array belongs to one thread at a time.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zemlo/engine/row.h"

namespace zemlo {

class TEntryArray;

// One file or folder found by a scan. Its path texts live in the TEntryArray that holds it (one
// arena per array instead of two heap strings per entry): a TEntry is valid, and its views point
// at live text, while that array lives and is not cleared. An entry outside any array has empty
// texts.
struct TEntry {
  // Below the side's root, parts joined with kPathDelim, as on disk.
  std::string_view RelPath() const { return {text_, len_}; }
  // RelPath with its letter case folded (FoldCase: ASCII and Unicode letters): the sort and match
  // key, as long as RelPath. Stored only when it differs.
  std::string_view Key() const { return {key_stored_ ? text_ + len_ : text_, len_}; }

  int64_t Size = 0;   // bytes; 0 for folders
  uint32_t Time = 0;  // packed local last-write time; 0 for folders or when not packable
  TEntryKind Kind = TEntryKind::File;
  TEntryStatus Status = TEntryStatus::New;
  bool TimeValid = true;
  bool Listed = false;  // a row was raised for it while comparing

 private:
  friend class TEntryArray;
  const char* text_ = "";  // the path, followed by the key when key_stored_
  uint32_t len_ = 0;
  bool key_stored_ = false;
};

// The entries of one side. Works like a vector of TEntry for reading and for the fields that
// change (statuses, flags); paths are given when an entry is added and kept in blocks of text that
// never move, so that moving an array or growing it leaves every entry's texts in place. Copying
// an array copies the texts too.
//
// The entries and the texts live in platform memory blocks (platform/memory_blocks.h): a large
// array grows without a second copy of itself, and an array freed on another thread than the
// one that filled it (the part of a scan a helper made) gives its memory back to the system.
class TEntryArray {
 public:
  using iterator = TEntry*;
  using const_iterator = const TEntry*;

  TEntryArray() = default;
  // count entries with empty paths.
  explicit TEntryArray(std::size_t count);
  ~TEntryArray();
  TEntryArray(const TEntryArray& other) { assign(other.begin(), other.end()); }
  TEntryArray& operator=(const TEntryArray& other);
  // A moved-from array is empty and usable (it must not keep writing into blocks it gave away).
  TEntryArray(TEntryArray&& other) noexcept { *this = std::move(other); }
  TEntryArray& operator=(TEntryArray&& other) noexcept;

  // Appends an entry with the path rel_path (its key is derived) and default fields.
  TEntry& Add(std::string_view rel_path);
  // Appends an entry whose path is folder + kPathDelim + name (name alone when folder is empty).
  TEntry& Add(std::string_view folder, std::string_view name);
  // Appends a copy of e (fields and texts), which may live in another array.
  void push_back(const TEntry& e);
  // Gives entry i a new path (and key). The old text stays in the arena until clear().
  void SetRelPath(std::size_t i, std::string_view rel_path);
  // Replaces the contents with copies of [first, last) of another array.
  void assign(const_iterator first, const_iterator last);
  // Appends the entries of other, taking over its full blocks of text instead of copying the
  // texts (those in the block it was still filling are copied, so that its unused rest is not
  // kept); other is left empty and its memory freed.
  void Adopt(TEntryArray&& other);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t n);
  std::size_t capacity() const { return capacity_; }
  // Drops the entries and the texts; the room for entries is kept.
  void clear();
  // Drops the entries from n on (their texts stay allocated until clear()).
  void Truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  TEntry& operator[](std::size_t i) { return data_[i]; }
  const TEntry& operator[](std::size_t i) const { return data_[i]; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  // Bytes held for texts (blocks allocated), for the memory figures of the benchmarks.
  std::size_t TextBytesReserved() const { return text_reserved_; }

 private:
  struct TextBlock {
    char* data;
    std::size_t size;
  };
  // A new entry at the end, with default fields and no text yet.
  TEntry& Append();
  // Room for n bytes of text that will never move.
  char* TextRoom(std::size_t n);
  void SetText(TEntry& e, std::string_view rel_path, std::string_view name = {});
  // Frees the entries' room and the texts.
  void Release();
  void FreeTexts();

  TEntry* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<TextBlock> blocks_;
  char* free_ = nullptr;  // the unused part of the newest block
  std::size_t left_ = 0;  // its size
  std::size_t text_reserved_ = 0;
};

// Sorts the first count entries by Key bytes (then RelPath, so that equal keys have one order).
void SortEntries(TEntryArray& entries, int32_t count);

}  // namespace zemlo
