// Export of the results list to a CSV file (desktop/csv_export.h), from the window's model, with
// the local time of now. Window thread only.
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
