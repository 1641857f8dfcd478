// The results list's data: one row per entry a run listed, kept as the run's typed row (number,
// side, status, size in bytes, action, path) and its RowData, with a map from a row's full path
// to the row for the progress and result events. Cells are formatted when shown; sorting goes by
// the values (numbers, sizes, the status's order), by text only for the action and the path. A
// table model over those rows for a QTableView that shows the rows passing a filter (statuses
// and a path text), and the delegate that draws a copy's progress bar into the last cell.
// Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>
#include <QStringList>
#include <QStringMatcher>
#include <QStyledItemDelegate>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zemlo/engine/row.h"

namespace zemlo::gui {

inline constexpr int kColumnCount = 7;
enum Column : int {
  kColNumber = 0,
  kColSide = 1,
  kColStatus = 2,
  kColSize = 3,
  kColAction = 4,
  kColPath = 5,
  kColProgress = 6
};
// The role under which the model hands out a row's RowData (an unsigned 16-bit value).
inline constexpr int kRowDataRole = Qt::UserRole + 1;

// The designed captions and widths of the seven columns.
QStringList DesignedColumnCaptions();
int DesignedColumnWidth(int column);

struct ResultRow {
  TRow row;           // as the run raised it; Action and Code change with the row's results
  uint16_t data = 0;  // RowData
  int32_t id = 0;     // order of arrival; never changes
};

// The text a cell of row shows: "#", Side, Status, Size ("<dir>" for a folder), Action, Path,
// and the empty Progress cell (its bar is drawn from the RowData).
std::string CellTextOf(const ResultRow& row, int column);
// True for the columns sorted by value (#, Side, Status, Size); the others sort by their text.
bool SortsByValue(int column);
// The value row sorts by in such a column. A folder's size sorts before every file's.
int64_t SortValue(const ResultRow& row, int column);

// lvDiffCompare for two rows under the sort state: negative, 0 or positive. The row number, the
// side, the status (in the order New, Newer, Older, Same, Unknown, Right-only) and the size in
// bytes by value; the action and the path by the collator, which must ignore letter case; rows
// by their numbers when sort_column is negative. descending negates.
int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const QCollator& collator);
// A collator of the user's locale that ignores letter case.
QCollator ListCollator();

// Which rows the list shows: a row passes when its status is shown and its path contains text.
// Rows of status Unknown have no switch of their own: they mark pairs the compare could not
// decide (a file that could not be read, a time out of range), and a switch must not hide such a
// problem, so they answer to the text alone.
struct ResultsFilter {
  bool show_new = true;
  bool show_newer = true;
  bool show_older = true;
  bool show_same = true;
  bool show_right_only = true;
  QString text;  // compared ignoring letter case; empty passes every path

  bool operator==(const ResultsFilter&) const = default;
};
// Whether filter's switches let rows of status through; always true for Unknown.
bool ShowsStatus(const ResultsFilter& filter, TEntryStatus status);
// The number of TEntryStatus values, for per-status tables.
inline constexpr int kStatusCount = static_cast<int>(TEntryStatus::RightOnly) + 1;

// Keeps every row in display order; its C++ functions speak of positions among all those rows.
// What a view sees (rowCount, data, index) are the shown rows only: the rows announced by Flush
// that pass the filter, in display order. PositionOfShownRow and ShownRowOfPosition translate.
class ResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ResultsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Removes every row and the row map and sets the counts to zero (CountsChanged); the filter
  // stays.
  void Clear();
  // Appends row with the RowData of its code; its full path enters the row map unless empty or
  // already there (the first row of a path wins). Views learn of new rows at the next Flush, so
  // that a burst of rows costs one insertion.
  void AddRow(const TRow& row);
  // Tells the views about the rows added since the last flush that pass the filter, and emits
  // CountsChanged once when rows were added.
  void Flush();
  bool HasPendingRows() const { return announced_ < static_cast<int>(rows_.size()); }

  // Shows only the rows that pass filter. Views are reset (selections are dropped) unless the
  // filter is the one in force.
  void SetFilter(const ResultsFilter& filter);
  const ResultsFilter& Filter() const { return filter_; }
  // The rows a view shows.
  int ShownCount() const { return static_cast<int>(shown_positions_.size()); }
  // The position of a view's row (QModelIndex::row()), or -1 outside the shown rows.
  int PositionOfShownRow(int view_row) const;
  // The view's row of the row at position, or -1 when it is hidden or not announced yet.
  int ShownRowOfPosition(int position) const;
  // Rows of status among every row added since the last Clear, shown or not.
  int StatusCount(TEntryStatus status) const;

  // The display position of the first row whose full path equals path ignoring ASCII letter
  // case, or -1.
  int FindRow(const std::string& path) const;
  // Sets a row's RowData to its code with percent (clamped to 0..100) plus 1; only its last cell
  // is repainted. False when the path has no row.
  bool SetRowProgress(const std::string& path, int32_t percent);
  // Sets a row's action text and code, dropping its bar. False when the path has no row.
  bool SetRowResult(const std::string& path, const std::string& result, int32_t code);

  // The display position of the row with the given arrival id (a row keeps its id through
  // sorts), or -1.
  int PositionOfRowId(int32_t id) const;
  // Replaces a row's RowData; its cells are repainted.
  void SetRowData(int position, uint16_t data);
  // SetRowAction: the Action cell becomes text and RowData the code with the row's own bar.
  void SetRowAction(int position, const std::string& text, int32_t code);

  // Every row, announced or not, in display order.
  int RowTotal() const { return static_cast<int>(rows_.size()); }
  const ResultRow& Row(int position) const { return rows_[position]; }
  // The text a cell shows (CellText); empty outside the rows and columns.
  std::string CellText(int position, int column) const;

  // Sorts every row once by lvDiffCompare; rows added later are appended at the end.
  void Sort(int sort_column, bool descending);
  void SetHeaderCaptions(const QStringList& captions);
  const QStringList& HeaderCaptions() const { return captions_; }

 signals:
  // The per-status counts changed: rows were announced, or the list was cleared.
  void CountsChanged();

 private:
  static std::string MapKey(const std::string& path);
  int PositionOfId(int32_t id) const { return position_of_id_[id]; }
  // Folds the paths of the rows added since the last call into folded_path_of_id_.
  void FoldPaths();
  // Whether row passes the filter; needs its folded path when the filter has a text.
  bool Passes(const ResultRow& row) const;
  // Tells the views that the cells of the row at position from first_column on changed, when
  // the row is shown.
  void RowChanged(int position, int first_column, const QList<int>& roles = {});

  std::vector<ResultRow> rows_;
  std::vector<int32_t> position_of_id_;
  std::unordered_map<std::string, int32_t> row_map_;  // ASCII-lowered full path -> row id
  // Each row's path case-folded, by id, so that a change of the filter's text costs one substring
  // search per row and no conversion. Filled when a text is first filtered by (and for rows
  // arriving under a text), since folding doubles the cost of a row's arrival.
  std::vector<QString> folded_path_of_id_;
  int announced_ = 0;  // rows [0, announced_) are known to the views (shown or filtered out)
  std::vector<int32_t> shown_positions_;        // view row -> position, ascending
  std::vector<int32_t> shown_row_of_position_;  // position -> view row, -1 when not shown
  std::array<int, kStatusCount> status_counts_{};
  ResultsFilter filter_;
  QStringMatcher text_matcher_;  // the filter's text case-folded
  QStringList captions_;
  QCollator collator_;
};

// Draws the copy bar: the cell filled with the list's background, a light grey track 2 pixels
// inside, the green part, a grey outline and the percentage centred in black.
class ProgressBarDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace zemlo::gui
