// The command line and the whole environment of a program that a test starts (POSIX). The child
// gets a few variables of this process's (kPassedVariables), LC_ALL=C and what the case sets,
// nothing else: a display, a Qt platform or a locale that the caller happens to have cannot
// change what the test sees. Made before the fork; the child only reads it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::testing {

// Taken from this process's environment when set: the search path, the home folder, the time
// zone (the tests compute dates in their own) and the sanitizers' options (suppressions).
inline constexpr const char* kPassedVariables[] = {
    "PATH", "HOME", "TZ", "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"};

// Variables a case sets (name -> value) or leaves out of the child's environment (no value).
using EnvSettings = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries of the child's whole environment, sorted by name.
std::vector<std::string> ChildEnvironment(const EnvSettings& settings = {});

// The argument vector (the program's path first) and environment of one start, as execve and
// posix_spawn take them.
class ChildCommand {
 public:
  ChildCommand(std::vector<std::string> argv, const EnvSettings& settings = {});
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  const char* program() const { return argv_text_.front().c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace zemlo::testing
