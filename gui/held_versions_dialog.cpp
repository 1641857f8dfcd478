/*
 * Shows the core's list of held versions through a thin table model and passes the user's choices
 * back to it. The core object holds the rows, the filter and the order; model and dialog keep no
 * copy. Each change to it therefore runs inside HeldVersionsModel::Change, so that the view learns
 * of it, and is followed by Refresh, which brings the count, the sort arrow and the buttons into
 * line. A restore takes the selected row numbers first, because the model's reset clears the
 * selection.
 */
#include "gui/held_versions_dialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

namespace zemlo::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The button belongs to parent; an "&" in caption marks its shortcut key.
QPushButton* MakeDialogButton(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter presses no button: a restore is chosen by its own key or a click.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

// The rows the core shows, as a table; the core decides which rows and their texts.
class HeldVersionsModel final : public QAbstractTableModel {
 public:
  // held is borrowed: the dialog owns it and passes a plain pointer.
  HeldVersionsModel(const desktop::HeldVersions* held, QObject* parent)
      : QAbstractTableModel(parent), held_(held) {}

  // Runs change, which changes the core's rows, as one reset of the model.
  template <typename F>
  void Change(F&& change) {
    // The reset makes the view drop its selection and read all rows again, so row numbers and
    // indexes taken earlier no longer count afterwards. change must do its work before it returns,
    // since the view reads the new rows from endResetModel on.
    beginResetModel();
    change();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a cell, and cells of a flat table have no children, hence 0.
    return parent.isValid() ? 0 : held_->ShownCount();
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : desktop::kHeldColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
      // Only the path gets a tooltip, as its column is the one that stretches and may cut its text
      // short.
      if (role == Qt::ToolTipRole && index.column() != desktop::kHeldColPath) return {};
      return Q(held_->CellText(index.row(), index.column()));
    }
    if (role == Qt::TextAlignmentRole && index.column() == desktop::kHeldColSize) {
      return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // The range check comes before the caption array is indexed; vertical headers and other roles
    // go to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= desktop::kHeldColumnCount ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) {
      return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromUtf8(desktop::kHeldColumnCaptions[section]);
  }

 private:
  const desktop::HeldVersions* held_;
};

// held is moved from at once, so the body must use held_ and not the parameter, which is null by
// then.
HeldVersionsDialog::HeldVersionsDialog(std::unique_ptr<desktop::HeldVersions> held,
                                       Prompter* prompter,
                                       std::function<void(const std::string&)> log, QWidget* parent)
    : QDialog(parent), held_(std::move(held)), prompter_(prompter), log_(std::move(log)) {
  setObjectName(QStringLiteral("dlgHeldVersions"));
  setWindowTitle(QString::fromUtf8(desktop::kHeldVersionsTitle));
  setAccessibleName(QStringLiteral("Held versions"));
  setSizeGripEnabled(true);
  auto* root = new QVBoxLayout(this);

  auto* where = new QLabel(
      QStringLiteral("Versions kept in the holding folder of %1").arg(Q(held_->Destination())),
      this);
  where->setObjectName(QStringLiteral("lblHeldDestination"));
  where->setWordWrap(true);
  root->addWidget(where);

  auto* controls = new QHBoxLayout();
  auto* filter_label = new QLabel(QStringLiteral("Fi&lter by path:"), this);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("edtHeldFilter"));
  filter_->setAccessibleName(QStringLiteral("Filter by path"));
  filter_->setClearButtonEnabled(true);
  // The field's clear button has no name of its own for assistive tools.
  for (QToolButton* clear : filter_->findChildren<QToolButton*>()) {
    clear->setAccessibleName(QStringLiteral("Clear the filter"));
    clear->setToolTip(QStringLiteral("Clear the filter"));
  }
  filter_label->setBuddy(filter_);
  auto* order_label = new QLabel(QStringLiteral("&Sort:"), this);
  order_ = new QComboBox(this);
  order_->setObjectName(QStringLiteral("cmbHeldOrder"));
  order_->setAccessibleName(QStringLiteral("Sort"));
  // An entry's index is later cast to HeldOrder, so the captions must stand in the order of that
  // enum's values. They are added before the signal is connected, as the first entry changes the
  // current index and would call SetOrder.
  for (const char* caption : desktop::kHeldOrderCaptions)
    order_->addItem(QString::fromUtf8(caption));
  order_label->setBuddy(order_);
  controls->addWidget(filter_label);
  controls->addWidget(filter_, 1);
  controls->addWidget(order_label);
  controls->addWidget(order_);
  root->addLayout(controls);

  model_ = new HeldVersionsModel(held_.get(), this);
  list_ = new QTableView(this);
  list_->setObjectName(QStringLiteral("lvHeldVersions"));
  list_->setAccessibleName(QStringLiteral("Held versions"));
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several versions at once (Shift and Ctrl with the arrows, Ctrl+A for all shown).
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next control instead of stepping through its cells.
  list_->setTabKeyNavigation(false);
  list_->setWordWrap(false);
  // Cuts long paths at the front, so that the file name at the end stays visible.
  list_->setTextElideMode(Qt::ElideLeft);
  list_->verticalHeader()->hide();
  // One fixed height for all rows, the font's height plus 6 pixels, spares measuring each row.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  QHeaderView* header = list_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(desktop::kHeldColPath, QHeaderView::Stretch);
  // Relies on the time column and those after it following the path column, which takes the
  // remaining width.
  for (int c = desktop::kHeldColTime; c < desktop::kHeldColumnCount; ++c) {
    header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  }
  root->addWidget(list_, 1);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("lblHeldCount"));
  // Read with its text, which is its name, and heard when it changes.
  count_->setAccessibleDescription(QStringLiteral("Held versions shown"));
  root->addWidget(count_);

  auto* buttons = new QHBoxLayout();
  to_original_ = MakeDialogButton("btnRestoreOriginal", "Restore to &original place", this);
  to_folder_ = MakeDialogButton("btnRestoreToFolder", "Restore to &folder...", this);
  close_ = MakeDialogButton("btnHeldClose", "&Close", this);
  buttons->addWidget(to_original_);
  buttons->addWidget(to_folder_);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  root->addLayout(buttons);

  setTabOrder(filter_, order_);
  setTabOrder(order_, list_);
  setTabOrder(list_, to_original_);
  setTabOrder(to_original_, to_folder_);
  setTabOrder(to_folder_, close_);

  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Runs at each keystroke, so typing in the filter also clears the selection.
    model_->Change([&] { held_->SetFilter(text.toStdString()); });
    Refresh();
  });
  connect(order_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetOrder(static_cast<desktop::HeldOrder>(index)); });
  // The core picks the order from the clicked column and the current order, which lets it treat a
  // second click differently.
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int column) { SetOrder(desktop::OrderForHeaderClick(column, held_->Order())); });
  // The selection model exists only since setModel above; setting another model later would
  // replace it and lose this connection.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateButtons(); });
  connect(to_original_, &QPushButton::clicked, this, [this] { Restore(false); });
  connect(to_folder_, &QPushButton::clicked, this, [this] { Restore(true); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  resize(820, 460);
  Refresh();
  filter_->setFocus(Qt::OtherFocusReason);
}

HeldVersionsDialog::~HeldVersionsDialog() = default;

// Serves both the Sort box and the header clicks. Choosing the order already in force returns
// early and so keeps the selection.
void HeldVersionsDialog::SetOrder(desktop::HeldOrder order) {
  if (order == held_->Order()) return;
  model_->Change([&] { held_->SetOrder(order); });
  {
    // After a header click the Sort box has to follow; without the blocker its signal would call
    // SetOrder a second time.
    const QSignalBlocker quiet(order_);
    order_->setCurrentIndex(static_cast<int>(order));
  }
  Refresh();
}

void HeldVersionsDialog::Refresh() {
  const QString count = Q(held_->CountText());
  // An unchanged count is not set again, so it gives no cause for a new announcement.
  if (count_->text() != count) count_->setText(count);
  QHeaderView* header = list_->horizontalHeader();
  // The arrow only shows the order: the view's own sorting is not switched on, and setting the
  // indicator does not emit sectionClicked.
  header->setSortIndicatorShown(true);
  switch (held_->Order()) {
    case desktop::HeldOrder::kByPath:
      header->setSortIndicator(desktop::kHeldColPath, Qt::AscendingOrder);
      break;
    case desktop::HeldOrder::kNewestFirst:
      header->setSortIndicator(desktop::kHeldColTime, Qt::DescendingOrder);
      break;
    case desktop::HeldOrder::kOldestFirst:
      header->setSortIndicator(desktop::kHeldColTime, Qt::AscendingOrder);
      break;
  }
  // Needed after a reset, which clears the selection without emitting selectionChanged; the
  // restore buttons would otherwise stay enabled with nothing selected.
  UpdateButtons();
}

void HeldVersionsDialog::UpdateButtons() {
  const bool selected = !SelectedRows().empty();
  to_original_->setEnabled(selected);
  to_folder_->setEnabled(selected);
}

// The numbers are positions in the list as now shown, in the selection's order and not sorted.
// They hold only until the next Change.
std::vector<int> HeldVersionsDialog::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  return rows;
}

// Runs on the window's thread from the selection to the result box. An empty selection or a
// cancelled folder picker returns before anything is changed.
void HeldVersionsDialog::Restore(bool to_folder) {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // Stays empty for a restore to the original places.
  std::string folder;
  if (to_folder) {
    const std::optional<std::string> picked = held_->AskRestoreFolder(*prompter_);
    if (!picked) return;
    folder = *picked;
  }
  desktop::RestoreOutcome outcome;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // rows was copied before this reset and still matches the core's list when Restore reads it. The
  // core may change its rows during the restore, hence the wrapping in Change.
  model_->Change([&] { outcome = held_->Restore(rows, folder, log_); });
  QApplication::restoreOverrideCursor();
  // Comes before the box, so that the list and count behind it are already current.
  Refresh();
  prompter_->Message(desktop::kRestoreTitle, outcome.text, outcome.icon);
  // The reset cleared the selection and so disabled the button just pressed; the focus goes to the
  // list, ready for the next choice.
  list_->setFocus(Qt::OtherFocusReason);
}

}  // namespace zemlo::gui
