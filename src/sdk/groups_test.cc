#include "sdk/groups.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/groups_test_support.h"
#include "utils/base64.h"

namespace voxil::sdk {
namespace {

using groups_test::ExpectPair;
using groups_test::GroupTest;
using groups_test::Keys;
using groups_test::kK1;
using nlohmann::json;

using CreateGroupTest = GroupTest;

TEST_F(CreateGroupTest, WritesBothBlocksTheRecordsAndTheServiceGroup) {
  // Snapshot of the write counters, so the checks at the end count only the writes done by this
  // creation.
  const auto writesBefore = s_.db->Writes();
  std::string id = NewGroup({SId(), AId()}, {SId()});
  ASSERT_FALSE(id.empty());

  // The service's group and chain.
  auto onService = api_.Group(id);
  ASSERT_TRUE(onService);
  EXPECT_TRUE(onService->initialized);
  ASSERT_EQ(onService->members.size(), 2u);
  EXPECT_EQ(onService->members[0].id, SId());
  EXPECT_TRUE(onService->members[0].isAdmin);
  EXPECT_EQ(onService->members[1].id, AId());
  EXPECT_FALSE(onService->members[1].isAdmin);
  // The chain holds exactly two blocks here: the creation block first, then one members block
  // listing every member.
  std::vector<json> chain = api_.Chain(id);
  ASSERT_EQ(chain.size(), 2u);
  const json& creation = chain[0]["transaction"];
  const json& members = chain[1]["transaction"];
  EXPECT_EQ(creation["operation"]["type"], "creation");
  EXPECT_EQ(creation["operation"]["device"]["id"], onService->deviceId);
  // The creation block names the group's device both by id and by the hash of the group's public
  // encryption key, which is kK1's.
  EXPECT_EQ(creation["operation"]["device"]["encryption_pubkey_hash"],
            testing::FixtureKey(kK1.encryption)->Public()->GetHash());
  EXPECT_EQ(creation["position"], 0);
  EXPECT_EQ(creation["previous_hash"], "");
  // The creation block expires a fixed span after its creation time, while the members block below
  // has expire_at 0.
  EXPECT_EQ(creation["expire_at"].get<int64_t>() - creation["created_at"].get<int64_t>(),
            157'680'000);
  EXPECT_EQ(members["operation"]["type"], "members");
  EXPECT_EQ(members["operation"]["members"], json({SId(), AId()}));
  EXPECT_EQ(members["position"], 1);
  // Each block links to the one before it: the members block's previous_hash is block 0's
  // signature hash, and the creation block's is empty.
  EXPECT_EQ(members["previous_hash"], chain[0]["signature"]["hash"]);
  EXPECT_EQ(members["expire_at"], 0);

  // What the creation request carried: the key pair and one copy per member device.
  json request = LastBody("POST", "/api/group/");
  EXPECT_EQ(request["group_name"], "team");
  EXPECT_EQ(request["encrypt_pubkey"], testing::PublicB64(kK1.encryption));
  EXPECT_EQ(request["signing_pubkey"], testing::PublicB64(kK1.signing));
  EXPECT_EQ(request["members"], json({SId(), AId()}));
  EXPECT_EQ(request["admins"], json({SId()}));
  ASSERT_EQ(request["message_keys"].size(), 2u);
  // The copies follow the order of the members list: index 0 is made for S's device, index 1 for
  // A's.
  EXPECT_EQ(request["message_keys"][0]["created_for_key"], s_.info.DeviceId);
  EXPECT_EQ(request["message_keys"][1]["created_for_key"], a_.info.DeviceId);
  // A's copy is tied to the public key it was encrypted for, fixture key 3 from A's account setup.
  EXPECT_EQ(request["message_keys"][1]["created_for_key_hash"],
            testing::FixtureKey(3)->Public()->GetHash());

  // The local records.
  GroupPtr g = S().storage.groups.get(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->DeviceId, onService->deviceId);
  // The stored current key refers to the first key message the service recorded for the group.
  EXPECT_EQ(g->CurrentKey.MessageId, onService->keyMessageIds.at(0));
  ExpectPair(g->CurrentKey, kK1);
  EXPECT_TRUE(g->OldKeys.empty());
  EXPECT_EQ(g->Members, (std::vector<groupMember>{{SId(), true}, {AId(), false}}));
  ContactPtr c = S().storage.contacts.get(id);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsGroup);
  ASSERT_EQ(c->Sigchain.Blocks.size(), 2u);
  EXPECT_EQ(c->Sigchain.Blocks[0]->Signature.Hash, chain[0]["signature"]["hash"]);
  EXPECT_EQ(c->Sigchain.Blocks[1]->Signature.Hash, chain[1]["signature"]["hash"]);
  ASSERT_EQ(c->Devices.size(), 1u);
  EXPECT_EQ(c->Devices[0]->Id, onService->deviceId);
  EXPECT_EQ(c->Devices[0]->SigningKey->ToB64(), testing::PublicB64(kK1.signing));
  EXPECT_EQ(c->Devices[0]->EncryptionKey->ToB64(), testing::PublicB64(kK1.encryption));
  // Exactly one groups write, for the new group record.
  EXPECT_EQ(s_.db->Writes().groups, writesBefore.groups + 1);
  EXPECT_EQ(s_.db->Writes().contacts, writesBefore.contacts + 2);  // members refreshed, group
}

TEST_F(CreateGroupTest, AMemberReceivesThePairAndOpensACopyMadeForTheGroup) {
  std::string id = NewGroup({SId(), AId()}, {SId()});
  // S shares a session whose only copy is encrypted for the group's device, so a member can open
  // it only through the group's private key.
  auto shared = ShareWithGroup(S(), id);
  ASSERT_TRUE(shared.key);
  // With refresh, A's search of the group fetches the group key pair from the service, so A then
  // holds kK1 as well.
  ExpectOpens(A(), id, shared);
  GroupPtr seenByA = A().storage.groups.get(id);
  ASSERT_TRUE(seenByA);
  ExpectPair(seenByA->CurrentKey, kK1);
  // The creator opens it with the pair it stored, without asking for it.
  ExpectOpens(S(), id, shared, /*refresh=*/false);
}

TEST_F(CreateGroupTest, GeneratesAPairOfTheInstanceKeySizeWhenNoneIsGiven) {
  // Passing std::nullopt as keys makes CreateGroup generate the pair itself; B is the other member
  // this time.
  auto made = CreateGroup(S(), "team", {SId(), BId()}, {SId()}, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  GroupPtr g = S().storage.groups.get(*made);
  ASSERT_TRUE(g && g->CurrentKey.EncryptionPrivateKey && g->CurrentKey.SigningPrivateKey);
  // The generated encryption and signing private keys must be two different keys.
  EXPECT_NE(g->CurrentKey.EncryptionPrivateKey->Encode(),
            g->CurrentKey.SigningPrivateKey->Encode());
  // A 1024-bit modulus: 128 bytes of RSA-OAEP output, 172 base64 characters per copy.
  json request = LastBody("POST", "/api/group/");
  EXPECT_EQ(request["message_keys"][0]["encrypted_message_key"].get<std::string>().size(), 172u);
  auto shared = ShareWithGroup(S(), *made);
  ExpectOpens(B(), *made, shared);
}

TEST_F(CreateGroupTest, RefusesBadListsBeforeAnyRequest) {
  const std::string stranger = "0f8e2d4c-6b3a-4e1f-9c8d-7a6b5c4d3e2f";
  struct Case {
    const char* what;
    std::vector<std::string> members, admins;
    std::string text;
  };
  // The last case has both an invalid member and an admin who is not a member; getting the admin
  // error shows the admin check runs before UUID validation.
  const std::vector<Case> cases = {
      {"self not admin", {SId(), AId()}, {AId()}, "current user not admin"},
      {"admin not member", {SId()}, {SId(), AId()}, "admin not member when creating group"},
      {"repeated member", {SId(), AId(), AId()}, {SId()}, "not unique : " + AId()},
      {"member not a UUID", {SId(), "bob"}, {SId()}, "invalid UUID in slice : bob"},
      {"admin check before members",
       {SId(), "bob"},
       {SId(), stranger},
       "admin not member when creating group"},
  };
  // Requests from the account setup are cleared, so the final check sees only what these calls
  // sent.
  api_.Server().ClearRequests();
  for (const Case& c : cases) {
    auto made = CreateGroup(S(), "team", c.members, c.admins, Keys(kK1));
    ASSERT_FALSE(made.ok()) << c.what;
    EXPECT_EQ(made.error().Text(), c.text) << c.what;
  }
  EXPECT_TRUE(api_.Server().Requests().empty());
  EXPECT_TRUE(S().storage.groups.groups.empty());
}

TEST_F(CreateGroupTest, AFailedChainInitialisationLeavesTheGroupOnTheServiceOnly) {
  // Only the chain initialisation fails; the earlier POST that creates the group on the service
  // still succeeds.
  api_.Server().InjectFault("POST", "/api/group/*/init_sigchain/",
                            testing::Fault::Status(500, R"({"error_code":"BOOM"})"));
  const auto writesBefore = s_.db->Writes();
  const size_t contactsBefore = S().storage.contacts.contacts.size();
  auto made = CreateGroup(S(), "team", {SId(), AId()}, {SId()}, Keys(kK1));
  ASSERT_FALSE(made.ok());
  ASSERT_TRUE(made.error().AsAPIError());
  EXPECT_EQ(made.error().AsAPIError()->Status, 500);
  EXPECT_EQ(made.error().AsAPIError()->Code, "BOOM");

  // No group record reached memory, and the groups store was not written.
  EXPECT_TRUE(S().storage.groups.groups.empty());
  // Only A's contact, from the member refresh, was added.
  EXPECT_EQ(S().storage.contacts.contacts.size(), contactsBefore + 1);
  EXPECT_EQ(s_.db->Writes().groups, writesBefore.groups);
  // The group stays on the service, its chain unwritten.
  std::vector<std::string> inits;
  for (const auto& r : api_.Server().Requests()) {
    if (r.path.find("/init_sigchain/") != std::string::npos) inits.push_back(r.path);
  }
  ASSERT_EQ(inits.size(), 1u);
  // The group id is cut from the failed request's path: the 36 characters after the 11-character
  // prefix, e.g. /api/group/<id>/init_sigchain/ yields <id>.
  const std::string id = inits[0].substr(std::string("/api/group/").size(), 36);
  ASSERT_TRUE(api_.Group(id));
  EXPECT_FALSE(api_.Group(id)->initialized);
}

TEST_F(CreateGroupTest, AGroupsFileThatCannotBeWrittenFailsTheCallAndKeepsTheRecords) {
  // Only writes to the groups store fail, with the text "disk full"; contacts writes still go
  // through.
  s_.db->FailWrites("groups");
  auto made = CreateGroup(S(), "team", {SId(), AId()}, {SId()}, Keys(kK1));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Text(), "disk full");
  // The group stays in memory, its contact is stored and its chain is initialised on the service:
  // the groups write comes after those steps, and its failure undoes none of them.
  ASSERT_EQ(S().storage.groups.groups.size(), 1u);
  const std::string id = S().storage.groups.groups.begin()->first;
  EXPECT_TRUE(S().storage.contacts.get(id));
  EXPECT_TRUE(api_.Group(id)->initialized);
}

// ---- the administrator check ----

using IsGroupAdminTest = GroupTest;

TEST_F(IsGroupAdminTest, TrustsTheStoredFlagWithoutARequest) {
  std::string id = NewGroup({SId(), AId()}, {SId(), AId()});
  ASSERT_TRUE(search(A(), id, true).ok());
  // S removes A from the admins on the service after A stored its record, so A's stored flag is
  // now out of date.
  ASSERT_TRUE(SetGroupAdmins(S(), id, {}, {AId()}).ok());
  GroupPtr seenByA = A().storage.groups.get(id);
  ASSERT_TRUE(seenByA);

  api_.Server().ClearRequests();
  // The stored flag still says admin, and isGroupAdmin accepts it without asking the service.
  EXPECT_TRUE(isGroupAdmin(A(), *seenByA).ok());
  EXPECT_TRUE(api_.Server().Requests().empty());
}

TEST_F(IsGroupAdminTest, RefreshesOnceAnUnflaggedOrMissingUser) {
  std::string id = NewGroup({SId(), AId(), BId()}, {SId()});
  ASSERT_TRUE(search(A(), id, true).ok());
  ASSERT_TRUE(search(B(), id, true).ok());
  GroupPtr seenByB = B().storage.groups.get(id);
  ASSERT_TRUE(seenByB);

  // The service has made A an administrator since A's record was stored.
  ASSERT_TRUE(SetGroupAdmins(S(), id, {AId()}, {}).ok());
  GroupPtr seenByA = A().storage.groups.get(id);
  // Index 1 of the stored member list is A, still without the flag.
  ASSERT_FALSE(seenByA->Members[1].IsAdmin);
  api_.Server().ClearRequests();
  EXPECT_TRUE(isGroupAdmin(A(), *seenByA).ok());
  // Exactly one request, the member listing, is sent, and the refreshed flags are stored.
  EXPECT_EQ(account_test::Paths(api_),
            std::vector<std::string>{"GET /api/group/" + id + "/members/"});
  EXPECT_TRUE(A().storage.groups.get(id)->Members[1].IsAdmin);

  // A member without the flag on the service either.
  auto notAdmin = isGroupAdmin(B(), *seenByB);
  ASSERT_FALSE(notAdmin.ok());
  EXPECT_TRUE(notAdmin.error().Is(ErrorGroupsNotAdmin));

  // B has left the group since: the refresh drops the group and the check says so.
  ASSERT_TRUE(RemoveGroupMembers(S(), id, {BId()}).ok());
  // B's contact learns the new chain (its search drops the group); B still holds its record.
  ASSERT_TRUE(search(B(), id, true).ok());
  // Putting the old record back makes the check start from a record that still lists B, so it is
  // the refresh that finds B missing.
  B().storage.groups.set(seenByB);
  auto gone = isGroupAdmin(B(), *seenByB);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(ErrorMemberNotInGroup));
  EXPECT_EQ(gone.error().Text(), "user is not a group member");
  // The failed check also removed B's stored group record.
  EXPECT_FALSE(B().storage.groups.get(id));
}

}  // namespace
}  // namespace voxil::sdk
