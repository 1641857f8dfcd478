// Fuzz target of the command-line parser: the input split at NUL bytes is the argument vector.
// Every argument is either a switch or positional; the first positional is the profile, each
// later one gives a warning naming it, and nothing after a help switch is looked at.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ucli.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  const zemlo::TCommandLine cl = zemlo::ParseCommandLine(args);

  // Positional arguments are the ones that are kept: the profile and the warned ones.
  std::size_t positional = (cl.ProfilePath ? 1 : 0) + cl.Warnings.size();
  ZEMLO_FUZZ_CHECK(positional <= args.size());
  ZEMLO_FUZZ_CHECK(cl.ProfilePath || cl.Warnings.empty());
  const std::string prefix = "Warning: ignoring extra argument: ";
  std::size_t next = 0;  // arguments are met in order
  for (const std::string& warning : cl.Warnings) {
    ZEMLO_FUZZ_CHECK(warning.starts_with(prefix));
    const std::string arg = warning.substr(prefix.size());
    while (next < args.size() && args[next] != arg) ++next;
    ZEMLO_FUZZ_CHECK(next < args.size());
    ++next;
  }
  if (cl.ProfilePath) {
    const std::string name = zemlo::LogNameForProfile(*cl.ProfilePath);
    ZEMLO_FUZZ_CHECK(name.find('/') == std::string::npos);
    ZEMLO_FUZZ_CHECK(cl.ProfilePath->find(name) != std::string::npos);
  }
  return 0;
}
