// Export of the results list to a CSV file: the save dialog through the prompter, with a name
// made of the local time, then the rows the list shows (those passing its filter) in their shown
// order. Window thread only.
#pragma once

#include <optional>
#include <string>

#include "gui/prompter.h"
#include "gui/results_model.h"

namespace zemlo::gui {

// Asks where to save and writes the rows model shows, in their order; rows filtered out and rows
// not yet flushed are left out. The status line to show after a successful export; nothing when
// the dialog was cancelled or after an error box.
std::optional<std::string> ExportResultsCsv(Prompter& prompter, const ResultsModel& model);

}  // namespace zemlo::gui
