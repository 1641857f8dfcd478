/*
 * Shows the prompter's questions, messages and pickers as modal Qt dialogs and turns their outcome
 * into plain results. The free functions translate text, icons, filters and buttons into Qt's
 * terms; the QtPrompter methods run the dialogs and block in exec until the user has answered. A
 * cancelled picker or text prompt yields nullopt, while Ask always returns a number. The folder
 * last confirmed is the one thing remembered between calls.
 */
#include "gui/prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <memory>

namespace zemlo::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString BoxText(const std::string& text) {
  QString shown = Q(text);
  // Pairs become single line breaks before the end is trimmed: "a\r\nb\r\n" turns into "a\nb\n"
  // and is then shown as "a\nb".
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r'))) shown.chop(1);
  return shown;
}

namespace {

QMessageBox::Icon QtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kError:
      return QMessageBox::Critical;
    case BoxIcon::kQuestion:
      // Leaves the switch for the return below, which also gives a value outside the enumerators
      // an icon.
      break;
  }
  return QMessageBox::Question;
}

}  // namespace

QString QtFileFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList filters;
  // Steps over name and pattern pairs; a last part without a partner is dropped. "Name|*.a|Other"
  // has three parts and gives just "Name (*.a)". An empty filter splits into one empty part, so
  // the result is empty.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + QStringLiteral(")");
  }
  return filters.join(QStringLiteral(";;"));
}

QMessageBox* MakeQuestionBox(const Question& question, QWidget* parent) {
  auto* box = new QMessageBox(QtIcon(question.icon), Q(question.title), BoxText(question.text),
                              QMessageBox::NoButton, parent);
  for (std::size_t i = 0; i < question.buttons.size(); ++i) {
    // Every button gets its own role so that the box keeps them in the order given.
    QPushButton* button = box->addButton(Q(question.buttons[i].caption), QMessageBox::ActionRole);
    // The result travels on the button itself, so Ask can read it from the clicked button without
    // looking up its index.
    button->setProperty("zemloResult", question.buttons[i].result);
    // Compared as signed numbers, so an index of -1 matches no button and leaves the box without
    // that choice.
    if (static_cast<int>(i) == question.default_index) box->setDefaultButton(button);
    if (static_cast<int>(i) == question.escape_index) box->setEscapeButton(button);
  }
  return box;
}

QMessageBox* MakeMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                            QWidget* parent) {
  return new QMessageBox(QtIcon(icon), Q(title), BoxText(text), QMessageBox::Ok, parent);
}

void QtPrompter::Message(const std::string& title, const std::string& text, BoxIcon icon) {
  // Held by a unique_ptr although it may have a parent: otherwise each box shown would stay in
  // memory until the parent was destroyed.
  std::unique_ptr<QMessageBox> box(MakeMessageBox(title, text, icon, parent_));
  box->exec();
}

int QtPrompter::Ask(const Question& question) {
  std::unique_ptr<QMessageBox> box(MakeQuestionBox(question, parent_));
  box->exec();
  QAbstractButton* clicked = box->clickedButton();
  // Without a clicked button the answer falls back in order: the escape button's result, then 0 if
  // there are no buttons, then the default button's result.
  if (clicked != nullptr) return clicked->property("zemloResult").toInt();
  if (question.escape_index >= 0) return question.buttons[question.escape_index].result;
  return question.buttons.empty() ? 0 : question.buttons[question.default_index].result;
}

std::optional<std::string> QtPrompter::PickFolder(const std::string& title,
                                                  const std::string& start) {
  QFileDialog dialog(parent_, Q(title));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setSizeGripEnabled(true);
  // A given start folder wins over the remembered one; when both are empty, the choice is left to
  // Qt.
  const QString from = start.empty() ? last_folder_ : Q(start);
  if (!from.isEmpty()) dialog.setDirectory(from);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Reached only on acceptance, so a cancelled dialog keeps the earlier folder.
  last_folder_ = dialog.selectedFiles().first();
  return last_folder_.toStdString();
}

std::optional<std::string> QtPrompter::SaveFile(const FileDialogSpec& spec) {
  QFileDialog dialog(parent_, Q(spec.title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QtFileFilter(spec.filter));
  // Qt appends this to a typed name that has no suffix.
  dialog.setDefaultSuffix(Q(spec.default_suffix));
  dialog.selectFile(Q(spec.file_name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtPrompter::OpenFile(const FileDialogSpec& spec) {
  QFileDialog dialog(parent_, Q(spec.title));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Unlike AnyFile in SaveFile, this mode accepts only a file that exists.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QtFileFilter(spec.filter));
  dialog.setDefaultSuffix(Q(spec.default_suffix));
  if (!spec.file_name.empty()) dialog.selectFile(Q(spec.file_name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtPrompter::PromptText(const std::string& title,
                                                  const std::string& prompt,
                                                  const std::string& initial) {
  QInputDialog dialog(parent_);
  dialog.setObjectName(QStringLiteral("dlgPrompt"));
  dialog.setWindowTitle(Q(title));
  dialog.setLabelText(Q(prompt));
  dialog.setTextValue(Q(initial));
  dialog.setInputMode(QInputDialog::TextInput);
  // Cancelling gives nullopt, while accepting an empty field gives an empty string, so the caller
  // can tell the two apart.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

}  // namespace zemlo::gui
