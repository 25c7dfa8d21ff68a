// Owning pointers to OpenSSL key objects, for headers that must not pull OpenSSL in.
#ifndef VOXIL_ASYMKEY_OSSL_PTR_H_
#define VOXIL_ASYMKEY_OSSL_PTR_H_

#include <memory>

typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;

namespace voxil::asymkey::ossl {

struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const noexcept;
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

}  // namespace voxil::asymkey::ossl

#endif  // VOXIL_ASYMKEY_OSSL_PTR_H_
