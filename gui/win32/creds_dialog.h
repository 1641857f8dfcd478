// The credentials dialog (frmCreds): the share logins of the source and the destination, the
// "Show passwords" switch and the keyring choice, as a modal form of the system's controls.
// Window thread only.
#pragma once

#include <windows.h>

#include "desktop/option_binding.h"

namespace zemlo::win32 {

// Edits *creds; true on OK (the caller trims and keeps them: AcceptedCredentials).
bool EditCredentials(HWND owner, desktop::Credentials* creds);

// Shows the credentials dialog, or answers instead of it in tests.
class CredentialsPrompter {
 public:
  virtual ~CredentialsPrompter() = default;
  virtual bool Edit(HWND owner, desktop::Credentials* creds) {
    return EditCredentials(owner, creds);
  }
};

}  // namespace zemlo::win32
