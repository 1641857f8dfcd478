#include "gui/umain.h"

#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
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
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "cli/run_metrics.h"
#include "gui/manual_copy.h"
#include "gui/ucreds.h"
#include "platform/xdg.h"
#include "profiles/profile.h"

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

QCheckBox* MakeCheck(const char* name, const char* caption, QWidget* parent) {
  auto* check = new QCheckBox(QString::fromUtf8(caption), parent);
  check->setObjectName(QString::fromLatin1(name));
  return check;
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
      FPrompter(prompter),
      FCredsPrompter(creds_prompter),
      FFs(fs),
      FInvoker(std::make_unique<QtInvoker>()) {
  BuildControls();
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::FormDestroy() {
  FRunWatch.stop();
  FReaper.stop();
  if (FManualCopy) {
    // The copy is cancelled: the temporary file goes and the old file stays as it was.
    FTearingDown = true;
    FManualCopy->disconnect(this);
    FManualCopy.reset();
    FManualCopyRow = -1;
    QApplication::restoreOverrideCursor();
  }
  ReapChildren();
  if (FRunThread) {
    // The run may be waiting on this thread right now. Serve its events here, with the window
    // no longer listening, until its thread has ended; only then may the invoker go.
    FTearingDown = true;
    FRunThread->Terminate();
    while (!FRunThread->Finished()) FInvoker->ServePending(20);
    FInvoker->ServePending(0);
    FRunThread->WaitFor();
    FRunThread.reset();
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
  auto add_folder_row = [&](int row, const char* label_text, const char* edit_name,
                            const char* button_name, const char* browse_name, QLineEdit** edit,
                            QPushButton** button) {
    auto* label = new QLabel(QString::fromUtf8(label_text), central);
    *edit = new QLineEdit(central);
    (*edit)->setObjectName(QString::fromLatin1(edit_name));
    label->setBuddy(*edit);
    folders->addWidget(label, row, 0);
    folders->addWidget(*edit, row, 1);
    if (button_name != nullptr) {
      *button = MakeButton(button_name, "...", central);
      (*button)->setAccessibleName(QString::fromUtf8(browse_name));
      (*button)->setToolTip(QString::fromUtf8(browse_name));
      (*button)->setFixedWidth((*button)->fontMetrics().horizontalAdvance(QStringLiteral("...")) +
                               24);
      folders->addWidget(*button, row, 2);
    } else {
      folders->addWidget(*edit, row, 1, 1, 2);
    }
  };
  add_folder_row(0, "&Source (left):", "edtLeft", "btnBrowseLeft", "Browse for the source folder",
                 &edtLeft, &btnBrowseLeft);
  add_folder_row(1, "&Destination (right):", "edtRight", "btnBrowseRight",
                 "Browse for the destination folder", &edtRight, &btnBrowseRight);
  add_folder_row(2, "&Log folder:", "edtLog", "btnBrowseLog", "Browse for the log folder", &edtLog,
                 &btnBrowseLog);
  QPushButton* no_button = nullptr;
  add_folder_row(3, "E&xclude (name;name;...):", "edtExclude", nullptr, nullptr, &edtExclude,
                 &no_button);
  auto* profile_row = new QHBoxLayout();
  btnCreds = MakeButton("btnCreds", "Credentials...", central);
  btnLoadProfile = MakeButton("btnLoadProfile", "Load profile...", central);
  btnSaveProfile = MakeButton("btnSaveProfile", "Save profile...", central);
  profile_row->addWidget(btnCreds);
  profile_row->addWidget(btnLoadProfile);
  profile_row->addWidget(btnSaveProfile);
  profile_row->addStretch(1);
  folders->addLayout(profile_row, 4, 1, 1, 2);
  folders->setColumnStretch(1, 1);
  folders->setRowStretch(5, 1);
  top->addLayout(folders, 1);

  grpOptions = new QGroupBox(QStringLiteral("Options"), central);
  grpOptions->setObjectName(QStringLiteral("grpOptions"));
  auto* options = new QGridLayout(grpOptions);
  options->setHorizontalSpacing(14);
  options->setVerticalSpacing(4);
  chkOverwrite = MakeCheck("chkOverwrite", "Overwrite newer files on destination", grpOptions);
  chkPurge = MakeCheck("chkPurge", "Purge destination files not in source", grpOptions);
  chkEmptyDirs = MakeCheck("chkEmptyDirs", "Copy empty directories", grpOptions);
  chkVerify = MakeCheck("chkVerify", "Verify copies (MD5)", grpOptions);
  chkCompareMD5 = MakeCheck("chkCompareMD5", "Compare by MD5 checksum", grpOptions);
  chkIgnoreDate = MakeCheck("chkIgnoreDate", "Ignore date/time (name + size)", grpOptions);
  chkIgnoreAge = MakeCheck("chkIgnoreAge", "Ignore date/time read errors", grpOptions);
  chkShowSame = MakeCheck("chkShowSame", "Show identical files in the list", grpOptions);
  chkDelay = MakeCheck("chkDelay", "Delayed deletion", grpOptions);
  edtDays = new QSpinBox(grpOptions);
  edtDays->setObjectName(QStringLiteral("edtDays"));
  edtDays->setRange(kMinDays, kMaxDays);
  edtDays->setAccessibleName(QStringLiteral("Delayed deletion days"));
  lblDays = new QLabel(QStringLiteral("days"), grpOptions);
  lblDays->setObjectName(QStringLiteral("lblDays"));
  lblDays->setBuddy(edtDays);
  lblThreads = new QLabel(QStringLiteral("Copy &threads:"), grpOptions);
  lblThreads->setObjectName(QStringLiteral("lblThreads"));
  edtThreads = new QSpinBox(grpOptions);
  edtThreads->setObjectName(QStringLiteral("edtThreads"));
  edtThreads->setRange(kMinThreads, kMaxThreads);
  lblThreads->setBuddy(edtThreads);
  // Two columns; the last row of each holds a spin edit with its label.
  options->addWidget(chkOverwrite, 0, 0, 1, 3);
  options->addWidget(chkPurge, 1, 0, 1, 3);
  options->addWidget(chkEmptyDirs, 2, 0, 1, 3);
  options->addWidget(chkVerify, 3, 0, 1, 3);
  auto* delay_row = new QHBoxLayout();
  delay_row->setSpacing(6);
  delay_row->addWidget(chkDelay);
  delay_row->addWidget(edtDays);
  delay_row->addWidget(lblDays);
  delay_row->addStretch(1);
  options->addLayout(delay_row, 4, 0, 1, 3);
  options->addWidget(chkCompareMD5, 0, 3, 1, 2);
  options->addWidget(chkIgnoreDate, 1, 3, 1, 2);
  options->addWidget(chkIgnoreAge, 2, 3, 1, 2);
  options->addWidget(chkShowSame, 3, 3, 1, 2);
  auto* threads_row = new QHBoxLayout();
  threads_row->setSpacing(6);
  threads_row->addWidget(lblThreads);
  threads_row->addWidget(edtThreads);
  threads_row->addStretch(1);
  options->addLayout(threads_row, 4, 3, 1, 2);
  top->addWidget(grpOptions, 0);

  auto* run_buttons = new QVBoxLayout();
  run_buttons->setSpacing(6);
  btnCompare = MakeButton("btnCompare", "&Compare", central);
  btnSync = MakeButton("btnSync", "S&ynchronize", central);
  btnStop = MakeButton("btnStop", "S&top", central);
  btnMirror = MakeButton("btnMirror", "&Mirror preset", central);
  for (QPushButton* button : {btnCompare, btnSync, btnStop, btnMirror}) {
    button->setMinimumSize(kRunButtonWidth, kRunButtonHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    run_buttons->addWidget(button);
  }
  run_buttons->addStretch(1);
  top->addLayout(run_buttons, 0);
  root->addLayout(top, 0);

  // The list and the log share the space, split by a handle that resizes the log.
  splitLog = new QSplitter(Qt::Vertical, central);
  splitLog->setObjectName(QStringLiteral("splitLog"));
  splitLog->setHandleWidth(5);
  splitLog->setChildrenCollapsible(false);
  lvDiff = new QTableView(splitLog);
  lvDiff->setObjectName(QStringLiteral("lvDiff"));
  lvDiff->setAccessibleName(QStringLiteral("Results"));
  FModel = new ResultsModel(this);
  lvDiff->setModel(FModel);
  lvDiff->setItemDelegate(new ProgressBarDelegate(lvDiff));
  lvDiff->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time: the row actions work on the selected row.
  lvDiff->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDiff->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDiff->setShowGrid(true);
  lvDiff->setWordWrap(false);
  lvDiff->setTextElideMode(Qt::ElideMiddle);
  lvDiff->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  lvDiff->verticalHeader()->hide();
  // Every row has the same height, so the view never measures rows one by one.
  lvDiff->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvDiff->verticalHeader()->setDefaultSectionSize(lvDiff->fontMetrics().height() + 6);
  QHeaderView* header = lvDiff->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  for (int c = 0; c < kColumnCount; ++c) header->resizeSection(c, DesignedColumnWidth(c));
  connect(header, &QHeaderView::sectionClicked, this, &TfrmMain::lvDiffColumnClick);
  memoLog = new QPlainTextEdit(splitLog);
  memoLog->setObjectName(QStringLiteral("memoLog"));
  memoLog->setAccessibleName(QStringLiteral("Log"));
  memoLog->setReadOnly(true);
  memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The system's fixed-pitch font at 9 points: 12 pixels on a 96 dpi desktop, larger where the
  // desktop scales its fonts.
  QFont log_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  log_font.setPointSize(9);
  memoLog->setFont(log_font);
  splitLog->addWidget(lvDiff);
  splitLog->addWidget(memoLog);
  splitLog->setStretchFactor(0, 1);
  splitLog->setStretchFactor(1, 0);
  root->addWidget(splitLog, 1);

  pnlProgress = new QWidget(central);
  pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
  auto* progress = new QHBoxLayout(pnlProgress);
  progress->setContentsMargins(0, 4, 0, 4);
  progress->setSpacing(8);
  lblCurrent = new QLabel(pnlProgress);
  lblCurrent->setObjectName(QStringLiteral("lblCurrent"));
  lblCurrent->setAccessibleName(QStringLiteral("Current activity"));
  lblCurrent->setMinimumWidth(260);
  lblCurrent->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  pbProgress = new QProgressBar(pnlProgress);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setAccessibleName(QStringLiteral("Progress"));
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  btnExport = MakeButton("btnExport", "&Export CSV...", pnlProgress);
  btnOpenReport = MakeButton("btnOpenReport", "Open &report", pnlProgress);
  btnOpenFolder = MakeButton("btnOpenFolder", "Open log &folder", pnlProgress);
  progress->addWidget(lblCurrent, 2);
  progress->addWidget(pbProgress, 3);
  progress->addWidget(btnExport);
  progress->addWidget(btnOpenReport);
  progress->addWidget(btnOpenFolder);
  root->addWidget(pnlProgress, 0);

  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("statusBar"));
  statusBar()->setAccessibleName(QStringLiteral("Status line"));
  statusBar()->setSizeGripEnabled(true);

  // Tab order follows the layout: folders, profile buttons, options, run buttons, list, log,
  // progress buttons.
  QWidget* order[] = {edtLeft,      btnBrowseLeft, edtRight,      btnBrowseRight, edtLog,
                      btnBrowseLog, edtExclude,    btnCreds,      btnLoadProfile, btnSaveProfile,
                      chkOverwrite, chkPurge,      chkEmptyDirs,  chkVerify,      chkDelay,
                      edtDays,      chkCompareMD5, chkIgnoreDate, chkIgnoreAge,   chkShowSame,
                      edtThreads,   btnCompare,    btnSync,       btnStop,        btnMirror,
                      lvDiff,       memoLog,       btnExport,     btnOpenReport,  btnOpenFolder};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(chkDelay, &QCheckBox::toggled, this, [this] { chkDelayClick(); });
  connect(btnBrowseLeft, &QPushButton::clicked, this, [this] { btnBrowseLeftClick(); });
  connect(btnBrowseRight, &QPushButton::clicked, this, [this] { btnBrowseRightClick(); });
  connect(btnBrowseLog, &QPushButton::clicked, this, [this] { btnBrowseLogClick(); });
  connect(btnMirror, &QPushButton::clicked, this, [this] { btnMirrorClick(); });
  connect(btnSaveProfile, &QPushButton::clicked, this, [this] { btnSaveProfileClick(); });
  connect(btnLoadProfile, &QPushButton::clicked, this, [this] { btnLoadProfileClick(); });
  connect(btnCompare, &QPushButton::clicked, this, [this] { btnCompareClick(); });
  connect(btnSync, &QPushButton::clicked, this, [this] { btnSyncClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnCreds, &QPushButton::clicked, this, [this] { btnCredsClick(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btnOpenReport, &QPushButton::clicked, this, [this] { btnOpenReportClick(); });
  connect(btnOpenFolder, &QPushButton::clicked, this, [this] { btnOpenFolderClick(); });

  // The header cannot take the focus; Ctrl+1 to Ctrl+7 sort by a column from the keyboard.
  for (int c = 0; c < kColumnCount; ++c) {
    auto* sort = new QAction(this);
    sort->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + c)));
    sort->setShortcutContext(Qt::WindowShortcut);
    connect(sort, &QAction::triggered, this, [this, c] { lvDiffColumnClick(c); });
    addAction(sort);
  }

  FRunWatch.setInterval(kRepaintIntervalMs);
  connect(&FRunWatch, &QTimer::timeout, this, [this] { WatchRun(); });
  FReaper.setInterval(500);
  connect(&FReaper, &QTimer::timeout, this, [this] { ReapChildren(); });

  resize(kStartWidth, kStartHeight);
  splitLog->setSizes({kStartHeight, kLogHeight});
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kStartWidth / 2, kStartHeight / 2));
  }
}

void TfrmMain::FormCreate() {
  setWindowTitle(QString::fromUtf8(kProductTitle) +
                 QStringLiteral(" - directory compare / synchronize"));
  setWindowIcon(ProgramIcon());
  edtLog->setText(Q(DefaultLogFolder()));
  edtDays->setValue(7);
  chkDelayClick();
  edtThreads->setMaximum(kMaxThreads);
  edtThreads->setValue(kDefaultThreads);
  btnStop->setEnabled(false);
  btnExport->setEnabled(false);
  btnOpenReport->setEnabled(false);
  UpdateCredsButton();
  FColumnCaptions = DesignedColumnCaptions();
  FSortColumn = -1;
  FSortDescending = false;
  BuildRowMenu();
  lvDiff->viewport()->installEventFilter(this);
  LoadToolSettings();
  lblCurrent->setText(QStringLiteral("Idle."));
  ShowStatus(kReadyText);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  bool can_close = true;
  FormCloseQuery(can_close);
  if (can_close) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TfrmMain::FormCloseQuery(bool& can_close) {
  if (!FRunThread && !FManualCopy) {
    can_close = true;
    return;
  }
  can_close = false;
  if (FCloseAfterStop) return;  // already stopping to close
  Question q;
  q.title = "Zemlo";
  q.text = "An operation is still running. Stop it and exit?";
  q.icon = BoxIcon::kQuestion;
  q.buttons = {{"Yes", 1}, {"No", 0}};
  q.default_index = 1;
  q.escape_index = 1;
  if (FPrompter->Ask(q) != 1 || (!FRunThread && !FManualCopy)) return;
  FCloseAfterStop = true;
  // The window closes when what is going has ended: RunTerminate or ManualCopyFinished.
  if (FManualCopy) FManualCopy->Cancel();
  if (FRunThread) FRunThread->Terminate();
  btnStop->setEnabled(false);
  lblCurrent->setText(QStringLiteral("Stopping, the program will close shortly..."));
}

void TfrmMain::chkDelayClick() {
  const bool on = chkDelay->isChecked();
  edtDays->setEnabled(on);
  lblDays->setEnabled(on);
}

void TfrmMain::BrowseFolder(QLineEdit* edit, const char* title) {
  const QString text = edit->text();
  const std::string start = !text.isEmpty() && QFileInfo(text).isDir() ? S(text) : std::string();
  const std::optional<std::string> chosen = FPrompter->PickFolder(title, start);
  if (chosen) edit->setText(Q(PickedFolderText(*chosen)));
}

void TfrmMain::btnBrowseLeftClick() { BrowseFolder(edtLeft, "Select the SOURCE (left) folder"); }
void TfrmMain::btnBrowseRightClick() {
  BrowseFolder(edtRight, "Select the DESTINATION (right) folder");
}
void TfrmMain::btnBrowseLogClick() {
  BrowseFolder(edtLog, "Select the folder for logs and reports");
}

void TfrmMain::btnMirrorClick() {
  chkOverwrite->setChecked(true);
  chkPurge->setChecked(true);
  chkEmptyDirs->setChecked(true);
  ShowStatus("Mirror preset applied: Overwrite + Purge + Copy empty directories are now ticked.");
}

void TfrmMain::btnSaveProfileClick() {
  FileDialogSpec spec{"Save synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
                      "Zemlo_profile.zmp"};
  const std::optional<std::string> path = FPrompter->SaveFile(spec);
  if (!path) return;
  std::string error;
  if (!SaveProfile(*path, OptionsFromWindow(), &error)) {
    FPrompter->Message("Zemlo", error, BoxIcon::kError);
    return;
  }
  FLogName = LogBaseName(*path);
  ShowStatus(ProfileStatusText(true, *path, FLogName));
}

void TfrmMain::btnLoadProfileClick() {
  FileDialogSpec spec{"Load synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
                      ""};
  const std::optional<std::string> path = FPrompter->OpenFile(spec);
  if (!path) return;
  TSyncOptions options;
  std::string error;
  if (!LoadProfile(*path, &options, &error)) {
    FPrompter->Message("Zemlo", error, BoxIcon::kError);
    return;
  }
  OptionsToWindow(options);
  FAllowMassDeletion = options.AllowMassDeletion;
  FMetricsFile = options.MetricsFile;
  FLogName = LogBaseName(*path);
  ShowStatus(ProfileStatusText(false, *path, FLogName));
}

ControlValues TfrmMain::ReadControls() const {
  ControlValues v;
  v.left = S(edtLeft->text());
  v.right = S(edtRight->text());
  v.log = S(edtLog->text());
  v.exclude = S(edtExclude->text());
  v.overwrite = chkOverwrite->isChecked();
  v.purge = chkPurge->isChecked();
  v.empty_dirs = chkEmptyDirs->isChecked();
  v.verify = chkVerify->isChecked();
  v.compare_md5 = chkCompareMD5->isChecked();
  v.ignore_date = chkIgnoreDate->isChecked();
  v.ignore_age = chkIgnoreAge->isChecked();
  v.show_same = chkShowSame->isChecked();
  v.delay = chkDelay->isChecked();
  v.days = edtDays->value();
  v.threads = edtThreads->value();
  return v;
}

void TfrmMain::WriteControls(const ControlValues& v) {
  edtLeft->setText(Q(v.left));
  edtRight->setText(Q(v.right));
  edtLog->setText(Q(v.log));
  edtExclude->setText(Q(v.exclude));
  chkOverwrite->setChecked(v.overwrite);
  chkPurge->setChecked(v.purge);
  chkEmptyDirs->setChecked(v.empty_dirs);
  chkVerify->setChecked(v.verify);
  chkCompareMD5->setChecked(v.compare_md5);
  chkIgnoreDate->setChecked(v.ignore_date);
  chkIgnoreAge->setChecked(v.ignore_age);
  chkShowSame->setChecked(v.show_same);
  chkDelay->setChecked(v.delay);
  edtDays->setValue(v.days);
  edtThreads->setValue(v.threads);
  chkDelayClick();
}

Credentials TfrmMain::HeldCredentials() const {
  return Credentials{FSourceUser, FSourcePassword, FDestUser, FDestPassword};
}

TSyncOptions TfrmMain::OptionsFromWindow() const {
  TSyncOptions options =
      gui::OptionsFromWindow(ReadControls(), HeldCredentials(), FAllowMassDeletion);
  options.MetricsFile = FMetricsFile;
  return options;
}

void TfrmMain::OptionsToWindow(const TSyncOptions& options) {
  ControlValues values = ReadControls();
  Credentials creds;
  gui::OptionsToWindow(options, &values, &creds);
  WriteControls(values);
  FSourceUser = creds.source_user;
  FSourcePassword = creds.source_password;
  FDestUser = creds.dest_user;
  FDestPassword = creds.dest_password;
  UpdateCredsButton();
}

bool TfrmMain::BuildOptions(TSyncMode mode, TSyncOptions* options) {
  std::string message;
  if (gui::BuildOptions(ReadControls(), HeldCredentials(), mode, FLogName, DefaultLogFolder(),
                        FAllowMassDeletion, options, &message, FFs)) {
    options->MetricsFile = FMetricsFile;
    return true;
  }
  FPrompter->Message("Zemlo", message, BoxIcon::kError);
  return false;
}

bool TfrmMain::CanReusePrevious(const TSyncOptions& options) const {
  return gui::CanReusePrevious(FPrevValid, FPrevKey, options);
}

void TfrmMain::btnCompareClick() { StartRun(TSyncMode::Compare); }

void TfrmMain::btnSyncClick() {
  if (FRunThread || FManualCopy) return;
  TSyncOptions options;
  if (!BuildOptions(TSyncMode::Synchronize, &options)) return;
  Question q;
  q.title = "Zemlo - confirm synchronize";
  q.text = SyncConfirmationText(options, CanReusePrevious(options));
  q.icon = BoxIcon::kWarning;
  q.buttons = {{"Synchronize", 1}, {"Cancel", 0}};
  q.default_index = 1;  // Enter cancels
  q.escape_index = 1;
  if (FPrompter->Ask(q) == 1) {
    StartRun(TSyncMode::Synchronize);
  } else {
    lblCurrent->setText(QStringLiteral("Synchronize cancelled."));
    ShowStatus("Synchronize cancelled by user. Nothing was changed.");
  }
}

void TfrmMain::StartRun(TSyncMode mode) {
  if (FRunThread || FManualCopy) return;
  TSyncOptions options;
  if (!BuildOptions(mode, &options)) return;

  FModel->Clear();
  FSortColumn = -1;
  FSortDescending = false;
  UpdateSortHeaders();
  FPendingLog.clear();
  memoLog->clear();
  btnExport->setEnabled(false);
  btnOpenReport->setEnabled(false);
  FLastSummary = TSyncSummary{};
  FLastRepaint = 0;
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  FRunOptions = options;

  FRunThread = std::make_unique<TSyncThread>(options, FInvoker.get(), FFs);
  FLastRunReused = mode == TSyncMode::Synchronize && CanReusePrevious(options);
  if (FLastRunReused) {
    // A synchronize ends the stored comparison whatever its outcome: the run takes it over
    // rather than a copy of it.
    FRunThread->SetPreviousComparison(std::move(FPrevLeft), std::move(FPrevRight), FPrevLeftCount,
                                      FPrevRightCount, FPrevUnlistedSource, FPrevUnlistedDest);
  }
  TSyncThread& run = *FRunThread;
  run.OnLog = [this](const std::string& line) { RunLog(line); };
  run.OnStatus = [this](const std::string& text, const TSyncSummary& s) { RunStatus(text, s); };
  run.OnProgress = [this](int32_t position, int32_t maximum) { RunProgress(position, maximum); };
  run.OnFinished = [this](const TSyncSummary& s) { RunFinished(s); };
  run.OnAsk = [this](const std::string& question) { return RunAsk(question); };
  // Rows come in batches: one hand-over per batch instead of one per row keeps a long list
  // from costing more than the compare that fills it.
  run.OnRowsAdded = [this](const std::vector<TRow>& rows) {
    for (const TRow& r : rows)
      RunRowAdded(r.RowNo, r.Code, r.Side, r.StatusText, r.SizeText, r.ActionText, r.FullPath);
  };
  run.OnRowProgress = [this](const std::string& path, int32_t percent) {
    RunRowProgress(path, percent);
  };
  run.OnRowResult = [this](const std::string& path, const std::string& result, TRowCode code) {
    RunRowResult(path, result, code);
  };
  FRunFinishedSeen = false;
  FRunStartMs = NowMs();
  SetRunning(true);
  lblCurrent->setText(QStringLiteral("Starting..."));
  if (!run.Start()) {
    // The run never ran: the comparison it was given is still the window's.
    if (FLastRunReused) run.TakeEntries(&FPrevLeft, &FPrevRight);
    FRunThread.reset();
    SetRunning(false);
    lblCurrent->setText(QStringLiteral("Could not complete -- see the log below."));
    FPrompter->Message("Zemlo", "The run could not be started.", BoxIcon::kError);
    return;
  }
  FRunWatch.setInterval(kRepaintIntervalMs);
  FRunWatch.start();
}

void TfrmMain::SetRunning(bool running) {
  const bool idle = !running;
  for (QWidget* w : std::initializer_list<QWidget*>{
           btnCompare, btnSync, btnMirror, edtLeft, edtRight, edtLog, edtExclude, btnBrowseLeft,
           btnBrowseRight, btnBrowseLog, btnLoadProfile, btnSaveProfile, btnCreds, grpOptions}) {
    w->setEnabled(idle);
  }
  btnStop->setEnabled(running);
  if (idle) chkDelayClick();
  if (running) {
    pbProgress->setRange(0, 0);  // busy until the first progress with a maximum
  } else if (pbProgress->maximum() == 0) {
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
  }
}

void TfrmMain::btnStopClick() {
  if (!FRunThread) return;
  FRunThread->Terminate();
  btnStop->setEnabled(false);
  lblCurrent->setText(QStringLiteral("Stopping..."));
}

void TfrmMain::ShowStatus(const std::string& text) { statusBar()->showMessage(Q(text)); }

QString TfrmMain::StatusLine() const { return statusBar()->currentMessage(); }

void TfrmMain::ShowStatusLine(const TSyncSummary& summary) { ShowStatus(StatusLineText(summary)); }

void TfrmMain::FlushPending() {
  FModel->Flush();
  if (!FPendingLog.isEmpty()) {
    memoLog->appendPlainText(FPendingLog.join(QLatin1Char('\n')));
    FPendingLog.clear();
  }
}

void TfrmMain::RepaintThrottled() {
  if (windowHandle() == nullptr) return;  // not shown yet: nothing to paint
  const uint64_t now = NowMs();
  if (FLastRepaint != 0 && now - FLastRepaint < kRepaintIntervalMs) return;
  FLastRepaint = now;
  // Rows and log lines wait for this moment, so that a burst of them costs one insertion and
  // one layout of the list; then every pending paint is done at once.
  FlushPending();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void TfrmMain::WatchRun() {
  if (FTearingDown) return;
  FlushPending();
  if (FRunThread && FRunThread->Finished()) RunTerminate();
}

void TfrmMain::UpdateCredsButton() { btnCreds->setText(Q(CredsButtonCaption(HeldCredentials()))); }

void TfrmMain::RunLog(const std::string& line) {
  if (FTearingDown) return;
  FPendingLog << Q(line);
  RepaintThrottled();
}

void TfrmMain::RunStatus(const std::string& text, const TSyncSummary& summary) {
  if (FTearingDown) return;
  lblCurrent->setText(Q(text));
  ShowStatusLine(summary);
  RepaintThrottled();
}

void TfrmMain::RunProgress(int32_t position, int32_t maximum) {
  if (FTearingDown || maximum <= 0) return;
  pbProgress->setRange(0, maximum);
  pbProgress->setValue(position);
}

bool TfrmMain::RunAsk(const std::string& question) {
  if (FTearingDown) return false;  // nobody is there to answer
  Question q;
  q.title = "Zemlo - please confirm";
  q.text = question;
  q.icon = BoxIcon::kWarning;
  q.buttons = {{"Yes", 1}, {"No", 0}};
  // The questions of a run guard against deletions: Enter and Escape both answer No.
  q.default_index = 1;
  q.escape_index = 1;
  return FPrompter->Ask(q) == 1;
}

void TfrmMain::RunFinished(const TSyncSummary& summary) {
  if (FTearingDown) return;
  FRunFinishedSeen = true;
  FlushPending();
  FLastSummary = summary;
  btnExport->setEnabled(FModel->RowTotal() > 0);
  btnOpenReport->setEnabled(!summary.ReportFile.empty() &&
                            QFileInfo(Q(summary.ReportFile)).isFile());
  ShowStatusLine(summary);
  WriteMetrics(summary);
  if (windowHandle() != nullptr) repaint();

  if (FRunThread && FRunOptions.Mode == TSyncMode::Compare && !summary.CouldNotRun &&
      !summary.Stopped) {
    // The lists themselves are taken over once the thread has ended (RunTerminate): a copy
    // would double the largest holder of memory for a moment.
    FTakeEntries = true;
    FPrevLeftCount = FRunThread->StoredLeftCount();
    FPrevRightCount = FRunThread->StoredRightCount();
    FPrevUnlistedSource = FRunThread->UnlistedSource();
    FPrevUnlistedDest = FRunThread->UnlistedDest();
    FPrevKey = ComparisonKey(FRunOptions);
    FPrevValid = true;
  } else if (FRunOptions.Mode == TSyncMode::Synchronize) {
    FPrevValid = false;
    FPrevLeft.clear();
    FPrevRight.clear();
  }

  const FinishedPlan plan = PlanFinished(summary, FRunOptions, FCloseAfterStop);
  lblCurrent->setText(Q(plan.caption));
  // The thread ends right after this event; notice it soon rather than at the next tick.
  FRunWatch.setInterval(5);
  if (plan.error_box) FPrompter->Message("Zemlo", plan.error_text, BoxIcon::kError);
  if (plan.log_file_line) memoLog->appendPlainText(Q("Log file: " + summary.LogFile));
  if (plan.result_box) {
    FPrompter->Message(plan.result_title, plan.result_text,
                       plan.result_warning ? BoxIcon::kWarning : BoxIcon::kInformation);
  }
}

void TfrmMain::WriteMetrics(const TSyncSummary& summary) {
  // A profile loaded with a MetricsFile: the window's runs of it are watched as its timer runs
  // are. A failure is a line in the log pane; the run's own result stays as it is.
  if (FRunOptions.MetricsFile.empty()) return;
  RunMetrics run;
  run.profile = FLogName;
  run.summary = summary;
  run.end_time = UnixTimeNow();
  run.duration_seconds = static_cast<double>(NowMs() - FRunStartMs) / 1000.0;
  std::string error;
  if (!WriteRunMetrics(FRunOptions.MetricsFile, run, &error)) {
    memoLog->appendPlainText(Q("Warning: " + error));
  }
}

void TfrmMain::RunTerminate() {
  FRunWatch.stop();
  if (FRunThread) {
    FRunThread->WaitFor();
    if (FTakeEntries) FRunThread->TakeEntries(&FPrevLeft, &FPrevRight);
    FTakeEntries = false;
    FRunThread.reset();
  }
  FlushPending();
  SetRunning(false);
  if (FCloseAfterStop) close();
}

void TfrmMain::RunRowAdded(int32_t row_no, TRowCode code, const std::string& side,
                           const std::string& status_text, const std::string& size_text,
                           const std::string& action_text, const std::string& full_path) {
  if (FTearingDown) return;
  FModel->AddRow(row_no, static_cast<int32_t>(code), side, status_text, size_text, action_text,
                 full_path);
  RepaintThrottled();
}

void TfrmMain::RunRowProgress(const std::string& full_path, int32_t percent) {
  if (FTearingDown) return;
  if (FModel->SetRowProgress(full_path, percent)) RepaintThrottled();
}

void TfrmMain::RunRowResult(const std::string& full_path, const std::string& result,
                            TRowCode code) {
  if (FTearingDown) return;
  if (FModel->SetRowResult(full_path, result, static_cast<int32_t>(code))) RepaintThrottled();
}

void TfrmMain::UpdateSortHeaders() {
  QStringList captions = FColumnCaptions;
  for (int i = 0; i < kColumnCount && i < captions.size(); ++i) {
    if (i == FSortColumn) {
      captions[i] += FSortDescending ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
    }
  }
  FModel->SetHeaderCaptions(captions);
}

void TfrmMain::lvDiffColumnClick(int column) {
  FlushPending();
  if (FModel->RowTotal() == 0 || column < 0 || column >= kColumnCount) return;
  if (column == FSortColumn) {
    FSortDescending = !FSortDescending;
  } else {
    FSortColumn = column;
    FSortDescending = false;
  }
  UpdateSortHeaders();
  FModel->Sort(FSortColumn, FSortDescending);
}

std::string TfrmMain::CellText(int row, int column) const { return FModel->CellText(row, column); }

void TfrmMain::btnCredsClick() {
  Credentials creds = HeldCredentials();
  bool accepted = false;
  if (FCredsPrompter != nullptr) {
    accepted = FCredsPrompter->EditCredentials(&creds);
  } else {
    TfrmCreds dialog(this);
    accepted = dialog.Edit(&creds);
  }
  if (!accepted) return;
  FSourceUser = TrimText(creds.source_user);
  FSourcePassword = creds.source_password;
  FDestUser = TrimText(creds.dest_user);
  FDestPassword = creds.dest_password;
  UpdateCredsButton();
  ShowStatus(
      "Network credentials updated. They are applied to UNC paths when you Compare or "
      "Synchronize, and saved (encrypted) with the profile.");
}

void TfrmMain::btnExportClick() {
  FlushPending();
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  FileDialogSpec spec{
      "Export results as CSV", "csv", "CSV files|*.csv|All files|*.*",
      DefaultExportFileName(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second())};
  const std::optional<std::string> path = FPrompter->SaveFile(spec);
  if (!path) return;
  std::string content = CsvHeaderLine();
  for (int r = 0; r < FModel->RowTotal(); ++r) content += CsvRowLine(FModel->Row(r).cells);
  std::string err;
  if (!WriteTextFile(*path, content, &err)) {
    FPrompter->Message("Zemlo", "The results could not be exported to\r\n" + *path + "\r\n" + err,
                       BoxIcon::kError);
    return;
  }
  ShowStatus("Results exported to " + *path);
}

void TfrmMain::btnOpenReportClick() {
  const std::string& report = FLastSummary.ReportFile;
  if (report.empty() || !QFileInfo(Q(report)).isFile()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(report)));
}

void TfrmMain::btnOpenFolderClick() {
  std::string folder = TrimText(S(edtLog->text()));
  if (folder.empty()) folder = DefaultLogFolder();
  if (FFs->FolderExists(folder)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
  } else {
    FPrompter->Message("Zemlo", "The log folder does not exist yet:\r\n" + folder,
                       BoxIcon::kInformation);
  }
}

// --- The results list's context menu --------------------------------------------------------

void TfrmMain::BuildRowMenu() {
  FRowMenu = new QMenu(lvDiff);
  FRowMenu->setObjectName(QStringLiteral("FRowMenu"));
  FRowMenu->setAccessibleName(QStringLiteral("Row actions"));
  auto add = [this](const char* name, const QString& caption, void (TfrmMain::*handler)()) {
    QAction* action = FRowMenu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
  };
  FMenuCompareView =
      add("FMenuCompareView", QStringLiteral("Compare / &View"), &TfrmMain::CompareViewClick);
  FRowMenu->addSeparator();
  FMenuCopyToRight = add("FMenuCopyToRight", QStringLiteral("Copy Left \u2192 &Right"),
                         &TfrmMain::CopyToRightClick);
  FMenuCopyToLeft =
      add("FMenuCopyToLeft", QStringLiteral("Copy Right \u2192 &Left"), &TfrmMain::CopyToLeftClick);
  FMenuSkip = add("FMenuSkip", QStringLiteral("&Skip (exclude from sync)"), &TfrmMain::SkipClick);
  FRowMenu->addSeparator();
  FMenuConfigureTool = add("FMenuConfigureTool", QStringLiteral("&Configure compare tool\u2026"),
                           &TfrmMain::ConfigureCompareTool);
  connect(FRowMenu, &QMenu::aboutToShow, this, [this] { RowMenuPopup(); });

  lvDiff->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvDiff, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowRowMenu(&pos); });
  // From the keyboard the menu opens on the current row.
  auto* keyboard = new QAction(lvDiff);
  keyboard->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  keyboard->setShortcutContext(Qt::WidgetShortcut);
  connect(keyboard, &QAction::triggered, this, [this] { ShowRowMenu(nullptr); });
  lvDiff->addAction(keyboard);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (lvDiff != nullptr && watched == lvDiff->viewport() &&
      event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    lvDiffMouseDown(mouse->button(), mouse->modifiers(), mouse->position().toPoint());
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::lvDiffMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers /*shift*/,
                               const QPoint& pos) {
  if (button != Qt::RightButton) return;
  const QModelIndex at = lvDiff->indexAt(pos);
  if (!at.isValid()) return;  // over empty space the selection stays
  lvDiff->setCurrentIndex(at);
  lvDiff->selectionModel()->select(at,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfrmMain::ShowRowMenu(const QPoint* viewport_pos) {
  FlushPending();
  QPoint at;
  if (viewport_pos != nullptr) {
    at = *viewport_pos;
  } else {
    const QModelIndex current = lvDiff->currentIndex();
    if (current.isValid()) {
      lvDiff->selectionModel()->select(
          current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      lvDiff->scrollTo(current);
      const QRect rect = lvDiff->visualRect(current);
      at = QPoint(rect.left(), rect.bottom());
    }
  }
  FRowMenu->popup(lvDiff->viewport()->mapToGlobal(at));
}

void TfrmMain::RowMenuPopup() {
  const QModelIndexList selected = lvDiff->selectionModel()->selectedRows();
  const bool row_selected = !selected.isEmpty();
  const std::string status =
      row_selected ? FModel->CellText(selected.first().row(), kColStatus) : std::string();
  const RowMenuState state =
      RowMenuEnabling(!FRunThread && !FManualCopy, row_selected, status, FPrevValid);
  FMenuCompareView->setEnabled(state.compare_view);
  FMenuCopyToRight->setEnabled(state.copy_to_right);
  FMenuCopyToLeft->setEnabled(state.copy_to_left);
  FMenuSkip->setEnabled(state.skip);
  FMenuConfigureTool->setEnabled(state.configure_tool);
}

bool TfrmMain::ResolveSelectedRow(int* row, ResolvedRow* resolved) const {
  *resolved = ResolvedRow{};
  *row = -1;
  const QModelIndexList selected = lvDiff->selectionModel()->selectedRows();
  if (selected.isEmpty()) return false;
  const int position = selected.first().row();
  if (position < 0 || position >= FModel->RowTotal()) return false;
  if (!ResolveRowPaths(FModel->CellText(position, kColStatus), FModel->CellText(position, kColPath),
                       FRunOptions.Source, FRunOptions.Destination, resolved)) {
    return false;
  }
  *row = position;
  return true;
}

void TfrmMain::ExcludeFromPrevious(const std::string& rel_path) {
  if (FPrevValid) gui::ExcludeFromPrevious(FPrevLeft, FPrevLeftCount, rel_path);
}

void TfrmMain::SetRowAction(int row, const std::string& text, TRowCode code) {
  FModel->SetRowAction(row, text, static_cast<int32_t>(code));
}

void TfrmMain::CompareViewClick() {
  int row = -1;
  ResolvedRow resolved;
  if (ResolveSelectedRow(&row, &resolved)) LaunchCompareTool(resolved);
}

void TfrmMain::CopyToRightClick() { ManualCopy(true); }
void TfrmMain::CopyToLeftClick() { ManualCopy(false); }

void TfrmMain::SkipClick() {
  int row = -1;
  ResolvedRow resolved;
  if (!ResolveSelectedRow(&row, &resolved)) return;
  ExcludeFromPrevious(resolved.rel_path);
  SetRowAction(row, "skipped", TRowCode::Same);
  ShowStatus("Skipped " + resolved.rel_path + " -- excluded from the sync queue.");
  FlushPending();
  memoLog->appendPlainText(Q("Skip (excluded from sync): " + resolved.rel_path));
}

void TfrmMain::ManualCopy(bool to_right) {
  if (FManualCopy || FRunThread) return;
  int row = -1;
  ResolvedRow resolved;
  if (!ResolveSelectedRow(&row, &resolved)) return;
  const std::string& source_root = to_right ? FRunOptions.Source : FRunOptions.Destination;
  const std::string& dest_root = to_right ? FRunOptions.Destination : FRunOptions.Source;
  const std::string source = to_right ? resolved.left_path : resolved.right_path;
  const std::string dest = to_right ? resolved.right_path : resolved.left_path;
  ItemKind kind{};
  std::string why;
  if (!FFs->Lookup(TreePath{source_root, resolved.rel_path}, &kind, &why)) {
    FPrompter->Message("Zemlo", "The source file no longer exists:\r\n" + source, BoxIcon::kError);
    return;
  }
  Question q;
  q.title = "Zemlo - copy file";
  q.text = ManualCopyQuestion(to_right, source, dest);
  q.icon = BoxIcon::kQuestion;
  q.buttons = {{"Yes", 1}, {"No", 0}};
  // The copy overwrites a file: Enter and Escape both answer No.
  q.default_index = 1;
  q.escape_index = 1;
  if (FPrompter->Ask(q) != 1) return;

  FManualCopyRow = FModel->Row(row).id;
  FManualCopyPair = ManualCopyPair{to_right, source, dest, resolved.rel_path};
  FManualCopy =
      std::make_unique<ManualCopyJob>(FFs, source_root, dest_root, resolved.rel_path, nullptr);
  connect(
      FManualCopy.get(), &ManualCopyJob::Progress, this,
      [this](int percent) { ManualCopyPercent(percent); }, Qt::QueuedConnection);
  connect(
      FManualCopy.get(), &ManualCopyJob::Finished, this,
      [this](int outcome, const QString& error) { ManualCopyFinished(outcome, error); },
      Qt::QueuedConnection);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  SetManualCopyBusy(true);
  if (!FManualCopy->Start()) {
    ManualCopyFinished(static_cast<int>(CopyOutcome::kFailed),
                       QStringLiteral("the copy thread could not be started"));
  }
}

void TfrmMain::ManualCopyPercent(int32_t percent) {
  if (FManualCopyRow < 0 || FTearingDown) return;
  const int row = FModel->PositionOfRowId(FManualCopyRow);
  if (row < 0) return;
  const uint16_t data = FModel->Row(row).data;
  FModel->SetRowData(row, MakeRowData(RowDataCode(data), std::clamp(percent, 0, 100) + 1));
}

void TfrmMain::ManualCopyFinished(int outcome, const QString& error) {
  if (!FManualCopy || FTearingDown) return;
  FManualCopy->Wait();
  FManualCopy.reset();
  const ManualCopyPair pair = FManualCopyPair;
  const int row = FModel->PositionOfRowId(FManualCopyRow);
  if (row >= 0) {
    FModel->SetRowData(row, MakeRowData(RowDataCode(FModel->Row(row).data), 0));
  }
  FlushPending();
  const auto result = static_cast<CopyOutcome>(outcome);
  if (result == CopyOutcome::kCopied || result == CopyOutcome::kCopiedChanged) {
    ExcludeFromPrevious(pair.rel_path);
    if (row >= 0) {
      SetRowAction(row, pair.to_right ? "copied to right" : "copied to left", TRowCode::Done);
    }
    ShowStatus(ManualCopyDoneStatus(pair.source, pair.dest));
    memoLog->appendPlainText(Q("Manual copy: " + pair.source + " ==> " + pair.dest));
    if (result == CopyOutcome::kCopiedChanged)
      memoLog->appendPlainText(Q("Warning -- Changed while it was being copied: " + pair.source));
  } else if (!FCloseAfterStop) {
    // The reason goes to the log; the box says what failed.
    if (!error.isEmpty()) {
      memoLog->appendPlainText(
          Q("Manual copy failed: " + pair.source + " ==> " + pair.dest + ": " + S(error)));
    }
    if (result == CopyOutcome::kVanished) {
      FPrompter->Message("Zemlo", "The source file no longer exists:\r\n" + pair.source,
                         BoxIcon::kError);
    } else {
      FPrompter->Message("Zemlo", ManualCopyFailedText(pair.source, pair.dest), BoxIcon::kError);
    }
  }
  FManualCopyRow = -1;
  SetManualCopyBusy(false);
  QApplication::restoreOverrideCursor();
  if (FCloseAfterStop) close();
}

void TfrmMain::SetManualCopyBusy(bool busy) {
  // A run would clear the list and replace the stored comparison under the copy.
  btnCompare->setEnabled(!busy && !FRunThread);
  btnSync->setEnabled(!busy && !FRunThread);
}

std::string TfrmMain::SettingsFilePath() const { return zemlo::SettingsFilePath(); }

void TfrmMain::LoadToolSettings() {
  ToolSettings settings;
  std::string err;
  // A settings file that cannot be read leaves the compare program unset, as a missing one does.
  gui::LoadToolSettings(SettingsFilePath(), &settings, &err);
  FToolPath = settings.path;
  FToolArgs = settings.extra_args;
}

bool TfrmMain::SaveToolSettings() {
  std::string err;
  const std::string file = SettingsFilePath();
  if (gui::SaveToolSettings(file, ToolSettings{FToolPath, FToolArgs}, &err)) return true;
  FPrompter->Message("Zemlo", "The settings could not be saved to\r\n" + file + "\r\n" + err,
                     BoxIcon::kError);
  return false;
}

void TfrmMain::ConfigureCompareTool() {
  FileDialogSpec spec{"Select the external compare tool (e.g. meld, kdiff3, bcompare)", "",
                      "All files|*", FToolPath};
  const std::optional<std::string> chosen = FPrompter->OpenFile(spec);
  if (!chosen) return;
  FToolPath = *chosen;
  const std::optional<std::string> args = FPrompter->PromptText(
      "Compare tool arguments",
      "Optional extra arguments to place BEFORE the two file names (leave blank for none):",
      FToolArgs);
  if (args) FToolArgs = TrimText(*args);
  SaveToolSettings();
  ShowStatus("Compare tool set to " + FToolPath);
}

void TfrmMain::LaunchCompareTool(const ResolvedRow& row) {
  auto tool_found = [this] { return !FToolPath.empty() && QFileInfo(Q(FToolPath)).isFile(); };
  if (!tool_found()) {
    Question q;
    q.title = "Zemlo";
    q.text = "No external compare tool is configured (or it could not be found). Configure it now?";
    q.icon = BoxIcon::kQuestion;
    q.buttons = {{"Yes", 1}, {"No", 0}};
    q.default_index = 0;
    q.escape_index = 1;
    if (FPrompter->Ask(q) == 1) ConfigureCompareTool();
    if (!tool_found()) return;
  }
  ItemKind kind{};
  std::string why;
  if (!FFs->Lookup(TreePath{FRunOptions.Source, row.rel_path}, &kind, &why) ||
      !FFs->Lookup(TreePath{FRunOptions.Destination, row.rel_path}, &kind, &why)) {
    FPrompter->Message("Zemlo", "One or both files no longer exist on disk.", BoxIcon::kError);
    return;
  }
  const std::vector<std::string> args =
      CompareToolArguments(FToolArgs, row.left_path, row.right_path);
  pid_t pid = 0;
  std::string err;
  if (!SpawnDetached(FToolPath, args, &pid, &err)) {
    FPrompter->Message("Zemlo",
                       "Could not launch the compare tool:\r\n" + err + "\r\n" +
                           CompareToolCommandLine(FToolPath, args),
                       BoxIcon::kError);
    return;
  }
  FChildren.push_back(pid);
  if (!FReaper.isActive()) FReaper.start();
  ShowStatus(LaunchedStatus(FToolPath, row.left_path));
}

void TfrmMain::ReapChildren() {
  std::erase_if(FChildren, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  if (FChildren.empty()) FReaper.stop();
}

}  // namespace zemlo::gui
