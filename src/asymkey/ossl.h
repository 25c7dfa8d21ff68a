// Small helpers around OpenSSL shared by the key types: owning pointers and the
// translation of OpenSSL's per-thread error queue into our errors.
#ifndef VOXIL_ASYMKEY_OSSL_H_
#define VOXIL_ASYMKEY_OSSL_H_

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "asymkey/ossl_ptr.h"
#include "utils/error.h"

namespace voxil::asymkey::ossl {

// A context for RSA-OAEP with SHA-1, MGF1-SHA-1 and the empty label, the padding of every
// session-key copy, set up for `use` with `pkey`; null when OpenSSL refuses any step.
enum class OaepUse { kEncrypt, kDecrypt };
CtxPtr OaepContext(EVP_PKEY* pkey, OaepUse use);

// BIGNUMs here may hold private values: freed with BN_clear_free.
struct BnDeleter {
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

struct BnCtxDeleter {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;

// A plain error "<what>: <OpenSSL's reason>" (or "<what>" when the queue is empty). Empties
// this thread's error queue either way, so that no stale entry leaks into a later call.
Error Failure(std::string_view what);

// The name OpenSSL gives a key's algorithm ("EC", "ED25519", "RSA-PSS", ...).
std::string KindOf(const EVP_PKEY* pkey);

// Empties this thread's error queue after a failure that is reported by other means.
void ClearErrors();

}  // namespace voxil::asymkey::ossl

#endif  // VOXIL_ASYMKEY_OSSL_H_
