// The external compare program of the results list's "Compare / View" item in the Qt window: the
// core's CompareProgram (desktop/compare_program.h), with a timer that releases the programs it
// started once they have ended. Window thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "desktop/compare_program.h"
#include "gui/prompter.h"
#include "gui/row_actions.h"
#include "platform/file_system.h"

namespace zemlo::gui {

class CompareTool final : public QObject {
  Q_OBJECT

 public:
  // show_status puts a line on the window's status bar. Reads the settings.
  CompareTool(Prompter* prompter, FileSystem* fs,
              std::function<void(const std::string&)> show_status, QObject* parent = nullptr);
  ~CompareTool() override;

  // Asks for the program and its extra arguments, then saves them.
  void Configure() { program_.Configure(); }
  // Starts the program on the pair of row, whose files lie below source and destination; with no
  // program found, offers to configure one first.
  void Launch(const ResolvedRow& row, const std::string& source, const std::string& destination);

  const std::string& Path() const { return program_.Path(); }
  const std::string& Args() const { return program_.Args(); }

 private:
  void ReapChildren();

  desktop::CompareProgram program_;
  QTimer reaper_;
};

}  // namespace zemlo::gui
