/*
 * Exercises PublicKey from the fixed test keys: decoding key A and reading back its forms,
 * refusing keys of other algorithms with their kind, refusing malformed DER and unpadded base64,
 * checking PSS signatures (including from many threads at once), and the OAEP length limit. The
 * helpers assume every fixture is valid base64 and every key fixture decodes, so each test can
 * start straight from the key object.
 */
#include "asymkey/public_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asymkey/errors.h"
#include "asymkey/test_keys.h"
#include "utils/base64.h"

namespace voxil::asymkey {
namespace {

Bytes FromB64(std::string_view s) { return utils::Base64Decode(s).value(); }

// Goes through PublicKeyFromB64, so every test using key A also goes through base64 decoding and
// PublicKeyDecode.
std::shared_ptr<const PublicKey> KeyA() { return PublicKeyFromB64(test_keys::kKeyASPKI).value(); }

TEST(PublicKeyTest, DecodesSubjectPublicKeyInfo) {
  auto key = KeyA();
  EXPECT_EQ(key->Encode(), FromB64(test_keys::kKeyASPKI));
  EXPECT_EQ(key->ToB64(), test_keys::kKeyASPKI);
  EXPECT_EQ(key->GetHash(), test_keys::kKeyAHash);
  // A SHA-256 digest is 32 bytes, and padded base64 of 32 bytes is ceil(32 / 3) * 4 = 44
  // characters.
  EXPECT_EQ(key->GetHash().size(), 44u);
  EXPECT_EQ(key->BitLen(), 1024);
  // Size rounds the bit length up to whole bytes: (1024 + 7) / 8 = 128.
  EXPECT_EQ(key->Size(), 128u);
}

TEST(PublicKeyTest, RefusesOtherAlgorithmsWithTheirKind) {
  struct Case {
    std::string_view spki;
    std::string kind;
  } cases[] = {{test_keys::kEcP256SPKI, "EC"}, {test_keys::kEd25519SPKI, "ED25519"}};
  for (const auto& c : cases) {
    auto r = PublicKeyFromB64(c.spki);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorPublicKeyDecodeUnknownKeyType));
    // The expected text joins the error's own text and its details (the key's kind) with " : ".
    EXPECT_EQ(r.error().Text(), "PublicKeyDecode: unknown key type : " + c.kind);
  }
}

TEST(PublicKeyTest, RefusesMalformedInput) {
  Bytes trailing = FromB64(test_keys::kKeyASPKI);
  trailing.push_back(0);
  Bytes cut = FromB64(test_keys::kKeyASPKI);
  cut.pop_back();
  // Empty input, one zero byte too many, one byte too few, and a private key's DER: each must
  // fail, and none may be taken for a key of an unknown type.
  const Bytes inputs[] = {{}, trailing, cut, FromB64(test_keys::kKeyA) /* a private key */};
  for (const auto& in : inputs) {
    auto r = PublicKeyDecode(in);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().Is(ErrorPublicKeyDecodeUnknownKeyType)) << r.error().Text();
  }
  EXPECT_EQ(PublicKeyDecode(trailing).error().Text(),
            "PublicKeyDecode: trailing data after SubjectPublicKeyInfo");
}

TEST(PublicKeyTest, FromB64RequiresPadding) {
  // An RSA SPKI of 1024 bits needs no padding; this one does, and is refused for its kind
  // only once the base64 is read.
  std::string padded(test_keys::kEcP256SPKI);
  // The point of the test needs an input whose base64 ends in padding, so this is asserted first.
  ASSERT_EQ(padded.back(), '=');
  EXPECT_TRUE(PublicKeyFromB64(padded).error().Is(ErrorPublicKeyDecodeUnknownKeyType));
  while (padded.back() == '=') padded.pop_back();
  auto r = PublicKeyFromB64(padded);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().Is(ErrorPublicKeyDecodeUnknownKeyType));
}

TEST(PublicKeyTest, VerifiesASignatureWithAShortSaltMadeElsewhere) {
  auto key = KeyA();
  Bytes sig = FromB64(test_keys::kPSSSalt20);
  EXPECT_TRUE(key->Verify(AsBytes(test_keys::kPSSMessage), sig).ok());
}

TEST(PublicKeyTest, BadSignaturesFailWithThePlainVerificationError) {
  auto key = KeyA();
  Bytes sig = FromB64(test_keys::kPSSSalt20);
  std::string msg(test_keys::kPSSMessage);
  Bytes flippedSig = sig;
  // One bit flipped in the middle of the 128-byte signature, so the length check passes and only
  // the PSS check can reject it.
  flippedSig[60] ^= 0x01;
  std::string flippedMsg = msg;
  flippedMsg[0] ^= 0x01;
  // 127 and 129 bytes (and the empty signature below) are refused by Verify's length check before
  // OpenSSL sees them.
  Bytes shortSig(sig.begin() + 1, sig.end());
  Bytes longSig = sig;
  longSig.insert(longSig.begin(), 0);
  struct Case {
    std::string data;
    Bytes sig;
  } cases[] = {{msg, flippedSig}, {flippedMsg, sig}, {msg, shortSig},
               {msg, longSig},    {msg, {}},         {"", sig}};
  for (const auto& c : cases) {
    auto r = key->Verify(AsBytes(c.data), c.sig);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorVerification));
    EXPECT_EQ(r.error().Text(), "verification error");
    // Verify returns ErrorVerification itself, without Wrap, so no frame is added.
    EXPECT_TRUE(r.error().Frames().empty());  // returned as it is
  }
  // The refusal leaves nothing behind that would fail the next good check.
  EXPECT_TRUE(key->Verify(AsBytes(msg), sig).ok());
}

// Verifications share one prepared context per key: threads verifying good and bad
// signatures with one key at once must each get their own answer.
TEST(PublicKeyTest, ManyThreadsVerifyWithOneKey) {
  auto key = KeyA();
  const Bytes good = FromB64(test_keys::kPSSSalt20);
  Bytes bad = good;
  bad[10] ^= 0x80;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Alternates good and bad per iteration and offsets threads by t, so at any moment some
        // threads check good signatures while others check bad ones: thread 0 starts good, thread
        // 1 starts bad.
        bool useGood = (i + t) % 2 == 0;
        bool ok = key->Verify(AsBytes(test_keys::kPSSMessage), useGood ? good : bad).ok();
        // Counts every answer that differs from the expected one, from any thread; any shared
        // state leaking between verifications would show here.
        if (ok != useGood) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PublicKeyTest, EncryptRefusesDataTooLongForTheKey) {
  auto key = KeyA();
  // 82 bytes plus the 4 CRC bytes make 86, the OAEP-SHA-1 limit for a 128-byte modulus (128 - 2 *
  // 20 - 2); 83 bytes make 87 and must fail.
  auto ok = key->Encrypt(Bytes(128 - 46, 7));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  // An OAEP ciphertext is one modulus long.
  EXPECT_EQ(ok->size(), 128u);
  EXPECT_FALSE(key->Encrypt(Bytes(128 - 45, 7)).ok());
}

}  // namespace
}  // namespace voxil::asymkey
