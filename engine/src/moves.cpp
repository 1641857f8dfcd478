// Moved files: pairing New source files with right-only destination files by name, size and time
// (and content), and renaming the destination's file into its new place instead of copying the
// source's and purging the old one. Every path is resolved below the destination root without
// following links, as for every other change to the destination.
#include "moves.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "hash.h"
#include "rules.h"

namespace zemlo {

void TMovePlan::Add(const TMove& move, int32_t left_count, int32_t right_count) {
  if (left_moved_.empty()) {
    left_moved_.assign(static_cast<std::size_t>(left_count), false);
    right_moved_.assign(static_cast<std::size_t>(right_count), false);
  }
  left_moved_[static_cast<std::size_t>(move.left)] = true;
  right_moved_[static_cast<std::size_t>(move.right)] = true;
  moves_.push_back(move);
}

void TMovePlan::Drop(const std::vector<TMove>& gone) {
  if (gone.empty()) return;
  for (const TMove& m : gone) {
    left_moved_[static_cast<std::size_t>(m.left)] = false;
    right_moved_[static_cast<std::size_t>(m.right)] = false;
  }
  // A source entry is in one move at most: its cleared flag marks the moves to go, in one pass
  // however many failed (a destination that refuses every rename fails them all).
  std::erase_if(moves_,
                [this](const TMove& m) { return !left_moved_[static_cast<std::size_t>(m.left)]; });
}

void TMovePlan::clear() {
  moves_.clear();
  left_moved_.clear();
  right_moved_.clear();
}

namespace {

// What a moved file keeps: its name as the comparison pairs names (the key's last part, ASCII
// letters folded), its size and, unless dates are ignored, its time. A name holds no NUL, so the
// parts cannot run into each other.
std::string MoveKey(const TEntry& e, bool with_time) {
  const std::string_view name = LastName(e.Key());
  const int64_t size = e.Size;
  const uint32_t time = with_time ? e.Time : 0;
  std::string key;
  key.reserve(name.size() + 1 + sizeof size + sizeof time);
  key.append(name);
  key.push_back('\0');
  char facts[sizeof size + sizeof time];
  std::memcpy(facts, &size, sizeof size);
  std::memcpy(facts + sizeof size, &time, sizeof time);
  key.append(facts, sizeof facts);
  return key;
}

// The files of one key on each side: how many, the last one seen and whether it may move.
struct Candidates {
  int32_t lefts = 0, rights = 0;
  int32_t left = -1, right = -1;
  bool left_ok = false, right_ok = false;
};

// True when both files have the same content. A file that cannot be read makes no move: a line
// says so, and the pair is copied and purged as any other.
bool SameContent(const TStepContext& ctx, const TEntry& l, const TEntry& r) {
  const TSyncOptions& o = *ctx.options;
  const TreePath source{o.Source, l.RelPath()};
  const TreePath dest{o.Destination, r.RelPath()};
  auto stop = [&ctx] { return ctx.StopRequested(); };
  Md5Digest ds{}, dd{};
  std::string err;
  if (!FileMD5(ctx.fs, source, &ds, &err, stop)) {
    if (!ctx.StopRequested())
      ctx.Log(WithReason("Warning -- Not taken for a move, could not read " + source.Full(), err));
    return false;
  }
  if (!FileMD5(ctx.fs, dest, &dd, &err, stop)) {
    if (!ctx.StopRequested())
      ctx.Log(WithReason("Warning -- Not taken for a move, could not read " + dest.Full(), err));
    return false;
  }
  return ds == dd;
}

// Renames the destination file from to to, making to's folders like the source's first. False
// with the reason in *reason; nothing stands at to then that was not there before (except
// folders the copy that takes the move's place makes anyway).
bool MoveOne(const TStepContext& ctx, const TreePath& from, const TreePath& to,
             std::string* reason) {
  const TSyncOptions& o = *ctx.options;
  const std::string_view parent = ParentFolder(to.rel);
  if (!parent.empty()) {
    const TreePath like{o.Source, parent};
    if (!ctx.fs->CreateFolders(TreePath{o.Destination, parent}, reason, &like)) return false;
  }
  // A rename replaces a file at its target. The target was New, so nothing stood there when the
  // destination was scanned; whatever stands there now (another program's file) is kept, and the
  // copy that replaces the move decides what becomes of it.
  ItemKind kind;
  std::string err;
  if (ctx.fs->Lookup(to, &kind, &err)) {
    *reason = "something stands at the new place already";
    return false;
  }
  if (err != ErrnoText(ENOENT)) {
    *reason = err;
    return false;
  }
  return ctx.fs->MoveFile(from, to, CopyTarget::kNew, reason);
}

}  // namespace

TMovePlan FindMoves(const TStepContext& ctx, const TEntryArray& left, int32_t left_count,
                    const TEntryArray& right, int32_t right_count, const TMoveLimits& limits) {
  TMovePlan plan;
  const TSyncOptions& o = *ctx.options;
  if (!o.DetectMoves || !o.Purge) return plan;
  const bool with_time = !o.IgnoreDate;
  // Right-only files first: they are the fewer on most runs (none on a first copy), and a New
  // file whose key no right-only file has is looked up and passed by.
  std::unordered_map<std::string, Candidates> by_key;
  for (int32_t j = 0; j < right_count; ++j) {
    const TEntry& r = right[j];
    if (r.Kind != TEntryKind::File || r.Status != TEntryStatus::RightOnly) continue;
    Candidates& c = by_key[MoveKey(r, with_time)];
    ++c.rights;
    c.right = j;
    c.right_ok = r.TimeValid && !IsAtOrBelow(r.RelPath(), limits.unlisted_source);
  }
  if (by_key.empty()) return plan;
  for (int32_t i = 0; i < left_count; ++i) {
    const TEntry& l = left[i];
    if (l.Kind != TEntryKind::File || l.Status != TEntryStatus::New) continue;
    auto it = by_key.find(MoveKey(l, with_time));
    if (it == by_key.end()) continue;
    Candidates& c = it->second;
    ++c.lefts;
    c.left = i;
    c.left_ok = l.TimeValid && !IsRefusedName(limits.refused, i) &&
                !IsAtOrBelow(l.RelPath(), limits.unlisted_dest);
  }
  // Only a pairing without a choice is a move: two files of one name, size and time on either
  // side could each be the one that moved.
  std::vector<TMove> moves;
  for (const auto& [key, c] : by_key) {
    if (c.lefts == 1 && c.rights == 1 && c.left_ok && c.right_ok)
      moves.push_back(TMove{c.left, c.right});
  }
  std::sort(moves.begin(), moves.end(),
            [](const TMove& a, const TMove& b) { return a.left < b.left; });
  for (const TMove& m : moves) {
    if (ctx.StopRequested()) break;
    if (o.CompareMD5 && !SameContent(ctx, left[m.left], right[m.right])) continue;
    plan.Add(m, left_count, right_count);
  }
  return plan;
}

int32_t MoveFiles(const TStepContext& ctx, const TEntryArray& left, const TEntryArray& right,
                  TMovePlan& plan, TSyncSummary& summary) {
  const TSyncOptions& o = *ctx.options;
  TRunSink& sink = *ctx.sink;
  // A copy: the moves that fail or are not made leave the plan, together at the end.
  const std::vector<TMove> moves = plan.Moves();
  const int32_t n = static_cast<int32_t>(moves.size());
  std::vector<TMove> dropped;
  for (int32_t k = 0; k < n; ++k) {
    const TMove& m = moves[static_cast<std::size_t>(k)];
    if (ctx.StopRequested()) {
      // The run ends here; the moves not made are neither copied nor purged by it.
      summary.Stopped = true;
      dropped.insert(dropped.end(), moves.begin() + k, moves.end());
      break;
    }
    if (k % 50 == 0)
      sink.SetStatus("Moving files... " + std::to_string(k) + " / " + std::to_string(n));
    const TEntry& l = left[m.left];
    const TEntry& r = right[m.right];
    const TreePath from{o.Destination, r.RelPath()};
    const TreePath to{o.Destination, l.RelPath()};
    std::string reason;
    if (!MoveOne(ctx, from, to, &reason)) {
      dropped.push_back(m);
      sink.Log(WithReason(
          "Warning -- Move failed, copying instead: " + from.Full() + " ==> " + to.Full(), reason));
      continue;
    }
    ++summary.MovedCount;
    summary.BytesMoved += r.Size;
    const std::string old_path = from.Full();
    sink.Log("Info -- Moved: " + old_path + " ==> " + to.Full());
    if (sink.WantsRowResults()) {
      sink.SetRowResult(JoinPath(o.Source, l.RelPath()), "moved", TRowCode::Done);
      sink.SetRowResult(old_path, "moved", TRowCode::RightOnly);
    }
  }
  plan.Drop(dropped);
  return static_cast<int32_t>(dropped.size());
}

}  // namespace zemlo
