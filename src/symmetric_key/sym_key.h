// SymKey: the library's one symmetric key (AES-256 + HMAC-SHA-256) and its authenticated
// ciphertext format, encrypt-then-MAC:
//
//   IV (16 random bytes) | AES-256-CBC of clear text + PKCS#7 padding (16 x k, k >= 1) |
//   HMAC-SHA-256 of everything before it (32)
//
// so n clear bytes give 16 * (n / 16) + 64 bytes. The 64-byte encoding of a key is its HMAC
// key followed by its AES key.
#ifndef VOXIL_SYMMETRIC_KEY_SYM_KEY_H_
#define VOXIL_SYMMETRIC_KEY_SYM_KEY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "symmetric_key/errors.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::symmetric_key {

class SymKey;
namespace internal {
struct KeyAccess;
}  // namespace internal

// Immutable: every operation is const and keeps its state on the call, so one key may be
// shared (std::shared_ptr<const SymKey>) and used by any number of threads at once. The key
// material lives in buffers that are wiped when the key is destroyed.
class SymKey {
 public:
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kEncodedLen = 64;
  static constexpr size_t kIvLen = 16;
  static constexpr size_t kMacLen = 32;
  static constexpr size_t kBlockLen = 16;

  // A fresh random key, or the random source's error.
  static Result<std::shared_ptr<const SymKey>> Generate();

  // `encoded` must be exactly 64 bytes: the HMAC key, then the AES key. Otherwise
  // ErrorDecodeInvalidLength.
  static Result<std::shared_ptr<const SymKey>> Decode(ByteView encoded);

  // The 64-byte encoding (HMAC key, then AES key), in a buffer wiped when released.
  SecureBytes Encode() const;

  // A new ciphertext of `clear` under a fresh IV. `clear` is not modified.
  Result<Bytes> Encrypt(ByteView clear) const;

  // The clear text of `ciphertext`. The MAC is verified (in constant time) before anything
  // is decrypted; on any failure no clear text is returned.
  Result<Bytes> Decrypt(ByteView ciphertext) const;

  static constexpr size_t CiphertextLen(size_t clearLen) {
    return kBlockLen * (clearLen / kBlockLen) + kIvLen + kBlockLen + kMacLen;
  }

  // One pass over the concatenation of `pieces` (the clear text) into `out`, which must be
  // exactly CiphertextLen(total) bytes: IV, AES-256-CBC blocks with PKCS#7 padding,
  // HMAC-SHA-256. The pieces are read in place, never copied as a whole. On failure the
  // contents of `out` are unspecified (they hold no clear text).
  Result<void> EncryptTo(std::span<const ByteView> pieces, std::span<uint8_t> out) const;

  // The same for a clear text that arrives piece by piece, the ciphertext appended to an
  // output as it goes (a text made while it is encrypted). At most one block of clear text is
  // held, and wiped. Not shareable between threads.
  //
  //   VOXIL_ASSIGN_OR_RETURN(SymKey::Sealer sealer, key.Seal(ciphertext));
  //   VOXIL_TRY(sealer.Add(piece));  // as often as there are pieces
  //   VOXIL_TRY(sealer.Finish());    // the last block and the MAC
  class Sealer {
   public:
    Result<void> Add(ByteView piece);
    Result<void> Finish();

    Sealer(Sealer&&) noexcept;
    Sealer& operator=(Sealer&&) noexcept;
    ~Sealer();

   private:
    friend class SymKey;
    struct State;
    explicit Sealer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  // A sealer under a fresh IV appending to `out` (the IV first).
  Result<Sealer> Seal(Bytes& out) const;

  // Verifies the MAC, then decrypts into `out` (at least ciphertext.size() - 48 bytes);
  // returns the clear length. Checks come in the order of Decrypt. On failure `out` holds no
  // clear text (whatever was decrypted before a padding error is wiped). `out` must not
  // overlap `ciphertext`, except that it may start exactly at its body (ciphertext.data() +
  // kIvLen): a block decrypted onto itself is the one overlap AES-CBC allows.
  Result<size_t> DecryptTo(ByteView ciphertext, std::span<uint8_t> out) const;

  // Verifies the MAC, then decrypts the body of `ciphertext` where it lies, with no buffer of
  // its own. Returns the clear text: the first bytes of the body, kIvLen bytes into
  // `ciphertext` (the IV before it and the padding and MAC after it stay in place). Checks and
  // errors are those of Decrypt, in its order. On failure `ciphertext` holds no clear text: it
  // is untouched when the failure comes before decryption, and its body is wiped when the
  // padding turns out wrong.
  Result<std::span<uint8_t>> DecryptInPlace(std::span<uint8_t> ciphertext) const;

  // For a clear text read in pieces, each decrypted straight to where the caller wants it:
  // verifies the MAC, then the padding (decrypting the last block only), with the checks and
  // errors of Decrypt in its order, and returns the clear text's length. Nothing else is
  // decrypted; DecryptPiece then reads the clear text.
  Result<size_t> VerifyForPieces(ByteView ciphertext) const;

  // Decrypts bytes [offset, offset + out.size()) of the clear text of `ciphertext`, which
  // VerifyForPieces has accepted, into `out` (which must not overlap `ciphertext`). Any
  // range of the clear text may be read, in any order: CBC needs only the block before.
  Result<void> DecryptPiece(ByteView ciphertext, size_t offset, std::span<uint8_t> out) const;

  SymKey(const SymKey&) = delete;
  SymKey& operator=(const SymKey&) = delete;

 private:
  friend struct internal::KeyAccess;
  SymKey(ByteView hmacKey, ByteView encryptionKey);

  Result<void> encryptWithIV(ByteView iv, std::span<const ByteView> pieces,
                             std::span<uint8_t> out) const;
  // The checks of Decrypt before anything is decrypted: key sizes, length, MAC, body length.
  Result<void> checkBeforeDecryption(ByteView ciphertext) const;

  SecureBytes hmacKey_;
  SecureBytes encryptionKey_;
};

}  // namespace voxil::symmetric_key

#endif  // VOXIL_SYMMETRIC_KEY_SYM_KEY_H_
