// The program's entry. With arguments it runs a saved profile from the command line; without
// any, or with the window switch and a profile to load (app/window_switch.h), it opens the window
// where there is a display to open it on. What differs per system (arguments, console, loading
// the window) is the platform's (platform/program.h).
#include <exception>
#include <string>
#include <vector>

#include "app/window_switch.h"
#include "cli/ucli.h"
#include "gui/gui_app.h"
#include "platform/program.h"

namespace {

int RunWindow(char* program, const zemlo::WindowStart& start) {
  if (!start.error.empty()) {
    zemlo::TCliHandler::ConsoleWriteLine("Zemlo: " + start.error);
    return 1;
  }
  std::string error;
  const zemlo::WindowEntry entry = zemlo::LoadWindowEntry(
      "zemlo_window.so", ZEMLO_WINDOW_MODULE_DIR, zemlo::gui::kWindowEntry, &error);
  if (!entry) {
    zemlo::TCliHandler::ConsoleWriteLine("Zemlo: the window could not be loaded: " + error);
    return 3;
  }
  // The window's arguments: the program's name and the profile to load (gui/gui_app.h).
  std::string profile = start.profile.value_or(std::string());
  char* window_argv[] = {program, profile.data(), nullptr};
  const int code = entry(start.profile ? 2 : 1, window_argv);
  if (code == zemlo::gui::kNoWindow) {
    const std::string how =
        start.profile
            ? "run the profile on the console with: ZemloGUI " + *start.profile + " [options]"
            : std::string("run a profile with: ZemloGUI <profile.zmp> [options]");
    zemlo::TCliHandler::ConsoleWriteLine("Zemlo: no display to open the window on; " + how);
    return 1;
  }
  return code;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = zemlo::ProgramArguments(argc, argv);
  const zemlo::WindowStart start = zemlo::ParseWindowStart(args);
  if (start.window) return RunWindow(argv[0], start);
  zemlo::PrepareConsoleOutput();
  return zemlo::RunCommandLine(start.console_args);
}

}  // namespace

int main(int argc, char** argv) {
  // A share worker (a helper process this program starts for its copies on a share) serves its
  // parent and ends here, before anything else is set up or loaded.
  zemlo::RunShareWorkerIfAsked(argc, argv);
  zemlo::PrepareProgram();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    zemlo::TCliHandler::ConsoleWriteLine(std::string("Error: ") + e.what());
  } catch (...) {
    zemlo::TCliHandler::ConsoleWriteLine("Error: unexpected failure.");
  }
  return 3;
}
