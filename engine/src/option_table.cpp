// The walks over the table of options that the faces share: the run log's header, the console's
// banner and the check that a stored comparison fits new options.
#include "zemlo/engine/option_table.h"

#include <algorithm>

#include "base/text.h"
#include "rules.h"

namespace zemlo {

namespace {

// The rows that have a line of this kind for options, in the lines' order.
std::vector<const TOptionDescriptor*> RowsWithLines(TOptionLine TOptionDescriptor::*line,
                                                    const TSyncOptions& options) {
  // Rows marked sync_only give a line only in this mode.
  const bool sync = options.Mode == TSyncMode::Synchronize;
  std::vector<const TOptionDescriptor*> rows;
  for (const TOptionDescriptor& row : OptionTable()) {
    const TOptionLine& l = row.*line;
    // An order of 0 means the row has no line of this kind. A null shown sets no condition, so it
    // is tested before it is called.
    if (l.order == 0 || (l.sync_only && !sync) || (l.shown && !l.shown(options))) continue;
    rows.push_back(&row);
  }
  // The sort is stable so that rows sharing an order number keep the table's order.
  std::stable_sort(rows.begin(), rows.end(), [line](const auto* a, const auto* b) {
    return (a->*line).order < (b->*line).order;
  });
  return rows;
}

std::string LineText(const TOptionDescriptor& row, const TOptionLine& line,
                     const TSyncOptions& options) {
  // A line's own value function wins over the row's plain text. OptionValueText gives a kPassword
  // row as it stands, so such a row needs its own value function if its line is not to show the
  // password.
  return line.label + (line.value ? line.value(options) : OptionValueText(row, options));
}

}  // namespace

bool NamesExclusions(const TSyncOptions& options) {
  // Judged by the parsed set, not the raw text: text that yields no names counts as no exclusions.
  return !ExcludeNameSet(options.Exclude).empty();
}

std::string OptionValueText(const TOptionDescriptor& option, const TSyncOptions& options) {
  switch (option.kind) {
    case TOptionKind::kText:
    case TOptionKind::kPassword:
      return options.*option.text;
    case TOptionKind::kFlag:
      return options.*option.flag ? "Yes" : "No";
    case TOptionKind::kNumber:
      return std::to_string(option.number(options));
  }
  return {};
}

std::vector<std::string> LogHeaderOptionLines(const TSyncOptions& options) {
  std::vector<std::string> lines;
  for (const TOptionDescriptor* row : RowsWithLines(&TOptionDescriptor::header, options))
    lines.push_back(LineText(*row, row->header, options));
  return lines;
}

std::vector<std::string> BannerOptionLines(const TSyncOptions& options) {
  std::vector<std::string> lines;
  for (const TOptionDescriptor* row : RowsWithLines(&TOptionDescriptor::banner, options)) {
    const std::string part = LineText(*row, row->banner, options);
    // A row shown first starts a line even when it is marked same_line, since the rows before it
    // may have been left out. Otherwise "A: 1" followed by "B: 2" becomes "A: 1   B: 2".
    if (row->banner.same_line && !lines.empty()) {
      lines.back() += "   " + part;
    } else {
      lines.push_back(part);
    }
  }
  return lines;
}

bool ComparesAlike(const TSyncOptions& made, const TSyncOptions& wanted) {
  // Only wanted is normalised here, in a copy. The folders in made are compared as they stand, so
  // they must already be in normalised form or equal folders would count as different.
  TSyncOptions normalised = wanted;
  normalised.Source = NormaliseFolder(wanted.Source);
  normalised.Destination = NormaliseFolder(wanted.Destination);
  for (const TOptionDescriptor& row : OptionTable()) {
    // A kAny row may differ without making the stored comparison unfit.
    if (row.reuse == TReuseRule::kAny) continue;
    const std::string a = OptionValueText(row, made);
    const std::string b = OptionValueText(row, normalised);
    const bool alike =
        row.reuse == TReuseRule::kEqualIgnoringCase ? LowerAscii(a) == LowerAscii(b) : a == b;
    if (!alike) return false;
  }
  return true;
}

}  // namespace zemlo
