#include "profiles/profile.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/share_path.h"
#include "platform/whole_file.h"
#include "profiles/ini.h"
#include "profiles/protect.h"
#include "zemlo/engine/option_table.h"

namespace zemlo {

namespace {

std::string ReadText(const IniFile& ini, const char* key) {
  std::string value;
  ini.Get(kProfileSection, key, &value);
  return value;
}

// A whole decimal integer with an optional sign that fits 64 bits; false for anything else.
bool ParseInteger(std::string_view text, int64_t* value) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Blanks around the number are forgiven: a hand-edited "DelayDays = 5" means 5, not the default.
int64_t ReadInteger(const IniFile& ini, const char* key, int64_t fallback) {
  int64_t value = 0;
  return ParseInteger(TrimText(ReadText(ini, key)), &value) ? value : fallback;
}

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A value as the user may see it in a message: control characters as \xNN.
std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A stored password value read as a keyring reference ("keyring:<id>", blanks around the
// identifier ignored); is_reference is false for any other value.
struct PasswordValue {
  bool is_reference = false;
  std::string id;
};

PasswordValue ParsePasswordValue(std::string_view stored) {
  PasswordValue value;
  if (!stored.starts_with(kKeyringPrefix)) return value;
  value.is_reference = true;
  value.id = TrimText(stored.substr(kKeyringPrefix.size()));
  return value;
}

// A keyring identifier the program can put into a lookup and a command line: printable ASCII
// without blanks or quotes.
bool IsUsableKeyringId(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// The share root of a share path ("//server/share" of "//server/share/folder"), in "/" spelling;
// empty for a local path.
std::string ShareRootOf(std::string_view path) {
  if (!IsSharePath(path)) return {};
  std::string root = "//";
  int parts = 0;
  std::size_t i = 2;
  while (i < path.size() && parts < 2) {
    const std::size_t end = path.find_first_of("/\\", i);
    const std::string_view part = path.substr(i, end == std::string_view::npos ? end : end - i);
    if (!part.empty()) {
      if (parts++ > 0) root += '/';
      root += part;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return root;
}

// The profile's full path, as its keyring items name it.
std::string AbsolutePath(const std::string& file_name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file_name, ec);
  return ec ? file_name : full.string();
}

}  // namespace

bool LoadProfile(const std::string& file_name, TSyncOptions* options, std::string* error_text,
                 ProfileSecrets* secrets) {
  std::string unused;
  if (!error_text) error_text = &unused;
  error_text->clear();
  ProfileSecrets unused_secrets;
  if (!secrets) secrets = &unused_secrets;
  *secrets = ProfileSecrets();
  if (!options) {
    *error_text = "No options to load the profile into: " + file_name;
    return false;
  }
  *options = TSyncOptions();

  std::string content;
  ReadFailure failure = ReadFailure::kNone;
  std::string reason;
  if (!ReadRegularFile(file_name, kMaxProfileSize, &content, &failure, &reason)) {
    switch (failure) {
      case ReadFailure::kMissing:
      case ReadFailure::kNotRegular:
        *error_text = "Profile not found: " + file_name;
        break;
      case ReadFailure::kTooLarge:
        *error_text = "The profile is larger than " + std::to_string(kMaxProfileSize >> 20) +
                      " MiB, too large to be one: " + file_name;
        break;
      case ReadFailure::kNone:
      case ReadFailure::kSystem:
        *error_text = "Could not read profile: " + file_name + " (" + reason + ")";
        break;
    }
    return false;
  }
  IniFile ini;
  ini.Parse(content);
  if (!ini.SectionHasEntries(kProfileSection)) {
    *error_text = "This does not look like a Zemlo profile: " + file_name;
    return false;
  }

  TSyncOptions loaded;
  for (const TOptionDescriptor& row : OptionTable()) {
    switch (row.kind) {
      case TOptionKind::kText:
        loaded.*row.text =
            row.load_trimmed ? TrimText(ReadText(ini, row.key)) : ReadText(ini, row.key);
        break;
      case TOptionKind::kFlag: {
        std::string value;
        loaded.*row.flag =
            ini.Get(kProfileSection, row.key, &value) ? value.starts_with('1') : row.default_flag;
        break;
      }
      case TOptionKind::kNumber:
        row.set_number(&loaded, ReadInteger(ini, row.key, row.default_number));
        break;
      case TOptionKind::kPassword:
        break;  // below: protected, clear or kept in the keyring
    }
  }
  ProfileSecrets found;
  const std::pair<const char*, std::pair<std::string*, std::string*>> passwords[] = {
      {"SourcePassword", {&loaded.SourcePassword, &found.source_keyring_id}},
      {"DestPassword", {&loaded.DestPassword, &found.dest_keyring_id}},
  };
  for (const auto& [key, fields] : passwords) {
    const std::string stored = ReadText(ini, key);
    const PasswordValue value = ParsePasswordValue(stored);
    if (!value.is_reference) {
      *fields.first = UnprotectPassword(stored);
      continue;
    }
    // A reference that names nothing usable would make the run connect without the password.
    if (!IsUsableKeyringId(value.id)) {
      *error_text = std::string("The profile's ") + key + " names no usable keyring item (\"" +
                    Printable(stored) + "\"): " + file_name;
      return false;
    }
    *fields.second = value.id;
  }
  found.holds_password = ini.HoldsSecret();
  found.readable_by_others = found.holds_password && ReadableByOthers(file_name);
  found.refuse_readable = TrimText(ReadText(ini, "RefuseReadableSecrets")).starts_with('1');

  // These reach the system as C strings (a folder to create, a share log-in), where a NUL would
  // silently cut them short: the log would go to another folder, a log-in would use another
  // name. Source and Destination stay whole; no folder has a NUL in its name, so the option
  // check reports them as missing. Exclude is only compared with names and never matches.
  for (const TOptionDescriptor& row : OptionTable()) {
    if (row.system_name && HoldsNul(loaded.*row.text)) {
      *error_text = std::string("The profile's ") + row.key +
                    " holds a NUL character (a damaged file?): " + file_name;
      return false;
    }
  }
  *options = std::move(loaded);
  *secrets = std::move(found);
  return true;
}

std::string ReadableSecretWarning(const std::string& file_name) {
  return "Warning -- This profile holds a password that other users can read: " + file_name + " (" +
         MakePrivateCommand(file_name) + ")";
}

bool CheckReadableSecrets(const std::string& file_name, const ProfileSecrets& secrets,
                          std::string* warning, std::string* error_text) {
  warning->clear();
  if (!secrets.holds_password || !secrets.readable_by_others) return true;
  if (secrets.refuse_readable) {
    *error_text =
        "This profile holds a password that other users can read, and its "
        "RefuseReadableSecrets=1 refuses to run it so: " +
        file_name + " (" + MakePrivateCommand(file_name) + ")";
    return false;
  }
  *warning = ReadableSecretWarning(file_name);
  return true;
}

bool FetchKeyringPasswords(const ProfileSecrets& secrets, Keyring* keyring, TSyncOptions* options,
                           std::string* error_line) {
  error_line->clear();
  if (secrets.store() != PasswordStore::kKeyring) return true;
  if (!keyring) keyring = Keyring::Default();
  const struct {
    const char* side;
    const std::string& id;
    std::string* password;
    const std::string& user;
  } wanted[] = {
      {"source", secrets.source_keyring_id, &options->SourcePassword, options->SourceUser},
      {"destination", secrets.dest_keyring_id, &options->DestPassword, options->DestUser},
  };
  for (const auto& item : wanted) {
    if (item.id.empty()) continue;
    std::string reason;
    const KeyringStatus status = keyring->Lookup(item.id, item.password, &reason);
    if (status == KeyringStatus::kOk) continue;
    std::string why;
    switch (status) {
      case KeyringStatus::kUnavailable:
        why = "there is no keyring to ask (" + reason +
              "). Run the profile in a desktop session that has one; for unattended runs (cron, "
              "a timer) keep the password in a profile of mode 0600 owned by the user the job "
              "runs as instead.";
        break;
      case KeyringStatus::kLocked:
        why =
            "the keyring that holds it is locked. Unlock it (log in to the desktop session, or "
            "open the keyring's manager) and run again.";
        break;
      case KeyringStatus::kMissing:
        why = "it has no item " + item.id +
              ". Enter the password under Credentials... in the window and save the profile "
              "with \"Keep passwords in the system keyring\" ticked, or make the item with: " +
              keyring->StoreCommand(item.id, TrimText(item.user));
        break;
      case KeyringStatus::kOk:
      case KeyringStatus::kFailed:
        why = "the keyring refused (" + reason + ").";
        break;
    }
    options->SourcePassword.clear();
    options->DestPassword.clear();
    *error_line = std::string("Error -- Could not read the ") + item.side +
                  " password from the keyring (" + keyring->Name() + "): " + why;
    return false;
  }
  return true;
}

namespace {

// The values SaveProfile stores for the two passwords: protected in the file, or kept in the
// keyring and named by "keyring:<id>" (the identifier the file already has for that password, or
// a new one). An empty password is stored empty. False with the message when the keyring refuses.
bool StoredPasswords(const IniFile& existing, const std::string& file_name,
                     const TSyncOptions& options, const ProfileSaveChoice& choice,
                     std::string* source, std::string* dest, std::string* error_text) {
  const struct {
    const char* key;
    const char* side;
    const std::string& password;
    const std::string& user;
    const std::string& folder;
    std::string* stored;
  } passwords[] = {
      {"SourcePassword", "source", options.SourcePassword, options.SourceUser, options.Source,
       source},
      {"DestPassword", "destination", options.DestPassword, options.DestUser, options.Destination,
       dest},
  };
  Keyring* keyring = choice.keyring ? choice.keyring : Keyring::Default();
  std::string taken;  // the source's item: a file that names it for both keeps two items
  for (const auto& p : passwords) {
    p.stored->clear();
    if (p.password.empty()) continue;
    if (choice.store == PasswordStore::kProfile) {
      *p.stored = ProtectPassword(p.password);
      continue;
    }
    std::string before;
    existing.Get(kProfileSection, p.key, &before);
    const PasswordValue value = ParsePasswordValue(before);
    KeyringItem item;
    item.id = value.is_reference && IsUsableKeyringId(value.id) && value.id != taken
                  ? value.id
                  : NewKeyringId();
    item.profile = AbsolutePath(file_name);
    item.share = ShareRootOf(TrimText(p.folder));
    item.user = TrimText(p.user);
    std::string reason = "no identifier could be made";
    if (item.id.empty() || keyring->Store(item, p.password, &reason) != KeyringStatus::kOk) {
      *error_text = std::string("Could not keep the ") + p.side + " password in the keyring (" +
                    keyring->Name() + "): " + reason + ". The profile was not saved.";
      return false;
    }
    *p.stored = std::string(kKeyringPrefix) + item.id;
    taken = item.id;
  }
  return true;
}

}  // namespace

bool SaveProfile(const std::string& file_name, const TSyncOptions& options, std::string* error_text,
                 const ProfileSaveChoice& choice, std::string* note) {
  std::string unused;
  if (!error_text) error_text = &unused;
  error_text->clear();
  if (note) note->clear();
  // Checked before anything is read or written: a line break inside a value would be read back
  // as further entries ("x\nPurge=1" saved as a folder name loads as a purge).
  for (const TOptionDescriptor& row : OptionTable()) {
    if (row.kind != TOptionKind::kText) continue;
    const std::string value = TrimText(options.*row.text);
    if (!IniFile::IsStorableValue(value)) {
      *error_text = std::string("The ") + row.key +
                    " value holds a line break or NUL character and cannot be saved: \"" +
                    Printable(value) + "\"";
      return false;
    }
  }
  for (const TOptionDescriptor& row : OptionTable()) {
    if (row.kind == TOptionKind::kPassword && HoldsNul(options.*row.text)) {
      *error_text = std::string("The ") + row.key + " holds a NUL character and cannot be saved.";
      return false;
    }
  }
  IniFile ini;
  std::string reason;
  if (!ini.Load(file_name, &reason)) {
    *error_text = "Could not read profile: " + file_name + " (" + reason + ")";
    return false;
  }
  std::string stored_source, stored_dest;
  if (!StoredPasswords(ini, file_name, options, choice, &stored_source, &stored_dest, error_text)) {
    return false;
  }
  ini.Set(kProfileSection, "Version", "1");
  for (const TOptionDescriptor& row : OptionTable()) {
    std::string value;
    switch (row.kind) {
      case TOptionKind::kText:
        value = TrimText(options.*row.text);
        break;
      case TOptionKind::kFlag:
        value = options.*row.flag ? "1" : "0";
        break;
      case TOptionKind::kNumber:
        value = std::to_string(row.number(options));
        break;
      case TOptionKind::kPassword:
        value = row.text == &TSyncOptions::SourcePassword ? stored_source : stored_dest;
        break;
    }
    ini.Set(kProfileSection, row.key, value);
  }
  std::string narrowed;
  if (!ini.Save(file_name, &reason, &narrowed)) {
    *error_text = "Could not write profile: " + file_name + " (" + reason + ")";
    return false;
  }
  if (note && !narrowed.empty()) {
    *note = "It holds a password, so the save narrowed " + narrowed +
            ": other users can no longer read it.";
  }
  return true;
}

void SaveProfile(const std::string& file_name, const TSyncOptions& options) {
  std::string error_text;
  if (!SaveProfile(file_name, options, &error_text)) throw std::runtime_error(error_text);
}

}  // namespace zemlo
