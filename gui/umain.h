// TfrmMain, the desktop face: the window in which the user picks the folders and options, saves
// and loads profiles, runs a compare or a synchronize, follows it in the live log, the activity
// label, the progress bar and the counters line, and inspects the results list. It lays out the
// controls and wires them to its parts: the run (RunController), the option controls
// (OptionsForm), the compare program (CompareTool), CSV export and copies by hand
// (ManualCopyJob); the decisions live in window_logic and row_actions. Window thread only.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/options_form.h"
#include "gui/prompter.h"
#include "gui/results_model.h"
#include "gui/row_actions.h"
#include "gui/window_logic.h"
#include "platform/keyring.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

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

class CompareTool;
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
  // Shows the rows and log lines that wait for the next throttled repaint.
  void FlushPending();
  // The status line's text, as the status bar shows it and assistive tools read it.
  QString StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildRowMenu();
  void ConnectRun();
  void InitControls();
  void TearDown();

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
  void btnExportClick();
  void btnOpenReportClick();
  void btnOpenFolderClick();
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
  void RepaintThrottled();
  void UpdateCredsButton();
  void UpdateSortHeaders();
  // Opens a file or folder with the desktop's program for it; a message says so when there is
  // none. what names it in that message ("the report").
  void OpenWithDesktop(const std::string& path, const char* what);
  // The overall bar: the finished files plus the part done of each file being copied.
  void ShowOverallProgress();
  // The boxes that end a run (error box, result box) as the plan says.
  void ShowFinishedBoxes(const FinishedPlan& plan);
  // Places the window on the screen it opens on: designed size where it fits.
  void PlaceOnScreen();

  // Run events, from the RunController's signals.
  void RunLog(const std::string& line);
  void RunStatus(const std::string& text, const TSyncSummary& summary);
  void RunProgress(int32_t position, int32_t maximum);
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

  // Controls, named after their object names.
  QLineEdit* edt_left_ = nullptr;
  QLineEdit* edt_right_ = nullptr;
  QLineEdit* edt_log_ = nullptr;
  QLineEdit* edt_exclude_ = nullptr;
  QPushButton* btn_browse_left_ = nullptr;
  QPushButton* btn_browse_right_ = nullptr;
  QPushButton* btn_browse_log_ = nullptr;
  QGroupBox* grp_options_ = nullptr;
  QCheckBox* chk_overwrite_ = nullptr;
  QCheckBox* chk_purge_ = nullptr;
  QCheckBox* chk_detect_moves_ = nullptr;
  QCheckBox* chk_empty_dirs_ = nullptr;
  QCheckBox* chk_verify_ = nullptr;
  QCheckBox* chk_compare_md5_ = nullptr;
  QCheckBox* chk_ignore_date_ = nullptr;
  QCheckBox* chk_ignore_age_ = nullptr;
  QCheckBox* chk_show_same_ = nullptr;
  QCheckBox* chk_delay_ = nullptr;
  QSpinBox* edt_days_ = nullptr;
  QLabel* lbl_days_ = nullptr;
  QSpinBox* edt_threads_ = nullptr;
  QLabel* lbl_threads_ = nullptr;
  QPushButton* btn_creds_ = nullptr;
  QPushButton* btn_load_profile_ = nullptr;
  QPushButton* btn_save_profile_ = nullptr;
  QPushButton* btn_compare_ = nullptr;
  QPushButton* btn_sync_ = nullptr;
  QPushButton* btn_stop_ = nullptr;
  QPushButton* btn_mirror_ = nullptr;
  QTableView* lv_diff_ = nullptr;
  ResultsFilterBar* filter_bar_ = nullptr;
  QSplitter* split_log_ = nullptr;
  QPlainTextEdit* memo_log_ = nullptr;
  QWidget* pnl_progress_ = nullptr;
  QLabel* lbl_current_ = nullptr;
  QProgressBar* pb_progress_ = nullptr;
  QLabel* lbl_status_ = nullptr;   // the status line, in the status bar
  QLabel* lbl_row_cap_ = nullptr;  // beside it when the list reached its row limit
  QPushButton* btn_export_ = nullptr;
  QPushButton* btn_open_report_ = nullptr;
  QPushButton* btn_open_folder_ = nullptr;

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
  ResultsModel* model_ = nullptr;
  std::unique_ptr<OptionsForm> options_form_;
  RunController* run_ = nullptr;
  CompareTool* compare_tool_ = nullptr;
  QTimer flush_timer_;  // while running: shows pending rows and log lines

  bool close_after_stop_ = false;
  // The "Stop it and exit?" question is open: the boxes of a run that ends meanwhile wait in
  // deferred_finish_ for the answer (No shows them, Yes closes without them).
  bool close_question_open_ = false;
  std::optional<FinishedPlan> deferred_finish_;
  bool tearing_down_ = false;  // the window is being destroyed; events change nothing
  TSyncSummary last_summary_;
  Credentials creds_;
  bool allow_mass_deletion_ = false;  // from the last loaded profile; no control shows it
  std::string metrics_file_;          // from the last loaded profile; no control shows it
  uint64_t run_start_ms_ = 0;         // NowMs() when the present run started, for its metrics
  std::string log_name_;
  uint64_t last_repaint_ = 0;
  int32_t progress_position_ = 0, progress_maximum_ = 0;   // the run's last progress event
  std::unordered_map<std::string, int32_t> copy_percent_;  // files being copied: their percent
  QStringList pending_log_;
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
