// Moved files: a source file the destination lacks (New) and a destination file the source lacks
// (right-only) that are one file which moved, found after the comparison and renamed into place
// on the destination before the purge and the copies. Run thread only.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "dest_names.h"
#include "entries.h"
#include "step_context.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// One moved file: the source entry left (New) now stands where the destination entry right
// (right-only) should go.
struct TMove {
  int32_t left = 0;   // index into the source list
  int32_t right = 0;  // index into the destination list
};

// The moves of a run and, for the steps after them, which entries they took. A move that fails
// is dropped again, so that its pair is copied and purged as any other.
class TMovePlan {
 public:
  const std::vector<TMove>& Moves() const { return moves_; }
  bool empty() const { return moves_.empty(); }
  // Whether source entry i (destination entry j) is the source (destination) side of a move.
  bool LeftMoved(int32_t i) const {
    return !left_moved_.empty() && left_moved_[static_cast<std::size_t>(i)];
  }
  bool RightMoved(int32_t j) const {
    return !right_moved_.empty() && right_moved_[static_cast<std::size_t>(j)];
  }
  void Add(const TMove& move, int32_t left_count, int32_t right_count);
  // Forgets these moves, all at once: their entries go back to the copy and the purge.
  void Drop(const std::vector<TMove>& gone);
  void clear();

 private:
  std::vector<TMove> moves_;                    // in source-list order
  std::vector<bool> left_moved_, right_moved_;  // empty while there is no move
};

// What keeps an entry out of every move: source entries the destination cannot take by their
// names and what lies in folders that could not be listed (relative paths).
struct TMoveLimits {
  const std::vector<TRefusedName>& refused;
  // A right-only entry below one of these is kept from the purge, so it is not moved either.
  const std::vector<std::string>& unlisted_source;
  // A New entry below one of these is not copied, so it is not moved there either.
  const std::vector<std::string>& unlisted_dest;
};

// The moves among the first counts of both classified lists: a New source file and a right-only
// destination file whose names (their last parts, letter case folded as the comparison pairs
// names), sizes and times (not with IgnoreDate) are equal, and whose contents are too with
// CompareMD5, when no other New file and no other right-only file has that name, size and time.
// Files whose time is unknown are never moved. Logs a warning for a pair whose content could not
// be read. Empty unless the options ask for moves (DetectMoves with Purge).
TMovePlan FindMoves(const TStepContext& ctx, const TEntryArray& left, int32_t left_count,
                    const TEntryArray& right, int32_t right_count, const TMoveLimits& limits);

// Renames the destination file of every move of plan to its new place (the source entry's path
// below the destination), making its folders like the source's. A move that cannot be made is
// dropped from plan with a warning that says why, and its pair is copied and purged as today.
// Counts moves in summary (sets Stopped on a stop request, and drops the moves left). Returns the
// number of moves dropped.
int32_t MoveFiles(const TStepContext& ctx, const TEntryArray& left, const TEntryArray& right,
                  TMovePlan& plan, TSyncSummary& summary);

}  // namespace zemlo
