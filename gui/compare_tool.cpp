/*
 * Keeps the path and extra arguments of an external compare program and starts that program on the
 * two files of a result row. The constructor loads both settings; Configure replaces and saves
 * them, and Launch calls Configure itself when the stored path names no file. The pid of each
 * started process goes into children_, which a timer polls until the list is empty.
 */
#include "gui/compare_tool.h"

#include <sys/wait.h>

#include <QFileInfo>
#include <QString>
#include <algorithm>

#include "gui/window_logic.h"
#include "platform/xdg.h"

namespace zemlo::gui {

CompareTool::CompareTool(Prompter* prompter, FileSystem* fs,
                         std::function<void(const std::string&)> show_status, QObject* parent)
    : QObject(parent), prompter_(prompter), fs_(fs), show_status_(std::move(show_status)) {
  // Only the interval is set here; the timer first runs when Launch has a child to watch.
  reaper_.setInterval(500);
  connect(&reaper_, &QTimer::timeout, this, [this] { ReapChildren(); });
  Load();
}

CompareTool::~CompareTool() {
  reaper_.stop();
  ReapChildren();
}

void CompareTool::Load() {
  ToolSettings settings;
  std::string err;
  // A settings file that cannot be read leaves the compare program unset, as a missing one does.
  LoadToolSettings(SettingsFilePath(), &settings, &err);
  path_ = settings.path;
  args_ = settings.extra_args;
}

bool CompareTool::Save() {
  std::string err;
  const std::string file = SettingsFilePath();
  if (SaveToolSettings(file, ToolSettings{path_, args_}, &err)) return true;
  prompter_->Message("Zemlo", "The settings could not be saved to\r\n" + file + "\r\n" + err,
                     BoxIcon::kError);
  return false;
}

void CompareTool::Configure() {
  FileDialogSpec spec{"Select the external compare tool (e.g. meld, kdiff3, bcompare)", "",
                      "All files|*", path_};
  const std::optional<std::string> chosen = prompter_->OpenFile(spec);
  // Cancelling here leaves both settings untouched, whereas cancelling the argument prompt below
  // still saves the new path with the old arguments.
  if (!chosen) return;
  path_ = *chosen;
  const std::optional<std::string> args = prompter_->PromptText(
      "Compare tool arguments",
      "Optional extra arguments to place BEFORE the two file names (leave blank for none):", args_);
  if (args) args_ = TrimText(*args);
  Save();
  show_status_("Compare tool set to " + path_);
}

void CompareTool::Launch(const ResolvedRow& row, const std::string& source,
                         const std::string& destination) {
  // Checked once before Configure and again after it, because the user may cancel the dialog or
  // pick something that is not a file.
  auto tool_found = [this] {
    return !path_.empty() && QFileInfo(QString::fromStdString(path_)).isFile();
  };
  if (!tool_found()) {
    if (AskYesNo(*prompter_, "Zemlo",
                 "No external compare tool is configured (or it could not be found). Configure "
                 "it now?",
                 BoxIcon::kQuestion, /*enter_means_yes=*/true)) {
      Configure();
    }
    if (!tool_found()) return;
  }
  ItemKind kind{};
  std::string why;
  if (!fs_->Lookup(TreePath{source, row.rel_path}, &kind, &why) ||
      !fs_->Lookup(TreePath{destination, row.rel_path}, &kind, &why)) {
    prompter_->Message("Zemlo", "One or both files no longer exist on disk.", BoxIcon::kError);
    return;
  }
  const std::vector<std::string> args = CompareToolArguments(args_, row.left_path, row.right_path);
  pid_t pid = 0;
  std::string err;
  if (!SpawnDetached(path_, args, &pid, &err)) {
    prompter_->Message("Zemlo",
                       "Could not launch the compare tool:\r\n" + err + "\r\n" +
                           CompareToolCommandLine(path_, args),
                       BoxIcon::kError);
    return;
  }
  children_.push_back(pid);
  // Calling start on a running QTimer restarts its interval, so launches in quick succession would
  // keep putting off the next poll.
  if (!reaper_.isActive()) reaper_.start();
  show_status_(LaunchedStatus(path_, row.left_path));
}

void CompareTool::ReapChildren() {
  // With WNOHANG, waitpid returns 0 while the child still runs, its pid once it has ended, and -1
  // on an error such as no such child. The last two both drop the entry, so a pid that can no
  // longer be waited for does not keep the timer going.
  std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  if (children_.empty()) reaper_.stop();
}

}  // namespace zemlo::gui
