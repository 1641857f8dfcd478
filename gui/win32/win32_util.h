// Small helpers of the Win32 window: texts across the API (UTF-8 inside, UTF-16 outside), a
// control's text, pixels scaled to the window's DPI, the system's fonts at that DPI and a text's
// measured width. Window thread only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zemlo::win32 {

std::wstring W(std::string_view utf8);
std::string U(std::wstring_view utf16);

std::string ControlText(HWND control);
void SetControlText(HWND control, const std::string& text);

// Design pixels (at 96 DPI) at dpi.
inline int Scale(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }
// The DPI of window's monitor (96 where the system cannot say).
UINT WindowDpi(HWND window);

// The fonts the window uses at one DPI: the system's message font, its bold face, and a
// fixed-pitch font of 9 points for the log. Deleted with the set.
class FontSet {
 public:
  FontSet() = default;
  ~FontSet() { Release(); }
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  void Make(UINT dpi);
  HFONT normal() const { return normal_; }
  HFONT bold() const { return bold_; }
  HFONT fixed() const { return fixed_; }

 private:
  void Release();
  HFONT normal_ = nullptr;
  HFONT bold_ = nullptr;
  HFONT fixed_ = nullptr;
};

// The width in pixels of text drawn in font.
int TextWidth(HWND window, HFONT font, const std::wstring& text);
// The height of a line of font.
int LineHeight(HWND window, HFONT font);

// True when path names an existing file (not a folder).
bool IsFile(const std::string& path);

// Creates a child control of class with an identifier and the window's font.
HWND MakeChild(HWND parent, const wchar_t* window_class, const std::string& text, DWORD style,
               int id, HFONT font, DWORD ex_style = 0);

// Gives a control the name screen readers say for it, where its visible caption is not its name
// (a "..." button) or it has none (an edit without a label). Kept also as the control's property
// "ZemloAccessibleName", which tests read.
void SetAccessibleName(HWND control, const std::string& name);
std::string AccessibleNameOf(HWND control);
// Lets go of the name kept for control (before the control is destroyed).
void ReleaseAccessibleName(HWND control);
// The same for every child of parent.
void ReleaseAccessibleNames(HWND parent);

}  // namespace zemlo::win32
