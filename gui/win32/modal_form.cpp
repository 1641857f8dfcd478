#include "gui/win32/modal_form.h"

namespace zemlo::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"ZemloModalForm";

void RegisterFormClass(WNDPROC proc) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClass;
  registered = RegisterClassExW(&wc) != 0;
}

}  // namespace

ModalForm::ModalForm(HWND owner, const std::string& title, int client_width, int client_height)
    : owner_(owner) {
  RegisterFormClass(&ModalForm::Proc);
  dpi_ = WindowDpi(owner);
  fonts_.Make(dpi_);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, Px(client_width), Px(client_height)};
  AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi_);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT area{};
  if (owner != nullptr) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;
  window_ = CreateWindowExW(ex_style, kFormClass, W(title).c_str(), style, x, y, width, height,
                            owner, nullptr, GetModuleHandleW(nullptr), this);
}

ModalForm::~ModalForm() {
  if (window_ == nullptr) return;
  ReleaseAccessibleNames(window_);
  DestroyWindow(window_);
}

HWND ModalForm::Add(const wchar_t* window_class, const std::string& text, DWORD style, int id,
                    int x, int y, int width, int height) {
  HWND child = MakeChild(window_, window_class, text, WS_VISIBLE | style, id, fonts_.normal());
  SetWindowPos(child, nullptr, Px(x), Px(y), Px(width), Px(height), SWP_NOZORDER);
  return child;
}

void ModalForm::End(bool ok) {
  ok_ = ok;
  done_ = true;
}

bool ModalForm::Run() {
  if (window_ == nullptr) return false;
  if (owner_ != nullptr) EnableWindow(owner_, FALSE);
  ShowWindow(window_, SW_SHOW);
  HWND first = GetNextDlgTabItem(window_, nullptr, FALSE);
  if (first != nullptr) SetFocus(first);
  MSG msg;
  while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(window_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (owner_ != nullptr) {
    EnableWindow(owner_, TRUE);
    SetActiveWindow(owner_);
  }
  ShowWindow(window_, SW_HIDE);
  return ok_;
}

LRESULT CALLBACK ModalForm::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<ModalForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDOK) {
        if (!form->on_ok || form->on_ok()) form->End(true);
        return 0;
      }
      if (id == IDCANCEL) {
        form->End(false);
        return 0;
      }
      if (form->on_command) form->on_command(id, HIWORD(wparam));
      return 0;
    }
    case WM_CLOSE:
      form->End(false);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace zemlo::win32
