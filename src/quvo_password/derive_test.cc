#include "quvo_password/derive.h"

#include <gtest/gtest.h>

#include <string>

namespace voxil::quvo_password {
namespace {

// Vectors made with python3: hashlib.scrypt(n=16384, r=8, p=1, dklen=64) over
// unicodedata.normalize("NFKC", ...) of the texts. The password mixes a fullwidth letter, a
// base letter with a combining mark and a ligature; the ids an angstrom sign and a fullwidth
// letter: characters whose NFKC forms have stood since the first Unicode versions.
constexpr std::string_view kPassword =
    "\xEF\xBC\xA1"
    "e\xCC\x81"
    "\xEF\xAC\x81"
    "x";
constexpr std::string_view kAppId = "app\xE2\x84\xAB";
constexpr std::string_view kUserId =
    "\xEF\xBD\x95"
    "ser-1";

std::string Hex(ByteView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {kHex[c >> 4], kHex[c & 15]};
  return s;
}

TEST(DeriveTest, SecretMatchesIndependentVectors) {
  struct Case {
    std::string_view appId, userId, password, secret;
  };
  const Case cases[] = {
      {kAppId, kUserId, kPassword,
       "1a6eda5874fd6c43f14309092fa7bcfe5dc8a8fc7d95aa24645dbdc625e1657a"
       "136f049d8f8a246d9a6e3aa75d84d86fe06a7da2fad406483164b15d320d989c"},
      // Already normalised forms of the same texts derive the same secret.
      {"app\xC3\x85", "user-1",
       "A\xC3\xA9"
       "fix",
       "1a6eda5874fd6c43f14309092fa7bcfe5dc8a8fc7d95aa24645dbdc625e1657a"
       "136f049d8f8a246d9a6e3aa75d84d86fe06a7da2fad406483164b15d320d989c"},
      {"", "", "pw",
       "ac864bcd7aa5a4ddebdd24cdf24ce56bdc2ac6c832ce47063a0eb9cd431f65b5"
       "3e6d7f796036db57f7438319c979a28273986f76b221158866b61c16cf182d88"},
  };
  for (const Case& c : cases) {
    auto secret = deriveSecret(c.appId, c.userId, c.password);
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(*secret, c.secret) << c.password;
  }
}

TEST(DeriveTest, KeyTakesTheRandomSaltBytesUnnormalised) {
  // The salt is ten ligatures "fi" in UTF-8 and two more bytes: normalising it would turn it
  // into "fifi...", which the vector below does not use.
  std::string salt;
  for (int i = 0; i < 10; ++i) salt += "\xEF\xAC\x81";
  salt += std::string("\x00\x01", 2);
  ASSERT_EQ(salt.size(), kSaltLen);
  auto key = deriveKey(kAppId, kUserId, kPassword, AsBytes(salt));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(Hex(*key),
            "8d83adb606d62179055319d88abfd7a54b8e7a3c6eb41390cfb8b180061cbcdc"
            "66c89294260fd64d7d5dd9edeccf0be724bc1e12b3645e395f64632c45b29c71");
}

}  // namespace
}  // namespace voxil::quvo_password
