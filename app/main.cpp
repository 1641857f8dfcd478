// The program's entry. With arguments it runs a saved profile from the command line; without
// any it would open the window, which this build does not have yet.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/ucli.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  if (argc > 1) return zemlo::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!HasDisplay()) {
    zemlo::TCliHandler::ConsoleWriteLine(
        "Zemlo: no display to open the window on; run a profile with: ZemloGUI <profile.zmp> "
        "[options]");
    return 1;
  }
  // Until the window exists, a start without arguments explains the command line instead.
  zemlo::TCliHandler::PrintUsage();
  return 1;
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
