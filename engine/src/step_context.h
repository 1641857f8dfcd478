// What a step of a run (scan, compare, copy, purge) needs from the run, and no more: the file
// system, the options, the progress counters, the stop request, the exclusion names and where
// its lines and rows go. A step built on a context can be driven without a run; the run builds
// one for its steps (TSyncThread::Context). Read by the run's thread and its helper threads;
// the sink is called from the run's thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "entries.h"
#include "internal_only.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "rules.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/progress.h"
#include "zemlo/engine/row.h"

namespace zemlo {

// Where a step's log lines, status texts and rows go (the run, or a test's recorder).
class TRunSink {
 public:
  virtual void Log(const std::string& line) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // A row for entry below root (its full path is made only when the face shows rows).
  virtual void AddRow(TRowCode code, TRowSide side, const TEntry& entry,
                      const std::string& action_text, std::string_view root) = 0;

 protected:
  ~TRunSink() = default;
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

  bool StopRequested() const { return stop_source != nullptr && stop_source->Terminated(); }
  bool IsExcluded(std::string_view name) const {
    return exclusions != nullptr && IsExcludedName(*exclusions, name);
  }
  void Log(const std::string& line) const { sink->Log(line); }
};

// What a synchronize does with an entry of kind and status, as its row says: "to copy" or
// "none".
std::string PlannedActionText(const TSyncOptions& options, TEntryKind kind, TEntryStatus status);

}  // namespace zemlo
