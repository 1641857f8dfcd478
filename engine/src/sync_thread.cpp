// The run thread (TSyncThread): construction and normalisation of its options, the run
// operations through which every engine step talks to the face, and the exclusion set.
#include <algorithm>

#include "platform/clock.h"
#include "platform/xdg.h"
#include "usync.h"

namespace zemlo {

// A null fs or connector selects the platform's default. The pointers passed in are kept as they
// are, so those objects must outlive the run.
TSyncThread::TSyncThread(const TSyncOptions& options, MainThreadInvoker* invoker, FileSystem* fs,
                         ShareConnector* connector)
    : options_(options),
      invoker_(invoker),
      fs_(fs ? fs : FileSystem::Default()),
      connector_(connector ? connector : ShareConnector::Default()) {
  options_.Source = NormaliseFolder(options_.Source);
  options_.Destination = NormaliseFolder(options_.Destination);
  options_.LogFolder = TrimText(options_.LogFolder);
  if (options_.LogFolder.empty()) options_.LogFolder = DefaultLogFolder();
  // The size test keeps a lone "/" from becoming an empty path. One trailing separator is cut, so
  // "/var/logs/" becomes "/var/logs".
  if (options_.LogFolder.size() > 1 &&
      (options_.LogFolder.back() == '\\' || options_.LogFolder.back() == '/')) {
    options_.LogFolder.pop_back();
  }
  // Zero days counts as not set here; any other value is kept.
  if (options_.DelayDeletions && options_.DelayDays == 0) options_.DelayDays = kDefaultDelayDays;
}

// The running thread uses this object's members, so the destructor waits for it to end before they
// are destroyed.
TSyncThread::~TSyncThread() { WaitFor(); }

void TSyncThread::SetPreviousComparison(TEntryArray left, TEntryArray right, int32_t left_count,
                                        int32_t right_count,
                                        const std::vector<std::string>& unlisted_source,
                                        const std::vector<std::string>& unlisted_dest) {
  // The counts are limited to what the arrays hold: with 10 entries, a count of 12 becomes 10 and
  // -1 becomes 0. Truncate then drops entries past the count, so array and count agree.
  left_count = std::clamp<int32_t>(left_count, 0, static_cast<int32_t>(left.size()));
  right_count = std::clamp<int32_t>(right_count, 0, static_cast<int32_t>(right.size()));
  left.Truncate(static_cast<std::size_t>(left_count));
  right.Truncate(static_cast<std::size_t>(right_count));
  left_ = std::move(left);
  right_ = std::move(right);
  left_count_ = left_count;
  right_count_ = right_count;
  unlisted_source_ = unlisted_source;
  unlisted_dest_ = unlisted_dest;
  use_previous_ = true;
}

void TSyncThread::TakeEntries(TEntryArray* left, TEntryArray* right) {
  *left = std::move(left_);
  *right = std::move(right_);
}

void TSyncThread::ReuseComparison(TComparisonData data) {
  // Moving the arrays out of data leaves its counts and path lists untouched, so the order in
  // which these arguments are evaluated does not matter.
  SetPreviousComparison(std::move(data.left), std::move(data.right), data.left_count,
                        data.right_count, data.unlisted_source, data.unlisted_dest);
  excluded_.items = std::move(data.excluded);
}

// The arrays and the excluded items are moved out, while the counts and unlisted paths are copied
// and stay behind. A second call would therefore return counts that no longer match its arrays.
TComparisonData TSyncThread::TakeComparison() {
  TComparisonData data;
  data.left_count = left_count_;
  data.right_count = right_count_;
  data.unlisted_source = unlisted_source_;
  data.unlisted_dest = unlisted_dest_;
  TakeEntries(&data.left, &data.right);
  data.excluded = std::move(excluded_.items);
  return data;
}

void TSyncThread::Raise(const std::function<void()>& call) {
  // Waiting rows go out first, so the face has a row before any result, log line or question that
  // follows it.
  if (!pending_rows_.empty()) FlushRows();
  invoker_->Invoke(call);
}

void TSyncThread::FlushRows() {
  std::vector<TRow> batch;
  // The swap empties the pending list before the callback runs, so no row is delivered twice. The
  // lambda holds batch by reference, so Invoke must have finished the call when it returns.
  batch.swap(pending_rows_);
  rows_flushed_at_ = TickMs();
  if (!batch.empty() && OnRowsAdded) invoker_->Invoke([&] { OnRowsAdded(batch); });
}

void TSyncThread::RaiseExcludedRows() {
  // The scans have ended: the list is this thread's alone. It stays, for the comparison a face
  // keeps (TakeComparison).
  std::vector<TExcludedItem>& items = excluded_.items;
  if (items.empty() || !OnRowsAdded || !TakeExcluded) return;
  // The two sides' scan threads add in the order they list: sorted, the rows come out the same
  // every run.
  std::sort(items.begin(), items.end(), [](const TExcludedItem& a, const TExcludedItem& b) {
    return a.side != b.side ? a.side < b.side : a.full_path < b.full_path;
  });
  for (const TExcludedItem& item : items) {
    // Numbering continues from the rows AddRow has counted. At the limit the loop ends without a
    // log line, and the remaining items stay in the list.
    if (rows_raised_ >= kMaxRows) break;
    TRow row;
    row.RowNo = ++rows_raised_;
    row.Code = TRowCode::Excluded;
    row.Side = item.side;
    row.Status = item.side == TRowSide::Left ? TEntryStatus::New : TEntryStatus::RightOnly;
    row.Kind = item.kind;
    row.Action = FilterRuleText(item.rule, item.text);
    row.FullPath = item.full_path;
    pending_rows_.push_back(std::move(row));
  }
  // The loop bypasses AddRow's batch limits, so what it queued is sent here.
  FlushRows();
}

void TSyncThread::Log(const std::string& text) {
  // A name may hold a line feed or bytes that are not UTF-8: escaped, it cannot forge a line.
  const std::string line = EscapeLineText(text);
  WriteLogLine(line);
  if (OnLog) Raise([&] { OnLog(line); });
}

void TSyncThread::SetStatus(const std::string& text) {
  if (OnStatus) Raise([&] { OnStatus(text, summary_); });
}

void TSyncThread::AddRow(TRowCode code, TRowSide side, const TEntry& entry,
                         const std::string& action_text, std::string_view root,
                         const TEntry* partner) {
  // Rows are counted even when nobody receives them, and the early return then spares building the
  // path. With a cap of 1000, call 1000 still makes a row, call 1001 raises the count to 1001 and
  // logs the note, and later calls match neither branch.
  if (rows_raised_ < row_cap_) {
    int32_t row_no = ++rows_raised_;
    if (!OnRowsAdded) return;
    TRow row{row_no,     code,       side,        entry.Status,
             entry.Kind, entry.Size, action_text, JoinPath(root, entry.RelPath())};
    // entry belongs to the row's own side and partner to the other: a right-side row takes its
    // source values from partner. Without a partner, that side's values are not filled in.
    const TEntry* source = side == TRowSide::Left ? &entry : partner;
    const TEntry* dest = side == TRowSide::Left ? partner : &entry;
    if (source != nullptr) {
      row.HasSource = true;
      row.SourceBytes = source->Size;
      row.SourceTime = source->Time;
    }
    if (dest != nullptr) {
      row.HasDest = true;
      row.DestBytes = dest->Size;
      row.DestTime = dest->Time;
    }
    constexpr std::size_t kRowBatch = 1024;
    constexpr std::uint64_t kRowBatchMs = 100;
    // The clock starts with a batch's first row, so idle time before it does not count. Age is
    // tested only when a row is added; otherwise the next Raise sends the batch.
    if (pending_rows_.empty()) rows_flushed_at_ = TickMs();
    pending_rows_.push_back(std::move(row));
    if (pending_rows_.size() >= kRowBatch || TickMs() - rows_flushed_at_ >= kRowBatchMs)
      FlushRows();
  } else if (rows_raised_ == row_cap_) {
    ++rows_raised_;
    Log("NOTE: more than " + std::to_string(row_cap_) +
        " rows -- the rest are written only to the report and log files.");
  }
}

void TSyncThread::SetRowResult(const std::string& full_path, const std::string& result,
                               TRowCode code) {
  if (OnRowResult) Raise([&] { OnRowResult(full_path, result, code); });
}

void TSyncThread::SetRowNotDone(const std::string& full_path, const std::string& reason) {
  if (OnRowNotDone) Raise([&] { OnRowNotDone(full_path, reason); });
}

void TSyncThread::SetProgress(int32_t position, int32_t maximum) {
  if (OnProgress) Raise([&] { OnProgress(position, maximum); });
}

void TSyncThread::RaiseRowProgress(std::string_view rel, int32_t percent) {
  // Raised by the copy workers: straight to the invoker, never through the run thread's rows.
  if (!OnRowProgress) return;
  const std::string full_path = JoinPath(options_.Source, rel);
  invoker_->Invoke([&] { OnRowProgress(full_path, percent); });
}

bool TSyncThread::Ask(AskKind kind, const std::string& question) {
  question_ = TQuestion{kind, question};
  // Without an OnAsk handler the answer stays true, and ConfirmMassChanges goes on.
  answer_ = true;
  if (OnAsk) Raise([&] { answer_ = OnAsk(question_); });
  return answer_;
}

// This has to run before Context, which passes the filter on only if it already holds patterns.
void TSyncThread::BuildExcludeList() {
  exclusion_set_ = ExcludeNameSet(options_.Exclude);
  filter_ = TPathFilter(options_.ExcludePatterns, options_.IncludePatterns);
}

bool TSyncThread::IsExcluded(std::string_view name) const {
  return IsExcludedName(exclusion_set_, name);
}

// The context points into this object and must not outlive it. dest_folds_case and the choice of
// filter and excluded list are fixed at the call, so later changes to them need a new context.
TStepContext TSyncThread::Context() {
  TStepContext ctx;
  ctx.fs = fs_;
  ctx.options = &options_;
  ctx.progress = &progress_;
  ctx.stop_source = this;
  ctx.sink = this;
  ctx.exclusions = &exclusion_set_;
  if (!filter_.Empty()) ctx.filter = &filter_;
  if (TakeExcluded && OnRowsAdded) ctx.excluded = &excluded_;
  ctx.roots = &root_watch_;
  ctx.dest_folds_case = dest_folds_case_;
  return ctx;
}

}  // namespace zemlo
