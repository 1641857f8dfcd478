// The one system-specific piece of clock.cpp: converting a moment to local time
// (posix/clock_local_posix.cpp, win/clock_local_win.cpp). FromLocal, declared in clock.h, is the
// other way.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace zemlo {

// Local date and time of a moment (seconds since the epoch), and its offset from UTC in seconds.
// A year of 0 when the moment has no local time.
LocalDateTime ToLocal(std::int64_t epoch_sec, long* utc_offset);

}  // namespace zemlo
