/*
 * Keeps the path and extra arguments of an external compare tool and starts it on the two files of
 * a results row. The settings are read once at construction and written back after a new choice in
 * Configure, which Launch may run itself when the tool is not found. Every child started goes into
 * children_ and stays there until a ReapEnded call, the destructor's included, finds that it has
 * ended.
 */
#include "desktop/compare_program.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zemlo::desktop {

CompareProgram::CompareProgram(Prompter* prompter, FileSystem* fs,
                               std::function<void(const std::string&)> show_status,
                               std::string settings_file)
    : prompter_(prompter),
      fs_(fs),
      show_status_(std::move(show_status)),
      settings_file_(std::move(settings_file)) {
  Load();
}

CompareProgram::~CompareProgram() { ReapEnded(); }

void CompareProgram::Load() {
  ToolSettings settings;
  std::string err;
  // A settings file that cannot be read leaves the compare program unset, as a missing one does.
  LoadToolSettings(settings_file_, &settings, &err);
  path_ = settings.path;
  args_ = settings.extra_args;
}

bool CompareProgram::Save() {
  std::string err;
  if (SaveToolSettings(settings_file_, ToolSettings{path_, args_}, &err)) return true;
  prompter_->Message("Zemlo",
                     "The settings could not be saved to\r\n" + settings_file_ + "\r\n" + err,
                     BoxIcon::kError);
  return false;
}

// The cast makes the path read as UTF-8 whatever the locale. The error_code overload turns a
// failed check into false instead of an exception. A bare name such as "meld" is tested against
// the current directory, not searched for in PATH.
bool CompareProgram::ProgramFound() const {
  std::error_code ec;
  return !path_.empty() &&
         std::filesystem::is_regular_file(
             std::filesystem::path(reinterpret_cast<const char8_t*>(path_.c_str())), ec);
}

void CompareProgram::Configure() {
  FileDialogSpec spec{"Select the external compare tool (e.g. meld, kdiff3, bcompare)", "",
                      "All files|*", path_};
  const std::optional<std::string> chosen = prompter_->OpenFile(spec);
  if (!chosen) return;
  path_ = *chosen;
  const std::optional<std::string> args = prompter_->PromptText(
      "Compare tool arguments",
      "Optional extra arguments to place BEFORE the two file names (leave blank for none):", args_);
  // Cancelling this prompt keeps the earlier arguments, but the newly chosen program is still
  // saved.
  if (args) args_ = TrimText(*args);
  Save();
  show_status_("Compare tool set to " + path_);
}

bool CompareProgram::Launch(const ResolvedRow& row, const std::string& source,
                            const std::string& destination) {
  if (!ProgramFound()) {
    if (AskYesNo(*prompter_, "Zemlo",
                 "No external compare tool is configured (or it could not be found). Configure "
                 "it now?",
                 BoxIcon::kQuestion, /*enter_means_yes=*/true)) {
      Configure();
    }
    // Checked again because the user may have cancelled the file dialog or picked something that
    // is not a regular file.
    if (!ProgramFound()) return false;
  }
  ItemKind kind{};
  std::string why;
  // Only the success of both lookups counts; kind is never read.
  if (!fs_->Lookup(TreePath{source, row.rel_path}, &kind, &why) ||
      !fs_->Lookup(TreePath{destination, row.rel_path}, &kind, &why)) {
    prompter_->Message("Zemlo", "One or both files no longer exist on disk.", BoxIcon::kError);
    return false;
  }
  const std::vector<std::string> args = CompareToolArguments(args_, row.left_path, row.right_path);
  SpawnedChild child = 0;
  std::string err;
  if (!SpawnDetached(path_, args, &child, &err)) {
    prompter_->Message("Zemlo",
                       "Could not launch the compare tool:\r\n" + err + "\r\n" +
                           CompareToolCommandLine(path_, args),
                       BoxIcon::kError);
    return false;
  }
  // Reached only after a successful start, so children_ never holds the initial 0 of a failed one.
  children_.push_back(child);
  show_status_(LaunchedStatus(path_, row.left_path));
  return true;
}

void CompareProgram::ReapEnded() {
  std::erase_if(children_, [](SpawnedChild child) { return SpawnedChildEnded(child); });
}

}  // namespace zemlo::desktop
