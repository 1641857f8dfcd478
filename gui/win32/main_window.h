// TMainWindow, the Win32 face of the window core: the main window with the controls, captions,
// names and layout of the window's design, wired to the core (RunCore for the run, ResultsStore
// for the list, the option table's binding, the texts and decisions of window_texts.h). It draws
// and wires; every decision is the core's. Its parts are files of their own: the results list
// (ResultsView), the filter bar, the log pane, the progress panel, the status bar, the option
// controls, the credentials dialog and the prompter. Window thread only.
#pragma once

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/compare_program.h"
#include "desktop/option_binding.h"
#include "desktop/overall_progress.h"
#include "desktop/prompter.h"
#include "desktop/results_store.h"
#include "desktop/run_core.h"
#include "desktop/window_settings.h"
#include "desktop/window_texts.h"
#include "gui/win32/creds_dialog.h"
#include "gui/win32/filter_bar.h"
#include "gui/win32/log_pane.h"
#include "gui/win32/option_controls.h"
#include "gui/win32/progress_panel.h"
#include "gui/win32/results_view.h"
#include "gui/win32/status_bar.h"
#include "gui/win32/win32_util.h"
#include "gui/win32/window_invoker.h"
#include "platform/file_system.h"
#include "platform/keyring.h"

namespace zemlo::win32 {

class TMainWindow final : private desktop::RunFace {
 public:
  // prompter answers every box and dialog, creds_prompter the credentials dialog; both must
  // outlive the window. settings_file: where the window remembers its folders and geometry
  // (empty: nothing is remembered).
  TMainWindow(desktop::Prompter* prompter, CredentialsPrompter* creds_prompter, FileSystem* fs,
              std::string settings_file);
  // A run still going is stopped and waited for.
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  // Creates the window (not shown yet). False when the system refused it.
  bool Create();
  void Show(int show_command);
  HWND window() const { return window_; }
  // The window posts WM_QUIT when it is destroyed (the program's window; not in tests).
  void QuitOnDestroy() { quit_on_destroy_ = true; }
  // The accelerators of the window's loop (Ctrl+F, Ctrl+1 ... Ctrl+7, the menu key's Shift+F10).
  HACCEL Accelerators() const { return accelerators_; }
  // Loads a profile as Load profile does, without its dialog (a .zmp the program was started
  // with).
  bool LoadProfileFile(const std::string& path);

  // State that no control shows, for tests.
  bool Running() const { return core_.Running(); }
  const TSyncSummary& LastSummary() const { return last_summary_; }
  const desktop::ResultsStore& Store() const { return store_; }
  // Shows the rows, texts and log lines that wait for the next repaint.
  void FlushPending();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  // Construction (main_layout.cpp: the controls in the tab order and their places).
  void BuildControls();
  void OrderControls();
  void Layout();
  int MinimumWidth() const;
  int MinimumHeight() const;
  void ApplyDpi(UINT dpi, const RECT* suggested);
  void InitControls();
  void ApplySettings();
  void SaveSettings();

  // Handlers of the controls, named after them.
  void OnCommand(int id, int code);
  // The folders, the options and the profile.
  void chkDelayClick();
  void BrowseFolder(HWND edit, const char* title);
  void btnCredsClick();
  void btnLoadProfileClick();
  void btnSaveProfileClick();
  // The run buttons.
  void btnCompareClick() { StartRun(TSyncMode::Compare); }
  void btnSyncClick();
  void btnStopClick();
  void btnMirrorClick();
  // Below the log.
  void btnExportClick();
  void btnOpenReportClick();
  void btnOpenFolderClick();
  void FilterChanged();
  bool FormCloseQuery();
  void OpenWithShell(const std::string& path, const char* what);
  void DropFiles(HDROP drop);

  // The results list's context menu (also on the menu key and Shift+F10).
  void ShowRowMenu(const POINT* screen_point);
  void RowMenuCommand(int item);
  bool ResolveSelectedRow(int* position, desktop::ResolvedRow* resolved) const;

  TSyncOptions OptionsFromWindow() const;
  void OptionsToWindow(const TSyncOptions& options);
  bool BuildOptions(TSyncMode mode, TSyncOptions* options);
  void StartRun(TSyncMode mode);
  void SetRunning(bool running);
  void ShowStatus(const std::string& text);
  void ShowActivity(const std::string& text);
  void WatchRun();
  void TearDown();

  // desktop::RunFace.
  void RunLog(const std::string& line) override;
  void RunStatus(const std::string& text, const TSyncSummary& summary) override;
  void RunRows(const std::vector<TRow>& rows) override;
  void RunProgress(int32_t position, int32_t maximum) override;
  void RunRowProgress(const std::string& full_path, int32_t percent) override;
  void RunRowResult(const std::string& full_path, const std::string& result,
                    TRowCode code) override;
  void RunRowNotDone(const std::string& full_path, const std::string& reason) override;
  bool RunAsk(const TQuestion& question) override;
  void RunFinished(const TSyncSummary& summary) override;
  void RunEnded() override;

  HWND Item(int id) const { return GetDlgItem(window_, id); }

  desktop::Prompter* prompter_;
  CredentialsPrompter* creds_prompter_;
  FileSystem* fs_;
  Keyring* keyring_;
  std::string settings_file_;
  HWND window_ = nullptr;
  UINT dpi_ = 96;
  FontSet fonts_;
  HACCEL accelerators_ = nullptr;
  HMENU row_menu_ = nullptr;
  bool quit_on_destroy_ = false;

  OptionControlSet options_;
  std::array<HWND, 4> folder_labels_{};
  FilterBar filter_bar_;
  desktop::ResultsStore store_;
  ResultsView results_{&store_};
  LogPane log_;
  ProgressPanel progress_;
  StatusBar status_;
  desktop::OverallProgress overall_;

  WindowInvoker invoker_;
  desktop::RunCore core_;
  std::unique_ptr<desktop::CompareProgram> compare_program_;
  int watch_interval_ = 0;  // the run's watch timer's interval now (0: off)

  // The splitter between the list and the log: the log's height, and a drag in progress.
  int log_height_ = 0;
  bool dragging_split_ = false;
  int drag_offset_ = 0;
  RECT split_rect_{};

  bool close_after_stop_ = false;
  bool close_question_open_ = false;
  std::optional<desktop::FinishedPlan> deferred_finish_;
  bool tearing_down_ = false;
  // Texts that wait for the next repaint, so that a run's burst of events sets each once.
  std::optional<std::string> pending_status_, pending_activity_;
  bool rows_changed_ = false;
  TSyncSummary last_summary_;
  desktop::Credentials creds_;
  bool allow_mass_deletion_ = false;
  std::string metrics_file_;
  std::string log_name_;
  std::string last_profile_;
  uint64_t run_start_ms_ = 0;
  desktop::WindowSettings settings_;
};

}  // namespace zemlo::win32
