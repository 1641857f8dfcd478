// JSON strings, base64 and one-line objects.
#include "base/json_text.h"

#include "base/text.h"

namespace zemlo {

// Empty text is valid. Stops at the first byte that starts no valid sequence.
bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = Utf8SequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string JsonString(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Room for the text and its two quotes; escapes make the string grow beyond it.
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const std::size_t len = Utf8SequenceLength(s.substr(i)); len > 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // One replacement for each bad byte, so two bad bytes in a row give two.
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

// Each three bytes become four digits of six bits; a shorter last group is padded with "=". "M"
// (0x4D) gives the digits 19 and 16, so "TQ==".
std::string Base64(std::string_view s) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounded up to whole groups: 4 bytes need 8 characters.
  out.reserve((s.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < s.size(); i += 3) {
    const std::size_t n = s.size() - i < 3 ? s.size() - i : 3;
    // Through unsigned char, as a negative char would fill the upper bits with ones.
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(s[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(n > 1 ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kDigits[v & 63] : '=');
  }
  return out;
}

// The text starts as "{", so anything longer already holds a member and needs a comma. Repeated
// keys are not noticed.
void JsonObject::Key(std::string_view key) {
  if (text_.size() > 1) text_.push_back(',');
  text_ += JsonString(key);
  text_.push_back(':');
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  text_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool flag) {
  Key(key);
  text_ += flag ? "true" : "false";
  return *this;
}

// The value goes in unchecked: broken JSON or a line break in it would spoil the whole line.
JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

// For the key "path", the bytes 61 FF give "path" with "a" and U+FFFD, then "path_base64" with
// "Yf8=". The second member's presence tells a reader that the first is inexact.
JsonObject& JsonObject::AddBytes(std::string_view key, std::string_view bytes) {
  Add(key, bytes);
  if (!IsValidUtf8(bytes)) {
    Key(std::string(key) + "_base64");
    text_ += JsonString(Base64(bytes));
  }
  return *this;
}

}  // namespace zemlo
