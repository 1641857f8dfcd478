#include "cli/ucli.h"

#include <chrono>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string_view>
#include <utility>

#include "cli/json_output.h"
#include "cli/progress_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/invoker.h"
#include "platform/locale_info.h"
#include "platform/stop_signals.h"
#include "profiles/profile.h"
#include "zemlo/engine/metrics.h"
#include "zemlo/engine/option_table.h"
#include "zemlo/engine/run.h"
#include "zemlo/engine/versions.h"

namespace zemlo {

namespace {

std::ostream* console_stream = nullptr;
// The keyring that profiles' "keyring:" passwords are read from; null: the system's.
Keyring* keyring_for_runs = nullptr;

bool IsAnyOf(std::string_view arg, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (SameTextIgnoringAsciiCase(arg, name)) return true;
  }
  return false;
}

std::string D(int64_t n) { return std::to_string(n); }

std::ostream& Console() { return console_stream ? *console_stream : std::cout; }

// Writes text without a line end (a prompt the answer follows on the same line).
void ConsoleWrite(const std::string& text) {
  const std::string shown = EscapeLineText(text);
  Console().write(shown.data(), static_cast<std::streamsize>(shown.size()));
  Console().flush();
}

// Prints a multi-line text of the engine (a question), its CR LF as line ends.
void ConsoleWriteText(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find("\r\n");
    TCliHandler::ConsoleWriteLine(std::string(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

}  // namespace

bool IsSwitch(std::string_view arg) {
  return IsAnyOf(arg, {"/?",        "-h",        "--help",     "/help",  "/h",      "/metrics",
                       "--metrics", "/q",        "-q",         "/quiet", "--quiet", "/c",
                       "-c",        "/compare",  "--compare",  "/s",     "-s",      "/sync",
                       "--sync",    "/versions", "--versions", "/json",  "--json",  "/restore",
                       "--restore", "/asof",     "--asof",     "/to",    "--to"});
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine cl;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const std::string& arg = *it;
    // The value after a switch that needs one; false (with the error) when there is none.
    auto value = [&](std::string* out) {
      if (std::next(it) == args.end() || IsSwitch(*std::next(it))) {
        cl.Error = "The " + arg + " switch needs a value after it.";
        return false;
      }
      *out = *++it;
      return true;
    };
    if (IsAnyOf(arg, {"/versions", "--versions"})) {
      cl.Action = TCliAction::kVersions;
      // Its path is optional: the next argument unless that is a switch.
      if (std::next(it) != args.end() && !IsSwitch(*std::next(it)) && cl.ProfilePath)
        cl.HeldPath = *++it;
      continue;
    }
    if (IsAnyOf(arg, {"/restore", "--restore"})) {
      cl.Action = TCliAction::kRestore;
      value(&cl.HeldPath);
      continue;
    }
    if (IsAnyOf(arg, {"/json", "--json"})) {
      cl.Json = true;
      continue;
    }
    if (IsAnyOf(arg, {"/asof", "--asof"})) {
      std::string v;
      if (value(&v)) cl.AsOf = v;
      continue;
    }
    if (IsAnyOf(arg, {"/to", "--to"})) {
      std::string v;
      if (value(&v)) cl.ToFolder = v;
      continue;
    }
    if (IsAnyOf(arg, {"/?", "-h", "--help", "/help", "/h"})) {
      cl.Help = true;
      return cl;
    }
    if (IsAnyOf(arg, {"/metrics", "--metrics"})) {
      if (std::next(it) == args.end()) {
        cl.Error = "The " + arg + " switch needs a file name after it.";
        continue;
      }
      cl.MetricsFile = *++it;
    } else if (IsAnyOf(arg, {"/q", "-q", "/quiet", "--quiet"})) {
      cl.Quiet = true;
    } else if (IsAnyOf(arg, {"/c", "-c", "/compare", "--compare"})) {
      cl.Mode = TSyncMode::Compare;
    } else if (IsAnyOf(arg, {"/s", "-s", "/sync", "--sync"})) {
      cl.Mode = TSyncMode::Synchronize;
    } else if (!cl.ProfilePath) {
      cl.ProfilePath = arg;
    } else {
      cl.Warnings.push_back("Warning: ignoring extra argument: " + arg);
    }
  }
  return cl;
}

std::string LogNameForProfile(const std::string& profile_path) {
  std::string name = profile_path;
  // Windows takes "/" as well as its own "\\" between folders.
  const std::string_view separators = kPathDelim == '\\' ? "\\/" : "/";
  std::size_t slash = name.find_last_of(separators);
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::vector<std::string> BannerLines(const std::string& profile_path, const TSyncOptions& options) {
  const bool sync = options.Mode == TSyncMode::Synchronize;
  std::vector<std::string> lines;
  lines.push_back(std::string(kProductTitle) + " -- " + (sync ? "SYNCHRONIZE" : "COMPARE"));
  lines.push_back("Profile : " + profile_path);
  for (std::string& line : BannerOptionLines(options)) lines.push_back(std::move(line));
  return lines;
}

std::string ResultText(const TSyncSummary& summary) {
  if (summary.CouldNotRun && !summary.Stopped) return "FAILED (could not run -- see the log)";
  if (summary.Stopped) return "STOPPED (partial results)";
  if (summary.ErrorCount > 0) return "COMPLETED WITH " + D(summary.ErrorCount) + " ERROR(S)";
  return "SUCCESS";
}

bool IsYesAnswer(std::string_view answer) {
  const std::string word = TrimText(answer);
  return SameTextIgnoringAsciiCase(word, "y") || SameTextIgnoringAsciiCase(word, "yes");
}

bool AnswerRunQuestion(const TQuestion& question, bool allow_mass_deletion, bool interactive,
                       const TAnswerReader& read_answer, bool allow_mass_changes) {
  const char* prompt = nullptr;
  switch (question.Kind) {
    case AskKind::kMassDeletion:
      if (allow_mass_deletion) return true;
      prompt = kMassDeletionPrompt;
      break;
    case AskKind::kMassChange:
      if (allow_mass_changes) return true;
      prompt = kMassChangePrompt;
      break;
    case AskKind::kMassDeletionAndChange:
      if (allow_mass_deletion && allow_mass_changes) return true;
      prompt = kMassDeletionAndChangePrompt;
      break;
    default:
      return true;
  }
  if (!interactive) return false;
  TCliHandler::ConsoleWriteLine("");
  ConsoleWriteText(question.Text);
  ConsoleWrite(prompt);
  const std::optional<std::string> answer = read_answer();
  // The end of the input leaves the cursor behind the prompt; the run's next line starts afresh.
  if (!answer) TCliHandler::ConsoleWriteLine("");
  return answer && IsYesAnswer(*answer);
}

void SetConsoleStream(std::ostream* out) { console_stream = out; }

void SetRunKeyring(Keyring* keyring) { keyring_for_runs = keyring; }

void TCliHandler::ConsoleWriteLine(const std::string& text) {
  // Every text of the program is UTF-8 already and the run's log lines come escaped; escaping
  // here too catches what the runner adds itself (profile path, folders, arguments, file paths),
  // and changes nothing in a line that was escaped before. A flush per line keeps a long run's
  // progress visible through a pipe.
  const std::string shown = EscapeLineText(text);
  std::ostream& out = Console();
  out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  out.put('\n');
  out.flush();
}

void TCliHandler::HandleLog(const std::string& line) {
  if (!Quiet) ConsoleWriteLine(line);
}

void TCliHandler::HandleFinished(const TSyncSummary& summary) {
  Summary = summary;
  Done = true;
}

void TCliHandler::PrintUsage() {
  static constexpr const char* kLines[] = {
      kProductTitle,
      "",
      "Run a saved profile from the command line (no GUI is shown):",
      "    " ZEMLO_PROGRAM_FILE " <profile.zmp> [options]",
      "",
      "Options:",
      "    /q, /quiet     Suppress per-file output; print the summary only",
      "    /c, /compare   Compare only (read-only; make no changes)",
      "    /s, /sync      Synchronize (the default)",
      "    /metrics FILE  Write the run's results for monitoring to FILE",
      "    /json          Write one JSON object a line instead of the text: a compare's plan,",
      "                   a synchronize's actions with their outcomes, warnings, the summary",
      "    --window [PROFILE]",
      "                   Open the window (with the profile loaded) instead of running",
      "    /versions [PATH] [/json]",
      "                   List the held versions below PATH (relative to the destination)",
      "    /restore PATH [/asof \"yyyy-mm-dd hh:nn\"] [/to FOLDER]",
      "                   Put back the latest held version of every file below PATH (held at",
      "                   or before the time given), in the destination or below FOLDER",
      "    /?, --help     Show this help",
      "",
      "Logging to the profile's log folder is always on. Exit codes:",
      "    0 success   1 usage/profile error   2 completed with errors   3 could not run",
  };
  for (const char* line : kLines) ConsoleWriteLine(line);
}

void TCliHandler::PrintSummary(const TSyncSummary& s, TSyncMode mode) {
  ConsoleWriteLine("");
  ConsoleWriteLine("==================== Summary ====================");
  ConsoleWriteLine("Left: " + D(s.LeftCount) + "    Right: " + D(s.RightCount));
  ConsoleWriteLine("New: " + D(s.NewCount) + "   Newer: " + D(s.NewerCount) +
                   "   Older: " + D(s.OlderCount) + "   Same: " + D(s.SameCount) +
                   "   Right-only: " + D(s.RightOnlyCount));
  if (mode == TSyncMode::Synchronize) {
    ConsoleWriteLine("Files copied: " + D(s.CopiedCount) + "  (" + SizeText(s.BytesCopied) +
                     ")    Copy failures: " + D(s.CopyFailures));
    if (s.MovedCount > 0) {
      ConsoleWriteLine("Files moved: " + D(s.MovedCount) + "  (" + SizeText(s.BytesMoved) +
                       " not copied)");
    }
    if (s.VerifiedCount + s.VerifyFailures > 0) {
      ConsoleWriteLine("Verified (MD5): " + D(s.VerifiedCount) +
                       "    Verify failures: " + D(s.VerifyFailures));
    }
    if (s.HeldCount + s.HoldFailures > 0) {
      ConsoleWriteLine("Held for delayed deletion: " + D(s.HeldCount) +
                       "    Hold failures: " + D(s.HoldFailures));
    }
    if (s.HeldReplacedCount > 0)
      ConsoleWriteLine("Old versions held (replaced files): " + D(s.HeldReplacedCount));
    if (s.PurgedCount + s.PurgeFailures > 0) {
      ConsoleWriteLine("Files purged: " + D(s.PurgedCount) +
                       "    Purge failures: " + D(s.PurgeFailures));
    }
    if (s.DirsRemoved > 0) ConsoleWriteLine("Directories removed: " + D(s.DirsRemoved));
    if (s.HeldExpiredCount > 0) {
      ConsoleWriteLine("Held files elapsed and removed: " + D(s.HeldExpiredCount));
    }
    if (s.SyncSeconds > 0) {
      const double rate = static_cast<double>(s.BytesCopied) / 1048576.0 / s.SyncSeconds;
      ConsoleWriteLine("Transfer rate: " + FormatFixed(rate, 2) + " MB/s");
    }
  }
  if (!s.LogFile.empty()) ConsoleWriteLine("Log file: " + s.LogFile);
  if (!s.ReportFile.empty()) ConsoleWriteLine("Report  : " + s.ReportFile);
  ConsoleWriteLine("Result  : " + ResultText(s));
  ConsoleWriteLine(std::string(49, '='));
}

int TCliHandler::ExitCodeFor(const TSyncSummary& summary) {
  if (summary.CouldNotRun && !summary.Stopped) return 3;
  if (summary.ErrorCount > 0 || summary.Stopped) return 2;
  return 0;
}

namespace {

// The console's side of a run: log lines and the end go to the handler, the questions to
// AnswerRunQuestion. A quiet run takes no log lines at all: every event is a round trip to this
// thread, and a run that copies many files logs a line per file. The console shows no rows and
// no row results.
// One JSON object on its own line of standard output (or the tests' stream).
void WriteJsonLine(const std::string& object) {
  std::ostream& out = Console();
  out.write(object.data(), static_cast<std::streamsize>(object.size()));
  out.put('\n');
  out.flush();
}

// A line of the runner's own ("Error: ...", "Warning: ...") as a log line of its level, so that
// the JSON face takes it as a message.
std::string JsonLevelLine(const std::string& line) {
  if (line.rfind("Error: ", 0) == 0) return "Error -- " + line.substr(7);
  if (line.rfind("Warning: ", 0) == 0) return "Warning -- " + line.substr(9);
  return "Warning -- " + line;
}

class ConsoleObserver final : public TRunObserver {
 public:
  ConsoleObserver(TCliHandler& handler, TProgressLine& status, bool allow_mass_deletion,
                  bool allow_mass_changes, bool interactive, TAnswerReader read_answer)
      : handler_(handler),
        status_(status),
        allow_mass_deletion_(allow_mass_deletion),
        allow_mass_changes_(allow_mass_changes),
        interactive_(interactive),
        read_answer_(std::move(read_answer)) {}

  bool TakesLogLines() const override { return !handler_.Quiet; }
  bool TakesRows() const override { return false; }
  bool TakesRowProgress() const override { return false; }
  bool TakesRowResults() const override { return false; }

  void OnLog(const std::string& line) override {
    status_.Erase();
    handler_.HandleLog(line);
  }
  void OnFinished(const TSyncSummary& summary) override { handler_.HandleFinished(summary); }
  bool OnAsk(const TQuestion& question) override {
    status_.Erase();
    return AnswerRunQuestion(question, allow_mass_deletion_, interactive_, read_answer_,
                             allow_mass_changes_);
  }

 private:
  TCliHandler& handler_;
  TProgressLine& status_;
  bool allow_mass_deletion_;
  bool allow_mass_changes_;
  bool interactive_;
  TAnswerReader read_answer_;
};

// The end of one attempt to run a profile from the command line: writes the results for
// monitoring when a metrics file is known. A failure is one warning line, never a change of the
// exit code: the run itself went as the summary says.
class MetricsWriter {
 public:
  MetricsWriter() : started_(std::chrono::steady_clock::now()) {}

  void SetTarget(const std::string& path, const std::string& profile_path) {
    path_ = path;
    profile_ = LogNameForProfile(profile_path);
  }

  void Write(const TSyncSummary& summary) const {
    if (path_.empty()) return;
    RunMetrics run;
    run.profile = profile_;
    run.summary = summary;
    run.end_time = UnixTimeNow();
    run.duration_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string error;
    if (!WriteRunMetrics(path_, run, &error)) TCliHandler::ConsoleWriteLine("Warning: " + error);
  }

  // A profile or option error: the run could not start.
  void WriteCouldNotRun(TSyncMode mode) const {
    TSyncSummary failed;
    failed.Mode = mode;
    failed.CouldNotRun = true;
    Write(failed);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  std::string path_;
  std::string profile_;
};

}  // namespace

namespace {

// /versions: the held versions as a table, or one JSON object a line. Changes nothing.
int ListVersions(const TCommandLine& cl, const TSyncOptions& options) {
  THoldingFolder holding(options);
  std::string err;
  if (!holding.Open(&err)) {
    TCliHandler::ConsoleWriteLine(err);
    return 3;
  }
  std::vector<THeldVersion> versions;
  const bool complete = holding.List(NormaliseHeldPath(cl.HeldPath), &versions, &err);
  if (cl.Json) {
    for (const THeldVersion& v : versions) TCliHandler::ConsoleWriteLine(HeldVersionJson(v));
    if (!complete) TCliHandler::ConsoleWriteLine(err);
    return complete ? 0 : 2;
  }
  auto pad = [](std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  TCliHandler::ConsoleWriteLine(pad("Held at", 21) + pad("Size", 12) + pad("Kind", 10) + "Path");
  for (const THeldVersion& v : versions) {
    TCliHandler::ConsoleWriteLine(pad(HeldTimeText(v.HeldTime), 21) + pad(SizeText(v.Size), 12) +
                                  pad(HeldKindName(v), 10) + v.Path);
  }
  if (!complete) TCliHandler::ConsoleWriteLine(err);
  TCliHandler::ConsoleWriteLine(D(static_cast<int64_t>(versions.size())) + " held version(s) in " +
                                JoinPath(options.Destination, kHoldingFolderName));
  return complete ? 0 : 2;
}

// /restore: puts held versions back, a line for each, and the counts.
int RestoreVersions(const TCommandLine& cl, const TSyncOptions& options) {
  TRestoreRequest request;
  request.Below = NormaliseHeldPath(cl.HeldPath);
  if (cl.AsOf && !ParseAsOfTime(*cl.AsOf, &request.AsOf)) {
    TCliHandler::ConsoleWriteLine("Error: /asof needs a time as \"yyyy-mm-dd hh:nn\": " + *cl.AsOf);
    return 1;
  }
  if (cl.ToFolder) {
    request.ToFolder = NormaliseFolder(*cl.ToFolder);
    if (request.ToFolder.empty()) {
      TCliHandler::ConsoleWriteLine("Error: /to needs a folder.");
      return 1;
    }
  }
  THoldingFolder holding(options);
  std::string err;
  if (!holding.Open(&err)) {
    TCliHandler::ConsoleWriteLine(err);
    return 3;
  }
  const TRestoreResult r = holding.Restore(
      request, [](const std::string& line) { TCliHandler::ConsoleWriteLine(line); });
  if (r.CouldNotRun) return 3;
  TCliHandler::ConsoleWriteLine("Restored: " + D(r.Restored) + "    Failed: " + D(r.Failed) +
                                "    Held in the way: " + D(r.HeldInTheWay));
  return r.Failed > 0 || r.NothingFound ? 2 : 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args) {
  const TCommandLine cl = ParseCommandLine(args);
  // With /json a run writes JSON objects only: its lines of its own become messages, and a run
  // that cannot start ends with a summary object as well.
  const bool json = cl.Json && cl.Action == TCliAction::kRun;
  TSyncOptions json_options;
  const auto say = [&](const std::string& line) {
    if (!json) {
      TCliHandler::ConsoleWriteLine(line);
      return;
    }
    TJsonObserver(json_options, WriteJsonLine, nullptr).OnLog(JsonLevelLine(line));
  };
  const auto not_run = [&](const std::string& line, int code) {
    say(json && line.rfind("Error: ", 0) != 0 ? "Error: " + line : line);
    if (json) {
      TSyncSummary failed;
      failed.Mode = cl.Mode;
      failed.CouldNotRun = true;
      TJsonObserver(json_options, WriteJsonLine, nullptr).WriteSummary(failed, code);
    }
    return code;
  };
  // The walk stops at a help switch, so these are exactly the extra arguments met before it.
  for (const std::string& warning : cl.Warnings) say(warning);
  if (cl.Help) {
    TCliHandler::PrintUsage();
    return 0;
  }
  if (!cl.ProfilePath) {
    TCliHandler::PrintUsage();
    return 1;
  }
  const std::string& profile_path = *cl.ProfilePath;
  MetricsWriter metrics;
  if (cl.MetricsFile) metrics.SetTarget(*cl.MetricsFile, profile_path);
  if (!cl.Error.empty()) return not_run("Error: " + cl.Error, 1);

  TSyncOptions options;
  ProfileSecrets secrets;
  std::string message;
  if (!LoadProfile(profile_path, &options, &message, &secrets)) {
    metrics.WriteCouldNotRun(cl.Mode);
    return not_run("Error: " + message, 1);
  }
  if (cl.Action != TCliAction::kRun) {
    // Only the destination is needed, with its password where the keyring keeps it.
    std::string warning_line;
    if (!CheckReadableSecrets(profile_path, secrets, &warning_line, &message)) {
      TCliHandler::ConsoleWriteLine("Error: " + message);
      return 1;
    }
    if (!warning_line.empty()) TCliHandler::ConsoleWriteLine(warning_line);
    if (!FetchKeyringPasswords(secrets, keyring_for_runs, &options, &message)) {
      TCliHandler::ConsoleWriteLine(message);
      return 3;
    }
    options.Destination = NormaliseFolder(options.Destination);
    if (options.Destination.empty()) {
      TCliHandler::ConsoleWriteLine("Error: the profile names no destination folder.");
      return 1;
    }
    return cl.Action == TCliAction::kVersions ? ListVersions(cl, options)
                                              : RestoreVersions(cl, options);
  }
  if (!cl.MetricsFile && !options.MetricsFile.empty()) {
    metrics.SetTarget(options.MetricsFile, profile_path);
  }
  options.Mode = cl.Mode;
  options.LogName = LogNameForProfile(profile_path);
  // A synchronize run creates a missing destination itself; a compare needs both folders.
  std::string warning;
  if (!CheckReadableSecrets(profile_path, secrets, &warning, &message) ||
      !ValidateOptions(options, cl.Mode == TSyncMode::Synchronize, &message)) {
    metrics.WriteCouldNotRun(cl.Mode);
    return not_run("Error: " + message, 1);
  }
  // A password the keyring does not give stops the run before anything connects: a share would
  // otherwise be tried without it (or as a guest).
  if (!FetchKeyringPasswords(secrets, keyring_for_runs, &options, &message)) {
    metrics.WriteCouldNotRun(cl.Mode);
    return not_run(message, 3);
  }
  // The warning goes into the run's log after its header, and so to the console with the log's
  // lines; a quiet run prints it here, as it prints no log lines.
  if (!warning.empty()) {
    options.HeaderNotes.push_back(warning);
    if (cl.Quiet && !json) TCliHandler::ConsoleWriteLine(warning);
  }

  if (!json) {
    for (const std::string& line : BannerLines(profile_path, options)) {
      TCliHandler::ConsoleWriteLine(line);
    }
    TCliHandler::ConsoleWriteLine("");
  }

  TCliHandler handler;
  handler.Quiet = cl.Quiet;
  // Only a person at a terminal can be asked; a run from a script, a timer or a pipe is not.
  const bool interactive = console_stream == nullptr && InputAndOutputAreTerminals();
  const auto stop_requested = [] { return StopSignalScope::Count() > 0; };
  QueueInvoker invoker;  // created here, so this thread is the one that serves the run's events
  // The status line, on standard error when that is a terminal. It is erased before anything
  // else is printed, so that log lines scroll above it and it never mixes into them.
  TProgressLine status(STDERR_FILENO, console_stream == nullptr);
  ConsoleObserver observer(handler, status, options.AllowMassDeletion, options.AllowMassChanges,
                           interactive,
                           [&] { return ReadAnswerLine(kStandardInput, stop_requested); });
  // The run's options as the run holds them (normalised), for the JSON face's paths.
  json_options = options;
  TJsonObserver json_observer(options, WriteJsonLine, [&](const TQuestion& question) {
    // A prompt would break the output a script reads: the unattended answers.
    return AnswerRunQuestion(question, options.AllowMassDeletion, false, nullptr,
                             options.AllowMassChanges);
  });
  TSyncRun run(options, json ? static_cast<TRunObserver*>(&json_observer) : &observer, &invoker);
  if (json) json_observer.WriteStart();
  const auto done = [&] { return json ? json_observer.Done() : handler.Done; };

  bool stop_sent = false;
  {
    StopSignalScope stop_signals;
    bool started = false;
    {
      // The run's threads start with the stop signals blocked, so the signals reach this thread.
      StopSignalsBlocked blocked;
      started = run.Start();
    }
    if (!started) {
      TSyncSummary failed;
      failed.Mode = cl.Mode;
      failed.CouldNotRun = true;
      metrics.Write(failed);
      if (json)
        return not_run("Error: the run could not be started.", TCliHandler::ExitCodeFor(failed));
      TCliHandler::ConsoleWriteLine("Error: the run could not be started.");
      TCliHandler::PrintSummary(failed, cl.Mode);
      return TCliHandler::ExitCodeFor(failed);
    }
    while (!done()) {
      invoker.Serve(50);
      if (!done()) status.Tick(ReadProgress(run.Progress()), TickMs());
      if (!stop_sent && stop_requested()) {
        stop_sent = true;
        status.Erase();
        say(std::string("Stop requested (") + StopSignalName(StopSignalScope::FirstSignal()) +
            ") -- ending the run; a second signal ends it at once.");
        run.RequestStop();
      }
    }
    status.Erase();
    run.Wait();
  }
  // The engine skips the steps it has not reached yet without calling the run stopped; a run cut
  // short by the user must not tell a calling script that everything was done.
  TSyncSummary summary = json ? json_observer.Summary() : handler.Summary;
  if (stop_sent && !summary.CouldNotRun) summary.Stopped = true;

  metrics.Write(summary);
  const int code = TCliHandler::ExitCodeFor(summary);
  if (json) {
    json_observer.WriteSummary(summary, code);
  } else {
    TCliHandler::PrintSummary(summary, cl.Mode);
  }
  return code;
}

}  // namespace zemlo
