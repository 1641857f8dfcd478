// The system side of profile files, one implementation per platform (ini_file_posix.cpp,
// ini_file_win.cpp); ReadRegularFile, declared in ini.h, is part of it.
#pragma once

#include <string>
#include <string_view>

namespace zemlo {

// Why the thing at path, which is not a regular file, cannot be read as one ("Is a directory"
// for a folder).
std::string NotRegularReason(const std::string& path);

// How a save left the file's access, for the save's result.
struct WriteOutcome {
  // A private save made an existing file readable by fewer users than before; narrowed_how says
  // how in words ("its mode from 0644 to 0600").
  bool narrowed = false;
  std::string narrowed_how;
};

// Writes text to the file at path as IniFile::Save describes: links followed, a temporary file
// beside the target renamed over it, the folder created when missing. private_file: the text
// holds a secret, and only the file's owner may read it (POSIX: a new file gets 0600, an existing
// one keeps its mode without any bit beyond 0600; Windows: an access list for the user alone);
// the access is set before the text is written. False with the reason in *err.
bool WriteTextFileSafely(const std::string& path, std::string_view text, bool private_file,
                         WriteOutcome* outcome, std::string* err);

// True when users other than the file's owner may read the file at path (links followed):
// POSIX: its group or others have read permission; Windows: its access list lets a user other
// than the current one, the system and the administrators read it. False when it cannot be told.
bool ReadableByOthers(const std::string& path);
// The command that makes the file at path readable by its owner alone ("chmod 600 PATH").
std::string MakePrivateCommand(const std::string& path);

}  // namespace zemlo
