// The program's entry on Windows. With arguments it runs a saved profile from the command line,
// writing UTF-8 lines ended by CR LF to the console (or wherever standard output leads). Without
// any it lets go of its console and says in a message box that the window is not part of this
// build.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/ucli.h"
#include "platform/win/win_text.h"

namespace {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(zemlo::Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// Standard output when it is usable; otherwise the parent's console, when there is one. Without
// either the runner works on without output.
void AttachConsoleOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* ignored = nullptr;
    (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
  }
}

int Run() {
  const std::vector<std::string> args = Arguments();
  if (args.empty()) {
    FreeConsole();
    MessageBoxW(nullptr,
                L"This build of Zemlo GUI has no window yet.\n\nRun a saved profile from a "
                L"command prompt:\n    ZemloGUI.exe <profile.zmp> [options]\n\nZemloGUI.exe /? "
                L"shows the options.",
                L"Zemlo GUI", MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  AttachConsoleOutput();
  return zemlo::RunCommandLine(args);
}

}  // namespace

int main() {
  // Standard output stays in text mode: every "\n" the runner writes reaches the console or the
  // file as CR LF, and the UTF-8 bytes of the texts pass unchanged.
  try {
    return Run();
  } catch (const std::exception& e) {
    zemlo::TCliHandler::ConsoleWriteLine(std::string("Error: ") + e.what());
  } catch (...) {
    zemlo::TCliHandler::ConsoleWriteLine("Error: unexpected failure.");
  }
  return 3;
}
