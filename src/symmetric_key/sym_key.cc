/*
 * Implements SymKey's encrypt-then-MAC scheme: AES-256-CBC with PKCS#7 padding, then HMAC-SHA-256
 * over the IV and the ciphertext, laid out as IV, body, tag. Encrypt, EncryptTo, Seal and the
 * KeyAccess helpers all drive the private Stream class, which takes clear text in pieces and asks
 * a room callback where each run of output goes. Sealer keeps one Stream alive between calls.
 * Decryption goes through checkBeforeDecryption, which checks key sizes, length and the tag before
 * any block is decrypted; DecryptPiece checks only lengths.
 */
#include "symmetric_key/sym_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "symmetric_key/internal.h"
#include "utils/random.h"

namespace voxil::symmetric_key {
namespace {

using internal::AesCbc;
using internal::HmacSha256;

// Encryption runs in slices so that each slice is MACed while it is still in cache.
constexpr size_t kSlice = size_t{64} * 1024;

// Encrypts whole blocks from `in` to `out` slice by slice, MACing each encrypted slice.
Result<void> EncryptBlocks(AesCbc& aes, HmacSha256& mac, ByteView in, uint8_t* out) {
  // Each slice is encrypted into out and then MACed from out, so the tag covers ciphertext, not
  // clear text.
  for (size_t off = 0; off < in.size(); off += kSlice) {
    const size_t n = std::min(kSlice, in.size() - off);
    VOXIL_TRY(aes.Update(in.subspan(off, n), out + off));
    VOXIL_TRY(mac.Update(ByteView(out + off, n)));
  }
  return Ok();
}

// The encryption of a clear text given in pieces: the IV first, then the blocks as they are
// completed, then the padded last block and the MAC. `room(n)` gives where the next n bytes
// of ciphertext go. Pieces need not end on block boundaries: the bytes of an unfinished block
// wait in `carry` (clear text, wiped) until the next piece completes it.
class Stream {
 public:
  template <class Room>
  static Result<Stream> Start(ByteView iv, ByteView encryptionKey, ByteView hmacKey, Room&& room) {
    VOXIL_ASSIGN_OR_RETURN(auto aes, AesCbc::New(iv, encryptionKey, true));
    VOXIL_ASSIGN_OR_RETURN(auto mac, HmacSha256::New(hmacKey));
    // The IV is both the first output bytes and the first MAC input, so the tag binds it to the
    // body.
    std::memcpy(room(iv.size()), iv.data(), iv.size());
    VOXIL_TRY(mac.Update(iv));
    return Stream(std::move(aes), std::move(mac));
  }

  template <class Room>
  Result<void> Add(ByteView piece, Room&& room) {
    if (piece.empty()) return Ok();  // its data() may be null, which memcpy must not see
    if (carry_.len > 0) {
      // Example: with 10 bytes waiting and a 30-byte piece, 6 bytes complete the carried block,
      // which is then encrypted. Of the remaining 24 bytes, 16 are encrypted at once and 8 wait in
      // the carry.
      const size_t take = std::min(SymKey::kBlockLen - carry_.len, piece.size());
      std::memcpy(carry_.bytes.data() + carry_.len, piece.data(), take);
      carry_.len += take;
      piece = piece.subspan(take);
      // A piece too short to complete the block only grows the carry, and nothing is written.
      if (carry_.len < SymKey::kBlockLen) return Ok();
      VOXIL_TRY(EncryptBlocks(aes_, mac_, carry_.bytes, room(SymKey::kBlockLen)));
      carry_.len = 0;
    }
    const size_t whole = piece.size() / SymKey::kBlockLen * SymKey::kBlockLen;
    if (whole > 0) VOXIL_TRY(EncryptBlocks(aes_, mac_, piece.first(whole), room(whole)));
    // At most 15 bytes remain here, and they always fit in the carry.
    std::memcpy(carry_.bytes.data(), piece.data() + whole, piece.size() - whole);
    carry_.len = piece.size() - whole;
    return Ok();
  }

  template <class Room>
  Result<void> Finish(Room&& room) {
    // The carry holds 0 to 15 bytes, so padding to 16 always gives exactly one block, which
    // matches room(kBlockLen). An empty carry becomes a full block of padding.
    VOXIL_ASSIGN_OR_RETURN(auto last, internal::pkcs7Pad(ByteView(carry_.bytes).first(carry_.len),
                                                         static_cast<int>(SymKey::kBlockLen)));
    const Result<void> lastDone = EncryptBlocks(aes_, mac_, last, room(SymKey::kBlockLen));
    // The buffer is wiped before the result is checked, so the padded clear text is also cleared
    // on the failure path.
    OPENSSL_cleanse(last.data(), last.size());
    VOXIL_TRY(lastDone);
    VOXIL_ASSIGN_OR_RETURN(auto tag, mac_.Final());
    std::memcpy(room(tag.size()), tag.data(), tag.size());
    return Ok();
  }

 private:
  Stream(AesCbc aes, HmacSha256 mac) : aes_(std::move(aes)), mac_(std::move(mac)) {}

  struct Carry {
    std::array<uint8_t, SymKey::kBlockLen> bytes{};
    size_t len = 0;
    Carry() = default;
    // Moving copies the bytes and wipes the source, so a moved-from Stream keeps no clear text.
    Carry(Carry&& other) noexcept : bytes(other.bytes), len(other.len) { other.Wipe(); }
    Carry& operator=(Carry&& other) noexcept {
      bytes = other.bytes;
      len = other.len;
      other.Wipe();
      return *this;
    }
    ~Carry() { Wipe(); }
    void Wipe() noexcept {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      len = 0;
    }
  };

  AesCbc aes_;
  HmacSha256 mac_;
  Carry carry_;
};

}  // namespace

// Copies both halves into the key's own vectors without checking their lengths; the encryption and
// decryption paths check the sizes instead.
SymKey::SymKey(ByteView hmacKey, ByteView encryptionKey)
    : hmacKey_(hmacKey.begin(), hmacKey.end()),
      encryptionKey_(encryptionKey.begin(), encryptionKey.end()) {}

Result<std::shared_ptr<const SymKey>> SymKey::Generate() {
  SecureBytes raw(kEncodedLen);
  VOXIL_TRY(utils::FillRandom(raw));
  ByteView all(raw);
  // The first half becomes the AES key, the second the HMAC key.
  return std::shared_ptr<const SymKey>(new SymKey(all.subspan(kKeyLen), all.first(kKeyLen)));
}

// The HMAC key comes from the first kKeyLen bytes and the encryption key from the rest, which is
// the order Encode writes them in.
Result<std::shared_ptr<const SymKey>> SymKey::Decode(ByteView encoded) {
  if (encoded.size() != kEncodedLen) return ErrorDecodeInvalidLength.Wrap();
  return std::shared_ptr<const SymKey>(
      new SymKey(encoded.first(kKeyLen), encoded.subspan(kKeyLen)));
}

SecureBytes SymKey::Encode() const {
  SecureBytes out;
  out.reserve(hmacKey_.size() + encryptionKey_.size());
  out.insert(out.end(), hmacKey_.begin(), hmacKey_.end());
  out.insert(out.end(), encryptionKey_.begin(), encryptionKey_.end());
  return out;
}

Result<Bytes> SymKey::Encrypt(ByteView clear) const {
  const ByteView pieces[] = {clear};
  Bytes out(CiphertextLen(clear.size()));
  VOXIL_TRY(EncryptTo(pieces, out));
  return out;
}

Result<void> SymKey::EncryptTo(std::span<const ByteView> pieces, std::span<uint8_t> out) const {
  // Keys built by KeyAccess::Make may have any length, so each encryption path checks the size.
  if (hmacKey_.size() != kKeyLen || encryptionKey_.size() != kKeyLen) {
    return ErrorEncryptInvalidKeySize.Wrap();
  }
  std::array<uint8_t, kIvLen> iv;
  VOXIL_TRY(utils::FillRandom(iv));
  VOXIL_TRY(encryptWithIV(iv, pieces, out));
  return Ok();
}

Result<void> SymKey::encryptWithIV(ByteView iv, std::span<const ByteView> pieces,
                                   std::span<uint8_t> out) const {
  // The check is repeated here because KeyAccess calls this method directly, without going through
  // EncryptTo.
  if (hmacKey_.size() != kKeyLen || encryptionKey_.size() != kKeyLen) {
    return ErrorEncryptInvalidKeySize.Wrap();
  }
  size_t total = 0;
  for (ByteView p : pieces) total += p.size();
  // Stream writes the IV, the whole blocks, one padded block and the tag through room without
  // bounds checks, so the size must be exact. Example: 20 clear bytes need kIvLen + 16 + 16 +
  // kMacLen.
  if (out.size() != CiphertextLen(total)) {
    return Error::Plain("ciphertext buffer has " + std::to_string(out.size()) + " bytes, " +
                        std::to_string(CiphertextLen(total)) + " needed");
  }
  uint8_t* dst = out.data();
  // Hands out consecutive regions of out, and the calls come in output order, so the ciphertext is
  // laid down from front to back.
  auto room = [&dst](size_t n) {
    uint8_t* at = dst;
    dst += n;
    return at;
  };
  VOXIL_ASSIGN_OR_RETURN(Stream stream, Stream::Start(iv, encryptionKey_, hmacKey_, room));
  for (ByteView piece : pieces) VOXIL_TRY(stream.Add(piece, room));
  return stream.Finish(room);
}

struct SymKey::Sealer::State {
  Stream stream;
  Bytes* out;
  // Appends n bytes and returns their start. A resize may move the vector, so each returned
  // pointer is used before the next call.
  uint8_t* Room(size_t n) {
    const size_t at = out->size();
    out->resize(at + n);
    return out->data() + at;
  }
};

SymKey::Sealer::Sealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
SymKey::Sealer::Sealer(Sealer&&) noexcept = default;
SymKey::Sealer& SymKey::Sealer::operator=(Sealer&&) noexcept = default;
SymKey::Sealer::~Sealer() = default;

Result<void> SymKey::Sealer::Add(ByteView piece) {
  if (!state_) return Error::Plain("sealer already finished");
  return state_->stream.Add(piece, [this](size_t n) { return state_->Room(n); });
}

Result<void> SymKey::Sealer::Finish() {
  if (!state_) return Error::Plain("sealer already finished");
  // state_ is reset whether or not Finish succeeds, so any later Add or Finish reports the sealer
  // as already finished.
  Result<void> done = state_->stream.Finish([this](size_t n) { return state_->Room(n); });
  state_.reset();
  return done;
}

// The ciphertext is appended after whatever out already holds, beginning with the IV at once. The
// Sealer keeps a pointer to out, so out must outlive it.
Result<SymKey::Sealer> SymKey::Seal(Bytes& out) const {
  if (hmacKey_.size() != kKeyLen || encryptionKey_.size() != kKeyLen) {
    return ErrorEncryptInvalidKeySize.Wrap();
  }
  std::array<uint8_t, kIvLen> iv;
  VOXIL_TRY(utils::FillRandom(iv));
  auto room = [&out](size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
  };
  VOXIL_ASSIGN_OR_RETURN(Stream stream, Stream::Start(iv, encryptionKey_, hmacKey_, room));
  return Sealer(std::make_unique<Sealer::State>(Sealer::State{std::move(stream), &out}));
}

// A ciphertext no longer than the IV plus the tag gets an empty buffer, and DecryptTo refuses it
// by length before it checks the buffer size.
Result<Bytes> SymKey::Decrypt(ByteView ciphertext) const {
  // The clear text is at most the body's length; DecryptTo checks everything else first.
  Bytes out(ciphertext.size() > kIvLen + kMacLen ? ciphertext.size() - kIvLen - kMacLen : 0);
  VOXIL_ASSIGN_OR_RETURN(size_t n, DecryptTo(ciphertext, out));
  out.resize(n);
  return out;
}

Result<void> SymKey::checkBeforeDecryption(ByteView ciphertext) const {
  if (hmacKey_.size() != kKeyLen || encryptionKey_.size() != kKeyLen) {
    return ErrorDecryptInvalidKeySize.Wrap();
  }
  if (ciphertext.size() < kIvLen + kMacLen) return ErrorDecryptCipherTooShort.Wrap();

  // The tag is compared in constant time over everything except the tag, before any decryption;
  // only after that is the body length checked.
  const ByteView signed_ = ciphertext.first(ciphertext.size() - kMacLen);
  const ByteView tag = ciphertext.last(kMacLen);
  VOXIL_ASSIGN_OR_RETURN(auto expected, internal::calculateHMAC(hmacKey_, signed_));
  if (CRYPTO_memcmp(expected.data(), tag.data(), kMacLen) != 0) {
    return ErrorDecryptMacMismatch.Wrap();
  }
  const size_t bodyLen = signed_.size() - kIvLen;
  if (bodyLen == 0 || bodyLen % kBlockLen != 0) {
    return ErrorUnpadInvalidDataLen.AddDetails(std::to_string(bodyLen)).Wrap();
  }
  return Ok();
}

Result<size_t> SymKey::VerifyForPieces(ByteView ciphertext) const {
  VOXIL_TRY(checkBeforeDecryption(ciphertext));
  // In CBC a block decrypts from itself and the ciphertext block before it, so only the last block
  // is decrypted to read its padding. Example: a 48-byte body uses body bytes 16 to 31 as IV, and
  // a last block that unpads to 5 bytes gives 32 + 5 = 37.
  const ByteView body = ciphertext.subspan(kIvLen, ciphertext.size() - kIvLen - kMacLen);
  // The last block's chaining value is the block before it (the IV for a one-block body).
  const ByteView iv = body.size() == kBlockLen ? ciphertext.first(kIvLen)
                                               : body.subspan(body.size() - 2 * kBlockLen, kIvLen);
  uint8_t last[kBlockLen];
  VOXIL_ASSIGN_OR_RETURN(auto aes, internal::AesCbc::New(iv, encryptionKey_, false));
  Result<void> decrypted = aes.Update(body.last(kBlockLen), last);
  Result<ByteView> unpadded =
      decrypted.ok() ? internal::pkcs7Unpad(ByteView(last), static_cast<int>(kBlockLen))
                     : Result<ByteView>(decrypted.error());
  const size_t lastLen = unpadded.ok() ? unpadded->size() : 0;
  OPENSSL_cleanse(last, sizeof last);
  if (!unpadded.ok()) return std::move(unpadded).error().Wrap();
  return body.size() - kBlockLen + lastLen;
}

Result<void> SymKey::DecryptPiece(ByteView ciphertext, size_t offset,
                                  std::span<uint8_t> out) const {
  // Checks lengths only, not the tag or the padding; VerifyForPieces is the call that checks
  // those. The offset and size count body bytes, padding included.
  if (ciphertext.size() < kIvLen + kMacLen) return ErrorDecryptCipherTooShort.Wrap();
  const ByteView body = ciphertext.subspan(kIvLen, ciphertext.size() - kIvLen - kMacLen);
  if (body.size() % kBlockLen != 0 || offset > body.size() || out.size() > body.size() - offset) {
    return Error::Plain("piece beyond the clear text").Wrap();
  }
  if (out.empty()) return Ok();
  size_t block = offset / kBlockLen;
  // Starting at block k needs ciphertext block k-1 as its chaining value, or the real IV when k is
  // 0.
  const ByteView iv =
      block == 0 ? ciphertext.first(kIvLen) : body.subspan((block - 1) * kBlockLen, kBlockLen);
  VOXIL_ASSIGN_OR_RETURN(auto aes, internal::AesCbc::New(iv, encryptionKey_, false));
  // Example: offset 20 with 40 bytes wanted. Block 1 goes through partial and gives its last 12
  // bytes, block 2 is decrypted straight into out, and 12 bytes come from block 3 through partial.
  // An aligned offset with fewer than 16 bytes wanted also takes the first branch.
  uint8_t* dst = out.data();
  size_t left = out.size();
  uint8_t partial[kBlockLen];
  Result<void> status = Ok();
  // A block cut by the start or the end of the piece goes through `partial`; whole blocks
  // are decrypted straight into `out`.
  if (const size_t skip = offset % kBlockLen; skip != 0 || left < kBlockLen) {
    status = aes.Update(body.subspan(block * kBlockLen, kBlockLen), partial);
    const size_t n = std::min(kBlockLen - skip, left);
    if (status.ok()) std::memcpy(dst, partial + skip, n);
    dst += n;
    left -= n;
    ++block;
  }
  if (const size_t whole = left / kBlockLen; status.ok() && whole > 0) {
    status = aes.Update(body.subspan(block * kBlockLen, whole * kBlockLen), dst);
    dst += whole * kBlockLen;
    left -= whole * kBlockLen;
    block += whole;
  }
  if (status.ok() && left > 0) {
    status = aes.Update(body.subspan(block * kBlockLen, kBlockLen), partial);
    if (status.ok()) std::memcpy(dst, partial, left);
  }
  OPENSSL_cleanse(partial, sizeof partial);
  // On failure the whole output is wiped, since it may hold part of a decryption.
  if (!status.ok()) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::move(status).error().Wrap();
  }
  return Ok();
}

Result<size_t> SymKey::DecryptTo(ByteView ciphertext, std::span<uint8_t> out) const {
  VOXIL_TRY(checkBeforeDecryption(ciphertext));
  const ByteView signed_ = ciphertext.first(ciphertext.size() - kMacLen);
  const ByteView iv = signed_.first(kIvLen);
  const ByteView body = signed_.subspan(kIvLen);
  // The buffer must hold the whole body, padding included, because the blocks are decrypted before
  // the padding is removed.
  if (out.size() < body.size()) {
    return Error::Plain("clear-text buffer has " + std::to_string(out.size()) + " bytes, " +
                        std::to_string(body.size()) + " needed");
  }

  VOXIL_ASSIGN_OR_RETURN(auto aes, AesCbc::New(iv, encryptionKey_, false));
  const Result<void> decrypted = aes.Update(body, out.data());
  if (!decrypted.ok()) {
    OPENSSL_cleanse(out.data(), body.size());
    return decrypted.error().Wrap();
  }
  // The clear text starts at out.data(), and the returned count leaves out the padding that
  // follows it.
  auto clear = internal::pkcs7Unpad(ByteView(out.data(), body.size()), static_cast<int>(kBlockLen));
  if (!clear.ok()) {
    // Wiping on failure leaves no decrypted bytes in the caller's buffer.
    OPENSSL_cleanse(out.data(), body.size());
    return std::move(clear).error().Wrap();
  }
  return clear->size();
}

Result<std::span<uint8_t>> SymKey::DecryptInPlace(std::span<uint8_t> ciphertext) const {
  // A ciphertext shorter than the IV gets an empty body here and is refused by DecryptTo
  // before the body is looked at.
  const std::span<uint8_t> body = ciphertext.subspan(std::min(kIvLen, ciphertext.size()));
  // The output span begins where the body does, so each block is decrypted onto itself, which
  // AesCbc allows. The IV and the tag sit outside this span and are never overwritten.
  VOXIL_ASSIGN_OR_RETURN(size_t n, DecryptTo(ciphertext, body));
  return body.first(n);
}

namespace internal {

std::shared_ptr<const SymKey> KeyAccess::Make(ByteView hmacKey, ByteView encryptionKey) {
  return std::shared_ptr<const SymKey>(new SymKey(hmacKey, encryptionKey));
}

Result<Bytes> KeyAccess::EncryptWithIV(const SymKey& key, ByteView iv, ByteView clear) {
  const ByteView pieces[] = {clear};
  return EncryptPiecesWithIV(key, iv, pieces);
}

Result<Bytes> KeyAccess::EncryptPiecesWithIV(const SymKey& key, ByteView iv,
                                             std::span<const ByteView> pieces) {
  // The IV length is checked here because it comes from the caller rather than from FillRandom.
  if (iv.size() != SymKey::kIvLen) return Error::Plain("the IV must be 16 bytes");
  size_t total = 0;
  for (ByteView p : pieces) total += p.size();
  Bytes out(SymKey::CiphertextLen(total));
  VOXIL_TRY(key.encryptWithIV(iv, pieces, out));
  return out;
}

}  // namespace internal
}  // namespace voxil::symmetric_key
