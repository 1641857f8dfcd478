#include <openssl/evp.h>

#include "platform/md5.h"

namespace zemlo {

namespace {

// The MD5 implementation, fetched from OpenSSL's providers once for the process: EVP_md5() alone
// would have every digest look it up again (an implicit fetch per EVP_DigestInit_ex), which costs
// more than hashing a small file. The provider's implementation is OpenSSL's assembly one.
const EVP_MD* Md5Algorithm() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
  }();
  return md;
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), Md5Algorithm(), nullptr);
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::Update(const void* data, std::size_t n) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}

Md5Digest Md5::Final() {
  Md5Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

}  // namespace zemlo
