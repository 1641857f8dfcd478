// The external compare program of the results list's "Compare / View" item: its settings (kept
// in settings.ini), configuring it through the prompter, starting it on a pair of files, and
// waiting now and then for the programs it started so that none stays behind as a zombie (they
// are never stopped). Window thread only.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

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
  // Waits for the programs that have ended; the others are left running.
  ~CompareTool() override;

  // Asks for the program and its extra arguments, then saves them.
  void Configure();
  // Starts the program on the pair of row, whose files lie below source and destination; with no
  // program found, offers to configure one first.
  void Launch(const ResolvedRow& row, const std::string& source, const std::string& destination);

  const std::string& Path() const { return path_; }
  const std::string& Args() const { return args_; }

 private:
  void Load();
  // False after an error box when the settings file cannot be written.
  bool Save();
  void ReapChildren();

  Prompter* prompter_;
  FileSystem* fs_;
  std::function<void(const std::string&)> show_status_;
  std::string path_;
  std::string args_;
  // Programs started and not yet ended.
  std::vector<pid_t> children_;
  QTimer reaper_;
};

}  // namespace zemlo::gui
