#include "gui/csv_export.h"

#include <QDateTime>

#include "gui/window_logic.h"
#include "platform/whole_file.h"

namespace zemlo::gui {

std::optional<std::string> ExportResultsCsv(Prompter& prompter, const ResultsModel& model) {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  FileDialogSpec spec{
      "Export results as CSV", "csv", "CSV files|*.csv|All files|*.*",
      DefaultExportFileName(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second())};
  const std::optional<std::string> path = prompter.SaveFile(spec);
  if (!path) return std::nullopt;
  std::string content = CsvHeaderLine();
  for (int view_row = 0; view_row < model.ShownCount(); ++view_row) {
    const ResultRow& row = model.Row(model.PositionOfShownRow(view_row));
    std::string cells[kColumnCount];
    for (int c = 0; c < kColumnCount; ++c) cells[c] = CellTextOf(row, c);
    content += CsvRowLine(cells);
  }
  // The old file is replaced in one step, never cut short in place: a failed export leaves it
  // whole. A link at the chosen name is followed, as a save through it would be.
  std::string err;
  WholeFileOptions options;
  options.link = LinkAtTarget::kFollow;
  options.access = WholeFileAccess::kKeep;
  if (!WriteWholeFile(*path, content, options, nullptr, &err)) {
    prompter.Message("Zemlo", "The results could not be exported to\r\n" + *path + "\r\n" + err,
                     BoxIcon::kError);
    return std::nullopt;
  }
  return "Results exported to " + *path;
}

}  // namespace zemlo::gui
