// The system side of profile files, one implementation per platform (ini_file_posix.cpp,
// ini_file_win.cpp); ReadRegularFile, declared in ini.h, is part of it.
#pragma once

#include <string>
#include <string_view>

namespace zemlo {

// Why the thing at path, which is not a regular file, cannot be read as one ("Is a directory"
// for a folder).
std::string NotRegularReason(const std::string& path);

// Writes text to the file at path as IniFile::Save describes: links followed, a temporary file
// beside the target renamed over it, the folder created when missing. False with the reason in
// *err.
bool WriteTextFileSafely(const std::string& path, std::string_view text, std::string* err);

}  // namespace zemlo
