// Sorting the entry lists and classifying every entry by walking both sorted lists together.
#include "compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hash.h"
#include "rules.h"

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

class SideComparer {
 public:
  explicit SideComparer(const TStepContext& ctx) : ctx_(ctx), options_(*ctx.options) {}

  void ClassifyPair(TEntry& l, TEntry& r) {
    r.Status = TEntryStatus::Same;
    if (l.Kind == TEntryKind::Directory || r.Kind == TEntryKind::Directory) {
      l.Status = TEntryStatus::Same;
    } else if (options_.CompareMD5) {
      l.Status = CompareByMD5(ctx_, l, r);
      RaiseContentRow(l);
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
  void RaiseContentRow(TEntry& l) {
    ++md5_pairs_;
    if (md5_pairs_ % 25 == 0) {
      ctx_.sink->SetStatus("Comparing by MD5... " + std::to_string(md5_pairs_) + " files");
    }
    bool listed = false;
    TRowCode code = RowCodeForStatus(l.Status, options_.ShowSame, &listed);
    if (!listed) return;
    ctx_.sink->AddRow(code, TRowSide::Left, l, PlannedActionText(options_, l.Kind, l.Status),
                      options_.Source);
    l.Listed = true;
  }

  const TStepContext& ctx_;
  const TSyncOptions& options_;
  int32_t md5_pairs_ = 0;
};

// Pairs a run of equal keys (names differing only in letter case on a case-sensitive file
// system): same spellings first, then the rest in order; what is left over is one-sided. Source
// entries the destination cannot take by their names (refused) are paired with nothing: they
// stay New, and the destination's entry of that key goes to the twin that is copied; only an
// entry of the refused one's exact spelling that is left over is kept from the purge.
void PairEqualKeys(SideComparer& cmp, TEntryArray& left, int32_t i0, int32_t i1, TEntryArray& right,
                   int32_t j0, int32_t j1, const std::vector<TRefusedName>& refused) {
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
  int32_t next = j0;
  for (int32_t a = i0; a < i1; ++a) {
    if (partner[a - i0] >= 0 || skip[a - i0]) continue;
    while (next < j1 && taken[next - j0]) ++next;
    if (next < j1) {
      partner[a - i0] = next;
      taken[next - j0] = true;
    }
  }
  // What the destination holds under the very spelling of a refused name (put there by another
  // program, or by a destination that does tell such names apart after all) is left alone.
  for (int32_t a = i0; a < i1; ++a) {
    if (!skip[a - i0]) continue;
    for (int32_t b = j0; b < j1; ++b) {
      if (!taken[b - j0] && left[a].RelPath() == right[b].RelPath()) {
        taken[b - j0] = true;
        right[b].Status = TEntryStatus::Same;
        break;
      }
    }
  }
  for (int32_t a = i0; a < i1; ++a) {
    if (partner[a - i0] >= 0) {
      cmp.ClassifyPair(left[a], right[partner[a - i0]]);
    } else {
      left[a].Status = TEntryStatus::New;
    }
  }
  for (int32_t b = j0; b < j1; ++b) {
    if (!taken[b - j0]) right[b].Status = TEntryStatus::RightOnly;
  }
}

}  // namespace

void CompareSides(const TStepContext& ctx, TEntryArray& left, TEntryArray& right,
                  int32_t left_count, int32_t right_count, TSyncSummary& summary,
                  const std::vector<TRefusedName>& refused) {
  SideComparer cmp(ctx);
  int32_t i = 0, j = 0;
  while (i < left_count && j < right_count) {
    if (ctx.StopRequested()) return;
    int c = left[i].Key().compare(right[j].Key());
    if (c < 0) {
      left[i++].Status = TEntryStatus::New;
    } else if (c > 0) {
      right[j++].Status = TEntryStatus::RightOnly;
    } else {
      int32_t i1 = i + 1, j1 = j + 1;
      while (i1 < left_count && SameKey(left[i1].Key(), left[i].Key())) ++i1;
      while (j1 < right_count && SameKey(right[j1].Key(), right[j].Key())) ++j1;
      if (i1 - i == 1 && j1 - j == 1 && !IsRefusedName(refused, i)) {
        cmp.ClassifyPair(left[i], right[j]);
      } else {
        PairEqualKeys(cmp, left, i, i1, right, j, j1, refused);
      }
      i = i1;
      j = j1;
    }
  }
  for (; i < left_count; ++i) left[i].Status = TEntryStatus::New;
  for (; j < right_count; ++j) right[j].Status = TEntryStatus::RightOnly;
  RecountStatuses(summary, left, right, left_count, right_count);
}

TEntryStatus CompareByMD5(const TStepContext& ctx, const TEntry& l, const TEntry& r) {
  if (l.Size != r.Size) return TEntryStatus::Newer;
  const TSyncOptions& o = *ctx.options;
  const TreePath source{o.Source, l.RelPath()};
  const TreePath dest{o.Destination, r.RelPath()};
  auto stop = [&ctx] { return ctx.StopRequested(); };
  Md5Digest ds{}, dd{};
  std::string source_err, dest_err;
  bool source_ok = false, dest_ok = false;
  if (l.Size >= kParallelHashMinSize) {
    // Both files of a large pair are read at the same time, one per thread; when no thread can
    // be had, the run thread reads them one after the other.
    THashThread hasher(ctx.fs, std::string(dest.root), std::string(dest.rel));
    hasher.Cancelled = stop;
    const bool parallel = hasher.Start();
    source_ok = FileMD5(ctx.fs, source, &ds, &source_err, stop);
    if (parallel) {
      hasher.WaitFor();
      dest_ok = hasher.Ok;
      dd = hasher.Digest;
      dest_err = hasher.ErrorText;
    } else if (source_ok) {
      dest_ok = FileMD5(ctx.fs, dest, &dd, &dest_err, stop);
    }
  } else {
    source_ok = FileMD5(ctx.fs, source, &ds, &source_err, stop);
    if (source_ok) dest_ok = FileMD5(ctx.fs, dest, &dd, &dest_err, stop);
  }
  // A hash cut short by a stop request says nothing about the file: the comparison ends at the
  // next pair and the run as stopped, so no warning is written for it.
  if ((!source_ok || !dest_ok) && ctx.StopRequested()) return TEntryStatus::Unknown;
  if (!source_ok) {
    ctx.Log("Warning -- Could not MD5-compare " + std::string(l.RelPath()) +
            " (source): " + source_err);
    return TEntryStatus::Unknown;
  }
  if (!dest_ok) {
    ctx.Log("Warning -- Could not MD5-compare " + std::string(l.RelPath()) +
            " (destination): " + dest_err);
    return TEntryStatus::Unknown;
  }
  return ds == dd ? TEntryStatus::Same : TEntryStatus::Newer;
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
