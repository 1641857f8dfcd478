/*
 * Counts the logical processors this process may run on, never fewer than 1.
 */
#include <bit>
#include <cstdint>

#include "platform/cores.h"
#include "platform/win/windows_api.h"

namespace zemlo {

int32_t UsableCores() {
  DWORD_PTR process = 0, system = 0;
  // The call can succeed with a zero mask when threads span several processor groups.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<int32_t>(std::popcount(static_cast<std::uint64_t>(process)));
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<int32_t>(active) : 1;
}

}  // namespace zemlo
