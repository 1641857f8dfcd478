// The window switch: how the program's arguments choose the window instead of a console run.
// Without arguments the program opens the window. A profile on the command line runs that profile
// on the console (scripts, cron and the systemd timer depend on it), so opening a profile in the
// window needs a switch of its own: "--window" (or "/window", in the style of the console's
// switches), which the desktop entry passes before the file the user opened ("%f").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemlo {

struct WindowStart {
  // Open the window (no arguments, or the window switch); false: the console runs the arguments.
  bool window = false;
  // The profile to load into the window, as given.
  std::optional<std::string> profile;
  // Set when the window switch came with arguments the window cannot take: a line for the user.
  std::string error;
  // Without the window: the arguments the console runs (a help switch met with the window switch
  // comes without it).
  std::vector<std::string> console_args;
};

// True for "--window" and "/window", ignoring the case of ASCII letters as every switch does.
bool IsWindowSwitch(const std::string& arg);

// Reads the arguments after the program's name. With the window switch, the one other argument
// may be a profile path; a console switch (/q, /c, /s, /metrics) or a second path is an error,
// as the window would silently ignore it. A help switch anywhere leaves the arguments to the
// console, which prints the usage text.
WindowStart ParseWindowStart(const std::vector<std::string>& args);

}  // namespace zemlo
