// The command line's face for scripts (/json): one JSON object a line on standard output instead
// of the console's text. The day log and the report are written as always, and the exit code is
// the same. Every object carries "type" and "schema" (kJsonSchemaVersion); the objects and their
// members are described by docs/zemlo-run.schema.json.
//
//   start     the run's mode and folders
//   plan      a compare's entry that a synchronize would act on: path, side, kind, status, size,
//             time, both sides' sizes and times, action (copy, overwrite, purge, hold, move,
//             rename)
//   action    a synchronize's entry it acted on, or would have: the action, its outcome (done,
//             failed, not done) and the reason when it was not done
//   message   a warning or an error line of the log, with its level
//   question  a question of the run (mass deletion, mass change) and the answer it got
//   summary   the run's counts and result, with the exit code
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

inline constexpr int kJsonSchemaVersion = 1;

// The JSON action word of a row's planned action ("to copy", "to purge", ...): "copy" or
// "overwrite" (the destination holds the file), "purge" or "hold" (with DelayDeletions), "move",
// "rename"; empty for "none".
std::string JsonActionOf(const TRow& row, const TSyncOptions& options);

class TJsonObserver final : public TRunObserver {
 public:
  // Lines go to write_line, one object each. answer: how a question is answered (the console's
  // unattended rule: JSON output is for scripts, and a prompt would break it).
  TJsonObserver(const TSyncOptions& options, std::function<void(const std::string&)> write_line,
                std::function<bool(const TQuestion&)> answer);

  bool TakesLogLines() const override { return true; }
  bool TakesRows() const override { return true; }
  bool TakesEveryRow() const override { return true; }
  bool TakesRowProgress() const override { return false; }
  bool TakesRowResults() const override { return true; }

  void OnLog(const std::string& line) override;
  void OnRows(const std::vector<TRow>& rows) override;
  void OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) override;
  void OnRowNotDone(const std::string& full_path, const std::string& reason) override;
  bool OnAsk(const TQuestion& question) override;
  void OnFinished(const TSyncSummary& summary) override;

  // The opening object; the runner writes it before the run starts.
  void WriteStart();
  // The closing object, with the exit code the program returns.
  void WriteSummary(const TSyncSummary& summary, int exit_code);

  bool Done() const { return done_; }
  const TSyncSummary& Summary() const { return summary_; }

 private:
  // A planned action of a synchronize, kept until its outcome is known.
  struct Pending {
    TRow row;
    std::string action;
  };
  std::string RelativePath(const TRow& row) const;
  void WriteAction(const Pending& p, const std::string& outcome, const std::string& result,
                   const std::string& reason);

  TSyncOptions options_;
  std::function<void(const std::string&)> write_line_;
  std::function<bool(const TQuestion&)> answer_;
  std::map<std::string, Pending> pending_;  // by full path
  std::vector<std::string> recent_errors_;  // the last error lines, for a failed row's reason
  TSyncSummary summary_;
  bool done_ = false;
};

}  // namespace zemlo
