/*
 * Counts the processors this process may be scheduled on, falling back to those online, and never
 * reports below 1.
 */
#include <sched.h>
#include <unistd.h>

#include "platform/cores.h"

namespace zemlo {

int32_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int32_t>(online) : 1;
}

}  // namespace zemlo
