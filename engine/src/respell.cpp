// Case-only renames: finding the pairs spelled apart, and renaming them on the destination.
#include "respell.h"

#include <cerrno>
#include <string_view>

#include "compare.h"
#include "rules.h"

namespace zemlo {

namespace {

// The pairs of one run of equal keys, made as the comparison makes them (PairEqualKeys): exact
// spellings first, then the rest in order in folders that are a pair, refused names with
// nothing; those spelled apart are added to out, and folders to folders.
void RespelledInRun(const TEntryArray& left, int32_t i0, int32_t i1, const TEntryArray& right,
                    int32_t j0, int32_t j1, const std::vector<TRefusedName>& refused,
                    TFolderPairs& folders, std::vector<TRespelled>& out) {
  std::vector<bool> taken(static_cast<std::size_t>(j1 - j0), false);
  std::vector<bool> done(static_cast<std::size_t>(i1 - i0), false);
  for (int32_t a = i0; a < i1; ++a) {
    done[a - i0] = IsRefusedName(refused, a);
    if (done[a - i0]) continue;
    for (int32_t b = j0; b < j1; ++b) {
      if (!taken[b - j0] && left[a].RelPath() == right[b].RelPath()) {
        taken[b - j0] = true;
        done[a - i0] = true;
        break;
      }
    }
  }
  for (int32_t a = i0; a < i1; ++a) {
    if (done[a - i0]) continue;
    int32_t b = j0;
    while (b < j1 && (taken[b - j0] || !folders.MayPair(left[a], right[b]))) ++b;
    if (b >= j1) continue;
    taken[b - j0] = true;
    folders.Paired(left[a], right[b]);
    // A file and a folder are not one entry respelled: the kind change takes care of them.
    if (left[a].Kind == right[b].Kind &&
        LastName(left[a].RelPath()) != LastName(right[b].RelPath()))
      out.push_back(TRespelled{a, b});
  }
}

// Whether the folder of p lists p's last name spelled exactly so; true also when the folder
// cannot be listed (nothing is known then).
bool ListsExactly(const TStepContext& ctx, const TreePath& p) {
  const std::string_view parent = ParentFolder(p.rel);
  const std::string_view name = LastName(p.rel);
  bool found = false;
  std::string err;
  const bool listed = ctx.fs->ListFolder(
      TreePath{p.root, parent},
      [&](const DirItem& item) {
        found = item.name == name;
        return !found;
      },
      &err);
  return found || !listed;
}

}  // namespace

std::vector<TRespelled> FindRespelled(const TEntryArray& left, int32_t left_count,
                                      const TEntryArray& right, int32_t right_count,
                                      const std::vector<TRefusedName>& refused) {
  std::vector<TRespelled> out;
  TFolderPairs folders;
  int32_t i = 0, j = 0;
  while (i < left_count && j < right_count) {
    const int c = left[i].Key().compare(right[j].Key());
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      int32_t i1 = i + 1, j1 = j + 1;
      while (i1 < left_count && left[i1].Key() == left[i].Key()) ++i1;
      while (j1 < right_count && right[j1].Key() == right[j].Key()) ++j1;
      // Most runs are one pair of one spelling: nothing to do.
      if (i1 - i > 1 || j1 - j > 1 || left[i].RelPath() != right[j].RelPath())
        RespelledInRun(left, i, i1, right, j, j1, refused, folders, out);
      i = i1;
      j = j1;
    }
  }
  return out;
}

int32_t RenameRespelled(const TStepContext& ctx, const TEntryArray& left, TEntryArray& right,
                        int32_t right_count, const std::vector<TRespelled>& respelled,
                        TSyncSummary& summary, std::vector<std::string>& blocked) {
  const TSyncOptions& o = *ctx.options;
  int32_t failures = 0;
  const std::size_t blocked_before = blocked.size();
  // A destination that does not keep letter case (it lists names in letters of its own) has
  // nothing to respell: a rename would give back the spelling it shows already, run after run.
  if (ctx.dest_folds_case && !respelled.empty()) {
    const std::string_view first = ParentFolder(left[respelled.front().left].RelPath());
    const CaseProbe probe = ctx.fs->ProbeLetterCase(TreePath{o.Destination, first});
    if (probe.known && !probe.keeps_case) {
      ctx.Log(
          "Info -- The destination does not keep letter case, so entries renamed only in "
          "letter case keep the names it gives them: " +
          TreePath{o.Destination, first}.Full());
      return 0;
    }
  }
  for (const TRespelled& p : respelled) {
    if (ctx.StopRequested()) break;
    const std::string_view to_rel = left[p.left].RelPath();
    // Below a folder that kept its old spelling nothing is renamed (nor copied).
    if (blocked.size() > blocked_before && IsAtOrBelow(to_rel, blocked)) continue;
    // Every folder above has the source's spelling by now (renamed or spelled so already).
    const std::string_view parent = ParentFolder(to_rel);
    const std::string_view old_name = LastName(right[p.right].RelPath());
    const std::string from_rel_fixed =
        parent.empty() ? std::string(old_name) : JoinPath(parent, old_name);
    const TreePath from{o.Destination, from_rel_fixed};
    const TreePath to{o.Destination, to_rel};
    std::string err;
    bool ok = ctx.fs->MoveFile(from, to, CopyTarget::kNew, &err);
    bool in_two_steps = false;
    if (!ok && err == ErrnoText(EEXIST)) {
      in_two_steps = true;
      // The destination takes both spellings for one name (or another entry holds the new
      // one): through a name of the program's own, and back should the second step fail.
      const std::string step_rel = from_rel_fixed + ".zemlo-rename";
      const TreePath step{o.Destination, step_rel};
      std::string step_err;
      if (ctx.fs->MoveFile(from, step, CopyTarget::kNew, &step_err)) {
        ok = ctx.fs->MoveFile(step, to, CopyTarget::kNew, &err);
        std::string back_err;
        if (!ok && !ctx.fs->MoveFile(step, from, CopyTarget::kNew, &back_err))
          ctx.Log(WithReason("Warning -- The entry stays under a temporary name: " + step.Full(),
                             back_err));
      }
    }
    if (!ok) {
      ++failures;
      ++summary.CopyFailures;
      ctx.Log(WithReason(
          "Error -- Rename (letter case) failed: " + from.Full() + " ==> " + to.Full(), err));
      ctx.sink->SetRowResult(JoinPath(o.Source, to_rel), "RENAME FAILED", TRowCode::Failed);
      blocked.emplace_back(to_rel);
      continue;
    }
    ++summary.MovedCount;
    ctx.Log("Info -- Renamed (letter case): " + from.Full() + " ==> " + to.Full());
    // A destination that does not keep letter case (it lists names in letters of its own) took
    // the rename and shows another spelling: no other entry is renamed there in this run.
    if ((in_two_steps || ctx.dest_folds_case) && !ListsExactly(ctx, to)) {
      ctx.Log(
          "Info -- The destination does not keep letter case, so entries renamed only in "
          "letter case keep the names it gives them: " +
          TreePath{o.Destination, parent}.Full());
      break;
    }
    ctx.sink->SetRowResult(JoinPath(o.Source, to_rel), "renamed", TRowCode::Done);
    // The destination's paths follow: the entry itself and, for a folder, all it holds.
    const std::string old_prefix = from_rel_fixed + kPathDelim;
    const std::string new_prefix = std::string(to_rel) + kPathDelim;
    right.SetRelPath(static_cast<std::size_t>(p.right), to_rel);
    if (right[p.right].Kind != TEntryKind::Directory) continue;
    for (int32_t j = 0; j < right_count; ++j) {
      const std::string_view rel = right[j].RelPath();
      if (rel.starts_with(old_prefix))
        right.SetRelPath(static_cast<std::size_t>(j),
                         new_prefix + std::string(rel.substr(old_prefix.size())));
    }
  }
  return failures;
}

}  // namespace zemlo
