// Profiles: a run's options stored in an INI file under the section "Zemlo Profile", with the
// share passwords protected. Saving keeps the rest of an existing file (comments, other sections,
// unknown keys) and the place of the entries already there.
#pragma once

#include <cstddef>
#include <string>

#include "zemlo/engine/options.h"

namespace zemlo {

inline constexpr const char* kProfileSection = "Zemlo Profile";

// Profiles larger than this are refused: a profile is a few hundred bytes.
inline constexpr std::size_t kMaxProfileSize = std::size_t{1} << 20;

// Resets *options to the default TSyncOptions and reads the profile at file_name into it. False
// with a message for the user in *error_text when there is no regular file at file_name (a
// folder, FIFO or device reads as missing), it is larger than kMaxProfileSize, it cannot be read,
// it is not a profile, or a value that reaches the system as a name (LogFolder, the user names,
// the passwords) holds a NUL; *options then stays in the reset state. Source and Destination are
// kept whole, NUL included, so that the option check refuses them as folders that do not exist.
// Damaged protected passwords read as empty without an error.
bool LoadProfile(const std::string& file_name, TSyncOptions* options, std::string* error_text);

// Writes options into the profile at file_name, creating the file and its folder when missing,
// with the save rules of IniFile::Save (a link's target is written, owner and mode are kept).
// False with a message for the user in *error_text, and nothing written, when a text value holds
// a line break or NUL (it would read back as other entries or cut short), when an existing file
// cannot be read (so that it is not overwritten blindly) or when the file cannot be written.
bool SaveProfile(const std::string& file_name, const TSyncOptions& options,
                 std::string* error_text);
// The same, throwing std::runtime_error with the message instead; for the tools that still
// expect an exception.
void SaveProfile(const std::string& file_name, const TSyncOptions& options);

}  // namespace zemlo
