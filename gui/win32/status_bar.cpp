/*
 * Keeps the last texts it was given, so that the bar gets a message only when one changes and the
 * second part exists only while there is a note.
 */
#include "gui/win32/status_bar.h"

#include <commctrl.h>

#include "desktop/window_controls.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

HWND StatusBar::Create(HWND parent, int id, HFONT font) {
  bar_ = MakeChild(parent, STATUSCLASSNAMEW, "", WS_VISIBLE | SBARS_SIZEGRIP, id, font);
  SetAccessibleName(bar_, desktop::kStatusLineName);
  return bar_;
}

void StatusBar::SetParts(UINT dpi) {
  RECT client{};
  GetClientRect(bar_, &client);
  const int note_width = note_.empty() ? 0 : Scale(320, dpi);
  int parts[2] = {client.right - note_width, -1};
  SendMessageW(bar_, SB_SETPARTS, note_.empty() ? 1 : 2, reinterpret_cast<LPARAM>(parts));
}

int StatusBar::Layout(UINT dpi) {
  // The bar places itself along its parent's bottom edge on WM_SIZE; SetParts then reads the new
  // width.
  SendMessageW(bar_, WM_SIZE, 0, 0);
  SetParts(dpi);
  RECT rect{};
  GetWindowRect(bar_, &rect);
  return rect.bottom - rect.top;
}

void StatusBar::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  SendMessageW(bar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
}

void StatusBar::SetNote(const std::string& note) {
  if (note == note_) return;
  note_ = note;
  // SetParts reads note_, so it runs after the assignment, and part 1 must exist before its text
  // is set.
  SetParts(WindowDpi(bar_));
  if (!note_.empty()) SendMessageW(bar_, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(W(note).c_str()));
}

}  // namespace zemlo::win32
