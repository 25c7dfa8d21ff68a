/*
 * Tests the device-key operations against a test main API service whose requests, chains and
 * devices the tests read back, and a counting database whose writes they count. Most tests start
 * from an account made with the fixture keys kSigning and kEncryption. They check three things:
 * what reaches the service, what ends up in the current device record and the own contact, and
 * what stays unchanged when a step fails. Pointer equality of the current device record shows
 * whether it was replaced, because operations swap in a new record rather than editing it in
 * place.
 */
#include "sdk/device_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "exported_identity/exported_identity.h"
#include "sdk/account_test_support.h"
#include "sdk/errors.h"
#include "sdk/identity_transfer.h"
#include "sdk/sigchain/verify.h"
#include "sdk/tokens.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::kEncryption;
using account_test::kSigning;
using account_test::NewAccount;
using account_test::NewInstance;
using account_test::Paths;
using account_test::RenewTo;
using testing::Fault;
using testing::FixtureKey;
using testing::MainApiService;

// Whether `owner` opens a copy of a fresh key made for `publicKey`, naming its hash or not.
void ExpectOpens(const privateDevice& owner, const asymkey::PublicKey& publicKey) {
  // Seals a new symmetric key to `publicKey`, then opens it twice: once with the key's hash and
  // once with no hash. Both passes must give back the same encoded key. The ASSERTs here return
  // from this helper only, so a failure is reported without stopping the calling test's later
  // checks.
  auto key = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok());
  auto token = makeToken(**key, publicKey);
  ASSERT_TRUE(token.ok()) << token.error().Text();
  for (const std::string& hash : {publicKey.GetHash(), std::string()}) {
    auto opened = decryptMessageKey(tokenRetrieved{"", *token, hash}, owner);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ((*opened)->Encode(), (*key)->Encode());
  }
}

// Each test gets its own service and a fresh account; a failed ASSERT in SetUp skips the test
// body.
class DeviceKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = NewAccount(api_, kSigning, kEncryption);
    ASSERT_TRUE(alice_.state);
  }
  State& sdk() { return *alice_.state; }
  // Returns the record held at the moment of the call, so keeping an earlier result lets a test
  // see whether the record was replaced.
  CurrentDevicePtr self() { return sdk().storage.currentDevice.get(); }

  // Declared before alice_, so it outlives alice_ when the fixture is destroyed.
  MainApiService api_{testing::kAppId};
  Account alice_;
};

// The first renewal moves to fixture keys 2/3, the second to 4/5 with a one-week expiry. Each
// renewal appends the keys it replaces, so the old lists read [kEncryption, 2] and [kSigning, 3]
// in that order.
TEST_F(DeviceKeysTest, TwoRenewalsKeepTheOldKeysInOrderAndTheirCopiesStillOpen) {
  const std::string device = alice_.info.DeviceId;
  ASSERT_TRUE(RenewKeys(sdk(), RenewTo(2, 3)).ok());
  // Cleared so that the request count on the renew route covers only the second renewal.
  api_.Server().ClearRequests();
  auto second = RenewKeys(sdk(), RenewTo(4, 5, std::chrono::hours(24 * 7)));
  ASSERT_TRUE(second.ok()) << second.error().Text();

  CurrentDevicePtr now = self();
  EXPECT_EQ(now->EncryptionPrivateKey, FixtureKey(4));
  EXPECT_EQ(now->SigningPrivateKey, FixtureKey(5));
  EXPECT_EQ(now->OldEncryptionPrivateKeys,
            (NullableList<PrivateKeyPtr>{FixtureKey(kEncryption), FixtureKey(2)}));
  EXPECT_EQ(now->OldSigningPrivateKeys,
            (NullableList<PrivateKeyPtr>{FixtureKey(kSigning), FixtureKey(3)}));
  // Checks that all three encryption keys, old and current, still open tokens addressed to them.
  ExpectOpens(*now, *FixtureKey(kEncryption)->Public());
  ExpectOpens(*now, *FixtureKey(2)->Public());
  ExpectOpens(*now, *FixtureKey(4)->Public());

  // The request: the device, the new public keys, and the renewal block.
  ASSERT_EQ(api_.Server().RequestsTo("/api/device/" + device + "/renew/").size(), 1u);
  auto body = nlohmann::json::parse(
      api_.Server().RequestsTo("/api/device/" + device + "/renew/").at(0).body);
  EXPECT_EQ(body["DeviceId"], device);
  EXPECT_EQ(body["encryption_pub_key"], FixtureKey(4)->Public()->ToB64());
  EXPECT_EQ(body["signing_pub_key"], FixtureKey(5)->Public()->ToB64());

  // The block: a renewal of this device signed by it with the key it had (the chain verifies
  // only so), carrying the new signing key in its extras.
  auto own = sdk().storage.contacts.get(alice_.info.UserId);
  ASSERT_TRUE(own);
  // One account block plus two renewal blocks; the last sits at position 2 and links to block 1's
  // hash.
  ASSERT_EQ(own->Sigchain.Blocks.size(), 3u);
  const sigchain::Block& last = *own->Sigchain.Blocks.back();
  EXPECT_EQ(last.Transaction.Operation.Type, "renewal");
  EXPECT_EQ(last.Transaction.Position, 2);
  EXPECT_EQ(last.Transaction.PreviousHash, own->Sigchain.Blocks[1]->Signature.Hash);
  EXPECT_EQ(last.Transaction.Signer.DeviceId, device);
  EXPECT_EQ(last.Extras.PublicKeys, std::vector<std::string>{FixtureKey(5)->Public()->ToB64()});
  EXPECT_EQ(body["transaction"]["signature"]["hash"], last.Signature.Hash);
  // 7 days × 24 × 3600 gives 604800 seconds between creation and expiry.
  EXPECT_EQ(last.Transaction.ExpireAt - last.Transaction.CreatedAt, 7 * 24 * 3600);
  EXPECT_EQ(now->DeviceExpires, json::Time(std::chrono::seconds(last.Transaction.ExpireAt)));
  // Verifies with strict expiry, unlike the refresh in updateCurrentDeviceUnlocked, which verifies
  // without it.
  auto verified = sigchain::CheckSigchainTransactions(own->Sigchain.Blocks, true);
  ASSERT_TRUE(verified.ok()) << verified.error().Text();
  EXPECT_EQ(verified->KnownKeys.at(device).SigningKeyHash, FixtureKey(5)->Public()->GetHash());
  EXPECT_EQ(api_.Chain(alice_.info.UserId).size(), 3u);
  EXPECT_EQ(api_.User(alice_.info.UserId)->lastHash, last.Signature.Hash);

  // The own contact and the service know the device by its new keys.
  auto listed = own->getDevice(device);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->EncryptionKey->GetHash(), FixtureKey(4)->Public()->GetHash());
  EXPECT_EQ(listed->SigningKey->GetHash(), FixtureKey(5)->Public()->GetHash());
  EXPECT_EQ(api_.Device(device)->signingKeyHash, FixtureKey(5)->Public()->GetHash());
  auto writes = alice_.db->Writes();
  // Contacts are counted with "at least" because the refreshes of the own contact may write them
  // too.
  EXPECT_EQ(writes.currentDevice, 3);  // the account, then each renewal
  EXPECT_GE(writes.contacts, 3);

  // The next login signs with the new key.
  api_.ExpireSessions();
  // Expired sessions make this heartbeat log in again, so it succeeds only if the stored signing
  // key matches the one the service now holds.
  auto beat = Heartbeat(sdk());
  EXPECT_TRUE(beat.ok()) << beat.error().Text();
}

// The service answers the renewal with a 500 carrying error_code BOOM, and the returned error must
// quote it.
TEST_F(DeviceKeysTest, AFailedRenewalLeavesTheDeviceAsItWas) {
  const std::string route = "/api/device/" + alice_.info.DeviceId + "/renew/";
  CurrentDevicePtr before = self();
  auto writesBefore = alice_.db->Writes();
  api_.Server().InjectFault("POST", route,
                            Fault::Status(500, R"({"error_code":"BOOM","detail":"x"})"));
  auto renewed = RenewKeys(sdk(), RenewTo(2, 3));
  ASSERT_FALSE(renewed.ok());
  EXPECT_NE(renewed.error().Text().find("BOOM"), std::string::npos) << renewed.error().Text();

  // The same pointer means the record was never replaced, and no write was counted. The own
  // contact was refreshed but gained no block.
  EXPECT_EQ(self(), before);
  EXPECT_TRUE(self()->OldEncryptionPrivateKeys.empty());
  EXPECT_EQ(alice_.db->Writes().currentDevice, writesBefore.currentDevice);
  EXPECT_EQ(sdk().storage.contacts.get(alice_.info.UserId)->Sigchain.Blocks.size(), 1u);
  EXPECT_EQ(api_.Chain(alice_.info.UserId).size(), 1u);

  // Incomplete pre-generated keys are refused before any request.
  api_.Server().ClearRequests();
  // A missing signing key is rejected by newDeviceKeys, which runs before the own contact is
  // refreshed, so not even a search reaches the service.
  RenewKeysOptions half;
  half.PreGeneratedKeys = PreGeneratedKeys{FixtureKey(2), nullptr};
  EXPECT_FALSE(RenewKeys(sdk(), half).ok());
  EXPECT_TRUE(api_.Server().Requests().empty());
  EXPECT_EQ(self(), before);
}

// Both renewals must succeed and together leave exactly two old keys per list, one of which is the
// account's first key.
TEST_F(DeviceKeysTest, ConcurrentRenewalsBothLand) {
  // Two renewals, a refresh of the expiry and readers at once: each renewal builds on the
  // record the one before it left, so no key is lost from the old keys.
  std::vector<std::thread> threads;
  // Each result is written only by its own thread and read only after the joins, which order those
  // writes before the reads.
  Result<void> first = Ok(), second = Ok(), refresh = Ok();
  threads.emplace_back([&] { first = RenewKeys(sdk(), RenewTo(2, 3)); });
  threads.emplace_back([&] { second = RenewKeys(sdk(), RenewTo(4, 5)); });
  threads.emplace_back([&] { refresh = UpdateCurrentDevice(sdk()); });
  // The export loop stands in for readers running beside the renewals; an ASSERT here ends only
  // this lambda.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      auto exported = ExportIdentity(sdk());
      ASSERT_TRUE(exported.ok()) << exported.error().Text();
    }
  });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_TRUE(second.ok()) << second.error().Text();
  ASSERT_TRUE(refresh.ok()) << refresh.error().Text();

  CurrentDevicePtr now = self();
  ASSERT_EQ(now->OldEncryptionPrivateKeys.size(), 2u);
  ASSERT_EQ(now->OldSigningPrivateKeys.size(), 2u);
  EXPECT_EQ(now->OldEncryptionPrivateKeys[0], FixtureKey(kEncryption));
  EXPECT_EQ(now->OldSigningPrivateKeys[0], FixtureKey(kSigning));
  // Whichever ran first is the old key of the second, which is current.
  const bool twoFirst = now->EncryptionPrivateKey == FixtureKey(4);
  EXPECT_EQ(now->OldEncryptionPrivateKeys[1], FixtureKey(twoFirst ? 2 : 4));
  EXPECT_EQ(now->OldSigningPrivateKeys[1], FixtureKey(twoFirst ? 3 : 5));
  EXPECT_EQ(now->SigningPrivateKey, FixtureKey(twoFirst ? 5 : 3));
  // Three blocks: the refresh of the expiry adds none.
  EXPECT_EQ(api_.Chain(alice_.info.UserId).size(), 3u);
  EXPECT_EQ(sdk().storage.contacts.get(alice_.info.UserId)->Sigchain.Blocks.size(), 3u);
}

// No pre-generated keys are given, so new ones are generated. The current device record must stay
// the same pointer, because CreateSubIdentity never replaces it.
TEST_F(DeviceKeysTest, ASubIdentityImportsOnAFreshInstanceAndOpensWhatIsMadeForIt) {
  CurrentDevicePtr before = self();
  CreateSubIdentityOptions opts;
  opts.DeviceName = "phone";
  opts.ExpireAfter = std::chrono::hours(24 * 10);  // keys generated at the instance's size
  auto phone = CreateSubIdentity(sdk(), opts);
  ASSERT_TRUE(phone.ok()) << phone.error().Text();
  EXPECT_TRUE(utils::IsUUID(phone->DeviceId));
  EXPECT_EQ(self(), before);

  // The service holds the device, validated by a creation block this device signed.
  auto registered = api_.Device(phone->DeviceId);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->state, testing::kDeviceActive);
  EXPECT_EQ(registered->name, "phone");
  auto own = sdk().storage.contacts.get(alice_.info.UserId);
  // The account block plus the creation block, which is signed by this device and names the new
  // device.
  ASSERT_EQ(own->Sigchain.Blocks.size(), 2u);
  const sigchain::Transaction& created = own->Sigchain.Blocks[1]->Transaction;
  EXPECT_EQ(created.Operation.Type, "creation");
  EXPECT_EQ(created.Operation.Device->Id, phone->DeviceId);
  EXPECT_EQ(created.Signer.DeviceId, alice_.info.DeviceId);
  EXPECT_EQ(api_.Chain(alice_.info.UserId).size(), 2u);
  auto listed = own->getDevice(phone->DeviceId);
  ASSERT_TRUE(listed);

  // The backup key is the new device's identity, with no old keys.
  exported_identity::ExportedIdentity identity;
  ASSERT_TRUE(identity.UnmarshalBSON(phone->BackupKey).ok());
  EXPECT_EQ(identity.UserId, alice_.info.UserId);
  EXPECT_EQ(identity.KeyId, phone->DeviceId);
  ASSERT_TRUE(identity.EncryptionKey && identity.SigningKey);
  EXPECT_EQ(identity.EncryptionKey->Public()->GetHash(), listed->EncryptionKey->GetHash());
  EXPECT_EQ(identity.SigningKey->Public()->GetHash(), listed->SigningKey->GetHash());
  EXPECT_EQ(identity.EncryptionKey->Public()->GetHash(), registered->encryptionKeyHash);
  // The exported identity is built from just the two new keys, so it carries no old keys.
  EXPECT_TRUE(identity.SerializedOldEncryptionKeys.empty());

  // Another instance becomes that device, with the expiry the chain gives it.
  std::shared_ptr<State> other = NewInstance(api_);
  ASSERT_TRUE(other);
  // Imports the backup on a second instance with no account, which then reports the new device's
  // id and takes its expiry from the creation block.
  auto imported = ImportIdentity(*other, phone->BackupKey);
  ASSERT_TRUE(imported.ok()) << imported.error().Text();
  auto info = GetCurrentAccountInfo(*other);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->UserId, alice_.info.UserId);
  EXPECT_EQ(info->DeviceId, phone->DeviceId);
  EXPECT_EQ(info->DeviceExpires, json::Time(std::chrono::seconds(created.ExpireAt)));
  ExpectOpens(*other->storage.currentDevice.get(), *listed->EncryptionKey);
}

// A failed write of the contacts once the service has validated the new device must not cost
// its keys: the backup comes back, the failure is logged at warn, and the backup imports.
TEST(DeviceKeysContactsWriteTest, AFailedContactsWriteStillReturnsTheBackup) {
  // This test uses its own instance so it can capture log lines and make the contacts write fail.
  MainApiService api(testing::kAppId);
  std::vector<std::string> lines;
  auto db = std::make_shared<account_test::CountingDatabase>();
  std::shared_ptr<State> alice = NewInstance(api, &lines, db);
  ASSERT_TRUE(alice);
  auto account = CreateAccount(*alice, account_test::FixtureAccount(kSigning, kEncryption));
  ASSERT_TRUE(account.ok()) << account.error().Text();
  // Writes fail only after the account exists, and the log is cleared, so only the sub-identity's
  // warning can match below.
  db->FailWrites("contacts");
  lines.clear();

  CreateSubIdentityOptions opts;
  opts.DeviceName = "phone";
  opts.PreGeneratedKeys = PreGeneratedKeys{FixtureKey(2), FixtureKey(3)};
  auto phone = CreateSubIdentity(*alice, opts);
  ASSERT_TRUE(phone.ok()) << phone.error().Text();
  ASSERT_TRUE(api.Device(phone->DeviceId));
  EXPECT_EQ(api.Device(phone->DeviceId)->state, testing::kDeviceActive);
  // Looks for the warning message together with its error field, quoted as the counting database's
  // failure text.
  const auto warned = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("WRN Unable to store contacts after adding a device.") != std::string::npos &&
           line.find("error=\"disk full\"") != std::string::npos;
  });
  EXPECT_NE(warned, lines.end()) << ::testing::PrintToString(lines);
  // In memory the own contact lists the device even though its write failed.
  EXPECT_TRUE(alice->storage.contacts.get(account->UserId)->getDevice(phone->DeviceId));

  exported_identity::ExportedIdentity identity;
  ASSERT_TRUE(identity.UnmarshalBSON(phone->BackupKey).ok());
  EXPECT_EQ(identity.KeyId, phone->DeviceId);
  ASSERT_TRUE(identity.EncryptionKey && identity.SigningKey);
  // The backup carries the pre-generated keys 2 and 3, so it matches them by hash.
  EXPECT_EQ(identity.EncryptionKey->Public()->GetHash(), FixtureKey(2)->Public()->GetHash());
  EXPECT_EQ(identity.SigningKey->Public()->GetHash(), FixtureKey(3)->Public()->GetHash());
  std::shared_ptr<State> other = NewInstance(api);
  ASSERT_TRUE(other);
  auto imported = ImportIdentity(*other, phone->BackupKey);
  ASSERT_TRUE(imported.ok()) << imported.error().Text();
  EXPECT_EQ(GetCurrentAccountInfo(*other)->DeviceId, phone->DeviceId);
}

// The add_device call returns success but with an id that is not a UUID. The device request must
// be sent, but no validation request may follow.
TEST_F(DeviceKeysTest, ADeviceIdThatIsNoUuidStopsTheSubIdentityBeforeItsValidation) {
  api_.Server().InjectFault(
      "POST", "/api/device/add_device/",
      Fault::Status(200, R"({"status":"ok","device_id":"not-a-uuid","device_data":{}})"));
  api_.Server().ClearRequests();
  CreateSubIdentityOptions opts;
  opts.DeviceName = "phone";
  opts.PreGeneratedKeys = PreGeneratedKeys{FixtureKey(2), FixtureKey(3)};
  auto phone = CreateSubIdentity(sdk(), opts);
  ASSERT_FALSE(phone.ok());
  EXPECT_NE(phone.error().Text().find("invalid id"), std::string::npos) << phone.error().Text();
  std::vector<std::string> paths = Paths(api_);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "POST /api/device/add_device/"), paths.end());
  for (const std::string& path : paths) {
    EXPECT_EQ(path.find("validate_pending_device"), std::string::npos) << path;
  }
  // The own contact keeps only its account block and its one device; the pending device is never
  // added.
  auto own = sdk().storage.contacts.get(alice_.info.UserId);
  EXPECT_EQ(own->Sigchain.Blocks.size(), 1u);
  EXPECT_EQ(own->Devices.size(), 1u);
}

// A record with its expiry cleared gets back the same expiry from the chain. Since the record is
// replaced only in its expiry, the signing key pointer stays the same.
TEST_F(DeviceKeysTest, UpdateCurrentDeviceTakesTheExpiryFromTheChainAndRefusesAnUnknownDevice) {
  CurrentDevicePtr account = self();
  // A record that lost its expiry gets it back from the chain.
  currentDevice stale = *account;
  stale.DeviceExpires.reset();
  sdk().storage.currentDevice.set(std::move(stale));
  ASSERT_TRUE(UpdateCurrentDevice(sdk()).ok());
  EXPECT_EQ(self()->DeviceExpires, account->DeviceExpires);
  EXPECT_EQ(self()->SigningPrivateKey, account->SigningPrivateKey);

  // A device the chain does not know (the session is kept, so the search itself answers).
  currentDevice unknown = *account;
  // A random UUID that the chain does not know must fail with the exact error text. It must leave
  // both the record pointer and the write count unchanged.
  unknown.DeviceId = utils::NewUUID();
  unknown.DeviceExpires.reset();
  sdk().storage.currentDevice.set(std::move(unknown));
  CurrentDevicePtr before = self();
  auto writes = alice_.db->Writes().currentDevice;
  auto refreshed = UpdateCurrentDevice(sdk());
  ASSERT_FALSE(refreshed.ok());
  EXPECT_TRUE(refreshed.error().Is(ErrorCurrentDeviceSigchainNotFound));
  EXPECT_EQ(refreshed.error().Text(), "cannot find the sigchain for the current device");
  EXPECT_EQ(self(), before);
  EXPECT_EQ(alice_.db->Writes().currentDevice, writes);

  // An instance with an account, once closed, is refused before any request or write.
  ASSERT_TRUE(sdk().Close().ok());
  api_.Server().ClearRequests();
  auto closed = UpdateCurrentDevice(sdk());
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.error().Is(ErrorSdkClosed));
  EXPECT_TRUE(api_.Server().Requests().empty());
  EXPECT_EQ(alice_.db->Writes().currentDevice, writes);
}

// Each operation, plus ExportIdentity, must refuse an instance without an account and then the
// same instance once closed, with no request and no record write.
TEST(DeviceKeysStateTest, EveryOperationRefusesANoAccountOrClosedInstanceBeforeAnyRequest) {
  MainApiService api(testing::kAppId);
  struct Case {
    const char* name;
    std::function<Result<void>(State&)> call;
  };
  const std::vector<Case> cases = {
      {"RenewKeys", [](State& s) { return RenewKeys(s, RenewTo(2, 3)); }},
      {"CreateSubIdentity",
       [](State& s) -> Result<void> {
         CreateSubIdentityOptions phone;
         phone.DeviceName = "phone";
         VOXIL_TRY(CreateSubIdentity(s, phone));
         return Ok();
       }},
      {"UpdateCurrentDevice", [](State& s) { return UpdateCurrentDevice(s); }},
      {"ExportIdentity",
       [](State& s) -> Result<void> {
         VOXIL_TRY(ExportIdentity(s));
         return Ok();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case makes the zero-write check cover only that case.
    auto db = std::make_shared<account_test::CountingDatabase>();
    std::shared_ptr<State> fresh = NewInstance(api, nullptr, db);
    ASSERT_TRUE(fresh);
    api.Server().ClearRequests();
    auto noAccount = c.call(*fresh);
    ASSERT_FALSE(noAccount.ok());
    EXPECT_TRUE(noAccount.error().Is(ErrorRequireAccount)) << noAccount.error().Text();

    ASSERT_TRUE(fresh->Close().ok());
    auto closed = c.call(*fresh);
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().Is(ErrorSdkClosed)) << closed.error().Text();
    // Requests were cleared before the no-account call, so this checks that neither call reached
    // the service.
    EXPECT_TRUE(api.Server().Requests().empty());
    EXPECT_EQ(db->Writes().currentDevice, 0);
  }
}

}  // namespace
}  // namespace voxil::sdk
