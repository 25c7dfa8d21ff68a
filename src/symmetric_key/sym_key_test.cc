/*
 * Tests SymKey's ciphertext format and every entry point to it, mostly under a key and IV fixed
 * through internal::KeyAccess so results can be compared byte for byte with known vectors. The
 * helpers build inputs: Range and Hex make byte strings, and Authenticated wraps any body in a
 * valid MAC so a test can reach the checks that come after MAC verification. The tests cover
 * encoding, sizes and failure order (key size, then length, then MAC, then body length, then
 * padding). They also check that the piecewise, sealing, in-place and piece-reading paths agree
 * with Encrypt and Decrypt, and they test the PKCS#7 helpers directly.
 */
#include "symmetric_key/sym_key.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "symmetric_key/internal.h"

namespace voxil::symmetric_key {
namespace {

using internal::KeyAccess;

// Counts up from `from`, one byte per position, stopping before `to`; e.g. Range(0xa0, 0xb0) is
// the 16 bytes 0xa0..0xaf used as the IV.
Bytes Range(int from, int to) {
  Bytes b(to - from);
  std::iota(b.begin(), b.end(), static_cast<uint8_t>(from));
  return b;
}

// Reads two hex digits per byte; the loop condition drops a trailing odd digit, so an odd-length
// string loses its last character.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fixed material for the known-answer vectors: AES key 0x40..0x5f, HMAC key 0x60..0x7f,
// IV 0xa0..0xaf. The vectors were made with `openssl enc -aes-256-cbc -K .. -iv ..` (its own
// PKCS#7 padding) and Python's hmac over IV + ciphertext.
const Bytes kAesKey = Range(0x40, 0x60);
const Bytes kHmacKey = Range(0x60, 0x80);
const Bytes kIv = Range(0xa0, 0xb0);
constexpr std::string_view kFox = "The quick brown fox jumps over the lazy dog";
const Bytes kFoxVector = Hex(
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf080c31829b538c079e8f06a5bf748789ae8c022cc331ad21e6b204b5acc6"
    "37d0b235c03f08c3d17ebe8398911dbe477e27546ea3e051f8bd69ddf2a5dfae916421959e93d557ae1c37ae2902"
    "92fe946c");
const Bytes kEmptyVector = Hex(
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf4afea6c0f81de087b6b99f7c191a3ec48ea0a90131c848bbbafa8d2e3a34"
    "c3c77570b676567d427908a0341a84561b57");

// Builds the key straight from the two fixed halves, with the HMAC key first as in the encoding.
std::shared_ptr<const SymKey> FixedKey() { return KeyAccess::Make(kHmacKey, kAesKey); }

// A ciphertext with a valid MAC around an arbitrary (already encrypted or raw) body.
Bytes Authenticated(ByteView iv, ByteView body) {
  // The MAC covers the IV followed by the body, as in the format, and uses kHmacKey, so only keys
  // built from kHmacKey accept the result.
  Bytes signed_ = Concat({iv, body});
  auto mac = internal::calculateHMAC(kHmacKey, signed_);
  EXPECT_TRUE(mac.ok());
  return Concat({signed_, *mac});
}

std::string ErrorText(const Error& e) { return e.Text(); }

// EncryptWithIV is used because Encrypt draws a fresh IV. The empty case gives 64 bytes: a 16-byte
// IV, one full padding block and a 32-byte MAC.
TEST(SymKeyTest, MatchesKnownAnswerVectors) {
  auto key = FixedKey();
  const std::pair<std::string_view, const Bytes*> cases[] = {{kFox, &kFoxVector},
                                                             {"", &kEmptyVector}};
  for (const auto& [clear, vector] : cases) {
    auto ct = KeyAccess::EncryptWithIV(*key, kIv, AsBytes(clear));
    ASSERT_TRUE(ct.ok()) << ErrorText(ct.error());
    EXPECT_EQ(*ct, *vector) << clear;
    auto back = key->Decrypt(*vector);
    ASSERT_TRUE(back.ok()) << ErrorText(back.error());
    EXPECT_EQ(AsText(*back), clear);
  }
}

TEST(SymKeyTest, EncodeIsHmacKeyThenAesKeyAndDecodeInverts) {
  auto key = FixedKey();
  SecureBytes enc = key->Encode();
  // Encode must lay out the HMAC key before the AES key.
  EXPECT_EQ(Bytes(enc.begin(), enc.end()), Concat({kHmacKey, kAesKey}));

  // Decode takes the HMAC key from the first half: the decoded key opens the vector.
  auto decoded = SymKey::Decode(Concat({kHmacKey, kAesKey}));
  ASSERT_TRUE(decoded.ok());
  auto clear = (*decoded)->Decrypt(kFoxVector);
  ASSERT_TRUE(clear.ok()) << ErrorText(clear.error());
  EXPECT_EQ(AsText(*clear), kFox);
  // With the halves swapped the MAC no longer verifies.
  auto swapped = SymKey::Decode(Concat({kAesKey, kHmacKey}));
  ASSERT_TRUE(swapped.ok());
  EXPECT_TRUE((*swapped)->Decrypt(kFoxVector).error().Is(ErrorDecryptMacMismatch));
}

TEST(SymKeyTest, DecodeRefusesOtherLengths) {
  // Lengths on both sides of 64, plus empty and double, all give the same error and text.
  for (size_t n : {0, 32, 63, 65, 128}) {
    auto r = SymKey::Decode(Bytes(n, 7));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_TRUE(r.error().Is(ErrorDecodeInvalidLength));
    EXPECT_EQ(r.error().Text(), "can't decode SymKey, invalid length");
  }
}

TEST(SymKeyTest, GeneratedKeysRoundTripThroughEncode) {
  auto a = SymKey::Generate();
  auto b = SymKey::Generate();
  ASSERT_TRUE(a.ok() && b.ok());
  SecureBytes encA = (*a)->Encode();
  EXPECT_EQ(encA.size(), 64u);
  // Two generated keys must differ; the round trip then shows Decode(Encode()) rebuilds the same
  // key material.
  EXPECT_NE(encA, (*b)->Encode());
  auto again = SymKey::Decode(encA);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->Encode(), encA);
}

TEST(SymKeyTest, CiphertextSizesAndFreshIvs) {
  auto key = SymKey::Generate();
  ASSERT_TRUE(key.ok());
  // CiphertextLen(n) = 16 * (n / 16) + 64. For example, 15 gives 0 + 64 = 64, 16 gives 16 + 64 =
  // 80, and 1000 gives 992 + 64 = 1056, because a full block of padding follows a clear text that
  // fills its blocks.
  const std::pair<size_t, size_t> sizes[] = {{0, 64},  {1, 64},  {15, 64}, {16, 80},
                                             {17, 80}, {31, 80}, {32, 96}, {1000, 1056}};
  for (const auto& [clearLen, ctLen] : sizes) {
    Bytes clear(clearLen, 0x33);
    auto ct1 = (*key)->Encrypt(clear);
    auto ct2 = (*key)->Encrypt(clear);
    ASSERT_TRUE(ct1.ok() && ct2.ok());
    EXPECT_EQ(ct1->size(), ctLen) << clearLen;
    EXPECT_EQ(SymKey::CiphertextLen(clearLen), ctLen);
    EXPECT_NE(*ct1, *ct2) << "the IV must be fresh for every encryption";
    for (const Bytes* ct : {&*ct1, &*ct2}) {
      auto back = (*key)->Decrypt(*ct);
      ASSERT_TRUE(back.ok()) << ErrorText(back.error());
      EXPECT_EQ(*back, clear);
    }
  }
}

TEST(SymKeyTest, EmptyClearTextIsOneFullPaddingBlock) {
  auto key = FixedKey();
  // Decrypting only the first body block, with kIv as the chaining value, shows that an empty
  // clear text becomes sixteen bytes each equal to 16.
  auto ct = KeyAccess::EncryptWithIV(*key, kIv, {});
  ASSERT_TRUE(ct.ok());
  auto block = internal::aesDecrypt(kIv, kAesKey, ByteView(*ct).subspan(16, 16));
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(*block, Bytes(16, 16));
}

TEST(SymKeyTest, EveryFlippedBitFailsTheMac) {
  auto key = FixedKey();
  // Flips each bit of the 64-byte vector, IV and MAC bits included. Every flip must give a MAC
  // mismatch, never a padding error, so the MAC is checked before anything is decrypted.
  for (size_t bit = 0; bit < kEmptyVector.size() * 8; ++bit) {
    Bytes ct = kEmptyVector;
    ct[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    auto r = key->Decrypt(ct);
    ASSERT_FALSE(r.ok()) << bit;
    ASSERT_TRUE(r.error().Is(ErrorDecryptMacMismatch)) << bit << ": " << r.error().Text();
  }
}

TEST(SymKeyTest, WrongKeyFailsTheMac) {
  auto other = SymKey::Generate();
  ASSERT_TRUE(other.ok());
  auto r = (*other)->Decrypt(kFoxVector);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "macs do not match");
}

TEST(SymKeyTest, DecryptLengthChecks) {
  auto key = FixedKey();
  struct Case {
    const char* name;
    Bytes ciphertext;
    std::string text;
  };
  // A text shorter than 48 bytes (IV plus MAC) fails before the MAC is read. At 48 bytes or more
  // the MAC is checked first, and only then must the body be a non-empty multiple of 16; e.g. a
  // 24-byte body fails with "invalid data length : 24".
  const Case cases[] = {
      // Too short is decided before the MAC is looked at, so these carry none.
      {"47 bytes", Bytes(47, 0), "ciphertext is too short"},
      {"empty", Bytes(), "ciphertext is too short"},
      {"48 bytes, MAC over the IV alone", Authenticated(kIv, {}), "invalid data length : 0"},
      {"24-byte body", Authenticated(kIv, Bytes(24, 1)), "invalid data length : 24"},
      {"1-byte body", Authenticated(kIv, Bytes(1, 1)), "invalid data length : 1"},
  };
  for (const Case& c : cases) {
    auto r = key->Decrypt(c.ciphertext);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.text) << c.name;
  }
  EXPECT_TRUE(key->Decrypt(Authenticated(kIv, {})).error().Is(ErrorUnpadInvalidDataLen));
  EXPECT_TRUE(key->Decrypt(Bytes(47, 0)).error().Is(ErrorDecryptCipherTooShort));
  // A 48-byte text with a wrong MAC is a MAC failure, not a length failure.
  EXPECT_TRUE(key->Decrypt(Bytes(48, 0)).error().Is(ErrorDecryptMacMismatch));
}

TEST(SymKeyTest, BadPaddingUnderAValidMac) {
  auto key = FixedKey();
  // Each body is raw AES-CBC of two blocks with no padding added, so the MAC passes and the
  // unpadder sees the chosen last byte. Pad counts 0 and 17 fall outside 1..16, while a count of 3
  // fails on byte 29, which holds 5.
  Bytes lastZero(32, 5);
  lastZero.back() = 0;
  Bytes lastTooBig(32, 5);
  lastTooBig.back() = 17;
  Bytes mixed(32, 5);
  mixed.back() = 3;  // claims three pad bytes; the byte before the last is 5
  mixed[30] = 3;
  const std::pair<Bytes, Error*> cases[] = {
      {lastZero, &ErrorUnpadInvalidPadLen},
      {lastTooBig, &ErrorUnpadInvalidPadLen},
      {mixed, &ErrorUnpadInvalidPad},
  };
  for (const auto& [clearBlocks, want] : cases) {
    auto body = internal::aesEncrypt(kIv, kAesKey, clearBlocks);
    ASSERT_TRUE(body.ok());
    auto r = key->Decrypt(Authenticated(kIv, *body));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(*want)) << r.error().Text();
    EXPECT_EQ(r.error().Text(), want->Text());

    // DecryptTo leaves no clear text behind after a padding failure.
    Bytes out(clearBlocks.size(), 0xee);
    auto n = key->DecryptTo(Authenticated(kIv, *body), out);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(out, Bytes(out.size(), 0));
  }
}

// For each malformed key, every entry point must report the key size before looking at its input.
TEST(SymKeyTest, OddKeySizesAreRefusedBeforeAnythingElse) {
  const std::pair<Bytes, Bytes> keys[] = {
      {Bytes(31, 1), Bytes(32, 2)}, {Bytes(32, 1), Bytes(33, 2)}, {Bytes(), Bytes()}};
  for (const auto& [hmacKey, aesKey] : keys) {
    auto key = KeyAccess::Make(hmacKey, aesKey);
    auto enc = key->Encrypt(AsBytes("x"));
    ASSERT_FALSE(enc.ok());
    EXPECT_TRUE(enc.error().Is(ErrorEncryptInvalidKeySize));
    EXPECT_EQ(enc.error().Text(), "encrypt invalid key size");
    // Even a ciphertext that is too short reports the key size first.
    for (const Bytes& ct : {Bytes(3, 0), kFoxVector}) {
      auto dec = key->Decrypt(ct);
      ASSERT_FALSE(dec.ok());
      EXPECT_EQ(dec.error().Text(), "decrypt invalid key size");
    }
    Bytes out(64);
    EXPECT_TRUE(key->DecryptTo(kFoxVector, out).error().Is(ErrorDecryptInvalidKeySize));
    const ByteView pieces[] = {AsBytes("x")};
    Bytes ct(64);
    EXPECT_TRUE(key->EncryptTo(pieces, ct).error().Is(ErrorEncryptInvalidKeySize));
  }
}

TEST(SymKeyTest, EncryptToOverPiecesEqualsEncryptOfTheConcatenation) {
  auto key = FixedKey();
  Bytes all(1000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  // Piece sizes that start, straddle and fill blocks in every way, including empty pieces.
  const std::vector<std::vector<size_t>> splits = {
      {},           {0},          {1},           {15, 1},         {16},     {5, 0, 7, 4, 1},
      {3, 3, 3, 3}, {17, 31},     {1, 1, 1, 29}, {512, 1, 15, 0}, {999, 1}, {7, 200, 33, 401, 359},
      {1000},       {0, 1000, 0},
  };
  for (const auto& split : splits) {
    size_t total = 0;
    std::vector<ByteView> pieces;
    for (size_t n : split) {
      pieces.emplace_back(all.data() + total, n);
      total += n;
    }
    ByteView clear(all.data(), total);
    // Under one IV the piecewise ciphertext is the one-piece ciphertext, byte for byte.
    auto whole = KeyAccess::EncryptWithIV(*key, kIv, clear);
    auto viaPieces = KeyAccess::EncryptPiecesWithIV(*key, kIv, pieces);
    ASSERT_TRUE(whole.ok() && viaPieces.ok());
    EXPECT_EQ(*viaPieces, *whole) << total;
    // And the public entry point, under a fresh IV, decrypts to the concatenation.
    Bytes out(SymKey::CiphertextLen(total));
    ASSERT_TRUE(key->EncryptTo(pieces, out).ok());
    auto back = key->Decrypt(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, Bytes(clear.begin(), clear.end()));

    // A sealer fed the same pieces appends, after what its output held, exactly the
    // ciphertext of the concatenation under the IV it drew.
    Bytes sealed = {0xee};
    auto sealer = key->Seal(sealed);
    ASSERT_TRUE(sealer.ok());
    for (ByteView piece : pieces) ASSERT_TRUE(sealer->Add(piece).ok());
    ASSERT_TRUE(sealer->Finish().ok());
    ASSERT_EQ(sealed.size(), 1 + SymKey::CiphertextLen(total));
    EXPECT_EQ(sealed[0], 0xee);
    auto same = KeyAccess::EncryptWithIV(*key, ByteView(sealed).subspan(1, SymKey::kIvLen), clear);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(Bytes(sealed.begin() + 1, sealed.end()), *same) << total;
    // After Finish the sealer refuses further pieces.
    EXPECT_FALSE(sealer->Add(ByteView(all).first(1)).ok());  // spent once finished
  }
}

TEST(SymKeyTest, BufferSizesAreChecked) {
  auto key = FixedKey();
  const ByteView pieces[] = {AsBytes("abc")};
  // Three clear bytes need exactly CiphertextLen(3) = 64 bytes, so one byte short or one byte over
  // is refused.
  Bytes small(63), large(65);
  EXPECT_FALSE(key->EncryptTo(pieces, small).ok());
  EXPECT_FALSE(key->EncryptTo(pieces, large).ok());

  // The 43-byte fox text has a 96-byte ciphertext and a 48-byte body. DecryptTo needs room for the
  // whole body, padding included, so 47 bytes fail and 48 succeed even though only 43 are
  // returned.
  Bytes out(47);  // the fox vector has a 48-byte body
  auto r = key->DecryptTo(kFoxVector, out);
  ASSERT_FALSE(r.ok());
  Bytes enough(48);
  auto n = key->DecryptTo(kFoxVector, enough);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, kFox.size());
  EXPECT_EQ(AsText(ByteView(enough).first(*n)), kFox);
}

TEST(SymKeyTest, DecryptInPlaceOpensTheKnownVectorWhereItLies) {
  auto key = FixedKey();
  Bytes buf = kFoxVector;
  auto clear = key->DecryptInPlace(buf);
  ASSERT_TRUE(clear.ok()) << ErrorText(clear.error());
  // The clear text is a view into `buf`, starting right after the IV.
  EXPECT_EQ(clear->data(), buf.data() + SymKey::kIvLen);
  EXPECT_EQ(AsText(*clear), kFox);
  // The IV and the MAC around the body are left as they were.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), kIv);
  EXPECT_EQ(Bytes(buf.end() - 32, buf.end()), Bytes(kFoxVector.end() - 32, kFoxVector.end()));
}

TEST(SymKeyTest, DecryptInPlaceAgreesWithDecrypt) {
  auto key = SymKey::Generate();
  ASSERT_TRUE(key.ok());
  // Sizes on both sides of the block edge, plus 3 MiB to run a large input through the in-place
  // path.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{3} << 20}) {
    Bytes clear(n);
    for (size_t i = 0; i < n; ++i) clear[i] = static_cast<uint8_t>(i * 29 + (i >> 9));
    auto ct = (*key)->Encrypt(clear);
    ASSERT_TRUE(ct.ok());
    Bytes buf = *ct;
    auto inPlace = (*key)->DecryptInPlace(buf);
    ASSERT_TRUE(inPlace.ok()) << n << ": " << ErrorText(inPlace.error());
    EXPECT_EQ(Bytes(inPlace->begin(), inPlace->end()), (*key)->Decrypt(*ct).value()) << n;
  }
}

// Any range of the clear text, read as a piece, is that range of what Decrypt returns.
TEST(SymKeyTest, PiecesAgreeWithDecrypt) {
  auto key = SymKey::Generate();
  ASSERT_TRUE(key.ok());
  // The last size, 2^20 + 7, ends partway into a block, so the final range reads from a block that
  // also holds padding.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{50},
                   (size_t{1} << 20) + 7}) {
    SCOPED_TRACE(n);
    Bytes clear(n);
    for (size_t i = 0; i < n; ++i) clear[i] = static_cast<uint8_t>(i * 29 + (i >> 9));
    const Bytes ct = (*key)->Encrypt(clear).value();
    Result<size_t> len = (*key)->VerifyForPieces(ct);
    ASSERT_TRUE(len.ok()) << ErrorText(len.error());
    ASSERT_EQ(*len, n);
    // Every range of the small ones; ranges around block edges of the large one.
    std::vector<std::pair<size_t, size_t>> ranges;
    // For small texts, every (offset, length) pair is tried, including empty ranges at the end.
    // For the large one, the ranges start, end or straddle block edges; e.g. {4095, 2} spans
    // blocks 255 and 256.
    if (n <= 50) {
      for (size_t off = 0; off <= n; ++off) {
        for (size_t m = 0; off + m <= n; ++m) ranges.emplace_back(off, m);
      }
    } else {
      ranges = {{0, n}, {1, n - 1}, {16, 4096}, {17, 31}, {n - 7, 7}, {n - 23, 23}, {4095, 2}};
    }
    for (auto [off, m] : ranges) {
      Bytes piece(m, 0xee);
      Result<void> r = (*key)->DecryptPiece(ct, off, piece);
      ASSERT_TRUE(r.ok()) << off << "+" << m;
      ASSERT_EQ(piece, Bytes(clear.begin() + static_cast<ptrdiff_t>(off),
                             clear.begin() + static_cast<ptrdiff_t>(off + m)))
          << off << "+" << m;
    }
    // A range past the last block is refused.
    Bytes beyond(2);
    // ct.size() - 48 is the body length. Starting one byte before its end and reading 2 bytes runs
    // past the body; e.g. for n = 0 the body is 16 bytes and the range is 15..17.
    EXPECT_FALSE((*key)->DecryptPiece(ct, ct.size() - 48 - 1, beyond).ok());
  }
}

// Every failure of Decrypt, in the same order, through DecryptInPlace; a failure before
// decryption leaves the buffer as it was, a padding failure leaves no clear text in it.
TEST(SymKeyTest, DecryptInPlaceFailsLikeDecrypt) {
  const std::shared_ptr<const SymKey> fixed = FixedKey();
  const std::shared_ptr<const SymKey> oddKey = KeyAccess::Make(Bytes(31, 1), Bytes(32, 2));
  // Two blocks of 5 whose last byte is the pad count, encrypted raw and wrapped in a valid MAC.
  auto badPadding = [](uint8_t last) {
    Bytes blocks(32, 5);
    blocks.back() = last;
    return Authenticated(kIv, internal::aesEncrypt(kIv, kAesKey, blocks).value());
  };
  Bytes flipped = kFoxVector;
  // Byte 20 lies in the body, past the 16-byte IV, so this case tests the MAC over the body rather
  // than over the IV.
  flipped[20] ^= 1;
  struct Case {
    const char* what;
    const SymKey* key;
    Bytes ciphertext;
    Error* want;
    bool decrypted;  // the failure comes after the body was decrypted
  } cases[] = {
      {"key of the wrong size", oddKey.get(), kFoxVector, &ErrorDecryptInvalidKeySize, false},
      {"wrong key size and too short", oddKey.get(), Bytes(3, 0), &ErrorDecryptInvalidKeySize,
       false},
      {"empty", fixed.get(), Bytes(), &ErrorDecryptCipherTooShort, false},
      {"shorter than the IV", fixed.get(), Bytes(9, 1), &ErrorDecryptCipherTooShort, false},
      {"47 bytes", fixed.get(), Bytes(47, 0), &ErrorDecryptCipherTooShort, false},
      {"48 bytes, wrong MAC", fixed.get(), Bytes(48, 0), &ErrorDecryptMacMismatch, false},
      {"flipped body bit", fixed.get(), flipped, &ErrorDecryptMacMismatch, false},
      {"MAC over the IV alone", fixed.get(), Authenticated(kIv, {}), &ErrorUnpadInvalidDataLen,
       false},
      {"24-byte body", fixed.get(), Authenticated(kIv, Bytes(24, 1)), &ErrorUnpadInvalidDataLen,
       false},
      {"pad count 0", fixed.get(), badPadding(0), &ErrorUnpadInvalidPadLen, true},
      {"pad count 17", fixed.get(), badPadding(17), &ErrorUnpadInvalidPadLen, true},
      {"pad bytes disagree", fixed.get(), badPadding(3), &ErrorUnpadInvalidPad, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto viaCopy = c.key->Decrypt(c.ciphertext);
    ASSERT_FALSE(viaCopy.ok());
    Bytes buf = c.ciphertext;
    auto inPlace = c.key->DecryptInPlace(buf);
    ASSERT_FALSE(inPlace.ok());
    EXPECT_TRUE(inPlace.error().Is(*c.want)) << inPlace.error().Text();
    EXPECT_EQ(inPlace.error().Text(), viaCopy.error().Text());
    // VerifyForPieces must fail with the same text as Decrypt for every case, and in the same
    // order.
    auto verified = c.key->VerifyForPieces(c.ciphertext);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().Text(), viaCopy.error().Text());
    // The body is everything between the 16-byte IV and the 32-byte MAC; after a padding failure
    // it must be all zeros.
    if (c.decrypted) {
      Bytes body(buf.begin() + 16, buf.end() - 32);
      EXPECT_EQ(body, Bytes(body.size(), 0));
    } else {
      EXPECT_EQ(buf, c.ciphertext);
    }
  }
}

TEST(Pkcs7Test, PadAndUnpad) {
  struct Case {
    size_t len;
    int block;
    size_t padded;
  };
  // The padded length is the next multiple of the block above len, so a full block is added when
  // len is already a multiple. For example, 16 with block 16 gives 32, 300 with block 255 gives
  // 510 (pad 210), and 5 with block 1 gives 6.
  for (const Case& c : {Case{0, 16, 16}, Case{1, 16, 16}, Case{15, 16, 16}, Case{16, 16, 32},
                        Case{5, 1, 6}, Case{7, 8, 8}, Case{300, 255, 510}}) {
    Bytes data(c.len, 0xab);
    auto padded = internal::pkcs7Pad(data, c.block);
    ASSERT_TRUE(padded.ok());
    ASSERT_EQ(padded->size(), c.padded);
    const uint8_t p = static_cast<uint8_t>(c.padded - c.len);
    EXPECT_EQ(Bytes(padded->begin() + c.len, padded->end()), Bytes(p, p));
    auto back = internal::pkcs7Unpad(*padded, c.block);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(Bytes(back->begin(), back->end()), data);
  }
}

TEST(Pkcs7Test, ErrorsInOrder) {
  // Padding block lengths outside 1..255 are refused; the text carries the value given.
  for (int n : {0, -1, 256}) {
    auto r = internal::pkcs7Pad(Bytes(4), n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "invalid padding block length : " + std::to_string(n));
  }
  Bytes badPad(16, 4);
  // Sixteen bytes of 4, with byte 12 changed to 5: the count of 4 covers bytes 12..15, so one of
  // them disagrees.
  badPad[12] = 5;
  Bytes zeroPad(16, 0);
  struct Case {
    Bytes data;
    int block;
    std::string text;
  };
  const Case cases[] = {
      // The block length is checked before the data.
      {Bytes(), 0, "invalid unpadding block length : 0"},
      {Bytes(16, 1), -3, "invalid unpadding block length : -3"},
      {Bytes(), 16, "invalid data length : 0"},
      {Bytes(17, 1), 16, "invalid data length : 17"},
      {zeroPad, 16, "invalid padding length"},
      {Bytes(16, 17), 16, "invalid padding length"},
      {badPad, 16, "invalid padding"},
  };
  for (const Case& c : cases) {
    auto r = internal::pkcs7Unpad(c.data, c.block);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // A full block of padding unpads to nothing.
  auto empty = internal::pkcs7Unpad(Bytes(16, 16), 16);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace voxil::symmetric_key
