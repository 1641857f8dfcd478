// MD5 (RFC 1321) over OpenSSL's EVP interface (posix/md5_posix.cpp) or the Windows CNG provider
// (win/md5_win.cpp). One object per digest; not shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, std::size_t n);
  Md5Digest Final();

 private:
  void* ctx_;  // EVP_MD_CTX, or the CNG hash state
};

Md5Digest Md5Of(std::string_view bytes);
// 32 lower-case hexadecimal digits, two per byte in byte order.
std::string Md5Hex(const Md5Digest& d);

}  // namespace zemlo
