/*
 * Builds the RSA-OAEP context that the key classes share, turns the first entry of OpenSSL's
 * per-thread error queue into a plain Error and empties the queue, and names a key's algorithm.
 * The context deleter's body is here, so its header can name the type without including OpenSSL.
 */
#include "asymkey/ossl.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace voxil::asymkey::ossl {

void CtxDeleter::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }

CtxPtr OaepContext(EVP_PKEY* pkey, OaepUse use) {
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  const bool ready = ctx &&
                     (use == OaepUse::kDecrypt ? EVP_PKEY_decrypt_init(ctx.get())
                                               : EVP_PKEY_encrypt_init(ctx.get())) > 0 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
                     EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) > 0 &&
                     EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) > 0;
  // The && chain stops at the first refused step. On failure the unique_ptr is dropped, which
  // frees the partly set-up context, and null is returned.
  return ready ? std::move(ctx) : nullptr;
}

Error Failure(std::string_view what) {
  std::string text(what);
  // The first entry is the root cause; later ones are the layers that passed it up.
  unsigned long code = ERR_peek_error();
  // When the queue is empty, the message is just the caller's text with no suffix.
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text += ": ";
    text += reason != nullptr ? reason : "unknown OpenSSL error";
  }
  ERR_clear_error();
  return Error::Plain(std::move(text));
}

std::string KindOf(const EVP_PKEY* pkey) {
  const char* name = EVP_PKEY_get0_type_name(pkey);
  if (name != nullptr) return name;
  // This fallback is for keys whose provider gives no type name. It uses the short name of the
  // key's base NID, or "unknown".
  const char* sn = OBJ_nid2sn(EVP_PKEY_get_base_id(pkey));
  return sn != nullptr ? sn : "unknown";
}

void ClearErrors() { ERR_clear_error(); }

}  // namespace voxil::asymkey::ossl
