/*
 * Runs the modal dialog in which the user edits the logins of the two shares. The constructor
 * creates the controls and connects their signals before it fixes the size, because the size is
 * taken from the finished layout. Edit is the whole round trip: Load copies the credentials into
 * the controls, exec waits for the user, and Texts reads the controls back. The controls hold the
 * only working copy, so a cancelled dialog leaves the caller's struct as it was.
 */
#include "gui/ucreds.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace zemlo::gui {

namespace {

// addRow makes the label and sets the edit as its buddy, so Alt with the letter after & in label
// focuses the edit. The accessible name is separate because both groups show the same captions.
QLineEdit* AddField(QFormLayout* form, const char* label, const char* name, const char* access,
                    QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setAccessibleName(QString::fromUtf8(access));
  form->addRow(QString::fromUtf8(label), edit);
  return edit;
}

// Masked password edits show every character as "*".
class StarMaskStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

TfrmCreds::TfrmCreds(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmCreds"));
  setWindowTitle(QStringLiteral("Network credentials"));
  auto* layout = new QVBoxLayout(this);
  auto* info = new QLabel(
      QStringLiteral(
          "Credentials are used only for share (//server/share) paths that need a "
          "different login than your current session. Leave a section blank to use "
          "your current session. A profile keeps the passwords hidden from a glance, not "
          "encrypted: anyone who can read the file and has this program can read them "
          "back. The system keyring keeps them encrypted for your login instead."),
      this);
  info->setObjectName(QStringLiteral("lblInfo"));
  info->setWordWrap(true);
  layout->addWidget(info);

  auto* src = new QGroupBox(QStringLiteral("Source (left)"), this);
  src->setObjectName(QStringLiteral("grpSrc"));
  auto* src_form = new QFormLayout(src);
  // The mnemonics must differ across the whole dialog: U and P here, S and A below, H and K on the
  // check boxes.
  edtSrcUser = AddField(src_form, "&Username:", "edtSrcUser", "Source user name", src);
  edtSrcPass = AddField(src_form, "&Password:", "edtSrcPass", "Source password", src);
  layout->addWidget(src);

  auto* dst = new QGroupBox(QStringLiteral("Destination (right)"), this);
  dst->setObjectName(QStringLiteral("grpDst"));
  auto* dst_form = new QFormLayout(dst);
  edtDstUser = AddField(dst_form, "U&sername:", "edtDstUser", "Destination user name", dst);
  edtDstPass = AddField(dst_form, "P&assword:", "edtDstPass", "Destination password", dst);
  layout->addWidget(dst);

  chkShow = new QCheckBox(QStringLiteral("S&how passwords"), this);
  chkShow->setObjectName(QStringLiteral("chkShow"));
  layout->addWidget(chkShow);

  chkKeyring = new QCheckBox(QStringLiteral("&Keep passwords in the system keyring"), this);
  chkKeyring->setObjectName(QStringLiteral("chkKeyring"));
  chkKeyring->setToolTip(
      QStringLiteral("A saved profile names its passwords' items in the keyring instead of "
                     "holding them. Runs without a desktop session (cron, a timer) cannot read "
                     "them: keep those profiles' passwords in the profile, mode 0600."));
  layout->addWidget(chkKeyring);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(chkShow, &QCheckBox::toggled, this, [this] { chkShowClick(); });

  // The style belongs to the dialog; the edits only borrow it.
  auto* mask = new StarMaskStyle;
  mask->setParent(this);
  edtSrcPass->setStyle(mask);
  edtDstPass->setStyle(mask);

  // The box starts unticked, so this call masks both password edits; a new QLineEdit shows its
  // text plainly.
  chkShowClick();
  // A fixed dialog border 460 pixels wide, or wider where the desktop's fonts need more room, and
  // as high as its content at that width: the wrapped note takes fewer lines than its size hint
  // assumes, and the rest would be an empty gap above the buttons.
  const int width = std::max(460, sizeHint().width());
  // A width hint of 430 gives 460, one of 520 stays 520.
  setFixedSize(width,
               std::max(layout->totalMinimumSize().height(), layout->totalHeightForWidth(width)));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the final size set above. On a 1920x1040 area at 0,0 a 460x400 dialog goes to 959-229,
    // 519-199, that is 730,320.
    move(screen->availableGeometry().center() - rect().center());
  }
}

// Only the display changes: text() returns the real password in either mode, so Texts works while
// the edits are masked.
void TfrmCreds::chkShowClick() {
  const QLineEdit::EchoMode mode = chkShow->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
  edtSrcPass->setEchoMode(mode);
  edtDstPass->setEchoMode(mode);
}

void TfrmCreds::Load(const Credentials& creds) {
  edtSrcUser->setText(QString::fromStdString(creds.source_user));
  edtSrcPass->setText(QString::fromStdString(creds.source_password));
  edtDstUser->setText(QString::fromStdString(creds.dest_user));
  edtDstPass->setText(QString::fromStdString(creds.dest_password));
  chkKeyring->setChecked(creds.use_keyring);
}

// The values are positional and four of them are strings, so a swapped pair would still compile.
Credentials TfrmCreds::Texts() const {
  return Credentials{edtSrcUser->text().toStdString(), edtSrcPass->text().toStdString(),
                     edtDstUser->text().toStdString(), edtDstPass->text().toStdString(),
                     chkKeyring->isChecked()};
}

// creds must not be null: it is read before the dialog opens.
bool TfrmCreds::Edit(Credentials* creds) {
  Load(*creds);
  // Cancel, Escape and closing the window all end here, before *creds is written.
  if (exec() != QDialog::Accepted) return false;
  *creds = Texts();
  return true;
}

}  // namespace zemlo::gui
