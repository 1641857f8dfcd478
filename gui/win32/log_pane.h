// The log pane (memoLog): a read-only multi-line edit in a fixed-pitch font, reached and left by
// Tab. Lines wait in a buffer and are appended in one go when the window repaints. Window thread
// only.
#pragma once

#include <windows.h>

#include <string>

namespace zemlo::win32 {

class LogPane {
 public:
  HWND Create(HWND parent, int id, HFONT fixed_font);
  HWND window() const { return edit_; }
  void Queue(const std::string& line);
  // Appends the queued lines.
  void Flush();
  // Appends a line at once (after the queued ones).
  void Append(const std::string& line);
  void Clear();

 private:
  HWND edit_ = nullptr;
  std::wstring pending_;
};

}  // namespace zemlo::win32
