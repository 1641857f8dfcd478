#include "gui/start_prompter.h"

#include <QFileInfo>
#include <QPushButton>
#include <QString>
#include <utility>

#include "gui/umain.h"

namespace zemlo::gui {

std::optional<std::string> StartPrompter::OpenFile(const FileDialogSpec& spec) {
  if (!next_open_file_) return inner_->OpenFile(spec);
  std::optional<std::string> answer = std::move(next_open_file_);
  next_open_file_.reset();
  return answer;
}

bool LoadProfileIntoWindow(TfrmMain& window, StartPrompter& prompter, const std::string& path) {
  // The window's own load, so that a profile opened from the file manager is treated as one the
  // user picked in its dialog.
  auto* load = window.findChild<QPushButton*>(QStringLiteral("btnLoadProfile"));
  if (load == nullptr) return false;
  prompter.AnswerNextOpenFile(
      QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
  load->click();
  // Nothing that the click did not take stays to answer a later dialog of the user's.
  const bool taken = !prompter.HasPendingAnswer();
  prompter.ClearAnswer();
  return taken;
}

}  // namespace zemlo::gui
