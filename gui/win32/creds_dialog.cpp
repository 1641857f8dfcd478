#include "gui/win32/creds_dialog.h"

#include <commctrl.h>

#include <array>
#include <string>

#include "desktop/window_controls.h"
#include "gui/win32/modal_form.h"

namespace zemlo::win32 {

namespace {

// The dialog's own identifiers, named as its controls are.
constexpr int lblInfo = 2001;
constexpr int grpSrc = 2002;
constexpr int grpDst = 2003;
constexpr int edtFirst = 2011;  // edtSrcUser, edtSrcPass, edtDstUser, edtDstPass
constexpr int chkShow = 2021;
constexpr int chkKeyring = 2022;

constexpr int kWidth = 460;
constexpr int kHeight = 340;

}  // namespace

bool EditCredentials(HWND owner, desktop::Credentials* creds) {
  ModalForm form(owner, desktop::kCredentialsTitle, kWidth, kHeight);
  if (form.window() == nullptr) return false;
  form.Add(L"STATIC", desktop::CredentialsInfoText(), SS_LEFT, lblInfo, 10, 8, kWidth - 20, 70);
  std::array<HWND, 4> edits{};
  std::array<std::string*, 4> values = {&creds->source_user, &creds->source_password,
                                        &creds->dest_user, &creds->dest_password};
  int y = 84;
  for (int group = 0; group < 2; ++group) {
    form.Add(L"BUTTON",
             group == 0 ? desktop::kCredentialsSourceGroup : desktop::kCredentialsDestGroup,
             BS_GROUPBOX, group == 0 ? grpSrc : grpDst, 10, y, kWidth - 20, 84);
    for (int line = 0; line < 2; ++line) {
      const int index = group * 2 + line;
      const desktop::CredentialFieldSpec& spec = desktop::kCredentialFields[index];
      const int row_y = y + 22 + line * 28;
      form.Add(L"STATIC", spec.label, SS_LEFT, 0, 22, row_y + 3, 90, 20);
      const DWORD style = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | (line == 1 ? ES_PASSWORD : 0);
      edits[index] =
          form.Add(L"EDIT", *values[index], style, edtFirst + index, 120, row_y, kWidth - 150, 22);
      if (line == 1) SendMessageW(edits[index], EM_SETPASSWORDCHAR, L'*', 0);
      SetAccessibleName(edits[index], spec.accessible_name);
    }
    y += 94;
  }
  HWND show = form.Add(L"BUTTON", desktop::kShowPasswordsCaption, WS_TABSTOP | BS_AUTOCHECKBOX,
                       chkShow, 14, y, 200, 22);
  HWND keyring = form.Add(L"BUTTON", desktop::kKeyringCaption, WS_TABSTOP | BS_AUTOCHECKBOX,
                          chkKeyring, 14, y + 24, 300, 22);
  SendMessageW(keyring, BM_SETCHECK, creds->use_keyring ? BST_CHECKED : BST_UNCHECKED, 0);
  form.Add(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, kWidth - 190, kHeight - 36, 85,
           26);
  form.Add(L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, kWidth - 95, kHeight - 36, 85,
           26);
  form.on_command = [&](int id, int code) {
    if (id != chkShow || code != BN_CLICKED) return;
    const bool shown = SendMessageW(show, BM_GETCHECK, 0, 0) == BST_CHECKED;
    for (int index : {1, 3}) {
      SendMessageW(edits[index], EM_SETPASSWORDCHAR, shown ? 0 : L'*', 0);
      InvalidateRect(edits[index], nullptr, TRUE);
    }
  };
  if (!form.Run()) return false;
  for (int index = 0; index < 4; ++index) *values[index] = ControlText(edits[index]);
  creds->use_keyring = SendMessageW(keyring, BM_GETCHECK, 0, 0) == BST_CHECKED;
  return true;
}

}  // namespace zemlo::win32
