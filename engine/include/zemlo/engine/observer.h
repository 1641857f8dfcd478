// How a run talks to its face: one method per event. The run calls every method through the
// face's MainThreadInvoker, so they all run on the face's main thread, one at a time, in the
// order the run raised them, and the run waits until each has returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// The questions a run asks before it changes anything it cannot take back.
enum class AskKind : int32_t {
  // The destination folder does not exist; Yes creates it, No ends the run.
  kCreateDestination = 0,
  // The synchronize would purge more than half of the destination's files; Yes goes on.
  kMassDeletion = 1,
  // The synchronize would replace more than half of the destination's files; Yes goes on.
  kMassChange = 2,
  // Both of the above at once, in one question; Yes goes on.
  kMassDeletionAndChange = 3,
};

struct TQuestion {
  AskKind Kind = AskKind::kCreateDestination;
  std::string Text;  // the whole question, for a face that shows it
};

class TRunObserver {
 public:
  virtual ~TRunObserver() = default;

  // Which events this face takes at all. Each event costs a hand-over to the face's thread, and
  // a run of many files raises a log line and a row per file: a face that shows none of them
  // says so, and the run skips making them.
  virtual bool TakesLogLines() const { return true; }
  virtual bool TakesRows() const { return true; }
  virtual bool TakesRowProgress() const { return true; }
  virtual bool TakesRowResults() const { return true; }
  // Rows beyond the first kMaxRows too: for a face that writes each row out and keeps none (a
  // script's plan), not for one that shows them.
  virtual bool TakesEveryRow() const { return false; }
  // Whether the scans also raise a row (code Excluded) for each item the filters left out, after
  // the compare's own rows. Off unless a face asks: only then do the scans keep what they skip.
  virtual bool TakesExcludedRows() const { return false; }

  // A line of the run's log, as written to its log file.
  virtual void OnLog(const std::string& line) { (void)line; }
  // The run's activity in words, and its counts so far.
  virtual void OnStatus(const std::string& text, const TSyncSummary& summary) {
    (void)text;
    (void)summary;
  }
  // Result rows, in batches: handed over when a batch is full, when 100 ms have passed, and
  // always before any other event.
  virtual void OnRows(const std::vector<TRow>& rows) { (void)rows; }
  // The run's overall progress (position of maximum).
  virtual void OnProgress(int32_t position, int32_t maximum) {
    (void)position;
    (void)maximum;
  }
  // The copy of the row full_path is percent done. Raised by the copy workers.
  virtual void OnRowProgress(const std::string& full_path, int32_t percent) {
    (void)full_path;
    (void)percent;
  }
  // The row full_path's action ended: result is its new Action text, code its new colour.
  virtual void OnRowResult(const std::string& full_path, const std::string& result, TRowCode code) {
    (void)full_path;
    (void)result;
    (void)code;
  }
  // The row full_path's action was not done, and will not be in this run, for reason (its
  // destination folder could not be listed, a file stands where the source has a folder, ...).
  // Raised once per row, instead of a row result; the reason is also in the log.
  virtual void OnRowNotDone(const std::string& full_path, const std::string& reason) {
    (void)full_path;
    (void)reason;
  }
  // A question; true is Yes. Without an answer of its own a face answers Yes.
  virtual bool OnAsk(const TQuestion& question) {
    (void)question;
    return true;
  }
  // The run has ended (its thread ends right after this event).
  virtual void OnFinished(const TSyncSummary& summary) { (void)summary; }
};

}  // namespace zemlo
