// The command-line face: runs a saved profile without the window and prints the run's log
// lines and a summary on standard output.
//
//   ZemloGUI <profile.zmp> [/q] [/c|/s]
//
// Exit codes: 0 success, 1 usage, profile or option error, 2 completed with errors or stopped,
// 3 could not run.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/usync.h"

namespace zemlo {

// What the arguments ask for. Built by ParseCommandLine without printing anything.
struct TCommandLine {
  // A help switch was met; the walk stopped there and nothing else is to be done.
  bool Help = false;
  bool Quiet = false;
  TSyncMode Mode = TSyncMode::Synchronize;
  // The first positional argument, exactly as given; empty when there was none.
  std::optional<std::string> ProfilePath;
  // One "Warning: ..." line per positional argument after the first, in the order met (only
  // those met before a help switch).
  std::vector<std::string> Warnings;
};

// Walks the arguments (program name excluded) first to last, switches compared ignoring ASCII
// case. Anything that is not a known switch is positional.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The file name of a profile path without its folder and its last extension: the base name of
// the run's day log ("/jobs/nightly.backup.zmp" -> "nightly.backup").
std::string LogNameForProfile(const std::string& profile_path);

// The banner printed before a run starts: product and mode, profile, both folders and, for a
// synchronize run, the options that change the destination.
std::vector<std::string> BannerLines(const std::string& profile_path, const TSyncOptions& options);

// The "Result  : " text of a finished run.
std::string ResultText(const TSyncSummary& summary);

// Sends the console's lines to out instead of standard output (nullptr: standard output again).
// For tests; main-thread use only.
void SetConsoleStream(std::ostream* out);

// The face of one command-line run. Its handlers run on the main thread, served by the loop of
// RunCommandLine.
struct TCliHandler {
  bool Quiet = false;
  bool Done = false;
  TSyncSummary Summary;

  // A log line of the run; printed unless Quiet.
  void HandleLog(const std::string& line);
  // The run's end: keeps its summary and ends the serving loop.
  void HandleFinished(const TSyncSummary& summary);

  static void PrintUsage();
  static void PrintSummary(const TSyncSummary& summary, TSyncMode mode);
  // 3 could not run, 2 completed with errors or stopped, 0 success.
  static int ExitCodeFor(const TSyncSummary& summary);
  // Writes text and "\n" to the console (standard output) as it is, UTF-8 bytes.
  static void ConsoleWriteLine(const std::string& text);
};

// Runs the command line given by args (program name excluded) and returns the exit code.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace zemlo
