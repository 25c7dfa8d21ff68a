// An RSA public key: SubjectPublicKeyInfo DER and base64 forms, the key hash by which keys
// and devices are found, OAEP encryption of session-key copies and PSS verification.
#ifndef VOXIL_ASYMKEY_PUBLIC_KEY_H_
#define VOXIL_ASYMKEY_PUBLIC_KEY_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "asymkey/ossl_ptr.h"
#include "utils/bytes.h"
#include "utils/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace voxil::asymkey {

class PrivateKey;

// Immutable once made; every operation may run on many threads with the same key at once.
// The parsed key is kept for the key's life, so no operation parses DER again.
class PublicKey {
 public:
  // The DER of SubjectPublicKeyInfo (rsaEncryption).
  Bytes Encode() const { return der_; }
  // Standard padded base64 of Encode().
  std::string ToB64() const;
  // Standard padded base64 (44 characters) of the SHA-256 of Encode(); computed once.
  const std::string& GetHash() const { return hash_; }
  // Modulus size in bits.
  int BitLen() const;
  // Modulus size in bytes: the length of every ciphertext and signature of this key.
  size_t Size() const { return static_cast<size_t>((BitLen() + 7) / 8); }

  // RSA-OAEP (SHA-1, MGF1-SHA-1, empty label) over CRC-32(data) little-endian || data.
  // `data` may hold at most Size() - 46 bytes.
  Result<Bytes> Encrypt(ByteView data) const;

  struct PKeyDeleter {
    void operator()(EVP_PKEY* p) const noexcept;
  };
  using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

  // Encrypt, set up once for many clear texts on one thread at a time: it works on a copy of
  // the key of its own, so threads that each have one share nothing inside OpenSSL.
  class Encryptor {
   public:
    Result<Bytes> Encrypt(ByteView data);

   private:
    friend class PublicKey;
    Encryptor(PKeyPtr key, ossl::CtxPtr ctx, size_t size)
        : key_(std::move(key)), ctx_(std::move(ctx)), size_(size) {}
    PKeyPtr key_;
    ossl::CtxPtr ctx_;  // refers to key_
    size_t size_;
  };
  // Fails only when OpenSSL cannot copy the key or set the context up (memory).
  Result<Encryptor> NewEncryptor() const;

  // RSASSA-PSS with SHA-256 and MGF1-SHA-256 over SHA-256(data), any salt length.
  // Fails with ErrorVerification, returned as it is (no call stack), for every bad signature.
  Result<void> Verify(ByteView data, ByteView signature) const;

  // The parsed key, owned by this object (valid as long as it lives); for callers that
  // drive OpenSSL themselves.
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // Use PublicKeyDecode; public only for std::make_shared.
  struct Token {
    explicit Token() = default;
  };
  PublicKey(Token, PKeyPtr pkey, Bytes der);
  ~PublicKey();
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;

 private:
  // A verification context set up once for PSS with this key; each Verify works on a copy.
  // Setting a context up costs about as much again as a copy plus the verification itself,
  // and a signature chain verifies hundreds of blocks with one key. Null until the first
  // Verify, or when it could not be made (Verify then sets up its own context).
  EVP_PKEY_CTX* verifyTemplate() const;

  PKeyPtr pkey_;
  Bytes der_;
  std::string hash_;
  mutable std::once_flag verifyOnce_;
  mutable EVP_PKEY_CTX* verifyTemplate_ = nullptr;  // written once under verifyOnce_
  mutable std::mutex verifyTemplateMu_;             // copies of the template are taken under it
};

// Parses SubjectPublicKeyInfo DER. Trailing bytes after it are refused; a key of another
// algorithm fails with ErrorPublicKeyDecodeUnknownKeyType (details: its kind, e.g. "EC").
Result<std::shared_ptr<const PublicKey>> PublicKeyDecode(ByteView der);

// Decodes standard padded base64 first; a base64 failure is returned.
Result<std::shared_ptr<const PublicKey>> PublicKeyFromB64(std::string_view b64);

}  // namespace voxil::asymkey

#endif  // VOXIL_ASYMKEY_PUBLIC_KEY_H_
