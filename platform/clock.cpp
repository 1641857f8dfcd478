#include "platform/clock.h"

#include <chrono>
#include <cstdlib>

#include "platform/clock_local.h"

namespace zemlo {

std::uint64_t TickMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalDateTime ToLocal(std::int64_t epoch_sec) {
  long offset = 0;
  return ToLocal(epoch_sec, &offset);
}

LocalDateTime LocalNow() {
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  auto ms = duration_cast<milliseconds>(now).count();
  LocalDateTime out = ToLocal(ms / 1000);
  out.millisecond = static_cast<int>(ms % 1000);
  return out;
}

namespace {

void Put(std::string* out, int value, int digits) {
  char buf[8];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out->append(buf, static_cast<std::size_t>(digits));
}

}  // namespace

std::string FormatDateTime(const LocalDateTime& t, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) {
      Put(&out, t.year, 4);
      i += 4;
      continue;
    }
    if (rest.size() >= 2 && rest[0] == rest[1]) {
      int value = -1;
      switch (rest[0]) {
        case 'm':
          value = t.month;
          break;
        case 'd':
          value = t.day;
          break;
        case 'h':
          value = t.hour;
          break;
        case 'n':
          value = t.minute;
          break;
        case 's':
          value = t.second;
          break;
        default:
          break;
      }
      if (value >= 0) {
        Put(&out, value, 2);
        i += 2;
        continue;
      }
    }
    out.push_back(pattern[i++]);
  }
  return out;
}

std::uint32_t PackFatTime(const LocalDateTime& t) {
  if (t.year < 1980 || t.year > 2107) return 0;
  std::uint32_t date = static_cast<std::uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  std::uint32_t time =
      static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  return (date << 16) | time;
}

namespace {

std::uint32_t PackFatTimeIn(std::int64_t epoch_sec, bool check_zone) {
  // Converting to local time takes a lock and a zone look-up; a scan asks for thousands of
  // nearby moments, so each thread remembers the local time of the start of the last quarter
  // hour it saw and works from there. Offset changes mostly fall on quarter hours of UTC, but
  // not all do (Newfoundland changed at 00:01 local time for years): a window whose offset at
  // its end differs from the one at its start is converted moment by moment.
  constexpr std::int64_t kWindow = 900;
  // Moments more than two days outside 1980..2107 (UTC) are outside it in every zone; file
  // systems such as tmpfs keep any 64-bit time, which the window arithmetic must not meet.
  constexpr std::int64_t kFirst = 315532800 - 2 * 86400;  // 1979-12-30
  constexpr std::int64_t kLast = 4354819200 + 2 * 86400;  // 2108-01-03
  if (epoch_sec < kFirst || epoch_sec > kLast) return 0;
  thread_local std::int64_t cached_start = INT64_MIN;
  thread_local LocalDateTime cached_local;
  thread_local bool cached_uniform = false;
  thread_local std::string cached_tz;
  std::int64_t start = epoch_sec - ((epoch_sec % kWindow) + kWindow) % kWindow;
  bool zone_changed = false;
  std::string_view tz_now;
  if (check_zone || cached_start == INT64_MIN) {
    const char* tz = std::getenv("TZ");
    tz_now = tz ? tz : "\x01";
    zone_changed = tz_now != cached_tz;
  }
  if (start != cached_start || zone_changed) {
    long first_offset = 0, last_offset = 0;
    cached_local = ToLocal(start, &first_offset);
    cached_uniform = cached_local.year != 0 &&
                     ToLocal(start + kWindow - 1, &last_offset).year != 0 &&
                     first_offset == last_offset;
    cached_start = start;
    if (zone_changed) cached_tz = tz_now;
  }
  if (!cached_uniform) return PackFatTime(ToLocal(epoch_sec));
  LocalDateTime t = cached_local;
  int offset = static_cast<int>(epoch_sec - start);  // 0 .. 899 seconds into the window
  int total = t.minute * 60 + t.second + offset;
  t.minute = total / 60;
  t.second = total % 60;
  if (t.minute >= 60) {
    // The window crossed into the next local hour (windows need not align with local hours).
    t = ToLocal(epoch_sec);
  }
  return PackFatTime(t);
}

}  // namespace

std::uint32_t PackFatTime(std::int64_t epoch_sec) { return PackFatTimeIn(epoch_sec, true); }

std::uint32_t PackFatTimeSameZone(std::int64_t epoch_sec) {
  return PackFatTimeIn(epoch_sec, false);
}

LocalDateTime UnpackFatTime(std::uint32_t packed) {
  LocalDateTime t;
  std::uint32_t date = packed >> 16, time = packed & 0xffff;
  t.year = static_cast<int>((date >> 9) & 0x7f) + 1980;
  t.month = static_cast<int>((date >> 5) & 0x0f);
  t.day = static_cast<int>(date & 0x1f);
  t.hour = static_cast<int>((time >> 11) & 0x1f);
  t.minute = static_cast<int>((time >> 5) & 0x3f);
  t.second = static_cast<int>(time & 0x1f) * 2;
  return t;
}

double DateTimeSerial(const LocalDateTime& t) {
  // Days from civil (Howard Hinnant's algorithm), shifted so that 1899-12-30 is day 0.
  int y = t.year - (t.month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (t.month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + t.day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = static_cast<long>(era) * 146097 + doe - 719468;  // days since 1970-01-01
  days += 25569;                                               // 1899-12-30 .. 1970-01-01
  double frac = (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millisecond / 1000.0) / 86400.0;
  return static_cast<double>(days) + frac;
}

}  // namespace zemlo
