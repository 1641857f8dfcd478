// The program's entry. With arguments it runs a saved profile from the command line; without
// any it opens the window where there is a display to open it on.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/ucli.h"
#include "gui/gui_app.h"
#include "platform/smb/share_worker.h"

namespace {

std::string LoaderError() {
  const char* error = dlerror();
  return error ? error : "unknown reason";
}

// The window's module (the toolkit and its libraries come with it), beside the program in a
// build tree and in the program's library folder once installed: looked for in those two places
// only, by the path of the program's own file, never along a search path. Null with *error when
// it cannot be loaded.
void* LoadWindowModule(std::string* error) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) {
    *error = "the program's own file cannot be found";
    return nullptr;
  }
  self.resize(static_cast<std::size_t>(n));
  const std::string folder = self.substr(0, self.rfind('/'));
  const std::string installed = folder + "/" + ZEMLO_WINDOW_MODULE_DIR;
  for (const std::string& dir : {folder, installed}) {
    const std::string path = dir + "/zemlo_window.so";
    if (access(path.c_str(), F_OK) != 0) continue;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    *error = LoaderError();
    return nullptr;
  }
  *error = "zemlo_window.so is neither in " + folder + " nor in " + installed;
  return nullptr;
}

int RunWindow(int argc, char** argv) {
  std::string error;
  void* module = LoadWindowModule(&error);
  using Entry = int (*)(int, char**);
  Entry entry = nullptr;
  if (module) {
    entry = reinterpret_cast<Entry>(dlsym(module, zemlo::gui::kWindowEntry));
    if (!entry) error = LoaderError();
  }
  if (!entry) {
    zemlo::TCliHandler::ConsoleWriteLine("Zemlo: the window could not be loaded: " + error);
    return 3;
  }
  const int code = entry(argc, argv);
  if (code == zemlo::gui::kNoWindow) {
    zemlo::TCliHandler::ConsoleWriteLine(
        "Zemlo: no display to open the window on; run a profile with: ZemloGUI <profile.zmp> "
        "[options]");
    return 1;
  }
  return code;
}

int Run(int argc, char** argv) {
  if (argc > 1) return zemlo::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  return RunWindow(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A share worker (a helper process this program starts for its copies on a share) serves its
  // parent and ends here, before anything else is set up or loaded.
  zemlo::RunShareWorkerIfAsked(argc, argv);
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
