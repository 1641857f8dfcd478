// Starting the window with a profile (the program's window switch, as a desktop opens a .zmp
// file): the profile is loaded through the window's own "Load profile..." as if the user had
// picked the file in its dialog. Window thread only.
#pragma once

#include <optional>
#include <string>

#include "gui/prompter.h"

namespace zemlo::gui {

class TfrmMain;

// The window's prompter when it starts with a profile: the next open dialog answers with a file
// chosen beforehand, without showing itself; everything else is the prompter it wraps.
class StartPrompter final : public Prompter {
 public:
  explicit StartPrompter(Prompter* inner) : inner_(inner) {}
  void AnswerNextOpenFile(const std::string& path) { next_open_file_ = path; }
  bool HasPendingAnswer() const { return next_open_file_.has_value(); }
  void ClearAnswer() { next_open_file_.reset(); }

  void Message(const std::string& title, const std::string& text, BoxIcon icon) override {
    inner_->Message(title, text, icon);
  }
  int Ask(const Question& question) override { return inner_->Ask(question); }
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override {
    return inner_->PickFolder(title, start);
  }
  std::optional<std::string> SaveFile(const FileDialogSpec& spec) override {
    return inner_->SaveFile(spec);
  }
  std::optional<std::string> OpenFile(const FileDialogSpec& spec) override;
  std::optional<std::string> PromptText(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override {
    return inner_->PromptText(title, prompt, initial);
  }

 private:
  Prompter* inner_;
  std::optional<std::string> next_open_file_;
};

// Loads the profile at path into the window exactly as "Load profile..." does when the user picks
// that file (prompter must be the window's): the same checks of its passwords, the same boxes for
// a file that is missing or no profile, the same status line. A relative path is taken from the
// current folder and shown absolute. False when the window has no such button, or it did not
// take the file (a disabled button).
bool LoadProfileIntoWindow(TfrmMain& window, StartPrompter& prompter, const std::string& path);

}  // namespace zemlo::gui
