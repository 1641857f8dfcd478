// Starting the window: the only place that creates the QApplication. The command-line face never
// comes here, so it runs without a display and without initialising the toolkit.
#pragma once

#include <optional>
#include <string>

namespace zemlo::gui {

// The window's module (zemlo_window.so) is entered through one C function of this name:
// int ZemloWindowMain(int argc, char** argv), which opens the window and returns the event
// loop's exit code, or kNoWindow at once when no window can be opened (see WindowCanOpen).
// argv[0] is the program's name; argv[1], when argc is 2, the profile to load into the window
// (the program's window switch, app/window_switch.h). The toolkit sees argv[0] alone, so that a
// profile's name is never taken for one of its own options ("-style").
inline constexpr char kWindowEntry[] = "ZemloWindowMain";
inline constexpr int kNoWindow = -1;

// True when a window can be opened: a Qt platform chosen explicitly (QT_QPA_PLATFORM, e.g.
// offscreen), a local X display whose socket answers (or a remote one, left to the toolkit), or a
// Wayland socket that answers when Qt has its Wayland platform. Checked before the toolkit
// starts, because the toolkit ends the process when it cannot reach its display.
bool WindowCanOpen();

// Creates the application ("Zemlo GUI"), shows TfrmMain, loads the profile when one is given,
// and runs the event loop until the window closes. Returns the loop's exit code.
int RunWindow(char* program, const std::optional<std::string>& profile);

}  // namespace zemlo::gui
