// Profiles: a run's options stored in an INI file under the section "Zemlo Profile", with the
// share passwords protected in the file (which is then private) or kept in the system's keyring.
// Saving keeps the rest of an existing file (comments, other sections, unknown keys) and the
// place of the entries already there. Any thread; a keyring call blocks until it answers.
#pragma once

#include <cstddef>
#include <string>

#include "platform/keyring.h"
#include "zemlo/engine/options.h"

namespace zemlo {

inline constexpr const char* kProfileSection = "Zemlo Profile";

// Profiles larger than this are refused: a profile is a few hundred bytes.
inline constexpr std::size_t kMaxProfileSize = std::size_t{1} << 20;

// How a profile keeps its share passwords.
enum class PasswordStore {
  kProfile,  // in the file, protected ("enc:..."): hidden from a glance, readable by the program
  kKeyring,  // in the system's keyring; the file names the item ("keyring:<id>")
};

// What loading learnt about a profile's passwords besides their values.
struct ProfileSecrets {
  // The file itself holds a password, protected or clear (not a keyring reference).
  bool holds_password = false;
  // Users other than the file's owner may read it (ReadableByOthers).
  bool readable_by_others = false;
  // RefuseReadableSecrets=1: a password that others can read is an option error, not a warning.
  bool refuse_readable = false;
  // The identifiers of the keyring items the passwords are kept in; empty where a password is
  // not kept in the keyring.
  std::string source_keyring_id;
  std::string dest_keyring_id;

  PasswordStore store() const {
    return source_keyring_id.empty() && dest_keyring_id.empty() ? PasswordStore::kProfile
                                                                : PasswordStore::kKeyring;
  }
};

// Resets *options to the default TSyncOptions and reads the profile at file_name into it. False
// with a message for the user in *error_text when there is no regular file at file_name (a
// folder, FIFO or device reads as missing), it is larger than kMaxProfileSize, it cannot be read,
// it is not a profile, or a value that reaches the system as a name (LogFolder, the user names,
// the passwords) holds a NUL; *options then stays in the reset state. Source and Destination are
// kept whole, NUL included, so that the option check refuses them as folders that do not exist.
// Damaged protected passwords read as empty without an error. A password kept in the keyring
// ("keyring:<id>") loads as the empty password, its identifier in *secrets (may be null); a
// reference without an identifier is a profile error. FetchKeyringPasswords reads them.
bool LoadProfile(const std::string& file_name, TSyncOptions* options, std::string* error_text,
                 ProfileSecrets* secrets = nullptr);

// The line of a profile whose passwords other users can read: "Warning -- This profile holds a
// password that other users can read: PATH (chmod 600 PATH)", with the system's own command in
// the brackets.
std::string ReadableSecretWarning(const std::string& file_name);
// The rule for a loaded profile's passwords that other users can read. Nothing to say: true with
// *warning empty. Readable: true with ReadableSecretWarning in *warning, or, with
// RefuseReadableSecrets=1, false with the option error in *error_text.
bool CheckReadableSecrets(const std::string& file_name, const ProfileSecrets& secrets,
                          std::string* warning, std::string* error_text);

// Reads the passwords that secrets names in the keyring into options->SourcePassword and
// DestPassword. True when there are none or all were read. False with one line in *error_line
// ("Error -- ...") saying which password could not be read, why (no keyring, a locked one, a
// missing item) and how to fix it; the passwords are then left empty. Never prompts.
bool FetchKeyringPasswords(const ProfileSecrets& secrets, Keyring* keyring, TSyncOptions* options,
                           std::string* error_line);

// How SaveProfile keeps the passwords.
struct ProfileSaveChoice {
  PasswordStore store = PasswordStore::kProfile;
  // The keyring for PasswordStore::kKeyring; null: Keyring::Default().
  Keyring* keyring = nullptr;
};

// Writes options into the profile at file_name, creating the file and its folder when missing,
// with the save rules of IniFile::Save (a link's target is written, owner and mode are kept; a
// file that holds a password is private). With PasswordStore::kKeyring each non-empty password
// goes into the keyring, in the item that the file already names for it or a new one, and the
// file names the item; an empty password is saved empty. False with a message for the user in
// *error_text, and nothing written, when a text value holds a line break or NUL (it would read
// back as other entries or cut short), when an existing file cannot be read (so that it is not
// overwritten blindly), when the keyring refuses a password or when the file cannot be written.
// *note (may be null) gets a sentence for the save's result when the save narrowed who may read
// an existing file, and is empty otherwise.
bool SaveProfile(const std::string& file_name, const TSyncOptions& options, std::string* error_text,
                 const ProfileSaveChoice& choice = {}, std::string* note = nullptr);
// The same, throwing std::runtime_error with the message instead; for the tools that still
// expect an exception.
void SaveProfile(const std::string& file_name, const TSyncOptions& options);

}  // namespace zemlo
