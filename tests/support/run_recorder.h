// The one recording face of the tests: a TRunObserver that keeps everything a run told its face
// (log lines, statuses, rows, row results, progress, the questions and the summary) and answers
// the questions from a script. RecordRun drives one whole run through the front door (TSyncRun)
// with it.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/share_connector.h"
#include "tests/support/run_lists.h"
#include "zemlo/engine/comparison.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/run.h"

namespace zemlo::testing {

// For assertions on what a run logged that print the log when they fail:
// EXPECT_THAT(rec.log, Contains("Info -- Copied: ...")).
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class RunRecorder : public TRunObserver {
 public:
  // What the run told its face, in the order it told it.
  std::vector<std::string> log;
  std::vector<std::string> statuses;
  std::vector<Row> rows;
  // The last result of each row, by full path: its Action text and code.
  std::map<std::string, std::pair<std::string, TRowCode>> results;
  // The rows whose action was not done, by full path: the reason.
  std::map<std::string, std::string> not_done;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<std::string> questions;
  std::vector<AskKind> question_kinds;
  int finished = 0;
  TSyncSummary summary;
  // Every event but the row progress, in the order it arrived, as a short text: "log <line>",
  // "status <text> (<new count> new)", "rows <count>", "progress <position>/<maximum>",
  // "result <path> <result> <code>", "ask <kind> <question>", "finished".
  std::vector<std::string> events;
  // The threads those events were handled on.
  std::set<std::thread::id> event_threads;
  // The copies' row progress (full path, percent). Copy workers raise it on their own threads,
  // at once when the events are handled where they are raised: read it once the run has ended.
  std::vector<std::pair<std::string, int32_t>> row_progress;

  // The script of answers: the first questions take these in order, every later one answer.
  std::deque<bool> answers;
  bool answer = true;
  // False: the recorder leaves the questions to TRunObserver's own answer (a face without one).
  bool answers_questions = true;
  // False: the recorder is a face that shows no rows (TRunObserver::TakesRows).
  bool takes_rows = true;
  // True: the recorder is a face that lists what the filters left out (TakesExcludedRows).
  bool takes_excluded_rows = false;

  // Called as the events arrive, after they are recorded.
  std::function<void(const std::string& status)> on_status;
  std::function<void(const Row& row)> on_row;
  std::function<void(const std::string& line)> on_log;

  // Whether line was logged, exactly.
  bool HasLog(const std::string& line) const;
  // Index of the first log line starting with prefix, or -1.
  int FindLog(const std::string& prefix) const;
  // How many log lines start with prefix.
  int CountPrefix(const std::string& prefix) const;

  bool TakesRows() const override { return takes_rows; }
  bool TakesExcludedRows() const override { return takes_excluded_rows; }
  void OnLog(const std::string& line) override;
  void OnStatus(const std::string& text, const TSyncSummary& summary) override;
  void OnRows(const std::vector<TRow>& batch) override;
  void OnProgress(int32_t position, int32_t maximum) override;
  void OnRowProgress(const std::string& full_path, int32_t percent) override;
  void OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) override;
  void OnRowNotDone(const std::string& full_path, const std::string& reason) override;
  bool OnAsk(const TQuestion& question) override;
  void OnFinished(const TSyncSummary& summary) override;

 private:
  void Note(std::string event);
  // Shared by copies of the recorder (a RunResult is handed back by value).
  std::shared_ptr<std::mutex> row_progress_mu_ = std::make_shared<std::mutex>();
};

// A row as the faces show its cells.
Row RowCells(const TRow& row);

// What a whole-run test may do around the run.
struct RunHooks {
  // Before Start: e.g. hand the run a comparison to reuse.
  std::function<void(TSyncRun&)> before_start;
  // As the events arrive (on the thread that serves them).
  std::function<void(TSyncRun&, const std::string& status)> on_status;
  std::function<void(TSyncRun&, const Row& row)> on_row;
  // With kQueue: on the test thread after every serving of the queue.
  std::function<void(TSyncRun&)> on_tick;
  // With kQueue: how long the run may take before the test asks it to stop and fails.
  int deadline_seconds = 60;
};

// How the run's events reach the recorder: served on the test thread (as the command-line face
// does), or handled on the run's own thread as it raises them.
enum class Delivery { kQueue, kInline };

// What RecordRun hands back: the recorder and the comparison the run left.
struct RunResult : RunRecorder {
  TComparison comparison;
  // The comparison's sides (sorted and classified), for a test that reads its entries.
  const TEntryArray& left() const;
  const TEntryArray& right() const;
  int32_t left_count() const;
  int32_t right_count() const;
};

// A comparison to hand a run for reuse (TSyncRun::ReuseComparison), made of a face's arrays.
TComparison ComparisonOf(TEntryArray left, TEntryArray right, int32_t left_count,
                         int32_t right_count);

// Runs options to the end through TSyncRun. fs and connector: null for the local ones. rec is
// the recorder to fill (its script and callbacks set beforehand).
void RecordRun(RunResult* rec, const TSyncOptions& options, FileSystem* fs = nullptr,
               ShareConnector* connector = nullptr, const RunHooks& hooks = {},
               Delivery delivery = Delivery::kQueue);
RunResult RecordRun(const TSyncOptions& options, FileSystem* fs = nullptr,
                    ShareConnector* connector = nullptr, const RunHooks& hooks = {},
                    Delivery delivery = Delivery::kQueue);

}  // namespace zemlo::testing
