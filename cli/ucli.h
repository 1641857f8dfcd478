// The command-line face: runs a saved profile without the window and prints the run's log
// lines and a summary on standard output.
//
//   ZemloGUI <profile.zmp> [/q] [/c|/s] [/metrics FILE]
//   ZemloGUI <profile.zmp> /versions [PATH] [/json]
//   ZemloGUI <profile.zmp> /restore PATH [/asof "yyyy-mm-dd hh:nn"] [/to FOLDER]
//
// Exit codes: 0 success, 1 usage, profile or option error, 2 completed with errors or stopped,
// 3 could not run.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/console.h"
#include "platform/keyring.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// What a command line does with its profile.
enum class TCliAction {
  kRun,       // compare or synchronize
  kVersions,  // list the held versions (/versions [PATH])
  kRestore,   // put held versions back (/restore PATH)
};

// What the arguments ask for. Built by ParseCommandLine without printing anything.
struct TCommandLine {
  TCliAction Action = TCliAction::kRun;
  // /versions' PATH (empty: everything) or /restore's, relative to the destination, as given.
  std::string HeldPath;
  bool Json = false;                    // /json: /versions writes one JSON object a line
  std::optional<std::string> AsOf;      // /asof's time text, as given
  std::optional<std::string> ToFolder;  // /to's folder, as given
  // A help switch was met; the walk stopped there and nothing else is to be done.
  bool Help = false;
  bool Quiet = false;
  TSyncMode Mode = TSyncMode::Synchronize;
  // The first positional argument, exactly as given; empty when there was none.
  std::optional<std::string> ProfilePath;
  // One "Warning: ..." line per positional argument after the first, in the order met (only
  // those met before a help switch).
  std::vector<std::string> Warnings;
  // The argument after the last "/metrics" switch, whatever it looks like: the file the run's
  // results for monitoring go to, over the profile's MetricsFile.
  std::optional<std::string> MetricsFile;
  // Set when the arguments cannot be run ("/metrics" as the last argument): a line for the user
  // without "Error: " before it.
  std::string Error;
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

// --- Questions of the run ----------------------------------------------------------------------

// Reads one line of the user's answer, without its line end. nullopt at the end of the input, on
// a read error, or when the wait was broken off by a stop request.
using TAnswerReader = std::function<std::optional<std::string>()>;

// The prompt written after the mass-deletion guard's question, on the same line as the answer.
inline constexpr const char* kMassDeletionPrompt =
    "Type y to delete them and go on, or press Enter to cancel the run [y/N]: ";

// The prompts after the mass-change guard's question, and after the one question that covers
// both guards.
inline constexpr const char* kMassChangePrompt =
    "Type y to replace them and go on, or press Enter to cancel the run [y/N]: ";
inline constexpr const char* kMassDeletionAndChangePrompt =
    "Type y to delete and replace them and go on, or press Enter to cancel the run [y/N]: ";

// True for "y" or "yes" in any letter case, blanks around it ignored; everything else is No.
bool IsYesAnswer(std::string_view answer);

// The command line's answer to a question of the run (its OnAsk).
// The mass-deletion guard's question (AskKind::kMassDeletion) is Yes without asking when
// allow_mass_deletion is set, the mass-change guard's (kMassChange) when allow_mass_changes is,
// and the one that covers both (kMassDeletionAndChange) when both are. Otherwise, when
// interactive (standard input and output are both a terminal), the question is printed, its
// CR LF as line ends, then its prompt (kMassDeletionPrompt, kMassChangePrompt,
// kMassDeletionAndChangePrompt), and the line read_answer returns decides by IsYesAnswer; the end
// of the input or a stop request is No. Not interactive: No, so an empty or unmounted source
// never wipes the destination unattended, nor does a damaged one overwrite it.
// Every other question (the missing destination folder: creating it destroys nothing) is Yes.
bool AnswerRunQuestion(const TQuestion& question, bool allow_mass_deletion, bool interactive,
                       const TAnswerReader& read_answer, bool allow_mass_changes = false);

// The descriptor of standard input.
inline constexpr int kStandardInput = 0;

// Sends the console's lines to out instead of standard output (nullptr: standard output again).
// For tests; main-thread use only.
void SetConsoleStream(std::ostream* out);
// Makes RunCommandLine read keyring passwords from keyring instead of the system's keyring
// (nullptr: the system's again). For tests; main-thread use only.
void SetRunKeyring(Keyring* keyring);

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
  // Writes text and "\n" to the console (standard output) as UTF-8 bytes, as one line: control
  // characters and bytes that are not UTF-8 are shown escaped (EscapeLineText), so that a file
  // or folder name cannot start a line of its own or move the cursor.
  static void ConsoleWriteLine(const std::string& text);
};

// Runs the command line given by args (program name excluded) and returns the exit code.
// A profile whose password other users can read runs with ReadableSecretWarning as the first
// line after the run log's header (printed at once on a quiet run), or, with
// RefuseReadableSecrets=1, is an option error. A password the profile keeps in the keyring that
// cannot be read (no keyring, a locked one, a missing item) ends the attempt with the line that
// says which and how to fix it, exit code 3, before anything connects; nothing is asked.
// When a metrics file is known (the "/metrics" argument, else the profile's MetricsFile), the
// run's results are written to it at the end (run_metrics.h), also for a profile or option error
// (result "could not run"); a failure to write it is one warning line and leaves the exit code
// alone.
// While the run is in progress, the first SIGINT, SIGTERM or SIGHUP asks the run to stop (it then
// ends as a stopped run, exit code 2) and a second one ends the process at once. A run that was
// asked to stop never counts as a success, even when the engine skipped its remaining steps
// silently.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace zemlo
