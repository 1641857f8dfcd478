// TMainWindow's construction and layout: the controls made in the tab order of the window's
// design (folders, profile buttons, options, run buttons, filter, list, log, progress buttons),
// and their places at the window's DPI: the folders with the options group and the run buttons
// above, the filter bar, the list and the log split by a handle, the progress panel and the
// status bar below.
#include <windows.h>
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "desktop/window_controls.h"
#include "gui/win32/control_ids.h"
#include "gui/win32/main_window.h"

namespace zemlo::win32 {

namespace {

// Design pixels, at 96 DPI.
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kRowHeight = 23;
constexpr int kBrowseWidth = 30;
constexpr int kButtonHeight = 26;
constexpr int kRunButtonWidth = 134;
constexpr int kRunButtonHeight = 34;
constexpr int kCheckRow = 22;
constexpr int kHoldIndent = 18;  // "Keep replaced versions" below "Delayed deletion"
constexpr int kSplitHeight = 5;
constexpr int kLeastEditWidth = 200;
constexpr int kLeastListHeight = 100;
constexpr int kLeastLogHeight = 60;
constexpr int kNumberWidth = 52;
constexpr int kSpinWidth = 18;

constexpr int kFolderButtonIds[] = {ids::btnBrowseLeft, ids::btnBrowseRight, ids::btnBrowseLog};
constexpr int kProfileButtonIds[] = {ids::btnCreds, ids::btnLoadProfile, ids::btnSaveProfile};
constexpr int kRunButtonIds[] = {ids::btnCompare, ids::btnSync, ids::btnStop, ids::btnMirror};
// The options group's two columns, top to bottom; the last row of each holds a number edit.
constexpr int kLeftOptions[] = {ids::chkOverwrite, ids::chkPurge, ids::chkDetectMoves,
                                ids::chkEmptyDirs, ids::chkVerify};
constexpr int kRightOptions[] = {ids::chkCompareMD5, ids::chkIgnoreDate, ids::chkIgnoreAge,
                                 ids::chkShowSame};

const desktop::OptionField& FieldOf(int id) {
  return desktop::kOptionFields[id - ids::kOptionBase];
}

}  // namespace

void TMainWindow::BuildControls() {
  HFONT font = fonts_.normal();
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  options_.Create(window_, font);
  // The pattern lists have no control of their own in this window yet (the Qt window edits them in
  // its filter dialog): their fields keep the loaded lists for a save, hidden and out of the Tab
  // order.
  for (int id : {ids::edtExcludePatterns, ids::edtIncludePatterns}) ShowWindow(Item(id), SW_HIDE);
  for (std::size_t row = 0; row < std::size(desktop::kFolderRows); ++row) {
    const desktop::FolderRowSpec& spec = desktop::kFolderRows[row];
    folder_labels_[row] = MakeChild(window_, L"STATIC", spec.label, WS_VISIBLE | SS_LEFT,
                                    ids::lblLeft + static_cast<int>(row), font);
    if (spec.browse == nullptr) continue;
    HWND browse = MakeChild(window_, L"BUTTON", "...", button, kFolderButtonIds[row], font);
    SetAccessibleName(browse, spec.browse_name);
  }
  for (std::size_t i = 0; i < std::size(desktop::kProfileButtons); ++i) {
    MakeChild(window_, L"BUTTON", desktop::kProfileButtons[i].caption, button, kProfileButtonIds[i],
              font);
  }
  MakeChild(window_, L"BUTTON", desktop::kOptionsCaption, WS_VISIBLE | BS_GROUPBOX, ids::grpOptions,
            font);
  MakeChild(window_, L"STATIC", desktop::kDaysLabel, WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE,
            ids::lblDays, font);
  MakeChild(window_, L"STATIC", desktop::kThreadsLabel, WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE,
            ids::lblThreads, font);
  for (std::size_t i = 0; i < std::size(desktop::kRunButtons); ++i) {
    MakeChild(window_, L"BUTTON", desktop::kRunButtons[i].caption, button, kRunButtonIds[i], font);
  }
  filter_bar_.Create(window_, fonts_);
  results_.Create(window_, ids::lvDiff, fonts_, dpi_, settings_.column_widths);
  log_.Create(window_, ids::memoLog, fonts_.fixed());
  progress_.Create(window_, fonts_);
  status_.Create(window_, ids::statusBar, font);
}

void TMainWindow::OrderControls() {
  // The z-order is the tab order, and a label comes right before the control its mnemonic
  // reaches.
  std::vector<int> order;
  for (std::size_t row = 0; row < std::size(desktop::kFolderRows); ++row) {
    order.push_back(ids::lblLeft + static_cast<int>(row));
    order.push_back(ids::OptionId(desktop::OptionFieldIndex(
        *std::find_if(std::begin(desktop::kOptionFields), std::end(desktop::kOptionFields),
                      [&](const desktop::OptionField& f) {
                        return std::string_view(f.control) == desktop::kFolderRows[row].edit;
                      }))));
    if (row < std::size(kFolderButtonIds)) order.push_back(kFolderButtonIds[row]);
  }
  order.insert(order.end(), std::begin(kProfileButtonIds), std::end(kProfileButtonIds));
  order.push_back(ids::grpOptions);
  order.insert(order.end(), std::begin(kLeftOptions), std::end(kLeftOptions));
  order.insert(order.end(), {ids::chkDelay, ids::edtDays, ids::edtDays + ids::kSpinOffset,
                             ids::lblDays, ids::chkHoldReplaced});
  order.insert(order.end(), std::begin(kRightOptions), std::end(kRightOptions));
  order.insert(order.end(), {ids::lblThreads, ids::edtThreads, ids::edtThreads + ids::kSpinOffset});
  order.insert(order.end(), std::begin(kRunButtonIds), std::end(kRunButtonIds));
  order.push_back(ids::lblFilterShow);
  for (std::size_t i = 0; i < std::size(desktop::kFilterSwitches); ++i) {
    order.push_back(ids::btnFilterNew + static_cast<int>(i));
  }
  order.insert(order.end(),
               {ids::edtFilter, ids::lvDiff, ids::memoLog, ids::lblCurrent, ids::pbProgress,
                ids::btnExport, ids::btnOpenReport, ids::btnOpenFolder, ids::statusBar});
  HWND previous = HWND_TOP;
  for (int id : order) {
    HWND control = Item(id);
    if (control == nullptr) continue;
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
}

namespace {

// The measured widths the layout needs, at the window's DPI.
struct Measures {
  int label = 0;     // the folder labels' column
  int left_col = 0;  // the options group's columns
  int right_col = 0;
  int group = 0;  // the options group's width
  int top = 0;    // the top panel's height
};

int CheckWidth(HWND control, HFONT font, UINT dpi) {
  return TextWidth(control, font, W(ControlText(control))) + Scale(24, dpi);
}

}  // namespace

int TMainWindow::MinimumWidth() const {
  const UINT dpi = dpi_;
  HFONT font = fonts_.normal();
  int label = 0;
  for (HWND l : folder_labels_) label = std::max(label, TextWidth(l, font, W(ControlText(l))));
  int left = 0, right = 0;
  for (int id : kLeftOptions) left = std::max(left, CheckWidth(Item(id), font, dpi));
  for (int id : kRightOptions) right = std::max(right, CheckWidth(Item(id), font, dpi));
  const int group = left + right + Scale(10 + 14 + 10, dpi);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, dpi);
  return label +
         Scale(kMargin * 2 + kGap * 2 + kBrowseWidth + kLeastEditWidth + 10 + 10 + kRunButtonWidth,
               dpi) +
         group + (frame.right - frame.left);
}

int TMainWindow::MinimumHeight() const {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, dpi_);
  return Scale(kMargin + 4 * kRunButtonHeight + 3 * kGap + 8 + kRowHeight + 4 + kLeastListHeight +
                   kSplitHeight + kLeastLogHeight + 4 + kButtonHeight + 4 + 22,
               dpi_) +
         (frame.bottom - frame.top);
}

void TMainWindow::Layout() {
  if (window_ == nullptr || status_.window() == nullptr) return;
  const UINT dpi = dpi_;
  auto px = [dpi](int design) { return Scale(design, dpi); };
  HFONT font = fonts_.normal();
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right, height = client.bottom - status_.Layout(dpi);

  Measures m;
  for (HWND l : folder_labels_) m.label = std::max(m.label, TextWidth(l, font, W(ControlText(l))));
  m.label += px(kGap);
  for (int id : kLeftOptions) m.left_col = std::max(m.left_col, CheckWidth(Item(id), font, dpi));
  m.left_col =
      std::max(m.left_col, CheckWidth(Item(ids::chkDelay), font, dpi) + px(kGap) +
                               px(kNumberWidth + kSpinWidth) + px(kGap) +
                               TextWidth(Item(ids::lblDays), font, W(desktop::kDaysLabel)));
  // "Keep replaced versions", a row of its own indented below "Delayed deletion", which it needs.
  m.left_col =
      std::max(m.left_col, px(kHoldIndent) + CheckWidth(Item(ids::chkHoldReplaced), font, dpi));
  for (int id : kRightOptions) m.right_col = std::max(m.right_col, CheckWidth(Item(id), font, dpi));
  m.group = m.left_col + m.right_col + px(10 + 14 + 10);
  const int group_height = px(20 + 7 * kCheckRow + 8);
  const int run_height = px(4 * kRunButtonHeight + 3 * kGap);
  const int folders_height = px(4 * (kRowHeight + kGap) + kButtonHeight);
  m.top = std::max({group_height, run_height, folders_height});

  HDWP defer = BeginDeferWindowPos(64);
  auto place = [&](HWND control, int x, int y, int w, int h) {
    defer = DeferWindowPos(defer, control, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                           SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const int top = px(kMargin);
  const int run_x = width - px(kMargin) - px(kRunButtonWidth);
  const int group_x = run_x - px(10) - m.group;
  const int folders_right = group_x - px(10);

  // The folder rows: label, edit, "..." (the exclusions' edit takes the button's place too).
  for (std::size_t row = 0; row < std::size(desktop::kFolderRows); ++row) {
    const int y = top + static_cast<int>(row) * px(kRowHeight + kGap);
    place(folder_labels_[row], px(kMargin), y + px(4), m.label, px(kRowHeight - 4));
    const int edit_x = px(kMargin) + m.label;
    HWND edit = Item(ControlIdOf(desktop::kFolderRows[row].edit));
    if (row < std::size(kFolderButtonIds)) {
      const int browse_x = folders_right - px(kBrowseWidth);
      place(edit, edit_x, y, browse_x - px(kGap) - edit_x, px(kRowHeight));
      place(Item(kFolderButtonIds[row]), browse_x, y, px(kBrowseWidth), px(kRowHeight));
    } else {
      place(edit, edit_x, y, folders_right - edit_x, px(kRowHeight));
    }
  }
  // The profile buttons below them, from the edits' left edge where they fit there, else from
  // the labels' (a narrow window); Credentials is as wide as its longer caption.
  {
    int widths[std::size(kProfileButtonIds)] = {};
    int total = 0;
    for (std::size_t i = 0; i < std::size(kProfileButtonIds); ++i) {
      HWND b = Item(kProfileButtonIds[i]);
      int w = TextWidth(b, font, W(ControlText(b))) + px(24);
      if (kProfileButtonIds[i] == ids::btnCreds) {
        w = std::max(w, TextWidth(b, font, L"Credentials (set)") + px(24));
      }
      widths[i] = std::max(w, px(100));
      total += widths[i] + (i > 0 ? px(kGap) : 0);
    }
    int x = px(kMargin) + m.label;
    if (x + total > folders_right) x = px(kMargin);
    const int y = top + 4 * px(kRowHeight + kGap);
    for (std::size_t i = 0; i < std::size(kProfileButtonIds); ++i) {
      place(Item(kProfileButtonIds[i]), x, y, widths[i], px(kButtonHeight));
      x += widths[i] + px(kGap);
    }
  }
  // The options group: two columns of check boxes; the last row of each holds a number edit.
  place(Item(ids::grpOptions), group_x, top - px(2), m.group, group_height);
  {
    const int col1 = group_x + px(10), col2 = col1 + m.left_col + px(14);
    const int y0 = top + px(16);
    for (std::size_t i = 0; i < std::size(kLeftOptions); ++i) {
      place(Item(kLeftOptions[i]), col1, y0 + static_cast<int>(i) * px(kCheckRow), m.left_col,
            px(kCheckRow - 2));
    }
    const int delay_y = y0 + 5 * px(kCheckRow);
    const int delay_width = CheckWidth(Item(ids::chkDelay), font, dpi);
    place(Item(ids::chkDelay), col1, delay_y, delay_width, px(kCheckRow - 2));
    const int days_x = col1 + delay_width + px(kGap);
    options_.PlaceNumber(&defer, FieldOf(ids::edtDays), days_x, delay_y - px(1), px(kNumberWidth),
                         px(kCheckRow), px(kSpinWidth));
    place(Item(ids::lblDays), days_x + px(kNumberWidth + kSpinWidth + kGap), delay_y,
          TextWidth(Item(ids::lblDays), font, W(desktop::kDaysLabel)) + px(4), px(kCheckRow - 2));
    place(Item(ids::chkHoldReplaced), col1 + px(kHoldIndent), delay_y + px(kCheckRow),
          m.left_col - px(kHoldIndent), px(kCheckRow - 2));
    for (std::size_t i = 0; i < std::size(kRightOptions); ++i) {
      place(Item(kRightOptions[i]), col2, y0 + static_cast<int>(i) * px(kCheckRow), m.right_col,
            px(kCheckRow - 2));
    }
    const int threads_label = TextWidth(Item(ids::lblThreads), font, L"Copy threads:") + px(4);
    place(Item(ids::lblThreads), col2, delay_y, threads_label, px(kCheckRow - 2));
    options_.PlaceNumber(&defer, FieldOf(ids::edtThreads), col2 + threads_label + px(kGap),
                         delay_y - px(1), px(kNumberWidth - 8), px(kCheckRow), px(kSpinWidth));
  }
  // The run buttons, stacked at the right.
  for (std::size_t i = 0; i < std::size(kRunButtonIds); ++i) {
    place(Item(kRunButtonIds[i]), run_x, top + static_cast<int>(i) * px(kRunButtonHeight + kGap),
          px(kRunButtonWidth), px(kRunButtonHeight));
  }

  // The filter bar, the list and the log with the split handle between them, the progress panel.
  const int filter_y = top + m.top + px(8);
  filter_bar_.Layout(&defer, px(kMargin), filter_y, width - px(kMargin), px(kRowHeight), dpi);
  const int panel_height = px(kButtonHeight + 8);
  const int panel_y = height - panel_height;
  const int list_y = filter_y + px(kRowHeight + 4);
  const int room = panel_y - list_y - px(kSplitHeight);
  const int log_height = std::clamp(log_height_, std::min(px(kLeastLogHeight), room / 2),
                                    std::max(px(kLeastLogHeight), room - px(kLeastListHeight)));
  const int list_height = room - log_height;
  place(results_.window(), px(kMargin), list_y, width - 2 * px(kMargin), list_height);
  split_rect_ = {px(kMargin), list_y + list_height, width - px(kMargin),
                 list_y + list_height + px(kSplitHeight)};
  place(log_.window(), px(kMargin), split_rect_.bottom, width - 2 * px(kMargin), log_height);
  progress_.Layout(&defer, px(kMargin), panel_y + px(4), width - px(kMargin), px(kButtonHeight),
                   dpi);
  EndDeferWindowPos(defer);
  InvalidateRect(window_, nullptr, TRUE);
}

void TMainWindow::ApplyDpi(UINT dpi, const RECT* suggested) {
  const UINT old_dpi = dpi_;
  dpi_ = dpi;
  fonts_.Make(dpi);
  HFONT font = fonts_.normal();
  EnumChildWindows(
      window_,
      [](HWND child, LPARAM font_param) -> BOOL {
        SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font_param), TRUE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font));
  SendMessageW(log_.window(), WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.fixed()), TRUE);
  results_.SetDpi(fonts_, old_dpi, dpi);
  log_height_ = MulDiv(log_height_, static_cast<int>(dpi), static_cast<int>(old_dpi));
  if (suggested != nullptr) {
    SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout();
}

}  // namespace zemlo::win32
