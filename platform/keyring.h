// The user's system keyring, where share passwords can be kept instead of in a profile file: the
// Secret Service on Linux (through libsecret, loaded when first used, so that a program without a
// keyring still runs), the Credential Manager on Windows. A profile names an item by its
// identifier ("keyring:<id>"). One implementation per system (posix/keyring_secret_service.cpp,
// win/keyring_credential_manager.cpp); tests put a fake behind the same interface. The calls
// block until the keyring answered; one object may be used from one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_random.h"

namespace zemlo {

// What an item holds besides its password. id names it; the rest says whose it is, so that the
// user can tell the items apart in the system's keyring tools.
struct KeyringItem {
  std::string id;
  std::string profile;  // the profile file that names the item
  std::string share;    // the share root the password logs in to ("//server/share")
  std::string user;     // the user name it logs in with
};

enum class KeyringStatus {
  kOk,
  kUnavailable,  // no keyring to ask: no library, no session bus, no keyring service
  kLocked,       // the item is in a locked keyring
  kMissing,      // no item has this identifier
  kFailed,       // the keyring refused the call
};

class Keyring {
 public:
  virtual ~Keyring() = default;

  // The keyring's name as the user knows it ("Secret Service", "Credential Manager").
  virtual std::string Name() const = 0;
  // Stores password in the item item.id, replacing any item of that identifier. May show the
  // system's own prompt to unlock or create a keyring (a desktop session). kOk, or another status
  // with the keyring's reason in *reason.
  virtual KeyringStatus Store(const KeyringItem& item, std::string_view password,
                              std::string* reason) = 0;
  // Reads the password of the item id into *password. Never prompts: an item in a locked keyring
  // is kLocked. kOk, or another status with *password empty and the reason in *reason.
  virtual KeyringStatus Lookup(std::string_view id, std::string* password, std::string* reason) = 0;
  // Removes the item id; kMissing when there was none.
  virtual KeyringStatus Remove(std::string_view id, std::string* reason) = 0;
  // How the user makes the item id with the system's own tools, for a run that did not find it
  // ("secret-tool store ...", "cmdkey ...").
  virtual std::string StoreCommand(std::string_view id, std::string_view user) const = 0;

  // The system's keyring, made on first use; never null. Thread-safe to call.
  static Keyring* Default();
};

// A new item identifier: 32 lower-case hexadecimal digits from the system's random source; empty
// when the system gave no random bytes.
inline std::string NewKeyringId() {
  char bytes[16];
  if (!SystemRandomBytes(bytes, sizeof bytes)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (char c : bytes) {
    id += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
    id += kHex[static_cast<unsigned char>(c) & 15];
  }
  return id;
}

}  // namespace zemlo
