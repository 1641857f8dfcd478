// A small modal window of the system's controls for the window's own dialogs (the credentials,
// a one-line text prompt): the owner is disabled while it shows, Tab, Enter (IDOK) and Escape
// (IDCANCEL) work through IsDialogMessage, and the caller lays out its controls at the form's
// DPI. Window thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

class ModalForm {
 public:
  // owner: the window the form belongs to (may be null). client_width, client_height: the
  // client area in design pixels.
  ModalForm(HWND owner, const std::string& title, int client_width, int client_height);
  ~ModalForm();
  ModalForm(const ModalForm&) = delete;
  ModalForm& operator=(const ModalForm&) = delete;

  HWND window() const { return window_; }
  UINT dpi() const { return dpi_; }
  const FontSet& fonts() const { return fonts_; }
  int Px(int design) const { return Scale(design, dpi_); }
  // A child at design coordinates; created in tab order.
  HWND Add(const wchar_t* window_class, const std::string& text, DWORD style, int id, int x, int y,
           int width, int height);

  // Called for WM_COMMAND of a control other than OK and Cancel.
  std::function<void(int id, int code)> on_command;
  // Called when OK is chosen; false keeps the form open.
  std::function<bool()> on_ok;

  // Shows the form and runs its loop until OK or Cancel; true for OK.
  bool Run();
  // The form's result, for tests that end it: ends the loop as OK or Cancel would.
  void End(bool ok);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND owner_;
  HWND window_ = nullptr;
  UINT dpi_ = 96;
  FontSet fonts_;
  bool done_ = false;
  bool ok_ = false;
};

}  // namespace zemlo::win32
