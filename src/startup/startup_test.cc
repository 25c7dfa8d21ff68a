/*
 * Checks that the library's one-time start-up fills the shared registry of error names, read
 * through utils::knownErrorsInOrder and utils::knownErrors. The first test compares the ordered
 * list with the expected texts component by component, then looks up each text in the set. The
 * second test calls StartUp again and requires the ordered list to stay as it was. Neither test
 * clears the registry, so both see whatever start-up has already built in the process.
 */
#include "startup/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/known_errors.h"

namespace voxil {
namespace {

// Every component registers its names in its own fixed order, and the components follow
// one another in the start-up order; the texts are the messages the application receives.
TEST(StartUpTest, RegistersEveryNameInComponentOrder) {
  // Both content and position must match, because ElementsAreArray fails on a missing, extra or
  // reordered entry. Adding an error to a component therefore means inserting its text here at the
  // matching place inside that component's block.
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
      // sdk
      "no connector to verify given",
      "no voxil id found for a connector",
      "connector value cannot be empty",
      "value must be a valid app id",
      "value must be a valid email",
      "invalid connector type. Type must be \"EM\" or \"AP\"",
      "no validation challenge given",
      "trying to update a removed contact",
      "another instance of the Voxil SDK is already using this database",
      "database closed",
      "database already initialized",
      "not admin",
      "not member",
      "current user not admin",
      "admin not member when creating group",
      "group members differ from sigchain",
      "already in group",
      "admin not member when adding members",
      "not in group",
      "retrieved multiple or no encrypted message keys while expecting exactly one",
      "retrieved token is for a group",
      "retrieved device id does not match current device",
      "one of the users you are trying to add to admins is not a group member",
      "one of the users you are trying to remove from admins is not a group member",
      "cannot add a revoked user as group member",
      "updating group unknown locally",
      "group cannot be a member of itself",
      "this function cannot be called before creating an account",
      "this function cannot be called once an account has been created",
      "this SDK instance has already been closed",
      // c_sdk
      "Using a file database requires encryption key : if you pass DbPath you must also pass "
      "DatabaseEncryptionKeyB64 - C",
      "invalid pregenerated keys : one passed non-nil, one nil",
  };
  // ASSERT rather than EXPECT stops the test here, before the dereference below, when the list has
  // not been built. This test does not call StartUp itself.
  ASSERT_NE(utils::knownErrorsInOrder, nullptr);
  EXPECT_THAT(*utils::knownErrorsInOrder, testing::ElementsAreArray(want));
  // The lookup set is checked separately from the ordered list, and the streamed name tells which
  // entry is missing from it.
  for (const auto& name : want) EXPECT_TRUE(utils::knownErrors->Has(name)) << name;
}

TEST(StartUpTest, SecondCallChangesNothing) {
  // A copy is taken, so the comparison sees the list as it stood before the repeated call.
  const auto before = *utils::knownErrorsInOrder;
  StartUp();
  EXPECT_EQ(*utils::knownErrorsInOrder, before);
}

}  // namespace
}  // namespace voxil
