// The comparison of the two sides' sorted entries: pairing, classifying by time, size or content
// (MD5, hashed many pairs at once on a pool of threads: hash.h) and the counts of each status.
// Run thread.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dest_names.h"
#include "entries.h"
#include "platform/file_system.h"
#include "step_context.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// The folders the comparison pairs although they are spelled apart ("Photos" and "photos"),
// noted as the walk over both sorted lists meets them (a folder before what it holds). A source
// entry and a destination entry of one key are a pair only in folders that are a pair: a file
// below a folder whose twin in letter case the source holds too ("Docs/a.txt" beside "docs") is
// never paired with the destination's "docs/a.txt", which belongs to the source's "docs" (whose
// listing may have failed, or that does not hold it). The renames of respell.h pair alike.
class TFolderPairs {
 public:
  // Whether l and r, of one key, may be a pair: spelled alike, or in folders spelled alike or
  // noted as a pair.
  bool MayPair(const TEntry& l, const TEntry& r) const {
    const std::string_view a = l.RelPath(), b = r.RelPath();
    if (a == b) return true;
    const std::string_view pa = ParentFolder(a), pb = ParentFolder(b);
    if (pa == pb) return true;
    const auto it = apart_.find(pa);
    return it != apart_.end() && it->second == pb;
  }
  // Notes that l and r are a pair (views into the lists, which outlive this).
  void Paired(const TEntry& l, const TEntry& r) {
    if (l.Kind == TEntryKind::Directory && r.Kind == TEntryKind::Directory &&
        l.RelPath() != r.RelPath())
      apart_.emplace(l.RelPath(), r.RelPath());
  }

 private:
  std::unordered_map<std::string_view, std::string_view> apart_;  // source folder: its pair
};

// Pairs the first counts of both sorted lists by key and classifies every entry: a pair by
// time and size (or content, or size only, as the options say), the rest New or RightOnly.
// Source entries in refused (FindRefusedNames) are never paired, nor entries whose folders are
// not a pair (TFolderPairs). Rows of content comparisons are raised as they are decided, in the
// lists' order, whatever order the pool hashes them in (RunThreads threads); summary gets the
// counts of each status. A stop request ends the walk before the next entry, leaving the counts
// as they were.
void CompareSides(const TStepContext& ctx, TEntryArray& left, TEntryArray& right,
                  int32_t left_count, int32_t right_count, TSyncSummary& summary,
                  const std::vector<TRefusedName>& refused = {});
void RecountStatuses(TSyncSummary& summary, const TEntryArray& left, const TEntryArray& right,
                     int32_t left_count, int32_t right_count);

}  // namespace zemlo
