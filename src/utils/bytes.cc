#include "utils/bytes.h"

#include <openssl/crypto.h>

namespace voxil {

void WipeMemory(void* p, std::size_t n) noexcept {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

}  // namespace voxil
