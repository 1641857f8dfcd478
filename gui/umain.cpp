#include "gui/umain.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <limits>

#include "gui/compare_tool.h"
#include "gui/csv_export.h"
#include "gui/flow_layout.h"
#include "gui/manual_copy.h"
#include "gui/results_filter_bar.h"
#include "gui/run_controller.h"
#include "gui/ucreds.h"
#include "gui/window_geometry.h"
#include "platform/xdg.h"
#include "profiles/profile.h"
#include "zemlo/engine/metrics.h"

namespace zemlo::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

constexpr int kRepaintIntervalMs = 120;
constexpr int kStartWidth = 1180;
constexpr int kStartHeight = 760;
constexpr int kRunButtonWidth = 134;
constexpr int kRunButtonHeight = 34;
constexpr int kLogHeight = 176;

const char* const kReadyText =
    "Ready. Pick a source and destination, then Compare before you Synchronize. Click a column "
    "header to sort.";

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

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
}

TfrmMain::~TfrmMain() { TearDown(); }

void TfrmMain::TearDown() {
  flush_timer_.stop();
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

void TfrmMain::BuildControls() {
  setObjectName(QStringLiteral("frmMain"));
  auto* central = new QWidget(this);
  auto* root = new QVBoxLayout(central);
  root->setContentsMargins(8, 8, 8, 4);
  root->setSpacing(6);

  // Top panel: folders and profile buttons | options | run buttons.
  auto* top = new QHBoxLayout();
  top->setSpacing(10);
  auto* folders = new QGridLayout();
  folders->setHorizontalSpacing(6);
  folders->setVerticalSpacing(6);
  // The option controls, made by the form from its table; laid out here.
  options_form_ = std::make_unique<OptionsForm>(central);
  const OptionsForm& form = *options_form_;
  auto add_folder_row = [&](int row, const char* label_text, QLineEdit* edit,
                            const char* button_name, const char* browse_name,
                            QPushButton** button) {
    auto* label = new QLabel(QString::fromUtf8(label_text), central);
    label->setBuddy(edit);
    folders->addWidget(label, row, 0);
    folders->addWidget(edit, row, 1);
    if (button_name != nullptr) {
      *button = MakeButton(button_name, "...", central);
      (*button)->setAccessibleName(QString::fromUtf8(browse_name));
      (*button)->setToolTip(QString::fromUtf8(browse_name));
      (*button)->setFixedWidth((*button)->fontMetrics().horizontalAdvance(QStringLiteral("...")) +
                               24);
      folders->addWidget(*button, row, 2);
    } else {
      folders->addWidget(edit, row, 1, 1, 2);
    }
  };
  edt_left_ = form.Edit(OptionsForm::EditFor("Source"));
  edt_right_ = form.Edit(OptionsForm::EditFor("Destination"));
  edt_log_ = form.Edit(OptionsForm::EditFor("LogFolder"));
  edt_exclude_ = form.Edit(OptionsForm::EditFor("Exclude"));
  add_folder_row(0, "&Source (left):", edt_left_, "btnBrowseLeft", "Browse for the source folder",
                 &btn_browse_left_);
  add_folder_row(1, "&Destination (right):", edt_right_, "btnBrowseRight",
                 "Browse for the destination folder", &btn_browse_right_);
  add_folder_row(2, "&Log folder:", edt_log_, "btnBrowseLog", "Browse for the log folder",
                 &btn_browse_log_);
  QPushButton* no_button = nullptr;
  add_folder_row(3, "E&xclude (name;name;...):", edt_exclude_, nullptr, nullptr, &no_button);
  // The profile buttons wrap onto a second row where the window is narrow.
  auto* profile_row = new FlowLayout(6);
  btn_creds_ = MakeButton("btnCreds", "Credentials...", central);
  btn_load_profile_ = MakeButton("btnLoadProfile", "Load &profile...", central);
  btn_save_profile_ = MakeButton("btnSaveProfile", "Sa&ve profile...", central);
  profile_row->addWidget(btn_creds_);
  profile_row->addWidget(btn_load_profile_);
  profile_row->addWidget(btn_save_profile_);
  // The button is as wide as its longer caption, so that "Credentials (set)" moves nothing.
  btn_creds_->setMinimumWidth(
      std::max(btn_creds_->sizeHint().width(),
               btn_creds_->fontMetrics().horizontalAdvance(QStringLiteral("Credentials (set)")) +
                   btn_creds_->sizeHint().width() -
                   btn_creds_->fontMetrics().horizontalAdvance(btn_creds_->text())));
  folders->addLayout(profile_row, 4, 1, 1, 2);
  folders->setColumnStretch(1, 1);
  folders->setRowStretch(5, 1);
  top->addLayout(folders, 1);

  grp_options_ = new QGroupBox(QStringLiteral("Options"), central);
  grp_options_->setObjectName(QStringLiteral("grpOptions"));
  auto* options = new QGridLayout(grp_options_);
  options->setHorizontalSpacing(14);
  options->setVerticalSpacing(4);
  chk_overwrite_ = form.Check(OptionsForm::CheckFor("Overwrite"));
  chk_purge_ = form.Check(OptionsForm::CheckFor("Purge"));
  chk_detect_moves_ = form.Check(OptionsForm::CheckFor("DetectMoves"));
  chk_detect_moves_->setToolTip(QStringLiteral(
      "With Purge: a file that only moved in the source is renamed on the destination instead "
      "of copied again and purged."));
  chk_empty_dirs_ = form.Check(OptionsForm::CheckFor("CopyEmptyDirs"));
  chk_verify_ = form.Check(OptionsForm::CheckFor("Verify"));
  chk_compare_md5_ = form.Check(OptionsForm::CheckFor("CompareMD5"));
  chk_ignore_date_ = form.Check(OptionsForm::CheckFor("IgnoreDate"));
  chk_ignore_age_ = form.Check(OptionsForm::CheckFor("IgnoreAgeErrors"));
  chk_show_same_ = form.Check(OptionsForm::CheckFor("ShowSame"));
  chk_delay_ = form.Check(OptionsForm::CheckFor("DelayDeletions"));
  edt_days_ = form.Spin(OptionsForm::SpinFor("DelayDays"));
  lbl_days_ = new QLabel(QStringLiteral("days"), grp_options_);
  lbl_days_->setObjectName(QStringLiteral("lblDays"));
  lbl_days_->setBuddy(edt_days_);
  lbl_threads_ = new QLabel(QStringLiteral("Copy t&hreads:"), grp_options_);
  lbl_threads_->setObjectName(QStringLiteral("lblThreads"));
  edt_threads_ = form.Spin(OptionsForm::SpinFor("CopyThreads"));
  lbl_threads_->setBuddy(edt_threads_);
  // Two columns; the last row of each holds a spin edit with its label.
  options->addWidget(chk_overwrite_, 0, 0, 1, 3);
  options->addWidget(chk_purge_, 1, 0, 1, 3);
  options->addWidget(chk_detect_moves_, 2, 0, 1, 3);
  options->addWidget(chk_empty_dirs_, 3, 0, 1, 3);
  options->addWidget(chk_verify_, 4, 0, 1, 3);
  auto* delay_row = new QHBoxLayout();
  delay_row->setSpacing(6);
  delay_row->addWidget(chk_delay_);
  delay_row->addWidget(edt_days_);
  delay_row->addWidget(lbl_days_);
  delay_row->addStretch(1);
  options->addLayout(delay_row, 5, 0, 1, 3);
  options->addWidget(chk_compare_md5_, 0, 3, 1, 2);
  options->addWidget(chk_ignore_date_, 1, 3, 1, 2);
  options->addWidget(chk_ignore_age_, 2, 3, 1, 2);
  options->addWidget(chk_show_same_, 3, 3, 1, 2);
  auto* threads_row = new QHBoxLayout();
  threads_row->setSpacing(6);
  threads_row->addWidget(lbl_threads_);
  threads_row->addWidget(edt_threads_);
  threads_row->addStretch(1);
  options->addLayout(threads_row, 5, 3, 1, 2);
  top->addWidget(grp_options_, 0);

  auto* run_buttons = new QVBoxLayout();
  run_buttons->setSpacing(6);
  btn_compare_ = MakeButton("btnCompare", "&Compare", central);
  btn_sync_ = MakeButton("btnSync", "S&ynchronize", central);
  btn_stop_ = MakeButton("btnStop", "S&top", central);
  btn_mirror_ = MakeButton("btnMirror", "&Mirror preset", central);
  for (QPushButton* button : {btn_compare_, btn_sync_, btn_stop_, btn_mirror_}) {
    button->setMinimumSize(kRunButtonWidth, kRunButtonHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    run_buttons->addWidget(button);
  }
  run_buttons->addStretch(1);
  top->addLayout(run_buttons, 0);
  root->addLayout(top, 0);

  // The list and the log share the space, split by a handle that resizes the log.
  split_log_ = new QSplitter(Qt::Vertical, central);
  split_log_->setObjectName(QStringLiteral("splitLog"));
  split_log_->setHandleWidth(5);
  split_log_->setChildrenCollapsible(false);
  // The list's pane: the filter bar above the list.
  auto* results = new QWidget(split_log_);
  auto* results_layout = new QVBoxLayout(results);
  results_layout->setContentsMargins(0, 0, 0, 0);
  results_layout->setSpacing(4);
  model_ = new ResultsModel(this);
  filter_bar_ = new ResultsFilterBar(model_, results);
  lv_diff_ = new QTableView(results);
  lv_diff_->setObjectName(QStringLiteral("lvDiff"));
  lv_diff_->setAccessibleName(QStringLiteral("Results"));
  results_layout->addWidget(filter_bar_);
  results_layout->addWidget(lv_diff_, 1);
  lv_diff_->setModel(model_);
  lv_diff_->setItemDelegate(new ProgressBarDelegate(lv_diff_));
  lv_diff_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time: the row actions work on the selected row.
  lv_diff_->setSelectionMode(QAbstractItemView::SingleSelection);
  lv_diff_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab and Shift+Tab leave the list for the next control; the arrow keys move within it.
  lv_diff_->setTabKeyNavigation(false);
  lv_diff_->setShowGrid(true);
  lv_diff_->setWordWrap(false);
  lv_diff_->setTextElideMode(Qt::ElideMiddle);
  lv_diff_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  lv_diff_->verticalHeader()->hide();
  // Every row has the same height, so the view never measures rows one by one.
  lv_diff_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lv_diff_->verticalHeader()->setDefaultSectionSize(lv_diff_->fontMetrics().height() + 6);
  QHeaderView* header = lv_diff_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSortIndicatorShown(false);
  for (int c = 0; c < kColumnCount; ++c) header->resizeSection(c, DesignedColumnWidth(c));
  connect(header, &QHeaderView::sectionClicked, this, &TfrmMain::lvDiffColumnClick);
  memo_log_ = new QPlainTextEdit(split_log_);
  memo_log_->setObjectName(QStringLiteral("memoLog"));
  memo_log_->setAccessibleName(QStringLiteral("Log"));
  memo_log_->setReadOnly(true);
  memo_log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Reached by Tab like every control, and left by it: the log holds no tabs to type.
  memo_log_->setFocusPolicy(Qt::StrongFocus);
  memo_log_->setTabChangesFocus(true);
  // The system's fixed-pitch font at 9 points: 12 pixels on a 96 dpi desktop, larger where the
  // desktop scales its fonts.
  QFont log_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  log_font.setPointSize(9);
  memo_log_->setFont(log_font);
  split_log_->addWidget(results);
  split_log_->addWidget(memo_log_);
  split_log_->setStretchFactor(0, 1);
  split_log_->setStretchFactor(1, 0);
  root->addWidget(split_log_, 1);

  pnl_progress_ = new QWidget(central);
  pnl_progress_->setObjectName(QStringLiteral("pnlProgress"));
  auto* progress = new QHBoxLayout(pnl_progress_);
  progress->setContentsMargins(0, 4, 0, 4);
  progress->setSpacing(8);
  lbl_current_ = new QLabel(pnl_progress_);
  lbl_current_->setObjectName(QStringLiteral("lblCurrent"));
  // No fixed accessible name: assistive tools read the label's text itself, and hear it change.
  lbl_current_->setAccessibleDescription(QStringLiteral("Current activity"));
  lbl_current_->setMinimumWidth(260);
  lbl_current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  pb_progress_ = new QProgressBar(pnl_progress_);
  pb_progress_->setObjectName(QStringLiteral("pbProgress"));
  pb_progress_->setAccessibleName(QStringLiteral("Progress"));
  pb_progress_->setRange(0, 100);
  pb_progress_->setValue(0);
  pb_progress_->setTextVisible(false);
  // Shown only while a run goes, keeping its place when hidden: an idle bar looks like an
  // empty text field.
  QSizePolicy keep_place = pb_progress_->sizePolicy();
  keep_place.setRetainSizeWhenHidden(true);
  pb_progress_->setSizePolicy(keep_place);
  pb_progress_->hide();
  btn_export_ = MakeButton("btnExport", "&Export CSV...", pnl_progress_);
  btn_open_report_ = MakeButton("btnOpenReport", "Open &report", pnl_progress_);
  btn_open_folder_ = MakeButton("btnOpenFolder", "Open log &folder", pnl_progress_);
  progress->addWidget(lbl_current_, 2);
  progress->addWidget(pb_progress_, 3);
  progress->addWidget(btn_export_);
  progress->addWidget(btn_open_report_);
  progress->addWidget(btn_open_folder_);
  root->addWidget(pnl_progress_, 0);

  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("statusBar"));
  statusBar()->setAccessibleName(QStringLiteral("Status line"));
  statusBar()->setSizeGripEnabled(true);
  // The status line is a label, so that assistive tools read its text and hear it change; it
  // never widens the window (a long line is cut at the right, as a status bar's message is).
  lbl_status_ = new QLabel(statusBar());
  lbl_status_->setObjectName(QStringLiteral("lblStatus"));
  lbl_status_->setAccessibleDescription(QStringLiteral("Status line"));
  lbl_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbl_status_->setMinimumWidth(0);
  lbl_status_->setContentsMargins(4, 0, 0, 0);
  statusBar()->addWidget(lbl_status_, 1);
  lbl_row_cap_ = new QLabel(statusBar());
  lbl_row_cap_->setObjectName(QStringLiteral("lblRowCap"));
  lbl_row_cap_->setAccessibleDescription(QStringLiteral("Row limit"));
  statusBar()->addPermanentWidget(lbl_row_cap_);
  lbl_row_cap_->hide();

  // Tab order follows the layout: folders, profile buttons, options, run buttons, list, log,
  // progress buttons.
  QWidget* order[] = {edt_left_,         btn_browse_left_,  edt_right_,       btn_browse_right_,
                      edt_log_,          btn_browse_log_,   edt_exclude_,     btn_creds_,
                      btn_load_profile_, btn_save_profile_, chk_overwrite_,   chk_purge_,
                      chk_detect_moves_, chk_empty_dirs_,   chk_verify_,      chk_delay_,
                      edt_days_,         chk_compare_md5_,  chk_ignore_date_, chk_ignore_age_,
                      chk_show_same_,    edt_threads_,      btn_compare_,     btn_sync_,
                      btn_stop_,         btn_mirror_};
  QWidget* previous = nullptr;
  auto chain = [&](QWidget* w) {
    if (previous != nullptr) setTabOrder(previous, w);
    previous = w;
  };
  for (QWidget* w : order) chain(w);
  for (QWidget* w : filter_bar_->TabOrder()) chain(w);
  for (QWidget* w : {static_cast<QWidget*>(lv_diff_), static_cast<QWidget*>(memo_log_),
                     static_cast<QWidget*>(btn_export_), static_cast<QWidget*>(btn_open_report_),
                     static_cast<QWidget*>(btn_open_folder_)}) {
    chain(w);
  }

  // Ctrl+F: to the filter's text, its text selected to be typed over.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    filter_bar_->TextField()->setFocus(Qt::ShortcutFocusReason);
    filter_bar_->TextField()->selectAll();
  });
  // A change of the filter rebuilds the list: the selected row stays selected while it is shown.
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    const int position = SelectedPosition();
    selected_row_id_ = position < 0 ? -1 : model_->Row(position).id;
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    if (selected_row_id_ < 0) return;
    const int shown = model_->ShownRowOfPosition(model_->PositionOfRowId(selected_row_id_));
    selected_row_id_ = -1;
    if (shown < 0) return;
    const QModelIndex index = model_->index(shown, 0);
    lv_diff_->setCurrentIndex(index);
    lv_diff_->scrollTo(index);
  });

  connect(chk_delay_, &QCheckBox::toggled, this, [this] { chkDelayClick(); });
  connect(chk_purge_, &QCheckBox::toggled, this, [this] { chkDelayClick(); });
  connect(btn_browse_left_, &QPushButton::clicked, this,
          [this] { BrowseFolder(edt_left_, "Select the SOURCE (left) folder"); });
  connect(btn_browse_right_, &QPushButton::clicked, this,
          [this] { BrowseFolder(edt_right_, "Select the DESTINATION (right) folder"); });
  connect(btn_browse_log_, &QPushButton::clicked, this,
          [this] { BrowseFolder(edt_log_, "Select the folder for logs and reports"); });
  connect(btn_mirror_, &QPushButton::clicked, this, [this] { btnMirrorClick(); });
  connect(btn_save_profile_, &QPushButton::clicked, this, [this] { btnSaveProfileClick(); });
  connect(btn_load_profile_, &QPushButton::clicked, this, [this] { btnLoadProfileClick(); });
  connect(btn_compare_, &QPushButton::clicked, this, [this] { btnCompareClick(); });
  connect(btn_sync_, &QPushButton::clicked, this, [this] { btnSyncClick(); });
  connect(btn_stop_, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btn_creds_, &QPushButton::clicked, this, [this] { btnCredsClick(); });
  connect(btn_export_, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btn_open_report_, &QPushButton::clicked, this, [this] { btnOpenReportClick(); });
  connect(btn_open_folder_, &QPushButton::clicked, this, [this] { btnOpenFolderClick(); });

  // The header cannot take the focus; Ctrl+1 to Ctrl+9 and Ctrl+0 sort by a column from the
  // keyboard (kSortKeyColumns).
  for (std::size_t key = 0; key < kSortKeyColumns.size(); ++key) {
    const int c = kSortKeyColumns[key];
    auto* sort = new QAction(this);
    const int digit = key < 9 ? Qt::Key_1 + static_cast<int>(key) : Qt::Key_0;
    sort->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(digit)));
    sort->setShortcutContext(Qt::WindowShortcut);
    connect(sort, &QAction::triggered, this, [this, c] { lvDiffColumnClick(c); });
    addAction(sort);
  }

  flush_timer_.setInterval(kRepaintIntervalMs);
  connect(&flush_timer_, &QTimer::timeout, this, [this] {
    if (!tearing_down_) FlushPending();
  });

  PlaceOnScreen();
  // A window lower than designed takes its missing height from the log first (down to a few
  // lines), so that the list keeps room for its rows.
  constexpr int kLeastLogHeight = 80;
  split_log_->setSizes(
      {kStartHeight, std::max(kLeastLogHeight, kLogHeight - (kStartHeight - height()))});
}

void TfrmMain::PlaceOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    resize(kStartWidth, kStartHeight);
    return;
  }
  // The frame is not known before the window is shown: room for a usual title bar and border.
  const QMargins frame(4, 32, 4, 4);
  const QSize minimum = minimumSizeHint().expandedTo(minimumSize());
  setGeometry(
      StartGeometry(QSize(kStartWidth, kStartHeight), minimum, screen->availableGeometry(), frame));
}

void TfrmMain::InitControls() {
  setWindowTitle(QString::fromUtf8(kProductTitle) +
                 QStringLiteral(" - directory compare / synchronize"));
  setWindowIcon(ProgramIcon());
  edt_log_->setText(Q(DefaultLogFolder()));
  chkDelayClick();
  btn_stop_->setEnabled(false);
  btn_export_->setEnabled(false);
  btn_open_report_->setEnabled(false);
  UpdateCredsButton();
  sort_column_ = -1;
  sort_descending_ = false;
  BuildRowMenu();
  lv_diff_->viewport()->installEventFilter(this);
  ShowActivity(QStringLiteral("Idle."));
  ShowStatus(kReadyText);
}

void TfrmMain::ConnectRun() {
  connect(run_, &RunController::LogLine, this, &TfrmMain::RunLog);
  connect(run_, &RunController::Status, this, &TfrmMain::RunStatus);
  connect(run_, &RunController::Progress, this, &TfrmMain::RunProgress);
  connect(run_, &RunController::RowsAdded, this, &TfrmMain::RunRowsAdded);
  connect(run_, &RunController::RowProgress, this, &TfrmMain::RunRowProgress);
  connect(run_, &RunController::RowResult, this, &TfrmMain::RunRowResult);
  connect(run_, &RunController::RowNotDone, model_, &ResultsModel::SetRowNotDone);
  connect(run_, &RunController::Finished, this, &TfrmMain::RunFinished);
  connect(run_, &RunController::Question, this, &TfrmMain::RunAsk);
  connect(run_, &RunController::Ended, this, &TfrmMain::RunEnded);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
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
  btn_stop_->setEnabled(false);
  ShowActivity(QStringLiteral("Stopping, the program will close shortly..."));
  return false;
}

void TfrmMain::chkDelayClick() {
  const bool on = chk_delay_->isChecked();
  edt_days_->setEnabled(on);
  lbl_days_->setEnabled(on);
  // Moves are looked for among the files a purge would delete: without Purge there are none.
  chk_detect_moves_->setEnabled(chk_purge_->isChecked());
}

void TfrmMain::BrowseFolder(QLineEdit* edit, const char* title) {
  const QString text = edit->text();
  const std::string start = !text.isEmpty() && QFileInfo(text).isDir() ? S(text) : std::string();
  const std::optional<std::string> chosen = prompter_->PickFolder(title, start);
  if (chosen) edit->setText(Q(PickedFolderText(*chosen)));
}

void TfrmMain::btnMirrorClick() {
  chk_overwrite_->setChecked(true);
  chk_purge_->setChecked(true);
  chk_empty_dirs_->setChecked(true);
  ShowStatus("Mirror preset applied: Overwrite + Purge + Copy empty directories are now ticked.");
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
  // The note that the save narrowed who may read the file follows as a sentence of its own.
  ShowStatus(ProfileStatusText(true, *path, log_name_) + (note.empty() ? "" : ". " + note));
}

void TfrmMain::btnLoadProfileClick() {
  FileDialogSpec spec{"Load synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
                      ""};
  const std::optional<std::string> path = prompter_->OpenFile(spec);
  if (!path) return;
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string error, warning;
  // A profile refused for its readable password, or whose keyring passwords cannot be read, is
  // not loaded: its runs would be refused, or connect without the password.
  if (!LoadProfile(*path, &options, &error, &secrets) ||
      !CheckReadableSecrets(*path, secrets, &warning, &error) ||
      !FetchKeyringPasswords(secrets, keyring_, &options, &error)) {
    prompter_->Message("Zemlo", error, BoxIcon::kError);
    return;
  }
  // Said once, when the profile is loaded, not again on each of its runs.
  if (!warning.empty()) prompter_->Message("Zemlo", warning, BoxIcon::kWarning);
  OptionsToWindow(options);
  creds_.use_keyring = secrets.store() == PasswordStore::kKeyring;
  allow_mass_deletion_ = options.AllowMassDeletion;
  metrics_file_ = options.MetricsFile;
  log_name_ = LogBaseName(*path);
  ShowStatus(ProfileStatusText(false, *path, log_name_));
}

TSyncOptions TfrmMain::OptionsFromWindow() const {
  TSyncOptions options =
      gui::OptionsFromWindow(options_form_->Read(), creds_, allow_mass_deletion_);
  options.MetricsFile = metrics_file_;
  return options;
}

void TfrmMain::OptionsToWindow(const TSyncOptions& options) {
  ControlValues values = options_form_->Read();
  gui::OptionsToWindow(options, &values, &creds_);
  options_form_->Write(values);
  chkDelayClick();
  UpdateCredsButton();
}

bool TfrmMain::BuildOptions(TSyncMode mode, TSyncOptions* options) {
  std::string message;
  if (gui::BuildOptions(options_form_->Read(), creds_, mode, log_name_, DefaultLogFolder(),
                        allow_mass_deletion_, options, &message, fs_)) {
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
               SyncConfirmationText(options, reuse, SyncPreviewOf(model_->Store(), options, reuse)),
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

  model_->Clear();
  filter_bar_->Reset();
  lbl_row_cap_->hide();
  pending_log_.clear();
  memo_log_->clear();
  btn_export_->setEnabled(false);
  btn_open_report_->setEnabled(false);
  last_summary_ = TSyncSummary{};
  last_repaint_ = 0;
  progress_position_ = progress_maximum_ = 0;
  copy_percent_.clear();
  pb_progress_->setRange(0, 100);
  pb_progress_->setValue(0);

  run_start_ms_ = NowMs();
  SetRunning(true);
  ShowActivity(QStringLiteral("Starting..."));
  if (!run_->Start(options)) {
    SetRunning(false);
    ShowActivity(QStringLiteral("Could not complete -- see the log below."));
    prompter_->Message("Zemlo", kRunNotStartedText, BoxIcon::kError);
    return;
  }
  flush_timer_.start();
}

void TfrmMain::SetRunning(bool running) {
  const bool idle = !running;
  for (QWidget* w : std::initializer_list<QWidget*>{
           btn_compare_, btn_sync_, btn_mirror_, edt_left_, edt_right_, edt_log_, edt_exclude_,
           btn_browse_left_, btn_browse_right_, btn_browse_log_, btn_load_profile_,
           btn_save_profile_, btn_creds_, grp_options_}) {
    w->setEnabled(idle);
  }
  btn_stop_->setEnabled(running);
  pb_progress_->setVisible(running);
  if (idle) chkDelayClick();
  if (running) {
    pb_progress_->setRange(0, 0);  // busy until the first progress with a maximum
  } else if (pb_progress_->maximum() == 0) {
    pb_progress_->setRange(0, 100);
    pb_progress_->setValue(0);
  }
}

void TfrmMain::btnStopClick() {
  if (!run_->Running()) return;
  run_->Stop();
  btn_stop_->setEnabled(false);
  ShowActivity(QStringLiteral("Stopping..."));
}

namespace {

// Sets a label's text and tells assistive tools that what it says (its accessible name, which is
// its text) changed, so that a screen reader can announce a run's progress and result.
void SetSpokenText(QLabel* label, const QString& text) {
  if (label->text() == text) return;
  label->setText(text);
  QAccessibleEvent changed(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

}  // namespace

void TfrmMain::ShowStatus(const std::string& text) { SetSpokenText(lbl_status_, Q(text)); }

void TfrmMain::ShowActivity(const QString& text) { SetSpokenText(lbl_current_, text); }

QString TfrmMain::StatusText() const { return lbl_status_->text(); }

void TfrmMain::ShowStatusLine(const TSyncSummary& summary) { ShowStatus(StatusLineText(summary)); }

void TfrmMain::FlushPending() {
  model_->Flush();
  if (!pending_log_.isEmpty()) {
    memo_log_->appendPlainText(pending_log_.join(QLatin1Char('\n')));
    pending_log_.clear();
  }
}

void TfrmMain::RepaintThrottled() {
  if (windowHandle() == nullptr) return;  // not shown yet: nothing to paint
  const uint64_t now = NowMs();
  if (last_repaint_ != 0 && now - last_repaint_ < kRepaintIntervalMs) return;
  last_repaint_ = now;
  // Rows and log lines wait for this moment, so that a burst of them costs one insertion and
  // one layout of the list; then every pending paint is done at once.
  FlushPending();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void TfrmMain::UpdateCredsButton() { btn_creds_->setText(Q(CredsButtonCaption(creds_))); }

void TfrmMain::RunLog(const std::string& line) {
  if (tearing_down_) return;
  pending_log_ << Q(line);
  RepaintThrottled();
}

void TfrmMain::RunStatus(const std::string& text, const TSyncSummary& summary) {
  if (tearing_down_) return;
  ShowActivity(Q(text));
  ShowStatusLine(summary);
  RepaintThrottled();
}

void TfrmMain::RunProgress(int32_t position, int32_t maximum) {
  if (tearing_down_ || maximum <= 0) return;
  progress_position_ = position;
  progress_maximum_ = maximum;
  ShowOverallProgress();
}

void TfrmMain::ShowOverallProgress() {
  if (progress_maximum_ <= 0) return;
  // In hundredths of a file, so that one big file moves the bar as it is copied; a count too
  // large for that shows whole files.
  constexpr int32_t kParts = 100;
  if (progress_maximum_ > std::numeric_limits<int32_t>::max() / kParts) {
    pb_progress_->setRange(0, progress_maximum_);
    pb_progress_->setValue(std::min(progress_position_, progress_maximum_));
    return;
  }
  int64_t value = static_cast<int64_t>(progress_position_) * kParts;
  for (const auto& [path, percent] : copy_percent_) value += percent;
  const int32_t maximum = progress_maximum_ * kParts;
  pb_progress_->setRange(0, maximum);
  pb_progress_->setValue(static_cast<int32_t>(std::min<int64_t>(value, maximum)));
}

void TfrmMain::RunAsk(const std::string& question, bool* yes) {
  if (tearing_down_) return;  // nobody is there to answer
  // The questions of a run guard against deletions: Enter and Escape both answer No.
  *yes = AskYesNo(*prompter_, "Zemlo - please confirm", question, BoxIcon::kWarning);
}

void TfrmMain::RunFinished(const TSyncSummary& summary) {
  if (tearing_down_) return;
  FlushPending();
  last_summary_ = summary;
  btn_export_->setEnabled(model_->RowTotal() > 0);
  btn_open_report_->setEnabled(!summary.ReportFile.empty() &&
                               QFileInfo(Q(summary.ReportFile)).isFile());
  ShowStatusLine(summary);
  WriteMetrics(summary);
  copy_percent_.clear();
  ShowOverallProgress();
  model_->MarkUnfinished(summary, run_->QuestionDeclined());
  // The list keeps the order the user chose, also for the rows of this run.
  if (sort_column_ >= 0) model_->Sort(sort_column_, sort_descending_);
  if (windowHandle() != nullptr) repaint();

  const FinishedPlan plan =
      PlanFinished(summary, run_->RunOptions(), close_after_stop_, run_->QuestionDeclined());
  ShowActivity(Q(plan.caption));
  if (plan.log_file_line) memo_log_->appendPlainText(Q("Log file: " + summary.LogFile));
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
  run.duration_seconds = static_cast<double>(NowMs() - run_start_ms_) / 1000.0;
  std::string error;
  if (!WriteRunMetrics(run_->RunOptions().MetricsFile, run, &error)) {
    memo_log_->appendPlainText(Q("Warning: " + error));
  }
}

void TfrmMain::RunEnded() {
  flush_timer_.stop();
  if (tearing_down_) return;
  FlushPending();
  SetRunning(false);
  if (close_after_stop_) close();
}

void TfrmMain::RunRowsAdded(const std::vector<TRow>& rows) {
  if (tearing_down_) return;
  for (const TRow& r : rows) model_->AddRow(r);
  if (model_->RowTotal() >= kMaxRows && lbl_row_cap_->isHidden()) {
    lbl_row_cap_->setText(QStringLiteral("Only the first %L1 differences are listed.")
                              .arg(static_cast<int>(kMaxRows)));
    lbl_row_cap_->show();
  }
  RepaintThrottled();
}

void TfrmMain::RunRowProgress(const std::string& full_path, int32_t percent) {
  if (tearing_down_) return;
  copy_percent_[full_path] = std::clamp(percent, 0, 100);
  ShowOverallProgress();
  if (model_->SetRowProgress(full_path, percent)) RepaintThrottled();
}

void TfrmMain::RunRowResult(const std::string& full_path, const std::string& result,
                            TRowCode code) {
  if (tearing_down_) return;
  copy_percent_.erase(full_path);
  if (model_->SetRowResult(full_path, result, static_cast<int32_t>(code))) RepaintThrottled();
}

void TfrmMain::UpdateSortHeaders() {
  // The header draws the arrow itself; the captions, and so the columns' accessible names, stay
  // as designed.
  QHeaderView* header = lv_diff_->horizontalHeader();
  header->setSortIndicatorShown(sort_column_ >= 0);
  if (sort_column_ >= 0) {
    header->setSortIndicator(sort_column_,
                             sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
}

void TfrmMain::lvDiffColumnClick(int column) {
  FlushPending();
  if (model_->RowTotal() == 0 || column < 0 || column >= kColumnCount) return;
  if (column == sort_column_) {
    sort_descending_ = !sort_descending_;
  } else {
    sort_column_ = column;
    sort_descending_ = false;
  }
  UpdateSortHeaders();
  model_->Sort(sort_column_, sort_descending_);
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

void TfrmMain::btnExportClick() {
  FlushPending();
  if (const std::optional<std::string> status = ExportResultsCsv(*prompter_, *model_)) {
    ShowStatus(*status);
  }
}

void TfrmMain::btnOpenReportClick() {
  const std::string& report = last_summary_.ReportFile;
  if (report.empty() || !QFileInfo(Q(report)).isFile()) return;
  OpenWithDesktop(report, "the report");
}

void TfrmMain::OpenWithDesktop(const std::string& path, const char* what) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)))) return;
  prompter_->Message("Zemlo", CouldNotOpenText(what, path), BoxIcon::kWarning);
}

void TfrmMain::btnOpenFolderClick() {
  std::string folder = TrimText(S(edt_log_->text()));
  if (folder.empty()) folder = DefaultLogFolder();
  if (fs_->FolderExists(folder)) {
    OpenWithDesktop(folder, "the log folder");
  } else {
    prompter_->Message("Zemlo", LogFolderMissingText(folder), BoxIcon::kInformation);
  }
}

// --- The results list's context menu --------------------------------------------------------

void TfrmMain::BuildRowMenu() {
  row_menu_ = new QMenu(lv_diff_);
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

  lv_diff_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lv_diff_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowRowMenu(&pos); });
  // From the keyboard the menu opens on the current row.
  auto* keyboard = new QAction(lv_diff_);
  keyboard->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  keyboard->setShortcutContext(Qt::WidgetShortcut);
  connect(keyboard, &QAction::triggered, this, [this] { ShowRowMenu(nullptr); });
  lv_diff_->addAction(keyboard);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (lv_diff_ != nullptr && watched == lv_diff_->viewport() &&
      event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    lvDiffMouseDown(mouse->button(), mouse->position().toPoint());
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::lvDiffMouseDown(Qt::MouseButton button, const QPoint& pos) {
  if (button != Qt::RightButton) return;
  const QModelIndex at = lv_diff_->indexAt(pos);
  if (!at.isValid()) return;  // over empty space the selection stays
  lv_diff_->setCurrentIndex(at);
  lv_diff_->selectionModel()->select(
      at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfrmMain::ShowRowMenu(const QPoint* viewport_pos) {
  FlushPending();
  QPoint at;
  if (viewport_pos != nullptr) {
    at = *viewport_pos;
  } else {
    const QModelIndex current = lv_diff_->currentIndex();
    if (current.isValid()) {
      lv_diff_->selectionModel()->select(
          current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      lv_diff_->scrollTo(current);
      const QRect rect = lv_diff_->visualRect(current);
      at = QPoint(rect.left(), rect.bottom());
    }
  }
  row_menu_->popup(lv_diff_->viewport()->mapToGlobal(at));
}

void TfrmMain::RowMenuPopup() {
  const int position = SelectedPosition();
  const bool row_selected = position >= 0;
  const TEntryStatus status = row_selected ? model_->Row(position).row.Status : TEntryStatus::Same;
  const RowMenuState state = RowMenuEnabling(!run_->Running() && !manual_copy_, row_selected,
                                             status, run_->HasComparison());
  menu_compare_view_->setEnabled(state.compare_view);
  menu_copy_to_right_->setEnabled(state.copy_to_right);
  menu_copy_to_left_->setEnabled(state.copy_to_left);
  menu_skip_->setEnabled(state.skip);
  menu_configure_tool_->setEnabled(state.configure_tool);
}

int TfrmMain::SelectedPosition() const {
  const QModelIndexList selected = lv_diff_->selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : model_->PositionOfShownRow(selected.first().row());
}

bool TfrmMain::ResolveSelectedRow(int* row, ResolvedRow* resolved) const {
  *resolved = ResolvedRow{};
  *row = -1;
  const int position = SelectedPosition();
  if (position < 0 || position >= model_->RowTotal()) return false;
  if (!ResolveRowPaths(model_->CellText(position, kColStatus), model_->CellText(position, kColPath),
                       run_->RunOptions().Source, run_->RunOptions().Destination, resolved)) {
    return false;
  }
  *row = position;
  return true;
}

void TfrmMain::SetRowAction(int row, const std::string& text, TRowCode code) {
  model_->SetRowAction(row, text, static_cast<int32_t>(code));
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
  memo_log_->appendPlainText(Q("Skip (excluded from sync): " + resolved.rel_path));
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

  manual_copy_row_ = model_->Row(row).id;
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
  const int row = model_->PositionOfRowId(manual_copy_row_);
  if (row < 0) return;
  const uint16_t data = model_->Row(row).data;
  model_->SetRowData(row, MakeRowData(RowDataCode(data), std::clamp(percent, 0, 100) + 1));
}

void TfrmMain::ManualCopyFinished(int outcome, const QString& error) {
  if (!manual_copy_ || tearing_down_) return;
  manual_copy_->Wait();
  manual_copy_.reset();
  const ManualCopyPair pair = manual_copy_pair_;
  const int row = model_->PositionOfRowId(manual_copy_row_);
  if (row >= 0) {
    model_->SetRowData(row, MakeRowData(RowDataCode(model_->Row(row).data), 0));
  }
  FlushPending();
  const auto result = static_cast<CopyOutcome>(outcome);
  if (result == CopyOutcome::kCopied || result == CopyOutcome::kCopiedChanged) {
    run_->ExcludeFromComparison(pair.rel_path);
    if (row >= 0) {
      SetRowAction(row, pair.to_right ? "copied to right" : "copied to left", TRowCode::Done);
    }
    ShowStatus(ManualCopyDoneStatus(pair.source, pair.dest));
    memo_log_->appendPlainText(Q("Manual copy: " + pair.source + " ==> " + pair.dest));
    if (result == CopyOutcome::kCopiedChanged)
      memo_log_->appendPlainText(Q("Warning -- Changed while it was being copied: " + pair.source));
  } else if (!close_after_stop_) {
    // The reason goes to the log; the box says what failed.
    if (!error.isEmpty()) {
      memo_log_->appendPlainText(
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
  btn_compare_->setEnabled(!busy && !run_->Running());
  btn_sync_->setEnabled(!busy && !run_->Running());
}

// --- State that no control shows ------------------------------------------------------------

bool TfrmMain::Running() const { return run_->Running(); }
const std::string& TfrmMain::ToolPath() const { return compare_tool_->Path(); }
const std::string& TfrmMain::ToolArgs() const { return compare_tool_->Args(); }
bool TfrmMain::HasStoredComparison() const { return run_->HasComparison(); }
bool TfrmMain::LastRunReusedComparison() const { return run_->LastRunReused(); }

}  // namespace zemlo::gui
