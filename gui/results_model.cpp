#include "gui/results_model.h"

#include <QBrush>
#include <QCollatorSortKey>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <numeric>

#include "engine/usync.h"
#include "gui/window_logic.h"

namespace zemlo::gui {

namespace {

// The "#" caption as a number; 0 when it is not a decimal integer.
int64_t CaptionNumber(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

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

QCollator ListCollator() {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

int LvDiffCompare(const ResultRow& a, const ResultRow& b, int sort_column, bool descending,
                  const QCollator& collator) {
  int result = 0;
  if (sort_column == kColNumber) {
    // The difference of the numbers, as a sign: the rows hold at most 50000 numbers, but a
    // caption that is not one of them must not overflow.
    result = Sign(CaptionNumber(a.cells[kColNumber]) - CaptionNumber(b.cells[kColNumber]));
  } else if (sort_column == kColSize) {
    const int64_t x = SizeTextToBytes(a.cells[kColSize]);
    const int64_t y = SizeTextToBytes(b.cells[kColSize]);
    result = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
    result = Sign(collator.compare(Q(a.cells[column]), Q(b.cells[column])));
  }
  return descending ? -result : result;
}

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent), captions_(DesignedColumnCaptions()), collator_(ListCollator()) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_;
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || index.column() >= kColumnCount) return {};
  const ResultRow& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Q(row.cells[index.column()]);
    case Qt::ForegroundRole: {
      const RowStyle style = RowStyleFor(RowDataCode(row.data));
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

void ResultsModel::Clear() {
  beginResetModel();
  rows_.clear();
  position_of_id_.clear();
  row_map_.clear();
  shown_ = 0;
  endResetModel();
}

std::string ResultsModel::MapKey(const std::string& path) { return LowerAscii(path); }

void ResultsModel::AddRow(int32_t row_no, int32_t code, const std::string& side,
                          const std::string& status, const std::string& size,
                          const std::string& action, const std::string& full_path) {
  ResultRow row;
  row.cells[kColNumber] = std::to_string(row_no);
  row.cells[kColSide] = side;
  row.cells[kColStatus] = status;
  row.cells[kColSize] = size;
  row.cells[kColAction] = action;
  row.cells[kColPath] = full_path;
  row.data = MakeRowData(code, 0);
  row.id = static_cast<int32_t>(position_of_id_.size());
  position_of_id_.push_back(static_cast<int32_t>(rows_.size()));
  if (!full_path.empty()) row_map_.try_emplace(MapKey(full_path), row.id);
  rows_.push_back(std::move(row));
}

void ResultsModel::Flush() {
  if (!HasPendingRows()) return;
  beginInsertRows(QModelIndex(), shown_, static_cast<int>(rows_.size()) - 1);
  shown_ = static_cast<int>(rows_.size());
  endInsertRows();
}

int ResultsModel::FindRow(const std::string& path) const {
  auto it = row_map_.find(MapKey(path));
  return it == row_map_.end() ? -1 : PositionOfId(it->second);
}

bool ResultsModel::SetRowProgress(const std::string& path, int32_t percent) {
  const int position = FindRow(path);
  if (position < 0) return false;
  ResultRow& row = rows_[position];
  row.data = MakeRowData(RowDataCode(row.data), std::clamp(percent, 0, 100) + 1);
  if (position < shown_) {
    const QModelIndex cell = index(position, kColProgress);
    emit dataChanged(cell, cell, {kRowDataRole});
  }
  return true;
}

bool ResultsModel::SetRowResult(const std::string& path, const std::string& result, int32_t code) {
  const int position = FindRow(path);
  if (position < 0) return false;
  ResultRow& row = rows_[position];
  row.cells[kColAction] = result;
  row.data = MakeRowData(code, 0);
  if (position < shown_) {
    emit dataChanged(index(position, 0), index(position, kColumnCount - 1));
  }
  return true;
}

int ResultsModel::PositionOfRowId(int32_t id) const {
  return id >= 0 && id < static_cast<int32_t>(position_of_id_.size()) ? PositionOfId(id) : -1;
}

void ResultsModel::SetRowData(int position, uint16_t data) {
  if (position < 0 || position >= RowTotal()) return;
  rows_[position].data = data;
  if (position < shown_) emit dataChanged(index(position, 0), index(position, kColumnCount - 1));
}

void ResultsModel::SetRowAction(int position, const std::string& text, int32_t code) {
  if (position < 0 || position >= RowTotal()) return;
  ResultRow& row = rows_[position];
  row.cells[kColAction] = text;
  row.data = MakeRowData(code, RowDataPercent(row.data));
  if (position < shown_) emit dataChanged(index(position, 0), index(position, kColumnCount - 1));
}

const std::string& ResultsModel::CellText(int position, int column) const {
  static const std::string kEmpty;
  if (position < 0 || position >= RowTotal() || column < 0 || column >= kColumnCount) {
    return kEmpty;
  }
  return rows_[position].cells[column];
}

void ResultsModel::Sort(int sort_column, bool descending) {
  Flush();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const int n = RowTotal();
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // One sort key per row instead of a conversion per comparison; the order is the one
  // LvDiffCompare gives.
  if (sort_column == kColNumber || sort_column == kColSize) {
    std::vector<int64_t> keys(n);
    for (int i = 0; i < n; ++i) {
      keys[i] = sort_column == kColNumber ? CaptionNumber(rows_[i].cells[kColNumber])
                                          : SizeTextToBytes(rows_[i].cells[kColSize]);
    }
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  } else if (collator_.locale().language() == QLocale::C) {
    // The C locale compares by code points, ignoring case as QString does; its sort keys would
    // not ignore case, so the texts are compared directly.
    const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
    std::vector<QString> texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i) texts.push_back(Q(rows_[i].cells[column]));
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      const int c = collator_.compare(texts[a], texts[b]);
      return descending ? c > 0 : c < 0;
    });
  } else {
    const int column = sort_column >= 0 && sort_column < kColumnCount ? sort_column : kColNumber;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) keys.push_back(collator_.sortKey(Q(rows_[i].cells[column])));
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return descending ? keys[b].compare(keys[a]) < 0 : keys[a].compare(keys[b]) < 0;
    });
  }
  std::vector<ResultRow> sorted;
  sorted.reserve(n);
  for (int32_t old_position : order) sorted.push_back(std::move(rows_[old_position]));
  rows_ = std::move(sorted);
  for (int i = 0; i < n; ++i) position_of_id_[rows_[i].id] = i;

  // Selections and the current row follow their rows to the new places.
  std::vector<int> new_position(n);
  for (int i = 0; i < n; ++i) new_position[order[i]] = i;
  const QModelIndexList old_indexes = persistentIndexList();
  QModelIndexList new_indexes;
  new_indexes.reserve(old_indexes.size());
  for (const QModelIndex& old_index : old_indexes) {
    new_indexes << index(new_position[old_index.row()], old_index.column());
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
  if (index.column() != index.model()->columnCount() - 1 || RowDataPercent(row_data) == 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QRect r = option.rect;
  QFont font = option.font;
  font.setBold(false);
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
