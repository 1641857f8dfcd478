/*
 * Launches compare programs and reaps ended ones from a 500 ms timer, which runs from a successful
 * launch until a tick finds none running.
 */
#include "gui/compare_tool.h"

#include "platform/xdg.h"

namespace zemlo::gui {

CompareTool::CompareTool(Prompter* prompter, FileSystem* fs,
                         std::function<void(const std::string&)> show_status, QObject* parent)
    : QObject(parent), program_(prompter, fs, std::move(show_status), SettingsFilePath()) {
  reaper_.setInterval(500);
  connect(&reaper_, &QTimer::timeout, this, [this] { ReapChildren(); });
}

CompareTool::~CompareTool() { reaper_.stop(); }

void CompareTool::Launch(const ResolvedRow& row, const std::string& source,
                         const std::string& destination) {
  // Calling start() on an active timer restarts its interval, so rapid launches could keep
  // postponing the reaping.
  if (program_.Launch(row, source, destination) && !reaper_.isActive()) reaper_.start();
}

void CompareTool::ReapChildren() {
  program_.ReapEnded();
  // Tested after reaping, so the tick that collects the last child also stops the timer.
  if (!program_.HasRunning()) reaper_.stop();
}

}  // namespace zemlo::gui
