// Everything a window asks its user through a box or a dialog goes through a Prompter, so that
// tests answer instead of a person; each face implements it with its own boxes and dialogs. The
// questions' buttons carry their mnemonics ("&Yes": Alt+Y). Window thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemlo::desktop {

enum class BoxIcon { kInformation, kWarning, kError, kQuestion };

// One button of a question box: its caption and the value the box returns when it is chosen.
struct BoxButton {
  std::string caption;
  int result = 0;
};

// A question with caller-given buttons. default_index: the button Enter presses; escape_index:
// the button Escape presses (-1: none).
struct Question {
  std::string title;
  std::string text;
  BoxIcon icon = BoxIcon::kQuestion;
  std::vector<BoxButton> buttons;
  int default_index = 0;
  int escape_index = -1;
};

// A file dialog: title, default suffix (without the dot), filter in the "Name|*.ext|..." form of
// the window's design, and the file name it starts with.
struct FileDialogSpec {
  std::string title;
  std::string default_suffix;
  std::string filter;
  std::string file_name;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message with an OK button.
  virtual void Message(const std::string& title, const std::string& text, BoxIcon icon) = 0;
  // Returns the result of the chosen button; the escape button's result when the box is closed
  // otherwise.
  virtual int Ask(const Question& question) = 0;
  // The folder chosen in the folder picker, or nothing when cancelled. start: the folder the
  // picker opens in; empty keeps the one it showed last.
  virtual std::optional<std::string> PickFolder(const std::string& title,
                                                const std::string& start) = 0;
  // A save dialog that asks before overwriting; nothing when cancelled.
  virtual std::optional<std::string> SaveFile(const FileDialogSpec& spec) = 0;
  // An open dialog that accepts only existing files, preset to spec.file_name when that is not
  // empty; nothing when cancelled.
  virtual std::optional<std::string> OpenFile(const FileDialogSpec& spec) = 0;
  // A one-line text prompt with OK and Cancel; the text as typed, or nothing when cancelled.
  virtual std::optional<std::string> PromptText(const std::string& title, const std::string& prompt,
                                                const std::string& initial) = 0;
};

// Asks a question with two buttons, yes (first) and no, and returns true when yes was chosen.
// A caption's "&" marks the letter that chooses the button with Alt.
// Escape always answers no; Enter answers no too unless enter_means_yes, so that a question that
// guards an overwrite, a deletion or a stop is never confirmed by a stray key.
bool AskYesNo(Prompter& prompter, const std::string& title, const std::string& text,
              BoxIcon icon = BoxIcon::kQuestion, bool enter_means_yes = false,
              const char* yes = "&Yes", const char* no = "&No");

// A prompter for the window's unattended uses (the screenshot tool, benchmarks): no box is shown,
// every question takes its default answer, every dialog is cancelled.
class SilentPrompter final : public Prompter {
 public:
  void Message(const std::string&, const std::string&, BoxIcon) override {}
  int Ask(const Question& q) override { return q.buttons[q.default_index].result; }
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> OpenFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> PromptText(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
};

}  // namespace zemlo::desktop
