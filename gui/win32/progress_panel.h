// The progress panel below the log (pnlProgress): the current-activity label (lblCurrent), the
// overall bar (pbProgress, shown only while a run goes; busy until the run knows its total), the
// same progress on the taskbar button (ITaskbarList3), and the Export CSV, Open report and Open
// log folder buttons. Window thread only.
#pragma once

#include <windows.h>
// shobjidl.h needs the types of windows.h first.
#include <shobjidl.h>

#include <array>
#include <iterator>
#include <string>

#include "desktop/window_controls.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

class ProgressPanel {
 public:
  ~ProgressPanel();
  void Create(HWND parent, const FontSet& fonts);
  void Layout(HDWP* defer, int left, int top, int right, int height, UINT dpi);
  void SetFont(HFONT font);
  // Called when the taskbar has made the window's button (the TaskbarButtonCreated message).
  void TaskbarReady();
  UINT TaskbarMessage() const { return taskbar_message_; }

  void SetActivity(const std::string& text);
  std::string Activity() const { return ControlText(current_); }
  // The bar while a run goes: shown, busy until SetValue gives it a maximum.
  void SetRunning(bool running);
  void SetValue(int32_t value, int32_t maximum);
  HWND button(int index) const { return buttons_[index]; }

 private:
  HWND parent_ = nullptr;
  HWND current_ = nullptr;
  HWND bar_ = nullptr;
  std::array<HWND, std::size(desktop::kResultButtons)> buttons_{};
  ITaskbarList3* taskbar_ = nullptr;
  UINT taskbar_message_ = 0;
  bool running_ = false;
  bool busy_ = false;
};

}  // namespace zemlo::win32
