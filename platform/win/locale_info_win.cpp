// The decimal separator on Windows: the user's regional settings (GetLocaleInfoEx).
#include <windows.h>

#include "platform/locale_info.h"

namespace zemlo {

char SystemDecimalSeparator() {
  wchar_t buf[8] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8);
  return (n == 2 && buf[0] > 0 && buf[0] < 128) ? static_cast<char>(buf[0]) : '.';
}

}  // namespace zemlo
