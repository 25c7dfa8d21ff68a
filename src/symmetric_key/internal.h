// Building blocks of SymKey, visible to the component and its tests only.
#ifndef VOXIL_SYMMETRIC_KEY_INTERNAL_H_
#define VOXIL_SYMMETRIC_KEY_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "symmetric_key/sym_key.h"
#include "utils/bytes.h"
#include "utils/result.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace voxil::symmetric_key::internal {

using Mac = std::array<uint8_t, SymKey::kMacLen>;

// A copy of `data` followed by p bytes of value p, 1 <= p <= blockLen, so that the length is a
// multiple of blockLen. blockLen must be in 1..255 (a pad count has to fit in one byte);
// otherwise ErrorPadInvalidBlockLen with the block length as details.
Result<Bytes> pkcs7Pad(ByteView data, int blockLen);

// `data` without its PKCS#7 padding (a view into `data`). Checks, in order: blockLen > 0
// (ErrorUnpadInvalidBlockLen), a non-empty multiple of blockLen (ErrorUnpadInvalidDataLen,
// details: the length), a pad count in 1..blockLen (ErrorUnpadInvalidPadLen), every pad byte
// equal to the count (ErrorUnpadInvalidPad).
Result<ByteView> pkcs7Unpad(ByteView data, int blockLen);

// HMAC-SHA-256 of `data` under `key`.
Result<Mac> calculateHMAC(ByteView key, ByteView data);

// AES-256-CBC without padding: `data` must be a multiple of 16 bytes, `key` 32 and `iv` 16.
Result<Bytes> aesEncrypt(ByteView iv, ByteView key, ByteView data);
Result<Bytes> aesDecrypt(ByteView iv, ByteView key, ByteView data);

// Streaming HMAC-SHA-256. Owns its OpenSSL context; not shareable between threads.
class HmacSha256 {
 public:
  static Result<HmacSha256> New(ByteView key);
  Result<void> Update(ByteView data);
  Result<Mac> Final();

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  explicit HmacSha256(EVP_MAC_CTX* ctx) : ctx_(ctx) {}
  std::unique_ptr<EVP_MAC_CTX, Free> ctx_;
};

// Streaming AES-256-CBC without padding; every Update takes a multiple of 16 bytes and writes
// as many to `out` (which may equal the input, never overlap it otherwise).
class AesCbc {
 public:
  static Result<AesCbc> New(ByteView iv, ByteView key, bool encrypt);
  Result<void> Update(ByteView in, uint8_t* out);

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  explicit AesCbc(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
};

// Reaches what SymKey keeps private, for tests and for the known-answer vectors.
struct KeyAccess {
  // A key with halves of any length (the public factories only make 32-byte halves).
  static std::shared_ptr<const SymKey> Make(ByteView hmacKey, ByteView encryptionKey);
  // Encrypt under a given IV instead of a fresh one.
  static Result<Bytes> EncryptWithIV(const SymKey& key, ByteView iv, ByteView clear);
  static Result<Bytes> EncryptPiecesWithIV(const SymKey& key, ByteView iv,
                                           std::span<const ByteView> pieces);
};

}  // namespace voxil::symmetric_key::internal

#endif  // VOXIL_SYMMETRIC_KEY_INTERNAL_H_
