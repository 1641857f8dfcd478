// The external compare program of the results list's "Compare / View" item, without a toolkit:
// its settings (kept in settings.ini), configuring it through the prompter, starting it on a pair
// of files, and noticing the programs it started that have ended, so that none stays behind (they
// are never stopped). The face calls ReapEnded now and then while HasRunning says so. Window
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/prompter.h"
#include "desktop/row_actions.h"
#include "platform/file_system.h"
#include "platform/spawn.h"

namespace zemlo::desktop {

class CompareProgram {
 public:
  // show_status puts a line on the window's status bar. settings_file: where the settings live
  // (SettingsFilePath() in the window). Reads the settings.
  CompareProgram(Prompter* prompter, FileSystem* fs,
                 std::function<void(const std::string&)> show_status, std::string settings_file);
  // Releases the programs that have ended; the others are left running.
  ~CompareProgram();
  CompareProgram(const CompareProgram&) = delete;
  CompareProgram& operator=(const CompareProgram&) = delete;

  // Asks for the program and its extra arguments, then saves them.
  void Configure();
  // Starts the program on the pair of row, whose files lie below source and destination; with no
  // program found, offers to configure one first. True when a program was started.
  bool Launch(const ResolvedRow& row, const std::string& source, const std::string& destination);
  // Releases the programs that have ended.
  void ReapEnded();
  bool HasRunning() const { return !children_.empty(); }

  const std::string& Path() const { return path_; }
  const std::string& Args() const { return args_; }

 private:
  void Load();
  // False after an error box when the settings file cannot be written.
  bool Save();
  bool ProgramFound() const;

  Prompter* prompter_;
  FileSystem* fs_;
  std::function<void(const std::string&)> show_status_;
  std::string settings_file_;
  std::string path_;
  std::string args_;
  // Programs started and not yet ended.
  std::vector<SpawnedChild> children_;
};

}  // namespace zemlo::desktop
