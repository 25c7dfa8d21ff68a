/*
 * Tests the RSA private key against fixed keys and ciphertexts. It covers round trips of the
 * PKCS#8, base64, PKCS#1 and public forms; refusal of other algorithms and malformed input; OAEP
 * decryption with its CRC checks; PSS signing with the largest salt; generation; and prepared
 * encryptors and decryptors used from several threads. Helpers turn base64 fixtures into bytes and
 * copy SecureBytes into Bytes for comparison.
 */
#include "asymkey/private_key.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <string>
#include <thread>
#include <vector>

#include "asymkey/errors.h"
#include "asymkey/ossl.h"
#include "asymkey/test_keys.h"
#include "utils/base64.h"

namespace voxil::asymkey {
namespace {

Bytes FromB64(std::string_view s) { return utils::Base64Decode(s).value(); }

std::shared_ptr<const PrivateKey> KeyA() { return PrivateKeyFromB64(test_keys::kKeyA).value(); }

// Bytes 0 to 63, the plaintext that the kOAEP64 fixture decrypts to.
Bytes Range64() {
  Bytes b(64);
  for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Copies SecureBytes into Bytes so results compare directly with plain fixtures.
Bytes Plain(const SecureBytes& s) { return Bytes(s.begin(), s.end()); }

TEST(PrivateKeyTest, DecodesPKCS8AndGivesTheSameFormsBack) {
  auto key = KeyA();
  // The key encodes back to the exact input text, so the stored DER is byte for byte the fixture.
  EXPECT_EQ(key->ToB64(), test_keys::kKeyA);
  EXPECT_EQ(Plain(key->Encode()), FromB64(test_keys::kKeyA));
  // A 1024-bit key, so the 128-byte sizes in later tests follow from it.
  EXPECT_EQ(key->BitLen(), 1024);
  EXPECT_EQ(key->Public()->ToB64(), test_keys::kKeyASPKI);
  EXPECT_EQ(key->Public()->GetHash(), test_keys::kKeyAHash);
  auto pkcs1 = key->EncodePKCS1DER();
  ASSERT_TRUE(pkcs1.ok());
  EXPECT_EQ(Plain(*pkcs1), FromB64(test_keys::kKeyAPKCS1));
}

TEST(PrivateKeyTest, AcceptsMultiPrimeKeys) {
  // A three-prime key passes the consistency check, keeps its encoding, and both signs and
  // decrypts.
  auto key = PrivateKeyFromB64(test_keys::kKeyThreePrimes);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  EXPECT_EQ((*key)->ToB64(), test_keys::kKeyThreePrimes);
  auto sig = (*key)->Sign(AsBytes("three"));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE((*key)->Public()->Verify(AsBytes("three"), *sig).ok());
  auto ct = (*key)->Public()->Encrypt(Range64());
  ASSERT_TRUE(ct.ok());
  EXPECT_EQ(Plain((*key)->Decrypt(*ct).value()), Range64());
}

TEST(PrivateKeyTest, FromB64RequiresPadding) {
  std::string padded(test_keys::kKeyB);
  // The fixture ends in padding, so dropping one '=' leaves otherwise valid text that the decoder
  // must refuse.
  ASSERT_EQ(padded.back(), '=');
  EXPECT_TRUE(PrivateKeyFromB64(padded).ok());
  EXPECT_EQ(PrivateKeyFromB64(padded).value()->ToB64(), padded);
  padded.pop_back();
  EXPECT_FALSE(PrivateKeyFromB64(padded).ok());
  EXPECT_FALSE(PrivateKeyFromB64("").ok());
}

TEST(PrivateKeyTest, RefusesOtherAlgorithmsWithTheirKind) {
  struct Case {
    std::string_view der;
    std::string kind;
  } cases[] = {{test_keys::kEcP256, "EC"}, {test_keys::kEd25519, "ED25519"}};
  for (const auto& c : cases) {
    auto r = PrivateKeyFromB64(c.der);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorPrivateKeyDecodeUnknownKeyType));
    // The details follow the base message after " : ".
    EXPECT_EQ(r.error().Text(), "PrivateKeyDecode: unknown key type : " + c.kind);
  }
}

TEST(PrivateKeyTest, ParserRefusesPKCS1TrailingBytesAndInconsistentValues) {
  // A valid key plus one zero byte reaches the trailing-data check rather than a parse error.
  Bytes trailing = FromB64(test_keys::kKeyA);
  trailing.push_back(0);
  struct Case {
    std::string name;
    Bytes der;
    std::string error;
  } cases[] = {
      {"pkcs1", FromB64(test_keys::kKeyAPKCS1), ""},
      {"empty", {}, ""},
      {"spki", FromB64(test_keys::kKeyASPKI), ""},
      {"trailing", trailing, "PrivateKeyDecode: trailing data after PKCS#8"},
      {"qinv", FromB64(test_keys::kKeyABadIqmp), "PrivateKeyDecode: inconsistent RSA key values"},
      {"d", FromB64(test_keys::kKeyABadD), "PrivateKeyDecode: inconsistent RSA key values"},
      {"n", FromB64(test_keys::kKeyABadN), "PrivateKeyDecode: inconsistent RSA key values"},
      {"dmp1", FromB64(test_keys::kKeyABadDmp1), "PrivateKeyDecode: inconsistent RSA key values"},
  };
  // Cases with an empty expected text need only fail. No case may be classed as an unknown
  // algorithm, not even the SPKI.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = PrivateKeyDecode(c.der);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().Is(ErrorPrivateKeyDecodeUnknownKeyType));
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(PrivateKeyTest, DecryptsCiphertextsMadeElsewhere) {
  auto key = KeyA();
  // Fixtures made outside this code: OAEP over a CRC-32 prefix followed by the data.
  auto full = key->Decrypt(FromB64(test_keys::kOAEP64));
  ASSERT_TRUE(full.ok()) << full.error().Text();
  EXPECT_EQ(Plain(*full), Range64());

  // A plaintext of just the 4-byte CRC decrypts to nothing.
  auto empty = key->Decrypt(FromB64(test_keys::kOAEPEmpty));
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  // Three bytes after OAEP, too few to hold the CRC.
  auto three = key->Decrypt(FromB64(test_keys::kOAEP3Bytes));
  ASSERT_FALSE(three.ok());
  EXPECT_TRUE(three.error().Is(ErrorDecryptTooShort));
  EXPECT_EQ(three.error().Text(), "cleartext is too short, cannot find crc32");

  auto badCRC = key->Decrypt(FromB64(test_keys::kOAEPBadCRC));
  ASSERT_FALSE(badCRC.ok());
  EXPECT_TRUE(badCRC.error().Is(ErrorDecryptInvalidCRC));
  EXPECT_EQ(badCRC.error().Text(), "crc32 do not match");
}

TEST(PrivateKeyTest, DecryptWithTheWrongKeyOrDamagedDataFailsInThePrimitive) {
  auto other = PrivateKeyFromB64(test_keys::kKeyB).value();
  Bytes damaged = FromB64(test_keys::kOAEP64);
  // Flipping one bit of the ciphertext makes OAEP unpadding fail.
  damaged[5] ^= 0x40;
  const std::pair<std::shared_ptr<const PrivateKey>, Bytes> cases[] = {
      {other, FromB64(test_keys::kOAEP64)},
      {KeyA(), damaged},
      {KeyA(), {}},
      {KeyA(), Bytes(129, 1)}};
  for (const auto& [key, ct] : cases) {
    auto r = key->Decrypt(ct);
    ASSERT_FALSE(r.ok());
    // Every case gives the same text, so the message never tells which check failed.
    EXPECT_EQ(r.error().Text(), "RSA-OAEP decryption error");
  }
}

TEST(PrivateKeyTest, EncryptThenDecrypt) {
  auto key = KeyA();
  // 82 = 128 - 42 - 4: OAEP with SHA-1 takes 2*20+2 = 42 bytes and the CRC takes 4, so this is the
  // largest input for a 1024-bit key.
  const Bytes inputs[] = {Range64(), {}, Bytes(128 - 46, 0xAB)};
  for (const auto& data : inputs) {
    auto ct = key->Public()->Encrypt(data);
    ASSERT_TRUE(ct.ok());
    EXPECT_EQ(ct->size(), 128u);
    auto back = key->Decrypt(*ct);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(Plain(*back), data);
  }
  // Fresh randomness: the same data never gives the same ciphertext twice.
  EXPECT_NE(key->Public()->Encrypt(Range64()).value(), key->Public()->Encrypt(Range64()).value());
}

// A prepared decryptor answers every input as Decrypt does, and a failure leaves it usable.
TEST(PrivateKeyTest, PreparedDecryptorAnswersAsDecrypt) {
  auto key = KeyA();
  Bytes damaged = FromB64(test_keys::kOAEP64);
  damaged[5] ^= 0x40;
  const Bytes inputs[] = {FromB64(test_keys::kOAEP64),
                          FromB64(test_keys::kOAEP3Bytes),
                          FromB64(test_keys::kOAEPEmpty),
                          damaged,
                          FromB64(test_keys::kOAEPBadCRC),
                          {},
                          Bytes(129, 1),
                          FromB64(test_keys::kOAEP64)};
  // One decryptor serves every input, including those after a failure.
  auto prepared = key->NewDecryptor();
  ASSERT_TRUE(prepared.ok()) << prepared.error().Text();
  for (const Bytes& ct : inputs) {
    auto once = key->Decrypt(ct);
    auto again = prepared->Decrypt(ct);
    // Success must match, and so must the exact error text when both fail.
    ASSERT_EQ(again.ok(), once.ok());
    if (once.ok()) {
      EXPECT_EQ(Plain(*again), Plain(*once));
    } else {
      EXPECT_EQ(again.error().Text(), once.error().Text());
    }
  }
}

// A prepared encryptor seals for its key with fresh randomness, refuses what Encrypt refuses
// and goes on working after that.
TEST(PrivateKeyTest, PreparedEncryptorSealsForItsKey) {
  auto key = KeyA();
  auto prepared = key->Public()->NewEncryptor();
  ASSERT_TRUE(prepared.ok()) << prepared.error().Text();
  auto first = prepared->Encrypt(Range64());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->size(), 128u);
  EXPECT_EQ(Plain(key->Decrypt(*first).value()), Range64());
  // 83 bytes, one over the limit worked out in EncryptThenDecrypt.
  EXPECT_FALSE(prepared->Encrypt(Bytes(128 - 45, 7)).ok());
  auto second = prepared->Encrypt(Range64());
  ASSERT_TRUE(second.ok()) << second.error().Text();
  // Random padding makes the two ciphertexts of the same data differ.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(Plain(key->Decrypt(*second).value()), Range64());
}

// Checks a PSS signature with one exact salt length, as OpenSSL does when told it.
bool VerifiesWithSalt(const PublicKey& key, ByteView data, ByteView sig, int salt) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  // The helper builds its own context so it can pin a salt length, which Verify does not take.
  ossl::CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey(), nullptr));
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt) > 0 &&
            EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest, sizeof digest) == 1;
  // A failed verification leaves queued errors; clearing them keeps them out of later messages.
  ossl::ClearErrors();
  return ok;
}

TEST(PrivateKeyTest, SignsWithTheLargestSalt) {
  auto key = KeyA();
  std::string data = "block hash to sign";
  auto sig = key->Sign(AsBytes(data));
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->size(), 128u);
  EXPECT_TRUE(key->Public()->Verify(AsBytes(data), *sig).ok());
  // 94 = 128 - 32 - 2, the largest salt for a 1024-bit key with SHA-256.
  EXPECT_TRUE(VerifiesWithSalt(*key->Public(), AsBytes(data), *sig, 128 - 34));
  // A 20-byte salt does not verify, so the signer did not use a short fixed salt.
  EXPECT_FALSE(VerifiesWithSalt(*key->Public(), AsBytes(data), *sig, 20));
  Bytes flipped = *sig;
  flipped[0] ^= 0x01;
  // Verify classes a damaged signature as ErrorVerification.
  EXPECT_TRUE(key->Public()->Verify(AsBytes(data), flipped).error().Is(ErrorVerification));
  EXPECT_FALSE(
      PrivateKeyFromB64(test_keys::kKeyB).value()->Public()->Verify(AsBytes(data), *sig).ok());
}

TEST(PrivateKeyTest, GenerateRefusesOtherSizes) {
  // Near misses, the common 3072, zero, a negative size, and sizes below and above the allowed
  // range.
  for (int bits : {2047, 3072, 0, -1024, 512, 8192}) {
    auto r = Generate(bits);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrorGenerateInvalidSize));
    EXPECT_EQ(r.error().AsVoxilError()->Details, std::to_string(bits) + " is invalid");
    // The full text is the base message, " : ", then the details.
    EXPECT_EQ(r.error().Text(), "invalid RSA key size : " + std::to_string(bits) + " is invalid");
  }
}

TEST(PrivateKeyTest, GeneratesTwoPrimeKeysWithExponent65537) {
  for (int bits : {1024, 2048}) {
    auto key = Generate(bits);
    ASSERT_TRUE(key.ok()) << key.error().Text();
    EXPECT_EQ((*key)->BitLen(), bits);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param((*key)->pkey(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    // 65537 is RSA_F4, the exponent Generate sets.
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    BIGNUM* third = nullptr;
    // A two-prime key has no third factor, so the lookup fails and its error is cleared next.
    EXPECT_NE(EVP_PKEY_get_bn_param((*key)->pkey(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third), 1);
    ossl::ClearErrors();
    // What we write, we read back to the same key.
    auto again = PrivateKeyFromB64((*key)->ToB64());
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ((*again)->Public()->GetHash(), (*key)->Public()->GetHash());
  }
}

TEST(PrivateKeyTest, Generates4096BitKeys) {
  auto key = Generate(4096);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  EXPECT_EQ((*key)->BitLen(), 4096);
  // 466 = 512 - 46, the largest input for 4096 bits; the ciphertext is the 512-byte modulus size.
  auto ct = (*key)->Public()->Encrypt(Bytes(512 - 46, 1));
  ASSERT_TRUE(ct.ok());
  EXPECT_EQ(ct->size(), 512u);
  EXPECT_EQ(Plain((*key)->Decrypt(*ct).value()), Bytes(512 - 46, 1));
  auto sig = (*key)->Sign(AsBytes("x"));
  ASSERT_TRUE(sig.ok());
  // The salt is 478 = 512 - 32 - 2.
  EXPECT_TRUE(VerifiesWithSalt(*(*key)->Public(), AsBytes("x"), *sig, 512 - 34));
}

TEST(PrivateKeyTest, OneKeyServesManyThreadsAtOnce) {
  auto key = KeyA();
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same int.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread prepares its own pair, while Sign, Encrypt and Decrypt share the single key
      // object.
      auto decryptor = key->NewDecryptor();
      auto encryptor = key->Public()->NewEncryptor();
      if (!decryptor.ok() || !encryptor.ok()) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < 20; ++i) {
        Bytes data(16, static_cast<uint8_t>(t * 100 + i));
        auto sig = key->Sign(data);
        auto ct = key->Public()->Encrypt(data);
        if (!sig.ok() || !key->Public()->Verify(data, *sig).ok() || !ct.ok()) {
          ++failures[t];
          continue;
        }
        auto back = key->Decrypt(*ct);
        if (!back.ok() || Plain(*back) != data) ++failures[t];
        // And each thread with a prepared pair of its own, as the batch workers have.
        auto sealed = encryptor->Encrypt(data);
        // A failed seal makes the decryptor see an empty view, which fails and is counted.
        auto opened = decryptor->Decrypt(sealed.ok() ? ByteView(*sealed) : ByteView());
        if (!opened.ok() || Plain(*opened) != data) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  // All counters at zero means every operation succeeded on every thread.
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace voxil::asymkey
