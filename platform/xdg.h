// The per-user folders of the XDG base-directory convention that the program uses.
#pragma once

#include <string>

namespace zemlo {

// $XDG_STATE_HOME/Zemlo_Logs (unset or empty: $HOME/.local/state/Zemlo_Logs). The default log
// folder of every run and of the window.
std::string DefaultLogFolder();
// $XDG_CONFIG_HOME/Zemlo GUI/settings.ini (unset or empty: $HOME/.config/...).
std::string SettingsFilePath();

}  // namespace zemlo
