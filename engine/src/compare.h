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
#include <vector>

#include "dest_names.h"
#include "entries.h"
#include "platform/file_system.h"
#include "step_context.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// Pairs the first counts of both sorted lists by key and classifies every entry: a pair by
// time and size (or content, or size only, as the options say), the rest New or RightOnly.
// Source entries in refused (FindRefusedNames) are never paired. Rows of content comparisons
// are raised as they are decided, in the lists' order, whatever order the pool hashes them in
// (RunThreads threads); summary gets the counts of each status. A stop request ends the walk
// before the next entry, leaving the counts as they were.
void CompareSides(const TStepContext& ctx, TEntryArray& left, TEntryArray& right,
                  int32_t left_count, int32_t right_count, TSyncSummary& summary,
                  const std::vector<TRefusedName>& refused = {});
void RecountStatuses(TSyncSummary& summary, const TEntryArray& left, const TEntryArray& right,
                     int32_t left_count, int32_t right_count);

}  // namespace zemlo
