// The JSON objects of a run for scripts: its plan or what it did, its warnings, its summary.
#include "cli/json_output.h"

#include <utility>

#include "base/json_text.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace zemlo {

namespace {

// The caller passes the row's kind as it stands; anything but a directory is written as "file".
const char* KindName(TEntryKind kind) { return kind == TEntryKind::Directory ? "folder" : "file"; }
const char* SideWord(TRowSide side) { return side == TRowSide::Left ? "left" : "right"; }
const char* ModeWord(TSyncMode mode) {
  return mode == TSyncMode::Compare ? "compare" : "synchronize";
}

// A packed file time as local time text; empty when it is not known.
std::string TimeText(uint32_t packed) {
  // Zero marks an unknown time. The callers test for the empty text and write a JSON null in its
  // place.
  if (packed == 0) return {};
  return FormatDateTime(UnpackFatTime(packed), "yyyy-mm-dd hh:nn:ss");
}

// Every object written in this file starts here, so type and schema come ahead of the members a
// caller adds.
JsonObject Object(const char* type) {
  JsonObject o;
  o.Add("type", type).Add("schema", int64_t{kJsonSchemaVersion});
  return o;
}

// A side's size and time, or null members where the side has no entry.
void AddSide(JsonObject& o, const char* prefix, bool has, int64_t bytes, uint32_t time) {
  const std::string p(prefix);
  // The names stay and only the values become null, so a plan object has the same members whether
  // or not the side holds an entry.
  if (!has) {
    o.AddRaw(p + "_size", "null").AddRaw(p + "_time", "null");
    return;
  }
  o.Add(p + "_size", bytes);
  const std::string t = TimeText(time);
  if (t.empty()) {
    o.AddRaw(p + "_time", "null");
  } else {
    o.Add(p + "_time", t);
  }
}

// The reason in an error line: the text in its last parentheses, else the line after its level.
std::string ReasonOf(const std::string& line) {
  // The reason is cut out between the last " (" and the closing parenthesis. For "Error -- x (disk
  // full)" the size is 22 and open is 10, so 9 characters are taken from index 12: "disk full".
  if (!line.empty() && line.back() == ')') {
    const std::size_t open = line.rfind(" (");
    if (open != std::string::npos) return line.substr(open + 2, line.size() - open - 3);
  }
  // The first " -- " ends the level, so "Error -- disk full" gives "disk full". A line without one
  // is returned whole.
  const std::size_t dashes = line.find(" -- ");
  return dashes == std::string::npos ? line : line.substr(dashes + 4);
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  // compare stops at the end of s, so a line shorter than the prefix is simply unequal and nothing
  // is read past its end.
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string JsonActionOf(const TRow& row, const TSyncOptions& options) {
  if (row.Action == "to copy") return row.HasDest ? "overwrite" : "copy";
  if (row.Action == "to purge") return options.DelayDeletions ? "hold" : "purge";
  if (row.Action == "to move") return "move";
  if (row.Action == "to rename") return "rename";
  // Any other action has no JSON word, and OnRows takes the empty text as the sign to leave the
  // row out.
  return "";
}

TJsonObserver::TJsonObserver(const TSyncOptions& options,
                             std::function<void(const std::string&)> write_line,
                             std::function<bool(const TQuestion&)> answer)
    : options_(options), write_line_(std::move(write_line)), answer_(std::move(answer)) {}

// Cuts the root folder of the row's own side off its full path: with the root "/data",
// "/data/a/b.txt" becomes "a/b.txt". A path that does not begin with that root is returned in
// full.
std::string TJsonObserver::RelativePath(const TRow& row) const {
  const std::string& root = row.Side == TRowSide::Left ? options_.Source : options_.Destination;
  const std::string& full = row.FullPath;
  // The path must be longer than the root, which also keeps full[at] below within the text. The
  // root folder itself therefore comes back as its full path.
  if (full.size() > root.size() && full.compare(0, root.size(), root) == 0) {
    std::size_t at = root.size();
    // The delimiter is skipped only when it is there, because a root such as "/" already ends with
    // its own.
    if (full[at] == kPathDelim) ++at;
    return full.substr(at);
  }
  return full;
}

void TJsonObserver::WriteStart() {
  JsonObject o = Object("start");
  o.Add("mode", ModeWord(options_.Mode))
      .AddBytes("source", options_.Source)
      .AddBytes("destination", options_.Destination);
  write_line_(o.Text());
}

// Turns error and warning lines into message objects and drops the rest of the log. Error lines
// are also remembered, since a row's result carries only a code and a short text, and OnRowResult
// looks here for the reason.
void TJsonObserver::OnLog(const std::string& line) {
  const bool error = StartsWith(line, "Error -- ");
  const bool warning = StartsWith(line, "Warning -- ") || StartsWith(line, "WARNING -- ");
  if (!error && !warning) return;
  if (error) {
    recent_errors_.push_back(line);
    // Only the last few can belong to a row whose result is still to come.
    if (recent_errors_.size() > 256) recent_errors_.erase(recent_errors_.begin());
  }
  JsonObject o = Object("message");
  o.Add("level", error ? "error" : "warning").AddBytes("text", line);
  write_line_(o.Text());
}

// A compare writes its plan objects at once. A synchronize writes nothing here: its rows wait in
// pending_ until OnRowResult, OnRowNotDone or OnFinished gives them an outcome.
void TJsonObserver::OnRows(const std::vector<TRow>& rows) {
  for (const TRow& row : rows) {
    std::string action = JsonActionOf(row, options_);
    if (action.empty()) continue;
    if (options_.Mode == TSyncMode::Synchronize) {
      // The row is copied because it must outlive this call. A second row with the same full path
      // replaces the first.
      pending_[row.FullPath] = Pending{row, std::move(action)};
      continue;
    }
    JsonObject o = Object("plan");
    o.AddBytes("path", RelativePath(row))
        .Add("side", SideWord(row.Side))
        .Add("kind", KindName(row.Kind))
        .Add("status", StatusName(row.Status))
        .Add("size", row.Bytes);
    const bool left = row.Side == TRowSide::Left;
    // "time" is that of the side the row belongs to; AddSide below gives both sides' times
    // separately.
    const std::string time = TimeText(left ? row.SourceTime : row.DestTime);
    if (time.empty()) {
      o.AddRaw("time", "null");
    } else {
      o.Add("time", time);
    }
    AddSide(o, "source", row.HasSource, row.SourceBytes, row.SourceTime);
    AddSide(o, "dest", row.HasDest, row.DestBytes, row.DestTime);
    o.Add("action", action).AddBytes("full_path", row.FullPath);
    write_line_(o.Text());
  }
}

// Writes the action object only. The entry stays in pending_, and removing it is left to the
// caller.
void TJsonObserver::WriteAction(const Pending& p, const std::string& outcome,
                                const std::string& result, const std::string& reason) {
  JsonObject o = Object("action");
  o.AddBytes("path", RelativePath(p.row))
      .Add("side", SideWord(p.row.Side))
      .Add("kind", KindName(p.row.Kind))
      .Add("status", StatusName(p.row.Status))
      .Add("size", p.row.Bytes)
      .Add("action", p.action)
      .Add("outcome", outcome)
      .Add("result", result);
  // An empty reason becomes null, which is what a row that succeeded gets.
  if (reason.empty()) {
    o.AddRaw("reason", "null");
  } else {
    o.AddBytes("reason", reason);
  }
  o.AddBytes("full_path", p.row.FullPath);
  write_line_(o.Text());
}

void TJsonObserver::OnRowResult(const std::string& full_path, const std::string& result,
                                TRowCode code) {
  const auto it = pending_.find(full_path);
  // A path that is not waiting is ignored: its row had no action to report, or its outcome is
  // already written. Each waiting entry thus gets one action object.
  if (it == pending_.end()) return;
  std::string reason;
  if (code == TRowCode::Failed) {
    // The search runs from the newest line back, so the latest error that names this path gives
    // the reason, not one from an earlier step.
    for (auto e = recent_errors_.rbegin(); e != recent_errors_.rend(); ++e) {
      if (e->find(full_path) != std::string::npos) {
        reason = ReasonOf(*e);
        break;
      }
    }
    // With no remembered line for the path, the result text serves as the reason.
    if (reason.empty()) reason = result;
  }
  WriteAction(it->second, code == TRowCode::Failed ? "failed" : "done", result, reason);
  // Erased only after the writing, as WriteAction reads the entry by reference. Once it is gone,
  // OnFinished cannot report the row again as not done.
  pending_.erase(it);
}

void TJsonObserver::OnRowNotDone(const std::string& full_path, const std::string& reason) {
  const auto it = pending_.find(full_path);
  if (it == pending_.end()) return;
  WriteAction(it->second, "not done", "", reason);
  pending_.erase(it);
}

bool TJsonObserver::OnAsk(const TQuestion& question) {
  // Without an answer function the answer is no. It is fetched before the object is built, so that
  // question and answer go out in one line.
  const bool yes = answer_ ? answer_(question) : false;
  JsonObject o = Object("question");
  // This word stands unless a case below replaces it.
  const char* kind = "create destination";
  switch (question.Kind) {
    case AskKind::kCreateDestination:
      break;
    case AskKind::kMassDeletion:
      kind = "mass deletion";
      break;
    case AskKind::kMassChange:
      kind = "mass change";
      break;
    case AskKind::kMassDeletionAndChange:
      kind = "mass deletion and change";
      break;
  }
  o.Add("kind", kind).AddBytes("text", question.Text).Add("answer", yes);
  write_line_(o.Text());
  return yes;
}

// Keeps the summary for the runner, whose loop ends when Done() turns true, and closes the rows
// still waiting. After a compare pending_ is empty, so no action objects follow.
void TJsonObserver::OnFinished(const TSyncSummary& summary) {
  summary_ = summary;
  done_ = true;
  // What the run never reached: stopped, or ended before it.
  const std::string why = summary.Stopped       ? "the run was stopped before it"
                          : summary.CouldNotRun ? "the run could not run"
                                                : "the run did not reach it";
  // The map is ordered by key, so these objects come out sorted by full path. It is cleared after
  // the loop, not during it.
  for (const auto& [path, p] : pending_) WriteAction(p, "not done", "", why);
  pending_.clear();
}

// Takes the summary as an argument instead of using summary_: the runner may mark its own copy as
// stopped after OnFinished, and it also writes a summary for a run that never started.
void TJsonObserver::WriteSummary(const TSyncSummary& s, int exit_code) {
  JsonObject o = Object("summary");
  o.Add("mode", ModeWord(s.Mode))
      .Add("exit_code", int64_t{exit_code})
      .Add("could_not_run", s.CouldNotRun)
      .Add("stopped", s.Stopped)
      .Add("errors", s.ErrorCount)
      .Add("left", s.LeftCount)
      .Add("right", s.RightCount)
      .Add("new", s.NewCount)
      .Add("newer", s.NewerCount)
      .Add("older", s.OlderCount)
      .Add("same", s.SameCount)
      .Add("unknown", s.UnknownCount)
      .Add("right_only", s.RightOnlyCount)
      .Add("copied", s.CopiedCount)
      .Add("copy_failures", s.CopyFailures)
      .Add("verified", s.VerifiedCount)
      .Add("verify_failures", s.VerifyFailures)
      .Add("purged", s.PurgedCount)
      .Add("purge_failures", s.PurgeFailures)
      .Add("held", s.HeldCount)
      .Add("hold_failures", s.HoldFailures)
      .Add("held_replaced", s.HeldReplacedCount)
      .Add("moved", s.MovedCount)
      .Add("bytes_copied", s.BytesCopied)
      .AddBytes("log_file", s.LogFile)
      .AddBytes("report_file", s.ReportFile);
  if (s.EndReason.empty()) {
    o.AddRaw("end_reason", "null");
  } else {
    o.AddBytes("end_reason", s.EndReason);
  }
  write_line_(o.Text());
}

}  // namespace zemlo
