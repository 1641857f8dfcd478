/*
 * Computes MD5 through an OpenSSL digest context that each object owns from construction to
 * destruction, and writes digests as hexadecimal.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

namespace zemlo {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::Update(const void* data, std::size_t n) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}

// Ends the digest: the context is not initialised again, so no Update may follow.
Md5Digest Md5::Final() {
  Md5Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

Md5Digest Md5Of(std::string_view bytes) {
  Md5 m;
  m.Update(bytes.data(), bytes.size());
  return m.Final();
}

std::string Md5Hex(const Md5Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    // High half first: 0xAF gives 10, 'a', then 15, 'f'.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

}  // namespace zemlo
