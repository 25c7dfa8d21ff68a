/*
 * Tests moving an identity between instances: Alice's account exports it, and a fresh instance
 * writing to a counting database imports it. The tests check that ids, current keys and old key
 * lists survive in order, and that the expiry comes back from the chain. They count how often the
 * current device is written and check which inputs are refused before any request or write. One
 * test imports a device the service does not know, to see what remains after the refresh fails.
 */
#include "sdk/identity_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/account_test_support.h"
#include "sdk/device_keys.h"
#include "sdk/errors.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::CountingDatabase;
using account_test::kEncryption;
using account_test::kSigning;
using account_test::NewAccount;
using account_test::NewInstance;
using account_test::RenewTo;
using testing::FixtureKey;
using testing::MainApiService;

// Marshals an identity for the test cases; a failure marks the test failed and yields empty bytes.
SecureBytes Marshal(const exported_identity::ExportedIdentity& identity) {
  auto bytes = identity.MarshalBSON();
  EXPECT_TRUE(bytes.ok()) << bytes.error().Text();
  return bytes.ok() ? *bytes : SecureBytes{};
}

class IdentityTransferTest : public ::testing::Test {
 protected:
  // Alice gets a full account; the fresh instance has none and its own counting database, so its
  // current-device writes can be counted.
  void SetUp() override {
    alice_ = NewAccount(api_, kSigning, kEncryption);
    ASSERT_TRUE(alice_.state);
    db_ = std::make_shared<CountingDatabase>();
    fresh_ = NewInstance(api_, nullptr, db_);
    ASSERT_TRUE(fresh_);
  }

  MainApiService api_{testing::kAppId};
  Account alice_;
  std::shared_ptr<CountingDatabase> db_;
  std::shared_ptr<State> fresh_;
};

TEST_F(IdentityTransferTest, ExportThenImportKeepsTheIdentityAndTheOldKeyOrder) {
  // After two renewals the original keys and then fixture keys 2 and 3 are old keys, and fixture
  // keys 4 and 5 are current.
  ASSERT_TRUE(RenewKeys(*alice_.state, RenewTo(2, 3)).ok());
  ASSERT_TRUE(RenewKeys(*alice_.state, RenewTo(4, 5)).ok());
  auto exported = ExportIdentity(*alice_.state);
  ASSERT_TRUE(exported.ok()) << exported.error().Text();

  auto imported = ImportIdentity(*fresh_, *exported);
  ASSERT_TRUE(imported.ok()) << imported.error().Text();
  CurrentDevicePtr source = alice_.state->storage.currentDevice.get();
  CurrentDevicePtr copy = fresh_->storage.currentDevice.get();
  EXPECT_EQ(copy->UserId, source->UserId);
  EXPECT_EQ(copy->DeviceId, source->DeviceId);
  auto hashes = [](const NullableList<PrivateKeyPtr>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k->Public()->GetHash());
    return out;
  };
  // Old keys keep the order in which they were retired, oldest first.
  EXPECT_EQ(hashes(copy->OldEncryptionPrivateKeys),
            (std::vector<std::string>{FixtureKey(kEncryption)->Public()->GetHash(),
                                      FixtureKey(2)->Public()->GetHash()}));
  EXPECT_EQ(hashes(copy->OldSigningPrivateKeys),
            (std::vector<std::string>{FixtureKey(kSigning)->Public()->GetHash(),
                                      FixtureKey(3)->Public()->GetHash()}));
  EXPECT_EQ(copy->EncryptionPrivateKey->Public()->GetHash(), FixtureKey(4)->Public()->GetHash());
  EXPECT_EQ(copy->SigningPrivateKey->Public()->GetHash(), FixtureKey(5)->Public()->GetHash());
  // The expiry is not carried: the import took it from the chain, the last renewal's.
  ASSERT_TRUE(copy->DeviceExpires);
  EXPECT_EQ(copy->DeviceExpires, source->DeviceExpires);
  // Installed, then written again with the expiry.
  EXPECT_EQ(db_->Writes().currentDevice, 2);

  // Exported again, the same bytes.
  auto again = ExportIdentity(*fresh_);
  ASSERT_TRUE(again.ok());
  // Exporting after the import gives identical bytes, so the round trip lost or reordered no
  // member.
  EXPECT_EQ(*again, *exported);
}

TEST_F(IdentityTransferTest, AnInstanceWithAnAccountRefusesAnImport) {
  auto exported = ExportIdentity(*alice_.state);
  ASSERT_TRUE(exported.ok());
  CurrentDevicePtr before = alice_.state->storage.currentDevice.get();
  api_.Server().ClearRequests();
  // Importing into the account's own instance is refused before the record changes or any request
  // is sent; the same record pointer is still stored.
  auto imported = ImportIdentity(*alice_.state, *exported);
  ASSERT_FALSE(imported.ok());
  EXPECT_TRUE(imported.error().Is(ErrorRequireNoAccount));
  EXPECT_EQ(imported.error().Text(),
            "this function cannot be called once an account has been created");
  EXPECT_EQ(alice_.state->storage.currentDevice.get(), before);
  EXPECT_TRUE(api_.Server().Requests().empty());

  ASSERT_TRUE(fresh_->Close().ok());
  // Once the instance is closed, the refusal is ErrorSdkClosed instead.
  EXPECT_TRUE(ImportIdentity(*fresh_, *exported).error().Is(ErrorSdkClosed));
}

TEST_F(IdentityTransferTest, BytesThatAreNoCompleteIdentityLeaveNoAccount) {
  auto exported = ExportIdentity(*alice_.state);
  ASSERT_TRUE(exported.ok());
  CurrentDevicePtr self = alice_.state->storage.currentDevice.get();
  exported_identity::ExportedIdentity noKeys;
  noKeys.UserId = self->UserId;
  noKeys.KeyId = self->DeviceId;
  exported_identity::ExportedIdentity noSigningKey = noKeys;
  noSigningKey.EncryptionKey = self->EncryptionPrivateKey;
  exported_identity::ExportedIdentity noEncryptionKey = noKeys;
  noEncryptionKey.SigningKey = self->SigningPrivateKey;
  // The exported bytes with their last byte removed.
  SecureBytes cut(exported->begin(), exported->end() - 1);
  const std::string text = "not an identity";

  struct Case {
    const char* name;
    SecureBytes bytes;
  };
  // The first three cases fail parsing; the last three parse but lack one or both current keys.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", SecureBytes(text.begin(), text.end())},
      {"cut short", cut},
      {"no keys", Marshal(noKeys)},
      {"no signing key", Marshal(noSigningKey)},
      {"no encryption key", Marshal(noEncryptionKey)},
  };
  api_.Server().ClearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto imported = ImportIdentity(*fresh_, c.bytes);
    EXPECT_FALSE(imported.ok());
    EXPECT_FALSE(fresh_->hasAccount());
    EXPECT_FALSE(GetCurrentAccountInfo(*fresh_));
  }
  EXPECT_TRUE(api_.Server().Requests().empty());
  // No case wrote the current device.
  EXPECT_EQ(db_->Writes().currentDevice, 0);

  // The instance still takes a good identity afterwards.
  auto imported = ImportIdentity(*fresh_, *exported);
  EXPECT_TRUE(imported.ok()) << imported.error().Text();
}

TEST_F(IdentityTransferTest, AFailedRefreshLeavesTheIdentityInstalledAndStored) {
  // A device the service does not know: the refresh cannot log in.
  CurrentDevicePtr self = alice_.state->storage.currentDevice.get();
  exported_identity::ExportedIdentity stranger;
  stranger.UserId = self->UserId;
  // A new device id with keys the service has never seen, under Alice's real user id.
  stranger.KeyId = utils::NewUUID();
  stranger.EncryptionKey = FixtureKey(2);
  stranger.SigningKey = FixtureKey(3);
  auto imported = ImportIdentity(*fresh_, Marshal(stranger));
  ASSERT_FALSE(imported.ok());
  // The identity was installed and written once before the refresh failed, so the instance has an
  // account without an expiry, and a second import is refused.
  EXPECT_TRUE(fresh_->hasAccount());
  EXPECT_EQ(fresh_->storage.currentDevice.get()->DeviceId, stranger.KeyId);
  EXPECT_FALSE(fresh_->storage.currentDevice.get()->DeviceExpires);
  EXPECT_EQ(db_->Writes().currentDevice, 1);
  EXPECT_TRUE(ImportIdentity(*fresh_, Marshal(stranger)).error().Is(ErrorRequireNoAccount));
}

}  // namespace
}  // namespace voxil::sdk
