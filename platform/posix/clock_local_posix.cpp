// Local time on POSIX: the C library's conversion, which honours TZ.
#include <ctime>

#include "platform/clock.h"
#include "platform/clock_local.h"

namespace zemlo {

// Local date and time of a moment, and its offset from UTC in seconds.
LocalDateTime ToLocal(std::int64_t epoch_sec, long* utc_offset) {
  time_t t = static_cast<time_t>(epoch_sec);
  struct tm tm;
  LocalDateTime out;
  if (!localtime_r(&t, &tm)) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  *utc_offset = tm.tm_gmtoff;
  return out;
}

std::int64_t FromLocal(const LocalDateTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  time_t r = mktime(&tm);
  return r == static_cast<time_t>(-1) ? -1 : static_cast<std::int64_t>(r);
}

}  // namespace zemlo
