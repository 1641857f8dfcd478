// The parts of MD5 that need no system service: whole-buffer digests and their hexadecimal form.
#include "platform/md5.h"

namespace zemlo {

Md5Digest Md5Of(std::string_view bytes) {
  Md5 m;
  m.Update(bytes.data(), bytes.size());
  return m.Final();
}

std::string Md5Hex(const Md5Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

}  // namespace zemlo
