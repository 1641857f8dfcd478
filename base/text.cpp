// Text helpers shared by the engine, the profiles and the faces.
#include "base/text.h"

namespace zemlo {

// The result points into the caller's bytes and must not outlive them; TrimText makes the owning
// copy. The casts matter where char is signed: a UTF-8 byte from 0x80 up would be negative there,
// count as below 32 and be cut off.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string TrimText(std::string_view s) { return std::string(TrimView(s)); }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so unequal sizes settle it, and b[i] below stays in
  // range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  // Only the second byte's range depends on the lead byte. ED A0 80 would encode the surrogate
  // U+D800; with hi at 0x9F, the A0 is refused.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the first b(1): a sequence cut off at the end of s yields 0 instead of a read
  // past it.
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

namespace {

// c is unsigned, so both halves index kHex within 0 to 15: 0x85 gives "\x85".
void AppendHexEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string EscapeLineText(std::string_view text) {
  // The common case, a line of printable ASCII, is copied whole; the escaping starts at the
  // first byte that may need it.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
         static_cast<unsigned char>(text[i]) < 0x7F)
    ++i;
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {  // the common case: printable ASCII
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    // Control bytes are valid one-byte UTF-8, so their length is forced to 0 to send them into the
    // escape branch.
    const std::size_t len = c < 0x20 || c == 0x7F ? 0 : Utf8SequenceLength(text.substr(i));
    // C1 controls (U+0080 to U+009F) are valid UTF-8 but end lines in some viewers.
    const bool c1_control = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (len == 0 || c1_control) {
      // An invalid byte is escaped alone and the scan resumes right after it, so C3 41 becomes
      // "\xC3A". A C1 control loses both bytes: C2 85 becomes "\xC2\x85".
      for (std::size_t k = 0; k < (c1_control ? 2 : 1); ++k)
        AppendHexEscape(out, static_cast<unsigned char>(text[i + k]));
      i += c1_control ? 2 : 1;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string NormaliseFolder(std::string_view s) {
  std::string out = TrimText(s);
  // Trimming first exposes a separator that blanks followed. Just one is dropped: "a//" gives
  // "a/".
  if (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

}  // namespace zemlo
