#include "gui/win32/window_main.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "base/text.h"
#include "gui/win32/main_window.h"
#include "gui/win32/message_prompter.h"
#include "platform/win/win_text.h"
#include "platform/xdg.h"

namespace zemlo::win32 {

void PrepareWindowThread() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS |
                   ICC_STANDARD_CLASSES | ICC_TAB_CLASSES;
  InitCommonControlsEx(&controls);
}

void DispatchWindowMessage(HWND window, HACCEL accelerators, MSG* msg) {
  if (window != nullptr && IsWindow(window)) {
    // Only the main window's own keys: a box or dialog in front of it has its own loop.
    const bool ours = msg->hwnd == window || IsChild(window, msg->hwnd);
    if (ours && accelerators != nullptr && TranslateAcceleratorW(window, accelerators, msg)) return;
    if (ours && IsDialogMessageW(window, msg)) return;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
}

int RunMessageLoop(HWND window, HACCEL accelerators) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchWindowMessage(window, accelerators, &msg);
  return static_cast<int>(msg.wParam);
}

}  // namespace zemlo::win32

namespace {

// A console made for this program alone (started from Explorer, not from a command prompt) is
// let go, so that no empty console window stands beside the window.
void ReleaseOwnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

bool IsProfileArgument(std::string_view arg) {
  return arg.size() > 4 && zemlo::SameTextIgnoringAsciiCase(arg.substr(arg.size() - 4), ".zmp");
}

}  // namespace

// The window's entry: opens the main window and runs its loop until it closes. A profile among
// the arguments (a .zmp opened from Explorer) is loaded into the window. Returns the loop's exit
// code.
extern "C" __declspec(dllexport) int ZemloWindowMain(int, char**) {
  using namespace zemlo::win32;
  ReleaseOwnConsole();
  PrepareWindowThread();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string profile;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const std::string arg = zemlo::Narrow(argv[i]);
    if (IsProfileArgument(arg)) profile = arg;
  }
  if (argv != nullptr) LocalFree(argv);
  MessagePrompter prompter;
  CredentialsPrompter creds;
  TMainWindow window(&prompter, &creds, zemlo::FileSystem::Default(), zemlo::SettingsFilePath());
  if (!window.Create()) {
    MessageBoxW(nullptr, L"The window could not be created.", L"Zemlo GUI", MB_OK | MB_ICONERROR);
    return 3;
  }
  prompter.SetOwner(window.window());
  window.QuitOnDestroy();
  window.Show(SW_SHOWNORMAL);
  if (!profile.empty()) window.LoadProfileFile(profile);
  const int code = RunMessageLoop(window.window(), window.Accelerators());
  CoUninitialize();
  return code;
}
