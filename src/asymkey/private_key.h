// An RSA private key: PKCS#8 DER and base64 forms, the BSON string value of the exported
// identity, OAEP decryption of session-key copies and PSS signing.
#ifndef VOXIL_ASYMKEY_PRIVATE_KEY_H_
#define VOXIL_ASYMKEY_PRIVATE_KEY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "asymkey/public_key.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::asymkey {

// BSON element type of a string, the only type a private key's BSON value has.
inline constexpr uint8_t kBSONTypeString = 0x02;

// A BSON value: its element type and the value bytes that follow the element's key.
struct BSONValue {
  uint8_t type = 0;
  SecureBytes bytes;  // holds key material
};

// Immutable once made; every operation may run on many threads with the same key at once.
// The key material (the parsed key and its DER) is wiped when the key is released.
class PrivateKey {
 public:
  // The DER of PKCS#8 PrivateKeyInfo (rsaEncryption).
  SecureBytes Encode() const { return der_; }
  // Standard padded base64 of Encode(). The text is key material: callers wipe it.
  std::string ToB64() const;
  // The DER of the PKCS#1 RSAPrivateKey.
  Result<SecureBytes> EncodePKCS1DER() const;
  // The matching public key, made once with this key.
  std::shared_ptr<const PublicKey> Public() const { return public_; }
  int BitLen() const { return public_->BitLen(); }

  // Decrypts what PublicKey::Encrypt made: OAEP (SHA-1), then the 4-byte little-endian
  // CRC-32 in front is checked in constant time and removed. Fails with the primitive's
  // error, ErrorDecryptTooShort (fewer than 4 bytes) or ErrorDecryptInvalidCRC.
  Result<SecureBytes> Decrypt(ByteView ciphertext) const;

  // Decrypt, set up once for many ciphertexts on one thread at a time. It works on a copy of
  // the key of its own: OpenSSL keeps the blinding of the private operation in the key, and
  // threads sharing one key take turns on a lock for it at every decryption. The copy is
  // wiped when the object is released.
  class Decryptor {
   public:
    Result<SecureBytes> Decrypt(ByteView ciphertext);

   private:
    friend class PrivateKey;
    Decryptor(PublicKey::PKeyPtr key, ossl::CtxPtr ctx, size_t size)
        : key_(std::move(key)), ctx_(std::move(ctx)), size_(size) {}
    PublicKey::PKeyPtr key_;
    ossl::CtxPtr ctx_;  // refers to key_
    size_t size_;
  };
  // Fails only when OpenSSL cannot copy the key or set the context up (memory).
  Result<Decryptor> NewDecryptor() const;

  // RSASSA-PSS with SHA-256, MGF1-SHA-256 and the largest salt the key allows, over
  // SHA-256(data).
  Result<Bytes> Sign(ByteView data) const;

  // The BSON string (type 0x02) whose characters are the DER bytes read as ISO-8859-1:
  // int32 little-endian byte count + 1, the UTF-8 text, a zero byte.
  BSONValue MarshalBSONValue() const;

  // The parsed key, owned by this object (valid as long as it lives).
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // Use Generate or PrivateKeyDecode; public only for std::make_shared.
  struct Token {
    explicit Token() = default;
  };
  PrivateKey(Token, PublicKey::PKeyPtr pkey, SecureBytes der, std::shared_ptr<const PublicKey> pub);

 private:
  PublicKey::PKeyPtr pkey_;
  SecureBytes der_;
  std::shared_ptr<const PublicKey> public_;
};

// A new two-prime key of exactly 1024, 2048 or 4096 bits with public exponent 65537; any
// other size fails with ErrorGenerateInvalidSize (details "<bits> is invalid").
Result<std::shared_ptr<const PrivateKey>> Generate(int bits);

// Parses PKCS#8 DER (PKCS#1 is refused by the parser; so are trailing bytes and RSA values
// that do not fit together). A key of another algorithm fails with
// ErrorPrivateKeyDecodeUnknownKeyType (details: its kind, e.g. "EC", "ED25519").
Result<std::shared_ptr<const PrivateKey>> PrivateKeyDecode(ByteView der);

// Decodes standard padded base64 first; a base64 failure is returned.
Result<std::shared_ptr<const PrivateKey>> PrivateKeyFromB64(std::string_view b64);

// Reads a private key's BSON value. Checks in order: the type is a string
// (ErrorUnmarshalBSONValueInvalidType); the bytes hold the int32 length, it is positive and
// the bytes announced are present, ending in a zero byte (ErrorUnmarshalBSONValueTooShort);
// the text has no character above U+00FF (the converter's error); then PrivateKeyDecode.
Result<std::shared_ptr<const PrivateKey>> UnmarshalBSONValue(uint8_t type, ByteView bytes);

// The same from the string's UTF-8 text alone (without length and terminator), for BSON
// readers that have already walked the value.
Result<std::shared_ptr<const PrivateKey>> PrivateKeyFromBSONString(std::string_view text);

}  // namespace voxil::asymkey

#endif  // VOXIL_ASYMKEY_PRIVATE_KEY_H_
