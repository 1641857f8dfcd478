// The status bar (statusBar): the status line, and beside it the row limit's note when the list
// is full. Window thread only.
#pragma once

#include <windows.h>

#include <string>

namespace zemlo::win32 {

class StatusBar {
 public:
  HWND Create(HWND parent, int id, HFONT font);
  HWND window() const { return bar_; }
  // Follows the window's new size; returns the bar's height.
  int Layout(UINT dpi);
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  // The note beside the status line; empty hides it.
  void SetNote(const std::string& note);

 private:
  void SetParts(UINT dpi);
  HWND bar_ = nullptr;
  std::string text_;
  std::string note_;
};

}  // namespace zemlo::win32
