// The user's decimal separator, as the environment sets it (LC_ALL, then LC_NUMERIC, then LANG;
// on Windows the regional settings), for the "%.2f"/"%.3f" numbers of messages. The process's
// own C library locale stays "C".
#pragma once

#include <string>

namespace zemlo {

// The separator of the user's locale; '.' for C/POSIX or a locale that is not installed.
char DecimalSeparator();
// Overrides the separator for the rest of the process (tests); '\0' goes back to the environment.
void SetDecimalSeparatorForTesting(char sep);

// The separator the system's settings give, looked up once (posix/locale_info_posix.cpp,
// win/locale_info_win.cpp); '.' when it is not one character.
char SystemDecimalSeparator();

// value with exactly `decimals` decimals and the user's separator ("%.2f" in the user's locale).
std::string FormatFixed(double value, int decimals);

}  // namespace zemlo
