/*
 * Hands the model's store and the current local time to the desktop exporter, returning its
 * result.
 */
#include "gui/csv_export.h"

#include "desktop/csv_export.h"
#include "platform/clock.h"

namespace zemlo::gui {

std::optional<std::string> ExportResultsCsv(Prompter& prompter, const ResultsModel& model) {
  return desktop::ExportResultsCsv(prompter, model.Store(), LocalNow());
}

}  // namespace zemlo::gui
