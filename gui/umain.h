// TfrmMain, the desktop face: the window in which the user picks the folders and options, saves
// and loads profiles, runs a compare or a synchronize, follows it in the live log, the activity
// label, the progress bar and the counters line, and inspects the results list. It lays out the
// controls and wires them to its parts: the run (RunController), the option controls
// (OptionsForm), the compare program (CompareTool), CSV export and copies by hand
// (ManualCopyJob); the decisions live in window_logic and row_actions, what the progress says
// in desktop/progress_view. Each part of the window (folder rows, options, run buttons, results,
// log and status) is built by a function that returns its controls, and wired from those. A run's
// events are kept as they come and shown ten times a second. Window thread only.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/progress_view.h"
#include "gui/options_form.h"
#include "gui/prompter.h"
#include "gui/results_model.h"
#include "gui/row_actions.h"
#include "gui/window_logic.h"
#include "platform/keyring.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

class QCheckBox;
class QGridLayout;
class QStatusBar;
class QVBoxLayout;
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

class CompareTool;
class FlowLayout;
class ResultsFilterBar;
class ManualCopyJob;
class RunController;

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
  // A run or a manual copy still going is stopped and waited for here, so that nothing outlives
  // the window it reports to.
  ~TfrmMain() override;

  // State that no control shows, read by tests, the screenshot tool and the benchmark.
  bool Running() const;
  bool ManualCopyRunning() const { return manual_copy_ != nullptr; }
  const std::string& ToolPath() const;
  const std::string& ToolArgs() const;
  const std::string& LogName() const { return log_name_; }
  const TSyncSummary& LastSummary() const { return last_summary_; }
  bool HasStoredComparison() const;
  // The previous comparison handed to the last run started (none when it scanned).
  bool LastRunReusedComparison() const;
  // The options the controls and the held credentials make now.
  TSyncOptions OptionsFromWindow() const;
  // Makes saved and loaded profiles keep their keyring passwords in keyring instead of the
  // system's keyring; for tests.
  void SetKeyring(Keyring* keyring) { keyring_ = keyring; }
  // Shows the rows, row updates and log lines that wait for the next tick of the run's updates.
  void FlushPending();
  // The status line's text, as the status bar shows it and assistive tools read it.
  QString StatusText() const;
  // Loads the profile at path into the controls as Load profile does; false when it cannot be
  // loaded, after an error box (quiet: a line in the status line instead, and a warning of the
  // profile's there too).
  bool OpenProfile(const std::string& path, bool quiet = false);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildRowMenu();
  void ConnectRun();
  void InitControls();
  void TearDown();
  // The window's place, split, column widths, last profile and folders as the last start left
  // them in settings.ini; kept there again when the window closes.
  void RestoreState();
  void SaveState() const;
  // A folder dragged onto a folder's field (edit): its drag is taken and its drop fills the
  // field in. False for any other event, and for drags of something else than files.
  bool FolderFieldDrop(QLineEdit* edit, QEvent* event);

  // Handlers of the controls.
  void chkDelayClick();
  void BrowseFolder(QLineEdit* edit, const char* title);
  void btnMirrorClick();
  void btnSaveProfileClick();
  void btnLoadProfileClick();
  void btnCompareClick();
  void btnSyncClick();
  void btnStopClick();
  void btnCredsClick();
  // Edits the pattern lists in the filter dialog.
  void btnFiltersClick();
  void btnExportClick();
  void btnOpenReportClick();
  void btnOpenFolderClick();
  // Opens the held-versions dialog for the destination the window shows.
  void btnHeldVersionsClick();
  void lvDiffColumnClick(int column);
  // True when the window may close now; with a run going, asks whether to stop it and close.
  bool FormCloseQuery();

  // The results list's context menu and its items.
  void lvDiffMouseDown(Qt::MouseButton button, const QPoint& pos);
  // Opens the menu at a point of the list's viewport, or, with no point, below the current row
  // (the Menu key or Shift+F10), which it selects first.
  void ShowRowMenu(const QPoint* viewport_pos);
  void RowMenuPopup();
  void CompareViewClick();
  void SkipClick();

  void OptionsToWindow(const TSyncOptions& options);
  // Options for a run of mode; false after an error box when they fail the checks.
  bool BuildOptions(TSyncMode mode, TSyncOptions* options);
  void StartRun(TSyncMode mode);
  void SetRunning(bool running);
  void ShowStatus(const std::string& text);
  // The current-activity label's text.
  void ShowActivity(const QString& text);
  void ShowStatusLine(const TSyncSummary& summary);
  // Shows what the run's events left pending and the latest of its counters: the list's rows,
  // the log's lines, the activity, the status line, the bar and the title. A few times a second
  // while a run goes, whatever the rate of its events.
  void ShowLatest();
  // Sets the pending row percents and results in the list, telling its views once.
  void ApplyRowUpdates();
  // The bar at permille thousandths; busy below 0.
  void SetBar(int permille);
  // The path column takes the list's width left by the others, unless widths were chosen.
  void FitPathColumn();
  void SetProgressColumnShown(bool shown);
  static std::string BaseTitle();
  void UpdateCredsButton();
  void UpdateSortHeaders();
  // Opens a file or folder with the desktop's program for it; a message says so when there is
  // none. what names it in that message ("the report").
  void OpenWithDesktop(const std::string& path, const char* what);
  // The boxes that end a run (error box, result box) as the plan says.
  void ShowFinishedBoxes(const FinishedPlan& plan);
  // Places the window on the screen it opens on: designed size where it fits.
  void PlaceOnScreen();

  // Run events, from the RunController's signals.
  void RunLog(const std::string& line);
  void RunStatus(const std::string& text, const TSyncSummary& summary);
  void RunRowsAdded(const std::vector<TRow>& rows);
  void RunRowProgress(const std::string& full_path, int32_t percent);
  void RunRowResult(const std::string& full_path, const std::string& result, TRowCode code);
  void RunFinished(const TSyncSummary& summary);
  void RunAsk(const std::string& question, bool* yes);
  void RunEnded();
  // Writes the run's results for monitoring when the loaded profile names a metrics file.
  void WriteMetrics(const TSyncSummary& summary);

  // The position (among all rows) of the selected row, or -1.
  int SelectedPosition() const;
  // The row a row action works on: its display position and its pair of files. False when no
  // row is selected or it stands for no pair below the run's source folder.
  bool ResolveSelectedRow(int* row, ResolvedRow* resolved) const;
  void SetRowAction(int row, const std::string& text, TRowCode code);
  // Starts the copy of the selected row's file to the right (or to the left) on a worker thread,
  // after the confirmation; the row's bar follows it through ManualCopyPercent.
  void ManualCopy(bool to_right);
  void ManualCopyPercent(int32_t percent);
  void ManualCopyFinished(int outcome, const QString& error);
  void SetManualCopyBusy(bool busy);

  // The window's parts, as the functions that build them return them; every control is named
  // (objectName) as the tests and assistive tools know it.
  struct FolderRows {
    QGridLayout* layout = nullptr;
    QLabel* left_label = nullptr;
    QLabel* right_label = nullptr;
    QLabel* log_label = nullptr;
    QLabel* exclude_label = nullptr;
    QLineEdit* left = nullptr;       // edtLeft
    QLineEdit* right = nullptr;      // edtRight
    QLineEdit* log = nullptr;        // edtLog
    QLineEdit* exclude = nullptr;    // edtExclude
    QPushButton* filters = nullptr;  // btnFilters, beside it: the pattern lists' dialog
    // The pattern lists as stored (";"-separated): never shown, edited in the filter dialog.
    QLineEdit* exclude_patterns = nullptr;  // edtExcludePatterns
    QLineEdit* include_patterns = nullptr;  // edtIncludePatterns
    QPushButton* browse_left = nullptr;
    QPushButton* browse_right = nullptr;
    QPushButton* browse_log = nullptr;
    FlowLayout* profile_row = nullptr;
    QPushButton* creds = nullptr;
    QPushButton* load_profile = nullptr;
    QPushButton* save_profile = nullptr;
  };
  struct OptionControls {
    QGroupBox* group = nullptr;
    QCheckBox* overwrite = nullptr;
    QCheckBox* purge = nullptr;
    QCheckBox* detect_moves = nullptr;
    QCheckBox* empty_dirs = nullptr;
    QCheckBox* verify = nullptr;
    QCheckBox* compare_md5 = nullptr;
    QCheckBox* ignore_date = nullptr;
    QCheckBox* ignore_age = nullptr;
    QCheckBox* show_same = nullptr;
    QCheckBox* delay = nullptr;
    QSpinBox* days = nullptr;
    QCheckBox* hold_replaced = nullptr;  // enabled while delay is ticked
    QLabel* days_label = nullptr;
    QSpinBox* threads = nullptr;
    QLabel* threads_label = nullptr;
  };
  struct RunButtons {
    QVBoxLayout* layout = nullptr;
    QPushButton* compare = nullptr;
    QPushButton* sync = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* mirror = nullptr;
  };
  struct ResultsArea {
    QWidget* pane = nullptr;  // the filter bar above the list
    ResultsModel* model = nullptr;
    ResultsFilterBar* filter_bar = nullptr;
    QTableView* list = nullptr;            // lvDiff
    QPushButton* held_versions = nullptr;  // btnHeldVersions, beside the filter bar
  };
  struct LogAndStatus {
    QPlainTextEdit* log = nullptr;  // memoLog
    QWidget* panel = nullptr;       // pnlProgress: the activity, the bar and the log's buttons
    QLabel* current = nullptr;      // lblCurrent, the current activity
    QProgressBar* bar = nullptr;
    QPushButton* export_csv = nullptr;
    QPushButton* open_report = nullptr;
    QPushButton* open_folder = nullptr;
    QLabel* status = nullptr;   // lblStatus, the status line in the status bar
    QLabel* row_cap = nullptr;  // beside it when the list reached its row limit
  };

  static FolderRows BuildFolderRows(const OptionsForm& form, QWidget* parent);
  static OptionControls BuildOptionControls(const OptionsForm& form, QWidget* parent);
  static RunButtons BuildRunButtons(QWidget* parent);
  static ResultsArea BuildResultsArea(QObject* model_owner, QWidget* parent);
  static LogAndStatus BuildLogAndStatus(QWidget* parent, QStatusBar* status_bar);
  // The wiring of each part to the window's handlers.
  void WireFolderRows();
  void WireOptions();
  void WireRunButtons();
  void WireResults();
  void WireLogAndStatus();
  void ChainTabOrder();
  // The folder rows with their labels beside the fields, or (stacked) above them where the
  // window is too narrow for fields of a useful width beside the options.
  void ArrangeFolderRows(bool stacked);
  // The narrowest window in which the folder fields beside their labels keep a useful width.
  int SideBySideWidth() const;

  FolderRows folders_;
  OptionControls options_;
  RunButtons run_buttons_;
  ResultsArea results_;
  LogAndStatus log_;
  QSplitter* split_log_ = nullptr;
  bool folders_stacked_ = false;
  bool folders_arranged_ = false;

  // The results list's context menu.
  QMenu* row_menu_ = nullptr;
  QAction* menu_compare_view_ = nullptr;
  QAction* menu_copy_to_right_ = nullptr;
  QAction* menu_copy_to_left_ = nullptr;
  QAction* menu_skip_ = nullptr;
  QAction* menu_configure_tool_ = nullptr;

  Prompter* prompter_;
  CredentialsPrompter* creds_prompter_;
  FileSystem* fs_;
  Keyring* keyring_;  // where profiles keep passwords with "Keep passwords in the system keyring"
  std::unique_ptr<OptionsForm> options_form_;
  RunController* run_ = nullptr;
  CompareTool* compare_tool_ = nullptr;
  QTimer ui_timer_;  // while running: ShowLatest

  bool close_after_stop_ = false;
  // The "Stop it and exit?" question is open: the boxes of a run that ends meanwhile wait in
  // deferred_finish_ for the answer (No shows them, Yes closes without them).
  bool close_question_open_ = false;
  std::optional<FinishedPlan> deferred_finish_;
  bool tearing_down_ = false;  // the window is being destroyed; events change nothing
  TSyncSummary last_summary_;
  Credentials creds_;
  bool allow_mass_deletion_ = false;  // from the last loaded profile; no control shows it
  bool allow_mass_changes_ = false;   // from the last loaded profile; no control shows it
  std::string metrics_file_;          // from the last loaded profile; no control shows it
  uint64_t run_start_ms_ = 0;         // TickMs() when the present run started, for its metrics
  std::string log_name_;
  std::string last_profile_;  // the profile last loaded or saved
  int progress_column_width_ = DesignedColumnWidth(kColProgress);  // while the column is hidden
  bool progress_scrolled_ = false;  // the list was scrolled to show that column at its right end
  bool columns_chosen_ = false;     // widths kept from the last start or dragged by the user
  // What the run's events left for the next ShowLatest.
  QStringList pending_log_;
  std::optional<std::pair<std::string, TSyncSummary>> pending_status_;
  std::unordered_map<std::string, int32_t> pending_row_progress_;  // full path -> percent
  struct PendingRowResult {
    std::string path, result;
    TRowCode code;
  };
  std::vector<PendingRowResult> pending_row_results_;
  QString engine_activity_;  // what the run last said it does
  bool stopping_ = false;    // Stop was pressed: the activity says so until the run ends
  desktop::ProgressView progress_view_;
  int sort_column_ = -1;
  bool sort_descending_ = false;

  // The manual copy in progress: the arrival id of its row (-1: none; the id follows the row
  // through sorts), the job, and what its end reports.
  int32_t manual_copy_row_ = -1;
  int32_t selected_row_id_ = -1;  // the selected row's id while the filter rebuilds the list
  std::unique_ptr<ManualCopyJob> manual_copy_;
  struct ManualCopyPair {
    bool to_right = true;
    std::string source, dest, rel_path;
  } manual_copy_pair_;
};

}  // namespace zemlo::gui
