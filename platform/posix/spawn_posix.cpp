// Starting a detached program on Linux: see spawn.h.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/file_system.h"
#include "platform/spawn.h"

extern char** environ;

namespace zemlo {

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   SpawnedChild* child, std::string* err) {
  // The pointers borrow from program and arguments, which outlive the spawn call. Two arguments
  // make four entries: program, both arguments and the closing null.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only the standard streams go along; every other descriptor of the window stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // An ignored signal and the signal mask pass through exec, so without this the child would start
  // with SIGPIPE ignored if this process ignores it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The error comes back as the result, not in errno, and program is taken as a path, without a
  // search of PATH.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *err = ErrnoText(rc) + " (error code " + std::to_string(rc) + ")";
    return false;
  }
  if (child != nullptr) *child = pid;
  return true;
}

// waitpid gives 0 while the child runs, its pid when this call reaps it and -1 once it is already
// reaped, so later calls stay true.
bool SpawnedChildEnded(SpawnedChild child) {
  return waitpid(static_cast<pid_t>(child), nullptr, WNOHANG) != 0;
}

}  // namespace zemlo
