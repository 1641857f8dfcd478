// A run's progress as counters that any thread may read at any moment without waiting for the
// run: a face polls them (for a status line) while the run goes on. Each counter is exact on its
// own; a reading of several may mix moments. Written by the run, its scan and copy threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace zemlo {

// The phase a run is in, as its progress snapshot tells it.
enum class TRunPhase : int32_t { Idle = 0, Scanning, Comparing, Copying, Purging, Finished };

struct TRunProgress {
  std::atomic<int32_t> Phase{static_cast<int32_t>(TRunPhase::Idle)};
  std::atomic<int64_t> ScannedLeft{0};   // entries found so far on the source side
  std::atomic<int64_t> ScannedRight{0};  // and on the destination side
  std::atomic<int64_t> FilesToCopy{0};   // tasks of the copy phase
  std::atomic<int64_t> BytesToCopy{0};   // their sizes as scanned
  std::atomic<int64_t> FilesDone{0};     // tasks finished, whatever their outcome
  std::atomic<int64_t> BytesDone{0};     // bytes written by finished copies and those under way

  TRunPhase CurrentPhase() const { return static_cast<TRunPhase>(Phase.load()); }
  void SetPhase(TRunPhase phase) { Phase.store(static_cast<int32_t>(phase)); }
};

}  // namespace zemlo
