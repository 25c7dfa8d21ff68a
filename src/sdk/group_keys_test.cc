/*
 * Tests the group key and member routines against an in-process fake of the service. The fixture's
 * admin user creates a group over HTTP, with the account alice as the second member. Renew adds
 * key pairs the same way, so alice's instance reads them as any member device would. Some tests
 * reach the routines through search, which refreshes the group. Others call them directly while
 * holding the instance lock in shared mode, because the routines take no lock themselves. Injected
 * faults replace service answers to reach each refusal of retrieveMessageKeyDirectOnly. The last
 * two tests check the chain and encryption helpers on their own.
 */
#include "sdk/group_keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/account_test_support.h"
#include "sdk/admin_group_test_support.h"
#include "sdk/errors.h"
#include "sdk/search.h"
#include "symmetric_key/errors.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::NewAccount;
using nlohmann::json;
using testing::ChainBuilder;
using testing::FixtureKey;
using testing::MainApiService;
using testing::TestUser;

using Pair = testing::FixturePair;
using testing::kPair1;
using testing::kPair2;
using testing::kPair3;

using testing::FixtureKeyHash;

// A group made over HTTP by `admin`, with `member` (an instance's account) as the other member.
// The admin writes what a group's creator and key renewals write: each key pair encrypted
// under a fresh message key whose copies go to both members' devices.
class GroupKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = NewAccount(api_, 0, 1);
    ASSERT_TRUE(alice_.state);
    admin_ = testing::NewUser(api_, 4, 5);
    // The admin creates the group with both users as members, and each device is given a fixture
    // key number. Alice's number, 1, is the FixtureKey(1) that her own token in
    // MessageKeyAnswersMustHoldExactlyTheDevicesToken is made for.
    ASSERT_NO_FATAL_FAILURE(group_.Create(*admin_, {admin_->id, alice_.info.UserId},
                                          {{admin_->deviceId, 5}, {alice_.info.DeviceId, 1}}));
    groupId_ = group_.groupId;
    deviceId_ = group_.deviceId;
  }
  void TearDown() override {
    // Only a state that was made is closed, so a SetUp that failed early does not crash here.
    if (alice_.state) {
      EXPECT_TRUE(alice_.state->Close().ok());
    }
  }

  void Renew(Pair pair) { group_.Renew(pair); }

  State& Alice() { return *alice_.state; }
  GroupPtr StoredGroup() { return Alice().storage.groups.get(groupId_); }
  // The fake service's key message ids. The assertions below pair index 0 with kPair1 and each
  // later renewal with the next index.
  std::vector<std::string> KeyMessages() { return api_.Group(groupId_)->keyMessageIds; }

  // Keys are compared by their encoding, since the record and the fixture hold separate key
  // objects.
  static void ExpectPair(const groupKey& k, Pair pair, const std::string& messageId) {
    EXPECT_EQ(k.MessageId, messageId);
    ASSERT_TRUE(k.EncryptionPrivateKey && k.SigningPrivateKey);
    EXPECT_EQ(k.EncryptionPrivateKey->Encode(), FixtureKey(pair.encryption)->Encode());
    EXPECT_EQ(k.SigningPrivateKey->Encode(), FixtureKey(pair.signing)->Encode());
  }

  MainApiService api_{testing::kAppId};
  Account alice_;
  std::unique_ptr<TestUser> admin_;
  groups_test::AdminGroup group_;
  std::string groupId_;
  std::string deviceId_;
};

TEST_F(GroupKeysTest, AMemberReceivesEveryPairTheLastOneCurrent) {
  // After this the group has two pairs: kPair1 from creation and kPair2 from the renewal.
  Renew(kPair2);
  auto found = search(Alice(), groupId_, false);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_TRUE(*found);
  EXPECT_TRUE((*found)->IsGroup);
  ASSERT_EQ((*found)->Devices.size(), 1u);
  EXPECT_EQ((*found)->Devices[0]->Id, deviceId_);
  // The group contact has one device, and its encryption key is the newest pair's.
  EXPECT_EQ((*found)->Devices[0]->EncryptionKey->GetHash(), FixtureKeyHash(kPair2.encryption));

  GroupPtr g = StoredGroup();
  ASSERT_TRUE(g);
  std::vector<std::string> messages = KeyMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(g->DeviceId, deviceId_);
  // The pair of the later key message is current, and the creation pair is the only old key.
  ExpectPair(g->CurrentKey, kPair2, messages[1]);
  ASSERT_EQ(g->OldKeys.size(), 1u);
  ExpectPair(g->OldKeys[0], kPair1, messages[0]);
  EXPECT_EQ(g->Members,
            (std::vector<groupMember>{{admin_->id, true}, {alice_.info.UserId, false}}));
  // The first encryption key the record offers is the current pair's.
  EXPECT_EQ(g->getEncryptionKeys().front()->Encode(), FixtureKey(kPair2.encryption)->Encode());

  // A further pair: only the pairs after the current one are asked for, and the current one
  // joins the end of the old keys.
  Renew(kPair3);
  // The recorded requests are cleared so that only this search's group-device listing is counted.
  api_.Server().ClearRequests();
  ASSERT_TRUE(search(Alice(), groupId_, true).ok());
  auto listing = api_.Server().RequestsTo("/api/group/" + groupId_ + "/groupdevices/");
  ASSERT_EQ(listing.size(), 1u);
  // The after_message sent is the message of kPair2, the key that was current before, so pairs
  // already held are not fetched again.
  EXPECT_EQ(testing::QueryParam(listing[0].query, "after_message"), messages[1]);
  g = StoredGroup();
  messages = KeyMessages();
  ExpectPair(g->CurrentKey, kPair3, messages[2]);
  ASSERT_EQ(g->OldKeys.size(), 2u);
  ExpectPair(g->OldKeys[0], kPair1, messages[0]);
  ExpectPair(g->OldKeys[1], kPair2, messages[1]);

  // Nothing new: nothing stored or written.
  int writes = alice_.db->Writes().groups;
  // retrieveGroupKeys takes no lock, so the test holds the instance lock in shared mode as callers
  // do.
  std::shared_lock instance(Alice().locks.currentDeviceLock);
  ASSERT_TRUE(retrieveGroupKeys(Alice(), groupId_, deviceId_).ok());
  // The same pointer is still stored, so no new record was set.
  EXPECT_EQ(StoredGroup(), g);
  EXPECT_EQ(alice_.db->Writes().groups, writes);
}

TEST_F(GroupKeysTest, ATokenNamingAGroupIsRefused) {
  ASSERT_TRUE(search(Alice(), groupId_, false).ok());
  auto key = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok());
  // The token is made for the group device's key (kPair1's encryption key), not for alice's
  // device.
  auto token = makeToken(**key, *FixtureKey(kPair1.encryption)->Public());
  ASSERT_TRUE(token.ok());
  // The admin posts a message whose only token is for the group's device, so the answer alice gets
  // back names the group.
  auto message =
      admin_->client.Call("POST", "/api/message/",
                          json{{"tokens",
                                {{{"created_for_key", deviceId_},
                                  {"created_for_key_hash", FixtureKeyHash(kPair1.encryption)},
                                  {"token", *token}}}}});
  ASSERT_EQ(message.status, 201) << message.body;
  std::shared_lock instance(Alice().locks.currentDeviceLock);
  auto r = retrieveMessageKeyDirectOnly(Alice(), message.Json()["message"].get<std::string>());
  ASSERT_FALSE(r.ok());
  // The answer is refused before any token is opened.
  EXPECT_TRUE(r.error().Is(ErrorGroupsUnexpectedGroupMessage));
}

TEST_F(GroupKeysTest, AMemberWhoLeftForgetsTheGroup) {
  ASSERT_TRUE(search(Alice(), groupId_, false).ok());
  GroupPtr before = StoredGroup();
  ASSERT_TRUE(before);
  // A members block for the group device that lists only the admin. The DELETE carries it so that
  // the chain and the service's list still agree.
  auto& remaining = group_.chain.Advance(10).SetMembers(deviceId_, {admin_->id});
  auto removed =
      admin_->client.Call("DELETE", "/api/group/" + groupId_ + "/members/",
                          json{{"dravnusers_id", {alice_.info.UserId}},
                               {"transaction_data_members", testing::BlockJson(remaining)}});
  ASSERT_EQ(removed.status, 200) << removed.body;

  int writes = alice_.db->Writes().groups;
  auto found = search(Alice(), groupId_, true);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_TRUE(*found);  // the contact stays
  EXPECT_TRUE(Alice().storage.contacts.get(groupId_));
  // The group record is gone, and the groups were written exactly once.
  EXPECT_FALSE(StoredGroup());
  EXPECT_EQ(alice_.db->Writes().groups, writes + 1);

  // The membership refresh of a group whose list lacks the user removes it and still answers
  // the refreshed record.
  Alice().storage.groups.set(before);
  std::shared_lock instance(Alice().locks.currentDeviceLock);
  auto refreshed = retrieveGroupInfo(Alice(), **found);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Text();
  // Only the admin is left, with the admin flag taken from the service.
  EXPECT_EQ((*refreshed)->Members, (std::vector<groupMember>{{admin_->id, true}}));
  EXPECT_FALSE(StoredGroup());
  // The deletion is still saved, which adds one more write.
  EXPECT_EQ(alice_.db->Writes().groups, writes + 2);

  // A group not stored cannot have its members refreshed.
  auto unknown = retrieveGroupInfo(Alice(), **found);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().Is(ErrorGroupsRetrieveInfoNoGroup));
}

TEST_F(GroupKeysTest, MessageKeyAnswersMustHoldExactlyTheDevicesToken) {
  auto key = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok());
  // The token is made for FixtureKey(1), alice's device key. It opens only when its key_id names
  // her device and the answer passes every check.
  auto token = makeToken(**key, *FixtureKey(1)->Public());
  ASSERT_TRUE(token.ok());
  json own = {{"key_id", alice_.info.DeviceId}, {"token", *token}};
  json other = {{"key_id", admin_->deviceId}, {"token", *token}};
  struct Case {
    const char* name;
    json answer;
    // A default Error marks the case that must open.
    Error error;  // empty: opens
  };
  const Case cases[] = {
      {"own token", {{"owner", admin_->id}, {"token", {own}}}, Error()},
      {"no token",
       {{"owner", admin_->id}, {"token", json::array()}},
       ErrorGroupsRetrievedUnexpectedNumEncMK},
      {"two tokens",
       {{"owner", admin_->id}, {"token", {own, own}}},
       ErrorGroupsRetrievedUnexpectedNumEncMK},
      {"another device's token",
       {{"owner", admin_->id}, {"token", {other}}},
       ErrorGroupsUnexpectedDeviceId},
      {"a group named",
       {{"owner", admin_->id}, {"token", {own}}, {"group", groupId_}},
       ErrorGroupsUnexpectedGroupMessage},
  };
  // Any id works, because the fake answers it from the injected body.
  const std::string messageId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  std::shared_lock instance(Alice().locks.currentDeviceLock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the answer to this GET with a 200 that carries the case's JSON.
    api_.Server().InjectFault("GET", "/api/message/" + messageId + "/",
                              testing::Fault::Status(200, c.answer.dump()));
    auto r = retrieveMessageKeyDirectOnly(Alice(), messageId);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      // The opened key equals the key the token was made from.
      EXPECT_EQ((*r)->Encode(), (*key)->Encode());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(c.error)) << r.error().Text();
    }
  }
}

TEST(GroupMembersTest, TheChainsListComparedAsAMultiset) {
  ChainBuilder b;
  auto groupDevice = ChainBuilder::NewDevice(0, 1);
  b.CreateFirstDevice(groupDevice);
  // A chain with only its creation block has no members block, so the list is empty.
  EXPECT_TRUE(chainMembers(b.Chain()).empty());
  b.Advance(1).SetMembers(groupDevice.Id, {"A", "B"});
  // The later members block supersedes the earlier {A, B}.
  b.Advance(1).SetMembers(groupDevice.Id, {"A", "B", "C"});
  b.Advance(1).ServerRemoveMembers({"C"});
  // The removal is not applied: the last members block alone counts.
  EXPECT_EQ(chainMembers(b.Chain()), (std::vector<std::string>{"A", "B", "C"}));
  // Once its list is reset, this newest members block still ends the search, so the result is
  // empty rather than the older {A, B, C}.
  b.Advance(1).SetMembers(groupDevice.Id, {});
  b.Last().Transaction.Operation.Members.reset();
  EXPECT_TRUE(chainMembers(b.Chain()).empty());

  struct Case {
    std::vector<std::string> service, chain;
    bool same;
  };
  const Case cases[] = {
      {{"A", "B", "A"}, {"A", "A", "B"}, true},
      {{"A", "B"}, {"A", "B", "B"}, false},
      {{"A", "B", "B"}, {"A", "A", "B"}, false},
      {{}, {}, true},
      {{"A"}, {}, false},
      {{"A", "B"}, {"A", "B", "C"}, false},
  };
  // The lists compare as multisets. {A,B,B} and {A,A,B} have the same size and the same ids, but
  // their counts differ, so they do not match.
  for (const Case& c : cases) EXPECT_EQ(sameMembers(c.service, c.chain), c.same);
}

TEST(DecryptPrivateKeyTest, RoundTripAndFailures) {
  auto key = symmetric_key::SymKey::Generate();
  auto other = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok() && other.ok());
  auto sealed = encryptPrivateKey(**key, *FixtureKey(3));
  ASSERT_TRUE(sealed.ok());
  // Decrypting with the same message key gives back the same encoding.
  auto opened = decryptPrivateKey(**key, *sealed);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ((*opened)->Encode(), FixtureKey(3)->Encode());

  // Valid ciphertext under the right key whose clear text is not PKCS#8, so decryption succeeds
  // and only the decode step fails.
  auto notKey = (*key)->Encrypt(AsBytes("not a PKCS#8 key"));
  ASSERT_TRUE(notKey.ok());
  struct Case {
    const char* name;
    const symmetric_key::SymKey& with;
    std::string text;
  };
  // Each case fails at a different step: base64 decoding, symmetric decryption and private key
  // decoding.
  const Case cases[] = {
      {"not base64", **key, "*not base64*"},
      {"another message key", **other, *sealed},
      {"not a key", **key, utils::Base64Encode(*notKey)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decryptPrivateKey(c.with, c.text).ok());
  }
  // The symmetric key's own error passes through the wrapping and is still recognised by Is.
  EXPECT_TRUE(
      decryptPrivateKey(**other, *sealed).error().Is(symmetric_key::ErrorDecryptMacMismatch));
}

}  // namespace
}  // namespace voxil::sdk
