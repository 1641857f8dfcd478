// The window's run without a window: RunCore driving real runs on a face of the test's own, its
// events served on the test's thread as a window's event loop would serve them; the stored
// comparison a synchronize applies, both sides of each row, the question a user declines, the
// rows the engine could not synchronize, and a stop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/results_store.h"
#include "desktop/run_core.h"
#include "desktop/sync_preview.h"
#include "desktop/window_texts.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/invoker.h"
#include "tests/support/small_tree.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::MakeDirs;
using zemlo::testing::PathExists;
using zemlo::testing::SetMtime;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

using zemlo::testing::kT0;
// One entry of each status.
using zemlo::testing::MakeSmallTree;

// A face as a window is one: the rows go into a results store, every event is counted and
// checked to arrive on the face's thread, and the questions are answered from answer.
class FakeFace final : public RunFace {
 public:
  void RunLog(const std::string& line) override {
    Note();
    log.push_back(line);
  }
  void RunStatus(const std::string&, const TSyncSummary&) override { Note(); }
  void RunRows(const std::vector<TRow>& rows) override {
    Note();
    for (const TRow& r : rows) store.AddRow(r);
  }
  void RunProgress(int32_t, int32_t) override { Note(); }
  void RunRowProgress(const std::string& path, int32_t percent) override {
    Note();
    store.SetRowProgress(path, percent);
  }
  void RunRowResult(const std::string& path, const std::string& result, TRowCode code) override {
    Note();
    store.SetRowResult(path, result, static_cast<int32_t>(code));
  }
  void RunRowNotDone(const std::string& path, const std::string& reason) override {
    Note();
    not_done.push_back(path + ": " + reason);
    store.SetRowNotDone(path, reason);
  }
  bool RunAsk(const TQuestion& question) override {
    Note();
    questions.push_back(question.Kind);
    return answer;
  }
  void RunFinished(const TSyncSummary& s) override {
    Note();
    ++finished;
    summary = s;
  }
  void RunEnded() override {
    Note();
    ++ended;
  }

  ResultsStore store;
  std::vector<std::string> log;
  std::vector<std::string> not_done;
  std::vector<AskKind> questions;
  bool answer = true;
  int finished = 0, ended = 0;
  TSyncSummary summary;
  bool off_thread = false;  // an event arrived on another thread than the face's

 private:
  void Note() {
    if (std::this_thread::get_id() != face_thread_) off_thread = true;
  }
  std::thread::id face_thread_ = std::this_thread::get_id();
};

class RunCoreTest : public ::testing::Test {
 protected:
  // Serves the run's events as the face's event loop would, until its thread has ended.
  void RunToEnd(const TSyncOptions& options) {
    ASSERT_TRUE(core_.Start(options));
    EXPECT_TRUE(core_.Running());
    EXPECT_FALSE(core_.Start(options));  // one run at a time
    while (!core_.CheckEnded()) invoker_.Serve(core_.WatchIntervalMs());
    EXPECT_FALSE(core_.Running());
    EXPECT_FALSE(face_.off_thread);
  }

  TSyncOptions Options(TSyncMode mode) const {
    TSyncOptions o;
    o.Mode = mode;
    o.Source = dir_ / "src";
    o.Destination = dir_ / "dst";
    o.LogFolder = dir_ / "logs";
    o.LogName = "nightly";
    return o;
  }

  TempDir dir_;
  FakeFace face_;
  QueueInvoker invoker_;
  RunCore core_{FileSystem::Default(), &invoker_, &face_};
};

TEST_F(RunCoreTest, ACompareIsStoredAndTheSynchronizeOfTheSameFoldersAppliesIt) {
  MakeSmallTree(dir_ / "src", dir_ / "dst");
  RunToEnd(Options(TSyncMode::Compare));
  EXPECT_EQ(face_.finished, 1);
  EXPECT_EQ(face_.ended, 1);
  EXPECT_TRUE(core_.HasComparison());
  EXPECT_FALSE(core_.LastRunReused());
  EXPECT_FALSE(core_.QuestionDeclined());
  EXPECT_EQ(core_.RunOptions().Source, dir_ / "src");

  // Each row carries both sides: a pair its two sizes and times, a one-sided row only its own.
  face_.store.Flush();
  const ResultRow& newer = face_.store.Row(face_.store.FindRow(dir_ / "src/newer.txt"));
  EXPECT_TRUE(newer.row.HasSource && newer.row.HasDest);
  EXPECT_EQ(newer.row.SourceBytes, 10);
  EXPECT_EQ(newer.row.DestBytes, 2);
  EXPECT_EQ(newer.row.SourceTime, PackFatTime(kT0 + 3600));
  EXPECT_EQ(newer.row.DestTime, PackFatTime(kT0));
  EXPECT_EQ(CellTextOf(newer, kColDestTime), FileTimeText(PackFatTime(kT0)));
  const ResultRow& gone = face_.store.Row(face_.store.FindRow(dir_ / "dst/gone.txt"));
  EXPECT_FALSE(gone.row.HasSource);
  EXPECT_TRUE(gone.row.HasDest);
  EXPECT_EQ(gone.row.DestBytes, 2048);
  const ResultRow& added = face_.store.Row(face_.store.FindRow(dir_ / "src/a.txt"));
  EXPECT_TRUE(added.row.HasSource);
  EXPECT_FALSE(added.row.HasDest);

  // The preview of the synchronize that will apply this comparison.
  TSyncOptions sync = Options(TSyncMode::Synchronize);
  ASSERT_TRUE(core_.CanReuse(sync));
  const SyncPreview preview = SyncPreviewOf(face_.store, sync, core_.CanReuse(sync));
  ASSERT_TRUE(preview.known);
  EXPECT_EQ(preview.copy_files, 2);  // a.txt and sub/deep.txt
  EXPECT_EQ(preview.copy_bytes, 7);
  EXPECT_EQ(preview.replace_files, 1);  // newer.txt
  EXPECT_EQ(preview.remove_files, 0);   // no purge

  face_.store.Clear();
  RunToEnd(sync);
  EXPECT_TRUE(core_.LastRunReused());
  EXPECT_FALSE(core_.HasComparison());  // a synchronize ends the stored comparison
  EXPECT_EQ(face_.summary.CopiedCount, 3);
  face_.store.MarkUnfinished(face_.summary, core_.QuestionDeclined());
  for (int i = 0; i < face_.store.RowTotal(); ++i) {
    const ResultRow& r = face_.store.Row(i);
    EXPECT_FALSE(r.row.Action.starts_with("to ")) << r.row.FullPath << ": " << r.row.Action;
  }
}

// A declined mass deletion: the run changes nothing, and the window says so.
TEST_F(RunCoreTest, ADeclinedQuestionChangesNothingAndEndsAsCancelled) {
  WriteFile(dir_ / "src/keep.txt", "k");
  for (const char* name : {"keep.txt", "x1", "x2", "x3"})
    WriteFile(dir_ / ("dst/" + std::string(name)), "d");
  WriteFile(dir_ / "src/new.txt", "n");
  TSyncOptions o = Options(TSyncMode::Synchronize);
  o.Purge = true;
  face_.answer = false;
  RunToEnd(o);
  ASSERT_EQ(face_.questions, (std::vector<AskKind>{AskKind::kMassDeletion}));
  EXPECT_TRUE(core_.QuestionDeclined());
  EXPECT_TRUE(PathExists(dir_ / "dst/x1"));
  EXPECT_FALSE(PathExists(dir_ / "dst/new.txt"));

  face_.store.MarkUnfinished(face_.summary, core_.QuestionDeclined());
  const ResultRow& added = face_.store.Row(face_.store.FindRow(dir_ / "src/new.txt"));
  EXPECT_EQ(added.row.Action, "skipped");
  EXPECT_EQ(added.note, "Skipped: the synchronize was cancelled before anything was changed.");
  const FinishedPlan plan =
      PlanFinished(face_.summary, core_.RunOptions(), false, core_.QuestionDeclined());
  EXPECT_EQ(plan.caption, "Cancelled: nothing was changed.");
  EXPECT_FALSE(plan.result_box);

  // The next run starts without the answer of this one.
  face_.answer = true;
  RunToEnd(Options(TSyncMode::Compare));
  EXPECT_FALSE(core_.QuestionDeclined());
}

// The source has a folder where the destination has a file: nothing below it can be copied
// without Purge, and each such row is told, with the reason, instead of staying "to copy".
TEST_F(RunCoreTest, ARowTheEngineCannotSynchronizeIsToldWithItsReason) {
  WriteFile(dir_ / "src/photos/a.jpg", "a");
  WriteFile(dir_ / "dst/photos", "a file");
  WriteFile(dir_ / "src/other.txt", "o");
  RunToEnd(Options(TSyncMode::Synchronize));
  EXPECT_EQ(face_.not_done,
            (std::vector<std::string>{
                dir_ / "src/photos" +
                    ": a file on the destination stands where the source has a folder (Purge "
                    "would replace it)",
                dir_ / "src/photos/a.jpg" +
                    ": the destination has a file where the source has a folder above it"}));
  face_.store.MarkUnfinished(face_.summary, core_.QuestionDeclined());
  const ResultRow& blocked = face_.store.Row(face_.store.FindRow(dir_ / "src/photos/a.jpg"));
  EXPECT_EQ(blocked.row.Action, "not synchronized");
  EXPECT_EQ(blocked.row.Code, TRowCode::Failed);
  EXPECT_EQ(blocked.note,
            "Not synchronized: the destination has a file where the source has a folder above it.");
  EXPECT_EQ(face_.store.Row(face_.store.FindRow(dir_ / "src/other.txt")).row.Action, "copied");
}

TEST_F(RunCoreTest, AStoppedCompareStoresNothingAndShutdownEndsARunStillGoing) {
  for (int i = 0; i < 200; ++i)
    WriteFile(dir_ / ("src/d" + std::to_string(i % 10) + "/f" + std::to_string(i)), "x");
  MakeDirs(dir_ / "dst");
  ASSERT_TRUE(core_.Start(Options(TSyncMode::Compare)));
  core_.Stop();
  while (!core_.CheckEnded()) invoker_.Serve(core_.WatchIntervalMs());
  EXPECT_TRUE(face_.summary.Stopped);
  EXPECT_FALSE(core_.HasComparison());

  // Shutdown serves the events of a run still going, reports none of them, and waits for it.
  const int finished = face_.finished;
  ASSERT_TRUE(core_.Start(Options(TSyncMode::Compare)));
  core_.Shutdown([this](int timeout_ms) { invoker_.Serve(timeout_ms); });
  EXPECT_FALSE(core_.Running());
  EXPECT_EQ(face_.finished, finished);
}

}  // namespace
}  // namespace zemlo::desktop
