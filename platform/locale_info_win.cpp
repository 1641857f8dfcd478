// The decimal separator on Windows: the user's regional settings (GetLocaleInfoEx).
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/locale_info.h"

namespace zemlo {

namespace {

std::atomic<char> g_override{'\0'};

// The user's decimal separator from the regional settings; '.' when it is not one character.
char SeparatorFromSystem() {
  wchar_t buf[8] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8);
  return (n == 2 && buf[0] > 0 && buf[0] < 128) ? static_cast<char>(buf[0]) : '.';
}

}  // namespace

char DecimalSeparator() {
  char o = g_override.load();
  if (o) return o;
  static const char sep = SeparatorFromSystem();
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
