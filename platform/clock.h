// Time for the engine: a monotonic millisecond tick, the local date and time (TZ honoured), the
// 32-bit packed form of a file time (FAT layout, local time, two-second steps) and the text
// patterns the logs and file names use. All functions are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};

// Milliseconds from an arbitrary start, never going back.
std::uint64_t TickMs();

// The current local date and time.
LocalDateTime LocalNow();
// Local date and time of a moment given in seconds since the Unix epoch.
LocalDateTime ToLocal(std::int64_t epoch_sec);
// The moment (seconds since the epoch) of a local date and time; -1 when it has none.
std::int64_t FromLocal(const LocalDateTime& t);

// Formats t by a pattern in which yyyy, mm, dd, hh, nn and ss stand for the four-digit year,
// two-digit month, day, hour (00-23), minute and second; every other character stands for itself.
std::string FormatDateTime(const LocalDateTime& t, std::string_view pattern);

// Packs a moment (seconds since the epoch) as local time in the FAT date-time layout: years since
// 1980 (7 bits), month (4), day (5) in the high half; hour (5), minute (6), seconds / 2 (5) in the
// low half. 0 when the local year is before 1980 or after 2107.
std::uint32_t PackFatTime(std::int64_t epoch_sec);
// The same, without looking at the TZ variable again: for the calls that follow a PackFatTime
// call on the same thread at once (a scan converts a folder's times in one go).
std::uint32_t PackFatTimeSameZone(std::int64_t epoch_sec);
// Packs a local date and time the same way.
std::uint32_t PackFatTime(const LocalDateTime& t);
// The local date and time a packed value stands for.
LocalDateTime UnpackFatTime(std::uint32_t packed);

// Days since 1899-12-30 00:00 of a local date and time, with the time of day as the fraction.
double DateTimeSerial(const LocalDateTime& t);

}  // namespace zemlo
