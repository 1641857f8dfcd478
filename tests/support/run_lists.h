// What a run hands its face as lists, in a form that tests compare and print: a row of the result
// list and the relative paths of a scanned entry array. Plain data, no threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "entries.h"
#include "zemlo/engine/row.h"

namespace zemlo::testing {

// One row with its cells as the faces show them (side, status, size, action, full path).
struct Row {
  int32_t no = 0;
  TRowCode code = TRowCode::New;
  std::string side, status, size, action, path;
  bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{#" << r.no << " code " << static_cast<int>(r.code) << " " << r.side << " "
            << r.status << " " << r.size << " " << r.action << " " << r.path << "}";
}

// The relative paths of the first count entries, sorted.
inline std::vector<std::string> Paths(const TEntryArray& entries, int32_t count) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(entries[i].RelPath());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zemlo::testing
