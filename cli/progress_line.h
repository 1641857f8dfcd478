// The live status line of the command-line face: one line at the bottom of a terminal, below the
// scrolling log lines, telling the run's phase, counts, bytes, rate and time left. Drawn on
// standard error only when that is a terminal; never part of the log, the report or standard
// output.
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/engine/progress.h"

namespace zemlo {

// One reading of a run's progress counters, as plain values.
struct TProgressSample {
  TRunPhase Phase = TRunPhase::Idle;
  int64_t ScannedLeft = 0, ScannedRight = 0;
  int64_t FilesToCopy = 0, BytesToCopy = 0;
  int64_t FilesDone = 0, BytesDone = 0;
};

TProgressSample ReadProgress(const TRunProgress& progress);

// Bytes in binary units with three significant digits at most: "0 B", "999 B", "1.50 KiB",
// "12.3 MiB", "512 MiB", "1.00 GiB".
std::string ProgressBytesText(int64_t bytes);
// A duration as "m:ss", or "h:mm:ss" from one hour on; seconds rounded up.
std::string ProgressDurationText(double seconds);

// The status line's text for a sample. copy_seconds is the time since the copy phase began: the
// rate is the bytes done over it, and the time left is the bytes still to copy at that rate
// (files at the files' rate when no bytes are to copy); neither is shown before a quarter of a
// second has passed or while nothing is done. The text is cut to width - 1 characters, so that
// the terminal never wraps it (a width below 2 gives an empty text; 0 means unknown, taken as 80).
std::string FormatProgressLine(const TProgressSample& sample, double copy_seconds, int width);

// Draws the status line on a terminal. Inactive (every call does nothing) unless fd is a
// terminal and active is given; the caller decides the rest (not for a console redirected by
// tests). Main thread only.
class TProgressLine {
 public:
  // The least time between two drawings of new content.
  static constexpr uint64_t kRedrawMs = 100;

  TProgressLine(int fd, bool active);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  bool Active() const { return active_; }
  // Draws the line for sample when kRedrawMs have passed since the last drawing; otherwise puts
  // back the last text when a log line erased it. now_ms: a monotonic clock in milliseconds.
  void Tick(const TProgressSample& sample, uint64_t now_ms);
  // Erases the line when shown: before a log line is printed, a question asked, and at the end.
  void Erase();
  // The terminal's width in columns; 0 when it cannot be told.
  int Width() const;

 private:
  void Write(const std::string& bytes);

  int fd_;
  bool active_;
  bool shown_ = false;
  bool drawn_once_ = false;
  uint64_t last_draw_ms_ = 0;
  uint64_t copy_start_ms_ = 0;
  bool copy_started_ = false;
  std::string text_;  // what was drawn last
};

}  // namespace zemlo
