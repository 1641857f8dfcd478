// TfrmCreds, the "Network credentials" dialog: user name and password for the source and the
// destination share, passwords masked unless "Show passwords" is ticked, and whether a saved
// profile keeps them in the system's keyring. Window thread only.
#pragma once

#include <QDialog>

#include "gui/window_logic.h"

class QCheckBox;
class QLineEdit;

namespace zemlo::gui {

class TfrmCreds final : public QDialog {
 public:
  explicit TfrmCreds(QWidget* parent = nullptr);

  // Shows *creds, runs the dialog modally and on OK stores the edits' texts as typed (the main
  // window trims the user names). True on OK.
  bool Edit(Credentials* creds);
  void Load(const Credentials& creds);
  Credentials Texts() const;
  void chkShowClick();

 private:
  QLineEdit* edtSrcUser;
  QLineEdit* edtSrcPass;
  QLineEdit* edtDstUser;
  QLineEdit* edtDstPass;
  QCheckBox* chkShow;
  QCheckBox* chkKeyring;
};

}  // namespace zemlo::gui
