/*
 * Sorts the program's arguments into a window start or a console run. Window switches are taken
 * out first; what remains goes through the console's parser, once as a whole to find a help
 * switch, then one by one to pick out the single profile path.
 */
#include "app/window_switch.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "cli/ucli.h"

namespace zemlo {

bool IsWindowSwitch(const std::string& arg) {
  return SameTextIgnoringAsciiCase(arg, "--window") || SameTextIgnoringAsciiCase(arg, "/window");
}

WindowStart ParseWindowStart(const std::vector<std::string>& args) {
  WindowStart start;
  if (args.empty()) {
    start.window = true;
    return start;
  }
  if (std::none_of(args.begin(), args.end(), IsWindowSwitch)) {
    start.console_args = args;
    return start;
  }
  std::vector<std::string> rest;
  std::copy_if(args.begin(), args.end(), std::back_inserter(rest),
               [](const std::string& arg) { return !IsWindowSwitch(arg); });
  // The console's own grammar tells its switches from paths, so that the two never disagree.
  if (ParseCommandLine(rest).Help) {
    start.console_args = rest;
    return start;
  }
  // Set before the checks below, so that an error too reaches the window path, which prints it
  // instead of opening anything.
  start.window = true;
  for (const std::string& arg : rest) {
    // Parsed alone, so that the error can name the very argument that was refused.
    const TCommandLine one = ParseCommandLine({arg});
    if (!one.ProfilePath || !one.Error.empty()) {
      start.error =
          "The --window switch opens the window with a profile and takes no other "
          "switch: " +
          arg;
      return start;
    }
    if (start.profile) {
      start.error = "The --window switch opens one profile, not two: " + arg;
      return start;
    }
    start.profile = arg;
  }
  return start;
}

}  // namespace zemlo
