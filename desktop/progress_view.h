// What a window shows of a run's progress, computed from the run's counters (TRunProgress) read
// a few times a second: how full the bar is, the line "X of Y GB · N of M files · speed · about
// T left", the window title with the percentage, and the elapsed time and rate of the end box.
// The bar weighs bytes, each file counting a small fixed cost besides, so that a run of many
// empty files moves it as well as one of a few big files. The speed is smoothed over the last
// seconds, so that the time left does not jump with every reading. Plain C++, no toolkit: both
// faces of the window use it. One thread (the window's).
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/engine/progress.h"

namespace zemlo::desktop {

// What a file costs besides its bytes, in bytes: creating, naming and closing a file takes
// about as long as copying this much of one.
inline constexpr int64_t kFileCostBytes = 32 * 1024;

// How many seconds the speed is smoothed over (the time constant of its moving average).
inline constexpr double kRateSmoothingSeconds = 3.0;

// The time left is shown once the copy has gone on for this long: before, the speed says little.
inline constexpr uint64_t kLeastMsForTimeLeft = 2000;

// One reading of a run's counters.
struct ProgressCounts {
  TRunPhase phase = TRunPhase::Idle;
  int64_t files_total = 0;  // files of the copy phase
  int64_t files_done = 0;   // of them finished, whatever their outcome
  int64_t bytes_total = 0;  // their sizes as scanned
  int64_t bytes_done = 0;   // written, including the part done of files under way
};

// Reads the counters a run keeps (each exact on its own).
ProgressCounts ReadProgress(const TRunProgress& progress);

class ProgressView {
 public:
  // Forgets the last run: a new one starts at now_ms.
  void Start(uint64_t now_ms);
  // Takes a reading made at now_ms (never earlier than the last one).
  void Update(const ProgressCounts& counts, uint64_t now_ms);

  // True while the copy phase has work whose share done can be told.
  bool Copying() const;
  // The share of the copy done, weighed by bytes plus kFileCostBytes per file, in thousandths
  // (0..1000); -1 before the copy has begun. After the copy (a purge that follows it) the last
  // share stays.
  int Permille() const;
  // The same in whole percent (rounded down, so 100 only at the end); -1 as Permille.
  int Percent() const;
  // The smoothed copy speed in bytes per second; 0 while unknown.
  double BytesPerSecond() const { return byte_rate_; }
  // The seconds the copy still needs at the smoothed speed; -1 while unknown.
  int64_t SecondsLeft() const;
  // "1.20 of 6.00 GB · 96,863 of 100,004 files · 45.3 MB/s · about 2 min left"; the speed and
  // the time left are left out while unknown. Empty when no copy is under way.
  std::string Label() const;
  // Seconds since the copy's first reading; 0 when the copy has not begun.
  double CopySeconds(uint64_t now_ms) const {
    return copy_started_ms_ == 0 || now_ms < copy_started_ms_
               ? 0
               : static_cast<double>(now_ms - copy_started_ms_) / 1000.0;
  }
  // Milliseconds since Start.
  uint64_t ElapsedMs(uint64_t now_ms) const { return now_ms - started_ms_; }
  const ProgressCounts& Last() const { return last_; }

 private:
  int64_t Weight(int64_t bytes, int64_t files) const { return bytes + files * kFileCostBytes; }
  // Permille computed from the last reading, which is of the copy.
  int CopyPermille() const;

  ProgressCounts last_;
  uint64_t started_ms_ = 0;
  uint64_t copy_started_ms_ = 0;  // the first reading of the copy phase; 0: none yet
  uint64_t last_ms_ = 0;          // the time of the last reading the rates took
  int64_t last_weight_ = 0, last_bytes_ = 0;
  double weight_rate_ = 0, byte_rate_ = 0;  // smoothed, per second
  bool have_rate_ = false;
  int permille_ = -1;
};

// "1.20 of 6.00 GB": both amounts in the unit of the total (the size column's units, 1024-based).
std::string AmountOfText(int64_t done, int64_t total);
// A count with thousands grouped by commas: "100,004".
std::string GroupedCount(int64_t n);
// "45.3 MB/s"; "0 B/s" for nothing.
std::string RateText(double bytes_per_second);
// A duration for a person: "0.4 s", "42 s", "3 min 05 s", "1 h 02 min".
std::string DurationText(uint64_t ms);
// "about 40 s left" (seconds rounded up to fives), "about 3 min left", "about 1 h 05 min left".
std::string TimeLeftText(int64_t seconds);
// The window's title while a run goes: "42% - title"; the title alone for a percent below 0.
std::string TitleWithPercent(const std::string& title, int percent);
// The end box's line on time: "Time: 1 min 05 s" and, when bytes were copied, "; copied 2.21 GB
// at 45.3 MB/s".
std::string RunTimeText(uint64_t elapsed_ms, int64_t bytes_copied, double copy_seconds);

}  // namespace zemlo::desktop
