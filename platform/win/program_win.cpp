// The program's start on Windows: see program.h.
#include <windows.h>

#include "platform/program.h"
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/win/win_text.h"

namespace zemlo {

namespace {

// The window of a program built without one: the console let go, a message box saying how to run
// a profile instead.
int NoWindow(int, char**) {
  FreeConsole();
  MessageBoxW(nullptr,
              L"This build of Zemlo GUI has no window yet.\n\nRun a saved profile from a "
              L"command prompt:\n    ZemloGUI.exe <profile.zmp> [options]\n\nZemloGUI.exe /? "
              L"shows the options.",
              L"Zemlo GUI", MB_OK | MB_ICONINFORMATION);
  return 1;
}

// True when the command line names nothing after the program's name, or begins with the window
// switch ("--window" or "/window" in any letter case, as a .zmp opened from Explorer starts it):
// the window's start (app/main.cpp and app/window_switch.h).
bool StartsTheWindow() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  const bool window =
      argc <= 1 || _wcsicmp(argv[1], L"--window") == 0 || _wcsicmp(argv[1], L"/window") == 0;
  LocalFree(argv);
  return window;
}

// Starts this program's file again with the same command line, in no console at all
// (DETACHED_PROCESS) and with no standard handles, so that the copy opens the window there.
// True when the copy runs.
bool StartCopyWithoutConsole() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return false;
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::wstring command = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // all three null: the window writes to no console
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return false;
  // The copy may bring its window to the front, as this process (started by the user) may.
  AllowSetForegroundWindow(pi.dwProcessId);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The program is a console program, so that a command prompt waits for a command-line run and
// takes its exit code (docs/windows.md says why). The window's start must then neither show a
// console of its own nor hold the prompt it was typed at:
// - a console made for this process alone (a start from Explorer, the Start menu or a shortcut)
//   is hidden at once and let go, which closes it;
// - a console shared with others (a command prompt or a script that waits for the program) gets
//   the window from a copy of the program started without a console, and this process ends
//   with 0 at once, so that the prompt is free again as after starting any windowed program.
//   When the copy cannot be started, the console is let go and the window opens here.
void LeaveConsoleForWindow() {
  DWORD processes[2] = {};
  const DWORD sharing = GetConsoleProcessList(processes, 2);
  if (sharing == 0) return;  // no console
  if (sharing == 1) {
    if (const HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
  } else if (StartCopyWithoutConsole()) {
    ExitProcess(0);
  }
  FreeConsole();
}

}  // namespace

void RunShareWorkerIfAsked(int, char**) {}

void PrepareProgram() {
  if (StartsTheWindow()) LeaveConsoleForWindow();
}

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

void PrepareConsoleOutput() {
  // Standard output stays in text mode: every "\n" the runner writes reaches the console or the
  // file as CR LF, and the UTF-8 bytes of the texts pass unchanged.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* ignored = nullptr;
    (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
  }
}

// The window is built into the program itself, which exports its entry by name: no module to load
// beside it. A program built without the window (a test program) gets the message box instead.
WindowEntry LoadWindowEntry(const std::string&, const std::string&, const char* entry,
                            std::string*) {
  const auto found = reinterpret_cast<WindowEntry>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), entry)));
  return found != nullptr ? found : NoWindow;
}

}  // namespace zemlo
