#include "desktop/csv_export.h"

#include <vector>

#include "desktop/window_texts.h"
#include "platform/whole_file.h"

namespace zemlo::desktop {

std::optional<std::string> ExportResultsCsv(Prompter& prompter, const ResultsStore& store,
                                            const LocalDateTime& now) {
  FileDialogSpec spec{
      "Export results as CSV", "csv", "CSV files|*.csv|All files|*.*",
      DefaultExportFileName(now.year, now.month, now.day, now.hour, now.minute, now.second)};
  const std::optional<std::string> path = prompter.SaveFile(spec);
  if (!path) return std::nullopt;
  std::string content = CsvHeaderLine();
  std::vector<std::string> cells(kCsvColumns.size());
  for (int view_row = 0; view_row < store.ShownCount(); ++view_row) {
    const ResultRow& row = store.Row(store.PositionOfShownRow(view_row));
    for (std::size_t c = 0; c < kCsvColumns.size(); ++c) cells[c] = CellTextOf(row, kCsvColumns[c]);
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

}  // namespace zemlo::desktop
