// For tests of single engine steps (scan, compare, moves, purge, copy): what a run hands a step,
// without a run. StepRecorder holds the options (normalised as a run normalises its own), the
// progress counters, a summary, a stop flag, the exclusion set and the roots the scans watch
// for, and it is the step's TRunSink: the lines, statuses, rows, row results and progress the
// step raises land in rec, the one recorder of the tests (run_recorder.h), as a face would see
// them from a run.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/thread.h"
#include "step_context.h"
#include "tests/support/run_recorder.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/progress.h"
#include "zemlo/engine/summary.h"

namespace zemlo::testing {

class StepRecorder final : public TRunSink {
 public:
  // fs: null for the local file system.
  explicit StepRecorder(TSyncOptions options, FileSystem* fs = nullptr);
  StepRecorder(const StepRecorder&) = delete;
  StepRecorder& operator=(const StepRecorder&) = delete;

  // The context a step takes; its sink is this object.
  TStepContext Context();
  const TSyncOptions& Options() const { return options_; }
  FileSystem* Fs() const { return fs_; }

  // Asks the step to end soon, as a face's stop does (any thread).
  void RequestStop() { stop_.Terminate(); }
  bool StopRequested() const { return stop_.Terminated(); }

  // What the step told its run, as a face would see it.
  RunRecorder rec;
  // The copies' row progress (full path, percent), raised on the copy workers' threads.
  std::vector<std::pair<std::string, int32_t>> RowProgress() const;
  TSyncSummary summary;
  TRunProgress progress;
  TRootWatch roots;
  // False: the step is told that no face takes row results (TRunSink::WantsRowResults).
  bool wants_row_results = true;
  bool dest_folds_case = false;

  // TRunSink: lines are escaped as the run's log escapes them; rows are numbered from 1.
  void Log(const std::string& line) override;
  void SetStatus(const std::string& text) override;
  void AddRow(TRowCode code, TRowSide side, const TEntry& entry, const std::string& action_text,
              std::string_view root, const TEntry* partner) override;
  void SetRowResult(const std::string& full_path, const std::string& result,
                    TRowCode code) override;
  bool WantsRowResults() const override { return wants_row_results; }
  void SetProgress(int32_t position, int32_t maximum) override;
  void RaiseRowProgress(std::string_view rel, int32_t percent) override;
  void HoldLogFlush(bool) override {}

 private:
  // A thread never started: its terminate flag is the stop request a step polls.
  struct StopFlag final : Thread {
    void Execute() override {}
  };

  TSyncOptions options_;
  FileSystem* fs_;
  StopFlag stop_;
  std::set<std::string, std::less<>> exclusions_;
  int32_t rows_ = 0;
  mutable std::mutex row_progress_mu_;
  std::vector<std::pair<std::string, int32_t>> row_progress_;
};

}  // namespace zemlo::testing
