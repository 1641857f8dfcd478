// How many threads a run spreads its scan and its content hashing over: the cores the process
// may use, at most kMaxRunThreads; and how many list a side on a network share at once: its
// connections. Set here once; a test may set them for the runs it starts.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>

namespace zemlo {

struct TSyncOptions;

inline constexpr int32_t kMaxRunThreads = 16;

// The threads of a run's parallel work (N), at least 1 and at most kMaxRunThreads.
int32_t RunThreads();
// Makes RunThreads answer n (clamped to 1..kMaxRunThreads) until it is called again; 0 returns
// it to the machine's cores. For tests; not while a run is under way.
void SetRunThreadsForTesting(int32_t n);

// The threads that list a side on a network share at once (its N), each on a connection of its
// own to the server (the share file system's listing workers): as many as the run's copy
// workers, who copy on a connection each. The server and the network, not the cores, limit
// them. A test sets it through the options (CopyThreads).
int32_t ShareRunThreads(const TSyncOptions& options);

}  // namespace zemlo
