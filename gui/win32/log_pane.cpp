#include "gui/win32/log_pane.h"

#include <commctrl.h>

#include "desktop/window_controls.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

namespace {

// The edit keeps this much text; the oldest lines go first when it is full.
constexpr int kMaxChars = 4 * 1024 * 1024;

// A multi-line edit asks for every key, Tab too; the log holds no tabs to type, so Tab and
// Shift+Tab go on to the next control, as everywhere else in the window.
LRESULT CALLBACK LeaveByTab(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                            DWORD_PTR) {
  const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
  if (message == WM_GETDLGCODE)
    return result & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

}  // namespace

HWND LogPane::Create(HWND parent, int id, HFONT fixed_font) {
  edit_ = MakeChild(parent, L"EDIT", "",
                    WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                        ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                    id, fixed_font, WS_EX_CLIENTEDGE);
  SendMessageW(edit_, EM_SETLIMITTEXT, kMaxChars, 0);
  SetWindowSubclass(edit_, &LeaveByTab, 1, 0);
  SetAccessibleName(edit_, desktop::kLogName);
  return edit_;
}

void LogPane::Queue(const std::string& line) {
  if (!pending_.empty() || GetWindowTextLengthW(edit_) > 0) pending_ += L"\r\n";
  pending_ += W(line);
}

void LogPane::Flush() {
  if (pending_.empty()) return;
  const int length = GetWindowTextLengthW(edit_);
  if (length + static_cast<int>(pending_.size()) > kMaxChars) {
    // Drops the older half, at a line's start.
    SendMessageW(
        edit_, EM_SETSEL, 0,
        SendMessageW(edit_, EM_LINEINDEX, SendMessageW(edit_, EM_GETLINECOUNT, 0, 0) / 2, 0));
    SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  const int end = GetWindowTextLengthW(edit_);
  SendMessageW(edit_, EM_SETSEL, end, end);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pending_.c_str()));
  pending_.clear();
}

void LogPane::Append(const std::string& line) {
  Queue(line);
  Flush();
}

void LogPane::Clear() {
  pending_.clear();
  SetWindowTextW(edit_, L"");
}

}  // namespace zemlo::win32
