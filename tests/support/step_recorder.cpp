/*
 * Turns the calls an engine step makes on its sink into recorder events, so a step can be tested
 * without a run. The constructor settles the options, Context lends them out along with the shared
 * state, and the step's calls then come back through the overrides into rec. Row progress is the
 * exception: it goes into a locked list of its own.
 */
#include "tests/support/step_recorder.h"

#include "base/text.h"
#include "platform/xdg.h"
#include "rules.h"
#include "zemlo/engine/row.h"

namespace zemlo::testing {

StepRecorder::StepRecorder(TSyncOptions options, FileSystem* fs)
    : options_(std::move(options)), fs_(fs ? fs : FileSystem::Default()) {
  options_.Source = NormaliseFolder(options_.Source);
  options_.Destination = NormaliseFolder(options_.Destination);
  if (options_.DelayDeletions && options_.DelayDays == 0) options_.DelayDays = kDefaultDelayDays;
  exclusions_ = ExcludeNameSet(options_.Exclude);
}

// The context points into this object, so the recorder must outlive it. dest_folds_case is copied,
// so set it before this call.
TStepContext StepRecorder::Context() {
  TStepContext ctx;
  ctx.fs = fs_;
  ctx.options = &options_;
  ctx.progress = &progress;
  ctx.stop_source = &stop_;
  ctx.sink = this;
  ctx.exclusions = &exclusions_;
  ctx.roots = &roots;
  ctx.dest_folds_case = dest_folds_case;
  return ctx;
}

// Returns a copy made under the lock, so the caller can read it while workers still append.
std::vector<std::pair<std::string, int32_t>> StepRecorder::RowProgress() const {
  std::lock_guard<std::mutex> lock(row_progress_mu_);
  return row_progress_;
}

void StepRecorder::Log(const std::string& line) { rec.OnLog(EscapeLineText(line)); }

void StepRecorder::SetStatus(const std::string& text) { rec.OnStatus(text, summary); }

namespace {

TRow WithSide(TRow row, bool source, const TEntry& e) {
  (source ? row.HasSource : row.HasDest) = true;
  (source ? row.SourceBytes : row.DestBytes) = e.Size;
  (source ? row.SourceTime : row.DestTime) = e.Time;
  return row;
}

}  // namespace

void StepRecorder::AddRow(TRowCode code, TRowSide side, const TEntry& entry,
                          const std::string& action_text, std::string_view root,
                          const TEntry* partner) {
  TRow row{++rows_,    code,       side,        entry.Status,
           entry.Kind, entry.Size, action_text, JoinPath(root, entry.RelPath())};
  // entry belongs to side and partner to the other one: a Right row with a null partner gets only
  // its Dest fields filled.
  const TEntry* source = side == TRowSide::Left ? &entry : partner;
  const TEntry* dest = side == TRowSide::Left ? partner : &entry;
  if (source != nullptr) row = WithSide(row, true, *source);
  if (dest != nullptr) row = WithSide(row, false, *dest);
  rec.OnRows({row});
}

void StepRecorder::SetRowResult(const std::string& full_path, const std::string& result,
                                TRowCode code) {
  rec.OnRowResult(full_path, result, code);
}

void StepRecorder::SetProgress(int32_t position, int32_t maximum) {
  rec.OnProgress(position, maximum);
}

void StepRecorder::RaiseRowProgress(std::string_view rel, int32_t percent) {
  std::lock_guard<std::mutex> lock(row_progress_mu_);
  // The path is built on the source root, whichever side the copy writes to.
  row_progress_.emplace_back(JoinPath(options_.Source, rel), percent);
}

}  // namespace zemlo::testing
