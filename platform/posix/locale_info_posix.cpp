// The decimal separator on POSIX: the locale the environment names (LC_ALL, then LC_NUMERIC,
// then LANG), looked up without changing the process's own locale.
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/locale_info.h"

namespace zemlo {

char SystemDecimalSeparator() {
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

}  // namespace zemlo
