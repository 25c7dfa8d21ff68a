#include "sdk/tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "chain_builder/fixture_keys.h"
#include "sdk/errors.h"
#include "symmetric_key/errors.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using testing::FixtureKey;

// Made with the openssl command line, not with this library: CRC-32 (IEEE) of the 64 bytes
// 01 02 ... 40 as 4 little-endian bytes, then those bytes, RSA-OAEP (SHA-1) encrypted with the
// public half of fixture key 1, in standard base64.
constexpr const char* kOpensslToken =
    "dFUhYAZ07YWK3TiQ6nD3xCMd394iAW9bSM2cJSFlq6SjKB60YScrdHtgZik0ExVm7kAPGqBFVao6pkncgDjNrtPH"
    "hle8OpVJtF1O4GF5yJ6VhRYw3x0zI8nwugl9apqPugY7pTdFbM8tdgg2ucs/bkkvXMrgSohYCypRvE9m440=";

Bytes Counting64() {
  Bytes b(64);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// A device holding fixture key 0 as its current key and keys 1 and 2 as old keys.
currentDevice ThreeKeyDevice() {
  currentDevice d;
  d.UserId = "u";
  d.DeviceId = "d";
  d.EncryptionPrivateKey = FixtureKey(0);
  d.OldEncryptionPrivateKeys = {FixtureKey(1), FixtureKey(2)};
  return d;
}

std::string TokenFor(const symmetric_key::SymKey& key, size_t fixture) {
  auto t = makeToken(key, *FixtureKey(fixture)->Public());
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : "";
}

using testing::FixtureKeyHash;

TEST(DecryptMessageKeyTest, OpensATokenMadeByOpenssl) {
  currentDevice d = ThreeKeyDevice();
  auto key = decryptMessageKey(tokenRetrieved{"d", kOpensslToken, FixtureKeyHash(1)}, d);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  SecureBytes encoded = (*key)->Encode();
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), Counting64());

  // The 22-character alphabet: "%" for "/" and no padding.
  std::string s64 = utils::B64toS64(kOpensslToken);
  ASSERT_NE(s64.find('%'), std::string::npos);
  auto again = decryptMessageKey(tokenRetrieved{"d", s64, ""}, d);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ((*again)->Encode(), encoded);
}

TEST(DecryptMessageKeyTest, MadeTokensAreStandardBase64OfTheKeySize) {
  auto key = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok());
  std::string token = TokenFor(**key, 0);
  auto raw = utils::Base64Decode(token);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->size(), FixtureKey(0)->Public()->Size());
  // The bytes under OAEP are the CRC-32 prefix and the 64-byte encoding.
  auto clear = FixtureKey(0)->Decrypt(*raw);
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(*clear, (*key)->Encode());

  device recipient{"dev-1", FixtureKey(3)->Public(), FixtureKey(0)->Public()};
  auto copy = makeEncryptedMessageKey(**key, recipient);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->CreatedForKey, "dev-1");
  EXPECT_EQ(copy->CreatedForKeyHash, FixtureKeyHash(0));
  EXPECT_EQ(copy->CreatedForKeyHash.size(), 44u);
}

TEST(DecryptMessageKeyTest, KeyChoiceAndFailures) {
  auto made = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(made.ok());
  const symmetric_key::SymKey& key = **made;
  Bytes short32(32, 7);
  auto sealed32 = FixtureKey(0)->Public()->Encrypt(short32);
  ASSERT_TRUE(sealed32.ok());
  const std::string cannot = ErrorSessionCannotDecryptEncMK.Text();

  struct Case {
    const char* name;
    std::string token;
    std::string hash;
    std::string error;  // empty: opens to `key`
  };
  const Case cases[] = {
      {"named old key", TokenFor(key, 2), FixtureKeyHash(2), ""},
      {"named current key", TokenFor(key, 0), FixtureKeyHash(0), ""},
      {"unnamed, opened by an old key", TokenFor(key, 1), "", ""},
      // Only the named key is tried, and its own error comes back.
      {"named key that cannot open it", TokenFor(key, 1), FixtureKeyHash(2), "*"},
      {"hash of no key of the device", TokenFor(key, 0), FixtureKeyHash(5), cannot},
      {"unnamed, for a foreign key", TokenFor(key, 4), "", cannot},
      {"32 clear bytes", utils::Base64Encode(*sealed32), "",
       symmetric_key::ErrorDecodeInvalidLength.Text()},
      {"not base64", "not*base64", "", "*"},
  };
  currentDevice d = ThreeKeyDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decryptMessageKey(tokenRetrieved{"d", c.token, c.hash}, d);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ((*got)->Encode(), key.Encode());
    } else {
      ASSERT_FALSE(got.ok());
      if (c.error == "*") {
        EXPECT_FALSE(got.error().Is(ErrorSessionCannotDecryptEncMK)) << got.error().Text();
      } else {
        EXPECT_EQ(got.error().Text(), c.error);
      }
    }
  }

  currentDevice empty;
  auto none = decryptMessageKey(tokenRetrieved{"d", TokenFor(key, 0), ""}, empty);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrorSessionCannotDecryptEncMK));
}

}  // namespace
}  // namespace voxil::sdk
