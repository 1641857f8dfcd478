// What a stored comparison holds: both sides' entries as the comparison left them (sorted and
// classified) and the folders it could not list. Behind TComparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entries.h"
#include "internal_only.h"

namespace zemlo {

struct TComparisonData {
  TEntryArray left, right;
  int32_t left_count = 0, right_count = 0;
  // Folders that could not be listed (relative paths, "" for a root).
  std::vector<std::string> unlisted_source, unlisted_dest;
};

}  // namespace zemlo
