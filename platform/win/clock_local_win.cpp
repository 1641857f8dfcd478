// Local time on Windows: the system's own conversion between UTC and the time zone of the
// settings (SystemTimeToTzSpecificLocalTime and back), with the daylight-saving rules the system
// knows for each year.
#include <windows.h>

#include "platform/clock.h"
#include "platform/clock_local.h"

namespace zemlo {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

// Works for moments from 1601 on: an earlier one gives negative ticks, which a FILETIME cannot
// carry, and is refused before the split into two 32-bit halves. Epoch second 0 becomes exactly
// kEpochDifference ticks.
bool ToSystemTime(std::int64_t epoch_sec, SYSTEMTIME* st) {
  const std::int64_t ticks = epoch_sec * 10000000 + kEpochDifference;
  if (ticks < 0) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return FileTimeToSystemTime(&ft, st) != 0;
}

std::int64_t EpochOf(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return -1;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const std::int64_t t = ticks - kEpochDifference;
  // Division in C++ truncates toward zero, so the negative side is rounded down by hand: t = -1
  // gives -(10000000 / 10000000) = -1, and t = -10000000 also gives -1.
  return t >= 0 ? t / 10000000 : -((-t + 9999999) / 10000000);
}

}  // namespace

// When either conversion fails, the result is a default LocalDateTime and *utc_offset is left
// unwritten.
LocalDateTime ToLocal(std::int64_t epoch_sec, long* utc_offset) {
  LocalDateTime out;
  SYSTEMTIME utc, local;
  if (!ToSystemTime(epoch_sec, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return out;
  }
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  // Reading the local clock fields as if they were UTC makes the difference the offset in seconds,
  // positive east of Greenwich: 13:00 local for 12:00 UTC gives 3600.
  const std::int64_t local_as_utc = EpochOf(local);
  *utc_offset = static_cast<long>(local_as_utc - epoch_sec);
  return out;
}

std::int64_t FromLocal(const LocalDateTime& t) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc;
  // Year and month are tested on t, since the WORD copies have wrapped: a year of -1 is 65535
  // there.
  if (t.year < 1601 || t.month < 1 || t.month > 12 ||
      !TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) {
    return -1;
  }
  return EpochOf(utc);
}

}  // namespace zemlo
