// The program's entry. With arguments it runs a saved profile from the command line; without
// any it opens the window where there is a display to open it on.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/ucli.h"
#include "gui/gui_app.h"

namespace {

int Run(int argc, char** argv) {
  if (argc > 1) return zemlo::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!zemlo::gui::WindowCanOpen()) {
    zemlo::TCliHandler::ConsoleWriteLine(
        "Zemlo: no display to open the window on; run a profile with: ZemloGUI <profile.zmp> "
        "[options]");
    return 1;
  }
  return zemlo::gui::RunWindow(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) must not kill a run halfway through its changes; the
  // lines written after that are lost, the run still ends properly.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    zemlo::TCliHandler::ConsoleWriteLine(std::string("Error: ") + e.what());
  } catch (...) {
    zemlo::TCliHandler::ConsoleWriteLine("Error: unexpected failure.");
  }
  return 3;
}
