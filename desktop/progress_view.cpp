/*
 * Turns successive readings of a run's counters into a bar share, smoothed speeds and display
 * text. Start resets the view, then each Update takes a reading with its time; only readings of
 * the copy phase move the share and the rates. Two rates are kept: weighted work per second gives
 * the time left, plain bytes per second the speed shown. The free functions at the end only format
 * numbers.
 */
#include "desktop/progress_view.h"

#include <algorithm>
#include <cmath>

#include "platform/locale_info.h"
#include "zemlo/engine/row.h"

namespace zemlo::desktop {

namespace {

constexpr int64_t kKB = 1024, kMB = kKB << 10, kGB = kMB << 10, kTB = kGB << 10;
const char* const kDot = " \u00b7 ";

struct Unit {
  int64_t size;
  const char* suffix;
};

// The unit the size column would show amount in.
Unit UnitOf(int64_t amount) {
  if (amount >= kTB) return {kTB, " TB"};
  if (amount >= kGB) return {kGB, " GB"};
  if (amount >= kMB) return {kMB, " MB"};
  if (amount >= kKB) return {kKB, " KB"};
  return {1, " B"};
}

std::string Scaled(int64_t amount, const Unit& unit) {
  if (unit.size == 1) return std::to_string(amount);
  return FormatFixed(static_cast<double>(amount) / static_cast<double>(unit.size), 2);
}

std::string TwoDigits(uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

ProgressCounts ReadProgress(const TRunProgress& progress) {
  ProgressCounts c;
  c.phase = progress.CurrentPhase();
  // The loads are no common snapshot: bytes_done may run ahead of files_done, so the share
  // computed from them is clamped.
  c.files_total = progress.FilesToCopy.load(std::memory_order_relaxed);
  c.files_done = progress.FilesDone.load(std::memory_order_relaxed);
  c.bytes_total = progress.BytesToCopy.load(std::memory_order_relaxed);
  c.bytes_done = progress.BytesDone.load(std::memory_order_relaxed);
  return c;
}

void ProgressView::Start(uint64_t now_ms) {
  *this = ProgressView{};
  started_ms_ = now_ms;
  last_ms_ = now_ms;
}

void ProgressView::Update(const ProgressCounts& counts, uint64_t now_ms) {
  // Stored before anything else, because Copying and CopyPermille read last_.
  last_ = counts;
  if (!Copying()) return;
  permille_ = CopyPermille();
  const int64_t weight = Weight(counts.bytes_done, counts.files_done);
  // 0 means the copy has not begun, so a first reading at time 0 is stored as 1. This reading is
  // only the baseline and gives no rate.
  if (copy_started_ms_ == 0) {
    // The copy's first reading: the rates count from here, not from the scan.
    copy_started_ms_ = now_ms == 0 ? 1 : now_ms;
    last_ms_ = now_ms;
    last_weight_ = weight;
    last_bytes_ = counts.bytes_done;
    return;
  }
  // With no time passed the baseline stays, so the work done meanwhile goes into the next rate and
  // nothing is divided by zero.
  if (now_ms <= last_ms_) return;
  const double seconds = static_cast<double>(now_ms - last_ms_) / 1000.0;
  // A failed copy takes its bytes back: the counters may go down, the speed never below 0.
  const double weight_rate =
      std::max<double>(0, static_cast<double>(weight - last_weight_)) / seconds;
  const double byte_rate =
      std::max<double>(0, static_cast<double>(counts.bytes_done - last_bytes_)) / seconds;
  // The first measured rate is taken whole; averaged with the initial 0 it would read too low for
  // seconds.
  if (!have_rate_) {
    weight_rate_ = weight_rate;
    byte_rate_ = byte_rate;
    have_rate_ = true;
  } else {
    // An exponential moving average whose weight follows the time between readings, so that
    // readings at any rate smooth over the same seconds.
    const double keep = std::exp(-seconds / kRateSmoothingSeconds);
    // A reading 0.5 s after the last keeps exp(-0.5 / 3), about 85%, of the old rate and takes 15%
    // of the new one.
    weight_rate_ = keep * weight_rate_ + (1 - keep) * weight_rate;
    byte_rate_ = keep * byte_rate_ + (1 - keep) * byte_rate;
  }
  last_ms_ = now_ms;
  last_weight_ = weight;
  last_bytes_ = counts.bytes_done;
}

bool ProgressView::Copying() const {
  return last_.phase == TRunPhase::Copying && last_.files_total > 0;
}

int ProgressView::CopyPermille() const {
  // 10 files of 1,000,000 bytes in all weigh 1,327,680; 4 files and 500,000 bytes done weigh
  // 631,072, which gives 475. Bytes are capped at the scanned total, so that surplus bytes cannot
  // stand in for unfinished files.
  const int64_t total = Weight(last_.bytes_total, last_.files_total);
  const int64_t done = std::clamp<int64_t>(
      Weight(std::min(last_.bytes_done, last_.bytes_total), last_.files_done), 0, total);
  // The bar is full only when every file has finished, whatever the bytes say.
  const int64_t permille = total <= 0 ? 0 : done * 1000 / total;
  return static_cast<int>(last_.files_done >= last_.files_total ? permille
                                                                : std::min<int64_t>(permille, 999));
}

int ProgressView::Permille() const { return permille_; }

int ProgressView::Percent() const {
  const int permille = Permille();
  // The test is needed because -1 / 10 is 0, which would read as a copy already begun.
  return permille < 0 ? -1 : permille / 10;
}

int64_t ProgressView::SecondsLeft() const {
  // A rate of 0, when nothing has moved yet, would divide by zero below.
  if (!Copying() || !have_rate_ || weight_rate_ <= 0) return -1;
  if (last_ms_ - copy_started_ms_ < kLeastMsForTimeLeft) return -1;
  const int64_t total = Weight(last_.bytes_total, last_.files_total);
  const int64_t done = Weight(last_.bytes_done, last_.files_done);
  const double left = static_cast<double>(std::max<int64_t>(0, total - done)) / weight_rate_;
  return static_cast<int64_t>(std::ceil(left));
}

std::string ProgressView::Label() const {
  if (!Copying()) return {};
  std::string label = AmountOfText(last_.bytes_done, last_.bytes_total);
  label += kDot + GroupedCount(last_.files_done) + " of " + GroupedCount(last_.files_total) +
           (last_.files_total == 1 ? " file" : " files");
  // The speed needs two copy readings at different times; the time left also needs
  // kLeastMsForTimeLeft of copying.
  if (have_rate_) label += kDot + RateText(byte_rate_);
  const int64_t left = SecondsLeft();
  if (left >= 0) label += kDot + TimeLeftText(left);
  return label;
}

std::string AmountOfText(int64_t done, int64_t total) {
  // The larger amount picks the unit for both: 300 MB of 6 GB reads "0.29 of 6.00 GB".
  const Unit unit = UnitOf(std::max(total, done));
  return Scaled(std::max<int64_t>(0, done), unit) + " of " + Scaled(total, unit) + unit.suffix;
}

std::string GroupedCount(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
  // then at 1.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return n < 0 ? "-" + digits : digits;
}

std::string RateText(double bytes_per_second) {
  const auto rate = static_cast<int64_t>(std::max(0.0, bytes_per_second));
  const Unit unit = UnitOf(rate);
  if (unit.size == 1) return std::to_string(rate) + " B/s";
  return FormatFixed(bytes_per_second / static_cast<double>(unit.size), 1) + unit.suffix + "/s";
}

std::string DurationText(uint64_t ms) {
  if (ms < 10000) return FormatFixed(static_cast<double>(ms) / 1000.0, 1) + " s";
  // Rounding comes before the choice of unit, so "60 s" cannot appear: 59,600 ms becomes 60
  // seconds and prints "1 min 00 s".
  const uint64_t seconds = (ms + 500) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + TwoDigits(seconds % 60) + " s";
  const uint64_t minutes = (seconds + 30) / 60;
  return std::to_string(minutes / 60) + " h " + TwoDigits(minutes % 60) + " min";
}

std::string TimeLeftText(int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  // The least shown is 5 s, even for 0 seconds; 41 gives 45.
  if (seconds < 60)
    return "about " + std::to_string(std::max<int64_t>(5, (seconds + 4) / 5 * 5)) + " s left";
  // Minutes round to the nearest: 89 s gives 1, 90 s gives 2.
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " +
         TwoDigits(static_cast<uint64_t>(minutes % 60)) + " min left";
}

std::string TitleWithPercent(const std::string& title, int percent) {
  if (percent < 0) return title;
  return std::to_string(std::min(percent, 100)) + "% - " + title;
}

std::string RunTimeText(uint64_t elapsed_ms, int64_t bytes_copied, double copy_seconds) {
  std::string text = "Time: " + DurationText(elapsed_ms);
  if (bytes_copied > 0) {
    // Without a measured copy time the whole run's time stands in, which gives a lower rate when
    // the run also scanned.
    const double seconds =
        copy_seconds > 0 ? copy_seconds : static_cast<double>(elapsed_ms) / 1000.0;
    text += "; copied " + SizeText(bytes_copied);
    if (seconds > 0) text += " at " + RateText(static_cast<double>(bytes_copied) / seconds);
  }
  return text;
}

}  // namespace zemlo::desktop
