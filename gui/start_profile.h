// Starting the window with a profile (the program's window switch, as a desktop opens a .zmp
// file). Window thread only.
#pragma once

#include <string>

namespace zemlo::gui {

class TfrmMain;

// Loads the profile at path into the window as "Load profile..." loads the file a user picks: the
// same checks of its passwords, the same boxes for a file that is missing or no profile, the same
// status line, and no dialog. A relative path is taken from the current folder and shown
// absolute. False when the profile was not loaded.
bool OpenStartProfile(TfrmMain& window, const std::string& path);

}  // namespace zemlo::gui
