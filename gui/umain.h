// TfrmMain, the desktop face: the main window in which the user picks the folders and options,
// saves and loads profiles, runs a compare or a synchronize, follows it in the live log, the
// activity label, the progress bar and the counters line, and inspects the results list. It owns
// at most one run at a time; the run's events reach it through a QtInvoker on the window's
// thread, and it returns to idle when the run's thread has ended. Window thread only.
//
// The names follow the window's design: handlers named after the control and the event
// (btnSyncClick), fields with "F" (FRunThread). The decisions themselves live in window_logic.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/usync.h"
#include "gui/prompter.h"
#include "gui/qt_invoker.h"
#include "gui/results_model.h"
#include "gui/row_actions.h"
#include "gui/window_logic.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QAction;
class QIcon;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;

namespace zemlo::gui {

class ManualCopyJob;

// The program's icon: the desktop theme's "zemlo" icon, else the one built into the program.
QIcon ProgramIcon();

// The credentials dialog's part of the prompter: edits *creds in a modal dialog; true on OK.
class CredentialsPrompter {
 public:
  virtual ~CredentialsPrompter() = default;
  virtual bool EditCredentials(Credentials* creds) = 0;
};

class TfrmMain final : public QMainWindow {
  Q_OBJECT

 public:
  // prompter answers every box and dialog and must outlive the window; creds_prompter shows the
  // credentials dialog (null: the built-in TfrmCreds). fs: the file system runs use.
  explicit TfrmMain(Prompter* prompter, CredentialsPrompter* creds_prompter = nullptr,
                    FileSystem* fs = FileSystem::Default(), QWidget* parent = nullptr);
  // FormDestroy: a run or a manual copy still going is stopped and waited for here, so that
  // nothing outlives the window it reports to.
  ~TfrmMain() override;

  // Handlers bound to the window's controls.
  void chkDelayClick();
  void btnBrowseLeftClick();
  void btnBrowseRightClick();
  void btnBrowseLogClick();
  void btnMirrorClick();
  void btnSaveProfileClick();
  void btnLoadProfileClick();
  void btnCompareClick();
  void btnSyncClick();
  void btnStopClick();
  void btnCredsClick();
  void btnExportClick();
  void btnOpenReportClick();
  void btnOpenFolderClick();
  void lvDiffColumnClick(int column);
  // The context menu of the results list and its actions.
  void lvDiffMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& pos);
  void RowMenuPopup();
  // Opens the context menu at a point of the list's viewport, or, with no point, below the
  // current row (the Menu key or Shift+F10), which it selects first.
  void ShowRowMenu(const QPoint* viewport_pos);
  void CompareViewClick();
  void CopyToRightClick();
  void CopyToLeftClick();
  void SkipClick();
  void ConfigureCompareTool();
  // True when the window may close now; with a run going, asks whether to stop it and close.
  void FormCloseQuery(bool& can_close);

  TSyncOptions OptionsFromWindow() const;
  void OptionsToWindow(const TSyncOptions& options);
  // Options for a run of mode; false after an error box when they fail the checks.
  bool BuildOptions(TSyncMode mode, TSyncOptions* options);
  bool CanReusePrevious(const TSyncOptions& options) const;
  void StartRun(TSyncMode mode);
  void SetRunning(bool running);
  void ShowStatusLine(const TSyncSummary& summary);
  void RepaintThrottled();
  void UpdateCredsButton();
  void UpdateSortHeaders();
  // The text of a cell of the results list by display position.
  std::string CellText(int row, int column) const;

  // The row a row action works on: its display position and its pair of files. False when no
  // row is selected or it stands for no pair below the run's source folder.
  bool ResolveSelectedRow(int* row, ResolvedRow* resolved) const;
  void ExcludeFromPrevious(const std::string& rel_path);
  void SetRowAction(int row, const std::string& text, TRowCode code);
  // Starts the copy of the selected row's file to the right (or to the left) on a worker thread,
  // after the confirmation; the row's bar follows it through ManualCopyPercent.
  void ManualCopy(bool to_right);
  void ManualCopyPercent(int32_t percent);
  std::string SettingsFilePath() const;
  void LoadToolSettings();
  // False after an error box when the settings file cannot be written.
  bool SaveToolSettings();
  void LaunchCompareTool(const ResolvedRow& row);

  // State a test or the screenshot program reads.
  bool Running() const { return FRunThread != nullptr; }
  bool ManualCopyRunning() const { return FManualCopy != nullptr; }
  QMenu* RowMenu() const { return FRowMenu; }
  const std::string& ToolPath() const { return FToolPath; }
  const std::string& ToolArgs() const { return FToolArgs; }
  ResultsModel* Results() const { return FModel; }
  QString StatusLine() const;
  // Shows the rows and log lines that wait for the next throttled repaint.
  void FlushPending();
  const std::string& LogName() const { return FLogName; }
  const TSyncSummary& LastSummary() const { return FLastSummary; }
  bool HasStoredComparison() const { return FPrevValid; }
  // The previous comparison handed to the last run started (none when it scanned).
  bool LastRunReusedComparison() const { return FLastRunReused; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  void BrowseFolder(QLineEdit* edit, const char* title);
  ControlValues ReadControls() const;
  void WriteControls(const ControlValues& values);
  Credentials HeldCredentials() const;
  void ShowStatus(const std::string& text);
  void WatchRun();
  void FormDestroy();
  void BuildRowMenu();
  void ManualCopyFinished(int outcome, const QString& error);
  void SetManualCopyBusy(bool busy);
  void ReapChildren();

  // Run events.
  void RunLog(const std::string& line);
  void RunStatus(const std::string& text, const TSyncSummary& summary);
  void RunProgress(int32_t position, int32_t maximum);
  void RunFinished(const TSyncSummary& summary);
  // Writes the run's results for monitoring when the loaded profile names a metrics file.
  void WriteMetrics(const TSyncSummary& summary);
  bool RunAsk(const std::string& question);
  void RunTerminate();
  void RunRowAdded(int32_t row_no, TRowCode code, const std::string& side,
                   const std::string& status_text, const std::string& size_text,
                   const std::string& action_text, const std::string& full_path);
  void RunRowProgress(const std::string& full_path, int32_t percent);
  void RunRowResult(const std::string& full_path, const std::string& result, TRowCode code);

  // Controls, by their design names.
  QLineEdit* edtLeft = nullptr;
  QLineEdit* edtRight = nullptr;
  QLineEdit* edtLog = nullptr;
  QLineEdit* edtExclude = nullptr;
  QPushButton* btnBrowseLeft = nullptr;
  QPushButton* btnBrowseRight = nullptr;
  QPushButton* btnBrowseLog = nullptr;
  QGroupBox* grpOptions = nullptr;
  QCheckBox* chkOverwrite = nullptr;
  QCheckBox* chkPurge = nullptr;
  QCheckBox* chkEmptyDirs = nullptr;
  QCheckBox* chkVerify = nullptr;
  QCheckBox* chkCompareMD5 = nullptr;
  QCheckBox* chkIgnoreDate = nullptr;
  QCheckBox* chkIgnoreAge = nullptr;
  QCheckBox* chkShowSame = nullptr;
  QCheckBox* chkDelay = nullptr;
  QSpinBox* edtDays = nullptr;
  QLabel* lblDays = nullptr;
  QSpinBox* edtThreads = nullptr;
  QLabel* lblThreads = nullptr;
  QPushButton* btnCreds = nullptr;
  QPushButton* btnLoadProfile = nullptr;
  QPushButton* btnSaveProfile = nullptr;
  QPushButton* btnCompare = nullptr;
  QPushButton* btnSync = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnMirror = nullptr;
  QTableView* lvDiff = nullptr;
  QSplitter* splitLog = nullptr;
  QPlainTextEdit* memoLog = nullptr;
  QWidget* pnlProgress = nullptr;
  QLabel* lblCurrent = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnOpenReport = nullptr;
  QPushButton* btnOpenFolder = nullptr;

  Prompter* FPrompter;
  CredentialsPrompter* FCredsPrompter;
  FileSystem* FFs;
  std::unique_ptr<QtInvoker> FInvoker;
  ResultsModel* FModel = nullptr;
  QTimer FRunWatch;  // while running: shows pending rows and notices the end of the run thread

  std::unique_ptr<TSyncThread> FRunThread;
  bool FCloseAfterStop = false;
  bool FTearingDown = false;  // the window is being destroyed; events change nothing
  bool FRunFinishedSeen = false;
  TSyncSummary FLastSummary;
  std::string FSourceUser, FSourcePassword, FDestUser, FDestPassword;
  bool FAllowMassDeletion = false;  // from the last loaded profile; no control shows it
  std::string FMetricsFile;         // from the last loaded profile; no control shows it
  uint64_t FRunStartMs = 0;         // NowMs() when the present run started, for its metrics
  std::string FLogName;
  TSyncOptions FRunOptions;
  bool FPrevValid = false;
  bool FTakeEntries = false;  // the finished compare's lists become the stored comparison
  std::string FPrevKey;
  TEntryArray FPrevLeft, FPrevRight;
  int32_t FPrevLeftCount = 0, FPrevRightCount = 0;
  std::vector<std::string> FPrevUnlistedSource, FPrevUnlistedDest;
  bool FLastRunReused = false;
  uint64_t FLastRepaint = 0;
  QStringList FPendingLog;
  int FSortColumn = -1;
  bool FSortDescending = false;
  QStringList FColumnCaptions;

  // The results list's context menu.
  QMenu* FRowMenu = nullptr;
  QAction* FMenuCompareView = nullptr;
  QAction* FMenuCopyToRight = nullptr;
  QAction* FMenuCopyToLeft = nullptr;
  QAction* FMenuSkip = nullptr;
  QAction* FMenuConfigureTool = nullptr;
  std::string FToolPath;
  std::string FToolArgs;
  // The manual copy in progress: the arrival id of its row (-1: none; the id follows the row
  // through sorts), the job, and what its end reports.
  int32_t FManualCopyRow = -1;
  std::unique_ptr<ManualCopyJob> FManualCopy;
  struct ManualCopyPair {
    bool to_right = true;
    std::string source, dest, rel_path;
  } FManualCopyPair;
  // Compare programs started and not yet ended: waited for now and then, so that none stays
  // behind as a zombie; never stopped by the window.
  std::vector<pid_t> FChildren;
  QTimer FReaper;
};

}  // namespace zemlo::gui
