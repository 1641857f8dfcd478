#include "gui/umain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <limits>

#include "desktop/window_controls.h"
#include "gui/compare_tool.h"
#include "gui/csv_export.h"
#include "gui/desktop_notification.h"
#include "gui/filters_dialog.h"
#include "gui/flow_layout.h"
#include "gui/held_versions_dialog.h"
#include "gui/manual_copy.h"
#include "gui/results_filter_bar.h"
#include "gui/run_controller.h"
#include "gui/ucreds.h"
#include "gui/window_geometry.h"
#include "platform/clock.h"
#include "platform/xdg.h"
#include "profiles/profile.h"
#include "zemlo/engine/metrics.h"

namespace zemlo::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The run's progress is shown ten times a second: as often as a person follows it, and rarely
// enough for assistive tools to keep up.
constexpr int kUpdateIntervalMs = 100;
constexpr int kBarSteps = 1000;  // the bar counts thousandths
constexpr int kRootMargin = 8;
constexpr int kTopSpacing = 10;
// Narrower than this, the folder fields go below their labels.
constexpr int kLeastFolderFieldWidth = 300;
constexpr int kStartWidth = 1180;
constexpr int kStartHeight = 760;
constexpr int kRunButtonWidth = 134;
constexpr int kRunButtonHeight = 34;
constexpr int kLogHeight = 176;

// The object name is what findChild looks a control up by, as the screenshot program does with
// btnCompare, so renaming one breaks such callers without a compile error.
QPushButton* MakeButton(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

}  // namespace zemlo::gui

// The icon is built into the library; a static library's resources are registered by name.
static void InitProgramResources() { Q_INIT_RESOURCE(zemlo_gui); }

namespace zemlo::gui {

// The resources must be registered before the ":/icons" paths can be found. An icon named zemlo in
// the desktop's theme wins; the three built-in sizes serve where the theme has none.
QIcon ProgramIcon() {
  InitProgramResources();
  QIcon built_in;
  for (const char* size : {"48", "128", "256"}) {
    built_in.addFile(QStringLiteral(":/icons/zemlo-%1.png").arg(QLatin1String(size)));
  }
  return QIcon::fromTheme(QStringLiteral("zemlo"), built_in);
}

TfrmMain::TfrmMain(Prompter* prompter, CredentialsPrompter* creds_prompter, FileSystem* fs,
                   QWidget* parent)
    : QMainWindow(parent),
      prompter_(prompter),
      creds_prompter_(creds_prompter),
      fs_(fs),
      keyring_(Keyring::Default()) {
  run_ = new RunController(fs_, this);
  compare_tool_ = new CompareTool(
      prompter_, fs_, [this](const std::string& text) { ShowStatus(text); }, this);
  BuildControls();
  InitControls();
  ConnectRun();
  RestoreState();
}

TfrmMain::~TfrmMain() { TearDown(); }

void TfrmMain::TearDown() {
  ui_timer_.stop();
  if (manual_copy_) {
    // The copy is cancelled: the temporary file goes and the old file stays as it was.
    tearing_down_ = true;
    manual_copy_->disconnect(this);
    manual_copy_.reset();
    manual_copy_row_ = -1;
    QApplication::restoreOverrideCursor();
  }
  if (run_->Running()) {
    // The run may be waiting on this thread right now: its events are served, no longer
    // reaching the window, until its thread has ended.
    tearing_down_ = true;
    run_->Shutdown();
  }
}

TfrmMain::FolderRows TfrmMain::BuildFolderRows(const OptionsForm& form, QWidget* parent) {
  FolderRows f;
  f.layout = new QGridLayout();
  f.layout->setHorizontalSpacing(6);
  f.layout->setVerticalSpacing(6);
  f.left = form.Edit(OptionsForm::EditFor("Source"));
  f.right = form.Edit(OptionsForm::EditFor("Destination"));
  f.log = form.Edit(OptionsForm::EditFor("LogFolder"));
  f.exclude = form.Edit(OptionsForm::EditFor("Exclude"));
  auto label = [&](const char* text, QLineEdit* edit) {
    auto* made = new QLabel(QString::fromUtf8(text), parent);
    made->setBuddy(edit);
    return made;
  };
  f.left_label = label("&Source (left):", f.left);
  f.right_label = label("&Destination (right):", f.right);
  f.log_label = label("&Log folder:", f.log);
  f.exclude_label = label("E&xclude (name;name;...):", f.exclude);
  auto browse = [&](const char* name, const char* what) {
    QPushButton* button = MakeButton(name, "...", parent);
    button->setAccessibleName(QString::fromUtf8(what));
    button->setToolTip(QString::fromUtf8(what));
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    return button;
  };
  f.browse_left = browse("btnBrowseLeft", "Browse for the source folder");
  f.browse_right = browse("btnBrowseRight", "Browse for the destination folder");
  f.browse_log = browse("btnBrowseLog", "Browse for the log folder");
  // The profile buttons wrap onto a second row where the window is narrow.
  f.profile_row = new FlowLayout(6);
  f.filters = MakeButton("btnFilters", "F&ilters...", parent);
  f.filters->setAccessibleName(QStringLiteral("Filters"));
  f.filters->setToolTip(QStringLiteral("Exclude and include patterns, and a path to try"));
  f.exclude_patterns = form.Edit(OptionsForm::EditFor("ExcludePatterns"));
  f.include_patterns = form.Edit(OptionsForm::EditFor("IncludePatterns"));
  f.exclude_patterns->hide();
  f.include_patterns->hide();
  f.creds = MakeButton("btnCreds", "Credentials...", parent);
  f.load_profile = MakeButton("btnLoadProfile", "Load &profile...", parent);
  f.save_profile = MakeButton("btnSaveProfile", "Sa&ve profile...", parent);
  // Filters first, right under the Exclude field it adds patterns to.
  for (QPushButton* button : {f.filters, f.creds, f.load_profile, f.save_profile}) {
    f.profile_row->addWidget(button);
  }
  // The button is as wide as its longer caption, so that "Credentials (set)" moves nothing.
  f.creds->setMinimumWidth(std::max(
      f.creds->sizeHint().width(),
      f.creds->fontMetrics().horizontalAdvance(QStringLiteral("Credentials (set)")) +
          f.creds->sizeHint().width() - f.creds->fontMetrics().horizontalAdvance(f.creds->text())));
  return f;
}

TfrmMain::OptionControls TfrmMain::BuildOptionControls(const OptionsForm& form, QWidget* parent) {
  OptionControls o;
  o.group = new QGroupBox(QStringLiteral("Options"), parent);
  o.group->setObjectName(QStringLiteral("grpOptions"));
  auto* grid = new QGridLayout(o.group);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(4);
  o.overwrite = form.Check(OptionsForm::CheckFor("Overwrite"));
  o.purge = form.Check(OptionsForm::CheckFor("Purge"));
  o.detect_moves = form.Check(OptionsForm::CheckFor("DetectMoves"));
  o.detect_moves->setToolTip(QStringLiteral(
      "With Purge: a file that only moved in the source is renamed on the destination instead "
      "of copied again and purged."));
  o.empty_dirs = form.Check(OptionsForm::CheckFor("CopyEmptyDirs"));
  o.verify = form.Check(OptionsForm::CheckFor("Verify"));
  o.compare_md5 = form.Check(OptionsForm::CheckFor("CompareMD5"));
  o.ignore_date = form.Check(OptionsForm::CheckFor("IgnoreDate"));
  o.ignore_age = form.Check(OptionsForm::CheckFor("IgnoreAgeErrors"));
  o.show_same = form.Check(OptionsForm::CheckFor("ShowSame"));
  o.delay = form.Check(OptionsForm::CheckFor("DelayDeletions"));
  o.days = form.Spin(OptionsForm::SpinFor("DelayDays"));
  o.days_label = new QLabel(QStringLiteral("days"), o.group);
  o.days_label->setObjectName(QStringLiteral("lblDays"));
  o.days_label->setBuddy(o.days);
  o.hold_replaced = form.Check(OptionsForm::CheckFor("HoldReplaced"));
  o.hold_replaced->setToolTip(QStringLiteral(
      "With Delayed deletion: a file a copy replaces is first kept in the holding folder, for "
      "the same days."));
  o.threads_label = new QLabel(QStringLiteral("Copy t&hreads:"), o.group);
  o.threads_label->setObjectName(QStringLiteral("lblThreads"));
  o.threads = form.Spin(OptionsForm::SpinFor("CopyThreads"));
  o.threads_label->setBuddy(o.threads);
  // Two columns; the last row of each holds a spin edit with its label.
  int row = 0;
  for (QCheckBox* check : {o.overwrite, o.purge, o.detect_moves, o.empty_dirs, o.verify}) {
    grid->addWidget(check, row++, 0, 1, 3);
  }
  auto* delay_row = new QHBoxLayout();
  delay_row->setSpacing(6);
  delay_row->addWidget(o.delay);
  delay_row->addWidget(o.days);
  delay_row->addWidget(o.days_label);
  delay_row->addStretch(1);
  grid->addLayout(delay_row, 5, 0, 1, 3);
  // Below the delayed deletion it depends on, indented under it.
  auto* hold_row = new QHBoxLayout();
  hold_row->setContentsMargins(20, 0, 0, 0);
  hold_row->addWidget(o.hold_replaced);
  grid->addLayout(hold_row, 6, 0, 1, 3);
  row = 0;
  for (QCheckBox* check : {o.compare_md5, o.ignore_date, o.ignore_age, o.show_same}) {
    grid->addWidget(check, row++, 3, 1, 2);
  }
  auto* threads_row = new QHBoxLayout();
  threads_row->setSpacing(6);
  threads_row->addWidget(o.threads_label);
  threads_row->addWidget(o.threads);
  threads_row->addStretch(1);
  grid->addLayout(threads_row, 5, 3, 1, 2);
  return o;
}

TfrmMain::RunButtons TfrmMain::BuildRunButtons(QWidget* parent) {
  RunButtons r;
  r.layout = new QVBoxLayout();
  r.layout->setSpacing(6);
  r.compare = MakeButton("btnCompare", "&Compare", parent);
  r.sync = MakeButton("btnSync", "S&ynchronize", parent);
  r.stop = MakeButton("btnStop", "S&top", parent);
  r.mirror = MakeButton("btnMirror", "&Mirror preset", parent);
  for (QPushButton* button : {r.compare, r.sync, r.stop, r.mirror}) {
    button->setMinimumSize(kRunButtonWidth, kRunButtonHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    r.layout->addWidget(button);
  }
  r.layout->addStretch(1);
  return r;
}

TfrmMain::ResultsArea TfrmMain::BuildResultsArea(QObject* model_owner, QWidget* parent) {
  ResultsArea a;
  a.pane = new QWidget(parent);
  auto* layout = new QVBoxLayout(a.pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  a.model = new ResultsModel(model_owner);
  a.filter_bar = new ResultsFilterBar(a.model, a.pane);
  a.list = new QTableView(a.pane);
  a.list->setObjectName(QStringLiteral("lvDiff"));
  a.list->setAccessibleName(QStringLiteral("Results"));
  // The held versions' button at the end of the filter's row, above the list.
  auto* bar_row = new QHBoxLayout();
  bar_row->setSpacing(8);
  bar_row->addWidget(a.filter_bar, 1);
  a.held_versions = MakeButton("btnHeldVersions", "Held versi&ons...", a.pane);
  a.held_versions->setToolTip(
      QStringLiteral("The versions the destination's holding folder keeps, and restoring them"));
  bar_row->addWidget(a.held_versions);
  layout->addLayout(bar_row);
  layout->addWidget(a.list, 1);
  a.list->setModel(a.model);
  a.list->setItemDelegate(new ProgressBarDelegate(a.list));
  a.list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time: the row actions work on the selected row.
  a.list->setSelectionMode(QAbstractItemView::SingleSelection);
  a.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab and Shift+Tab leave the list for the next control; the arrow keys move within it.
  a.list->setTabKeyNavigation(false);
  a.list->setShowGrid(true);
  a.list->setWordWrap(false);
  // A path too long for its cell loses its start: the name and the folders nearest to it are
  // what tell the rows apart. The other cells are short.
  a.list->setTextElideMode(Qt::ElideLeft);
  a.list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  a.list->verticalHeader()->hide();
  // Every row has the same height, so the view never measures rows one by one.
  a.list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  a.list->verticalHeader()->setDefaultSectionSize(a.list->fontMetrics().height() + 6);
  QHeaderView* header = a.list->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSortIndicatorShown(false);
  for (int c = 0; c < kColumnCount; ++c) header->resizeSection(c, DesignedColumnWidth(c));
  // The copy bars' column is shown only while a copy goes.
  a.list->setColumnHidden(kColProgress, true);
  return a;
}

TfrmMain::LogAndStatus TfrmMain::BuildLogAndStatus(QWidget* parent, QStatusBar* status_bar) {
  LogAndStatus l;
  l.log = new QPlainTextEdit(parent);
  l.log->setObjectName(QStringLiteral("memoLog"));
  l.log->setAccessibleName(QStringLiteral("Log"));
  l.log->setReadOnly(true);
  l.log->setLineWrapMode(QPlainTextEdit::NoWrap);
  l.log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Reached by Tab like every control, and left by it: the log holds no tabs to type.
  l.log->setFocusPolicy(Qt::StrongFocus);
  l.log->setTabChangesFocus(true);
  // The system's fixed-pitch font at 9 points: 12 pixels on a 96 dpi desktop, larger where the
  // desktop scales its fonts.
  QFont log_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  log_font.setPointSize(9);
  l.log->setFont(log_font);

  l.panel = new QWidget(parent);
  l.panel->setObjectName(QStringLiteral("pnlProgress"));
  auto* progress = new QHBoxLayout(l.panel);
  progress->setContentsMargins(0, 4, 0, 4);
  progress->setSpacing(8);
  l.current = new QLabel(l.panel);
  l.current->setObjectName(QStringLiteral("lblCurrent"));
  // No fixed accessible name: assistive tools read the label's text itself, and hear it change.
  l.current->setAccessibleDescription(QStringLiteral("Current activity"));
  l.current->setMinimumWidth(260);
  l.current->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l.bar = new QProgressBar(l.panel);
  l.bar->setObjectName(QStringLiteral("pbProgress"));
  l.bar->setAccessibleName(QStringLiteral("Progress"));
  l.bar->setRange(0, kBarSteps);
  l.bar->setValue(0);
  l.bar->setTextVisible(false);
  // Shown only while a run goes, keeping its place when hidden: an idle bar looks like an
  // empty text field.
  QSizePolicy keep_place = l.bar->sizePolicy();
  keep_place.setRetainSizeWhenHidden(true);
  l.bar->setSizePolicy(keep_place);
  l.bar->hide();
  l.export_csv = MakeButton("btnExport", "&Export CSV...", l.panel);
  l.open_report = MakeButton("btnOpenReport", "Open &report", l.panel);
  l.open_folder = MakeButton("btnOpenFolder", "Open log &folder", l.panel);
  // The activity says amounts, files, speed and time left while a copy goes: it takes the larger
  // share.
  progress->addWidget(l.current, 3);
  progress->addWidget(l.bar, 2);
  for (QPushButton* button : {l.export_csv, l.open_report, l.open_folder}) {
    progress->addWidget(button);
  }

  status_bar->setObjectName(QStringLiteral("statusBar"));
  status_bar->setAccessibleName(QStringLiteral("Status line"));
  status_bar->setSizeGripEnabled(true);
  // The status line is a label, so that assistive tools read its text and hear it change; it
  // never widens the window (a long line is cut at the right, as a status bar's message is).
  l.status = new QLabel(status_bar);
  l.status->setObjectName(QStringLiteral("lblStatus"));
  l.status->setAccessibleDescription(QStringLiteral("Status line"));
  l.status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l.status->setMinimumWidth(0);
  l.status->setContentsMargins(4, 0, 0, 0);
  status_bar->addWidget(l.status, 1);
  l.row_cap = new QLabel(status_bar);
  l.row_cap->setObjectName(QStringLiteral("lblRowCap"));
  l.row_cap->setAccessibleDescription(QStringLiteral("Row limit"));
  status_bar->addPermanentWidget(l.row_cap);
  l.row_cap->hide();
  return l;
}

void TfrmMain::BuildControls() {
  setObjectName(QStringLiteral("frmMain"));
  auto* central = new QWidget(this);
  auto* root = new QVBoxLayout(central);
  root->setContentsMargins(kRootMargin, kRootMargin, kRootMargin, 4);
  root->setSpacing(6);
  // The option controls, made by the form from its table; laid out by the parts.
  options_form_ = std::make_unique<OptionsForm>(central);
  folders_ = BuildFolderRows(*options_form_, central);
  options_ = BuildOptionControls(*options_form_, central);
  run_buttons_ = BuildRunButtons(central);

  // Top panel: folders and profile buttons | options | run buttons.
  auto* top = new QHBoxLayout();
  top->setSpacing(kTopSpacing);
  top->addLayout(folders_.layout, 1);
  top->addWidget(options_.group, 0);
  top->addLayout(run_buttons_.layout, 0);
  root->addLayout(top, 0);
  ArrangeFolderRows(false);

  // The list and the log share the space, split by a handle that resizes the log.
  split_log_ = new QSplitter(Qt::Vertical, central);
  split_log_->setObjectName(QStringLiteral("splitLog"));
  split_log_->setHandleWidth(5);
  split_log_->setChildrenCollapsible(false);
  results_ = BuildResultsArea(this, split_log_);
  log_ = BuildLogAndStatus(central, statusBar());
  split_log_->addWidget(results_.pane);
  split_log_->addWidget(log_.log);
  split_log_->setStretchFactor(0, 1);
  split_log_->setStretchFactor(1, 0);
  root->addWidget(split_log_, 1);
  root->addWidget(log_.panel, 0);
  setCentralWidget(central);

  WireFolderRows();
  WireOptions();
  WireRunButtons();
  WireResults();
  WireLogAndStatus();
  ChainTabOrder();

  ui_timer_.setInterval(kUpdateIntervalMs);
  connect(&ui_timer_, &QTimer::timeout, this, [this] {
    if (!tearing_down_) ShowLatest();
  });

  PlaceOnScreen();
  // A window lower than designed takes its missing height from the log first (down to a few
  // lines), so that the list keeps room for its rows.
  constexpr int kLeastLogHeight = 80;
  split_log_->setSizes(
      {kStartHeight, std::max(kLeastLogHeight, kLogHeight - (kStartHeight - height()))});
}

void TfrmMain::ArrangeFolderRows(bool stacked) {
  if (folders_arranged_ && stacked == folders_stacked_) return;
  folders_arranged_ = true;
  folders_stacked_ = stacked;
  QGridLayout* grid = folders_.layout;
  // The controls leave the grid (their items only) and come back in their new places.
  while (QLayoutItem* item = grid->takeAt(0)) {
    if (item->layout() == nullptr) delete item;  // a widget's item; the profile row is kept
  }
  struct Row {
    QLabel* label;
    QLineEdit* edit;
    QPushButton* button;  // null: the edit spans the button's column
  };
  const Row rows[] = {{folders_.left_label, folders_.left, folders_.browse_left},
                      {folders_.right_label, folders_.right, folders_.browse_right},
                      {folders_.log_label, folders_.log, folders_.browse_log},
                      {folders_.exclude_label, folders_.exclude, nullptr}};
  // Side by side: label | edit | button. Stacked: the label above its edit and button.
  const int edit_column = stacked ? 0 : 1;
  int line = 0;
  for (const Row& row : rows) {
    if (stacked) {
      grid->addWidget(row.label, line++, 0, 1, 2);
    } else {
      grid->addWidget(row.label, line, 0);
    }
    grid->addWidget(row.edit, line, edit_column, 1, row.button == nullptr ? 2 : 1);
    if (row.button != nullptr) grid->addWidget(row.button, line, edit_column + 1);
    ++line;
  }
  grid->addLayout(folders_.profile_row, line, edit_column, 1, 2);
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, c == edit_column ? 1 : 0);
  for (int r = 0; r < grid->rowCount(); ++r) grid->setRowStretch(r, 0);
  grid->setRowStretch(line + 1, 1);
}

int TfrmMain::SideBySideWidth() const {
  int labels = 0;
  for (const QLabel* label :
       {folders_.left_label, folders_.right_label, folders_.log_label, folders_.exclude_label}) {
    labels = std::max(labels, label->sizeHint().width());
  }
  const int spacing = folders_.layout->horizontalSpacing();
  return 2 * kRootMargin + labels + spacing + kLeastFolderFieldWidth + spacing +
         folders_.browse_left->width() + kTopSpacing + options_.group->sizeHint().width() +
         kTopSpacing + run_buttons_.layout->sizeHint().width();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  ArrangeFolderRows(event->size().width() < SideBySideWidth());
  QMainWindow::resizeEvent(event);
}

void TfrmMain::WireFolderRows() {
  connect(folders_.browse_left, &QPushButton::clicked, this,
          [this] { BrowseFolder(folders_.left, "Select the SOURCE (left) folder"); });
  connect(folders_.browse_right, &QPushButton::clicked, this,
          [this] { BrowseFolder(folders_.right, "Select the DESTINATION (right) folder"); });
  connect(folders_.browse_log, &QPushButton::clicked, this,
          [this] { BrowseFolder(folders_.log, "Select the folder for logs and reports"); });
  connect(folders_.creds, &QPushButton::clicked, this, [this] { btnCredsClick(); });
  connect(folders_.filters, &QPushButton::clicked, this, [this] { btnFiltersClick(); });
  connect(folders_.save_profile, &QPushButton::clicked, this, [this] { btnSaveProfileClick(); });
  connect(folders_.load_profile, &QPushButton::clicked, this, [this] { btnLoadProfileClick(); });
  // A folder dragged from a file manager onto a folder's field fills it in.
  for (QLineEdit* edit : {folders_.left, folders_.right, folders_.log}) {
    edit->setAcceptDrops(true);
    edit->installEventFilter(this);
  }
}

void TfrmMain::WireOptions() {
  connect(options_.delay, &QCheckBox::toggled, this, [this] { chkDelayClick(); });
  connect(options_.purge, &QCheckBox::toggled, this, [this] { chkDelayClick(); });
}

void TfrmMain::WireRunButtons() {
  connect(run_buttons_.compare, &QPushButton::clicked, this, [this] { btnCompareClick(); });
  connect(run_buttons_.sync, &QPushButton::clicked, this, [this] { btnSyncClick(); });
  connect(run_buttons_.stop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(run_buttons_.mirror, &QPushButton::clicked, this, [this] { btnMirrorClick(); });
}

void TfrmMain::WireResults() {
  // A column the user drags to a width of their own keeps it: the path no longer follows the
  // list's width.
  connect(results_.list->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (QGuiApplication::mouseButtons() != Qt::NoButton) columns_chosen_ = true;
  });
  // While the copy bars' column is shown at the right end, the list keeps it in view.
  connect(results_.list->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
          [this](int, int max) {
            if (progress_scrolled_) results_.list->horizontalScrollBar()->setValue(max);
          });
  QHeaderView* header = results_.list->horizontalHeader();
  connect(header, &QHeaderView::sectionClicked, this, &TfrmMain::lvDiffColumnClick);
  connect(results_.held_versions, &QPushButton::clicked, this, [this] { btnHeldVersionsClick(); });
  // Ctrl+F: to the filter's text, its text selected to be typed over.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    results_.filter_bar->TextField()->setFocus(Qt::ShortcutFocusReason);
    results_.filter_bar->TextField()->selectAll();
  });
  // A change of the filter rebuilds the list: the selected row stays selected while it is shown.
  connect(results_.model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    const int position = SelectedPosition();
    selected_row_id_ = position < 0 ? -1 : results_.model->Row(position).id;
  });
  connect(results_.model, &QAbstractItemModel::modelReset, this, [this] {
    if (selected_row_id_ < 0) return;
    const int shown =
        results_.model->ShownRowOfPosition(results_.model->PositionOfRowId(selected_row_id_));
    selected_row_id_ = -1;
    if (shown < 0) return;
    const QModelIndex index = results_.model->index(shown, 0);
    results_.list->setCurrentIndex(index);
    results_.list->scrollTo(index);
  });
  // The header cannot take the focus; Ctrl+1 to Ctrl+9 and Ctrl+0 sort by a column from the
  // keyboard (kSortKeyColumns).
  for (std::size_t key = 0; key < kSortKeyColumns.size(); ++key) {
    const int c = kSortKeyColumns[key];
    auto* sort = new QAction(this);
    const int digit = key < 9 ? Qt::Key_1 + static_cast<int>(key) : Qt::Key_0;
    sort->setShortcut(QKeySequence(QKeyCombination(Qt::CTRL, static_cast<Qt::Key>(digit))));
    sort->setShortcutContext(Qt::WindowShortcut);
    connect(sort, &QAction::triggered, this, [this, c] { lvDiffColumnClick(c); });
    addAction(sort);
  }
}

void TfrmMain::WireLogAndStatus() {
  connect(log_.export_csv, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(log_.open_report, &QPushButton::clicked, this, [this] { btnOpenReportClick(); });
  connect(log_.open_folder, &QPushButton::clicked, this, [this] { btnOpenFolderClick(); });
}

void TfrmMain::ChainTabOrder() {
  // Tab order follows the layout: folders, profile buttons, options, run buttons, the filter
  // bar, list, log, progress buttons.
  std::vector<QWidget*> order = {
      folders_.left,         folders_.browse_left,  folders_.right,       folders_.browse_right,
      folders_.log,          folders_.browse_log,   folders_.exclude,     folders_.creds,
      folders_.load_profile, folders_.save_profile, options_.overwrite,   options_.purge,
      options_.detect_moves, options_.empty_dirs,   options_.verify,      options_.delay,
      options_.days,         options_.compare_md5,  options_.ignore_date, options_.ignore_age,
      options_.show_same,    options_.threads,      run_buttons_.compare, run_buttons_.sync,
      run_buttons_.stop,     run_buttons_.mirror};
  // Keep replaced versions follows the days of the delayed deletion it depends on.
  order.insert(std::find(order.begin(), order.end(), options_.days) + 1, options_.hold_replaced);
  // Filters... follows the Exclude field whose patterns it edits.
  order.insert(std::find(order.begin(), order.end(), folders_.exclude) + 1, folders_.filters);
  for (QWidget* w : results_.filter_bar->TabOrder()) order.push_back(w);
  order.push_back(results_.held_versions);
  for (QWidget* w : std::initializer_list<QWidget*>{results_.list, log_.log, log_.export_csv,
                                                    log_.open_report, log_.open_folder}) {
    order.push_back(w);
  }
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfrmMain::PlaceOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    resize(kStartWidth, kStartHeight);
    return;
  }
  // The frame is not known before the window is shown: room for a usual title bar and border.
  const QMargins frame(4, 32, 4, 4);
  // The larger, in each direction, of what the layout needs and of a minimum set on the window
  // itself.
  const QSize minimum = minimumSizeHint().expandedTo(minimumSize());
  setGeometry(
      StartGeometry(QSize(kStartWidth, kStartHeight), minimum, screen->availableGeometry(), frame));
}

void TfrmMain::InitControls() {
  setWindowTitle(Q(BaseTitle()));
  setWindowIcon(ProgramIcon());
  folders_.log->setText(Q(DefaultLogFolder()));
  chkDelayClick();
  run_buttons_.stop->setEnabled(false);
  log_.export_csv->setEnabled(false);
  log_.open_report->setEnabled(false);
  UpdateCredsButton();
  sort_column_ = -1;
  sort_descending_ = false;
  BuildRowMenu();
  results_.list->viewport()->installEventFilter(this);
  ShowActivity(QStringLiteral("Idle."));
  ShowStatus(desktop::kReadyText);
}

void TfrmMain::ConnectRun() {
  connect(run_, &RunController::LogLine, this, &TfrmMain::RunLog);
  connect(run_, &RunController::Status, this, &TfrmMain::RunStatus);
  connect(run_, &RunController::RowsAdded, this, &TfrmMain::RunRowsAdded);
  connect(run_, &RunController::RowProgress, this, &TfrmMain::RunRowProgress);
  connect(run_, &RunController::RowResult, this, &TfrmMain::RunRowResult);
  connect(run_, &RunController::RowNotDone, results_.model, &ResultsModel::SetRowNotDone);
  connect(run_, &RunController::Finished, this, &TfrmMain::RunFinished);
  connect(run_, &RunController::Question, this, &TfrmMain::RunAsk);
  connect(run_, &RunController::Ended, this, &TfrmMain::RunEnded);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    SaveState();
    event->accept();
  } else {
    event->ignore();
  }
}

bool TfrmMain::FormCloseQuery() {
  if (!run_->Running() && !manual_copy_) return true;
  if (close_after_stop_) return false;  // already stopping to close
  // The run goes on while the question waits; if it ends meanwhile, its boxes wait for the
  // answer.
  close_question_open_ = true;
  const bool yes = AskYesNo(*prompter_, "Zemlo", kStopAndExitQuestion);
  close_question_open_ = false;
  std::optional<FinishedPlan> deferred = std::move(deferred_finish_);
  deferred_finish_.reset();
  if (!yes) {
    if (deferred) ShowFinishedBoxes(*deferred);
    return false;
  }
  if (!run_->Running() && !manual_copy_) return true;  // ended while asked: close now
  close_after_stop_ = true;
  // The window closes when what is going has ended: RunEnded or ManualCopyFinished.
  if (manual_copy_) manual_copy_->Cancel();
  run_->Stop();
  run_buttons_.stop->setEnabled(false);
  ShowActivity(QStringLiteral("Stopping, the program will close shortly..."));
  return false;
}

void TfrmMain::chkDelayClick() {
  // The days, Keep replaced versions and Detect moved files follow the boxes they depend on.
  options_form_->UpdateEnabled();
  options_.days_label->setEnabled(options_.days->isEnabled());
}

void TfrmMain::BrowseFolder(QLineEdit* edit, const char* title) {
  const QString text = edit->text();
  // The picker starts in the folder the edit names only if that folder exists; otherwise it gets
  // an empty start. A cancelled pick leaves the edit as it was.
  const std::string start = !text.isEmpty() && QFileInfo(text).isDir() ? S(text) : std::string();
  const std::optional<std::string> chosen = prompter_->PickFolder(title, start);
  if (chosen) edit->setText(Q(PickedFolderText(*chosen)));
}

void TfrmMain::btnMirrorClick() {
  options_.overwrite->setChecked(true);
  options_.purge->setChecked(true);
  options_.empty_dirs->setChecked(true);
  ShowStatus(desktop::kMirrorAppliedText);
}

void TfrmMain::btnSaveProfileClick() {
  FileDialogSpec spec{"Save synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
                      "Zemlo_profile.zmp"};
  const std::optional<std::string> path = prompter_->SaveFile(spec);
  if (!path) return;
  std::string error, note;
  ProfileSaveChoice choice;
  choice.store = creds_.use_keyring ? PasswordStore::kKeyring : PasswordStore::kProfile;
  choice.keyring = keyring_;
  if (!SaveProfile(*path, OptionsFromWindow(), &error, choice, &note)) {
    prompter_->Message("Zemlo", error, BoxIcon::kError);
    return;
  }
  log_name_ = LogBaseName(*path);
  last_profile_ = *path;
  // The note that the save narrowed who may read the file follows as a sentence of its own.
  ShowStatus(ProfileStatusText(true, *path, log_name_) + (note.empty() ? "" : ". " + note));
}

void TfrmMain::btnLoadProfileClick() {
  FileDialogSpec spec{"Load synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
                      ""};
  const std::optional<std::string> path = prompter_->OpenFile(spec);
  if (path) OpenProfile(*path);
}

bool TfrmMain::OpenProfile(const std::string& path, bool quiet) {
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string error, warning;
  // A profile refused for its readable password, or whose keyring passwords cannot be read, is
  // not loaded: its runs would be refused, or connect without the password.
  if (!LoadProfile(path, &options, &error, &secrets) ||
      !CheckReadableSecrets(path, secrets, &warning, &error) ||
      !FetchKeyringPasswords(secrets, keyring_, &options, &error)) {
    if (quiet) {
      ShowStatus("The last profile was not loaded: " + error);
    } else {
      prompter_->Message("Zemlo", error, BoxIcon::kError);
    }
    return false;
  }
  // Said once, when the profile is loaded, not again on each of its runs.
  if (!warning.empty() && !quiet) prompter_->Message("Zemlo", warning, BoxIcon::kWarning);
  OptionsToWindow(options);
  creds_.use_keyring = secrets.store() == PasswordStore::kKeyring;
  allow_mass_deletion_ = options.AllowMassDeletion;
  allow_mass_changes_ = options.AllowMassChanges;
  metrics_file_ = options.MetricsFile;
  log_name_ = LogBaseName(path);
  last_profile_ = path;
  ShowStatus(ProfileStatusText(false, path, log_name_) +
             (quiet && !warning.empty() ? ". " + warning : ""));
  return true;
}

void TfrmMain::RestoreState() {
  WindowState state;
  std::string error;
  if (!LoadWindowState(SettingsFilePath(), &state, &error)) return;
  if (!state.geometry.empty()) {
    restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(state.geometry)));
  }
  if (!state.splitter.empty()) {
    split_log_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state.splitter)));
  }
  // Widths kept for another set of columns say nothing of these.
  if (static_cast<int>(state.column_widths.size()) == kColumnCount) {
    columns_chosen_ = true;
    QHeaderView* header = results_.list->horizontalHeader();
    for (int c = 0; c < kColumnCount; ++c) {
      if (c == kColProgress) {
        progress_column_width_ = state.column_widths[c];
      } else {
        header->resizeSection(c, state.column_widths[c]);
      }
    }
  }
  // The last profile's options, then the folders as they were left (they may have changed
  // since the profile was loaded).
  if (!state.last_profile.empty() && QFileInfo(Q(state.last_profile)).isFile()) {
    OpenProfile(state.last_profile, /*quiet=*/true);
  }
  const std::pair<QLineEdit*, const std::string*> folders[] = {{folders_.left, &state.source},
                                                               {folders_.right, &state.destination},
                                                               {folders_.log, &state.log_folder}};
  for (const auto& [edit, text] : folders) {
    if (!text->empty()) edit->setText(Q(*text));
  }
}

void TfrmMain::SaveState() const {
  WindowState state;
  state.geometry = saveGeometry().toBase64().toStdString();
  state.splitter = split_log_->saveState().toBase64().toStdString();
  const QHeaderView* header = results_.list->horizontalHeader();
  for (int c = 0; c < kColumnCount; ++c) {
    state.column_widths.push_back(header->isSectionHidden(c) ? progress_column_width_
                                                             : header->sectionSize(c));
  }
  state.last_profile = last_profile_;
  state.source = S(folders_.left->text());
  state.destination = S(folders_.right->text());
  state.log_folder = S(folders_.log->text());
  std::string error;
  // Nothing to tell the user, who is closing the window: the next start is as a first one.
  SaveWindowState(SettingsFilePath(), state, &error);
}

TSyncOptions TfrmMain::OptionsFromWindow() const {
  TSyncOptions options = gui::OptionsFromWindow(options_form_->Read(), creds_, allow_mass_deletion_,
                                                allow_mass_changes_);
  options.MetricsFile = metrics_file_;
  return options;
}

void TfrmMain::OptionsToWindow(const TSyncOptions& options) {
  // Starts from the window's present values, so that a value the options do not set goes back
  // unchanged.
  ControlValues values = options_form_->Read();
  gui::OptionsToWindow(options, &values, &creds_);
  options_form_->Write(values);
  // Write fires toggled only for a box whose tick changes, so the enabling is set here in any
  // case.
  chkDelayClick();
  UpdateCredsButton();
}

bool TfrmMain::BuildOptions(TSyncMode mode, TSyncOptions* options) {
  std::string message;
  if (gui::BuildOptions(options_form_->Read(), creds_, mode, log_name_, DefaultLogFolder(),
                        allow_mass_deletion_, options, &message, fs_, allow_mass_changes_)) {
    options->MetricsFile = metrics_file_;
    return true;
  }
  prompter_->Message("Zemlo", message, BoxIcon::kError);
  return false;
}

void TfrmMain::btnCompareClick() { StartRun(TSyncMode::Compare); }

void TfrmMain::btnSyncClick() {
  if (run_->Running() || manual_copy_) return;
  TSyncOptions options;
  if (!BuildOptions(TSyncMode::Synchronize, &options)) return;
  // Enter cancels.
  const bool reuse = run_->CanReuse(options);
  if (AskYesNo(*prompter_, "Zemlo - confirm synchronize",
               SyncConfirmationText(options, reuse,
                                    SyncPreviewOf(results_.model->Store(), options, reuse)),
               BoxIcon::kWarning, /*enter_means_yes=*/false, "Synchronize", "Cancel")) {
    StartRun(TSyncMode::Synchronize);
  } else {
    ShowActivity(QStringLiteral("Synchronize cancelled."));
    ShowStatus("Synchronize cancelled by user. Nothing was changed.");
  }
}

void TfrmMain::StartRun(TSyncMode mode) {
  if (run_->Running() || manual_copy_) return;
  TSyncOptions options;
  if (!BuildOptions(mode, &options)) return;

  results_.model->Clear();
  results_.filter_bar->Reset();
  log_.row_cap->hide();
  pending_log_.clear();
  pending_status_.reset();
  pending_row_progress_.clear();
  pending_row_results_.clear();
  log_.log->clear();
  log_.export_csv->setEnabled(false);
  log_.open_report->setEnabled(false);
  last_summary_ = TSyncSummary{};
  engine_activity_.clear();
  stopping_ = false;

  run_start_ms_ = TickMs();
  progress_view_.Start(run_start_ms_);
  SetRunning(true);
  ShowActivity(QStringLiteral("Starting..."));
  if (!run_->Start(options)) {
    SetRunning(false);
    ShowActivity(QStringLiteral("Could not complete -- see the log below."));
    prompter_->Message("Zemlo", kRunNotStartedText, BoxIcon::kError);
    return;
  }
  ui_timer_.start();
}

void TfrmMain::SetRunning(bool running) {
  const bool idle = !running;
  for (QWidget* w : std::initializer_list<QWidget*>{
           run_buttons_.compare, run_buttons_.sync, run_buttons_.mirror, folders_.left,
           folders_.right, folders_.log, folders_.exclude, folders_.browse_left,
           folders_.browse_right, folders_.browse_log, folders_.load_profile, folders_.save_profile,
           folders_.creds, folders_.filters, options_.group}) {
    w->setEnabled(idle);
  }
  run_buttons_.stop->setEnabled(running);
  // The dialog would keep Stop from the user while it is open, and a restore into the
  // destination waits for the run to end anyway.
  results_.held_versions->setEnabled(idle);
  log_.bar->setVisible(running);
  if (idle) chkDelayClick();
  // Busy until the copy has work to show; the bar is idle again after the run.
  SetBar(running ? -1 : 0);
  if (idle) {
    SetProgressColumnShown(manual_copy_ != nullptr);
    setWindowTitle(Q(BaseTitle()));
  }
}

void TfrmMain::btnStopClick() {
  if (!run_->Running()) return;
  run_->Stop();
  run_buttons_.stop->setEnabled(false);
  stopping_ = true;
  ShowActivity(QStringLiteral("Stopping..."));
}

namespace {

// Sets a label's text when it says something new. The label itself (having no accessible name
// of its own) tells assistive tools that its name, which is its text, changed: once per change.
void SetSpokenText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

void TfrmMain::ShowStatus(const std::string& text) { SetSpokenText(log_.status, Q(text)); }

void TfrmMain::ShowActivity(const QString& text) { SetSpokenText(log_.current, text); }

QString TfrmMain::StatusText() const { return log_.status->text(); }

void TfrmMain::ShowStatusLine(const TSyncSummary& summary) { ShowStatus(StatusLineText(summary)); }

void TfrmMain::FlushPending() {
  results_.model->Flush();
  ApplyRowUpdates();
  if (!pending_log_.isEmpty()) {
    log_.log->appendPlainText(pending_log_.join(QLatin1Char('\n')));
    pending_log_.clear();
  }
}

void TfrmMain::ApplyRowUpdates() {
  if (pending_row_progress_.empty() && pending_row_results_.empty()) return;
  // The rows' changes reach the list (and assistive tools) as one change of the rows between
  // the first and the last of them, not as one change per row.
  ResultsModel* model = results_.model;
  int first = std::numeric_limits<int>::max(), last = -1;
  auto changed = [&](const std::string& path) {
    const int shown = model->ShownRowOfPosition(model->FindRow(path));
    if (shown < 0) return;
    first = std::min(first, shown);
    last = std::max(last, shown);
  };
  {
    const QSignalBlocker batch(model);
    // The latest percent of each file being copied, then the results that end them.
    for (const auto& [path, percent] : pending_row_progress_) {
      if (model->SetRowProgress(path, percent)) changed(path);
    }
    for (const PendingRowResult& r : pending_row_results_) {
      if (model->SetRowResult(r.path, r.result, static_cast<int32_t>(r.code))) changed(r.path);
    }
  }
  pending_row_progress_.clear();
  pending_row_results_.clear();
  if (last >= 0) {
    emit model->dataChanged(model->index(first, 0), model->index(last, kColumnCount - 1));
  }
}

void TfrmMain::ShowLatest() {
  FlushPending();
  if (pending_status_) {
    engine_activity_ = Q(pending_status_->first);
    ShowStatusLine(pending_status_->second);
    pending_status_.reset();
  }
  if (const TRunProgress* progress = run_->CurrentProgress()) {
    progress_view_.Update(desktop::ReadProgress(*progress), TickMs());
  }
  const bool copying = progress_view_.Copying();
  if (copying) SetProgressColumnShown(true);
  SetBar(progress_view_.Permille());
  if (!stopping_) ShowActivity(copying ? Q(progress_view_.Label()) : engine_activity_);
  setWindowTitle(Q(desktop::TitleWithPercent(BaseTitle(), progress_view_.Percent())));
}

void TfrmMain::SetBar(int permille) {
  if (permille < 0) {
    if (log_.bar->maximum() != 0) log_.bar->setRange(0, 0);
    return;
  }
  if (log_.bar->maximum() != kBarSteps) log_.bar->setRange(0, kBarSteps);
  log_.bar->setValue(std::clamp(permille, 0, kBarSteps));
}

void TfrmMain::FitPathColumn() {
  if (columns_chosen_) return;
  // The path takes the width the other columns leave, so that its end (the name, as it elides
  // at its start) stays in view; on a narrow screen it keeps a width of its own and the list
  // scrolls.
  constexpr int kLeastPathWidth = 180;
  QHeaderView* header = results_.list->horizontalHeader();
  int others = 0;
  for (int c = 0; c < kColumnCount; ++c) {
    if (c != kColPath && !header->isSectionHidden(c)) others += header->sectionSize(c);
  }
  header->resizeSection(kColPath, std::max(kLeastPathWidth, header->viewport()->width() - others));
}

void TfrmMain::SetProgressColumnShown(bool shown) {
  if (!shown) progress_scrolled_ = false;
  if (results_.list->isColumnHidden(kColProgress) != shown) return;
  QHeaderView* header = results_.list->horizontalHeader();
  if (!shown) progress_column_width_ = header->sectionSize(kColProgress);
  results_.list->setColumnHidden(kColProgress, !shown);
  if (!shown) return;
  // The path's column, stretched to the edge while it was the last, makes room for the bars.
  const int overflow = header->length() + progress_column_width_ - header->viewport()->width();
  if (overflow > 0) {
    header->resizeSection(kColPath, std::max(DesignedColumnWidth(kColPath) / 2,
                                             header->sectionSize(kColPath) - overflow));
  }
  header->resizeSection(kColProgress, progress_column_width_);
  // Where the other columns leave no room even so, the list scrolls to its right end, where the
  // bars are, and stays there while its range changes (a vertical scroll bar that appears as
  // rows come narrows it).
  QScrollBar* bar = results_.list->horizontalScrollBar();
  progress_scrolled_ = true;
  bar->setValue(bar->maximum());
}

std::string TfrmMain::BaseTitle() {
  return std::string(kProductTitle) + " - directory compare / synchronize";
}

void TfrmMain::UpdateCredsButton() { folders_.creds->setText(Q(CredsButtonCaption(creds_))); }

// The run's events arrive as fast as the run makes them; they are kept, and the timer shows the
// latest of them a few times a second.

void TfrmMain::RunLog(const std::string& line) {
  if (tearing_down_) return;
  pending_log_ << Q(line);
}

void TfrmMain::RunStatus(const std::string& text, const TSyncSummary& summary) {
  if (tearing_down_) return;
  pending_status_.emplace(text, summary);
}

void TfrmMain::RunAsk(const std::string& question, bool* yes) {
  if (tearing_down_) return;  // nobody is there to answer
  // What the run did so far is shown before it asks.
  ShowLatest();
  // The questions of a run guard against deletions: Enter and Escape both answer No.
  *yes = AskYesNo(*prompter_, "Zemlo - please confirm", question, BoxIcon::kWarning);
}

void TfrmMain::RunFinished(const TSyncSummary& summary) {
  if (tearing_down_) return;
  // The last of the run shown, the end's texts stay until the next run.
  ShowLatest();
  ui_timer_.stop();
  last_summary_ = summary;
  log_.export_csv->setEnabled(results_.model->RowTotal() > 0);
  log_.open_report->setEnabled(!summary.ReportFile.empty() &&
                               QFileInfo(Q(summary.ReportFile)).isFile());
  ShowStatusLine(summary);
  WriteMetrics(summary);
  results_.model->MarkUnfinished(summary, run_->QuestionDeclined());
  // The list keeps the order the user chose, also for the rows of this run.
  if (sort_column_ >= 0) results_.model->Sort(sort_column_, sort_descending_);
  if (windowHandle() != nullptr) repaint();

  FinishedPlan plan =
      PlanFinished(summary, run_->RunOptions(), close_after_stop_, run_->QuestionDeclined());
  stopping_ = false;
  ShowActivity(Q(plan.caption));
  const uint64_t now = TickMs();
  if (plan.result_box) {
    plan.result_text += desktop::RunTimeText(progress_view_.ElapsedMs(now), summary.BytesCopied,
                                             progress_view_.CopySeconds(now));
  }
  if (plan.log_file_line) log_.log->appendPlainText(Q("Log file: " + summary.LogFile));
  // A long run that ended while the user looked elsewhere is announced on the desktop too,
  // before the boxes, which wait for the window to be looked at.
  if (!close_after_stop_ && ShouldNotifyRunEnded(now - run_start_ms_, isActiveWindow())) {
    NotifyRunEnded(plan.result_box ? plan.result_title : std::string("Zemlo"),
                   plan.error_box    ? plan.error_text
                   : plan.result_box ? plan.result_text
                                     : plan.caption);
  }
  if (close_question_open_) {
    deferred_finish_ = plan;
  } else {
    ShowFinishedBoxes(plan);
  }
}

void TfrmMain::ShowFinishedBoxes(const FinishedPlan& plan) {
  if (plan.error_box) prompter_->Message("Zemlo", plan.error_text, BoxIcon::kError);
  if (plan.result_box) {
    prompter_->Message(plan.result_title, plan.result_text,
                       plan.result_warning ? BoxIcon::kWarning : BoxIcon::kInformation);
  }
}

void TfrmMain::WriteMetrics(const TSyncSummary& summary) {
  // A profile loaded with a MetricsFile: the window's runs of it are watched as its timer runs
  // are. A failure is a line in the log pane; the run's own result stays as it is.
  if (run_->RunOptions().MetricsFile.empty()) return;
  RunMetrics run;
  run.profile = log_name_;
  run.summary = summary;
  run.end_time = UnixTimeNow();
  run.duration_seconds = static_cast<double>(TickMs() - run_start_ms_) / 1000.0;
  std::string error;
  if (!WriteRunMetrics(run_->RunOptions().MetricsFile, run, &error)) {
    log_.log->appendPlainText(Q("Warning: " + error));
  }
}

void TfrmMain::RunEnded() {
  ui_timer_.stop();
  if (tearing_down_) return;
  FlushPending();
  SetRunning(false);
  if (close_after_stop_) close();
}

void TfrmMain::RunRowsAdded(const std::vector<TRow>& rows) {
  if (tearing_down_) return;
  for (const TRow& r : rows) results_.model->AddRow(r);
  if (results_.model->RowTotal() >= kMaxRows && log_.row_cap->isHidden()) {
    log_.row_cap->setText(QStringLiteral("Only the first %L1 differences are listed.")
                              .arg(static_cast<int>(kMaxRows)));
    log_.row_cap->show();
  }
}

void TfrmMain::RunRowProgress(const std::string& full_path, int32_t percent) {
  if (tearing_down_) return;
  pending_row_progress_[full_path] = std::clamp(percent, 0, 100);
}

void TfrmMain::RunRowResult(const std::string& full_path, const std::string& result,
                            TRowCode code) {
  if (tearing_down_) return;
  pending_row_progress_.erase(full_path);
  pending_row_results_.push_back({full_path, result, code});
}

void TfrmMain::UpdateSortHeaders() {
  // The header draws the arrow itself; the captions, and so the columns' accessible names, stay
  // as designed.
  QHeaderView* header = results_.list->horizontalHeader();
  header->setSortIndicatorShown(sort_column_ >= 0);
  if (sort_column_ >= 0) {
    header->setSortIndicator(sort_column_,
                             sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
}

void TfrmMain::lvDiffColumnClick(int column) {
  FlushPending();
  if (results_.model->RowTotal() == 0 || column < 0 || column >= kColumnCount) return;
  if (column == sort_column_) {
    sort_descending_ = !sort_descending_;
  } else {
    sort_column_ = column;
    sort_descending_ = false;
  }
  UpdateSortHeaders();
  results_.model->Sort(sort_column_, sort_descending_);
}

void TfrmMain::btnCredsClick() {
  Credentials creds = creds_;
  bool accepted = false;
  if (creds_prompter_ != nullptr) {
    accepted = creds_prompter_->EditCredentials(&creds);
  } else {
    TfrmCreds dialog(this);
    accepted = dialog.Edit(&creds);
  }
  if (!accepted) return;
  creds_.source_user = TrimText(creds.source_user);
  creds_.source_password = creds.source_password;
  creds_.dest_user = TrimText(creds.dest_user);
  creds_.dest_password = creds.dest_password;
  creds_.use_keyring = creds.use_keyring;
  UpdateCredsButton();
  ShowStatus(creds_.use_keyring
                 ? "Network credentials updated. They are applied to UNC paths when you Compare "
                   "or Synchronize; saving the profile keeps the passwords in the system keyring."
                 : "Network credentials updated. They are applied to UNC paths when you Compare "
                   "or Synchronize, and saved (hidden, not encrypted) with the profile.");
}

void TfrmMain::btnFiltersClick() {
  FilterDraft draft{folders_.exclude->text().toStdString(),
                    PatternLinesFromList(folders_.exclude_patterns->text().toStdString()),
                    PatternLinesFromList(folders_.include_patterns->text().toStdString())};
  TfrmFilters dialog(this);
  if (!dialog.Edit(&draft)) return;
  folders_.exclude_patterns->setText(
      QString::fromStdString(PatternListFromLines(draft.exclude_lines)));
  folders_.include_patterns->setText(
      QString::fromStdString(PatternListFromLines(draft.include_lines)));
  ShowStatus("Filters updated. They apply from the next Compare or Synchronize.");
}

void TfrmMain::btnExportClick() {
  FlushPending();
  if (const std::optional<std::string> status = ExportResultsCsv(*prompter_, *results_.model)) {
    ShowStatus(*status);
  }
}

void TfrmMain::btnOpenReportClick() {
  const std::string& report = last_summary_.ReportFile;
  // Checked again at the click, as the file may have been deleted since RunFinished enabled the
  // button.
  if (report.empty() || !QFileInfo(Q(report)).isFile()) return;
  OpenWithDesktop(report, "the report");
}

void TfrmMain::OpenWithDesktop(const std::string& path, const char* what) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)))) return;
  prompter_->Message("Zemlo", CouldNotOpenText(what, path), BoxIcon::kWarning);
}

void TfrmMain::btnOpenFolderClick() {
  std::string folder = TrimText(S(folders_.log->text()));
  if (folder.empty()) folder = DefaultLogFolder();
  if (fs_->FolderExists(folder)) {
    OpenWithDesktop(folder, "the log folder");
  } else {
    prompter_->Message("Zemlo", LogFolderMissingText(folder), BoxIcon::kInformation);
  }
}

void TfrmMain::btnHeldVersionsClick() {
  std::unique_ptr<desktop::HeldVersions> held =
      desktop::OpenHeldVersions(OptionsFromWindow(), *prompter_, fs_);
  if (!held) return;
  // Window-modal and not waited for: the window's events (a run that goes on) are served
  // meanwhile. A restore's lines go to the log.
  auto* dialog = new HeldVersionsDialog(
      std::move(held), prompter_,
      [this](const std::string& line) {
        FlushPending();
        log_.log->appendPlainText(Q(line));
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// --- The results list's context menu --------------------------------------------------------

void TfrmMain::BuildRowMenu() {
  row_menu_ = new QMenu(results_.list);
  row_menu_->setObjectName(QStringLiteral("FRowMenu"));
  row_menu_->setAccessibleName(QStringLiteral("Row actions"));
  auto add = [this](const char* name, const QString& caption, std::function<void()> handler) {
    QAction* action = row_menu_->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, std::move(handler));
    return action;
  };
  menu_compare_view_ =
      add("FMenuCompareView", QStringLiteral("Compare / &View"), [this] { CompareViewClick(); });
  row_menu_->addSeparator();
  menu_copy_to_right_ = add("FMenuCopyToRight", QStringLiteral("Copy Left \u2192 &Right"),
                            [this] { ManualCopy(true); });
  menu_copy_to_left_ = add("FMenuCopyToLeft", QStringLiteral("Copy Right \u2192 &Left"),
                           [this] { ManualCopy(false); });
  menu_skip_ =
      add("FMenuSkip", QStringLiteral("&Skip (exclude from sync)"), [this] { SkipClick(); });
  row_menu_->addSeparator();
  menu_configure_tool_ = add("FMenuConfigureTool", QStringLiteral("&Configure compare tool\u2026"),
                             [this] { compare_tool_->Configure(); });
  connect(row_menu_, &QMenu::aboutToShow, this, [this] { RowMenuPopup(); });

  results_.list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(results_.list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowRowMenu(&pos); });
  // From the keyboard the menu opens on the current row.
  auto* keyboard = new QAction(results_.list);
  keyboard->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  keyboard->setShortcutContext(Qt::WidgetShortcut);
  connect(keyboard, &QAction::triggered, this, [this] { ShowRowMenu(nullptr); });
  results_.list->addAction(keyboard);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (results_.list != nullptr && watched == results_.list->viewport() &&
      event->type() == QEvent::Resize) {
    FitPathColumn();
  }
  if (results_.list != nullptr && watched == results_.list->viewport() &&
      event->type() == QEvent::MouseButtonPress) {
    if (const auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
      lvDiffMouseDown(mouse->button(), mouse->position().toPoint());
    }
  }
  if (watched == folders_.left || watched == folders_.right || watched == folders_.log) {
    return FolderFieldDrop(qobject_cast<QLineEdit*>(watched), event);
  }
  return QMainWindow::eventFilter(watched, event);
}

namespace {

// The folder a drag carries: its first item when that is a local folder, as the field shows it.
std::optional<QString> DraggedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) return std::nullopt;
  const QUrl& url = data->urls().first();
  if (!url.isLocalFile()) return std::nullopt;
  const QString path = url.toLocalFile();
  if (!QFileInfo(path).isDir()) return std::nullopt;
  return QString::fromStdString(PickedFolderText(path.toStdString()));
}

}  // namespace

bool TfrmMain::FolderFieldDrop(QLineEdit* edit, QEvent* event) {
  // A drag of files and folders (a file manager's) is for the window; any other (text) is the
  // field's own.
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto* drop = dynamic_cast<QDropEvent*>(event);  // a drag's enter and move events are drops too
  if (drop == nullptr || edit == nullptr || !drop->mimeData()->hasUrls()) return false;
  const std::optional<QString> folder = DraggedFolder(drop->mimeData());
  if (!folder || !edit->isEnabled()) {
    drop->ignore();  // a file, or several things that start with one: nothing to take
    return true;
  }
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    edit->setText(*folder);
    edit->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void TfrmMain::lvDiffMouseDown(Qt::MouseButton button, const QPoint& pos) {
  if (button != Qt::RightButton) return;
  const QModelIndex at = results_.list->indexAt(pos);
  if (!at.isValid()) return;  // over empty space the selection stays
  results_.list->setCurrentIndex(at);
  results_.list->selectionModel()->select(
      at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfrmMain::ShowRowMenu(const QPoint* viewport_pos) {
  FlushPending();
  QPoint at;
  if (viewport_pos != nullptr) {
    at = *viewport_pos;
  } else {
    const QModelIndex current = results_.list->currentIndex();
    if (current.isValid()) {
      results_.list->selectionModel()->select(
          current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      results_.list->scrollTo(current);
      const QRect rect = results_.list->visualRect(current);
      at = QPoint(rect.left(), rect.bottom());
    }
  }
  row_menu_->popup(results_.list->viewport()->mapToGlobal(at));
}

void TfrmMain::RowMenuPopup() {
  const int position = SelectedPosition();
  // A row of what the filters left out is never acted on.
  const bool row_selected =
      position >= 0 && results_.model->Row(position).row.Code != TRowCode::Excluded;
  const TEntryStatus status =
      row_selected ? results_.model->Row(position).row.Status : TEntryStatus::Same;
  const RowMenuState state = RowMenuEnabling(!run_->Running() && !manual_copy_, row_selected,
                                             status, run_->HasComparison());
  menu_compare_view_->setEnabled(state.compare_view);
  menu_copy_to_right_->setEnabled(state.copy_to_right);
  menu_copy_to_left_->setEnabled(state.copy_to_left);
  menu_skip_->setEnabled(state.skip);
  menu_configure_tool_->setEnabled(state.configure_tool);
}

int TfrmMain::SelectedPosition() const {
  const QModelIndexList selected = results_.list->selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : results_.model->PositionOfShownRow(selected.first().row());
}

bool TfrmMain::ResolveSelectedRow(int* row, ResolvedRow* resolved) const {
  *resolved = ResolvedRow{};
  *row = -1;
  const int position = SelectedPosition();
  if (position < 0 || position >= results_.model->RowTotal()) return false;
  if (!ResolveRowPaths(results_.model->CellText(position, kColStatus),
                       results_.model->CellText(position, kColPath), run_->RunOptions().Source,
                       run_->RunOptions().Destination, resolved)) {
    return false;
  }
  *row = position;
  return true;
}

void TfrmMain::SetRowAction(int row, const std::string& text, TRowCode code) {
  results_.model->SetRowAction(row, text, static_cast<int32_t>(code));
}

void TfrmMain::CompareViewClick() {
  int row = -1;
  ResolvedRow resolved;
  if (ResolveSelectedRow(&row, &resolved)) {
    compare_tool_->Launch(resolved, run_->RunOptions().Source, run_->RunOptions().Destination);
  }
}

void TfrmMain::SkipClick() {
  int row = -1;
  ResolvedRow resolved;
  if (!ResolveSelectedRow(&row, &resolved)) return;
  run_->ExcludeFromComparison(resolved.rel_path);
  SetRowAction(row, "skipped", TRowCode::Same);
  ShowStatus("Skipped " + resolved.rel_path + " -- excluded from the sync queue.");
  FlushPending();
  log_.log->appendPlainText(Q("Skip (excluded from sync): " + resolved.rel_path));
}

void TfrmMain::ManualCopy(bool to_right) {
  if (manual_copy_ || run_->Running()) return;
  int row = -1;
  ResolvedRow resolved;
  if (!ResolveSelectedRow(&row, &resolved)) return;
  const TSyncOptions& run_options = run_->RunOptions();
  const std::string& source_root = to_right ? run_options.Source : run_options.Destination;
  const std::string& dest_root = to_right ? run_options.Destination : run_options.Source;
  const std::string source = to_right ? resolved.left_path : resolved.right_path;
  const std::string dest = to_right ? resolved.right_path : resolved.left_path;
  ItemKind kind{};
  std::string why;
  if (!fs_->Lookup(TreePath{source_root, resolved.rel_path}, &kind, &why)) {
    prompter_->Message("Zemlo", SourceGoneText(source), BoxIcon::kError);
    return;
  }
  // The copy overwrites a file: Enter and Escape both answer No.
  if (!AskYesNo(*prompter_, "Zemlo - copy file", ManualCopyQuestion(to_right, source, dest))) {
    return;
  }

  manual_copy_row_ = results_.model->Row(row).id;
  manual_copy_pair_ = ManualCopyPair{to_right, source, dest, resolved.rel_path};
  manual_copy_ =
      std::make_unique<ManualCopyJob>(fs_, source_root, dest_root, resolved.rel_path, nullptr);
  connect(
      manual_copy_.get(), &ManualCopyJob::Progress, this,
      [this](int percent) { ManualCopyPercent(percent); }, Qt::QueuedConnection);
  connect(
      manual_copy_.get(), &ManualCopyJob::Finished, this,
      [this](int outcome, const QString& error) { ManualCopyFinished(outcome, error); },
      Qt::QueuedConnection);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  SetManualCopyBusy(true);
  if (!manual_copy_->Start()) {
    ManualCopyFinished(static_cast<int>(CopyOutcome::kFailed),
                       QStringLiteral("the copy thread could not be started"));
  }
}

void TfrmMain::ManualCopyPercent(int32_t percent) {
  if (manual_copy_row_ < 0 || tearing_down_) return;
  const int row = results_.model->PositionOfRowId(manual_copy_row_);
  if (row < 0) return;
  const uint16_t data = results_.model->Row(row).data;
  results_.model->SetRowData(row, MakeRowData(RowDataCode(data), std::clamp(percent, 0, 100) + 1));
}

void TfrmMain::ManualCopyFinished(int outcome, const QString& error) {
  if (!manual_copy_ || tearing_down_) return;
  manual_copy_->Wait();
  manual_copy_.reset();
  const ManualCopyPair pair = manual_copy_pair_;
  const int row = results_.model->PositionOfRowId(manual_copy_row_);
  if (row >= 0) {
    results_.model->SetRowData(row, MakeRowData(RowDataCode(results_.model->Row(row).data), 0));
  }
  FlushPending();
  const auto result = static_cast<CopyOutcome>(outcome);
  if (result == CopyOutcome::kCopied || result == CopyOutcome::kCopiedChanged) {
    run_->ExcludeFromComparison(pair.rel_path);
    if (row >= 0) {
      SetRowAction(row, pair.to_right ? "copied to right" : "copied to left", TRowCode::Done);
    }
    ShowStatus(ManualCopyDoneStatus(pair.source, pair.dest));
    log_.log->appendPlainText(Q("Manual copy: " + pair.source + " ==> " + pair.dest));
    if (result == CopyOutcome::kCopiedChanged)
      log_.log->appendPlainText(Q("Warning -- Changed while it was being copied: " + pair.source));
  } else if (!close_after_stop_) {
    // The reason goes to the log; the box says what failed.
    if (!error.isEmpty()) {
      log_.log->appendPlainText(
          Q("Manual copy failed: " + pair.source + " ==> " + pair.dest + ": " + S(error)));
    }
    if (result == CopyOutcome::kVanished) {
      prompter_->Message("Zemlo", SourceGoneText(pair.source), BoxIcon::kError);
    } else {
      prompter_->Message("Zemlo", ManualCopyFailedText(pair.source, pair.dest), BoxIcon::kError);
    }
  }
  manual_copy_row_ = -1;
  SetManualCopyBusy(false);
  QApplication::restoreOverrideCursor();
  if (close_after_stop_) close();
}

void TfrmMain::SetManualCopyBusy(bool busy) {
  // A run would clear the list and replace the stored comparison under the copy.
  run_buttons_.compare->setEnabled(!busy && !run_->Running());
  run_buttons_.sync->setEnabled(!busy && !run_->Running());
  // The copy's bar is in its row's Progress cell.
  if (!run_->Running()) SetProgressColumnShown(busy);
}

// --- State that no control shows ------------------------------------------------------------

bool TfrmMain::Running() const { return run_->Running(); }
const std::string& TfrmMain::ToolPath() const { return compare_tool_->Path(); }
const std::string& TfrmMain::ToolArgs() const { return compare_tool_->Args(); }
bool TfrmMain::HasStoredComparison() const { return run_->HasComparison(); }
bool TfrmMain::LastRunReusedComparison() const { return run_->LastRunReused(); }

}  // namespace zemlo::gui
