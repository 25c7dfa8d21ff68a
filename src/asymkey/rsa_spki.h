// The quick way through PublicKeyDecode for the one input it nearly always sees: an RSA key
// in canonical DER. Such an input is already the key's own encoding, so it needs neither
// OpenSSL's generic decoder nor a re-encoding; anything else takes the general path.
#ifndef VOXIL_ASYMKEY_RSA_SPKI_H_
#define VOXIL_ASYMKEY_RSA_SPKI_H_

#include <memory>
#include <optional>

#include "asymkey/public_key.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::asymkey::internal {

// The modulus and public exponent of a key, big-endian without sign byte; views into the
// input they were read from.
struct RsaPublicParts {
  ByteView n;
  ByteView e;
};

// The parts of `der` when it is exactly, byte for byte, the canonical DER of an RSA
// SubjectPublicKeyInfo:
//   SEQUENCE { SEQUENCE { OID rsaEncryption, NULL },
//              BIT STRING (no unused bits) { SEQUENCE { INTEGER n, INTEGER e } } }
// with minimal definite lengths, minimal positive integers and nothing after it; and only
// for ordinary keys: an odd modulus of 512 to 16384 bits and an odd exponent, at least 3
// and not longer than the modulus. std::nullopt for everything else (which may still be a
// key the general path accepts, or refuses with its own error).
std::optional<RsaPublicParts> ParseCanonicalRsaSpki(ByteView der);

// The canonical DER SubjectPublicKeyInfo of the RSA key with these parts (magnitudes,
// big-endian; leading zero bytes are dropped). The exact inverse of ParseCanonicalRsaSpki.
Bytes EncodeRsaSpki(const RsaPublicParts& parts);

// A public RSA key with these parts (as ParseCanonicalRsaSpki gives them); nullptr when
// OpenSSL refuses them, with this thread's OpenSSL error queue emptied.
PublicKey::PKeyPtr RsaPublicKeyFromParts(const RsaPublicParts& parts);

// PublicKeyDecode without the quick way: OpenSSL's decoder, the checks, then the key
// re-encoded. Exposed so that tests can hold both ways to the same result.
Result<std::shared_ptr<const PublicKey>> PublicKeyDecodeGeneral(ByteView der);

}  // namespace voxil::asymkey::internal

#endif  // VOXIL_ASYMKEY_RSA_SPKI_H_
