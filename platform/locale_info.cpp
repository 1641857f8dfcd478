#include "platform/locale_info.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace zemlo {

namespace {

std::atomic<char> g_override{'\0'};

}  // namespace

char DecimalSeparator() {
  char o = g_override.load();
  if (o) return o;
  static const char sep = SystemDecimalSeparator();
  return sep;
}

void SetDecimalSeparatorForTesting(char sep) { g_override.store(sep); }

std::string FormatFixed(double value, int decimals) {
  // to_chars rounds as printf's "%.*f" does (the exact binary value, correctly rounded) without
  // the cost of the printf machinery: a report lists a size for every entry.
  char buf[400];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out;
  if (r.ec == std::errc()) {
    out.assign(buf, r.ptr);
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    out = buf;
  }
  char sep = DecimalSeparator();
  if (sep != '.') {
    for (char& c : out)
      if (c == '.') c = sep;
  }
  return out;
}

}  // namespace zemlo
