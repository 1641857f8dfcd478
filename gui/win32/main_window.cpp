#include "gui/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "base/text.h"
#include "desktop/csv_export.h"
#include "desktop/profile_actions.h"
#include "desktop/row_actions.h"
#include "desktop/sync_preview.h"
#include "desktop/window_controls.h"
#include "desktop/window_texts.h"
#include "gui/win32/control_ids.h"
#include "platform/clock.h"
#include "platform/xdg.h"

namespace zemlo::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ZemloMainWindow";
constexpr UINT_PTR kFlushTimer = 1;
constexpr UINT_PTR kWatchTimer = 2;
constexpr UINT_PTR kCompareProgramTimer = 3;
constexpr int kRepaintIntervalMs = 120;
// Accelerator commands: find (Ctrl+F), the row menu (Shift+F10), sort by a column (Ctrl+1...).
constexpr int kCmdFind = 1901;
constexpr int kCmdRowMenu = 1902;
constexpr int kCmdSortFirst = 1911;
constexpr int kSortKeys = 7;

bool RegisterWindowClass(WNDPROC proc) {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = kWindowClass;
  registered = RegisterClassExW(&wc) != 0;
  return registered;
}

}  // namespace

TMainWindow::TMainWindow(desktop::Prompter* prompter, CredentialsPrompter* creds_prompter,
                         FileSystem* fs, std::string settings_file)
    : prompter_(prompter),
      creds_prompter_(creds_prompter),
      fs_(fs),
      keyring_(Keyring::Default()),
      settings_file_(std::move(settings_file)),
      core_(fs, &invoker_, this) {
  compare_program_ = std::make_unique<desktop::CompareProgram>(
      prompter_, fs_, [this](const std::string& text) { ShowStatus(text); }, settings_file_);
}

TMainWindow::~TMainWindow() {
  TearDown();
  if (window_ != nullptr) DestroyWindow(window_);
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  if (row_menu_ != nullptr) DestroyMenu(row_menu_);
}

void TMainWindow::TearDown() {
  if (tearing_down_) return;
  tearing_down_ = true;
  // The run may be waiting on this thread right now: its events are served, no longer reaching
  // the window, until its thread has ended.
  core_.Shutdown([this](int timeout_ms) { invoker_.ServePending(timeout_ms); });
}

bool TMainWindow::Create() {
  if (!RegisterWindowClass(&TMainWindow::Proc)) return false;
  std::string error;
  if (!settings_file_.empty()) desktop::LoadWindowSettings(settings_file_, &settings_, &error);
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, kWindowClass,
                            W(desktop::WindowTitle()).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;
  invoker_.SetWindow(window_);
  dpi_ = WindowDpi(window_);
  fonts_.Make(dpi_);
  BuildControls();
  OrderControls();
  InitControls();
  ApplySettings();
  Layout();
  return true;
}

void TMainWindow::Show(int show_command) {
  ShowWindow(window_, settings_.maximized ? SW_SHOWMAXIMIZED : show_command);
  UpdateWindow(window_);
  SetFocus(Item(ids::edtLeft));
}

void TMainWindow::InitControls() {
  SetControlText(Item(ids::edtLog), DefaultLogFolder());
  chkDelayClick();
  EnableWindow(Item(ids::btnStop), FALSE);
  EnableWindow(Item(ids::btnExport), FALSE);
  EnableWindow(Item(ids::btnOpenReport), FALSE);
  SetControlText(Item(ids::btnCreds), desktop::CredsButtonCaption(creds_));
  ShowActivity("Idle.");
  ShowStatus(desktop::kReadyText);
  FlushPending();

  // The accelerators: Ctrl+F to the filter, Shift+F10 for the row menu, Ctrl+1 ... Ctrl+7 sort.
  std::vector<ACCEL> keys;
  keys.push_back({FVIRTKEY | FCONTROL, 'F', kCmdFind});
  keys.push_back({FVIRTKEY | FSHIFT, VK_F10, kCmdRowMenu});
  for (int c = 0; c < kSortKeys; ++c) {
    keys.push_back(
        {FVIRTKEY | FCONTROL, static_cast<WORD>('1' + c), static_cast<WORD>(kCmdSortFirst + c)});
  }
  accelerators_ = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));

  row_menu_ = CreatePopupMenu();
  for (std::size_t i = 0; i < std::size(desktop::kRowMenuItems); ++i) {
    const desktop::ButtonSpec& item = desktop::kRowMenuItems[i];
    if (item.name == nullptr) {
      AppendMenuW(row_menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(row_menu_, MF_STRING, ids::kRowMenuBase + i, W(item.caption).c_str());
    }
  }
}

void TMainWindow::ApplySettings() {
  if (!settings_.source.empty()) SetControlText(Item(ids::edtLeft), settings_.source);
  if (!settings_.destination.empty()) SetControlText(Item(ids::edtRight), settings_.destination);
  if (!settings_.log_folder.empty()) SetControlText(Item(ids::edtLog), settings_.log_folder);
  last_profile_ = settings_.last_profile;
  log_height_ = settings_.log_height > 0 ? settings_.log_height : Scale(176, dpi_);
  // The window opens where it was, when that is still on a screen, else at its designed size.
  HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  const RECT& work = info.rcWork;
  int left = 0, top = 0, width = 0, height = 0;
  desktop::PlaceWindow(settings_, Scale(1180, dpi_), Scale(760, dpi_), MinimumWidth(),
                       MinimumHeight(), work.left, work.top, work.right, work.bottom, &left, &top,
                       &width, &height);
  SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::SaveSettings() {
  if (settings_file_.empty()) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window_, &placement);
  desktop::WindowSettings s;
  s.last_profile = last_profile_;
  s.source = ControlText(Item(ids::edtLeft));
  s.destination = ControlText(Item(ids::edtRight));
  s.log_folder = ControlText(Item(ids::edtLog));
  s.left = placement.rcNormalPosition.left;
  s.top = placement.rcNormalPosition.top;
  s.width = placement.rcNormalPosition.right - placement.rcNormalPosition.left;
  s.height = placement.rcNormalPosition.bottom - placement.rcNormalPosition.top;
  s.maximized = placement.showCmd == SW_SHOWMAXIMIZED;
  s.log_height = log_height_;
  s.column_widths = results_.ColumnWidths(dpi_);
  std::string error;
  desktop::SaveWindowSettings(settings_file_, s, &error);
}

LRESULT CALLBACK TMainWindow::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    reinterpret_cast<TMainWindow*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kInvokeMessage) {
    invoker_.Drain();
    return 0;
  }
  if (progress_.TaskbarMessage() != 0 && message == progress_.TaskbarMessage()) {
    progress_.TaskbarReady();
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      LRESULT result = 0;
      if (header->idFrom == static_cast<UINT_PTR>(ids::lvDiff) && header->code == NM_RCLICK) {
        POINT at{};
        GetCursorPos(&at);
        ShowRowMenu(&at);
        return 0;
      }
      if (header->idFrom == static_cast<UINT_PTR>(ids::lvDiff) && header->code == LVN_KEYDOWN &&
          reinterpret_cast<NMLVKEYDOWN*>(lparam)->wVKey == VK_APPS) {
        ShowRowMenu(nullptr);
        return 0;
      }
      if (header->code == LVN_COLUMNCLICK) FlushPending();
      if (results_.OnNotify(header, &result)) return result;
      return 0;
    }
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wparam) == results_.window()) {
        const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ShowRowMenu(at.x == -1 && at.y == -1 ? nullptr : &at);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wparam == kFlushTimer) {
        if (!tearing_down_) FlushPending();
      } else if (wparam == kWatchTimer) {
        WatchRun();
      } else if (wparam == kCompareProgramTimer) {
        compare_program_->ReapEnded();
        if (!compare_program_->HasRunning()) KillTimer(window_, kCompareProgramTimer);
      }
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (!options_.Control(desktop::kOptionFields[0])) return 0;
      info->ptMinTrackSize.x = MinimumWidth();
      info->ptMinTrackSize.y = MinimumHeight();
      return 0;
    }
    case WM_DPICHANGED:
      ApplyDpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        POINT at{};
        GetCursorPos(&at);
        ScreenToClient(window_, &at);
        if (PtInRect(&split_rect_, at)) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
          return TRUE;
        }
      }
      break;
    case WM_LBUTTONDOWN: {
      const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (PtInRect(&split_rect_, at)) {
        dragging_split_ = true;
        drag_offset_ = at.y - split_rect_.top;
        SetCapture(window_);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (dragging_split_) {
        RECT log{};
        GetWindowRect(log_.window(), &log);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&log), 2);
        const int split_top = GET_Y_LPARAM(lparam) - drag_offset_;
        log_height_ = std::max(
            Scale(60, dpi_),
            static_cast<int>(log.bottom - split_top - (split_rect_.bottom - split_rect_.top)));
        Layout();
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_split_) {
        dragging_split_ = false;
        ReleaseCapture();
      }
      return 0;
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_CLOSE:
      if (FormCloseQuery()) DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      SaveSettings();
      KillTimer(window_, kFlushTimer);
      KillTimer(window_, kWatchTimer);
      TearDown();
      invoker_.SetWindow(nullptr);
      ReleaseAccessibleNames(window_);
      if (quit_on_destroy_) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void TMainWindow::OnCommand(int id, int code) {
  if (FilterBar::IsFilterCommand(id, code)) {
    FilterChanged();
    return;
  }
  if (id >= ids::kRowMenuBase &&
      id < ids::kRowMenuBase + static_cast<int>(std::size(desktop::kRowMenuItems))) {
    RowMenuCommand(id - ids::kRowMenuBase);
    return;
  }
  if (id >= kCmdSortFirst && id < kCmdSortFirst + kSortKeys) {
    FlushPending();
    results_.SortBy(id - kCmdSortFirst);
    return;
  }
  if (code != BN_CLICKED && id != kCmdFind && id != kCmdRowMenu) return;
  switch (id) {
    case kCmdFind:
      SetFocus(filter_bar_.text());
      SendMessageW(filter_bar_.text(), EM_SETSEL, 0, -1);
      break;
    case kCmdRowMenu:
      if (GetFocus() == results_.window()) ShowRowMenu(nullptr);
      break;
    case ids::btnBrowseLeft:
      BrowseFolder(Item(ids::edtLeft), desktop::kFolderRows[0].picker_title);
      break;
    case ids::btnBrowseRight:
      BrowseFolder(Item(ids::edtRight), desktop::kFolderRows[1].picker_title);
      break;
    case ids::btnBrowseLog:
      BrowseFolder(Item(ids::edtLog), desktop::kFolderRows[2].picker_title);
      break;
    case ids::btnCreds:
      btnCredsClick();
      break;
    case ids::btnLoadProfile:
      btnLoadProfileClick();
      break;
    case ids::btnSaveProfile:
      btnSaveProfileClick();
      break;
    case ids::btnCompare:
      btnCompareClick();
      break;
    case ids::btnSync:
      btnSyncClick();
      break;
    case ids::btnStop:
      btnStopClick();
      break;
    case ids::btnMirror:
      btnMirrorClick();
      break;
    case ids::btnExport:
      btnExportClick();
      break;
    case ids::btnOpenReport:
      btnOpenReportClick();
      break;
    case ids::btnOpenFolder:
      btnOpenFolderClick();
      break;
    case ids::chkDelay:
    case ids::chkPurge:
      chkDelayClick();
      break;
    default:
      break;
  }
}

void TMainWindow::chkDelayClick() {
  const bool on = SendMessageW(Item(ids::chkDelay), BM_GETCHECK, 0, 0) == BST_CHECKED;
  const bool idle = !core_.Running();
  EnableWindow(Item(ids::edtDays), on && idle);
  EnableWindow(Item(ids::edtDays + ids::kSpinOffset), on && idle);
  EnableWindow(Item(ids::lblDays), on && idle);
  EnableWindow(Item(ids::chkHoldReplaced), on && idle);
  // Moves are looked for among the files a purge would delete: without Purge there are none.
  const bool purge = SendMessageW(Item(ids::chkPurge), BM_GETCHECK, 0, 0) == BST_CHECKED;
  EnableWindow(Item(ids::chkDetectMoves), purge && idle);
}

void TMainWindow::BrowseFolder(HWND edit, const char* title) {
  const std::string text = ControlText(edit);
  const std::string start = !text.empty() && fs_->FolderExists(text) ? text : std::string();
  const std::optional<std::string> chosen = prompter_->PickFolder(title, start);
  if (chosen) SetControlText(edit, desktop::PickedFolderText(*chosen));
}

void TMainWindow::btnMirrorClick() {
  for (int id : {ids::chkOverwrite, ids::chkPurge, ids::chkEmptyDirs}) {
    SendMessageW(Item(id), BM_SETCHECK, BST_CHECKED, 0);
  }
  chkDelayClick();
  ShowStatus(desktop::kMirrorAppliedText);
}

void TMainWindow::btnSaveProfileClick() {
  const std::optional<std::string> path = prompter_->SaveFile(desktop::SaveProfileDialog());
  if (!path) return;
  std::string status, error;
  if (!desktop::SaveWindowProfile(*path, OptionsFromWindow(), creds_.use_keyring, keyring_,
                                  &log_name_, &status, &error)) {
    prompter_->Message("Zemlo", error, desktop::BoxIcon::kError);
    return;
  }
  last_profile_ = *path;
  ShowStatus(status);
}

void TMainWindow::btnLoadProfileClick() {
  desktop::FileDialogSpec spec = desktop::LoadProfileDialog();
  spec.file_name = last_profile_;
  const std::optional<std::string> path = prompter_->OpenFile(spec);
  if (path) LoadProfileFile(*path);
}

bool TMainWindow::LoadProfileFile(const std::string& path) {
  desktop::LoadedProfile loaded;
  std::string error;
  if (!desktop::LoadWindowProfile(path, keyring_, &loaded, &error)) {
    prompter_->Message("Zemlo", error, desktop::BoxIcon::kError);
    return false;
  }
  // Said once, when the profile is loaded, not again on each of its runs.
  if (!loaded.warning.empty())
    prompter_->Message("Zemlo", loaded.warning, desktop::BoxIcon::kWarning);
  OptionsToWindow(loaded.options);
  creds_.use_keyring = loaded.use_keyring;
  allow_mass_deletion_ = loaded.options.AllowMassDeletion;
  metrics_file_ = loaded.options.MetricsFile;
  log_name_ = loaded.log_name;
  last_profile_ = path;
  ShowStatus(loaded.status);
  return true;
}

TSyncOptions TMainWindow::OptionsFromWindow() const {
  TSyncOptions options = desktop::OptionsFromWindow(options_.Read(), creds_, allow_mass_deletion_);
  options.MetricsFile = metrics_file_;
  return options;
}

void TMainWindow::OptionsToWindow(const TSyncOptions& options) {
  desktop::ControlValues values = options_.Read();
  desktop::OptionsToWindow(options, &values, &creds_);
  options_.Write(values);
  chkDelayClick();
  SetControlText(Item(ids::btnCreds), desktop::CredsButtonCaption(creds_));
}

bool TMainWindow::BuildOptions(TSyncMode mode, TSyncOptions* options) {
  std::string message;
  if (desktop::BuildOptions(options_.Read(), creds_, mode, log_name_, DefaultLogFolder(),
                            allow_mass_deletion_, options, &message, fs_)) {
    options->MetricsFile = metrics_file_;
    return true;
  }
  prompter_->Message("Zemlo", message, desktop::BoxIcon::kError);
  return false;
}

void TMainWindow::btnSyncClick() {
  if (core_.Running()) return;
  TSyncOptions options;
  if (!BuildOptions(TSyncMode::Synchronize, &options)) return;
  FlushPending();
  const bool reuse = core_.CanReuse(options);
  // Enter cancels.
  if (desktop::AskYesNo(*prompter_, "Zemlo - confirm synchronize",
                        desktop::SyncConfirmationText(
                            options, reuse, desktop::SyncPreviewOf(store_, options, reuse)),
                        desktop::BoxIcon::kWarning, /*enter_means_yes=*/false, "Synchronize",
                        "Cancel")) {
    StartRun(TSyncMode::Synchronize);
  } else {
    ShowActivity("Synchronize cancelled.");
    ShowStatus("Synchronize cancelled by user. Nothing was changed.");
    FlushPending();
  }
}

void TMainWindow::StartRun(TSyncMode mode) {
  if (core_.Running()) return;
  TSyncOptions options;
  if (!BuildOptions(mode, &options)) return;
  store_.Clear();
  filter_bar_.Reset();
  store_.SetFilter(filter_bar_.Filter());
  results_.Refresh(true);
  filter_bar_.UpdateCounts(store_);
  status_.SetNote("");
  log_.Clear();
  EnableWindow(Item(ids::btnExport), FALSE);
  EnableWindow(Item(ids::btnOpenReport), FALSE);
  last_summary_ = TSyncSummary{};
  overall_.Clear();
  run_start_ms_ = TickMs();
  SetRunning(true);
  ShowActivity("Starting...");
  if (!core_.Start(options)) {
    SetRunning(false);
    ShowActivity("Could not complete -- see the log below.");
    FlushPending();
    prompter_->Message("Zemlo", "The run could not be started.", desktop::BoxIcon::kError);
    return;
  }
  SetTimer(window_, kFlushTimer, kRepaintIntervalMs, nullptr);
  WatchRun();
}

void TMainWindow::WatchRun() {
  if (core_.Running() && core_.CheckEnded()) return;  // RunEnded has stopped the timer
  if (!core_.Running()) return;
  const int interval = core_.WatchIntervalMs();
  if (interval != watch_interval_) {
    watch_interval_ = interval;
    SetTimer(window_, kWatchTimer, static_cast<UINT>(interval), nullptr);
  }
}

void TMainWindow::SetRunning(bool running) {
  const BOOL idle = running ? FALSE : TRUE;
  for (int id : {ids::btnCompare, ids::btnSync, ids::btnMirror, ids::edtLeft, ids::edtRight,
                 ids::edtLog, ids::edtExclude, ids::btnBrowseLeft, ids::btnBrowseRight,
                 ids::btnBrowseLog, ids::btnLoadProfile, ids::btnSaveProfile, ids::btnCreds,
                 ids::grpOptions, ids::lblThreads}) {
    EnableWindow(Item(id), idle);
  }
  for (const desktop::OptionField& field : desktop::kOptionFields) {
    EnableWindow(options_.Control(field), idle);
    if (options_.Spin(field) != nullptr) EnableWindow(options_.Spin(field), idle);
  }
  EnableWindow(Item(ids::btnStop), running ? TRUE : FALSE);
  progress_.SetRunning(running);
  if (!running) chkDelayClick();
  // The focus never stays on a control that was just disabled.
  HWND focus = GetFocus();
  if (running && focus != nullptr && !IsWindowEnabled(focus)) SetFocus(Item(ids::btnStop));
}

void TMainWindow::btnStopClick() {
  if (!core_.Running()) return;
  core_.Stop();
  EnableWindow(Item(ids::btnStop), FALSE);
  ShowActivity("Stopping...");
}

bool TMainWindow::FormCloseQuery() {
  if (!core_.Running()) return true;
  if (close_after_stop_) return false;  // already stopping to close
  // The run goes on while the question waits; if it ends meanwhile, its boxes wait for the
  // answer.
  close_question_open_ = true;
  const bool yes = desktop::AskYesNo(*prompter_, "Zemlo", desktop::kStopAndExitQuestion);
  close_question_open_ = false;
  std::optional<desktop::FinishedPlan> deferred = std::move(deferred_finish_);
  deferred_finish_.reset();
  if (!yes) {
    if (deferred) desktop::ShowFinishedBoxes(*prompter_, *deferred);
    return false;
  }
  if (!core_.Running()) return true;  // ended while asked: close now
  close_after_stop_ = true;
  core_.Stop();
  EnableWindow(Item(ids::btnStop), FALSE);
  ShowActivity("Stopping, the program will close shortly...");
  return false;
}

void TMainWindow::ShowStatus(const std::string& text) { pending_status_ = text; }

void TMainWindow::ShowActivity(const std::string& text) { pending_activity_ = text; }

void TMainWindow::FlushPending() {
  if (window_ == nullptr) return;
  if (store_.HasPendingRows()) {
    store_.Flush();
    rows_changed_ = true;
  }
  if (rows_changed_) {
    rows_changed_ = false;
    results_.Refresh(false);
    InvalidateRect(results_.window(), nullptr, FALSE);
    filter_bar_.UpdateCounts(store_);
  }
  log_.Flush();
  if (pending_status_) status_.SetText(*pending_status_);
  if (pending_activity_) progress_.SetActivity(*pending_activity_);
  pending_status_.reset();
  pending_activity_.reset();
  if (overall_.Known()) progress_.SetValue(overall_.Value(), overall_.Maximum());
}

void TMainWindow::FilterChanged() {
  FlushPending();
  const int selected = results_.SelectedPosition();
  const int32_t selected_id = selected >= 0 ? store_.Row(selected).id : -1;
  if (!store_.SetFilter(filter_bar_.Filter())) return;
  results_.Refresh(true);
  if (selected_id >= 0) {
    const int view_row = store_.ShownRowOfPosition(store_.PositionOfRowId(selected_id));
    if (view_row >= 0) results_.SelectShownRow(view_row);
  }
  status_.SetNote(desktop::ShownRowsText(store_.ShownCount(), store_.RowTotal()));
}

// --- The run's events ------------------------------------------------------------------------

void TMainWindow::RunLog(const std::string& line) {
  if (!tearing_down_) log_.Queue(line);
}

void TMainWindow::RunStatus(const std::string& text, const TSyncSummary& summary) {
  if (tearing_down_) return;
  ShowActivity(text);
  ShowStatus(desktop::StatusLineText(summary));
}

void TMainWindow::RunRows(const std::vector<TRow>& rows) {
  if (tearing_down_) return;
  for (const TRow& row : rows) store_.AddRow(row);
  if (store_.RowTotal() >= kMaxRows) status_.SetNote(desktop::RowCapText());
}

void TMainWindow::RunProgress(int32_t position, int32_t maximum) {
  if (!tearing_down_) overall_.SetFiles(position, maximum);
}

void TMainWindow::RunRowProgress(const std::string& full_path, int32_t percent) {
  if (tearing_down_) return;
  overall_.SetFilePercent(full_path, percent);
  results_.ShowProgressColumn(true);
  if (store_.SetRowProgress(full_path, percent) >= 0) rows_changed_ = true;
}

void TMainWindow::RunRowResult(const std::string& full_path, const std::string& result,
                               TRowCode code) {
  if (tearing_down_) return;
  overall_.EndFile(full_path);
  if (store_.SetRowResult(full_path, result, static_cast<int32_t>(code)) >= 0) rows_changed_ = true;
}

void TMainWindow::RunRowNotDone(const std::string& full_path, const std::string& reason) {
  if (tearing_down_) return;
  if (store_.SetRowNotDone(full_path, reason) >= 0) rows_changed_ = true;
}

bool TMainWindow::RunAsk(const TQuestion& question) {
  if (tearing_down_) return false;  // nobody is there to answer
  FlushPending();
  // The questions of a run guard against deletions: Enter and Escape both answer No.
  return desktop::AskYesNo(*prompter_, "Zemlo - please confirm", question.Text,
                           desktop::BoxIcon::kWarning);
}

void TMainWindow::RunFinished(const TSyncSummary& summary) {
  if (tearing_down_) return;
  last_summary_ = summary;
  FlushPending();
  EnableWindow(Item(ids::btnExport), store_.RowTotal() > 0 ? TRUE : FALSE);
  EnableWindow(Item(ids::btnOpenReport),
               !summary.ReportFile.empty() && IsFile(summary.ReportFile) ? TRUE : FALSE);
  ShowStatus(desktop::StatusLineText(summary));
  const std::string metrics_warning =
      desktop::WriteWindowRunMetrics(core_.RunOptions(), log_name_, summary,
                                     static_cast<double>(TickMs() - run_start_ms_) / 1000.0);
  if (!metrics_warning.empty()) log_.Queue(metrics_warning);
  overall_.EndAllFiles();
  results_.ShowProgressColumn(false);
  for (int position : store_.MarkUnfinished(summary, core_.QuestionDeclined())) {
    results_.RowChanged(position);
  }
  // The list keeps the order the user chose, also for the rows of this run.
  results_.Resort();
  const desktop::FinishedPlan plan = desktop::PlanFinished(
      summary, core_.RunOptions(), close_after_stop_, core_.QuestionDeclined());
  ShowActivity(plan.caption);
  if (plan.log_file_line) log_.Queue("Log file: " + summary.LogFile);
  FlushPending();
  if (close_question_open_) {
    deferred_finish_ = plan;
  } else {
    desktop::ShowFinishedBoxes(*prompter_, plan);
  }
}

void TMainWindow::RunEnded() {
  KillTimer(window_, kFlushTimer);
  KillTimer(window_, kWatchTimer);
  watch_interval_ = 0;
  if (tearing_down_) return;
  FlushPending();
  SetRunning(false);
  if (close_after_stop_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

// --- Buttons below the log -----------------------------------------------------------------

void TMainWindow::btnCredsClick() {
  desktop::Credentials creds = creds_;
  if (!creds_prompter_->Edit(window_, &creds)) return;
  creds_ = desktop::AcceptedCredentials(creds);
  SetControlText(Item(ids::btnCreds), desktop::CredsButtonCaption(creds_));
  ShowStatus(desktop::CredentialsUpdatedText(creds_.use_keyring));
  FlushPending();
}

void TMainWindow::btnExportClick() {
  FlushPending();
  if (const std::optional<std::string> status =
          desktop::ExportResultsCsv(*prompter_, store_, LocalNow())) {
    ShowStatus(*status);
    FlushPending();
  }
}

void TMainWindow::OpenWithShell(const std::string& path, const char* what) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(window_, L"open", W(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return;
  prompter_->Message("Zemlo",
                     std::string("Could not open ") + what +
                         ": no program to open it is set up on this desktop.\r\n" + path,
                     desktop::BoxIcon::kWarning);
}

void TMainWindow::btnOpenReportClick() {
  const std::string& report = last_summary_.ReportFile;
  if (report.empty() || !IsFile(report)) return;
  OpenWithShell(report, "the report");
}

void TMainWindow::btnOpenFolderClick() {
  std::string folder = TrimText(ControlText(Item(ids::edtLog)));
  if (folder.empty()) folder = DefaultLogFolder();
  if (fs_->FolderExists(folder)) {
    OpenWithShell(folder, "the log folder");
  } else {
    prompter_->Message("Zemlo", "The log folder does not exist yet:\r\n" + folder,
                       desktop::BoxIcon::kInformation);
  }
}

void TMainWindow::DropFiles(HDROP drop) {
  // A folder dropped onto a folder field fills it; a profile dropped anywhere loads it.
  POINT at{};
  DragQueryPoint(drop, &at);
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  std::wstring name(length + 1, L'\0');
  DragQueryFileW(drop, 0, name.data(), length + 1);
  name.resize(length);
  DragFinish(drop);
  const std::string path = U(name);
  if (core_.Running() || path.empty()) return;
  if (fs_->FolderExists(path)) {
    for (int id : {ids::edtLeft, ids::edtRight, ids::edtLog}) {
      RECT rect{};
      GetWindowRect(Item(id), &rect);
      MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&rect), 2);
      if (PtInRect(&rect, at)) {
        SetControlText(Item(id), desktop::PickedFolderText(path));
        return;
      }
    }
  } else if (path.size() > 4 &&
             SameTextIgnoringAsciiCase(std::string_view(path).substr(path.size() - 4), ".zmp")) {
    LoadProfileFile(path);
  }
}

// --- The results list's context menu -------------------------------------------------------

void TMainWindow::ShowRowMenu(const POINT* screen_point) {
  FlushPending();
  POINT at{};
  if (screen_point != nullptr) {
    at = *screen_point;
  } else {
    // From the keyboard: below the current row, which is selected first.
    int view_row = ListView_GetNextItem(results_.window(), -1, LVNI_FOCUSED);
    if (view_row < 0) view_row = ListView_GetNextItem(results_.window(), -1, LVNI_SELECTED);
    RECT rect{};
    if (view_row >= 0) {
      results_.SelectShownRow(view_row);
      ListView_GetItemRect(results_.window(), view_row, &rect, LVIR_BOUNDS);
    }
    at = {rect.left, rect.bottom};
    ClientToScreen(results_.window(), &at);
  }
  const int position = results_.SelectedPosition();
  const bool row_selected = position >= 0;
  const TEntryStatus status = row_selected ? store_.Row(position).row.Status : TEntryStatus::Same;
  const desktop::RowMenuState state =
      desktop::RowMenuEnabling(!core_.Running(), row_selected, status, core_.HasComparison());
  const bool enabled[] = {state.compare_view, false, state.copy_to_right, state.copy_to_left,
                          state.skip,         false, state.configure_tool};
  for (std::size_t i = 0; i < std::size(desktop::kRowMenuItems); ++i) {
    if (desktop::kRowMenuItems[i].name == nullptr) continue;
    EnableMenuItem(row_menu_, ids::kRowMenuBase + static_cast<UINT>(i),
                   MF_BYCOMMAND | (enabled[i] ? MF_ENABLED : MF_GRAYED));
  }
  TrackPopupMenu(row_menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_,
                 nullptr);
}

bool TMainWindow::ResolveSelectedRow(int* position, desktop::ResolvedRow* resolved) const {
  *resolved = desktop::ResolvedRow{};
  *position = results_.SelectedPosition();
  if (*position < 0) return false;
  return desktop::ResolveRowPaths(store_.CellText(*position, desktop::kColStatus),
                                  store_.CellText(*position, desktop::kColPath),
                                  core_.RunOptions().Source, core_.RunOptions().Destination,
                                  resolved);
}

void TMainWindow::RowMenuCommand(int item) {
  const std::string_view name = desktop::kRowMenuItems[item].name;
  if (name == "FMenuConfigureTool") {
    compare_program_->Configure();
    FlushPending();
    return;
  }
  int position = -1;
  desktop::ResolvedRow resolved;
  if (core_.Running() || !ResolveSelectedRow(&position, &resolved)) return;
  if (name == "FMenuCompareView") {
    if (compare_program_->Launch(resolved, core_.RunOptions().Source,
                                 core_.RunOptions().Destination)) {
      SetTimer(window_, kCompareProgramTimer, 1000, nullptr);
    }
  } else if (name == "FMenuSkip") {
    core_.ExcludeFromComparison(resolved.rel_path);
    store_.SetRowAction(position, desktop::kSkippedText, static_cast<int32_t>(TRowCode::Same));
    results_.RowChanged(position);
    ShowStatus("Skipped " + resolved.rel_path + " -- excluded from the sync queue.");
    log_.Queue("Skip (excluded from sync): " + resolved.rel_path);
  } else {
    prompter_->Message("Zemlo",
                       "Copying a single file by hand is not available in this window yet; "
                       "synchronize, or copy it in Explorer.",
                       desktop::BoxIcon::kInformation);
  }
  FlushPending();
}

}  // namespace zemlo::win32
