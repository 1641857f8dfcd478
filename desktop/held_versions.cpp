/*
 * Lists the versions a holding folder keeps, filters and sorts them, and restores the chosen ones.
 * Load opens the holding folder and lists it into all_; Arrange then derives shown_, the indexes
 * of the rows on view, and runs again whenever the listing, filter or order changes. Row numbers
 * passed in by callers are positions in shown_, so they hold only until the next Arrange. Restore
 * works on such rows, then lists again, because restoring can change what is held.
 */
#include "desktop/held_versions.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/case_fold.h"
#include "base/text.h"
#include "desktop/window_texts.h"
#include "zemlo/engine/row.h"

namespace zemlo::desktop {

namespace {

std::string Format(const char* pattern, auto... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
  // snprintf returns the length the full text would need, which may exceed the buffer: 600 becomes
  // 511, the characters that were really written. A negative result, an error, gives an empty
  // string. Paths are appended outside Format, so this limit does not cut them.
  return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

// The window's end of a restore into the destination: the command line's note, with the
// dialog's way of restoring elsewhere.
constexpr const char* kWindowRestoreHint =
    "The next synchronize makes the destination follow the source again and may put the "
    "source's files back over the restored ones, unless the source is restored too. To put held "
    "versions elsewhere, use Restore to folder....";

// A restore's box names this many of its problems; the log has them all.
constexpr std::size_t kProblemsShown = 8;

bool AtOrInside(std::string_view folder, std::string_view root) {
  if (root.empty()) return false;
  if (folder == root) return true;
  if (!folder.starts_with(root)) return false;
  // Here folder is longer than root, so the index is in range. The delimiter test keeps siblings
  // apart: with root "data", the folder "data2" has '2' after the prefix and is not inside. A root
  // that itself ends in the delimiter needs no further test.
  return root.back() == kPathDelim || folder[root.size()] == kPathDelim;
}

}  // namespace

HeldOrder OrderForHeaderClick(int column, HeldOrder now) {
  switch (column) {
    case kHeldColPath:
      return HeldOrder::kByPath;
    case kHeldColTime:
      // Coming from the path order, the first click gives newest first; only a click while newest
      // first is in force turns it round.
      return now == HeldOrder::kNewestFirst ? HeldOrder::kOldestFirst : HeldOrder::kNewestFirst;
    default:
      return now;
  }
}

HeldVersions::HeldVersions(const TSyncOptions& options, FileSystem* fs, ShareConnector* connector)
    : options_(options),
      destination_(NormaliseFolder(options.Destination)),
      fs_(fs),
      connector_(connector) {
  // The holding folder is opened from options_, so it must get the same normalised path that the
  // texts and AskRestoreFolder use.
  options_.Destination = destination_;
}

bool HeldVersions::Load(std::string* error) {
  error->clear();
  // Emptied before anything can fail, so that a failed load shows no rows of an earlier listing.
  all_.clear();
  Arrange();
  if (destination_.empty()) {
    *error = "Pick the destination folder first: its holding folder keeps the held versions.";
    return false;
  }
  holding_ = std::make_unique<THoldingFolder>(options_, fs_, connector_);
  std::string why;
  if (!holding_->Open(&why)) {
    // A null holding_ marks that nothing is open; Restore tests for it before use.
    holding_.reset();
    *error = "The held versions could not be listed.\r\n\r\n" + why;
    return false;
  }
  // The result is not passed on: a partial listing still counts as loaded, and its text stays in
  // *error for the caller to show.
  Relist(error);
  return true;
}

// Needs an open holding_. Even an incomplete listing is arranged and shown.
bool HeldVersions::Relist(std::string* error) {
  error->clear();
  std::string why;
  const bool complete = holding_->List("", &all_, &why);
  // Arrange reads folded_paths_[i] for all_[i], so the two must match index by index before it
  // runs.
  folded_paths_.clear();
  folded_paths_.reserve(all_.size());
  for (const THeldVersion& v : all_) folded_paths_.push_back(FoldCase(v.Path));
  Arrange();
  if (!complete) *error = "Some held versions could not be listed.\r\n\r\n" + why;
  return complete;
}

void HeldVersions::SetFilter(std::string_view text) {
  // Folded in the same way as the paths, so that a plain find ignores letter case.
  filter_ = FoldCase(text);
  Arrange();
}

void HeldVersions::SetOrder(HeldOrder order) {
  order_ = order;
  Arrange();
}

void HeldVersions::Arrange() {
  shown_.clear();
  for (std::size_t i = 0; i < all_.size(); ++i) {
    if (filter_.empty() || folded_paths_[i].find(filter_) != std::string::npos)
      shown_.push_back(static_cast<int>(i));
  }
  // The listing is by path and then by time: a stable sort by time keeps the paths in order
  // among versions held at the same moment.
  if (order_ == HeldOrder::kByPath) return;
  const bool newest_first = order_ == HeldOrder::kNewestFirst;
  std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) {
    return newest_first ? all_[a].HeldTime > all_[b].HeldTime : all_[a].HeldTime < all_[b].HeldTime;
  });
}

// The row is not checked here; CellText and Restore check it first. The reference points into all_
// and must not be kept across a new listing.
const THeldVersion& HeldVersions::ShownVersion(int row) const { return all_[shown_[row]]; }

std::string HeldVersions::CellText(int row, int column) const {
  if (row < 0 || row >= ShownCount()) return {};
  const THeldVersion& v = ShownVersion(row);
  switch (column) {
    case kHeldColPath:
      return v.Path;
    case kHeldColTime:
      return HeldTimeText(v.HeldTime);
    case kHeldColSize:
      return SizeText(v.Size);
    case kHeldColKind:
      return HeldKindName(v);
    default:
      return {};
  }
}

std::string HeldVersions::CountText() const {
  if (all_.empty()) return "Nothing is held in the holding folder of " + destination_ + ".";
  if (ShownCount() != TotalCount())
    return Format("%d of %d held versions shown", ShownCount(), TotalCount());
  return TotalCount() == 1 ? std::string("1 held version")
                           : Format("%d held versions", TotalCount());
}

std::optional<std::string> HeldVersions::AskRestoreFolder(Prompter& prompter) const {
  const std::optional<std::string> picked = prompter.PickFolder(kPickRestoreFolderTitle, "");
  if (!picked) return std::nullopt;
  // Brought to the same form as destination_ before the two are compared.
  const std::string folder = NormaliseFolder(PickedFolderText(*picked));
  if (AtOrInside(folder, destination_)) {
    prompter.Message(kRestoreTitle,
                     "Pick a folder outside the destination: a synchronize makes " + destination_ +
                         " follow the source again, and would remove what is restored there."
                         "\r\n\r\n" +
                         folder,
                     BoxIcon::kWarning);
    return std::nullopt;
  }
  return folder;
}

RestoreOutcome HeldVersions::Restore(const std::vector<int>& rows, const std::string& to_folder,
                                     const std::function<void(const std::string&)>& line) {
  RestoreOutcome out;
  // Of several rows of one path, the latest: restoring an older one after it would only hold
  // the newer one again as a file in the way.
  std::map<std::string, const THeldVersion*> chosen;
  for (int row : rows) {
    if (row < 0 || row >= ShownCount()) continue;
    const THeldVersion& v = ShownVersion(row);
    // A path seen for the first time gets a null pointer in the map, and best refers to that slot,
    // so assigning to it updates the map. Rows of one path held at 100, 300 and 200 leave the one
    // of 300; a row given twice changes nothing.
    const THeldVersion*& best = chosen[v.Path];
    if (best == nullptr || v.HeldTime > best->HeldTime) best = &v;
  }
  if (chosen.empty() || holding_ == nullptr) {
    out.text = "Select the held versions to restore first.";
    return out;
  }
  std::vector<std::string> problems;
  bool restored_into_destination = false;
  for (const auto& [path, v] : chosen) {
    // The row's own version is the latest of its path held at or before its moment (a moment
    // of 0 would mean the latest of all). A restore puts back everything at or below its path:
    // were a file and a folder of that name both held, the folder's versions come along.
    TRestoreRequest request;
    request.Below = path;
    request.AsOf = std::max<int64_t>(v->HeldTime, 1);
    request.ToFolder = to_folder;
    const TRestoreResult r = holding_->Restore(request, [&](const std::string& text) {
      // The engine's hint is held back from line and only remembered. The window's own hint then
      // appears once at the end of the box, however many paths were restored.
      if (text == kRestoreHint) {
        restored_into_destination = true;
        return;
      }
      line(text);
      if (text.starts_with("Error") || text.starts_with("Warning")) problems.push_back(text);
    });
    out.result.Restored += r.Restored;
    // A request that found nothing counts as one failure, so that it turns the box into a warning.
    out.result.Failed += r.Failed + (r.NothingFound ? 1 : 0);
    out.result.HeldInTheWay += r.HeldInTheWay;
    // The remaining paths are not tried; the counts of those already done stay in out.result.
    if (r.CouldNotRun) {
      out.result.CouldNotRun = true;
      break;
    }
  }
  std::string relist_error;
  // The pointers in chosen lead into all_, which this call hands over to be listed again. After it
  // only chosen's size may be used.
  if (!Relist(&relist_error)) problems.push_back(relist_error);

  const std::string crlf = "\r\n";
  std::string& t = out.text;
  if (out.result.CouldNotRun) {
    t = "The held versions could not be restored.";
    out.icon = BoxIcon::kError;
  } else {
    const std::string where =
        to_folder.empty() ? "to their original places in " + destination_ : "below " + to_folder;
    // The second number counts distinct paths, not selected rows: three rows of one path count as
    // one.
    t = Format("Restored %d of %d held version(s) ", out.result.Restored,
               static_cast<int>(chosen.size())) +
        where + ".";
    if (out.result.HeldInTheWay > 0) {
      t += crlf + Format("%d file(s) that stood in the way were held first, in the holding folder.",
                         out.result.HeldInTheWay);
    }
    // A failed listing afterwards is among the problems too, so it alone is enough for a warning.
    if (out.result.Failed > 0 || !problems.empty()) out.icon = BoxIcon::kWarning;
  }
  if (!problems.empty()) {
    t += crlf + crlf;
    // With 10 problems, the first 8 are written out and the line below says "... and 2 more".
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
      t += problems[i] + crlf;
    }
    if (problems.size() > kProblemsShown) {
      t += Format("... and %d more (see the log).",
                  static_cast<int>(problems.size() - kProblemsShown)) +
           crlf;
    }
  }
  // Each problem line already ends in a line break, so one more makes the blank line before the
  // hint; without problems it takes two.
  if (restored_into_destination) t += crlf + (problems.empty() ? crlf : "") + kWindowRestoreHint;
  return out;
}

std::unique_ptr<HeldVersions> OpenHeldVersions(const TSyncOptions& options, Prompter& prompter,
                                               FileSystem* fs, ShareConnector* connector) {
  auto held = std::make_unique<HeldVersions>(options, fs, connector);
  std::string error;
  const bool loaded = held->Load(&error);
  // Judged apart from loaded: text with a loaded list is a warning and the list is still returned,
  // while text without one is an error and the result is null.
  if (!error.empty()) {
    prompter.Message(kHeldVersionsTitle, error, loaded ? BoxIcon::kWarning : BoxIcon::kError);
  }
  if (!loaded) return nullptr;
  return held;
}

}  // namespace zemlo::desktop
