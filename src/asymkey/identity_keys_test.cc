/*
 * Checks that 1024-bit generation yields two separate keys of that size and that an unsupported
 * size fails with Generate's message.
 */
#include "asymkey/identity_keys.h"

#include <gtest/gtest.h>

#include "asymkey/errors.h"

namespace voxil::asymkey {
namespace {

TEST(IdentityKeysTest, GeneratesTwoDistinctKeys) {
  auto keys = GenerateIdentityKeys(1024);
  ASSERT_TRUE(keys.ok()) << keys.error().Text();
  ASSERT_NE(keys->encryptionKey, nullptr);
  ASSERT_NE(keys->signingKey, nullptr);
  EXPECT_EQ(keys->encryptionKey->BitLen(), 1024);
  EXPECT_EQ(keys->signingKey->BitLen(), 1024);
  // Distinct public key hashes show that the two runs did not return the same key.
  EXPECT_NE(keys->encryptionKey->Public()->GetHash(), keys->signingKey->Public()->GetHash());
}

TEST(IdentityKeysTest, RefusesABadSize) {
  auto keys = GenerateIdentityKeys(3072);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().Text(), "invalid RSA key size : 3072 is invalid");
}

}  // namespace
}  // namespace voxil::asymkey
