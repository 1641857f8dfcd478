// The results list as a Qt table model: a thin QAbstractTableModel over the core's results
// store (desktop/results_store.h), which keeps the typed rows, sorts them by value and filters
// them. data() formats a cell when it is shown, gives the row's colour, the whole path as the
// tooltip and the accessible description, the reason an action was not done as the Action
// cell's tooltip, and the copy bar's percentage as its accessible text; the delegate draws the
// copy's bar into the Progress cell. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/columns.h"
#include "desktop/results_store.h"
#include "zemlo/engine/row.h"

namespace zemlo::gui {

using namespace ::zemlo::desktop;

// The role under which the model hands out a row's RowData (an unsigned 16-bit value).
inline constexpr int kRowDataRole = Qt::UserRole + 1;
// The role under which the model hands out the copy bar's text ("45%"; empty without a bar), the
// same for every cell of a row; the Progress cell also gives it as its accessible text.
inline constexpr int kProgressTextRole = Qt::UserRole + 2;

// The designed captions of the columns (kColumnCaptions).
QStringList DesignedColumnCaptions();

// A collator of the user's locale that ignores letter case.
QCollator ListCollator();
// The order of the Action and Path texts by a collator (which must ignore letter case), with one
// sort key per row when sorting.
class CollatorTextOrder final : public TextOrder {
 public:
  explicit CollatorTextOrder(QCollator collator) : collator_(std::move(collator)) {}
  int Compare(const std::string& a, const std::string& b) const override;
  void Sort(const std::vector<std::string>& texts, bool descending,
            std::vector<int32_t>* order) const override;
  const QCollator& collator() const { return collator_; }

 private:
  QCollator collator_;
};

// lvDiffCompare (desktop/results_store.h) with the texts ordered by collator.
int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const QCollator& collator);

// Which rows the list shows (desktop::RowFilter), with the path text as the filter field gives
// it.
struct ResultsFilter {
  bool show_new = true;
  bool show_newer = true;
  bool show_older = true;
  bool show_same = true;
  bool show_right_only = true;
  QString text;                // compared ignoring letter case; empty passes every path
  bool show_excluded = false;  // what the filters left out, greyed

  bool operator==(const ResultsFilter&) const = default;
};
// Whether filter's switches let rows of status through; always true for Unknown.
bool ShowsStatus(const ResultsFilter& filter, TEntryStatus status);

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

  // The rows themselves.
  const ResultsStore& Store() const { return store_; }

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
  bool HasPendingRows() const { return store_.HasPendingRows(); }

  // Shows only the rows that pass filter. Views are reset (selections are dropped) unless the
  // filter is the one in force.
  void SetFilter(const ResultsFilter& filter);
  const ResultsFilter& Filter() const { return filter_; }
  // The rows a view shows.
  int ShownCount() const { return store_.ShownCount(); }
  // The position of a view's row (QModelIndex::row()), or -1 outside the shown rows.
  int PositionOfShownRow(int view_row) const { return store_.PositionOfShownRow(view_row); }
  // The view's row of the row at position, or -1 when it is hidden or not announced yet.
  int ShownRowOfPosition(int position) const { return store_.ShownRowOfPosition(position); }
  // Rows of status among every row added since the last Clear, shown or not.
  int StatusCount(TEntryStatus status) const { return store_.StatusCount(status); }
  int ExcludedCount() const { return store_.ExcludedCount(); }

  // The display position of the first row whose full path equals path ignoring ASCII letter
  // case, or -1.
  int FindRow(const std::string& path) const { return store_.FindRow(path); }
  // Sets a row's RowData to its code with percent (clamped to 0..100) plus 1; only its last cell
  // is repainted. False when the path has no row.
  bool SetRowProgress(const std::string& path, int32_t percent);
  // Sets a row's action text and code, dropping its bar. False when the path has no row.
  bool SetRowResult(const std::string& path, const std::string& result, int32_t code);
  // Marks a row not synchronized, with reason as its Action cell's tooltip. False when the path
  // has no row.
  bool SetRowNotDone(const std::string& path, const std::string& reason);
  // At the end of a run: every row of a synchronize whose action was still to be done ends
  // marked skipped or not synchronized (ResultsStore::MarkUnfinished). declined: the user
  // answered No to the run's question.
  void MarkUnfinished(const TSyncSummary& summary, bool declined);

  // The display position of the row with the given arrival id (a row keeps its id through
  // sorts), or -1.
  int PositionOfRowId(int32_t id) const { return store_.PositionOfRowId(id); }
  // Replaces a row's RowData; its cells are repainted.
  void SetRowData(int position, uint16_t data);
  // SetRowAction: the Action cell becomes text and RowData the code with the row's own bar.
  void SetRowAction(int position, const std::string& text, int32_t code);

  // Every row, announced or not, in display order.
  int RowTotal() const { return store_.RowTotal(); }
  const ResultRow& Row(int position) const { return store_.Row(position); }
  // The text a cell shows (CellTextOf); empty outside the rows and columns.
  std::string CellText(int position, int column) const { return store_.CellText(position, column); }

  // Sorts every row once by lvDiffCompare; rows added later are appended at the end.
  void Sort(int sort_column, bool descending);
  void SetHeaderCaptions(const QStringList& captions);
  const QStringList& HeaderCaptions() const { return captions_; }

 signals:
  // The per-status counts changed: rows were announced, or the list was cleared.
  void CountsChanged();

 private:
  // Tells the views that the cells of the row at position from first_column on changed, when
  // the row is shown.
  void RowChanged(int position, int first_column, const QList<int>& roles = {});

  ResultsStore store_;
  ResultsFilter filter_;
  QStringList captions_;
  CollatorTextOrder text_order_;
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
