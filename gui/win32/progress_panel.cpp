#include "gui/win32/progress_panel.h"

#include <commctrl.h>

#include "gui/win32/control_ids.h"

namespace zemlo::win32 {

namespace {

constexpr int kResultButtonIds[] = {ids::btnExport, ids::btnOpenReport, ids::btnOpenFolder};

}  // namespace

ProgressPanel::~ProgressPanel() {
  if (taskbar_ != nullptr) taskbar_->Release();
}

void ProgressPanel::Create(HWND parent, const FontSet& fonts) {
  parent_ = parent;
  taskbar_message_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  // No fixed accessible name: a screen reader reads the label's own text and hears it change.
  current_ = MakeChild(parent, L"STATIC", "",
                       WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOPREFIX,
                       ids::lblCurrent, fonts.normal());
  bar_ = MakeChild(parent, PROGRESS_CLASSW, "", PBS_SMOOTH, ids::pbProgress, nullptr);
  SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
  SetAccessibleName(bar_, desktop::kProgressName);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i] =
        MakeChild(parent, L"BUTTON", desktop::kResultButtons[i].caption,
                  WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kResultButtonIds[i], fonts.normal());
  }
}

void ProgressPanel::SetFont(HFONT font) {
  SendMessageW(current_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  for (HWND b : buttons_) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ProgressPanel::Layout(HDWP* defer, int left, int top, int right, int height, UINT dpi) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(buttons_[0], WM_GETFONT, 0, 0));
  const int gap = Scale(8, dpi);
  int x = right;
  for (std::size_t i = buttons_.size(); i-- > 0;) {
    const int width = std::max(
        TextWidth(buttons_[i], font, W(desktop::kResultButtons[i].caption)) + Scale(24, dpi),
        Scale(100, dpi));
    x -= width;
    *defer = DeferWindowPos(*defer, buttons_[i], nullptr, x, top, width, height, SWP_NOZORDER);
    x -= gap;
  }
  // The label takes two parts of the rest and the bar three.
  const int rest = std::max(0, x - left);
  const int label_width = rest * 2 / 5;
  *defer = DeferWindowPos(*defer, current_, nullptr, left, top, label_width, height, SWP_NOZORDER);
  const int bar_height = Scale(18, dpi);
  *defer = DeferWindowPos(*defer, bar_, nullptr, left + label_width + gap,
                          top + (height - bar_height) / 2, std::max(0, rest - label_width - gap),
                          bar_height, SWP_NOZORDER);
}

void ProgressPanel::TaskbarReady() {
  if (taskbar_ != nullptr) return;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&taskbar_)))) {
    taskbar_ = nullptr;
    return;
  }
  if (FAILED(taskbar_->HrInit())) {
    taskbar_->Release();
    taskbar_ = nullptr;
  }
}

void ProgressPanel::SetActivity(const std::string& text) { SetControlText(current_, text); }

void ProgressPanel::SetRunning(bool running) {
  running_ = running;
  ShowWindow(bar_, running ? SW_SHOW : SW_HIDE);
  busy_ = running;
  LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
  style = running ? (style | PBS_MARQUEE) : (style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  SetWindowLongPtrW(bar_, GWL_STYLE, style);
  SendMessageW(bar_, PBM_SETMARQUEE, running ? TRUE : FALSE, 30);
  if (!running) {
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
  }
  if (taskbar_ != nullptr) {
    taskbar_->SetProgressState(parent_, running ? TBPF_INDETERMINATE : TBPF_NOPROGRESS);
  }
}

void ProgressPanel::SetValue(int32_t value, int32_t maximum) {
  if (!running_ || maximum <= 0) return;
  if (busy_) {
    busy_ = false;
    SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar_, GWL_STYLE,
                      GetWindowLongPtrW(bar_, GWL_STYLE) & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  SendMessageW(bar_, PBM_SETRANGE32, 0, maximum);
  SendMessageW(bar_, PBM_SETPOS, value, 0);
  if (taskbar_ != nullptr) {
    taskbar_->SetProgressState(parent_, TBPF_NORMAL);
    taskbar_->SetProgressValue(parent_, static_cast<ULONGLONG>(value),
                               static_cast<ULONGLONG>(maximum));
  }
}

}  // namespace zemlo::win32
