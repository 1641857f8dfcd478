/*
 * Keeps the window's result rows and decides which are shown, in which order and with what text. A
 * row has a position in rows_, which a sort changes, and an id, which it keeps; position_of_id_
 * links the two, and row_map_ leads from a path to an id. AddRow only stores, Flush appends the
 * new rows that pass the filter, and SetFilter and Sort rebuild the shown lists. shown_positions_
 * and shown_row_of_position_ mirror each other and must change together. Edits to a row's result
 * or progress do not filter it again.
 */
#include "desktop/results_store.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "desktop/window_texts.h"
#include "platform/clock.h"

namespace zemlo::desktop {

namespace {

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A result replaces this text, so a row that still has it after a run was not done; MarkUnfinished
// relies on that.
bool IsPlannedAction(const std::string& action) { return action.starts_with("to "); }

std::string SideSizeText(const ResultRow& r, bool has, int64_t bytes) {
  // A missing side gives an empty cell, which tells it from a file of 0 bytes.
  if (!has) return {};
  return r.row.Kind == TEntryKind::Directory ? "<dir>" : SizeText(bytes);
}

}  // namespace

std::string FileTimeText(uint32_t packed) {
  if (packed == 0) return {};
  return FormatDateTime(UnpackFatTime(packed), "yyyy-mm-dd hh:nn:ss");
}

std::string CellTextOf(const ResultRow& r, int column) {
  switch (column) {
    case kColNumber:
      return std::to_string(r.row.RowNo);
    case kColSide:
      return SideName(r.row.Side);
    case kColStatus:
      // An excluded row has a Status too, but its Code decides, as in AddRow and Passes.
      return r.row.Code == TRowCode::Excluded ? std::string(kExcludedStatusText)
                                              : StatusName(r.row.Status);
    case kColSize:
      return RowSizeText(r.row);
    case kColSourceSize:
      return SideSizeText(r, r.row.HasSource, r.row.SourceBytes);
    case kColSourceTime:
      return r.row.HasSource ? FileTimeText(r.row.SourceTime) : std::string();
    case kColDestSize:
      return SideSizeText(r, r.row.HasDest, r.row.DestBytes);
    case kColDestTime:
      return r.row.HasDest ? FileTimeText(r.row.DestTime) : std::string();
    case kColAction:
      return r.row.Action;
    case kColPath:
      return r.row.FullPath;
    // The progress column ends here: its value is in the row's data, not in a text.
    default:
      return {};
  }
}

bool SortsByValue(int column) {
  // Progress counts as text; its cells are all empty, so a stable sort by it leaves the rows where
  // they are.
  return column != kColAction && column != kColPath && column != kColProgress;
}

// Values below 0 rank what has no size or time: ascending by a side's size puts missing sides (-2)
// first, then folders (-1), then files from 0 bytes up.
int64_t SortValue(const ResultRow& r, int column) {
  const bool folder = r.row.Kind == TEntryKind::Directory;
  switch (column) {
    case kColSide:
      return static_cast<int64_t>(r.row.Side);
    case kColStatus:
      return static_cast<int64_t>(r.row.Status);
    case kColSize:
      return folder ? -1 : r.row.Bytes;
    case kColSourceSize:
      return !r.row.HasSource ? -2 : (folder ? -1 : r.row.SourceBytes);
    case kColSourceTime:
      // Packed FAT times hold the date in the high bits, so comparing the numbers compares the
      // times.
      return r.row.HasSource ? int64_t{r.row.SourceTime} : -1;
    case kColDestSize:
      return !r.row.HasDest ? -2 : (folder ? -1 : r.row.DestBytes);
    case kColDestTime:
      return r.row.HasDest ? int64_t{r.row.DestTime} : -1;
    default:
      return r.row.RowNo;
  }
}

int TextOrder::Compare(const std::string& a, const std::string& b) const {
  return Sign(FoldCase(a).compare(FoldCase(b)));
}

// The indices in *order must be valid for texts. Each text is folded once instead of in every
// comparison. Descending swaps the operands rather than reversing the result, so equal texts keep
// their order either way.
void TextOrder::Sort(const std::vector<std::string>& texts, bool descending,
                     std::vector<int32_t>* order) const {
  std::vector<std::string> folded;
  folded.reserve(texts.size());
  for (const std::string& t : texts) folded.push_back(FoldCase(t));
  std::stable_sort(order->begin(), order->end(), [&](int32_t a, int32_t b) {
    return descending ? folded[b] < folded[a] : folded[a] < folded[b];
  });
}

int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const TextOrder& text_order) {
  // A column out of range falls back to the row number; Sort does the same and must stay in step.
  const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
  int result = 0;
  if (SortsByValue(column)) {
    const int64_t x = SortValue(a, column), y = SortValue(b, column);
    result = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    result = Sign(text_order.Compare(CellTextOf(a, column), CellTextOf(b, column)));
  }
  return descending ? -result : result;
}

bool ShowsStatus(const RowFilter& filter, TEntryStatus status) {
  switch (status) {
    case TEntryStatus::New:
      return filter.show_new;
    case TEntryStatus::Newer:
      return filter.show_newer;
    case TEntryStatus::Older:
      return filter.show_older;
    case TEntryStatus::Same:
      return filter.show_same;
    case TEntryStatus::RightOnly:
      return filter.show_right_only;
    // An unknown status has no switch in the filter, so its rows pass.
    case TEntryStatus::Unknown:
      break;
  }
  return true;
}

std::string ShownRowsText(int shown, int total) {
  if (shown >= total) return {};
  return std::to_string(shown) + " of " + std::to_string(total) + (total == 1 ? " row" : " rows") +
         " shown";
}

// The filter is kept, so the next run's rows go through it as well.
void ResultsStore::Clear() {
  rows_.clear();
  position_of_id_.clear();
  row_map_.clear();
  folded_path_of_id_.clear();
  announced_ = 0;
  shown_positions_.clear();
  shown_row_of_position_.clear();
  status_counts_ = {};
  excluded_count_ = 0;
}

// Both the insert and the lookup must build their key here, or paths that differ in ASCII case
// would no longer meet.
std::string ResultsStore::MapKey(const std::string& path) { return LowerAscii(path); }

void ResultsStore::AddRow(const TRow& r) {
  ResultRow row;
  row.row = r;
  row.data = MakeRowData(static_cast<int32_t>(r.Code), 0);
  // The id is the row's index in position_of_id_. It equals the position only until a sort; new
  // rows still go to the end of rows_.
  row.id = static_cast<int32_t>(position_of_id_.size());
  position_of_id_.push_back(static_cast<int32_t>(rows_.size()));
  // The first row with a path wins: a later duplicate is stored but not found by path. Rows
  // without a path are not indexed.
  if (!r.FullPath.empty()) row_map_.try_emplace(MapKey(r.FullPath), row.id);
  // An excluded row is no entry of the comparison: it counts for no status.
  const auto status = static_cast<std::size_t>(r.Status);
  if (r.Code == TRowCode::Excluded)
    ++excluded_count_;
  else if (status < status_counts_.size())
    ++status_counts_[status];
  rows_.push_back(std::move(row));
  // Not shown until Flush has judged the row.
  shown_row_of_position_.push_back(-1);
}

ResultsStore::Appended ResultsStore::Flush(
    const std::function<void(const Appended&)>& about_to_show) {
  Appended appended{ShownCount(), 0};
  if (!HasPendingRows()) return appended;
  const int total = RowTotal();
  // Passes looks paths up in the folded cache by id, so the new rows must be in it first.
  if (!filter_.text.empty()) FoldPaths();
  std::vector<int32_t> passing;
  for (int position = announced_; position < total; ++position) {
    if (Passes(rows_[position])) passing.push_back(position);
  }
  // Rows the filter rejects count as announced too; a later SetFilter judges them again.
  announced_ = total;
  appended.count = static_cast<int>(passing.size());
  if (appended.count == 0) return appended;
  // Called while the shown lists still have their old size, so a view can prepare for the
  // insertion. With 40 rows shown and 3 of 5 new ones passing it gets {40, 3}; when none pass it
  // is not called.
  if (about_to_show) about_to_show(appended);
  for (int32_t position : passing) {
    shown_row_of_position_[position] = ShownCount();
    shown_positions_.push_back(position);
  }
  return appended;
}

// Folds only the paths added since the last call. They are stored by id, so a sort does not
// disturb them, and the work is put off until a text filter needs it.
void ResultsStore::FoldPaths() {
  const std::size_t total = position_of_id_.size();
  folded_path_of_id_.reserve(total);
  for (std::size_t id = folded_path_of_id_.size(); id < total; ++id) {
    folded_path_of_id_.push_back(FoldCase(rows_[position_of_id_[id]].row.FullPath));
  }
}

bool ResultsStore::Passes(const ResultRow& row) const {
  // Excluded rows answer to show_excluded alone, whatever their status.
  if (row.row.Code == TRowCode::Excluded ? !filter_.show_excluded
                                         : !ShowsStatus(filter_, row.row.Status))
    return false;
  return filter_.text.empty() || folded_path_of_id_[row.id].find(folded_text_) != std::string::npos;
}

bool ResultsStore::SetFilter(const RowFilter& filter) {
  if (filter == filter_) return false;
  filter_ = filter;
  folded_text_ = FoldCase(filter_.text);
  if (!filter_.text.empty()) FoldPaths();
  shown_positions_.clear();
  // Pending rows are left to Flush; shown here already, they would be appended a second time.
  for (int position = 0; position < announced_; ++position) {
    const bool passes = Passes(rows_[position]);
    shown_row_of_position_[position] = passes ? ShownCount() : -1;
    if (passes) shown_positions_.push_back(position);
  }
  return true;
}

int ResultsStore::PositionOfShownRow(int view_row) const {
  return view_row >= 0 && view_row < ShownCount() ? shown_positions_[view_row] : -1;
}

int ResultsStore::ShownRowOfPosition(int position) const {
  return position >= 0 && position < RowTotal() ? shown_row_of_position_[position] : -1;
}

int ResultsStore::StatusCount(TEntryStatus status) const {
  const auto i = static_cast<std::size_t>(status);
  return i < status_counts_.size() ? status_counts_[i] : 0;
}

int ResultsStore::FindRow(const std::string& path) const {
  auto it = row_map_.find(MapKey(path));
  return it == row_map_.end() ? -1 : PositionOfId(it->second);
}

int ResultsStore::SetRowProgress(const std::string& path, int32_t percent) {
  const int position = FindRow(path);
  if (position < 0) return -1;
  ResultRow& row = rows_[position];
  // The progress part is percent + 1, so that 0 can mean no progress: 0% is stored as 1, 100% as
  // 101.
  row.data = MakeRowData(RowDataCode(row.data), std::clamp(percent, 0, 100) + 1);
  return position;
}

int ResultsStore::SetRowResult(const std::string& path, const std::string& result, int32_t code) {
  const int position = FindRow(path);
  if (position < 0) return -1;
  ResultRow& row = rows_[position];
  row.row.Action = result;
  row.row.Code = static_cast<TRowCode>(code);
  // Progress goes back to none, since the row now has a result.
  row.data = MakeRowData(code, 0);
  return position;
}

int ResultsStore::SetRowNotDone(const std::string& path, const std::string& reason) {
  const int position =
      SetRowResult(path, kNotSynchronizedText, static_cast<int32_t>(TRowCode::Failed));
  if (position < 0) return -1;
  rows_[position].note = "Not synchronized: " + reason + ".";
  return position;
}

std::vector<int> ResultsStore::MarkUnfinished(const TSyncSummary& summary, bool declined) {
  std::vector<int> changed;
  if (summary.Mode != TSyncMode::Synchronize) return changed;
  // One reason is chosen for all the unfinished rows; a declined run comes before a stopped one.
  const bool skipped = declined || summary.Stopped;
  std::string note;
  if (declined) {
    note = "Skipped: the synchronize was cancelled before anything was changed.";
  } else if (summary.Stopped) {
    note = "Skipped: the run was stopped before this was done.";
  } else if (summary.CouldNotRun && !summary.EndReason.empty()) {
    note = "Not synchronized: the run ended before this was done (" + summary.EndReason + ").";
  } else {
    note = "Not synchronized: the run did not do this; the log says why.";
  }
  for (int position = 0; position < RowTotal(); ++position) {
    ResultRow& r = rows_[position];
    // The row keeps its action and only gains a note. The test for an empty note keeps a second
    // call from reporting it as changed again.
    if (r.row.Action == "stopped" && r.note.empty()) {
      r.note = "Stopped while it was being copied: the destination keeps what it had.";
      changed.push_back(position);
      continue;
    }
    if (!IsPlannedAction(r.row.Action)) continue;
    r.row.Action = skipped ? kSkippedText : kNotSynchronizedText;
    // Skipped rows keep their code; only those the run should have done become failed.
    if (!skipped) r.row.Code = TRowCode::Failed;
    r.data = MakeRowData(static_cast<int32_t>(r.row.Code), 0);
    r.note = note;
    changed.push_back(position);
  }
  return changed;
}

// Ids start again at 0 after Clear, so one kept from before may name another row.
int ResultsStore::PositionOfRowId(int32_t id) const {
  return id >= 0 && id < static_cast<int32_t>(position_of_id_.size()) ? PositionOfId(id) : -1;
}

void ResultsStore::SetRowData(int position, uint16_t data) {
  if (position < 0 || position >= RowTotal()) return;
  rows_[position].data = data;
}

void ResultsStore::SetRowAction(int position, const std::string& text, int32_t code) {
  if (position < 0 || position >= RowTotal()) return;
  ResultRow& row = rows_[position];
  row.row.Action = text;
  row.row.Code = static_cast<TRowCode>(code);
  // The progress is carried over here, while SetRowResult resets it.
  row.data = MakeRowData(code, RowDataPercent(row.data));
}

std::string ResultsStore::CellText(int position, int column) const {
  if (position < 0 || position >= RowTotal() || column < 0 || column >= kColumnCount) return {};
  return CellTextOf(rows_[position], column);
}

std::vector<int32_t> ResultsStore::Sort(int sort_column, bool descending,
                                        const TextOrder& text_order) {
  // announced_ splits rows_ into judged rows and a pending tail, and a sort would mix the two, so
  // the tail is taken in first. No callback is passed: a view that must hear of new rows has to
  // flush before it sorts.
  Flush();
  const int n = RowTotal();
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // One key per row instead of a conversion per comparison; the order is the one LvDiffCompare
  // gives.
  const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
  if (SortsByValue(column)) {
    std::vector<int64_t> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = SortValue(rows_[i], column);
    // Rows with equal keys keep their order in both directions, so sorting by path and then by
    // size leaves files of one size in path order.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  } else {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i) texts.push_back(CellTextOf(rows_[i], column));
    text_order.Sort(texts, descending, &order);
  }
  std::vector<ResultRow> sorted;
  sorted.reserve(n);
  // order[i] is the old position of the row now at i. The rows are moved from here, so the keys
  // had to be built before.
  for (int32_t old_position : order) sorted.push_back(std::move(rows_[old_position]));
  rows_ = std::move(sorted);
  // Only this link needs rewriting: row_map_ and the folded paths go by id.
  for (int i = 0; i < n; ++i) position_of_id_[rows_[i].id] = i;

  // The same rows stay shown, now in the new order.
  const std::vector<int32_t> old_shown_row = std::move(shown_row_of_position_);
  shown_row_of_position_.assign(n, -1);
  shown_positions_.clear();
  for (int i = 0; i < n; ++i) {
    // With order {2, 0, 1} and old row 0 hidden, old row 2 becomes shown row 0, position 1 stays
    // hidden and old row 1 becomes shown row 1.
    if (old_shown_row[order[i]] < 0) continue;
    shown_row_of_position_[i] = ShownCount();
    shown_positions_.push_back(i);
  }
  // Lets the caller move what it keeps by position, such as a selection, to the new places.
  return order;
}

// A new column starts ascending and a repeated click flips the direction. The direction is set
// first because it compares with the old *sort_column.
void ClickSortColumn(int column, int* sort_column, bool* descending) {
  *descending = column == *sort_column && !*descending;
  *sort_column = column;
}

}  // namespace zemlo::desktop
