// The program's start on POSIX: see program.h.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

#include "platform/program.h"

namespace zemlo {

namespace {

// dlerror hands out its message once and then clears it, so this is called once, right after the
// failed call.
std::string LoaderError() {
  const char* error = dlerror();
  return error ? error : "unknown reason";
}

}  // namespace

void PrepareProgram() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void PrepareConsoleOutput() {}

WindowEntry LoadWindowEntry(const std::string& module_file, const std::string& installed_dir,
                            const char* symbol, std::string* error) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
  // counts as failure: 4095 bytes pass, 4096 do not.
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) {
    *error = "the program's own file cannot be found";
    return nullptr;
  }
  self.resize(static_cast<std::size_t>(n));
  const std::string folder = self.substr(0, self.rfind('/'));
  const std::string installed = folder + "/" + installed_dir;
  void* module = nullptr;
  for (const std::string& dir : {folder, installed}) {
    const std::string path = dir + "/" + module_file;
    // Only a missing file moves the search on; one that is there but fails to load ends it, so its
    // own error is reported.
    if (access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. The handle is
    // never closed, which keeps the returned entry valid.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      *error = LoaderError();
      return nullptr;
    }
    break;
  }
  if (!module) {
    *error = module_file + " is neither in " + folder + " nor in " + installed;
    return nullptr;
  }
  const auto entry = reinterpret_cast<WindowEntry>(dlsym(module, symbol));
  if (!entry) *error = LoaderError();
  return entry;
}

}  // namespace zemlo
