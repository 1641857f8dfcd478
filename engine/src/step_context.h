// What a step of a run (scan, compare, copy, purge) needs from the run, and no more: the file
// system, the options, the progress counters, the stop request, the exclusion names and where
// its lines and rows go. A step built on a context can be driven without a run; the run builds
// one for its steps (TSyncThread::Context). Read by the run's thread and its helper threads;
// the sink is called from the run's thread only, except RaiseRowProgress (copy workers).
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comparison_data.h"
#include "entries.h"
#include "filters.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "rules.h"
#include "zemlo/engine/filters.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/progress.h"
#include "zemlo/engine/row.h"

namespace zemlo {

// Where a step's log lines, status texts and rows go (the run, or a test's recorder).
class TRunSink {
 public:
  virtual void Log(const std::string& line) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // A row for entry below root (its full path is made only when the face shows rows). partner:
  // the entry it was paired with on the other side, or null.
  virtual void AddRow(TRowCode code, TRowSide side, const TEntry& entry,
                      const std::string& action_text, std::string_view root,
                      const TEntry* partner) = 0;
  // The outcome of the row of full_path (a step's change to it).
  virtual void SetRowResult(const std::string& full_path, const std::string& result,
                            TRowCode code) = 0;
  // The row of full_path will not get its action in this run, for reason.
  virtual void SetRowNotDone(const std::string& full_path, const std::string& reason) {
    (void)full_path;
    (void)reason;
  }
  // Whether row results reach anyone: a step that makes many of them builds their full paths
  // only when they do.
  virtual bool WantsRowResults() const = 0;
  virtual void SetProgress(int32_t position, int32_t maximum) = 0;
  // How far the copy of the source file rel (below the source root) has come. Called by the
  // copy workers on their own threads; it must not wait for the run's thread.
  virtual void RaiseRowProgress(std::string_view rel, int32_t percent) = 0;
  // While held, log lines collect and reach the log file in one write when the hold ends.
  virtual void HoldLogFlush(bool hold) = 0;

 protected:
  ~TRunSink() = default;
};

// What the scans compare every folder they list with: the other root's identity. A scan that
// lists a folder which is the other side's root (the destination reached through the source, a
// bind mount included, or the reverse) notes it in found and does not go into it.
struct TRootWatch {
  FolderId source;
  FolderId destination;
  // 0: nothing found; 1: the destination lies inside the source; 2: the source inside the
  // destination.
  std::atomic<int> found{0};
};

// The items the scans left out by a filter (TExcludedItem), kept only when a face lists them.
// Both sides' scan threads add to it.
struct TExcludedSink {
  std::mutex mu;
  std::vector<TExcludedItem> items;
  void Add(TExcludedItem item) {
    std::lock_guard<std::mutex> lock(mu);
    items.push_back(std::move(item));
  }
};

struct TStepContext {
  FileSystem* fs = nullptr;
  const TSyncOptions* options = nullptr;
  TRunProgress* progress = nullptr;
  // Its Terminated() is the stop request; null: never stopped.
  const Thread* stop_source = nullptr;
  TRunSink* sink = nullptr;
  // Names skipped at any depth (ExcludeNameSet); null: none.
  const std::set<std::string, std::less<>>* exclusions = nullptr;
  // The patterns of paths skipped or taken (ExcludePatterns, IncludePatterns); null: none.
  const TPathFilter* filter = nullptr;
  // Where the scans keep the items they leave out by a filter; null: not kept.
  TExcludedSink* excluded = nullptr;
  // The roots the scans watch for; null: none.
  TRootWatch* roots = nullptr;
  // The destination does not tell names apart by letter case (its holding folder is then
  // recognised in any letter case).
  bool dest_folds_case = false;

  bool StopRequested() const { return stop_source != nullptr && stop_source->Terminated(); }
  bool IsExcluded(std::string_view name) const {
    return exclusions != nullptr && IsExcludedName(*exclusions, name);
  }
  void Log(const std::string& line) const { sink->Log(line); }
};

}  // namespace zemlo
