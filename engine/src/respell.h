// Entries renamed only in letter case: a pair the comparison made (their keys are equal) whose
// destination entry is spelled otherwise than its source entry ("Photos" and "photos"). A
// synchronize gives the destination entry the source's spelling before anything else changes
// there, so that the copies, moves and purge that follow find every path as the source spells
// it. Run thread only.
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

// One respelled pair: source entry left, destination entry right, whose last names differ in
// letter case only.
struct TRespelled {
  int32_t left = 0;
  int32_t right = 0;
};

// The pairs of the compared lists (statuses set by CompareSides with refused) whose last names
// are spelled apart, in source list order (a folder before what it holds). Pairs whose names
// are the same and only a folder above them is spelled apart are not among them: renaming that
// folder respells them.
std::vector<TRespelled> FindRespelled(const TEntryArray& left, int32_t left_count,
                                      const TEntryArray& right, int32_t right_count,
                                      const std::vector<TRefusedName>& refused);

// Renames the destination entry of every respelled pair to the source's spelling: directly,
// and where the destination takes the two spellings for one name, in two steps through a name
// of the program's own. Never onto an entry that holds the new name. Each rename is logged
// ("Info -- Renamed (letter case): OLD ==> NEW") and counted with the moves; right's paths
// follow. What could not be renamed (and everything below it) is added to blocked, so that
// nothing is copied there under the other spelling. Returns the failures.
int32_t RenameRespelled(const TStepContext& ctx, const TEntryArray& left, TEntryArray& right,
                        int32_t right_count, const std::vector<TRespelled>& respelled,
                        TSyncSummary& summary, std::vector<std::string>& blocked);

}  // namespace zemlo
