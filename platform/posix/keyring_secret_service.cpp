// The keyring on Linux: the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet's
// service), reached through libsecret. The library is loaded with dlopen when the keyring is
// first used, as libsmbclient is: a program linked to it would not start where it is missing,
// and a command-line run of a profile without keyring items never needs it. <libsecret/secret.h>
// is used for its types and declarations only, so that a slot whose type differs from the
// library's does not compile.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <mutex>

#include "platform/keyring.h"

namespace zemlo {

namespace {

constexpr char kLibraryFile[] = "libsecret-1.so.0";
// The attribute that names an item; the others say whose it is.
constexpr char kIdAttribute[] = "zemlo-id";

// Every function the keyring calls. The GLib ones come from libsecret's own dependencies, which
// dlsym searches through the library's handle.
#define ZEMLO_SECRET_FUNCTIONS(X) \
  X(secret_service_get_sync)      \
  X(secret_service_search_sync)   \
  X(secret_attributes_build)      \
  X(secret_item_get_locked)       \
  X(secret_item_get_secret)       \
  X(secret_value_get)             \
  X(secret_value_unref)           \
  X(secret_password_store_sync)   \
  X(secret_password_clear_sync)   \
  X(g_list_free_full)             \
  X(g_object_unref)               \
  X(g_hash_table_unref)           \
  X(g_error_free)

struct Library {
#define ZEMLO_SECRET_SLOT(name) decltype(&::name) name = nullptr;
  ZEMLO_SECRET_FUNCTIONS(ZEMLO_SECRET_SLOT)
#undef ZEMLO_SECRET_SLOT
  std::string error;  // why it could not be loaded; empty when loaded
};

// Loads the library once for the life of the process (its types stay registered with GLib).
const Library& Lib() {
  static const Library* lib = [] {
    auto* l = new Library;
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      l->error = std::string("libsecret could not be loaded (") + (why ? why : "no reason") + ")";
      return l;
    }
#define ZEMLO_SECRET_RESOLVE(name)                                       \
  l->name = reinterpret_cast<decltype(l->name)>(::dlsym(handle, #name)); \
  if (!l->name && l->error.empty()) l->error = "libsecret lacks " #name;
    ZEMLO_SECRET_FUNCTIONS(ZEMLO_SECRET_RESOLVE)
#undef ZEMLO_SECRET_RESOLVE
    return l;
  }();
  return *lib;
}

// Items made by the program carry its schema's name; DONT_MATCH_NAME lets a lookup find items
// made by hand with secret-tool (which gives them none) by their identifier alone.
const SecretSchema& Schema() {
  static const SecretSchema schema = {
      "org.zemlo.SharePassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {kIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"share", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return schema;
}

// Takes the message out of *error and frees it.
std::string TakeError(const Library& lib, GError** error, const char* fallback) {
  std::string text = *error && (*error)->message ? (*error)->message : fallback;
  if (*error) lib.g_error_free(*error);
  *error = nullptr;
  return text;
}

class SecretServiceKeyring final : public Keyring {
 public:
  std::string Name() const override { return "Secret Service"; }

  KeyringStatus Store(const KeyringItem& item, std::string_view password,
                      std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    const Library& lib = Lib();
    if (!lib.error.empty()) return Fail(KeyringStatus::kUnavailable, lib.error, reason);
    SecretService* service = nullptr;
    if (const KeyringStatus status = Connect(lib, &service, reason); status != KeyringStatus::kOk) {
      return status;
    }
    lib.g_object_unref(service);
    // One item per identifier: an item of an older save (another profile path or share) goes, so
    // that a lookup by the identifier never finds two.
    if (const KeyringStatus status = RemoveLocked(lib, item.id, reason);
        status != KeyringStatus::kOk && status != KeyringStatus::kMissing) {
      return status;
    }
    const std::string label = "Zemlo share password for " + item.share +
                              (item.user.empty() ? "" : " (" + item.user + ")");
    const std::string clear(password);
    GError* error = nullptr;
    const gboolean ok = lib.secret_password_store_sync(
        &Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), clear.c_str(), nullptr, &error,
        kIdAttribute, item.id.c_str(), "profile", item.profile.c_str(), "share", item.share.c_str(),
        "user", item.user.c_str(), static_cast<const char*>(nullptr));
    if (!ok) return Fail(KeyringStatus::kFailed, TakeError(lib, &error, "refused"), reason);
    return KeyringStatus::kOk;
  }

  KeyringStatus Lookup(std::string_view id, std::string* password, std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    password->clear();
    const Library& lib = Lib();
    if (!lib.error.empty()) return Fail(KeyringStatus::kUnavailable, lib.error, reason);
    SecretService* service = nullptr;
    if (const KeyringStatus status = Connect(lib, &service, reason); status != KeyringStatus::kOk) {
      return status;
    }
    GError* error = nullptr;
    const std::string key(id);
    GHashTable* attributes = lib.secret_attributes_build(&Schema(), kIdAttribute, key.c_str(),
                                                         static_cast<const char*>(nullptr));
    // Without SECRET_SEARCH_UNLOCK: a locked keyring is reported, never unlocked through a
    // prompt that nobody may be there to answer.
    GList* items = lib.secret_service_search_sync(
        service, &Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    lib.g_hash_table_unref(attributes);
    KeyringStatus status = KeyringStatus::kMissing;
    std::string why = "no item has " + std::string(kIdAttribute) + "=" + key;
    if (error) {
      status = KeyringStatus::kFailed;
      why = TakeError(lib, &error, "the search failed");
    }
    for (GList* at = items; at && status != KeyringStatus::kOk; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (lib.secret_item_get_locked(item)) {
        status = KeyringStatus::kLocked;
        why = "the keyring that holds it is locked";
        continue;
      }
      if (SecretValue* value = lib.secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = lib.secret_value_get(value, &length);
        password->assign(bytes ? bytes : "", bytes ? length : 0);
        lib.secret_value_unref(value);
        status = KeyringStatus::kOk;
      }
    }
    if (items) lib.g_list_free_full(items, lib.g_object_unref);
    lib.g_object_unref(service);
    if (status != KeyringStatus::kOk) return Fail(status, why, reason);
    return KeyringStatus::kOk;
  }

  KeyringStatus Remove(std::string_view id, std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    const Library& lib = Lib();
    if (!lib.error.empty()) return Fail(KeyringStatus::kUnavailable, lib.error, reason);
    SecretService* service = nullptr;
    if (const KeyringStatus status = Connect(lib, &service, reason); status != KeyringStatus::kOk) {
      return status;
    }
    lib.g_object_unref(service);
    return RemoveLocked(lib, id, reason);
  }

  std::string StoreCommand(std::string_view id, std::string_view /*user*/) const override {
    return "secret-tool store --label=Zemlo " + std::string(kIdAttribute) + " " + std::string(id);
  }

 private:
  static KeyringStatus Fail(KeyringStatus status, const std::string& why, std::string* reason) {
    if (reason) *reason = why;
    return status;
  }

  // The service with an open session, or kUnavailable: no session bus (a cron job, a service),
  // or nothing on it that provides the Secret Service.
  static KeyringStatus Connect(const Library& lib, SecretService** service, std::string* reason) {
    GError* error = nullptr;
    *service = lib.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (*service) {
      if (error) lib.g_error_free(error);
      return KeyringStatus::kOk;
    }
    return Fail(KeyringStatus::kUnavailable, TakeError(lib, &error, "no Secret Service"), reason);
  }

  static KeyringStatus RemoveLocked(const Library& lib, std::string_view id, std::string* reason) {
    const std::string key(id);
    GError* error = nullptr;
    const gboolean removed = lib.secret_password_clear_sync(
        &Schema(), nullptr, &error, kIdAttribute, key.c_str(), static_cast<const char*>(nullptr));
    if (error) return Fail(KeyringStatus::kFailed, TakeError(lib, &error, "refused"), reason);
    return removed ? KeyringStatus::kOk : Fail(KeyringStatus::kMissing, "no such item", reason);
  }

  std::mutex mu_;
};

}  // namespace

Keyring* Keyring::Default() {
  static SecretServiceKeyring* keyring = new SecretServiceKeyring;
  return keyring;
}

}  // namespace zemlo
