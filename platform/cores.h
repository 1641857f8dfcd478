// How many cores the process may run on, for work that spreads over threads.
#pragma once

#include <cstdint>

namespace zemlo {

// The cores this process may run on (its affinity, as taskset or a container sets it), at
// least 1.
int32_t UsableCores();

}  // namespace zemlo
