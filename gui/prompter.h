// The Qt face of the prompter (desktop/prompter.h): QtPrompter shows real message boxes and file
// dialogs. Window thread only.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "desktop/prompter.h"

class QMessageBox;
class QWidget;

namespace zemlo::gui {

using namespace ::zemlo::desktop;

// The question box as QtPrompter shows it (not yet shown; the caller owns it): the buttons in
// order, Enter on default_index, Escape on escape_index, "\r\n" shown as line breaks.
QMessageBox* MakeQuestionBox(const Question& question, QWidget* parent);
// The box Message shows (not yet shown; the caller owns it): an alert that assistive tools read
// with its text, and one OK button.
QMessageBox* MakeMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                            QWidget* parent);
// A box's text as shown: CR LF (the log's line break) as line breaks, and no line break at the
// end, which would show as empty lines above the buttons.
QString BoxText(const std::string& text);
// "Name|*.a|Other|*.*" as a Qt name filter list ("Name (*.a);;Other (*.*)").
QString QtFileFilter(const std::string& filter);

class QtPrompter final : public Prompter {
 public:
  explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }

  void Message(const std::string& title, const std::string& text, BoxIcon icon) override;
  int Ask(const Question& question) override;
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override;
  std::optional<std::string> SaveFile(const FileDialogSpec& spec) override;
  std::optional<std::string> OpenFile(const FileDialogSpec& spec) override;
  std::optional<std::string> PromptText(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override;

 private:
  QWidget* parent_;
  QString last_folder_;  // where the folder picker was last confirmed
};

}  // namespace zemlo::gui
