// Text helpers that the engine, the profiles and both faces share: trimming, ASCII letter case,
// UTF-8 sequences and the escaping that keeps a name on one line. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo {

// Trims leading and trailing characters with codes 0 to 32.
std::string TrimText(std::string_view s);
// TrimText as a view into s.
std::string_view TrimView(std::string_view s);
// s with the ASCII letters A-Z lowered (other bytes unchanged).
std::string LowerAscii(std::string_view s);
// c lowered when it is one of A-Z.
constexpr char LowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b);
// Length of the valid UTF-8 sequence at the start of s (1 to 4), or 0 when it is not one (s
// empty included). Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view s);
// text made safe for one line of a log, report or console: control characters and bytes that are
// not valid UTF-8 are shown escaped ("\n", "\r", "\t", "\xHH"); backslashes stay as they are.
std::string EscapeLineText(std::string_view text);
// A folder as typed: trimmed, with one trailing "\" or "/" dropped.
std::string NormaliseFolder(std::string_view s);

}  // namespace zemlo
