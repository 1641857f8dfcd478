// Profiles: a run's options stored in an INI file under the section "Zemlo Profile", with the
// share passwords protected. Saving keeps the rest of an existing file (comments, other sections,
// unknown keys) and the place of the entries already there.
#pragma once

#include <string>

#include "engine/usync.h"

namespace zemlo {

inline constexpr const char* kProfileSection = "Zemlo Profile";

// Resets *options to the default TSyncOptions and reads the profile at file_name into it. False
// with a message for the user in *error_text when there is no file, it cannot be read or it is
// not a profile; *options then stays in the reset state. Damaged protected passwords read as
// empty without an error.
bool LoadProfile(const std::string& file_name, TSyncOptions* options, std::string* error_text);

// Writes options into the profile at file_name, creating the file and its folder when missing.
// Throws std::runtime_error with the system's reason when the file cannot be written (or an
// existing file cannot be read, so that it is not overwritten blindly).
void SaveProfile(const std::string& file_name, const TSyncOptions& options);

}  // namespace zemlo
