#include "platform/locale_info.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zemlo {

namespace {

std::atomic<char> g_override{'\0'};

char SeparatorFromEnvironment() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  if (!name) return '.';
  locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  char sep = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
  freelocale(loc);
  return sep;
}

}  // namespace

char DecimalSeparator() {
  char o = g_override.load();
  if (o) return o;
  static const char sep = SeparatorFromEnvironment();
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
