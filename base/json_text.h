// JSON text for the program's machine-readable output (one object a line): strings escaped as
// JSON asks, and a way to carry text that is not valid UTF-8, such as a file name a system
// allows, so that a reader can tell it apart and get its bytes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

// True when s is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view s);
// s as a quoted JSON string: quotes, backslashes and control characters escaped; a byte that is
// not part of valid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view s);
// The bytes of s in base64 (RFC 4648, with padding).
std::string Base64(std::string_view s);

// One JSON object, its members in the order they are added. Keys are the program's own ASCII.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, int64_t number);
  JsonObject& Add(std::string_view key, int32_t number) { return Add(key, int64_t{number}); }
  JsonObject& Add(std::string_view key, bool flag);
  // A value that is JSON text already (an object, an array, null).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  // key holding text that may not be UTF-8 (a path): as a string, and when it is not valid
  // UTF-8 also key + "_base64" with its exact bytes.
  JsonObject& AddBytes(std::string_view key, std::string_view bytes);
  // The object's text, on one line.
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace zemlo
