// The window's progress as a person reads it, without a display: the bar's weight of bytes and
// files, the smoothed speed and the time left, and the texts of the label, the title and the end
// box.
#include "desktop/progress_view.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::DecimalSeparatorScope;

constexpr int64_t kMB = 1 << 20;
constexpr int64_t kGB = int64_t{1} << 30;

ProgressCounts Copy(int64_t files_done, int64_t files_total, int64_t bytes_done,
                    int64_t bytes_total) {
  return {TRunPhase::Copying, files_total, files_done, bytes_total, bytes_done};
}

// Readings ten times a second of a copy going at bytes_per_tick per reading.
void Feed(ProgressView* view, uint64_t* now, ProgressCounts* counts, int ticks,
          int64_t bytes_per_tick, int64_t files_per_tick = 0) {
  for (int i = 0; i < ticks; ++i) {
    *now += 100;
    counts->bytes_done += bytes_per_tick;
    counts->files_done += files_per_tick;
    view->Update(*counts, *now);
  }
}

TEST(ProgressViewTest, TheBarWeighsBytesAndGivesEveryFileASmallCost) {
  struct Case {
    const char* what;
    ProgressCounts counts;
    int permille;
  };
  const Case cases[] = {
      // The 100,000 small files are done, the 6 GB of eight big files are not: the bar is far
      // from full (it sat at 100% when it counted files).
      {"small files done, big ones not", Copy(100000, 100008, 2 * kGB, 8 * kGB),
       static_cast<int>((2 * kGB + 100000 * kFileCostBytes) * 1000 /
                        (8 * kGB + 100008 * kFileCostBytes))},
      // 100,000 empty files still move the bar.
      {"half of many empty files", Copy(50000, 100000, 0, 0), 500},
      {"one big file half written", Copy(0, 1, 512 * kMB, 1024 * kMB),
       static_cast<int>(512 * kMB * 1000 / (1024 * kMB + kFileCostBytes))},
      // Every byte written, the last file not yet closed: not full before the end.
      {"bytes done, a file open", Copy(9, 10, kGB, kGB), 999},
      {"every file finished", Copy(10, 10, 10 * kMB, 10 * kMB), 1000},
      // A file grew since the scan: the bar never runs past full.
      {"more bytes than scanned", Copy(10, 10, 20 * kMB, 10 * kMB), 1000},
      {"nothing yet", Copy(0, 4, 0, 4 * kMB), 0},
  };
  for (const Case& c : cases) {
    ProgressView view;
    view.Start(1000);
    view.Update(c.counts, 1000);
    EXPECT_EQ(view.Permille(), c.permille) << c.what;
    EXPECT_EQ(view.Percent(), c.permille / 10) << c.what;
  }
}

TEST(ProgressViewTest, NoBarOrLabelBeforeACopyWithWorkAndTheFullBarAfterIt) {
  ProgressView view;
  view.Start(0);
  for (const ProgressCounts& counts :
       {ProgressCounts{TRunPhase::Scanning, 0, 0, 0, 0},
        ProgressCounts{TRunPhase::Comparing, 5, 0, 10, 0},  // a total left from nothing: no copy
        ProgressCounts{TRunPhase::Copying, 0, 0, 0, 0},     // a synchronize with nothing to copy
        ProgressCounts{TRunPhase::Purging, 5, 5, 10, 10}}) {
    view.Update(counts, 100);
    EXPECT_FALSE(view.Copying());
    EXPECT_EQ(view.Permille(), -1);
    EXPECT_EQ(view.Label(), "");
    EXPECT_EQ(view.SecondsLeft(), -1);
  }
  // After a copy, its purge keeps the full bar, without the copy's label.
  view.Update(Copy(5, 5, 10, 10), 200);
  EXPECT_EQ(view.Permille(), 1000);
  view.Update(ProgressCounts{TRunPhase::Purging, 5, 5, 10, 10}, 300);
  EXPECT_EQ(view.Permille(), 1000);
  EXPECT_EQ(view.Percent(), 100);
  EXPECT_EQ(view.Label(), "");
  // A new run starts without a bar.
  view.Start(400);
  EXPECT_EQ(view.Permille(), -1);
}

TEST(ProgressViewTest, TheSpeedIsSmoothedAndTheTimeLeftFollowsItOnceItMeansSomething) {
  ProgressView view;
  uint64_t now = 5000;
  view.Start(now);
  // The scan took five seconds: the speed counts from the copy's first reading.
  ProgressCounts counts = Copy(0, 1, 0, 1000 * kMB);
  view.Update(counts, now);
  Feed(&view, &now, &counts, 10, kMB);  // 10 MB/s for a second
  EXPECT_NEAR(view.BytesPerSecond(), 10.0 * kMB, 0.01 * kMB);
  EXPECT_EQ(view.SecondsLeft(), -1) << "a second of copying says too little";
  Feed(&view, &now, &counts, 10, kMB);
  // 980 MB (and the file's cost) left at 10 MB/s.
  EXPECT_NEAR(view.SecondsLeft(), 98, 1);

  // The copy slows to 1 MB/s: the speed falls over the next seconds, not at once.
  Feed(&view, &now, &counts, 1, kMB / 10);
  EXPECT_GT(view.BytesPerSecond(), 9.0 * kMB);
  Feed(&view, &now, &counts, 29, kMB / 10);  // three seconds: one time constant
  EXPECT_GT(view.BytesPerSecond(), 3.5 * kMB);
  EXPECT_LT(view.BytesPerSecond(), 5.0 * kMB);
  Feed(&view, &now, &counts, 200, kMB / 10);
  EXPECT_NEAR(view.BytesPerSecond(), 1.0 * kMB, 0.05 * kMB);

  // The smoothing does not depend on how often the counters are read.
  ProgressView sparse;
  uint64_t sparse_now = 0;
  sparse.Start(0);
  ProgressCounts sparse_counts = Copy(0, 1, 0, 1000 * kMB);
  sparse.Update(sparse_counts, 0);
  for (int i = 0; i < 10; ++i) {
    sparse_now += 1000;
    sparse_counts.bytes_done += 10 * kMB;
    sparse.Update(sparse_counts, sparse_now);
  }
  for (int i = 0; i < 3; ++i) {
    sparse_now += 1000;
    sparse_counts.bytes_done += kMB;
    sparse.Update(sparse_counts, sparse_now);
  }
  ProgressView dense;
  uint64_t dense_now = 0;
  dense.Start(0);
  ProgressCounts dense_counts = Copy(0, 1, 0, 1000 * kMB);
  dense.Update(dense_counts, 0);
  Feed(&dense, &dense_now, &dense_counts, 100, kMB);
  Feed(&dense, &dense_now, &dense_counts, 30, kMB / 10);
  EXPECT_NEAR(sparse.BytesPerSecond(), dense.BytesPerSecond(), 0.03 * dense.BytesPerSecond());
}

TEST(ProgressViewTest, ManySmallFilesGiveATimeLeftThoughNoBytesMove) {
  ProgressView view;
  uint64_t now = 0;
  view.Start(now);
  ProgressCounts counts = Copy(0, 100000, 0, 0);
  view.Update(counts, now);
  Feed(&view, &now, &counts, 30, 0, 1000);  // 10,000 empty files a second
  EXPECT_EQ(view.BytesPerSecond(), 0);
  EXPECT_NEAR(view.SecondsLeft(), 7, 1);
  EXPECT_EQ(view.Permille(), 300);
}

TEST(ProgressViewTest, AFailedCopyThatTakesItsBytesBackSlowsTheSpeedButNeverBelowNothing) {
  ProgressView view;
  uint64_t now = 0;
  view.Start(now);
  ProgressCounts counts = Copy(0, 2, 0, 200 * kMB);
  view.Update(counts, now);
  Feed(&view, &now, &counts, 5, 10 * kMB);
  Feed(&view, &now, &counts, 1, -50 * kMB);
  EXPECT_GE(view.BytesPerSecond(), 0);
  EXPECT_GE(view.Permille(), 0);
}

TEST(ProgressViewTest, TheLabelSaysAmountsFilesSpeedAndTimeLeft) {
  DecimalSeparatorScope point('.');
  ProgressView view;
  uint64_t now = 0;
  view.Start(now);
  ProgressCounts counts = Copy(96863, 100004, 0, 6 * kGB);
  view.Update(counts, now);
  EXPECT_EQ(view.Label(), "0.00 of 6.00 GB \u00b7 96,863 of 100,004 files");
  Feed(&view, &now, &counts, 30, 10 * kMB);  // 100 MB/s for three seconds
  EXPECT_EQ(view.Label(),
            "0.29 of 6.00 GB \u00b7 96,863 of 100,004 files \u00b7 100.0 MB/s \u00b7 about 1 min "
            "left");
  ProgressView one;
  one.Start(0);
  one.Update(Copy(0, 1, 300, 900), 0);
  EXPECT_EQ(one.Label(), "300 of 900 B \u00b7 0 of 1 file");
}

TEST(ProgressViewTest, TextsOfAmountsSpeedsAndDurations) {
  DecimalSeparatorScope comma(',');
  EXPECT_EQ(AmountOfText(kGB + kGB / 5, 6 * kGB), "1,20 of 6,00 GB");
  EXPECT_EQ(AmountOfText(512 * 1024, 3 * kMB), "0,50 of 3,00 MB");
  EXPECT_EQ(AmountOfText(0, 0), "0 of 0 B");
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(1000), "1,000");
  EXPECT_EQ(GroupedCount(100004), "100,004");
  EXPECT_EQ(GroupedCount(1234567), "1,234,567");
  EXPECT_EQ(RateText(0), "0 B/s");
  EXPECT_EQ(RateText(800), "800 B/s");
  EXPECT_EQ(RateText(45.3 * kMB), "45,3 MB/s");
  EXPECT_EQ(RateText(2.5 * kGB), "2,5 GB/s");

  const std::pair<uint64_t, const char*> durations[] = {
      {400, "0,4 s"},           {9940, "9,9 s"},          {42000, "42 s"},
      {185000, "3 min 05 s"},   {3599000, "59 min 59 s"}, {3725000, "1 h 02 min"},
      {36000000, "10 h 00 min"}};
  for (const auto& [ms, text] : durations) EXPECT_EQ(DurationText(ms), text) << ms;

  const std::pair<int64_t, const char*> left[] = {
      {0, "about 5 s left"},           {3, "about 5 s left"},          {41, "about 45 s left"},
      {59, "about 60 s left"},         {89, "about 1 min left"},       {91, "about 2 min left"},
      {3600, "about 1 h 00 min left"}, {7500, "about 2 h 05 min left"}};
  for (const auto& [seconds, text] : left) EXPECT_EQ(TimeLeftText(seconds), text) << seconds;

  EXPECT_EQ(TitleWithPercent("Zemlo GUI", 42), "42% - Zemlo GUI");
  EXPECT_EQ(TitleWithPercent("Zemlo GUI", -1), "Zemlo GUI");
  EXPECT_EQ(RunTimeText(400, 0, 0), "Time: 0,4 s");
  EXPECT_EQ(RunTimeText(65000, 2 * kGB, 40), "Time: 1 min 05 s; copied 2,00 GB at 51,2 MB/s");
  // Without the copy's own seconds, the whole run's time gives the rate.
  EXPECT_EQ(RunTimeText(20000, 200 * kMB, 0), "Time: 20 s; copied 200,00 MB at 10,0 MB/s");
}

}  // namespace
}  // namespace zemlo::desktop
