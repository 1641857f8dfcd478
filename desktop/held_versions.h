// The held-versions dialog's decisions: the versions a destination's holding folder keeps (files
// a purge held and the old versions of replaced files), listed through THoldingFolder for the
// destination the window shows, kept to those whose path contains a text, sorted by path or by
// the moment of holding, and put back at their original places or below a folder the user
// picks, with the texts of the dialog's boxes. No toolkit: each face shows the rows and calls
// these. The listing and the restores run on the window's thread, as the command line's run on
// its own; window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/prompter.h"
#include "platform/file_system.h"
#include "platform/share_connector.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/versions.h"

namespace zemlo::desktop {

// The list's columns.
enum HeldColumn : int {
  kHeldColPath,
  kHeldColTime,
  kHeldColSize,
  kHeldColKind,
  kHeldColumnCount,
};
inline constexpr const char* kHeldColumnCaptions[kHeldColumnCount] = {"Original path", "Held at",
                                                                      "Size", "Kind"};

// The orders of the list; the choices of its sort control, in this order.
enum class HeldOrder { kByPath, kNewestFirst, kOldestFirst };
inline constexpr const char* kHeldOrderCaptions[] = {"By path", "Newest first", "Oldest first"};
// The order a click on a column's header gives when the list is in order now: the path's
// column sorts by path, the time's newest first and, clicked again, oldest first; the other
// columns leave the order as it is.
HeldOrder OrderForHeaderClick(int column, HeldOrder now);

inline constexpr const char* kHeldVersionsTitle = "Zemlo - held versions";
inline constexpr const char* kRestoreTitle = "Zemlo - restore";
inline constexpr const char* kPickRestoreFolderTitle =
    "Select the folder to restore the held versions into";

// What a restore of the dialog did, as its box says it.
struct RestoreOutcome {
  TRestoreResult result;  // the counts, added up over the versions restored
  std::string text;       // the box's text, CR LF between lines
  BoxIcon icon = BoxIcon::kInformation;
};

class HeldVersions {
 public:
  // options: the window's options now; their Destination, DestUser and DestPassword are used.
  // fs and connector: null for the system's.
  explicit HeldVersions(const TSyncOptions& options, FileSystem* fs = nullptr,
                        ShareConnector* connector = nullptr);

  // Connects the destination and lists what its holding folder keeps. False with the box's
  // text in *error when the destination is not given or cannot be reached; true with *error
  // empty, or with the text that says which folder of held versions could not be listed (the
  // others are listed).
  bool Load(std::string* error);

  const std::string& Destination() const { return destination_; }

  // The rows shown are the versions whose original path contains text (ignoring letter case),
  // in order.
  void SetFilter(std::string_view text);
  void SetOrder(HeldOrder order);
  HeldOrder Order() const { return order_; }

  int ShownCount() const { return static_cast<int>(shown_.size()); }
  int TotalCount() const { return static_cast<int>(all_.size()); }
  // The version of a shown row (0 <= row < ShownCount()).
  const THeldVersion& ShownVersion(int row) const;
  // The text a cell of a shown row shows: the path, the local time of holding
  // ("yyyy-mm-dd hh:nn:ss"), the size, "replaced" or "purged"; empty outside the rows.
  std::string CellText(int row, int column) const;
  // "12 held versions", "3 of 12 held versions shown" while the filter hides some, or the line
  // that says nothing is held.
  std::string CountText() const;

  // The folder a "Restore to folder..." restores into, from prompter's folder picker; nothing
  // when the picker is cancelled, or, after a box that says why, when the folder is the
  // destination or inside it (a synchronize would make it follow the source again).
  std::optional<std::string> AskRestoreFolder(Prompter& prompter) const;

  // Puts back the versions of the shown rows (each row's own version; of several rows of one
  // path, the latest of them), at their original places in the destination (to_folder empty)
  // or below to_folder, as THoldingFolder::Restore does: never over anything, a file in the way
  // held first. line gets every line of the restores (for the window's log); the list is made
  // again afterwards, with the filter and order kept.
  RestoreOutcome Restore(const std::vector<int>& rows, const std::string& to_folder,
                         const std::function<void(const std::string&)>& line);

 private:
  // Lists again and applies the filter and order; false with *error as Load says.
  bool Relist(std::string* error);
  void Arrange();

  TSyncOptions options_;
  std::string destination_;
  FileSystem* fs_;
  ShareConnector* connector_;
  std::unique_ptr<THoldingFolder> holding_;  // opened by Load
  std::vector<THeldVersion> all_;
  std::vector<std::string> folded_paths_;  // all_'s paths case-folded, for the filter
  std::string filter_;                     // case-folded
  HeldOrder order_ = HeldOrder::kByPath;
  std::vector<int> shown_;  // indexes into all_
};

// The held-versions list for the window's options, ready for its dialog: null, after an error
// box through prompter, when it cannot be listed at all; a warning box first when part of it
// could not be listed.
std::unique_ptr<HeldVersions> OpenHeldVersions(const TSyncOptions& options, Prompter& prompter,
                                               FileSystem* fs = nullptr,
                                               ShareConnector* connector = nullptr);

}  // namespace zemlo::desktop
