// Starting another program without a shell, detached from this one, and noticing when it has
// ended so that it leaves nothing behind (no zombie on Linux, no handle on Windows). The window's
// compare program is started this way. Thread-neutral.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemlo {

// A program started by SpawnDetached: the process id on Linux, the process handle on Windows.
using SpawnedChild = std::int64_t;

// Starts program with the given arguments (argv[0] = program; no shell, no search of PATH), in
// the current folder and environment, in a session of its own, with only the standard streams
// inherited. Does not wait. False with the system's reason (naming the error code) in *err.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   SpawnedChild* child, std::string* err);

// True when child has ended; it is then released and must not be asked about again. Never waits.
bool SpawnedChildEnded(SpawnedChild child);

}  // namespace zemlo
