#include "asymkey/ossl.h"

#include <openssl/err.h>
#include <openssl/objects.h>

namespace voxil::asymkey::ossl {

Error Failure(std::string_view what) {
  std::string text(what);
  // The first entry is the root cause; later ones are the layers that passed it up.
  unsigned long code = ERR_peek_error();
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
  const char* sn = OBJ_nid2sn(EVP_PKEY_get_base_id(pkey));
  return sn != nullptr ? sn : "unknown";
}

void ClearErrors() { ERR_clear_error(); }

}  // namespace voxil::asymkey::ossl
