/*
 * Holds PublicKeyDecode's quick way to the general OpenSSL path: on every input both must give the
 * same key, encoding and hash, or the same error. A small DER builder (Tlv, PositiveInt, Shape)
 * rebuilds each fixture key from the integers the parser found, is first checked byte for byte
 * against the fixture encodings, and is then bent one piece at a time to make non-canonical or
 * unusual inputs. ExpectSameAsGeneral does the comparison, and each case also checks whether
 * ParseCanonicalRsaSpki claimed the input.
 */
#include "asymkey/rsa_spki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "asymkey/errors.h"
#include "asymkey/private_key.h"
#include "asymkey/public_key.h"
#include "asymkey/test_keys.h"
#include "utils/base64.h"

namespace voxil::asymkey {
namespace {

using internal::ParseCanonicalRsaSpki;
using internal::PublicKeyDecodeGeneral;

// Assumes the fixture is valid base64.
Bytes FromB64(std::string_view s) { return utils::Base64Decode(s).value(); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A DER element; `lengthBytes` > 0 forces the long length form with that many bytes.
Bytes Tlv(uint8_t tag, const Bytes& contents, int lengthBytes = 0) {
  // With lengthBytes 0 the short form is used below 0x80 and one or two length bytes above; a
  // positive count forces the long form, e.g. length 5 with one byte gives 81 05, which the
  // canonical parser must refuse.
  Bytes out{tag};
  size_t len = contents.size();
  if (lengthBytes == 0 && len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
  } else {
    if (lengthBytes == 0) lengthBytes = len < 0x100 ? 1 : 2;
    out.push_back(static_cast<uint8_t>(0x80 | lengthBytes));
    // Big-endian length bytes: 300 with two bytes gives 01 2c, and two bytes for a length under
    // 256 gives a leading zero byte.
    for (int i = lengthBytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// An INTEGER holding `magnitude` with a sign byte where the high bit needs one.
Bytes PositiveInt(const Bytes& magnitude) {
  Bytes c = magnitude;
  // An empty magnitude becomes 00, the INTEGER zero.
  if (c.empty() || (c[0] & 0x80) != 0) c.insert(c.begin(), 0);
  return Tlv(0x02, c);
}

// kRsaOid and kPssOid are whole OID elements (tag, length, contents) differing only in their last
// byte; kNull is the NULL element.
const Bytes kRsaOid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const Bytes kPssOid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
const Bytes kNull = {0x05, 0x00};

// A SubjectPublicKeyInfo from its pieces, so that a test can bend one of them.
struct Shape {
  // Whole elements, so a test can swap in a non-minimal or negative encoding.
  Bytes nInt;  // the INTEGER elements, whole
  Bytes eInt;
  // By default the same bytes as kRsaAlgorithm in the parser.
  Bytes algorithm = Tlv(0x30, Cat({kRsaOid, kNull}));
  Bytes rsaExtra;  // after e, inside the RSA sequence
  // The first content byte of the BIT STRING.
  uint8_t unusedBits = 0;
  // The length-byte counts here and below are passed to Tlv: 0 is the minimal form.
  int outerLengthBytes = 0;
  int rsaLengthBytes = 0;

  static Shape Of(Bytes nInt, Bytes eInt) {
    Shape s;
    s.nInt = std::move(nInt);
    s.eInt = std::move(eInt);
    return s;
  }

  Bytes Der() const {
    // Built from the inside out: RSA sequence, then the BIT STRING around it with its unused-bit
    // byte, then the outer sequence with the algorithm; the BIT STRING length is always minimal.
    Bytes rsa = Tlv(0x30, Cat({nInt, eInt, rsaExtra}), rsaLengthBytes);
    Bytes bits = Tlv(0x03, Cat({Bytes{unusedBits}, rsa}));
    return Tlv(0x30, Cat({algorithm, bits}), outerLengthBytes);
  }
};

// The INTEGER elements of a canonical key, as the parser found them.
Shape ShapeOf(std::string_view spkiB64) {
  const Bytes der = FromB64(spkiB64);
  auto parts = ParseCanonicalRsaSpki(der);
  EXPECT_TRUE(parts.has_value()) << spkiB64;
  // An empty Shape lets the caller's checks on nInt or eInt fail instead of reading past the end.
  if (!parts) return {};
  // The parts are magnitudes without sign bytes; PositiveInt puts a sign byte back where the high
  // bit needs one, so Der can reproduce the fixture.
  return Shape::Of(PositiveInt(Bytes(parts->n.begin(), parts->n.end())),
                   PositiveInt(Bytes(parts->e.begin(), parts->e.end())));
}

// OpenSSL's own encoding of the key, empty when it gives none.
Bytes I2d(EVP_PKEY* pkey) {
  int len = i2d_PUBKEY(pkey, nullptr);
  if (len <= 0) return {};
  Bytes out(static_cast<size_t>(len));
  unsigned char* w = out.data();
  i2d_PUBKEY(pkey, &w);
  return out;
}

// PublicKeyDecode gives exactly what the general path gives: the same key, encoding and
// hash, or the same error.
void ExpectSameAsGeneral(const Bytes& der, const std::string& label) {
  SCOPED_TRACE(label);
  auto quick = PublicKeyDecode(der);
  auto general = PublicKeyDecodeGeneral(der);
  // Prints the error of whichever side failed.
  ASSERT_EQ(quick.ok(), general.ok()) << (quick.ok() ? general : quick).error().Text();
  if (quick.ok()) {
    EXPECT_EQ((*quick)->Encode(), (*general)->Encode());
    EXPECT_EQ((*quick)->GetHash(), (*general)->GetHash());
    EXPECT_EQ((*quick)->BitLen(), (*general)->BitLen());
    EXPECT_EQ(EVP_PKEY_eq((*quick)->pkey(), (*general)->pkey()), 1);
  } else {
    // The text and the unknown-type kind must both match, so the quick way never changes what a
    // caller sees on failure.
    EXPECT_EQ(quick.error().Text(), general.error().Text());
    EXPECT_EQ(quick.error().Is(ErrorPublicKeyDecodeUnknownKeyType),
              general.error().Is(ErrorPublicKeyDecodeUnknownKeyType));
  }
}

TEST(RsaSpkiTest, TheTestEncoderWritesWhatOpenSSLWrites) {
  // Anchors the Shape encoder used below to encodings made elsewhere.
  for (std::string_view spki :
       {test_keys::kKeyASPKI, test_keys::kRsa512SPKI, test_keys::kRsa1025SPKI,
        test_keys::kRsa1028SPKI, test_keys::kRsa2048SPKI, test_keys::kRsa4096SPKI}) {
    // Once this holds, any difference in the later tests comes from the deliberate bends, not from
    // the builder.
    EXPECT_EQ(ShapeOf(spki).Der(), FromB64(spki));
  }
}

TEST(RsaSpkiTest, CanonicalKeysTakeTheQuickWayToTheSameKey) {
  struct Case {
    std::string label;
    Bytes der;
    std::string hash;  // empty: only compared with the general path
    int bits;
    std::string message;
    Bytes signature;
  };
  // Moduli that are not a multiple of 8 bits and exponents other than 65537 are included alongside
  // the usual sizes.
  std::vector<Case> cases = {
      {"1024", FromB64(test_keys::kKeyASPKI), std::string(test_keys::kKeyAHash), 1024,
       std::string(test_keys::kPSSMessage), FromB64(test_keys::kPSSSalt20)},
      {"512", FromB64(test_keys::kRsa512SPKI), std::string(test_keys::kRsa512Hash), 512,
       std::string(test_keys::kPSSMessage), FromB64(test_keys::kRsa512PSS)},
      {"1025 e=3", FromB64(test_keys::kRsa1025SPKI), std::string(test_keys::kRsa1025Hash), 1025,
       std::string(test_keys::kPSSMessage), FromB64(test_keys::kRsa1025PSS)},
      {"1028 e=0x80000001", FromB64(test_keys::kRsa1028SPKI), std::string(test_keys::kRsa1028Hash),
       1028, std::string(test_keys::kPSSMessage), FromB64(test_keys::kRsa1028PSS)},
      {"2048", FromB64(test_keys::kRsa2048SPKI), std::string(test_keys::kRsa2048Hash), 2048,
       std::string(test_keys::kPSSMessage), FromB64(test_keys::kRsa2048PSS)},
      {"4096", FromB64(test_keys::kRsa4096SPKI), std::string(test_keys::kRsa4096Hash), 4096,
       std::string(test_keys::kPSSMessage), FromB64(test_keys::kRsa4096PSS)},
  };
  // Kept alive so their private halves can decrypt below; their hashes are not fixed, so only the
  // general path is compared.
  std::vector<std::shared_ptr<const PrivateKey>> generated;
  for (int i = 0; i < 3; ++i) {
    auto key = Generate(1024);
    ASSERT_TRUE(key.ok()) << key.error().Text();
    generated.push_back(*key);
    std::string message = "generated " + std::to_string(i);
    cases.push_back({"generated " + std::to_string(i), (*key)->Public()->Encode(), "", 1024,
                     message, (*key)->Sign(AsBytes(message)).value()});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto parts = ParseCanonicalRsaSpki(c.der);
    ASSERT_TRUE(parts.has_value());
    // The encoder is the inverse of the parser on every case.
    EXPECT_EQ(internal::EncodeRsaSpki(*parts), c.der);
    auto key = PublicKeyDecode(c.der);
    ASSERT_TRUE(key.ok()) << key.error().Text();
    // On the quick way the stored encoding is the input itself.
    EXPECT_EQ((*key)->Encode(), c.der);
    if (!c.hash.empty()) {
      EXPECT_EQ((*key)->GetHash(), c.hash);
    }
    EXPECT_EQ((*key)->BitLen(), c.bits);
    // The key built from the parts is the one OpenSSL reads from the same bytes.
    EXPECT_EQ(I2d((*key)->pkey()), c.der);
    EXPECT_TRUE((*key)->Verify(AsBytes(c.message), c.signature).ok());
    Bytes bad = c.signature;
    // A bit flipped in the middle keeps the length right, so PSS verification itself must refuse
    // it.
    bad[bad.size() / 2] ^= 0x10;
    EXPECT_TRUE((*key)->Verify(AsBytes(c.message), bad).error().Is(ErrorVerification));
    ExpectSameAsGeneral(c.der, c.label);
  }

  // What the quick key encrypts, the private key decrypts.
  for (const auto& priv : generated) {
    // The public key goes through PublicKeyDecode again so the encryption below uses a key built
    // from its parts.
    auto pub = PublicKeyDecode(priv->Public()->Encode());
    ASSERT_TRUE(pub.ok());
    auto sealed = (*pub)->Encrypt(AsBytes("session key"));
    ASSERT_TRUE(sealed.ok()) << sealed.error().Text();
    auto opened = priv->Decrypt(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "session key");
  }
}

TEST(RsaSpkiTest, OtherEncodingsTakeTheGeneralWay) {
  // Three keys whose encodings differ where the bends below apply: a sign byte on n, short inner
  // lengths, and a sign byte on e instead of n.
  const Shape a = ShapeOf(test_keys::kKeyASPKI);         // n has a sign byte
  const Shape small = ShapeOf(test_keys::kRsa512SPKI);   // short inner lengths
  const Shape wideE = ShapeOf(test_keys::kRsa1028SPKI);  // n has none, e has one
  const Bytes derA = FromB64(test_keys::kKeyASPKI);
  ASSERT_FALSE(a.nInt.empty());
  ASSERT_FALSE(small.nInt.empty());
  ASSERT_FALSE(wideE.eInt.empty());

  // Bends a copy of the shape and encodes it.
  auto with = [](Shape s, auto change) {
    change(s);
    return s.Der();
  };
  // The contents of an INTEGER element (tag and one length byte skipped for e).
  auto eContents = [](const Shape& s) { return Bytes(s.eInt.begin() + 2, s.eInt.end()); };
  auto nContents = [](const Shape& s) {
    // A long-form length adds its own length bytes: a 1024-bit n with a sign byte has 129 content
    // bytes, 02 81 81, so the header is 3.
    size_t header = s.nInt[1] < 0x80 ? 2 : 2 + (s.nInt[1] & 0x7f);
    return Bytes(s.nInt.begin() + static_cast<long>(header), s.nInt.end());
  };

  // OpenSSL's reader takes most of these: a key read that way is the key's canonical DER
  // and hash, never the input's. An unused bit in the BIT STRING drops e's last bit (65536).
  constexpr std::string_view kHashAWithEvenE = "wTdj6QJhtFJkzoRQYpXFTSzVu0ZBJvshR4BZx1t34kI=";
  struct Case {
    std::string label;
    Bytes der;
    std::string_view hash;   // accepted, with this hash
    std::string_view error;  // or refused with this text
  };
  Bytes indefinite = {0x30, 0x80};
  // Assumes key A's outer header is three bytes (30, 0x81, one length byte); the end-of-contents
  // marker 00 00 closes it.
  indefinite.insert(indefinite.end(), derA.begin() + 3, derA.end());
  indefinite.insert(indefinite.end(), {0x00, 0x00});
  Bytes trailing = derA;
  trailing.push_back(0x00);
  // The PSS OID without NULL: OpenSSL reads it as a key of another kind, RSA-PSS.
  const Bytes pss = with(a, [](Shape& s) { s.algorithm = Tlv(0x30, kPssOid); });

  const Case cases[] = {
      {"long-form length where a short one suffices",
       with(small, [](Shape& s) { s.rsaLengthBytes = 1; }), test_keys::kRsa512Hash, ""},
      {"length with a leading zero byte", with(a, [](Shape& s) { s.outerLengthBytes = 2; }),
       test_keys::kKeyAHash, ""},
      {"indefinite length", indefinite, test_keys::kKeyAHash, ""},
      {"extra zero byte before a positive n",
       with(a,
            [&](Shape& s) {
              // n already has a sign byte, so this gives two leading zeros, one more than minimal.
              s.nInt = Tlv(0x02, Cat({Bytes{0x00}, nContents(a)}));
            }),
       test_keys::kKeyAHash, ""},
      {"redundant zero byte on e",
       with(a,
            [&](Shape& s) {
              // e needs no sign byte, so a zero in front is non-minimal.
              s.eInt = Tlv(0x02, Cat({Bytes{0x00}, eContents(a)}));
            }),
       test_keys::kKeyAHash, ""},
      {"e with the high bit set (negative)",
       with(wideE,
            [&](Shape& s) { s.eInt = Tlv(0x02, Bytes(wideE.eInt.begin() + 3, wideE.eInt.end())); }),
       test_keys::kRsa1028Hash, ""},
      {"n with the high bit set (negative)",
       with(a, [&](Shape& s) { s.nInt = Tlv(0x02, Bytes(a.nInt.begin() + 4, a.nInt.end())); }),
       test_keys::kKeyAHash, ""},
      {"missing NULL parameter", with(a, [](Shape& s) { s.algorithm = Tlv(0x30, kRsaOid); }),
       test_keys::kKeyAHash, ""},
      {"unused bits in the BIT STRING", with(a, [](Shape& s) { s.unusedBits = 1; }),
       kHashAWithEvenE, ""},
      {"a third integer in the key",
       with(a,
            [](Shape& s) {
              // An INTEGER zero after e inside the RSA sequence.
              s.rsaExtra = {0x02, 0x01, 0x00};
            }),
       "", "PublicKeyDecode: invalid SubjectPublicKeyInfo: decode error"},
      {"trailing byte", trailing, "", "PublicKeyDecode: trailing data after SubjectPublicKeyInfo"},
      {"RSA-PSS algorithm", pss, "", "PublicKeyDecode: unknown key type : RSA-PSS"},
      {"empty", {}, "", "PublicKeyDecode: invalid SubjectPublicKeyInfo: too small"},
      {"cut short", Bytes(derA.begin(), derA.end() - 1), "",
       "PublicKeyDecode: invalid SubjectPublicKeyInfo: too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // None of these inputs is canonical, so none may take the quick way.
    EXPECT_FALSE(ParseCanonicalRsaSpki(c.der).has_value());
    ExpectSameAsGeneral(c.der, c.label);
    auto key = PublicKeyDecode(c.der);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error().Text();
      EXPECT_EQ((*key)->GetHash(), c.hash);
      // Accepted inputs are re-encoded, so the stored encoding differs from the input, and
      // decoding it again gives the same hash.
      EXPECT_NE((*key)->Encode(), c.der);
      EXPECT_EQ(PublicKeyDecode((*key)->Encode()).value()->GetHash(), c.hash);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().Text(), c.error);
    }
  }
  EXPECT_TRUE(PublicKeyDecode(pss).error().Is(ErrorPublicKeyDecodeUnknownKeyType));
}

TEST(RsaSpkiTest, UnusualKeysInCanonicalFormTakeTheGeneralWay) {
  // Canonical DER of values no ordinary key has; whatever the general path makes of them,
  // PublicKeyDecode makes the same.
  auto oddModulus = [](size_t bits) {
    // The top byte holds only bit (bits - 1) % 8, so the bit length is exactly `bits`: 511 gives
    // 64 bytes with top byte 0x40, 63 * 8 + 7 = 511.
    Bytes n((bits + 7) / 8, 0x5a);
    n[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8));
    n.back() |= 1;
    return n;
  };
  const Bytes e65537 = {0x01, 0x00, 0x01};
  Bytes evenN = oddModulus(1024);
  evenN.back() &= 0xfe;
  struct Case {
    std::string label;
    Bytes n, e;
    bool quick;
  } cases[] = {
      {"16384-bit modulus", oddModulus(16384), e65537, true},
      {"16385-bit modulus", oddModulus(16385), e65537, false},
      {"511-bit modulus", oddModulus(511), e65537, false},
      {"even modulus", evenN, e65537, false},
      {"e = 1", oddModulus(1024), {0x01}, false},
      {"even e", oddModulus(1024), {0x01, 0x00, 0x02}, false},
      {"e longer than n", oddModulus(1024), oddModulus(1032), false},
      {"zero modulus", {0x00}, e65537, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes der = Shape::Of(PositiveInt(c.n), PositiveInt(c.e)).Der();
    EXPECT_EQ(ParseCanonicalRsaSpki(der).has_value(), c.quick);
    // The encoder gives the same bytes as the builder for these values too.
    EXPECT_EQ(internal::EncodeRsaSpki({c.n, c.e}), der);
    ExpectSameAsGeneral(der, c.label);
    auto key = PublicKeyDecode(der);
    // When the general path accepts one of these, its re-encoding equals the canonical input.
    if (key.ok()) {
      EXPECT_EQ((*key)->Encode(), der);
    }
  }
}

TEST(RsaSpkiTest, EncoderDropsLeadingZeroBytes) {
  const Bytes der = FromB64(test_keys::kKeyASPKI);
  auto parts = ParseCanonicalRsaSpki(der);
  ASSERT_TRUE(parts.has_value());
  Bytes n = Cat({Bytes{0x00, 0x00}, Bytes(parts->n.begin(), parts->n.end())});
  // The exponent 65537 with a redundant leading zero byte.
  Bytes e = {0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(internal::EncodeRsaSpki({n, e}), der);
}

TEST(RsaSpkiTest, PartsAreTheIntegersWithoutSignBytes) {
  // The parts are views into the input, which must outlive them.
  const Bytes der1028 = FromB64(test_keys::kRsa1028SPKI);
  const Bytes derA = FromB64(test_keys::kKeyASPKI);
  auto parts = ParseCanonicalRsaSpki(der1028);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(Bytes(parts->e.begin(), parts->e.end()), (Bytes{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(parts->n.size(), 129u);  // 1028 bits, top byte 0x09: no sign byte
  EXPECT_EQ(parts->n[0], 0x09);
  parts = ParseCanonicalRsaSpki(derA);
  ASSERT_TRUE(parts.has_value());
  // 128 bytes starting 0xae: the DER carries a sign byte that the parts drop.
  EXPECT_EQ(parts->n.size(), 128u);
  EXPECT_EQ(parts->n[0], 0xae);
  EXPECT_EQ(Bytes(parts->e.begin(), parts->e.end()), (Bytes{0x01, 0x00, 0x01}));
}

}  // namespace
}  // namespace voxil::asymkey
