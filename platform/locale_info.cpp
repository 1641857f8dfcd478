#include "platform/locale_info.h"

#include <atomic>
#include <cstdio>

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
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string out(buf);
  char sep = DecimalSeparator();
  if (sep != '.') {
    for (char& c : out)
      if (c == '.') c = sep;
  }
  return out;
}

}  // namespace zemlo
