// Texts stay UTF-8 inside the program and cross the Windows API as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace zemlo {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// The system's message for a Win32 error code, without the trailing line break; "Windows error N"
// when the system has none.
std::string WindowsErrorText(unsigned long code);

}  // namespace zemlo
