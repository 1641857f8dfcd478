// The numbers a synchronize's confirmation shows: what the run will copy, replace, delete (or
// hold) and move, taken from the rows of the compare whose comparison the run will apply. The rows
// hold every difference that compare found (the stored comparison's own), each with the action
// planned for it; the numbers follow the synchronize's own options (Overwrite, Purge,
// DetectMoves), since those may differ from the compare's. Thread-neutral.
#pragma once

#include "desktop/results_store.h"
#include "desktop/window_texts.h"
#include "zemlo/engine/options.h"

namespace zemlo::desktop {

// comparison_applies: a comparison is stored and the synchronize of options will apply it
// (TComparison::CanBeReusedFor); the rows are that compare's. Unknown (known false) otherwise,
// and when the compare listed more rows than the list holds (kMaxRows).
SyncPreview SyncPreviewOf(const ResultsStore& rows, const TSyncOptions& options,
                          bool comparison_applies);

}  // namespace zemlo::desktop
