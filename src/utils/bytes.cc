#include "utils/bytes.h"

#include <openssl/crypto.h>
#include <string.h>

namespace voxil {

void WipeMemory(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
#if defined(__GLIBC__)
  // The C library's vectorised memset behind a barrier the compiler may not remove; many
  // times faster than OpenSSL's byte loop on the megabytes of a large store's clear text.
  explicit_bzero(p, n);
#else
  OPENSSL_cleanse(p, n);
#endif
}

void WipeString(std::string& s) noexcept {
  // Growing to the capacity reallocates nothing and makes the whole buffer the value's own.
  s.resize(s.capacity());
  WipeMemory(s.data(), s.size());
  s.clear();
}

}  // namespace voxil
