// The keyring of the Windows build: the user's Credential Manager, through CredWriteW and
// CredReadW (Wine keeps its credentials in the prefix's registry). Items are stored, read back,
// replaced and removed; one made as cmdkey makes it (the password in UTF-16) reads back as the
// same text.
#include <gtest/gtest.h>
#include <windows.h>
// wincred.h needs the types of windows.h first.
#include <wincred.h>

#include <string>

#include "platform/keyring.h"

namespace zemlo {
namespace {

TEST(CredentialManagerTest, AnItemIsStoredReadReplacedAndRemoved) {
  Keyring* keyring = Keyring::Default();
  EXPECT_EQ(keyring->Name(), "Credential Manager");
  const std::string id = NewKeyringId();
  ASSERT_EQ(id.size(), 32u);
  const std::string password = "p\xC3\xA4ss w\xC3\xB6rd;#=\\\"'";
  std::string reason, read;
  ASSERT_EQ(keyring->Store({id, "C:\\p\\nightly.zmp", "//nas/backup", "alice"}, password, &reason),
            KeyringStatus::kOk)
      << reason;
  ASSERT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(read, password);
  ASSERT_EQ(keyring->Store({id, "C:\\p\\nightly.zmp", "//nas/backup", "alice"}, "second", &reason),
            KeyringStatus::kOk)
      << reason;
  ASSERT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(read, "second");
  ASSERT_EQ(keyring->Remove(id, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(keyring->Lookup(id, &read, &reason), KeyringStatus::kMissing);
  EXPECT_EQ(read, "");
  EXPECT_EQ(reason, "no credential Zemlo:" + id);
}

TEST(CredentialManagerTest, AnItemMadeAsCmdkeyMakesItReadsBackAsItsText) {
  const std::string id = NewKeyringId();
  std::wstring target = L"Zemlo:" + std::wstring(id.begin(), id.end());
  std::wstring user = L"bob";
  std::wstring secret = L"n\u00e4s-pw";
  CREDENTIALW cred;
  ZeroMemory(&cred, sizeof cred);
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.UserName = user.data();
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
  std::string read, reason;
  ASSERT_EQ(Keyring::Default()->Lookup(id, &read, &reason), KeyringStatus::kOk) << reason;
  EXPECT_EQ(read, "n\xC3\xA4s-pw");
  EXPECT_EQ(Keyring::Default()->StoreCommand(id, "bob"),
            "cmdkey /generic:Zemlo:" + id + " /user:bob /pass");
  EXPECT_EQ(Keyring::Default()->Remove(id, &reason), KeyringStatus::kOk) << reason;
}

}  // namespace
}  // namespace zemlo
