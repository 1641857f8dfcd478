/*
 * Takes readings of a run's counters, words them as one line of text and keeps that line drawn on
 * a terminal. The caller passes a sample from ReadProgress to Tick, which limits how often the
 * line is redrawn and gets its text from FormatProgressLine. Erase must come before anything else
 * is printed to the terminal; it keeps the stored text, so that a later Tick can put the line
 * back. The formatting functions hold no state, and a failed write turns the drawing off for good.
 */
#include "cli/progress_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/console.h"

namespace zemlo {

namespace {

// Moves to the start of the line and clears it to its end.
constexpr const char* kClearLine = "\r\x1b[K";

std::string D(int64_t n) { return std::to_string(n); }

}  // namespace

// Each counter is loaded on its own with relaxed order, so a sample may mix values from slightly
// different moments. That is enough for display, but the counters must not be relied on to agree
// with each other.
TProgressSample ReadProgress(const TRunProgress& p) {
  TProgressSample s;
  s.Phase = p.CurrentPhase();
  s.ScannedLeft = p.ScannedLeft.load(std::memory_order_relaxed);
  s.ScannedRight = p.ScannedRight.load(std::memory_order_relaxed);
  s.FilesToCopy = p.FilesToCopy.load(std::memory_order_relaxed);
  s.BytesToCopy = p.BytesToCopy.load(std::memory_order_relaxed);
  s.FilesDone = p.FilesDone.load(std::memory_order_relaxed);
  s.BytesDone = p.BytesDone.load(std::memory_order_relaxed);
  return s;
}

std::string ProgressBytesText(int64_t bytes) {
  // A negative count is shown as "0 B".
  if (bytes < 1024) return D(std::max<int64_t>(bytes, 0)) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // Rounding may carry a value over 1024 ("1024 KiB"): the next unit is taken then.
  while (unit < 5 && v >= 999.5) {
    v /= 1024.0;
    ++unit;
  }
  char buf[32];
  // The limits sit where rounding would add a digit: 9.996 would print as "10.00" with two
  // decimals, so it takes the next branch and gives "10.0".
  if (v < 9.995) {
    std::snprintf(buf, sizeof buf, "%.2f %s", v, kUnits[unit]);
  } else if (v < 99.95) {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[unit]);
  }
  return buf;
}

std::string ProgressDurationText(double seconds) {
  const int64_t total = seconds <= 0 ? 0 : static_cast<int64_t>(std::ceil(seconds));
  // For 3725 seconds this gives h 1, m 62 % 60 = 2 and s 5, printed as "1:02:05".
  const int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  char buf[48];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s));
  }
  return buf;
}

std::string FormatProgressLine(const TProgressSample& s, double copy_seconds, int width) {
  if (width == 0) width = 80;
  if (width < 2) return std::string();
  std::string text;
  switch (s.Phase) {
    case TRunPhase::Idle:
      text = "starting";
      break;
    case TRunPhase::Scanning:
      text = "scanning  " + D(s.ScannedLeft + s.ScannedRight) + " entries (source " +
             D(s.ScannedLeft) + ", destination " + D(s.ScannedRight) + ")";
      break;
    case TRunPhase::Comparing:
      text = "comparing  " + D(s.ScannedLeft + s.ScannedRight) + " entries";
      break;
    case TRunPhase::Purging:
      text = "purging";
      break;
    case TRunPhase::Finished:
      return std::string();
    case TRunPhase::Copying: {
      text = "copying  " + D(s.FilesDone) + "/" + D(s.FilesToCopy) + " files  " +
             ProgressBytesText(s.BytesDone) + "/" + ProgressBytesText(s.BytesToCopy);
      if (copy_seconds >= 0.25 && (s.BytesDone > 0 || s.FilesDone > 0)) {
        // With 4 of 10 MiB done after 2 seconds the rate is 2 MiB/s, and the remaining 6 MiB give
        // 3 seconds: "2.00 MiB/s  0:03 left".
        const double byte_rate = static_cast<double>(s.BytesDone) / copy_seconds;
        const double file_rate = static_cast<double>(s.FilesDone) / copy_seconds;
        text += "  " + ProgressBytesText(static_cast<int64_t>(byte_rate)) + "/s";
        // Stays -1 when no estimate is possible, for example when bytes are to be copied but only
        // empty files are done so far.
        double left = -1;
        if (s.BytesToCopy > 0 && byte_rate > 0) {
          // More bytes done than planned count as nothing left, not as a negative time.
          left = static_cast<double>(std::max<int64_t>(s.BytesToCopy - s.BytesDone, 0)) / byte_rate;
        } else if (s.BytesToCopy == 0 && file_rate > 0) {
          left = static_cast<double>(std::max<int64_t>(s.FilesToCopy - s.FilesDone, 0)) / file_rate;
        }
        if (left >= 0) text += "  " + ProgressDurationText(left) + " left";
      }
      break;
    }
  }
  const std::size_t room = static_cast<std::size_t>(width - 1);
  // The text is plain ASCII, so bytes equal columns and the cut cannot split a character.
  if (text.size() > room) text.resize(room);
  return text;
}

TProgressLine::TProgressLine(int fd, bool active) : fd_(fd), active_(active && IsTerminal(fd)) {}

TProgressLine::~TProgressLine() { Erase(); }

int TProgressLine::Width() const { return TerminalWidth(fd_); }

void TProgressLine::Tick(const TProgressSample& sample, uint64_t now_ms) {
  if (!active_) return;
  // The copy clock starts at the first Tick that sees the copy phase. This comes before the redraw
  // limit, so a skipped drawing does not delay it.
  if (sample.Phase == TRunPhase::Copying && !copy_started_) {
    copy_started_ = true;
    copy_start_ms_ = now_ms;
  }
  // drawn_once_ lets the first sample through even when the clock itself is still below kRedrawMs.
  if (drawn_once_ && now_ms - last_draw_ms_ < kRedrawMs) {
    // Too soon for new content; a log line may have erased the old one meanwhile.
    if (!shown_ && !text_.empty()) {
      Write("\r" + text_ + "\x1b[K");
      shown_ = true;
    }
    return;
  }
  drawn_once_ = true;
  last_draw_ms_ = now_ms;
  const double copy_seconds =
      copy_started_ ? static_cast<double>(now_ms - copy_start_ms_) / 1000.0 : 0.0;
  // The width is asked for at every drawing, so that a resized terminal is followed at once.
  text_ = FormatProgressLine(sample, copy_seconds, Width());
  // The text is empty for a finished run or a width below 2. As text_ is then empty too, the
  // branch above has nothing to put back.
  if (text_.empty()) {
    Erase();
    return;
  }
  // The new text goes over the old one and only the tail is cleared, so a short "purging" leaves
  // no remains of a longer line.
  Write("\r" + text_ + "\x1b[K");
  shown_ = true;
}

void TProgressLine::Erase() {
  // active_ is tested too, because Tick sets shown_ even after a write that failed.
  if (!active_ || !shown_) return;
  Write(kClearLine);
  shown_ = false;
}

void TProgressLine::Write(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    // The terminal may take only part of the bytes, so the loop goes on with the rest.
    const long w = WriteToTerminal(fd_, p, n);
    if (w <= 0) {
      // A terminal that takes no more output gets no more status lines.
      active_ = false;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace zemlo
