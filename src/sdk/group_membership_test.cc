/*
 * Exercises adding, removing and promoting group members and renewing the group key pair, each
 * through the public calls of sdk/groups.h on the GroupTest fixture. The fixture supplies a fake
 * service `api_` whose request bodies `LastBody` reads back, and per-instance storage. Each test
 * builds a group with NewGroup, runs one operation and then checks three views together: the JSON
 * the service received, the service's own group record, and the caller's stored group and contact.
 * ShareWithGroup and ExpectOpens confirm key access end to end. The last test runs two threads to
 * check that a session refresh and a membership change never wait on each other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "sdk/groups.h"
#include "sdk/groups_test_support.h"
#include "utils/base64.h"

namespace voxil::sdk {
namespace {

using groups_test::ExpectPair;
using groups_test::GroupTest;
using groups_test::Keys;
using groups_test::kK1;
using groups_test::kK2;
using groups_test::kK3;
using nlohmann::json;

using GroupMembershipTest = GroupTest;

// The members endpoint: adding POSTs to it, removing sends DELETE and setting administrators sends
// PATCH, which is how the tests find each body with LastBody.
std::string MembersPath(const std::string& id) { return "/api/group/" + id + "/members/"; }

TEST_F(GroupMembershipTest, AddingSharesEveryPairCurrentFirstAndTheMemberReadsOldAndNewSessions) {
  // Made under kK1 so that the renewal below adds the kK2 pair second.
  std::string id = NewGroup({SId(), BId()}, {SId()}, kK1);
  auto underK1 = ShareWithGroup(S(), id);
  ASSERT_TRUE(RenewGroupKey(S(), id, Keys(kK2)).ok());
  auto underK2 = ShareWithGroup(S(), id);
  // The service lists the pairs oldest first, so pairs[0] is the kK1 pair and pairs[1] the kK2
  // pair; the per-index checks below rely on this.
  const std::vector<std::string> pairs = api_.Group(id)->keyMessageIds;
  ASSERT_EQ(pairs.size(), 2u);

  ASSERT_TRUE(AddGroupMembers(S(), id, {AId()}, {}).ok());
  json body = LastBody("POST", MembersPath(id));
  EXPECT_EQ(body["transaction_data_members"]["transaction"]["operation"]["members"],
            json({SId(), BId(), AId()}));
  EXPECT_EQ(body["added_admins"], json::array());
  // Keyed by user id: only the new member gets copies, one entry per pair the group has had.
  const json& edited = body["edited_dravnusers_device_messages"];
  ASSERT_EQ(edited.size(), 1u);
  const json& forA = edited[AId()];
  ASSERT_EQ(forA.size(), 2u);
  EXPECT_EQ(forA[0]["message_id"], pairs[1]);  // K2, the current pair
  EXPECT_EQ(forA[1]["message_id"], pairs[0]);
  // Each copy is made for exactly one device, the new member's, and carries the hash of the
  // fixture's public key for it.
  for (const json& entry : forA) {
    ASSERT_EQ(entry["message_keys"].size(), 1u);
    EXPECT_EQ(entry["message_keys"][0]["created_for_key"], a_.info.DeviceId);
    EXPECT_EQ(entry["message_keys"][0]["created_for_key_hash"],
              testing::FixtureKey(3)->Public()->GetHash());
  }
  // Added members follow the existing ones, and none is flagged as administrator because newAdmins
  // was empty.
  EXPECT_EQ(S().storage.groups.get(id)->Members,
            (std::vector<groupMember>{{SId(), true}, {BId(), false}, {AId(), false}}));

  auto afterAdding = ShareWithGroup(S(), id);
  // The first open uses the default refresh; the next two skip it, so they succeed only with the
  // pairs that the first open stored.
  ExpectOpens(A(), id, underK1);
  ExpectOpens(A(), id, underK2, /*refresh=*/false);
  ExpectOpens(A(), id, afterAdding, /*refresh=*/false);
  GroupPtr seenByA = A().storage.groups.get(id);
  // The member's record ends with kK2 current and kK1 as its only old key, matching the order the
  // pairs were shared in.
  ExpectPair(seenByA->CurrentKey, kK2);
  ASSERT_EQ(seenByA->OldKeys.size(), 1u);
  ExpectPair(seenByA->OldKeys[0], kK1);
}

TEST_F(GroupMembershipTest, AddedAdministratorsAreFlaggedOnBothSides) {
  std::string id = NewGroup({SId()}, {SId()});
  // BId is both a new member and a new administrator; added_admins carries only the
  // administrators, in the order given.
  ASSERT_TRUE(AddGroupMembers(S(), id, {AId(), BId()}, {BId()}).ok());
  EXPECT_EQ(LastBody("POST", MembersPath(id))["added_admins"], json({BId()}));
  // Members keep insertion order: SId from creation, then AId and BId as passed.
  EXPECT_EQ(S().storage.groups.get(id)->Members,
            (std::vector<groupMember>{{SId(), true}, {AId(), false}, {BId(), true}}));
  // B, now an administrator, can change the group.
  EXPECT_TRUE(RemoveGroupMembers(B(), id, {AId()}).ok());
}

TEST_F(GroupMembershipTest, RemovingSendsTheRemainingMembers) {
  struct Case {
    const char* what;
    std::vector<std::string> removed, remaining;
  };
  const std::vector<Case> cases = {
      {"one", {BId()}, {SId(), AId()}},
      {"nobody", {}, {SId(), AId(), BId()}},
      {"everyone", {AId(), BId(), SId()}, {}},
  };
  // Each case gets a fresh group so removals do not carry over. "nobody" sends an empty list, and
  // "everyone" removes the caller too, leaving an empty member list.
  for (const Case& c : cases) {
    std::string id = NewGroup({SId(), AId(), BId()}, {SId()});
    auto removed = RemoveGroupMembers(S(), id, c.removed);
    ASSERT_TRUE(removed.ok()) << c.what << ": " << removed.error().Text();
    json body = LastBody("DELETE", MembersPath(id));
    // dravnusers_id echoes the removed ids as given, while the members block lists those left in
    // their original order; for "one", [SId, AId, BId] minus BId gives [SId, AId].
    EXPECT_EQ(body["dravnusers_id"], json(c.removed)) << c.what;
    EXPECT_EQ(body["transaction_data_members"]["transaction"]["operation"]["members"],
              json(c.remaining))
        << c.what;
    std::vector<std::string> local;
    // Only ids are compared here; administrator flags are not part of this case table.
    for (const groupMember& m : S().storage.groups.get(id)->Members) local.push_back(m.Id);
    EXPECT_EQ(local, c.remaining) << c.what;
  }
}

TEST_F(GroupMembershipTest, AddingNobodyStillSendsTheCurrentMembers) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  ASSERT_TRUE(AddGroupMembers(S(), id, {}, {}).ok());
  json body = LastBody("POST", MembersPath(id));
  // With no new members no copies are made, so the map is sent empty rather than left out.
  EXPECT_EQ(body["edited_dravnusers_device_messages"], json::object());
  EXPECT_EQ(body["added_admins"], json::array());
  EXPECT_EQ(body["transaction_data_members"]["transaction"]["operation"]["members"],
            json({SId(), AId()}));
}

TEST_F(GroupMembershipTest, ARemovedMemberCannotReadNewSessions) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  auto before = ShareWithGroup(S(), id);
  ExpectOpens(A(), id, before);
  ASSERT_TRUE(RemoveGroupMembers(S(), id, {AId()}).ok());

  // The service no longer hands A the group's copies.
  auto after = ShareWithGroup(S(), id);
  // refresh=false keeps the member's stored group, which still holds the pair. The refusal is
  // therefore the service's 403 on handing out the group's copy, not a local decryption failure.
  auto refused = OpenThroughGroup(A(), id, after.messageId, /*refresh=*/false);
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().AsAPIError());
  EXPECT_EQ(refused.error().AsAPIError()->Status, 403);

  // After a renewal, the pair A kept does not open what is made for the new one.
  ASSERT_TRUE(RenewGroupKey(S(), id, Keys(kK2)).ok());
  auto renewed = ShareWithGroup(S(), id);
  // The copy is fetched through the sharing side's login so that it exists. It is then opened with
  // the removed member's stored record, which lacks the new pair.
  auto copy = autoLogin(S(), &dravnApiClientInterface::retrieveMessage)({renewed.messageId});
  ASSERT_TRUE(copy.ok());
  auto opened = decryptMessageKey(copy->Token.at(0), *A().storage.groups.get(id));
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().Is(ErrorSessionCannotDecryptEncMK));
}

TEST_F(GroupMembershipTest, RenewalKeepsThePreviousPairAndExtendsTheChain) {
  std::string id = NewGroup({SId(), AId()}, {SId()}, kK1);
  auto underK1 = ShareWithGroup(S(), id);
  // Snapshot of the write counters, so that the exact number of group saves made by the renewal
  // can be checked below.
  const auto writesBefore = s_.db->Writes();

  ASSERT_TRUE(RenewGroupKey(S(), id, Keys(kK2)).ok());
  const std::vector<std::string> pairs = api_.Group(id)->keyMessageIds;
  ASSERT_EQ(pairs.size(), 2u);
  GroupPtr g = S().storage.groups.get(id);
  EXPECT_EQ(g->CurrentKey.MessageId, pairs[1]);
  ExpectPair(g->CurrentKey, kK2);
  ASSERT_EQ(g->OldKeys.size(), 1u);
  EXPECT_EQ(g->OldKeys[0].MessageId, pairs[0]);
  ExpectPair(g->OldKeys[0], kK1);

  ContactPtr c = S().storage.contacts.get(id);
  // Three blocks: creation at position 0 and members at 1, as CreateGroup writes them, then the
  // renewal at 2, chained to the members block's hash.
  ASSERT_EQ(c->Sigchain.Blocks.size(), 3u);
  const sigchain::Block& renewal = *c->Sigchain.Blocks[2];
  EXPECT_EQ(renewal.Transaction.Operation.Type, "renewal");
  EXPECT_EQ(renewal.Transaction.Position, 2);
  EXPECT_EQ(renewal.Transaction.PreviousHash, c->Sigchain.Blocks[1]->Signature.Hash);
  // 157,680,000 seconds is kGroupKeyExpireAfterSeconds: 1825 days of 86,400 seconds.
  EXPECT_EQ(renewal.Transaction.ExpireAt - renewal.Transaction.CreatedAt, 157'680'000);
  EXPECT_EQ(renewal.Transaction.Operation.Device->SigningPublicKeyHash,
            testing::FixtureKey(kK2.signing)->Public()->GetHash());
  // The block's signature must verify under kK1's signing key, that of the pair being replaced,
  // not under the new one.
  auto signature = utils::Base64Decode(renewal.Signature.SignatureString);
  ASSERT_TRUE(signature.ok());
  EXPECT_TRUE(testing::FixtureKey(kK1.signing)
                  ->Public()
                  ->Verify(AsBytes(renewal.Signature.Hash), *signature)
                  .ok());
  // The service's chain ends with the same block the local contact holds.
  EXPECT_EQ(api_.Chain(id).back()["signature"]["hash"], renewal.Signature.Hash);
  // The group contact keeps a single device whose keys are replaced by kK2's; no second device is
  // added.
  ASSERT_EQ(c->Devices.size(), 1u);
  EXPECT_EQ(c->Devices[0]->Id, g->DeviceId);
  EXPECT_EQ(c->Devices[0]->EncryptionKey->ToB64(), testing::PublicB64(kK2.encryption));
  EXPECT_EQ(c->Devices[0]->SigningKey->ToB64(), testing::PublicB64(kK2.signing));
  // The groups file is saved exactly once, while contacts need only at least one save.
  EXPECT_EQ(s_.db->Writes().groups, writesBefore.groups + 1);
  EXPECT_GE(s_.db->Writes().contacts, writesBefore.contacts + 1);

  json body = LastBody("POST", "/api/group/" + id + "/renew/");
  EXPECT_EQ(body["encrypt_pubkey"], testing::PublicB64(kK2.encryption));
  // Two message_keys, one for each of the two members' devices.
  ASSERT_EQ(body["message_keys"].size(), 2u);

  // Old sessions stay readable, by the renewer and by the member.
  auto underK2 = ShareWithGroup(S(), id);
  // The renewer opens the kK1 session without a refresh, so its own stored record must already
  // hold kK1 among the old keys.
  ExpectOpens(S(), id, underK1, /*refresh=*/false);
  ExpectOpens(A(), id, underK1);
  ExpectOpens(A(), id, underK2, /*refresh=*/false);
  ExpectPair(A().storage.groups.get(id)->CurrentKey, kK2);
}

TEST_F(GroupMembershipTest, RenewalReachesAMemberAnotherAdministratorAddedMeanwhile) {
  std::string id = NewGroup({SId(), AId()}, {SId(), AId()});
  // AId, also an administrator, adds BId through its own instance, so the other instance's stored
  // group is now stale.
  ASSERT_TRUE(AddGroupMembers(A(), id, {BId()}, {}).ok());
  // S's record still lists [S, A]: the renewal learns of B only from its refresh.
  ASSERT_EQ(S().storage.groups.get(id)->Members.size(), 2u);
  ASSERT_TRUE(RenewGroupKey(S(), id, Keys(kK2)).ok());
  json body = LastBody("POST", "/api/group/" + id + "/renew/");
  // Three copies: the refresh brought in BId, whose device comes last, after the two earlier
  // members.
  ASSERT_EQ(body["message_keys"].size(), 3u);
  EXPECT_EQ(body["message_keys"][2]["created_for_key"], b_.info.DeviceId);
  auto shared = ShareWithGroup(S(), id);
  ExpectOpens(B(), id, shared);
}

TEST_F(GroupMembershipTest, AStoredMemberListNamingTheGroupItselfDoesNotHang) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  group damaged = *S().storage.groups.get(id);
  // Only the local record is changed; the service still lists two members.
  damaged.Members.push_back(groupMember{id, false});
  S().storage.groups.set(std::move(damaged));
  // The group's own lock is taken once; the service then refuses a copy for a non-member.
  auto renewed = RenewGroupKey(S(), id, Keys(kK2));
  ASSERT_FALSE(renewed.ok());
  ASSERT_TRUE(renewed.error().AsAPIError());
  EXPECT_EQ(renewed.error().AsAPIError()->Code, "INVALID_MESSAGE_KEYS");
}

TEST_F(GroupMembershipTest, SettingAdministratorsSendsEveryChangeInOrder) {
  std::string id = NewGroup({SId(), AId(), BId()}, {SId()});
  ASSERT_TRUE(SetGroupAdmins(S(), id, {AId(), BId()}, {AId()}).ok());
  // Adds are sent before removes, each in the order given. AId is promoted and then demoted, so it
  // ends without the flag.
  EXPECT_EQ(LastBody("PATCH", MembersPath(id))["members"],
            json::parse(R"([{"dravnuser_id":")" + AId() + R"(","is_admin":true},)" +
                        R"({"dravnuser_id":")" + BId() + R"(","is_admin":true},)" +
                        R"({"dravnuser_id":")" + AId() + R"(","is_admin":false}])"));
  const std::vector<groupMember> expected{{SId(), true}, {AId(), false}, {BId(), true}};
  EXPECT_EQ(S().storage.groups.get(id)->Members, expected);
  auto onService = api_.Group(id)->members;
  // Indexes 1 and 2 are AId and BId, in creation order on the service.
  EXPECT_FALSE(onService[1].isAdmin);
  EXPECT_TRUE(onService[2].isAdmin);

  ASSERT_TRUE(SetGroupAdmins(S(), id, {}, {}).ok());
  // Empty lists send a request whose members field is null rather than an empty array, and nothing
  // changes locally.
  EXPECT_TRUE(LastBody("PATCH", MembersPath(id))["members"].is_null());
  EXPECT_EQ(S().storage.groups.get(id)->Members, expected);
}

TEST_F(GroupMembershipTest, RefusalsChangeNothingOnTheService) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  ASSERT_TRUE(search(A(), id, true).ok());
  const std::string stranger = "0f8e2d4c-6b3a-4e1f-9c8d-7a6b5c4d3e2f";
  struct Case {
    const char* what;
    std::function<Result<void>()> call;
    std::string text;
  };
  // Each case must fail with this exact text, which pins both the check that refused it and the
  // offending id.
  const std::vector<Case> cases = {
      {"group id not a UUID", [&] { return AddGroupMembers(S(), "nope", {}, {}); },
       "invalid UUID : nope"},
      {"member not a UUID", [&] { return RemoveGroupMembers(S(), id, {"x"}); },
       "invalid UUID in slice : x"},
      {"admin not among the new members",
       [&] {
         // stranger is a new member and an administrator, but AId is an administrator not among
         // the new members, so the error names AId.
         return AddGroupMembers(S(), id, {stranger}, {stranger, AId()});
       },
       "admin not member when adding members : " + AId()},
      {"the group itself", [&] { return AddGroupMembers(S(), id, {id}, {}); },
       "group cannot be a member of itself"},
      {"repeated new member",
       [&] {
         // The same id passed twice is refused as not unique even though it is not yet a member.
         return AddGroupMembers(S(), id, {stranger, stranger}, {});
       },
       "not unique : " + stranger},
      {"already a member", [&] { return AddGroupMembers(S(), id, {AId()}, {}); },
       "already in group : " + AId()},
      {"removing a non-member", [&] { return RemoveGroupMembers(S(), id, {stranger}); },
       "not in group"},
      {"admin flag for a non-member", [&] { return SetGroupAdmins(S(), id, {stranger}, {}); },
       "one of the users you are trying to add to admins is not a group member"},
      {"admin flag removed from a non-member",
       [&] { return SetGroupAdmins(S(), id, {AId()}, {stranger}); },
       "one of the users you are trying to remove from admins is not a group member"},
      {"a member who is no administrator", [&] { return RenewGroupKey(A(), id, Keys(kK3)); },
       "not admin"},
      {"someone outside the group", [&] { return RemoveGroupMembers(B(), id, {AId()}); },
       "not member"},
  };
  // The service's change count for the group must be the same after every refusal.
  const size_t changesBefore = GroupChanges(id);
  for (const Case& c : cases) {
    Result<void> r = c.call();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().Text(), c.text) << c.what;
  }
  EXPECT_EQ(GroupChanges(id), changesBefore);
  EXPECT_EQ(S().storage.groups.get(id)->Members,
            (std::vector<groupMember>{{SId(), true}, {AId(), false}}));
}

TEST_F(GroupMembershipTest, AUserWhoseTeamIsDisabledCannotBeAdded) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  // The fake service marks BId's team as disabled before the add is attempted.
  ASSERT_TRUE(api_.DisableUserTeam(BId()));
  const size_t changesBefore = GroupChanges(id);
  auto added = AddGroupMembers(S(), id, {BId()}, {});
  ASSERT_FALSE(added.ok());
  EXPECT_TRUE(added.error().Is(ErrorGroupsAddMembersRevokedUser));
  EXPECT_EQ(GroupChanges(id), changesBefore);
}

TEST_F(GroupMembershipTest, AGroupsFileThatCannotBeWrittenKeepsTheChangeInMemory) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  // Makes saving the groups file fail. The service has already applied the removal, so both the
  // service and the in-memory group show one member while the call reports the write error.
  s_.db->FailWrites("groups");
  auto removed = RemoveGroupMembers(S(), id, {AId()});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Text(), "disk full");
  EXPECT_EQ(S().storage.groups.get(id)->Members, (std::vector<groupMember>{{SId(), true}}));
  EXPECT_EQ(api_.Group(id)->members.size(), 1u);
}

// A refresh of [U, G] (what making a session for a user and a group locks) beside adding U
// to G: both lock the two ids, whichever comes first in byte order, so neither can wait on
// the other.
TEST_F(GroupMembershipTest, ASessionRefreshBesideAddingAMemberAlwaysFinishes) {
  // The lower of two user ids, and groups made until one's id is ordered after it: a few
  // groups at most, almost always (a chance of about 1 in 20,000 to find none in 200).
  const bool aFirst = AId() < BId();
  // u is the smaller user id; other is made a standing member, so u can be added and removed over
  // and over.
  const std::string& u = aFirst ? AId() : BId();
  const std::string& other = aFirst ? BId() : AId();
  std::string g;
  // Keeps making groups until one id sorts after u, which fixes the byte order of the two ids both
  // threads lock.
  for (int i = 0; i < 200 && g <= u; ++i) g = NewGroup({SId(), other}, {SId()});
  ASSERT_GT(g, u) << "no group id ordered after the user's";

  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  // Refreshes [u, g] repeatedly while the other thread changes g's membership; a lock-order wait
  // would hang the join instead of failing.
  std::thread refresher([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!getUpdatedContacts(S(), {u, g}).ok()) ++failures;
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < kRounds; ++i) {
      Result<void> r =
          i % 2 == 0 ? AddGroupMembers(S(), g, {u}, {}) : RemoveGroupMembers(S(), g, {u});
      if (!r.ok()) {
        ADD_FAILURE() << r.error().Text();
        ++failures;
      }
    }
  });
  refresher.join();
  changer.join();
  // Both threads increment this counter, hence the atomic; any failure in either thread shows
  // here.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(api_.Group(g)->members.size(), 2u);
}

}  // namespace
}  // namespace voxil::sdk
