/*
 * Tests searching a user's contact by id and refreshing contacts in batches against a test
 * service. A search first lists the user's sigchain, verifies it and then posts a user search; a
 * stored contact is answered with no request unless the search is forced, and a forced one goes on
 * to the user search only when the chain moved. Forged or non-continuing chains and device lists
 * that disagree with the chain are refused, and nothing is stored. getUpdatedContacts checks its
 * ids before any request, sends them to check_users ten at a time, and searches again only the
 * users whose chain moved. Each fixture test starts with Alice as a full account with SDK state,
 * Bob as a service-side user, and an empty request log.
 */
#include "sdk/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "sdk/account_test_support.h"
#include "sdk/errors.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::NewAccount;
using account_test::Paths;
using nlohmann::json;
using testing::ChainBuilder;
using testing::ChainDevice;
using testing::Fault;
using testing::FixtureKey;
using testing::MainApiService;
using testing::TestUser;

// Path of a user's chain listing; tests compare recorded request paths against it and aim injected
// faults at it.
std::string SigchainPath(const std::string& id) { return "/api/sigchain/" + id + "/"; }

// A device added to a user made over HTTP, validated by its creation block unless `pending`.
std::string AddDevice(TestUser& user, size_t sig, size_t enc, bool pending = false) {
  auto added = user.client.Call("POST", "/api/device/add_device/",
                                json{{"encryption_pub_key", testing::PublicB64(enc)},
                                     {"signing_pub_key", testing::PublicB64(sig)},
                                     {"device_name", "phone"}});
  EXPECT_EQ(added.status, 200) << added.body;
  std::string id = added.Json()["device_id"];
  // A pending device has a service-side id but no chain block, so a search must not list it.
  if (pending) return id;
  user.chain.Advance(10);
  // The creation block carries the new id and the same fixture keys sent to the service above, so
  // the service's listing and the chain agree.
  auto& block =
      user.chain.CreateDevice(ChainDevice{id, FixtureKey(sig), FixtureKey(enc)}, user.deviceId);
  // Validation submits the block; both status checks only EXPECT, so a failure still returns the
  // id.
  auto validated = user.client.Call("POST", "/api/device/" + id + "/validate_pending_device/",
                                    json{{"transaction_data", testing::BlockJson(block)}});
  EXPECT_EQ(validated.status, 200) << validated.body;
  return id;
}

// A chain listing answer holding `blocks`, as the service writes one.
std::string ChainAnswer(const std::vector<std::shared_ptr<const sigchain::Block>>& blocks) {
  // An empty `blocks` gives an empty results array, used below as a chain answer with no block at
  // all.
  json results = json::array();
  for (const auto& b : blocks) {
    results.push_back({{"created", "2026-01-01T00:00:00Z"},
                       {"hash", b->Signature.Hash},
                       {"position", b->Transaction.Position},
                       {"transaction", testing::BlockJson(*b)}});
  }
  // NbPage is 1, matching the single page of results given.
  return json{{"status", "ok"}, {"NbPage", 1}, {"results", results}}.dump();
}

class SearchTest : public ::testing::Test {
 protected:
  // Clearing the requests made while setting up leaves each test only the requests of its own
  // calls.
  void SetUp() override {
    alice_ = NewAccount(api_, 0, 1);
    ASSERT_TRUE(alice_.state);
    bob_ = testing::NewUser(api_, 2, 3);
    api_.Server().ClearRequests();
  }
  void TearDown() override {
    // Closed only when SetUp produced a state, so a failed SetUp does not dereference null.
    if (alice_.state) {
      EXPECT_TRUE(alice_.state->Close().ok());
    }
  }
  State& Alice() { return *alice_.state; }
  // A null ContactPtr when Alice's storage holds no contact for `id`.
  ContactPtr Stored(const std::string& id) { return Alice().storage.contacts.get(id); }

  MainApiService api_{testing::kAppId};
  Account alice_;
  std::unique_ptr<TestUser> bob_;
};

TEST(SearchBetweenAccountsTest, TwoAccountsSeeEachOthersDevices) {
  MainApiService api(testing::kAppId);
  Account a = NewAccount(api, 0, 1);
  Account b = NewAccount(api, 2, 3);
  ASSERT_TRUE(a.state && b.state);
  // Each pass searches from one account for the other; sig and enc are the fixture key indices the
  // other account was made with: 2 and 3 for b, 0 and 1 for a.
  for (auto [self, other, sig, enc] : {std::tuple{&a, &b, 2, 3}, std::tuple{&b, &a, 0, 1}}) {
    auto found = search(*self->state, other->info.UserId, false);
    ASSERT_TRUE(found.ok()) << found.error().Text();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->Id, other->info.UserId);
    EXPECT_FALSE((*found)->IsGroup);
    ASSERT_EQ((*found)->Devices.size(), 1u);
    EXPECT_EQ((*found)->Devices[0]->Id, other->info.DeviceId);
    // Keys are compared by hash with the public halves of the fixture keys.
    EXPECT_EQ((*found)->Devices[0]->SigningKey->GetHash(), FixtureKey(sig)->Public()->GetHash());
    EXPECT_EQ((*found)->Devices[0]->EncryptionKey->GetHash(), FixtureKey(enc)->Public()->GetHash());
  }
  EXPECT_TRUE(a.state->Close().ok());
  EXPECT_TRUE(b.state->Close().ok());
}

TEST_F(SearchTest, StoredContactsCostNothingUnlessTheChainMoved) {
  auto first = search(Alice(), bob_->id, false);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // The first search of an unknown contact lists the chain before the user search.
  EXPECT_EQ(Paths(api_),
            (std::vector<std::string>{"GET " + SigchainPath(bob_->id), "POST /api/user/search/"}));
  // Baseline to show that a forced search over an unchanged chain writes nothing.
  int contactWrites = alice_.db->Writes().contacts;

  // Unforced: no request at all.
  api_.Server().ClearRequests();
  auto again = search(Alice(), bob_->id, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(api_.Server().Requests().empty());

  // Forced, chain unchanged: one chain request from the last position, nothing written.
  auto forced = search(Alice(), bob_->id, true);
  ASSERT_TRUE(forced.ok()) << forced.error().Text();
  EXPECT_EQ(*forced, *first);
  // Forced over an unchanged chain: one chain request and no user search.
  EXPECT_EQ(Paths(api_), (std::vector<std::string>{"GET " + SigchainPath(bob_->id)}));
  EXPECT_EQ(alice_.db->Writes().contacts, contactWrites);

  // The chain grows by a device; a pending device is not listed.
  std::string phone = AddDevice(*bob_, 4, 5);
  AddDevice(*bob_, 6, 7, /*pending=*/true);
  api_.Server().ClearRequests();
  auto grown = search(Alice(), bob_->id, true);
  ASSERT_TRUE(grown.ok()) << grown.error().Text();
  auto chainRequest = api_.Server().RequestsTo(SigchainPath(bob_->id)).at(0);
  // The stored chain ends at position 0 here, so "from" is 0; value_or("0") also accepts the
  // parameter left out.
  EXPECT_EQ(testing::QueryParam(chainRequest.query, "from").value_or("0"), "0");
  // Bob's first block plus the phone's; the pending device has no block.
  ASSERT_EQ((*grown)->Sigchain.Blocks.size(), 2u);
  ASSERT_EQ((*grown)->Devices.size(), 2u);
  EXPECT_EQ((*grown)->Devices[1]->Id, phone);
  // The grown chain costs exactly one contact write.
  EXPECT_EQ(alice_.db->Writes().contacts, contactWrites + 1);
  EXPECT_EQ(Stored(bob_->id), *grown);

  // From then on only blocks from the last stored position are asked for.
  api_.Server().ClearRequests();
  ASSERT_TRUE(search(Alice(), bob_->id, true).ok());
  chainRequest = api_.Server().RequestsTo(SigchainPath(bob_->id)).at(0);
  // The stored chain now ends at position 1, so the next listing starts there.
  EXPECT_EQ(testing::QueryParam(chainRequest.query, "from"), "1");
}

TEST_F(SearchTest, ChainsThatDoNotContinueAreRefused) {
  // An unknown party without any block.
  testing::RawClient raw(api_.BaseURL());
  // Created over raw HTTP, this user has no sigchain block.
  auto bare = raw.Call("POST", "/api/user/", testing::AccountBody(8, 9));
  ASSERT_EQ(bare.status, 201);
  std::string bareId = bare.Json()["user"]["id"];
  auto none = search(Alice(), bareId, true);
  ASSERT_FALSE(none.ok());
  // A chain with no block for an unknown party gives kSigchainForked1, and nothing is stored.
  EXPECT_EQ(none.error().Text(), kSigchainForked1);
  EXPECT_FALSE(Stored(bareId));

  ASSERT_TRUE(search(Alice(), bob_->id, false).ok());
  ContactPtr kept = Stored(bob_->id);

  // A known party whose chain comes back empty.
  api_.Server().InjectFault("GET", SigchainPath(bob_->id), Fault::Status(200, ChainAnswer({})));
  auto empty = search(Alice(), bob_->id, true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), kSigchainForked1);
  // Pointer comparison: the stored contact is the very same object, untouched.
  EXPECT_EQ(Stored(bob_->id), kept);

  // The service's block at the stored position is not the stored one.
  auto forked = std::make_shared<sigchain::Block>(*kept->Sigchain.Blocks.back());
  forked->Signature.Hash = "another hash";
  contact local = *kept;
  local.Sigchain.Blocks.back() = forked;
  auto tampered = std::make_shared<const contact>(local);
  Alice().storage.contacts.set(tampered);
  auto fork = search(Alice(), bob_->id, true);
  ASSERT_FALSE(fork.ok());
  EXPECT_EQ(fork.error().Text(), kSigchainForked2);
  EXPECT_TRUE(fork.error().Is(Error::Code(std::string(kSigchainForked2))));
  // The altered contact stays stored rather than being replaced by the service's chain.
  EXPECT_EQ(Stored(bob_->id), tampered);
}

TEST_F(SearchTest, ForgedChainsAreRefusedAndNothingIsStored) {
  // Bob's chain as the service holds it, continued with a second device the way the forger
  // likes.
  struct Case {
    const char* name;
    // Edits the forged chain after a genuine device block has been appended to it.
    std::function<void(ChainBuilder&)> forge;
    const char* code;
  };
  const Case cases[] = {
      {"signature by another key", [](ChainBuilder& b) { b.Resign(b.size() - 1, *FixtureKey(11)); },
       "INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID"},
      {"fork: not linked to the block before",
       [](ChainBuilder& b) {
         b.Last().Transaction.PreviousHash = std::string(64, 'a');
         // Re-signed with Bob's own key 2, so only the link is wrong, not the signature.
         b.Resign(b.size() - 1, *FixtureKey(2));
       },
       "INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH"},
      {"block at the wrong position",
       [](ChainBuilder& b) {
         // Position 5 where the next block would be 1; re-signed so that only the position is
         // wrong.
         b.Last().Transaction.Position = 5;
         b.Resign(b.size() - 1, *FixtureKey(2));
       },
       "INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of Bob's builder, so each case starts from the chain the service holds.
    ChainBuilder forged = bob_->chain;
    forged.Advance(10).CreateDevice(ChainBuilder::NewDevice(4, 5), bob_->deviceId);
    c.forge(forged);
    api_.Server().ClearRequests();
    api_.Server().InjectFault("GET", SigchainPath(bob_->id),
                              Fault::Status(200, ChainAnswer(forged.Blocks())));
    auto r = search(Alice(), bob_->id, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.code);
    EXPECT_FALSE(Stored(bob_->id));
    // The refusal comes before any user search request.
    EXPECT_TRUE(api_.Server().RequestsTo("/api/user/search/").empty());
  }
}

TEST_F(SearchTest, DeviceListsMustMatchTheChain) {
  struct Case {
    const char* name;
    bool revokeInChain;
    const char* listedState;
    std::string_view code;
  };
  const Case cases[] = {
      {"listed active, revoked by the chain", true, "A", kKeyringDeviceState1},
      {"in the chain, not listed active", false, "P", kKeyringDbMissingDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh user for each case, so the first case's revocation does not carry into the second.
    auto user = testing::NewUser(api_, 2, 3);
    std::string phone = AddDevice(*user, 4, 5);
    if (c.revokeInChain) {
      ASSERT_TRUE(api_.RevokeDevice(phone));
    }
    // Sets the state the service lists for the phone, independent of what the chain says.
    ASSERT_TRUE(api_.SetDeviceState(phone, c.listedState));
    auto r = search(Alice(), user->id, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.code);
    EXPECT_FALSE(Stored(user->id));
  }
}

TEST(KeyringCheckTest, HashesAndListedDevices) {
  ChainBuilder b;
  auto first = ChainBuilder::NewDevice(0, 1);
  b.CreateFirstDevice(first);
  // A one-block chain verified with the builder's clock, giving the input
  // checkKeyringMatchesSigChain takes.
  auto verified = sigchain::CheckSigchainTransactions(b.Blocks(), false, b.Clock());
  ASSERT_TRUE(verified.ok());
  auto dev = [&](std::string id, size_t sig, size_t enc) {
    return std::make_shared<const device>(
        device{std::move(id), FixtureKey(sig)->Public(), FixtureKey(enc)->Public()});
  };
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<const device>> listed;
    std::string_view code;  // empty: passes
  };
  const Case cases[] = {
      {"matching", {dev(first.Id, 0, 1)}, ""},
      {"unknown device", {dev(first.Id, 0, 1), dev("other", 0, 1)}, kKeyringMissingDevice},
      {"other encryption key", {dev(first.Id, 0, 2)}, kKeyringEncryptionKeyHash},
      {"other signing key", {dev(first.Id, 3, 1)}, kKeyringSigningKeyHash},
      {"device missing", {}, kKeyringDbMissingDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases show that an extra listed id, either key hash differing, or a chain device missing
    // from the list each give their own error.
    auto r = checkKeyringMatchesSigChain(*verified, c.listed);
    if (c.code.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.code);
    }
  }
}

TEST_F(SearchTest, ADisabledTeamRemovesTheContact) {
  ASSERT_TRUE(search(Alice(), bob_->id, false).ok());
  // The team is disabled on the service only; an unforced search still answers the stored contact.
  ASSERT_TRUE(api_.DisableUserTeam(bob_->id));
  // Unforced, the stored contact is still answered.
  ASSERT_TRUE(*search(Alice(), bob_->id, false));

  // The chain must move for the search to ask the service about the user.
  AddDevice(*bob_, 4, 5);
  int writes = alice_.db->Writes().contacts;
  auto gone = search(Alice(), bob_->id, true);
  ASSERT_TRUE(gone.ok()) << gone.error().Text();
  // Success with a null contact means the contact was removed: the stored one is deleted with one
  // write.
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(Stored(bob_->id));
  EXPECT_EQ(alice_.db->Writes().contacts, writes + 1);

  // The batch counts the removal instead of returning a contact for it.
  auto batch = getUpdatedContacts(Alice(), {bob_->id});
  ASSERT_TRUE(batch.ok()) << batch.error().Text();
  EXPECT_EQ(batch->removed, 1);
  EXPECT_TRUE(batch->contacts.empty());

  // The Unlocked variant is called here under a shared hold of currentDeviceLock.
  std::shared_lock instance(Alice().locks.currentDeviceLock);
  auto one = getUpdatedContactUnlocked(Alice(), bob_->id);
  ASSERT_FALSE(one.ok());
  EXPECT_TRUE(one.error().Is(ErrorContactRemoved));
  EXPECT_EQ(one.error().Text(), "trying to update a removed contact");
}

TEST_F(SearchTest, AnAnswerAboutAnotherUserIsRefusedBeforeAnyChange) {
  auto carol = testing::NewUser(api_, 4, 5);
  ASSERT_TRUE(search(Alice(), carol->id, false).ok());
  ContactPtr carolContact = Stored(carol->id);
  // The service answers about Carol, with her team disabled, when asked about Bob: followed,
  // it would delete Carol's contact.
  json answer = {{"user", carol->id}, {"user_team_disabled", true}, {"display_name", "Carol"},
                 {"status", "ok"},    {"is_group", false},          {"keys", json::array()}};
  api_.Server().InjectFault("POST", "/api/user/search/", Fault::Status(200, answer.dump()));
  int writes = alice_.db->Writes().contacts;
  auto r = search(Alice(), bob_->id, true);
  ASSERT_FALSE(r.ok());
  // The error names the id that was asked about.
  EXPECT_NE(r.error().Text().find(bob_->id), std::string::npos);
  EXPECT_EQ(Stored(carol->id), carolContact);
  EXPECT_FALSE(Stored(bob_->id));
  // Refused before any change: not a single contact write.
  EXPECT_EQ(alice_.db->Writes().contacts, writes);
}

TEST_F(SearchTest, BatchRefreshAsksTenContactsPerRequest) {
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<TestUser>> users;
  for (int i = 0; i < 25; ++i) {
    // All 25 users share fixture keys 6 and 7; only their ids tell them apart.
    users.push_back(testing::NewUser(api_, 6, 7));
    ids.push_back(users.back()->id);
  }
  auto first = getUpdatedContacts(Alice(), ids);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_EQ(first->contacts.size(), 25u);
  // Results come back in the order of the ids asked for.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(first->contacts[i]->Id, ids[i]);

  // Users 3 and 17 have a new device: only they are searched again.
  AddDevice(*users[3], 8, 9);
  AddDevice(*users[17], 8, 9);
  api_.Server().ClearRequests();
  auto second = getUpdatedContacts(Alice(), ids);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  std::vector<size_t> sizes;
  for (const auto& r : api_.Server().RequestsTo("/api/sigchain/check_users/")) {
    // The size of each check request's "users" array: 25 ids give groups of 10, 10 and 5.
    sizes.push_back(json::parse(r.body)["users"].size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
  // Only the two users whose chain moved are searched again.
  EXPECT_EQ(api_.Server().RequestsTo("/api/user/search/").size(), 2u);
  ASSERT_EQ(second->contacts.size(), 25u);
  EXPECT_EQ(second->removed, 0);
  EXPECT_EQ(second->contacts[3]->Devices.size(), 2u);
  // An unmoved contact is the same object as in the first refresh.
  EXPECT_EQ(second->contacts[4], first->contacts[4]);
}

// A refused check ends the refresh with its error, and no contact is searched afresh.
TEST_F(SearchTest, BatchRefreshEndsAtARefusedCheck) {
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<TestUser>> users;
  for (int i = 0; i < 25; ++i) {
    users.push_back(testing::NewUser(api_, 6, 7));
    ids.push_back(users.back()->id);
  }
  ASSERT_TRUE(getUpdatedContacts(Alice(), ids).ok());
  AddDevice(*users[3], 8, 9);
  api_.Server().InjectFault("POST", "/api/sigchain/check_users/",
                            Fault::Status(500, R"({"code":"INTERNAL","message":"down"})"));
  api_.Server().ClearRequests();
  auto r = getUpdatedContacts(Alice(), ids);
  ASSERT_FALSE(r.ok());
  // The error text carries the HTTP status.
  EXPECT_NE(r.error().Text().find("500"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(api_.Server().RequestsTo("/api/user/search/").empty());
  // User 3's stored contact still has only its first device.
  EXPECT_EQ(Stored(users[3]->id)->Devices.size(), 1u);
}

TEST_F(SearchTest, BatchRefreshChecksItsIdsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  const Case cases[] = {
      {{bob_->id, bob_->id}, "not unique : " + bob_->id},
      {{bob_->id, "BOB"}, "invalid UUID in slice : BOB"},
  };
  for (const Case& c : cases) {
    auto r = getUpdatedContacts(Alice(), c.ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // Both refusals come before any request.
  EXPECT_TRUE(api_.Server().Requests().empty());
}

TEST_F(SearchTest, OverlappingRefreshesOnManyThreadsAllFinish) {
  std::vector<std::unique_ptr<TestUser>> users;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    users.push_back(testing::NewUser(api_, 6, 7));
    ids.push_back(users.back()->id);
  }
  // Each thread names the ids in its own order, and some search one id alone: the locks of a
  // batch are taken in one sorted call, so none waits on another for good.
  std::vector<std::thread> threads;
  // Incremented from all eight threads.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        std::vector<std::string> mine = ids;
        // The start index is (t + round) % 4; for t = 1 and round 2 the order starts at ids[3].
        std::rotate(mine.begin(), mine.begin() + (t + round) % mine.size(), mine.end());
        // Odd threads also reverse, so the orders differ in both directions.
        if (t % 2 == 1) std::reverse(mine.begin(), mine.end());
        if (!getUpdatedContacts(Alice(), mine).ok()) ++failures;
        // Every third thread forces its single search, so forced and unforced searches overlap
        // with batches.
        if (!search(Alice(), ids[t % ids.size()], t % 3 == 0).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every contact ends up stored after all rounds.
  for (const auto& id : ids) EXPECT_TRUE(Stored(id));
}

}  // namespace
}  // namespace voxil::sdk
