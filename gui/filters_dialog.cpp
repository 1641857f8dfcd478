/*
 * Builds the dialog's widgets once and sends each edit through Update, which takes one draft from
 * the widgets and has the core judge it. Edit is the modal round trip: Load fills the widgets, and
 * Draft reads them back after OK. The Exclude names have no widget here; they are kept from Load
 * only so that the try field's answer can take them into account, and go back unchanged.
 */
#include "gui/filters_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zemlo::gui {

namespace {

QPlainTextEdit* MakeList(const char* name, const char* accessible, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setAccessibleName(QString::fromUtf8(accessible));
  // Tab moves on, as everywhere in the window: a pattern never holds a tab.
  edit->setTabChangesFocus(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  return edit;
}

// The "&" in text marks the shortcut key, which moves the focus to buddy; buddy must therefore
// exist before its label is made.
QLabel* MakeLabel(const char* name, const char* text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setBuddy(buddy);
  return label;
}

}  // namespace

TfrmFilters::TfrmFilters(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Filters"));
  setObjectName(QStringLiteral("frmFilters"));
  edtExcludePatterns = MakeList("memoExcludePatterns", "Exclude patterns", this);
  edtIncludePatterns = MakeList("memoIncludePatterns", "Include patterns", this);
  lblPatternError = new QLabel(this);
  lblPatternError->setObjectName(QStringLiteral("lblPatternError"));
  lblPatternError->setAccessibleName(QStringLiteral("Pattern error"));
  lblPatternError->setWordWrap(true);
  lblPatternError->setStyleSheet(QStringLiteral("color: #c00000"));
  edtTryPath = new QLineEdit(this);
  edtTryPath->setObjectName(QStringLiteral("edtTryPath"));
  edtTryPath->setPlaceholderText(QStringLiteral("folder/name.ext  (a trailing / for a folder)"));
  chkTryFolder = new QCheckBox(QStringLiteral("It is a f&older"), this);
  chkTryFolder->setObjectName(QStringLiteral("chkTryFolder"));
  lblTryAnswer = new QLabel(this);
  lblTryAnswer->setObjectName(QStringLiteral("lblTryAnswer"));
  lblTryAnswer->setAccessibleName(QStringLiteral("Answer"));
  lblTryAnswer->setWordWrap(true);
  // Selectable, so that the answer can be copied.
  lblTryAnswer->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnFiltersOk"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnFiltersCancel"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel("lblExcludePatterns",
                              "&Exclude patterns (one a line; * ? [...] **, a trailing / for "
                              "folders, a leading / for the root):",
                              edtExcludePatterns, this));
  layout->addWidget(edtExcludePatterns);
  layout->addWidget(MakeLabel("lblIncludePatterns",
                              "&Include patterns (when any: only files matching one are taken):",
                              edtIncludePatterns, this));
  layout->addWidget(edtIncludePatterns);
  layout->addWidget(lblPatternError);
  layout->addWidget(MakeLabel(
      "lblTryPath", "&Try a path (would it be taken, and by which rule?):", edtTryPath, this));
  layout->addWidget(edtTryPath);
  layout->addWidget(chkTryFolder);
  layout->addWidget(lblTryAnswer);
  layout->addWidget(buttons);
  setTabOrder(edtExcludePatterns, edtIncludePatterns);
  setTabOrder(edtIncludePatterns, edtTryPath);
  setTabOrder(edtTryPath, chkTryFolder);
  setTabOrder(chkTryFolder, buttons);

  // Goes to the override below, so OK passes the pattern check before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmFilters::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TfrmFilters::reject);
  // Connected only now because Update reads all the input widgets and writes to the labels and the
  // OK button.
  connect(edtExcludePatterns, &QPlainTextEdit::textChanged, this, [this] { Update(); });
  connect(edtIncludePatterns, &QPlainTextEdit::textChanged, this, [this] { Update(); });
  connect(edtTryPath, &QLineEdit::textChanged, this, [this] { Update(); });
  connect(chkTryFolder, &QCheckBox::toggled, this, [this] { Update(); });
  resize(560, 480);
  // Sets the message, OK and the answer for the still empty lists, before any Load.
  Update();
}

// On Cancel *draft keeps its old contents, since it is written only after acceptance. draft must
// not be null.
bool TfrmFilters::Edit(FilterDraft* draft) {
  Load(*draft);
  if (exec() != QDialog::Accepted) return false;
  *draft = Draft();
  return true;
}

void TfrmFilters::Load(const FilterDraft& draft) {
  // Set before the lists: setPlainText fires textChanged, and the Update it starts already reads
  // this field through Draft. While the first list is being filled, that Update sees the new
  // exclude lines beside the old include lines; the call at the end judges the complete draft.
  exclude_names_ = draft.exclude_names;
  edtExcludePatterns->setPlainText(QString::fromStdString(draft.exclude_lines));
  edtIncludePatterns->setPlainText(QString::fromStdString(draft.include_lines));
  Update();
}

// The values follow the field order of FilterDraft: names, exclude lines, include lines.
FilterDraft TfrmFilters::Draft() const {
  return {exclude_names_, edtExcludePatterns->toPlainText().toStdString(),
          edtIncludePatterns->toPlainText().toStdString()};
}

// Checks again instead of relying on the disabled button, as accept can also be called directly.
// On an error the dialog stays open with the message shown.
void TfrmFilters::accept() {
  Update();
  if (!desktop::FilterDraftError(Draft()).empty()) return;
  QDialog::accept();
}

void TfrmFilters::Update() {
  const FilterDraft draft = Draft();
  const std::string error = desktop::FilterDraftError(draft);
  lblPatternError->setText(QString::fromStdString(error));
  // Hidden without an error, so the empty label takes no room in the layout.
  lblPatternError->setVisible(!error.empty());
  buttons->button(QDialogButtonBox::Ok)->setEnabled(error.empty());
  // Answered even while a pattern is in error, from the same draft as the message.
  lblTryAnswer->setText(QString::fromStdString(
      desktop::TryPathAnswer(draft, edtTryPath->text().toStdString(), chkTryFolder->isChecked())));
}

}  // namespace zemlo::gui
