// The program's start on Windows: see program.h.
#include <windows.h>

#include "platform/program.h"
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>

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

}  // namespace

void RunShareWorkerIfAsked(int, char**) {}

void PrepareProgram() {}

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
