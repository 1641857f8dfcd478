/*
 * Wraps the Win32 calls that the window's controls share. Texts enter and leave as UTF-8 and are
 * converted at each call through W and U. Fonts belong to a FontSet, and measuring borrows a
 * device context for the length of one call. An accessible name is a heap string owned by a window
 * property: setting it replaces the old one, and releasing it must come before the control goes.
 */
#include "gui/win32/win32_util.h"

#include <initguid.h>
// oleacc.h needs the COM types of windows.h first; initguid.h makes it define its GUIDs here.
#include <oleacc.h>

#include <vector>

#include "platform/win/win_text.h"

namespace zemlo::win32 {

namespace {

constexpr wchar_t kNameProperty[] = L"ZemloAccessibleName";

}  // namespace

std::wstring W(std::string_view utf8) { return Widen(utf8); }
std::string U(std::wstring_view utf16) { return Narrow(utf16); }

std::string ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // One more for the terminator: a text of 3 characters gets a buffer of 4 and is cut back to the
  // 3 copied.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return U(text);
}

void SetControlText(HWND control, const std::string& text) {
  const std::wstring wide = W(text);
  if (ControlText(control) == text) return;  // no change: nothing repainted or announced
  SetWindowTextW(control, wide.c_str());
}

UINT WindowDpi(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : 96;
}

void FontSet::Release() {
  for (HFONT* font : {&normal_, &bold_, &fixed_}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
}

void FontSet::Make(UINT dpi) {
  // Handles handed out earlier die here, so controls still using them need the new fonts.
  Release();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW message{};
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    message = metrics.lfMessageFont;
  } else {
    // A negative height asks for the characters' height without internal leading: 9 points are -12
    // at 96 DPI and -18 at 144.
    message.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    lstrcpyW(message.lfFaceName, L"Segoe UI");
  }
  normal_ = CreateFontIndirectW(&message);
  LOGFONTW bold = message;
  bold.lfWeight = FW_BOLD;
  bold_ = CreateFontIndirectW(&bold);
  LOGFONTW fixed{};
  fixed.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
  // Pitch and family guide the system to a similar font when the named face is missing.
  fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  fixed.lfQuality = CLEARTYPE_QUALITY;
  lstrcpyW(fixed.lfFaceName, L"Consolas");
  fixed_ = CreateFontIndirectW(&fixed);
}

int TextWidth(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rect{0, 0, 0, 0};
  // DT_CALCRECT only widens rect to fit the text; nothing is drawn.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return rect.right - rect.left;
}

int LineHeight(HWND window, HFONT font) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics.tmHeight;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(W(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HWND MakeChild(HWND parent, const wchar_t* window_class, const std::string& text, DWORD style,
               int id, HFONT font, DWORD ex_style) {
  // Made with no size, so the caller must place it. For a child window the menu parameter carries
  // the identifier.
  HWND child = CreateWindowExW(ex_style, window_class, W(text).c_str(), WS_CHILD | style, 0, 0, 0,
                               0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child != nullptr && font != nullptr) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return child;
}

void SetAccessibleName(HWND control, const std::string& name) {
  // The text stays with the control for its life: the property holds a copy made for it.
  auto* kept = new std::wstring(W(name));
  // Frees the name of an earlier call; without one, RemovePropW gives null and the delete does
  // nothing.
  delete static_cast<std::wstring*>(RemovePropW(control, kNameProperty));
  SetPropW(control, kNameProperty, kept);
  IAccPropServices* services = nullptr;
  // Needs COM initialized on this thread; when it fails, the name is still kept in the property.
  if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                             PROPID_ACC_NAME, kept->c_str());
    services->Release();
  }
}

std::string AccessibleNameOf(HWND control) {
  const auto* kept = static_cast<const std::wstring*>(GetPropW(control, kNameProperty));
  return kept != nullptr ? U(*kept) : std::string();
}

void ReleaseAccessibleName(HWND control) {
  // Destroying a window does not free what its properties point to, so the string is deleted here.
  delete static_cast<std::wstring*>(RemovePropW(control, kNameProperty));
}

void ReleaseAccessibleNames(HWND parent) {
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM) -> BOOL {
        // The enumeration also reaches children of children; a control without a name is passed
        // over.
        ReleaseAccessibleName(child);
        return TRUE;
      },
      0);
}

}  // namespace zemlo::win32
