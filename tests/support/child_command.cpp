/*
 * Builds null-terminated argument and environment arrays of the kind exec takes, passing on only
 * chosen variables of the parent's environment.
 */
#include "tests/support/child_command.h"

#include <cstdlib>
#include <utility>

namespace zemlo::testing {

std::vector<std::string> ChildEnvironment(const EnvSettings& settings) {
  std::map<std::string, std::string> env;
  for (const char* name : kPassedVariables) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  env["LC_ALL"] = "C";
  // Applied last, so a setting can replace even LC_ALL; one without a value removes the name.
  for (const auto& [name, value] : settings) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

ChildCommand::ChildCommand(std::vector<std::string> argv, const EnvSettings& settings)
    : argv_text_(std::move(argv)), env_text_(ChildEnvironment(settings)) {
  // The pointers aim into argv_text_'s own strings, so those must not change or be reallocated
  // afterwards.
  for (std::string& a : argv_text_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_text_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

}  // namespace zemlo::testing
