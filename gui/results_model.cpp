/*
 * Holds the rows of the results list and gives a table view a filtered, sortable picture of them.
 * Rows are appended silently and reach the view when Flush announces them. A row's id stays fixed
 * while its position changes with sorting, so position_of_id_ leads from an id to the current
 * place. shown_positions_ and shown_row_of_position_ translate between positions and view rows,
 * and whatever filters or reorders must keep them inverse to each other. A delegate paints the
 * progress that is packed into each row's data word.
 */
#include "gui/results_model.h"

#include <QBrush>
#include <QCollatorSortKey>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <numeric>

#include "base/text.h"
#include "gui/desktop_look.h"
#include "gui/window_logic.h"

namespace zemlo::gui {

namespace {

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QStringList DesignedColumnCaptions() {
  return {QStringLiteral("#"),       QStringLiteral("Side"),   QStringLiteral("Status"),
          QStringLiteral("Size"),    QStringLiteral("Action"), QStringLiteral("Path"),
          QStringLiteral("Progress")};
}

int DesignedColumnWidth(int column) {
  static constexpr int kWidths[kColumnCount] = {55, 55, 90, 100, 100, 560, 120};
  return column >= 0 && column < kColumnCount ? kWidths[column] : 100;
}

// Takes the default locale at the time of the call. The model calls this once, in its constructor,
// so a later change of the default locale does not affect its order.
QCollator ListCollator() {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

std::string CellTextOf(const ResultRow& r, int column) {
  switch (column) {
    case kColNumber:
      return std::to_string(r.row.RowNo);
    case kColSide:
      return SideName(r.row.Side);
    case kColStatus:
      return StatusName(r.row.Status);
    case kColSize:
      return RowSizeText(r.row);
    case kColAction:
      return r.row.Action;
    case kColPath:
      return r.row.FullPath;
    default:
      return {};
  }
}

// Numbers compared as text would put 10 before 9. Side and status sort by their enum values rather
// than by their names.
bool SortsByValue(int column) {
  return column == kColNumber || column == kColSide || column == kColStatus || column == kColSize;
}

int64_t SortValue(const ResultRow& r, int column) {
  switch (column) {
    case kColSide:
      return static_cast<int64_t>(r.row.Side);
    case kColStatus:
      return static_cast<int64_t>(r.row.Status);
    case kColSize:
      // Puts directories below an empty file, whose size is 0, so an ascending sort lists them
      // first.
      return r.row.Kind == TEntryKind::Directory ? -1 : r.row.Bytes;
    default:
      return r.row.RowNo;
  }
}

int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const QCollator& collator) {
  const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
  int result = 0;
  if (SortsByValue(column)) {
    const int64_t x = SortValue(a, column), y = SortValue(b, column);
    result = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    result = Sign(collator.compare(Q(CellTextOf(a, column)), Q(CellTextOf(b, column))));
  }
  // Equal rows stay 0 in both directions. Sign has already cut the collator's result to -1, 0 or
  // 1, so negating it cannot overflow.
  return descending ? -result : result;
}

bool ShowsStatus(const ResultsFilter& filter, TEntryStatus status) {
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
    // Falls out to the return below: no switch hides such a row, though the text filter still can.
    case TEntryStatus::Unknown:
      break;
  }
  return true;
}

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent), captions_(DesignedColumnCaptions()), collator_(ListCollator()) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and the cells of a table have no children.
  return parent.isValid() ? 0 : ShownCount();
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= ShownCount() || index.column() >= kColumnCount) return {};
  // The index carries a view row, which has to be translated to a position before it can be used
  // on rows_.
  const ResultRow& row = rows_[shown_positions_[index.row()]];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Q(CellTextOf(row, index.column()));
    case Qt::ForegroundRole: {
      const RowStyle style =
          RowStyleFor(RowDataCode(row.data), IsDarkPalette(QGuiApplication::palette()));
      // An empty value makes the view fall back to its own palette colour.
      if (style.system_colour) return {};
      return QBrush(QColor(style.red, style.green, style.blue));
    }
    case Qt::FontRole: {
      if (!RowStyleFor(RowDataCode(row.data)).bold) return {};
      QFont font;
      font.setBold(true);
      return font;
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (index.column() == kColSize ? Qt::AlignRight : Qt::AlignLeft));
    case kRowDataRole:
      return static_cast<uint>(row.data);
    default:
      return {};
  }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
  if (role == Qt::DisplayRole) return captions_[section];
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter |
                               (section == kColSize ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

// The filter and the captions survive. Ids start again from 0, so an id kept from before the call
// may name a different row afterwards.
void ResultsModel::Clear() {
  beginResetModel();
  rows_.clear();
  position_of_id_.clear();
  row_map_.clear();
  folded_path_of_id_.clear();
  announced_ = 0;
  shown_positions_.clear();
  shown_row_of_position_.clear();
  status_counts_ = {};
  endResetModel();
  emit CountsChanged();
}

// Paths are stored and looked up through this one function, so that both sides are folded alike.
std::string ResultsModel::MapKey(const std::string& path) { return LowerAscii(path); }

// Stores the row without telling the view. It counts towards its status and can be found by path
// at once, but its shown row stays -1 until Flush.
void ResultsModel::AddRow(const TRow& r) {
  ResultRow row;
  row.row = r;
  row.data = MakeRowData(static_cast<int32_t>(r.Code), 0);
  // Both numbers are taken before anything is appended: with three rows present, the new one gets
  // id 3 and position 3. Only a later Sort makes the two differ.
  row.id = static_cast<int32_t>(position_of_id_.size());
  position_of_id_.push_back(static_cast<int32_t>(rows_.size()));
  // try_emplace keeps the first entry, so when a path occurs twice, updates by path go to the row
  // added first. A row with an empty path is not entered.
  if (!r.FullPath.empty()) row_map_.try_emplace(MapKey(r.FullPath), row.id);
  const auto status = static_cast<std::size_t>(r.Status);
  if (status < status_counts_.size()) ++status_counts_[status];
  rows_.push_back(std::move(row));
  shown_row_of_position_.push_back(-1);
}

void ResultsModel::Flush() {
  if (!HasPendingRows()) return;
  const int total = RowTotal();
  // Passes reads the folded path of each row it tests, so the new rows must be folded first.
  if (!filter_.text.isEmpty()) FoldPaths();
  // Collected before anything is inserted, because beginInsertRows needs the exact range in
  // advance.
  std::vector<int32_t> passing;
  for (int position = announced_; position < total; ++position) {
    if (Passes(rows_[position])) passing.push_back(position);
  }
  announced_ = total;
  if (!passing.empty()) {
    const int first = ShownCount();
    // The last row is inclusive: with 10 rows shown and 3 passing, the range is 10 to 12. New rows
    // go to the end whatever the last sort was.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(passing.size()) - 1);
    for (int32_t position : passing) {
      // Read before the push, so the count is the view row this entry is about to take.
      shown_row_of_position_[position] = ShownCount();
      shown_positions_.push_back(position);
    }
    endInsertRows();
  }
  // Sent even when no row passed, since the counts include hidden rows.
  emit CountsChanged();
}

// The list is indexed by id, so sorting does not disturb it, and each call folds only the paths
// added since the last one. It is filled only once a text filter is in use.
void ResultsModel::FoldPaths() {
  const std::size_t total = position_of_id_.size();
  folded_path_of_id_.reserve(total);
  for (std::size_t id = folded_path_of_id_.size(); id < total; ++id) {
    folded_path_of_id_.push_back(Q(rows_[position_of_id_[id]].row.FullPath).toCaseFolded());
  }
}

// With a text filter set, FoldPaths must already have covered this row's id. The cheaper status
// test comes first and spares hidden rows the search.
bool ResultsModel::Passes(const ResultRow& row) const {
  if (!ShowsStatus(filter_, row.row.Status)) return false;
  return filter_.text.isEmpty() || text_matcher_.indexIn(folded_path_of_id_[row.id]) >= 0;
}

void ResultsModel::SetFilter(const ResultsFilter& filter) {
  // A reset makes views drop their selection, so setting an unchanged filter must not cause one.
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  text_matcher_.setPattern(filter_.text.toCaseFolded());
  text_matcher_.setCaseSensitivity(Qt::CaseSensitive);  // both sides are folded already
  if (!filter_.text.isEmpty()) FoldPaths();
  shown_positions_.clear();
  // Stops at announced_: rows beyond it are still unknown to the view, keep -1 and are tested by
  // Flush against the new filter.
  for (int position = 0; position < announced_; ++position) {
    const bool passes = Passes(rows_[position]);
    shown_row_of_position_[position] = passes ? ShownCount() : -1;
    if (passes) shown_positions_.push_back(position);
  }
  endResetModel();
}

int ResultsModel::PositionOfShownRow(int view_row) const {
  return view_row >= 0 && view_row < ShownCount() ? shown_positions_[view_row] : -1;
}

// Gives -1 for a position out of range, and also for a row that is filtered out or not yet
// announced.
int ResultsModel::ShownRowOfPosition(int position) const {
  return position >= 0 && position < RowTotal() ? shown_row_of_position_[position] : -1;
}

int ResultsModel::StatusCount(TEntryStatus status) const {
  const auto i = static_cast<std::size_t>(status);
  return i < status_counts_.size() ? status_counts_[i] : 0;
}

void ResultsModel::RowChanged(int position, int first_column, const QList<int>& roles) {
  const int view_row = ShownRowOfPosition(position);
  // The change is already stored in the row, so a hidden row needs no signal and shows its new
  // state when it next appears.
  if (view_row < 0) return;
  emit dataChanged(index(view_row, first_column), index(view_row, kColumnCount - 1), roles);
}

int ResultsModel::FindRow(const std::string& path) const {
  auto it = row_map_.find(MapKey(path));
  return it == row_map_.end() ? -1 : PositionOfId(it->second);
}

bool ResultsModel::SetRowProgress(const std::string& path, int32_t percent) {
  const int position = FindRow(path);
  if (position < 0) return false;
  ResultRow& row = rows_[position];
  // Progress is stored as percent plus one, so that 0 can mean no bar: 0% becomes 1, 100% becomes
  // 101, and 250 is clamped and also becomes 101. The row's code is kept.
  row.data = MakeRowData(RowDataCode(row.data), std::clamp(percent, 0, 100) + 1);
  RowChanged(position, kColProgress, {kRowDataRole});
  return true;
}

bool ResultsModel::SetRowResult(const std::string& path, const std::string& result, int32_t code) {
  const int position = FindRow(path);
  if (position < 0) return false;
  ResultRow& row = rows_[position];
  row.row.Action = result;
  row.row.Code = static_cast<TRowCode>(code);
  // The zero removes the progress bar now that the row has its result.
  row.data = MakeRowData(code, 0);
  // Starts at the first column because colour and weight come from the code and apply across the
  // row.
  RowChanged(position, 0);
  return true;
}

int ResultsModel::PositionOfRowId(int32_t id) const {
  return id >= 0 && id < static_cast<int32_t>(position_of_id_.size()) ? PositionOfId(id) : -1;
}

void ResultsModel::SetRowData(int position, uint16_t data) {
  if (position < 0 || position >= RowTotal()) return;
  rows_[position].data = data;
  RowChanged(position, 0);
}

void ResultsModel::SetRowAction(int position, const std::string& text, int32_t code) {
  if (position < 0 || position >= RowTotal()) return;
  ResultRow& row = rows_[position];
  row.row.Action = text;
  row.row.Code = static_cast<TRowCode>(code);
  // Unlike SetRowResult, this keeps the stored progress, so a bar already showing stays.
  row.data = MakeRowData(code, RowDataPercent(row.data));
  RowChanged(position, 0);
}

std::string ResultsModel::CellText(int position, int column) const {
  if (position < 0 || position >= RowTotal() || column < 0 || column >= kColumnCount) return {};
  return CellTextOf(rows_[position], column);
}

void ResultsModel::Sort(int sort_column, bool descending) {
  // Announced rows must form the front part of rows_. Sorting with rows still pending would mix
  // the two kinds.
  Flush();
  // Must come before anything moves, as views use this signal to save what depends on the old
  // layout.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const int n = RowTotal();
  std::vector<int32_t> order(n);
  // After sorting, order[i] is the old position of the row that belongs at i.
  std::iota(order.begin(), order.end(), 0);
  // One sort key per row instead of a conversion per comparison; the order is the one
  // LvDiffCompare gives.
  const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
  if (SortsByValue(column)) {
    std::vector<int64_t> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = SortValue(rows_[i], column);
    // The sort is stable, so sorting by path and then by side leaves the paths in order within
    // each side. Descending swaps the operands instead of reversing the result, which keeps ties
    // in their earlier order too.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  } else if (collator_.locale().language() == QLocale::C) {
    // The C locale compares by code points, ignoring case as QString does; its sort keys would
    // not ignore case, so the texts are compared directly.
    std::vector<QString> texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i) texts.push_back(Q(CellTextOf(rows_[i], column)));
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      const int c = collator_.compare(texts[a], texts[b]);
      return descending ? c > 0 : c < 0;
    });
  } else {
    std::vector<QCollatorSortKey> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) keys.push_back(collator_.sortKey(Q(CellTextOf(rows_[i], column))));
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return descending ? keys[b].compare(keys[a]) < 0 : keys[a].compare(keys[b]) < 0;
    });
  }
  std::vector<ResultRow> sorted;
  sorted.reserve(n);
  for (int32_t old_position : order) sorted.push_back(std::move(rows_[old_position]));
  rows_ = std::move(sorted);
  // Path lookups go through ids, so they find the moved rows again without a change to row_map_.
  for (int i = 0; i < n; ++i) position_of_id_[rows_[i].id] = i;

  // The same rows stay shown, now in the new order.
  const std::vector<int32_t> old_shown_row = std::move(shown_row_of_position_);
  shown_row_of_position_.assign(n, -1);
  shown_positions_.clear();
  for (int i = 0; i < n; ++i) {
    // Sorting does not alter what passes the filter, so the old map decides who is shown and the
    // filter need not run again.
    if (old_shown_row[order[i]] < 0) continue;
    shown_row_of_position_[i] = ShownCount();
    shown_positions_.push_back(i);
  }

  // Selections and the current row follow their rows to the new places.
  std::vector<int> new_position(n);
  // Inverts order: {2, 0, 1} gives {1, 2, 0}, so the row once at position 2 is now at 0.
  for (int i = 0; i < n; ++i) new_position[order[i]] = i;
  const QModelIndexList old_indexes = persistentIndexList();
  QModelIndexList new_indexes;
  new_indexes.reserve(old_indexes.size());
  // Rebuilt from the old map because shown_positions_ already holds the new order.
  std::vector<int32_t> old_position_of_view_row(old_shown_row.size(), -1);
  for (int i = 0; i < n; ++i) {
    if (old_shown_row[i] >= 0) old_position_of_view_row[old_shown_row[i]] = i;
  }
  for (const QModelIndex& old_index : old_indexes) {
    // Goes from old view row to old position, new position and new view row. With order {2, 0, 1}
    // and old position 1 hidden, view row 1 was position 2, is now position 0 and becomes view row
    // 0.
    const int old_position = old_position_of_view_row[old_index.row()];
    new_indexes << index(shown_row_of_position_[new_position[old_position]], old_index.column());
  }
  // Both lists must match entry by entry, and the swap must happen before layoutChanged, when
  // views read their indexes again.
  changePersistentIndexList(old_indexes, new_indexes);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultsModel::SetHeaderCaptions(const QStringList& captions) {
  captions_ = captions;
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto row_data = static_cast<uint16_t>(index.data(kRowDataRole).toUInt());
  // Cells outside the last column, and rows whose stored progress is 0, are painted the standard
  // way.
  if (index.column() != index.model()->columnCount() - 1 || RowDataPercent(row_data) == 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QRect r = option.rect;
  QFont font = option.font;
  font.setBold(false);
  const QFontMetrics metrics(font);
  // Undoes the offset added when the progress was stored: a value of 51 is shown as 50%.
  const int percent = std::clamp(RowDataPercent(row_data) - 1, 0, 100);
  const QString text = QString::number(percent) + QLatin1Char('%');
  const ProgressCell cell =
      LayoutProgressCell({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}, row_data,
                         metrics.horizontalAdvance(text), metrics.height());
  painter->save();
  painter->fillRect(r, option.palette.brush(QPalette::Base));
  if (cell.track_drawn) {
    const QRect track(cell.track.left, cell.track.top, cell.track.Width(), cell.track.Height());
    painter->fillRect(track, QColor(232, 232, 232));
    if (cell.bar_width > 0) {
      painter->fillRect(QRect(track.left(), track.top(), cell.bar_width, track.height()),
                        QColor(144, 200, 96));
    }
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(128, 128, 128));
    // A one-pixel outline reaches one pixel past the rectangle on the right and at the bottom, so
    // it is shrunk to stay on the track.
    painter->drawRect(track.adjusted(0, 0, -1, -1));
    painter->setFont(font);
    painter->setPen(QColor(0, 0, 0));
    painter->drawText(
        QRect(cell.text_x, cell.text_y, metrics.horizontalAdvance(text), metrics.height()),
        Qt::AlignLeft | Qt::AlignTop, text);
  }
  painter->restore();
}

}  // namespace zemlo::gui
