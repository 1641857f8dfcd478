// The Win32 window's Prompter: messages and questions as the system's boxes (a task dialog, whose
// buttons carry the question's own captions and mnemonics), the system's folder picker and file
// dialogs, and a one-line text prompt. Window thread only.
#pragma once

#include <windows.h>

#include "desktop/prompter.h"

namespace zemlo::win32 {

class MessagePrompter final : public desktop::Prompter {
 public:
  // owner: the window the boxes belong to; may be set later.
  explicit MessagePrompter(HWND owner = nullptr) : owner_(owner) {}
  void SetOwner(HWND owner) { owner_ = owner; }

  void Message(const std::string& title, const std::string& text, desktop::BoxIcon icon) override;
  int Ask(const desktop::Question& question) override;
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override;
  std::optional<std::string> SaveFile(const desktop::FileDialogSpec& spec) override;
  std::optional<std::string> OpenFile(const desktop::FileDialogSpec& spec) override;
  std::optional<std::string> PromptText(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override;

 private:
  HWND owner_;
};

}  // namespace zemlo::win32
