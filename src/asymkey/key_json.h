// JSON form of RSA keys: a JSON string holding the key's base64 DER (ToB64), null for an
// absent key. Include this header wherever a record with a key member is encoded or decoded.
#ifndef VOXIL_ASYMKEY_KEY_JSON_H_
#define VOXIL_ASYMKEY_KEY_JSON_H_

#include <memory>
#include <string>

#include "asymkey/private_key.h"
#include "asymkey/public_key.h"
#include "utils/json.h"

namespace voxil::json {

template <>
struct JsonCodec<std::shared_ptr<const asymkey::PublicKey>> {
  using Ptr = std::shared_ptr<const asymkey::PublicKey>;
  static void Write(Writer& w, const Ptr& v) {
    if (v) {
      w.String(v->ToB64());
    } else {
      w.Null();
    }
  }
  // `out` is replaced only when the whole value reads.
  static Result<void> Read(const Value& v, Ptr& out) {
    if (v.IsNull()) {
      out.reset();
      return Ok();
    }
    if (!v.IsString()) return TypeError("string", v);
    VOXIL_ASSIGN_OR_RETURN(out, asymkey::PublicKeyFromB64(v.String()));
    return Ok();
  }
};

template <>
struct JsonCodec<std::shared_ptr<const asymkey::PrivateKey>> {
  using Ptr = std::shared_ptr<const asymkey::PrivateKey>;
  static void Write(Writer& w, const Ptr& v) {
    if (v) {
      std::string b64 = v->ToB64();
      w.String(b64);
      WipeMemory(b64.data(), b64.size());
    } else {
      w.Null();
    }
  }
  // `out` is replaced only when the whole value reads.
  static Result<void> Read(const Value& v, Ptr& out) {
    if (v.IsNull()) {
      out.reset();
      return Ok();
    }
    if (!v.IsString()) return TypeError("string", v);
    VOXIL_ASSIGN_OR_RETURN(out, asymkey::PrivateKeyFromB64(v.String()));
    return Ok();
  }
};

}  // namespace voxil::json

#endif  // VOXIL_ASYMKEY_KEY_JSON_H_
