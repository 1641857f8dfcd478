// MD5 through the system's CNG provider (BCrypt). The algorithm provider is opened once for the
// process; each Md5 object owns one hash object on it.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdlib>

#include "platform/md5.h"

namespace zemlo {

namespace {

BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) std::abort();
    return h;
  }();
  return provider;
}

}  // namespace

Md5::Md5() : ctx_(nullptr) {
  BCRYPT_HASH_HANDLE h = nullptr;
  // With no buffer given, CNG keeps the hash object's memory itself (Windows 7 and later).
  if (BCryptCreateHash(Provider(), &h, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
  ctx_ = h;
}

Md5::~Md5() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

void Md5::Update(const void* data, std::size_t n) {
  const auto* p = static_cast<const UCHAR*>(data);
  // BCryptHashData takes a 32-bit length; a larger buffer goes in pieces.
  while (n > 0) {
    const ULONG part = n > 0x40000000u ? 0x40000000u : static_cast<ULONG>(n);
    BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(ctx_), const_cast<UCHAR*>(p), part, 0);
    p += part;
    n -= part;
  }
}

Md5Digest Md5::Final() {
  Md5Digest d{};
  BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), d.data(), static_cast<ULONG>(d.size()),
                   0);
  return d;
}

}  // namespace zemlo
