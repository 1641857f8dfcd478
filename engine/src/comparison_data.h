// What a stored comparison holds: both sides' entries as the comparison left them (sorted and
// classified) and the folders it could not list. Behind TComparison.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "entries.h"
#include "zemlo/engine/filters.h"
#include "zemlo/engine/row.h"

namespace zemlo {

// An item the scans left out by a filter, for a face that lists them (TRowCode::Excluded).
struct TExcludedItem {
  TRowSide side = TRowSide::Left;
  TEntryKind kind = TEntryKind::File;
  std::string full_path;
  TFilterRule rule = TFilterRule::kTaken;
  std::string text;  // the name or pattern
};

struct TComparisonData {
  TEntryArray left, right;
  int32_t left_count = 0, right_count = 0;
  // Folders that could not be listed (relative paths, "" for a root).
  std::vector<std::string> unlisted_source, unlisted_dest;
  // What the filters left out, when the run that made it kept that: listed again by a run that
  // reuses it.
  std::vector<TExcludedItem> excluded;
};

}  // namespace zemlo
