// Drives ZemloGUI.exe's window from outside, as the screenshot script needs it: starts the
// program, waits for its window, presses Compare by its control identifier, closes the result
// box, and waits until the run has ended (Stop disabled again) with the list filled; then it
// writes DONE_FILE and leaves the program open for the screenshot.
//   window_driver.exe PROGRAM DONE_FILE
// Exits 0 when the run ended within half a minute, 1 otherwise.
#include <windows.h>
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "gui/win32/control_ids.h"

namespace {

HWND WaitForWindow() {
  for (int i = 0; i < 600; ++i) {
    if (HWND found = FindWindowW(L"ZemloMainWindow", nullptr)) return found;
    Sleep(100);
  }
  return nullptr;
}

// Closes the boxes the window shows (the result box at the end of the compare).
void CloseBoxes(HWND window) {
  EnumWindows(
      [](HWND box, LPARAM owner) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(box, name, 16);
        if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
            std::wstring(name) == L"#32770") {
          PostMessageW(box, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(window));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace zemlo::win32;
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_driver.exe PROGRAM DONE_FILE\n");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "the program could not be started\n");
    return 1;
  }
  HWND window = WaitForWindow();
  if (window == nullptr) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  Sleep(500);  // its first layout and paint
  SendMessageW(GetDlgItem(window, ids::btnCompare), BM_CLICK, 0, 0);
  HWND stop = GetDlgItem(window, ids::btnStop);
  HWND list = GetDlgItem(window, ids::lvDiff);
  int code = 1;
  for (int i = 0; i < 300; ++i) {
    Sleep(100);
    CloseBoxes(window);
    if (!IsWindowEnabled(stop) && IsWindowEnabled(GetDlgItem(window, ids::btnCompare)) &&
        SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
      Sleep(800);  // the last repaint
      code = 0;
      break;
    }
  }
  if (code != 0) std::fprintf(stderr, "the compare did not end\n");
  HANDLE done = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (done != INVALID_HANDLE_VALUE) CloseHandle(done);
  WaitForSingleObject(process.hProcess, INFINITE);
  return code;
}
