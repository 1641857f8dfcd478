/*
 * Computes an MD5 digest with OpenSSL's EVP interface: the constructor starts it, Update adds data
 * in order, Final ends it, and nothing restarts the context afterwards.
 */
#include <openssl/evp.h>

#include "platform/md5.h"

namespace zemlo {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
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
