/*
 * Answers the views' queries from a ResultsStore, which holds the rows, their order and the
 * filter, while this code adds the Qt signalling. AddRow only stores a row; Flush announces the
 * waiting ones, so Sort and MarkUnfinished flush first. Updates find a row's position in the store
 * and pass through RowChanged, which translates it to the view's row or drops it when the row is
 * not shown. Changes of the whole list are wrapped in a model reset or a layout change, so that
 * views never keep stale indexes. The delegate at the end reads the row's packed data back through
 * kRowDataRole to paint the bar.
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

#include "gui/desktop_look.h"
#include "gui/window_logic.h"

namespace zemlo::gui {

namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

Qt::Alignment ColumnAlignment(int column) {
  return Qt::AlignVCenter | (IsSizeColumn(column) ? Qt::AlignRight : Qt::AlignLeft);
}

}  // namespace

QStringList DesignedColumnCaptions() {
  QStringList captions;
  // A string_view need not end in a null character, so its length is passed along.
  for (std::string_view caption : kColumnCaptions)
    captions << QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  return captions;
}

QCollator ListCollator() {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

int CollatorTextOrder::Compare(const std::string& a, const std::string& b) const {
  return Sign(collator_.compare(Q(a), Q(b)));
}

// order comes in filled with indexes into texts and is rearranged in place. Descending swaps the
// comparison instead of reversing the result, so equal texts keep their incoming order both ways:
// for texts b, A, a and order 0, 1, 2, ascending gives 1, 2, 0 and descending gives 0, 1, 2.
void CollatorTextOrder::Sort(const std::vector<std::string>& texts, bool descending,
                             std::vector<int32_t>* order) const {
  const std::size_t n = texts.size();
  if (collator_.locale().language() == QLocale::C) {
    // The C locale compares by code points, ignoring case as QString does; its sort keys would
    // not ignore case, so the texts are compared directly.
    std::vector<QString> shown;
    shown.reserve(n);
    for (const std::string& t : texts) shown.push_back(Q(t));
    std::stable_sort(order->begin(), order->end(), [&](int32_t a, int32_t b) {
      const int c = collator_.compare(shown[a], shown[b]);
      return descending ? c > 0 : c < 0;
    });
    return;
  }
  // One sort key per row instead of a conversion per comparison.
  std::vector<QCollatorSortKey> keys;
  keys.reserve(n);
  for (const std::string& t : texts) keys.push_back(collator_.sortKey(Q(t)));
  std::stable_sort(order->begin(), order->end(), [&](int32_t a, int32_t b) {
    return descending ? keys[b].compare(keys[a]) < 0 : keys[a].compare(keys[b]) < 0;
  });
}

int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const QCollator& collator) {
  return LvDiffCompare(a, b, sort_column, descending, CollatorTextOrder(collator));
}

namespace {

RowFilter CoreFilter(const ResultsFilter& f) {
  RowFilter core;
  core.show_new = f.show_new;
  core.show_newer = f.show_newer;
  core.show_older = f.show_older;
  core.show_same = f.show_same;
  core.show_right_only = f.show_right_only;
  core.show_excluded = f.show_excluded;
  core.text = f.text.toStdString();
  return core;
}

}  // namespace

// The converted argument is a RowFilter, so this calls the core's overload and does not recurse.
bool ShowsStatus(const ResultsFilter& filter, TEntryStatus status) {
  return ShowsStatus(CoreFilter(filter), status);
}

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent),
      captions_(DesignedColumnCaptions()),
      text_order_(ListCollator()) {}

// A valid parent is a cell, and cells of a table have no children, hence 0.
int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ShownCount();
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= ShownCount() || index.column() >= kColumnCount) return {};
  const ResultRow& row = store_.Row(store_.PositionOfShownRow(index.row()));
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return Q(CellTextOf(row, column));
    case Qt::AccessibleTextRole:
      // The bar is paint only: its cell reads out its percentage instead.
      if (column == kColProgress) return Q(ProgressAccessibleText(row.data));
      return Q(CellTextOf(row, column));
    case Qt::ToolTipRole:
      if (column == kColAction && !row.note.empty()) return Q(row.note);
      if (column == kColPath) return Q(row.row.FullPath);
      return {};
    case Qt::AccessibleDescriptionRole:
      // The path cell elides; the whole path (and why an action was not done) is read out.
      if (row.row.Code == TRowCode::Excluded)
        return Q(row.row.FullPath + " - excluded: " + row.row.Action);
      return row.note.empty() ? Q(row.row.FullPath) : Q(row.row.FullPath + " - " + row.note);
    case Qt::ForegroundRole: {
      const RowStyle style =
          RowStyleFor(RowDataCode(row.data), IsDarkPalette(QGuiApplication::palette()));
      // An empty value leaves the text in the view's own palette colour.
      if (style.system_colour) return {};
      return QBrush(QColor(style.red, style.green, style.blue));
    }
    case Qt::FontRole: {
      const RowStyle style = RowStyleFor(RowDataCode(row.data));
      if (!style.bold && !style.italic) return {};
      // Only weight and slant are set here; the family and size still come from the view's font.
      QFont font;
      font.setBold(style.bold);
      font.setItalic(style.italic);
      return font;
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(ColumnAlignment(column));
    case kRowDataRole:
      return static_cast<uint>(row.data);
    case kProgressTextRole:
      return Q(ProgressAccessibleText(row.data));
    default:
      return {};
  }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
  if (role == Qt::DisplayRole) return captions_[section];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(section));
  return {};
}

void ResultsModel::Clear() {
  beginResetModel();
  store_.Clear();
  endResetModel();
  // Emitted after the reset has ended, so that a listener reading the counts or rows finds the
  // model already empty and consistent.
  emit CountsChanged();
}

void ResultsModel::AddRow(const TRow& r) { store_.AddRow(r); }

void ResultsModel::Flush() {
  if (!HasPendingRows()) return;
  // The views hear of the passing rows once, as one insertion at the end.
  const ResultsStore::Appended appended = store_.Flush([this](const ResultsStore::Appended& a) {
    // Qt wants the last row inclusive: 3 rows from row 10 are 10 to 12. The call has to come
    // before the shown count grows, which is why the store takes a callback. It must run exactly
    // when the returned count is above zero, or begin and end would not pair.
    beginInsertRows(QModelIndex(), a.first, a.first + a.count - 1);
  });
  if (appended.count > 0) endInsertRows();
  // Sent even when the filter hides every new row, because the counts include hidden rows.
  emit CountsChanged();
}

void ResultsModel::SetFilter(const ResultsFilter& filter) {
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  store_.SetFilter(CoreFilter(filter));
  endResetModel();
}

// An empty roles list tells the views that every role may have changed.
void ResultsModel::RowChanged(int position, int first_column, const QList<int>& roles) {
  const int view_row = ShownRowOfPosition(position);
  if (view_row < 0) return;
  emit dataChanged(index(view_row, first_column), index(view_row, kColumnCount - 1), roles);
}

bool ResultsModel::SetRowProgress(const std::string& path, int32_t percent) {
  const int position = store_.SetRowProgress(path, percent);
  if (position < 0) return false;
  // Naming the roles spares views from refreshing the rest of the row on each progress step. The
  // result is true even when the filter hides the row.
  RowChanged(position, kColProgress, {kRowDataRole, kProgressTextRole, Qt::AccessibleTextRole});
  return true;
}

bool ResultsModel::SetRowResult(const std::string& path, const std::string& result, int32_t code) {
  const int position = store_.SetRowResult(path, result, code);
  if (position < 0) return false;
  RowChanged(position, 0);
  return true;
}

bool ResultsModel::SetRowNotDone(const std::string& path, const std::string& reason) {
  const int position = store_.SetRowNotDone(path, reason);
  if (position < 0) return false;
  RowChanged(position, 0);
  return true;
}

void ResultsModel::MarkUnfinished(const TSyncSummary& summary, bool declined) {
  Flush();
  for (int position : store_.MarkUnfinished(summary, declined)) RowChanged(position, 0);
}

void ResultsModel::SetRowData(int position, uint16_t data) {
  if (position < 0 || position >= RowTotal()) return;
  store_.SetRowData(position, data);
  RowChanged(position, 0);
}

void ResultsModel::SetRowAction(int position, const std::string& text, int32_t code) {
  if (position < 0 || position >= RowTotal()) return;
  store_.SetRowAction(position, text, code);
  RowChanged(position, 0);
}

void ResultsModel::Sort(int sort_column, bool descending) {
  Flush();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The view rows of the persistent indexes, by their rows' ids, before the rows move.
  const QModelIndexList old_indexes = persistentIndexList();
  std::vector<int32_t> ids;
  ids.reserve(old_indexes.size());
  for (const QModelIndex& old_index : old_indexes)
    ids.push_back(store_.Row(store_.PositionOfShownRow(old_index.row())).id);
  store_.Sort(sort_column, descending, text_order_);
  // Selections and the current row follow their rows to the new places.
  QModelIndexList new_indexes;
  new_indexes.reserve(old_indexes.size());
  for (qsizetype i = 0; i < old_indexes.size(); ++i) {
    const int view_row = store_.ShownRowOfPosition(store_.PositionOfRowId(ids[i]));
    new_indexes << index(view_row, old_indexes[i].column());
  }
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
  // Zero means no bar; otherwise the value is the percentage plus 1, so that 0% can be told from
  // no bar. A stored 46 is drawn as 45%.
  if (index.column() != index.model()->columnCount() - 1 || RowDataPercent(row_data) == 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QRect r = option.rect;
  QFont font = option.font;
  font.setBold(false);
  // Measured with the same font that draws the text below; another font would put the percentage
  // off centre.
  const QFontMetrics metrics(font);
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
    // A one-pixel pen draws the outline one pixel beyond the rectangle's width and height, so it
    // is shrunk by one to stay within the track.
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
