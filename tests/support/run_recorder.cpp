/*
 * Records what a sync run reports and drives such a run from start to end for a test. The
 * callbacks append to plain lists, and most also go through Note, which keeps one order of events
 * across all kinds. RecordRun gives a TSyncRun the recorder as its observer, wraps the recorder's
 * callbacks with the test's hooks, starts the run, serves the queue until OnFinished has been
 * counted if delivery is queued, then waits and takes the comparison. The accessors of RunResult
 * read that comparison afterwards.
 */
#include "tests/support/run_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "comparison_data.h"
#include "platform/invoker.h"

namespace zemlo::testing {

bool RunRecorder::HasLog(const std::string& line) const {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// Gives the index of the first line that starts with prefix, or -1, so tests can compare the order
// of two lines.
int RunRecorder::FindLog(const std::string& prefix) const {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

int RunRecorder::CountPrefix(const std::string& prefix) const {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Takes no lock, so callbacks that use it must arrive one at a time. The thread ids let a test
// check where they ran.
void RunRecorder::Note(std::string event) {
  events.push_back(std::move(event));
  event_threads.insert(std::this_thread::get_id());
}

void RunRecorder::OnLog(const std::string& line) {
  Note("log " + line);
  log.push_back(line);
  // Called after the line is stored, so a handler that searches log finds it.
  if (on_log) on_log(line);
}

void RunRecorder::OnStatus(const std::string& text, const TSyncSummary& s) {
  Note("status " + text + " (" + std::to_string(s.NewCount) + " new)");
  statuses.push_back(text);
  if (on_status) on_status(text);
}

void RunRecorder::OnRows(const std::vector<TRow>& batch) {
  Note("rows " + std::to_string(batch.size()));
  for (const TRow& row : batch) {
    rows.push_back(RowCells(row));
    // The handler gets a reference into rows, good only until the next row is added.
    if (on_row) on_row(rows.back());
  }
}

void RunRecorder::OnProgress(int32_t position, int32_t maximum) {
  Note("progress " + std::to_string(position) + "/" + std::to_string(maximum));
  progress.emplace_back(position, maximum);
}

void RunRecorder::OnRowProgress(const std::string& full_path, int32_t percent) {
  // Locked and kept out of Note, unlike the other callbacks, so these reports may come from
  // several threads at once.
  std::lock_guard<std::mutex> lock(*row_progress_mu_);
  row_progress.emplace_back(full_path, percent);
}

void RunRecorder::OnRowResult(const std::string& full_path, const std::string& result,
                              TRowCode code) {
  Note("result " + full_path + " " + result + " " + std::to_string(static_cast<int>(code)));
  // A later result for the same path replaces the earlier one here, while events keeps both.
  results[full_path] = {result, code};
}

void RunRecorder::OnRowNotDone(const std::string& full_path, const std::string& reason) {
  not_done[full_path] = reason;
}

// Records the question first, then picks the reply: the base observer's if answers_questions is
// off, else the next scripted answer, else the fixed one. With answers holding true and false, the
// third question gets answer.
bool RunRecorder::OnAsk(const TQuestion& question) {
  Note("ask " + std::to_string(static_cast<int>(question.Kind)) + " " + question.Text);
  questions.push_back(question.Text);
  question_kinds.push_back(question.Kind);
  if (!answers_questions) return TRunObserver::OnAsk(question);
  if (answers.empty()) return answer;
  const bool next = answers.front();
  answers.pop_front();
  return next;
}

void RunRecorder::OnFinished(const TSyncSummary& s) {
  Note("finished");
  // A count and not a flag, so that RecordRun can tell a second call from the first.
  ++finished;
  summary = s;
}

// The cells are filled by position; most are strings, so a swapped pair would still compile.
Row RowCells(const TRow& row) {
  return Row{row.RowNo,        row.Code,   SideName(row.Side), StatusName(row.Status),
             RowSizeText(row), row.Action, row.FullPath};
}

namespace {
const TComparisonData& DataOf(const TComparison& c) {
  // Static, so the references the accessors return stay valid when there is no comparison.
  static const TComparisonData empty;
  return c.Data() ? *c.Data() : empty;
}
}  // namespace

const TEntryArray& RunResult::left() const { return DataOf(comparison).left; }
const TEntryArray& RunResult::right() const { return DataOf(comparison).right; }
int32_t RunResult::left_count() const { return DataOf(comparison).left_count; }
int32_t RunResult::right_count() const { return DataOf(comparison).right_count; }

TComparison ComparisonOf(TEntryArray left, TEntryArray right, int32_t left_count,
                         int32_t right_count) {
  auto data = std::make_unique<TComparisonData>();
  data->left = std::move(left);
  data->right = std::move(right);
  data->left_count = left_count;
  data->right_count = right_count;
  return TComparison(std::move(data));
}

void RecordRun(RunResult* rec, const TSyncOptions& options, FileSystem* fs,
               ShareConnector* connector, const RunHooks& hooks, Delivery delivery) {
  QueueInvoker queue;
  InlineInvoker inline_invoker;
  MainThreadInvoker* invoker =
      delivery == Delivery::kQueue ? static_cast<MainThreadInvoker*>(&queue) : &inline_invoker;
  // Declared after both invokers, so it is destroyed before the one it uses.
  TSyncRun run(options, rec, invoker, fs, connector);
  // The hooks see the run; the recorder's own callbacks stay as the test set them.
  auto own_status = rec->on_status;
  auto own_row = rec->on_row;
  if (hooks.on_status) {
    rec->on_status = [&](const std::string& s) {
      if (own_status) own_status(s);
      hooks.on_status(run, s);
    };
  }
  if (hooks.on_row) {
    rec->on_row = [&](const Row& r) {
      if (own_row) own_row(r);
      hooks.on_row(run, r);
    };
  }
  if (hooks.before_start) hooks.before_start(run);
  // A failed start is recorded but does not end the function.
  EXPECT_TRUE(run.Start());
  if (delivery == Delivery::kQueue) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(hooks.deadline_seconds);
    bool gave_up = false;
    while (rec->finished == 0) {
      queue.Serve(50);
      if (hooks.on_tick) hooks.on_tick(run);
      // Past the deadline the failure is added and the stop requested once; the loop goes on,
      // since the run still has to report that it finished.
      if (!gave_up && std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not finish in time; asking it to stop";
        gave_up = true;
        run.RequestStop();
      }
    }
  }
  run.Wait();
  EXPECT_EQ(rec->finished, 1);
  // The wrappers refer to run and other locals, so they must not stay in rec after this function
  // returns.
  rec->on_status = own_status;
  rec->on_row = own_row;
  rec->comparison = run.TakeComparison();
}

// The recorder is made here, so a test that needs callbacks or answers set beforehand uses the
// other form.
RunResult RecordRun(const TSyncOptions& options, FileSystem* fs, ShareConnector* connector,
                    const RunHooks& hooks, Delivery delivery) {
  RunResult rec;
  RecordRun(&rec, options, fs, connector, hooks, delivery);
  return rec;
}

}  // namespace zemlo::testing
