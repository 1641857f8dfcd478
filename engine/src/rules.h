// The engine's rules that need no run: the exclusion names, whether a path lies below folders,
// the row code of a status and the line texts. Pure functions; any thread.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/row.h"

namespace zemlo {

// Below this size, equal-sized files are hashed one pair at a time; from it on, both sides at once.
inline constexpr int64_t kParallelHashMinSize = 262144;
// Copy failures after which a synchronize stops copying.
inline constexpr int32_t kMaxCopyFailures = 50;

// line + " (" + err + ")": the system's reason at the end of an error line; line alone when err
// is empty.
std::string WithReason(const std::string& line, const std::string& err);

// The set of names an Exclude text names: its ";"-separated pieces, trimmed, with ASCII letters
// lowered; empty pieces are dropped. A run's scan skips these names at any depth.
std::set<std::string, std::less<>> ExcludeNameSet(std::string_view exclude);
// True when name, with ASCII letters lowered, is in names (whole names only).
bool IsExcludedName(const std::set<std::string, std::less<>>& names, std::string_view name);

// True when the path starts with two "\\" or two "/".
bool IsUncPath(std::string_view path);
// The "\\server\share" part of a share path (spelled as given), or the empty text.
std::string ShareRoot(std::string_view path);

// What a synchronize does with an entry of kind and status, as its row says: "to copy" or
// "none".
std::string PlannedActionText(const TSyncOptions& options, TEntryKind kind, TEntryStatus status);

// True when rel_path lies at or below one of folders (relative paths, "" for the root),
// comparing whole path parts by key (ASCII letters alike).
bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders);

// Row code of a left entry's status; *listed tells whether it gets a report line and a row.
// Inline: the listing asks it for every entry.
inline TRowCode RowCodeForStatus(TEntryStatus status, bool show_same, bool* listed) {
  *listed = true;
  switch (status) {
    case TEntryStatus::New:
      return TRowCode::New;
    case TEntryStatus::Newer:
      return TRowCode::Newer;
    case TEntryStatus::Older:
      return TRowCode::Older;
    case TEntryStatus::Unknown:
      return TRowCode::Unknown;
    default:
      *listed = show_same;
      return TRowCode::Same;
  }
}

}  // namespace zemlo
