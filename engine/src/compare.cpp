// Sorting the entry lists and classifying every entry by walking both sorted lists together.
#include "compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "hash.h"
#include "rules.h"
#include "run_threads.h"

namespace zemlo {

namespace {

// Whether two keys are equal. Neighbours in a sorted list are names in one folder far more often
// than not, which share everything but their last bytes: those are looked at first.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return a == b;
}

// The status of a pair compared by content from what hashing it found: Same when both digests
// agree. A file that could not be hashed makes it Unknown, with a warning that names the side.
TEntryStatus ContentStatus(const TStepContext& ctx, const TEntry& l, const THashPairResult& h) {
  // A hash cut short by a stop request says nothing about the file: the comparison ends at the
  // next pair and the run as stopped, so no warning is written for it.
  if ((!h.source_ok || !h.dest_ok) && ctx.StopRequested()) return TEntryStatus::Unknown;
  if (!h.source_ok) {
    ctx.Log("Warning -- Could not MD5-compare " + std::string(l.RelPath()) +
            " (source): " + h.source_err);
    return TEntryStatus::Unknown;
  }
  if (!h.dest_ok) {
    ctx.Log("Warning -- Could not MD5-compare " + std::string(l.RelPath()) +
            " (destination): " + h.dest_err);
    return TEntryStatus::Unknown;
  }
  return h.source == h.dest ? TEntryStatus::Same : TEntryStatus::Newer;
}

// Whether the pair l, r is compared by content, and whether its files are read for it (pairs of
// different sizes differ without being read).
bool ComparedByContent(const TSyncOptions& o, const TEntry& l, const TEntry& r) {
  return o.CompareMD5 && l.Kind != TEntryKind::Directory && r.Kind != TEntryKind::Directory;
}
bool HashedByContent(const TSyncOptions& o, const TEntry& l, const TEntry& r) {
  return ComparedByContent(o, l, r) && l.Size == r.Size;
}

// The walk over both sorted lists, shared by the comparison and by the look-ahead that finds the
// pairs it will hash: v is told of every entry in the order the comparison decides it, through
// New(e), RightOnly(e), KeepRight(e) (a destination entry kept from the purge) and Pair(l, r).
// v.Stopped() is asked before every step; false when it ended the walk.
template <class Visitor>
void PairEqualKeys(Visitor& v, TEntryArray& left, int32_t i0, int32_t i1, TEntryArray& right,
                   int32_t j0, int32_t j1, const std::vector<TRefusedName>& refused,
                   TFolderPairs& folders);

template <class Visitor>
bool WalkSides(Visitor& v, TEntryArray& left, TEntryArray& right, int32_t left_count,
               int32_t right_count, const std::vector<TRefusedName>& refused) {
  TFolderPairs folders;
  int32_t i = 0, j = 0;
  while (i < left_count && j < right_count) {
    if (v.Stopped()) return false;
    int c = left[i].Key().compare(right[j].Key());
    if (c < 0) {
      v.New(left[i++]);
    } else if (c > 0) {
      v.RightOnly(right[j++]);
    } else {
      int32_t i1 = i + 1, j1 = j + 1;
      while (i1 < left_count && SameKey(left[i1].Key(), left[i].Key())) ++i1;
      while (j1 < right_count && SameKey(right[j1].Key(), right[j].Key())) ++j1;
      if (i1 - i == 1 && j1 - j == 1 && !IsRefusedName(refused, i) &&
          folders.MayPair(left[i], right[j])) {
        folders.Paired(left[i], right[j]);
        v.Pair(left[i], right[j]);
      } else {
        PairEqualKeys(v, left, i, i1, right, j, j1, refused, folders);
      }
      i = i1;
      j = j1;
    }
  }
  for (; i < left_count; ++i) v.New(left[i]);
  for (; j < right_count; ++j) v.RightOnly(right[j]);
  return true;
}

// The look-ahead: the pairs the comparison will hash, in its order, and nothing else touched.
class HashPairFinder {
 public:
  explicit HashPairFinder(const TSyncOptions& o) : options_(o) {}
  bool Stopped() const { return false; }
  void New(TEntry&) {}
  void RightOnly(TEntry&) {}
  void KeepRight(TEntry&) {}
  void Pair(TEntry& l, TEntry& r) {
    if (HashedByContent(options_, l, r)) pairs.push_back({l.RelPath(), r.RelPath(), l.Size});
  }
  std::vector<THashPair> pairs;

 private:
  const TSyncOptions& options_;
};

class SideComparer {
 public:
  // hasher: the pairs to hash, as HashPairFinder found them (null when there are none).
  SideComparer(const TStepContext& ctx, TPairHasher* hasher)
      : ctx_(ctx), options_(*ctx.options), hasher_(hasher) {}

  bool Stopped() const { return ctx_.StopRequested(); }
  void New(TEntry& e) { e.Status = TEntryStatus::New; }
  void RightOnly(TEntry& e) { e.Status = TEntryStatus::RightOnly; }
  void KeepRight(TEntry& e) { e.Status = TEntryStatus::Same; }
  void Pair(TEntry& l, TEntry& r) { ClassifyPair(l, r); }

  void ClassifyPair(TEntry& l, TEntry& r) {
    r.Status = TEntryStatus::Same;
    if (l.Kind == TEntryKind::Directory || r.Kind == TEntryKind::Directory) {
      l.Status = TEntryStatus::Same;
    } else if (options_.CompareMD5) {
      // The pool hashed the pairs in this very order, many at once; each is decided here, in
      // turn, so that its row, warning and status come as from one pair at a time.
      l.Status = HashedByContent(options_, l, r) ? ContentStatus(ctx_, l, hasher_->Next())
                                                 : TEntryStatus::Newer;
      RaiseContentRow(l, r);
    } else if (options_.IgnoreAgeErrors && (!l.TimeValid || !r.TimeValid)) {
      l.Status = TEntryStatus::Unknown;
    } else if (options_.IgnoreDate) {
      l.Status = l.Size == r.Size ? TEntryStatus::Same : TEntryStatus::Newer;
    } else if (l.Time == r.Time && l.Size == r.Size) {
      l.Status = TEntryStatus::Same;
    } else if (l.Time > r.Time) {
      l.Status = TEntryStatus::Newer;
    } else if (l.Time < r.Time) {
      l.Status = TEntryStatus::Older;
    } else {
      l.Status = TEntryStatus::Newer;
    }
  }

 private:
  void RaiseContentRow(TEntry& l, const TEntry& r) {
    ++md5_pairs_;
    if (md5_pairs_ % 25 == 0) {
      ctx_.sink->SetStatus("Comparing by MD5... " + std::to_string(md5_pairs_) + " files");
    }
    bool listed = false;
    TRowCode code = RowCodeForStatus(l.Status, options_.ShowSame, &listed);
    if (!listed) return;
    ctx_.sink->AddRow(code, TRowSide::Left, l, PlannedActionText(options_, l.Kind, l.Status),
                      options_.Source, &r);
    l.Listed = true;
  }

  const TStepContext& ctx_;
  const TSyncOptions& options_;
  TPairHasher* const hasher_;
  int32_t md5_pairs_ = 0;
};

// Pairs a run of equal keys (names differing only in letter case on a case-sensitive file
// system): same spellings first, then the rest in order, each with the first left over in
// folders that are a pair (folders); what is left over is one-sided. Source entries the
// destination cannot take by their names (refused) are paired with nothing: they stay New, and
// the destination's entry of that key goes to the twin that is copied; only an entry of the
// refused one's exact spelling that is left over is kept from the purge.
template <class Visitor>
void PairEqualKeys(Visitor& v, TEntryArray& left, int32_t i0, int32_t i1, TEntryArray& right,
                   int32_t j0, int32_t j1, const std::vector<TRefusedName>& refused,
                   TFolderPairs& folders) {
  std::vector<int32_t> partner(static_cast<std::size_t>(i1 - i0), -1);
  std::vector<bool> taken(static_cast<std::size_t>(j1 - j0), false);
  std::vector<bool> skip(static_cast<std::size_t>(i1 - i0), false);
  for (int32_t a = i0; a < i1; ++a) skip[a - i0] = IsRefusedName(refused, a);
  for (int32_t a = i0; a < i1; ++a) {
    if (skip[a - i0]) continue;
    for (int32_t b = j0; b < j1; ++b) {
      if (!taken[b - j0] && left[a].RelPath() == right[b].RelPath()) {
        partner[a - i0] = b;
        taken[b - j0] = true;
        break;
      }
    }
  }
  for (int32_t a = i0; a < i1; ++a) {
    if (partner[a - i0] >= 0 || skip[a - i0]) continue;
    for (int32_t b = j0; b < j1; ++b) {
      if (!taken[b - j0] && folders.MayPair(left[a], right[b])) {
        partner[a - i0] = b;
        taken[b - j0] = true;
        break;
      }
    }
  }
  // What the destination holds under the very spelling of a refused name (put there by another
  // program, or by a destination that does tell such names apart after all) is left alone.
  for (int32_t a = i0; a < i1; ++a) {
    if (!skip[a - i0]) continue;
    for (int32_t b = j0; b < j1; ++b) {
      if (!taken[b - j0] && left[a].RelPath() == right[b].RelPath()) {
        taken[b - j0] = true;
        v.KeepRight(right[b]);
        break;
      }
    }
  }
  for (int32_t a = i0; a < i1; ++a) {
    if (partner[a - i0] >= 0) {
      folders.Paired(left[a], right[partner[a - i0]]);
      v.Pair(left[a], right[partner[a - i0]]);
    } else {
      v.New(left[a]);
    }
  }
  for (int32_t b = j0; b < j1; ++b) {
    if (!taken[b - j0]) v.RightOnly(right[b]);
  }
}

}  // namespace

void CompareSides(const TStepContext& ctx, TEntryArray& left, TEntryArray& right,
                  int32_t left_count, int32_t right_count, TSyncSummary& summary,
                  const std::vector<TRefusedName>& refused) {
  const TSyncOptions& o = *ctx.options;
  std::unique_ptr<TPairHasher> hasher;
  if (o.CompareMD5) {
    // The pairs to hash are found first, so that the pool can read many of them while the walk
    // below takes their results one by one.
    HashPairFinder finder(o);
    WalkSides(finder, left, right, left_count, right_count, refused);
    if (!finder.pairs.empty()) {
      hasher =
          std::make_unique<TPairHasher>(ctx.fs, o.Source, o.Destination, std::move(finder.pairs),
                                        RunThreads(), [&ctx] { return ctx.StopRequested(); });
    }
  }
  SideComparer cmp(ctx, hasher.get());
  if (!WalkSides(cmp, left, right, left_count, right_count, refused)) return;
  RecountStatuses(summary, left, right, left_count, right_count);
}

void RecountStatuses(TSyncSummary& s, const TEntryArray& left, const TEntryArray& right,
                     int32_t left_count, int32_t right_count) {
  s.NewCount = s.NewerCount = s.OlderCount = s.SameCount = s.UnknownCount = 0;
  s.RightOnlyCount = 0;
  for (int32_t i = 0; i < left_count; ++i) {
    switch (left[i].Status) {
      case TEntryStatus::New:
        ++s.NewCount;
        break;
      case TEntryStatus::Newer:
        ++s.NewerCount;
        break;
      case TEntryStatus::Older:
        ++s.OlderCount;
        break;
      case TEntryStatus::Same:
        ++s.SameCount;
        break;
      case TEntryStatus::Unknown:
        ++s.UnknownCount;
        break;
      default:
        break;
    }
  }
  for (int32_t j = 0; j < right_count; ++j) {
    if (right[j].Status == TEntryStatus::RightOnly) ++s.RightOnlyCount;
  }
}

}  // namespace zemlo
