/*
 * Works out thread counts, keeping each within 1 to kMaxRunThreads; a process-wide atomic holds
 * the forced count.
 */
#include "run_threads.h"

#include <algorithm>
#include <atomic>

#include "platform/cores.h"
#include "zemlo/engine/options.h"

namespace zemlo {

namespace {

std::atomic<int32_t> g_forced{0};

}  // namespace

int32_t RunThreads() {
  const int32_t forced = g_forced.load(std::memory_order_relaxed);
  return std::clamp<int32_t>(forced > 0 ? forced : UsableCores(), 1, kMaxRunThreads);
}

void SetRunThreadsForTesting(int32_t n) {
  // Zero means not forced, so negative input is stored as 0 too; 40 is stored as 16.
  g_forced.store(n > 0 ? std::min(n, kMaxRunThreads) : 0, std::memory_order_relaxed);
}

int32_t ShareRunThreads(const TSyncOptions& options) {
  return std::clamp<int32_t>(EffectiveCopyThreads(options), 1, kMaxRunThreads);
}

}  // namespace zemlo
