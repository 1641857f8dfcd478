// The per-user folders of the XDG base-directory convention that the program uses. Safe to call
// from any thread.
#pragma once

#include <string>

namespace zemlo {

// $XDG_STATE_HOME/Zemlo_Logs (unset or empty: $HOME/.local/state/Zemlo_Logs). The default log
// folder of every run and of the window.
std::string DefaultLogFolder();
// $XDG_CONFIG_HOME/Zemlo GUI/settings.ini (unset or empty: $HOME/.config/...).
std::string SettingsFilePath();
// The user's runtime folder, for files that matter only while processes run (locks):
// $XDG_RUNTIME_DIR when it names a folder of this user, otherwise /tmp/zemlo-<uid>, made with
// mode 0700 when missing. Empty with *err when that folder cannot be made, or is not a folder
// of this user's alone (another owner, or open to others): a folder that someone else can write
// to could hand the program their files. On Windows: the user's temporary folder.
std::string RuntimeFolder(std::string* err);
// (POSIX) The folder path for this user alone: made with mode 0700 when missing, refused (empty
// with *err) when it is not a folder (a link included), belongs to another user or is open to
// others.
std::string PrivateFolder(const std::string& path, std::string* err);

}  // namespace zemlo
