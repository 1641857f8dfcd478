// The keyring on Windows: the user's Credential Manager. An item is a generic credential named
// "Zemlo:<id>" whose blob is the password (UTF-8) and whose user name and comment say which share
// and profile it belongs to; the user can make or change one with the system's own cmdkey.
#include <windows.h>
// wincred.h needs the types of windows.h first.
#include <wincred.h>

#include <mutex>
#include <vector>

#include "platform/keyring.h"
#include "platform/win/win_text.h"

namespace zemlo {

namespace {

std::wstring TargetName(std::string_view id) { return L"Zemlo:" + Widen(id); }

KeyringStatus Fail(KeyringStatus status, const std::string& why, std::string* reason) {
  if (reason) *reason = why;
  return status;
}

class CredentialManagerKeyring final : public Keyring {
 public:
  std::string Name() const override { return "Credential Manager"; }

  KeyringStatus Store(const KeyringItem& item, std::string_view password,
                      std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::wstring target = TargetName(item.id);
    std::wstring user = Widen(item.user);
    std::wstring comment = Widen("Zemlo share password for " + item.share + " in " + item.profile);
    std::vector<BYTE> blob(password.begin(), password.end());
    CREDENTIALW cred;
    ZeroMemory(&cred, sizeof cred);
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.Comment = comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // Kept for this user on this machine only: never sent to other machines with a roaming
    // profile.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = user.data();
    const bool ok = CredWriteW(&cred, 0) != FALSE;
    const DWORD code = GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return Fail(KeyringStatus::kFailed, WindowsErrorText(code), reason);
    return KeyringStatus::kOk;
  }

  KeyringStatus Lookup(std::string_view id, std::string* password, std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    password->clear();
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(TargetName(id).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) {
        return Fail(KeyringStatus::kMissing, "no credential Zemlo:" + std::string(id), reason);
      }
      if (code == ERROR_NO_SUCH_LOGON_SESSION) {
        return Fail(KeyringStatus::kUnavailable,
                    "this logon session has no Credential Manager (" + WindowsErrorText(code) + ")",
                    reason);
      }
      return Fail(KeyringStatus::kFailed, WindowsErrorText(code), reason);
    }
    const auto* bytes = reinterpret_cast<const char*>(cred->CredentialBlob);
    const std::size_t size = cred->CredentialBlobSize;
    // cmdkey stores the password as UTF-16; the program stores UTF-8. A blob of an even size
    // whose every second byte is zero is taken as UTF-16.
    bool utf16 = size >= 2 && size % 2 == 0;
    for (std::size_t i = 1; utf16 && i < size; i += 2) utf16 = bytes[i] == 0;
    if (utf16) {
      *password = Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(bytes), size / 2));
    } else if (bytes) {
      password->assign(bytes, size);
    }
    CredFree(cred);
    return KeyringStatus::kOk;
  }

  KeyringStatus Remove(std::string_view id, std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (CredDeleteW(TargetName(id).c_str(), CRED_TYPE_GENERIC, 0)) return KeyringStatus::kOk;
    const DWORD code = GetLastError();
    return Fail(code == ERROR_NOT_FOUND ? KeyringStatus::kMissing : KeyringStatus::kFailed,
                WindowsErrorText(code), reason);
  }

  std::string StoreCommand(std::string_view id, std::string_view user) const override {
    return "cmdkey /generic:Zemlo:" + std::string(id) +
           " /user:" + (user.empty() ? std::string("USER") : std::string(user)) + " /pass";
  }

 private:
  std::mutex mu_;
};

}  // namespace

Keyring* Keyring::Default() {
  static CredentialManagerKeyring* keyring = new CredentialManagerKeyring;
  return keyring;
}

}  // namespace zemlo
