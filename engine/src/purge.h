// The purge of a synchronize run: right-only entries deleted at once, or moved into the holding
// folder when deletions are delayed, and the clean-up of held files whose days have passed.
// Built on a step context and what the earlier steps decided; run thread only.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "entries.h"
#include "moves.h"
#include "step_context.h"
#include "zemlo/engine/summary.h"

namespace zemlo {

// What the steps before the purge decided about the destination entries. Each must outlive the
// step.
struct TPurgePlan {
  // Source folders that could not be listed: what lies below them only looks right-only.
  const std::vector<std::string>& unlisted_source;
  // Destination entries (indexes into the destination list) that a source entry of the other
  // kind replaces: they go like right-only ones.
  const std::set<int32_t>& replaced_right;
  // Destination files renamed into their new place (moved files): they are not purged.
  const TMovePlan& moves;
  // The destination holds only names Windows allows (a share, NTFS, exFAT, FAT): an entry it
  // lists under another name was not made by a run, and is left alone.
  bool windows_names = false;
  // Folders (relative paths, letter case folded, sorted) where a source name was refused as one
  // the destination cannot hold: a server may list what it holds under such a name by a
  // generated short name ("LP3OK0~X.TXT"), which is left alone there.
  const std::vector<std::string>& refused_name_folders;
};

// Whether name has the shape of a generated short name: one to six capitals, digits or "_",
// "~", one to three capitals or digits, and an optional extension of one to three of them.
bool IsShortNameShape(std::string_view name);

// One step object serves the purge and the clean-up that follows it: the clean-up must pass by
// the files this run held without their time set, and the holding folder is judged once.
class TPurgeStep {
 public:
  // summary is the run's: the step adds its counts and sets Stopped.
  TPurgeStep(const TStepContext& ctx, TSyncSummary& summary, const TPurgePlan& plan);

  // Deletes (or holds) the right-only entries of the destination list, files first, then
  // folders deepest first.
  void PurgeRightOnly(const TEntryArray& right, int32_t right_count);
  // Moves the destination file rel_path into the holding folder. False with the reason in *err.
  bool HoldFile(const std::string& rel_path, std::string* err = nullptr);
  // Removes the held files whose days have passed, and the holding folder once it is empty.
  void CleanHoldingFolder();

 private:
  void CleanHeldFolder(const std::string& rel, double now_serial);
  // True when the destination folder rel could be listed and is empty.
  bool IsFolderEmpty(const std::string& rel);
  // False (after one warning line) when the holding folder exists but is not a real folder.
  bool HoldingFolderUsable();

  const TStepContext ctx_;
  const TSyncOptions& options_;
  TSyncSummary& summary_;
  const TPurgePlan plan_;

  bool holding_checked_ = false;
  bool holding_usable_ = true;
  // Files held by this run whose time could not be set to the moment of holding (relative
  // paths): this run's clean-up must not take them for held files whose days have passed.
  std::set<std::string> unstamped_holds_;
};

}  // namespace zemlo
