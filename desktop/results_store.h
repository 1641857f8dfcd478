// The results list's data without a toolkit: one row per entry a run listed, kept as the run's
// typed row (number, side, status, both sides' sizes and times, action, path) with its RowData and
// the reason its action was not done, and a map from a row's full path to the row for the
// progress and result events. Cells are formatted when shown; sorting goes by the values
// (numbers, sizes, times, the status's order), by text only for the action and the path, in the
// order the face's TextOrder gives. A face's view shows the rows that pass a filter (statuses and
// a path text); the store's functions speak of positions among all rows, and translate to and
// from the shown rows. Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/columns.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

namespace zemlo::desktop {

struct ResultRow {
  TRow row;           // as the run raised it; Action and Code change with the row's results
  uint16_t data = 0;  // RowData
  int32_t id = 0;     // order of arrival; never changes
  std::string note;   // why the row's action was not done (its tooltip); empty when it was
};

// A packed file time (PackFatTime) as "2026-05-04 13:07:22"; empty for 0.
std::string FileTimeText(uint32_t packed);
// The text a cell of row shows: "#", Side, Status, Size ("<dir>" for a folder), both sides' sizes
// and times (empty for a side without the entry), Action, Path, and the empty Progress cell (its
// bar is drawn from the RowData).
std::string CellTextOf(const ResultRow& row, int column);
// True for the columns sorted by value (all but Action, Path and Progress).
bool SortsByValue(int column);
// The value row sorts by in such a column. A folder's size sorts before every file's, and a side
// without the entry before both.
int64_t SortValue(const ResultRow& row, int column);

// The order of the texts of the Action and Path columns: the face's, which knows the user's
// language. This one compares the case-folded texts (FoldCase) by their bytes.
class TextOrder {
 public:
  virtual ~TextOrder() = default;
  // Negative, 0 or positive.
  virtual int Compare(const std::string& a, const std::string& b) const;
  // Sorts order (indexes into texts) stably by the texts, ascending or descending. This one
  // compares with Compare; a face may make sort keys once instead.
  virtual void Sort(const std::vector<std::string>& texts, bool descending,
                    std::vector<int32_t>* order) const;
};

// lvDiffCompare for two rows under the sort state: negative, 0 or positive. The row number, the
// side, the status (in the order New, Newer, Older, Same, Unknown, Right-only), the sizes in
// bytes and the times by value; the action and the path by text_order; rows by their numbers when
// sort_column is negative. descending negates.
int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const TextOrder& text_order);

// A click on column's header: the same column again sorts the other way, another one ascending.
void ClickSortColumn(int column, int* sort_column, bool* descending);

// Which rows the list shows: a row passes when its status is shown and its path contains text.
// Rows of status Unknown have no switch of their own: they mark pairs the compare could not
// decide (a file that could not be read, a time out of range), and a switch must not hide such a
// problem, so they answer to the text alone.
struct RowFilter {
  bool show_new = true;
  bool show_newer = true;
  bool show_older = true;
  bool show_same = true;
  bool show_right_only = true;
  std::string text;  // UTF-8, compared case-folded (FoldCase); empty passes every path
  // Rows of what the filters left out (TRowCode::Excluded): hidden unless asked for.
  bool show_excluded = false;

  bool operator==(const RowFilter&) const = default;
};
// Whether filter's switches let rows of status through; always true for Unknown.
bool ShowsStatus(const RowFilter& filter, TEntryStatus status);
// The number of TEntryStatus values, for per-status tables.
inline constexpr int kStatusCount = static_cast<int>(TEntryStatus::RightOnly) + 1;
// "12 of 400 rows shown" while a filter hides rows; empty when every row is shown.
std::string ShownRowsText(int shown, int total);

// The status cell of a row the filters left out.
inline constexpr const char* kExcludedStatusText = "Excluded";

// The texts a row ends with when its action was not done.
inline constexpr const char* kNotSynchronizedText = "not synchronized";
inline constexpr const char* kSkippedText = "skipped";

class ResultsStore {
 public:
  ResultsStore() = default;

  // Removes every row and the row map and sets the counts to zero; the filter stays.
  void Clear();
  // Appends row with the RowData of its code; its full path enters the row map unless empty or
  // already there (the first row of a path wins). It is shown from the next Flush.
  void AddRow(const TRow& row);
  // The rows added since the last flush that pass the filter become the shown rows [first,
  // first + count); count is 0 when none passes. about_to_show, when given, is called with them
  // before they are shown (a table model's beginInsertRows), unless there are none.
  struct Appended {
    int first = 0;
    int count = 0;
  };
  Appended Flush(const std::function<void(const Appended&)>& about_to_show = {});
  bool HasPendingRows() const { return announced_ < RowTotal(); }

  // Shows only the rows that pass filter (the face resets its views). False when filter is the
  // one in force, and nothing changed.
  bool SetFilter(const RowFilter& filter);
  const RowFilter& Filter() const { return filter_; }
  // The rows a view shows.
  int ShownCount() const { return static_cast<int>(shown_positions_.size()); }
  // The position of a view's row, or -1 outside the shown rows.
  int PositionOfShownRow(int view_row) const;
  // The view's row of the row at position, or -1 when it is hidden or not announced yet.
  int ShownRowOfPosition(int position) const;
  // Rows of status among every row added since the last Clear, shown or not.
  int StatusCount(TEntryStatus status) const;
  // Rows of what the filters left out, shown or not.
  int ExcludedCount() const { return excluded_count_; }

  // The display position of the first row whose full path equals path ignoring ASCII letter
  // case, or -1.
  int FindRow(const std::string& path) const;
  // Each of the following returns the changed row's position, or -1 when the path has no row.
  // Sets a row's RowData to its code with percent (clamped to 0..100) plus 1.
  int SetRowProgress(const std::string& path, int32_t percent);
  // Sets a row's action text and code, dropping its bar.
  int SetRowResult(const std::string& path, const std::string& result, int32_t code);
  // Marks the row not synchronized (failed colour), with reason as its note.
  int SetRowNotDone(const std::string& path, const std::string& reason);

  // At the end of a synchronize: every row whose action was still to be done ("to copy", "to
  // purge", ...) ends marked, never left as if it would still happen: skipped when the user
  // declined a question or stopped the run, not synchronized otherwise; its note says why. A
  // cut-short copy ("stopped") gets its note too. Returns the positions changed.
  std::vector<int> MarkUnfinished(const TSyncSummary& summary, bool declined);

  // The display position of the row with the given arrival id (a row keeps its id through
  // sorts), or -1.
  int PositionOfRowId(int32_t id) const;
  // Replaces a row's RowData.
  void SetRowData(int position, uint16_t data);
  // SetRowAction: the Action cell becomes text and RowData the code with the row's own bar.
  void SetRowAction(int position, const std::string& text, int32_t code);

  // Every row, announced or not, in display order.
  int RowTotal() const { return static_cast<int>(rows_.size()); }
  const ResultRow& Row(int position) const { return rows_[position]; }
  // The text a cell shows (CellTextOf); empty outside the rows and columns.
  std::string CellText(int position, int column) const;

  // Sorts every row once by LvDiffCompare; rows added later are appended at the end. The shown
  // rows stay the same rows, in the new order. Returns, for each new position, the old one.
  std::vector<int32_t> Sort(int sort_column, bool descending, const TextOrder& text_order);

 private:
  static std::string MapKey(const std::string& path);
  int PositionOfId(int32_t id) const { return position_of_id_[id]; }
  // Folds the paths of the rows added since the last call into folded_path_of_id_.
  void FoldPaths();
  // Whether row passes the filter; needs its folded path when the filter has a text.
  bool Passes(const ResultRow& row) const;

  std::vector<ResultRow> rows_;
  std::vector<int32_t> position_of_id_;
  std::unordered_map<std::string, int32_t> row_map_;  // ASCII-lowered full path -> row id
  // Each row's path case-folded, by id, so that a change of the filter's text costs one substring
  // search per row and no conversion. Filled when a text is first filtered by (and for rows
  // arriving under a text), since folding doubles the cost of a row's arrival.
  std::vector<std::string> folded_path_of_id_;
  int announced_ = 0;  // rows [0, announced_) are known to the views (shown or filtered out)
  std::vector<int32_t> shown_positions_;        // view row -> position, ascending
  std::vector<int32_t> shown_row_of_position_;  // position -> view row, -1 when not shown
  std::array<int, kStatusCount> status_counts_{};
  int excluded_count_ = 0;
  RowFilter filter_;
  std::string folded_text_;  // the filter's text case-folded
};

}  // namespace zemlo::desktop
