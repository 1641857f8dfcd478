// Export of the results list to a CSV file: the save dialog through the prompter, with a name
// made of the local time, then the rows the list shows (those passing its filter) in their shown
// order, in the designed columns (kCsvColumns). Window thread only.
#pragma once

#include <optional>
#include <string>

#include "desktop/prompter.h"
#include "desktop/results_store.h"
#include "platform/clock.h"

namespace zemlo::desktop {

// Asks where to save and writes the rows store shows, in their order; rows filtered out and rows
// not yet flushed are left out. now names the file the dialog proposes. The status line to show
// after a successful export; nothing when the dialog was cancelled or after an error box.
std::optional<std::string> ExportResultsCsv(Prompter& prompter, const ResultsStore& store,
                                            const LocalDateTime& now);

}  // namespace zemlo::desktop
