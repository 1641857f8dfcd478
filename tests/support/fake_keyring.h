// A keyring in memory for tests: items by identifier, and a status that every call answers
// instead (a locked or missing keyring) when one is set.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/keyring.h"

namespace zemlo::testing {

class FakeKeyring final : public Keyring {
 public:
  std::string Name() const override { return "Fake keyring"; }

  KeyringStatus Store(const KeyringItem& item, std::string_view password,
                      std::string* reason) override {
    ++stores;
    if (status != KeyringStatus::kOk) return Fail(reason);
    items[item.id] = {item, std::string(password)};
    return KeyringStatus::kOk;
  }
  KeyringStatus Lookup(std::string_view id, std::string* password, std::string* reason) override {
    ++lookups;
    password->clear();
    if (status != KeyringStatus::kOk) return Fail(reason);
    const auto it = items.find(std::string(id));
    if (it == items.end()) {
      if (reason) *reason = "no such item";
      return KeyringStatus::kMissing;
    }
    *password = it->second.password;
    return KeyringStatus::kOk;
  }
  KeyringStatus Remove(std::string_view id, std::string* reason) override {
    if (status != KeyringStatus::kOk) return Fail(reason);
    return items.erase(std::string(id)) ? KeyringStatus::kOk : KeyringStatus::kMissing;
  }
  std::string StoreCommand(std::string_view id, std::string_view) const override {
    return "fake-store " + std::string(id);
  }

  struct Entry {
    KeyringItem item;
    std::string password;
  };
  std::map<std::string, Entry> items;
  // Not kOk: every call fails so, with reason as its reason.
  KeyringStatus status = KeyringStatus::kOk;
  std::string reason = "the fake keyring is set to fail";
  int stores = 0;
  int lookups = 0;

 private:
  KeyringStatus Fail(std::string* out) const {
    if (out) *out = reason;
    return status;
  }
};

}  // namespace zemlo::testing
