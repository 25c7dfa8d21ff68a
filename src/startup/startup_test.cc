#include "startup/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/known_errors.h"

namespace voxil {
namespace {

// Every component registers its names in its own fixed order, and the components follow
// one another in the start-up order; the texts are the messages the application receives.
TEST(StartUpTest, RegistersEveryNameInComponentOrder) {
  const std::vector<std::string> want = {
      // utils
      "invalid JWT",
      "invalid auth challenge",
      "invalid UUID",
      "invalid UUID in slice",
      "not unique",
      // asymkey
      "PrivateKeyDecode: unknown key type",
      "invalid RSA key size",
      "Cannot unmarshal, not enough bytes",
      "Cannot unmarshal, type is not String",
      "cleartext is too short, cannot find crc32",
      "crc32 do not match",
      "PublicKeyDecode: unknown key type",
      // symmetric_key
      "can't decode SymKey, invalid length",
      "invalid padding block length",
      "invalid unpadding block length",
      "invalid data length",
      "invalid padding length",
      "invalid padding",
      "encrypt invalid key size",
      "decrypt invalid key size",
      "ciphertext is too short",
      "macs do not match",
      // encrypt_decrypt_file
      "file cannot be nil",
      "expected end of file, but did not get it",
      "encrypt file no symkey",
      "file does not include correct header",
      "unexpected end of file - bad header length",
      "decrypt file no symkey",
      "unexpected end of file - bad data length",
      "unable to untar file after decryption",
      "unable to find a free filename",
      // messages
      "encrypt message no symKey",
      "invalid sessionId",
      "decrypt message no symKey",
      "unable to parse given encrypted message",
      "this session cannot decrypt this message",
      // quvo_password
      "quvo password cannot find identity with this id/password combination",
      "user password was not provided at save",
      "user password was not provided at retrieve",
      "user current password was not provided",
      "user new password was not provided",
      "new password cannot be the same as the current password",
      "invalid rawStorageKey format",
      // quvo_tmr
      "save authentication factor cannot be nil",
      "tmr identity was not provided",
      "retrieve authentication factor cannot be nil",
      "cannot unb64 returned value",
      "cannot decrypt returned value",
  };
  ASSERT_NE(utils::knownErrorsInOrder, nullptr);
  EXPECT_THAT(*utils::knownErrorsInOrder, testing::ElementsAreArray(want));
  for (const auto& name : want) EXPECT_TRUE(utils::knownErrors->Has(name)) << name;
}

TEST(StartUpTest, SecondCallChangesNothing) {
  const auto before = *utils::knownErrorsInOrder;
  StartUp();
  EXPECT_EQ(*utils::knownErrorsInOrder, before);
}

}  // namespace
}  // namespace voxil
