/*
 * Tests the two option conversions through their results: the memory choice whenever the path is
 * absent, the C-layer error when the key is, the same key from padded and unpadded base64, the
 * decoder errors, and each NULL/empty pairing of pre-generated keys.
 */
#include "c_sdk/options.h"

#include <gtest/gtest.h>

#include <string>

#include "asymkey/test_keys.h"
#include "c_sdk/errors.h"
#include "utils/base64.h"

namespace voxil::c_sdk {
namespace {

// n bytes counting up from 0.
Bytes KeyBytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(ChooseDatabaseTest, NoPathMeansMemoryWhateverTheKey) {
  // An absent or empty path is paired with a NULL, empty and non-base64 key; the key text is never
  // read, so even undecodable text succeeds.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    for (const char* key : {static_cast<const char*>(nullptr), "", "%%% not base64 %%%"}) {
      auto choice = chooseDatabase(path, key);
      ASSERT_TRUE(choice.ok()) << choice.error().Text();
      EXPECT_FALSE(choice->has_value());
    }
  }
}

TEST(ChooseDatabaseTest, PathWithoutKeyIsRefusedWithTheCLayerText) {
  for (const char* key : {static_cast<const char*>(nullptr), ""}) {
    auto choice = chooseDatabase("/tmp/db", key);
    ASSERT_FALSE(choice.ok());
    EXPECT_EQ(choice.error().Text(),
              "Using a file database requires encryption key : if you pass DbPath you must also "
              "pass DatabaseEncryptionKeyB64 - C");
    EXPECT_TRUE(choice.error().Is(ErrorFileDbRequiresEncKeyC));
  }
}

TEST(ChooseDatabaseTest, PaddedAndUnpaddedKeysGiveTheSameKey) {
  // 64 bytes are 21 full groups of 3 plus 1 byte, so they encode to 22*4 = 88 characters ending in
  // two pad characters; cutting those two gives the 86-character unpadded form.
  const std::string padded = utils::Base64Encode(KeyBytes(64));
  ASSERT_EQ(padded.size(), 88u);
  ASSERT_TRUE(padded.ends_with("=="));
  const std::string unpadded = padded.substr(0, 86);

  auto a = chooseDatabase("/tmp/db", padded.c_str());
  auto b = chooseDatabase("/tmp/db", unpadded.c_str());
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_EQ((*a)->DatabaseDir, "/tmp/db");
  const Bytes bytes = KeyBytes(64);
  // Encode() returns SecureBytes, so the expected value is built as that type from the same
  // counting bytes.
  const SecureBytes want(bytes.begin(), bytes.end());
  EXPECT_EQ((*a)->EncryptionKey->Encode(), want);
  EXPECT_EQ((*b)->EncryptionKey->Encode(), want);
}

TEST(ChooseDatabaseTest, BadKeysFailWithTheDecodersError) {
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {utils::Base64Encode(KeyBytes(63)), "can't decode SymKey, invalid length"},
      {utils::Base64Encode(KeyBytes(65)), "can't decode SymKey, invalid length"},
      {"AAAA*AAA", "illegal base64 data at input byte 4"},
  };
  // 63 and 65 bytes are valid base64 that fail only the 64-byte length check; "AAAA*AAA" fails
  // inside the base64 decoder at the '*', index 4.
  for (const auto& c : cases) {
    auto choice = chooseDatabase("/tmp/db", c.key.c_str());
    ASSERT_FALSE(choice.ok()) << c.key;
    EXPECT_EQ(choice.error().Text(), c.text) << c.key;
  }
}

TEST(PreGeneratedKeysTest, AbsentOnlyWhenBothAreAbsent) {
  const std::string a(asymkey::test_keys::kKeyA);
  const std::string b(asymkey::test_keys::kKeyB);
  const char* kInvalidPair = "invalid pregenerated keys : one passed non-nil, one nil";
  const struct {
    const char* encryption;
    const char* signing;
    bool ok;
    bool present;
    const char* text;  // when not ok; nullptr: whatever the key decoder says
  } cases[] = {
      {nullptr, nullptr, true, false, ""},
      {"", "", true, false, ""},
      {a.c_str(), nullptr, false, false, kInvalidPair},
      {nullptr, b.c_str(), false, false, kInvalidPair},
      {nullptr, "", false, false, kInvalidPair},
      {a.c_str(), "", false, false, nullptr},
      {"", b.c_str(), false, false, nullptr},
      {a.c_str(), b.c_str(), true, true, ""},
  };
  // Exactly one NULL is refused even beside an empty text, while one empty text beside a valid key
  // reaches the key decoder, whose message is not pinned.
  for (const auto& c : cases) {
    auto keys = getPreGeneratedKeys(c.encryption, c.signing);
    ASSERT_EQ(keys.ok(), c.ok) << (c.encryption ? c.encryption : "NULL") << " / "
                               << (c.signing ? c.signing : "NULL");
    if (!c.ok) {
      if (c.text != nullptr) {
        EXPECT_EQ(keys.error().Text(), c.text);
      }
      continue;
    }
    ASSERT_EQ(keys->has_value(), c.present);
    if (c.present) {
      // Re-encoding must give back the exact input texts, which shows the encryption and signing
      // slots are not swapped.
      EXPECT_EQ((*keys)->EncryptionKey->ToB64(), a);
      EXPECT_EQ((*keys)->SigningKey->ToB64(), b);
    }
  }
}

}  // namespace
}  // namespace voxil::c_sdk
