// Resolving connectors to the users that own them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/connectors.h"
#include "sdk/connectors_test_support.h"
#include "sdk/errors.h"

namespace voxil::sdk::connectors_test {
namespace {

using common_models::Connector;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Equal only when both lists have the same length and match type and value pairwise, in order.
bool SameAsked(const std::vector<ConnectorTypeValue>& a, const std::vector<ConnectorTypeValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Type != b[i].Type || a[i].Value != b[i].Value) return false;
  }
  return true;
}

// Owners cycle me, bob, carol; even indexes are "EM", odd ones "AP". With kConnectorsPerRequest at
// 10, the 25 connectors go out as chunks 0-9, 10-19 and 20-24, and the file is written once, after
// the last chunk.
TEST_F(ConnectorsTest, TwentyFiveConnectorsGoTenTenFiveAndComeBackInTheGivenOrder) {
  testing::TestUser* owners[] = {me_.get(), bob_.get(), carol_.get()};
  std::vector<ConnectorTypeValue> asked;
  std::vector<std::string> want;
  for (int i = 0; i < 25; ++i) {
    testing::TestUser& owner = *owners[i % 3];
    ConnectorTypeValue c =
        i % 2 == 0 ? ConnectorTypeValue{"EM", "user" + std::to_string(i) + "@example.com"}
                   : ConnectorTypeValue{"AP", "user" + std::to_string(i) + "@App"};
    AddOnService(owner, c.Type, c.Value);
    asked.push_back(c);
    want.push_back(owner.id);
  }
  // Drops the requests made while setting up the service, so the count below covers only the
  // resolution.
  api_.Server().ClearRequests();

  auto ids = GetVoxilIdsFromConnectors(*state_, asked);
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  EXPECT_EQ(*ids, want);
  auto sent = VerifyRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(SameAsked(sent[0], {asked.begin(), asked.begin() + 10}));
  EXPECT_TRUE(SameAsked(sent[1], {asked.begin() + 10, asked.begin() + 20}));
  EXPECT_TRUE(SameAsked(sent[2], {asked.begin() + 20, asked.end()}));
  EXPECT_EQ(db_->connectorWrites, 1);

  // The file holds what was learnt: a new instance knows every owner.
  ASSERT_NO_FATAL_FAILURE(Restart());
  // i % 3 == 0 for 0, 3, …, 24 gives nine connectors for me; remainders 1 and 2 give eight each.
  EXPECT_EQ(KnownOf(me_->id), 9u);
  EXPECT_EQ(KnownOf(bob_->id), 8u);
  EXPECT_EQ(KnownOf(carol_->id), 8u);
}

// A service that answers in its own order, once per connector, in stored case: every id still
// lands on the connector it owns.
TEST_F(ConnectorsTest, AnswersAreMatchedToTheAskedConnectorsNotByPosition) {
  AddOnService(*bob_, "EM", "b@example.com");
  AddOnService(*carol_, "EM", "c@example.com");
  AddOnService(*me_, "AP", "x@App");
  api_.SetVerifyAnswersFromStore(true);

  auto ids = GetVoxilIdsFromConnectors(
      *state_,
      {{"AP", "x@App"}, {"EM", "C@Example.COM"}, {"EM", "b@example.com"}, {"EM", "B@EXAMPLE.COM"}});
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  EXPECT_THAT(*ids, ElementsAre(me_->id, carol_->id, bob_->id, bob_->id));
  // The store holds the connector as the service names it, found in any case.
  EXPECT_EQ(
      Stored("c@EXAMPLE.com", "EM"),
      (Connector{
          .VoxilId = carol_->id, .Type = "EM", .Value = "c@example.com", .Id = "", .State = ""}));
  // One write for the whole list, whatever its duplicates.
  EXPECT_EQ(db_->connectorWrites, 1);
}

// A service that answers one entry per asked connector, in the asked order, but spells some
// values its own way (an application id in its stored case, the bare address of a
// display-name e-mail): those entries answer the connector at their position.
TEST_F(ConnectorsTest, AnAnswerSpelledOtherwiseIsMatchedByPosition) {
  AddOnService(*bob_, "AP", "Bob@App");
  AddOnService(*carol_, "EM", "carol@example.com");
  AddOnService(*me_, "EM", "me@example.com");
  api_.SetVerifyAnswersStoredSpelling(true);
  // "bob@app" and the display-name address have keys that no answered entry shares. The answer
  // holds three entries for three asked connectors, and each entry at those positions has the
  // asked type and a key nobody asked. So the position fallback applies.
  const std::vector<ConnectorTypeValue> asked = {
      {"EM", "me@example.com"}, {"AP", "bob@app"}, {"EM", "Carol <carol@example.com>"}};

  auto ids = GetVoxilIdsFromConnectors(*state_, asked);
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  EXPECT_THAT(*ids, ElementsAre(me_->id, bob_->id, carol_->id));
  // Three connectors fit in one chunk.
  ASSERT_EQ(VerifyRequests().size(), 1u);
  // Stored as the service names them.
  EXPECT_EQ(
      Stored("Bob@App", "AP"),
      (Connector{.VoxilId = bob_->id, .Type = "AP", .Value = "Bob@App", .Id = "", .State = ""}));
  EXPECT_EQ(Stored("carol@example.com", "EM").VoxilId, carol_->id);

  EXPECT_EQ(db_->connectorWrites, 1);
}

// Both values fail with the same error naming the missing value. The failure comes in the matching
// loop, before any connector of the chunk is stored and before the file is written.
TEST_F(ConnectorsTest, AConnectorLeftOutOfTheAnswerIsAnErrorNotAShorterList) {
  AddOnService(*bob_, "EM", "b@example.com");
  AddOnService(*carol_, "EM", "pending@example.com", /*validate=*/false);
  api_.SetVerifyAnswersFromStore(true);

  for (const char* missing : {"nobody@example.com", "pending@example.com"}) {
    SCOPED_TRACE(missing);
    auto ids = GetVoxilIdsFromConnectors(*state_, {{"EM", "b@example.com"}, {"EM", missing}});
    ASSERT_FALSE(ids.ok());
    EXPECT_TRUE(ids.error().Is(ErrorGetVoxilIdsUnknownConnector));
    EXPECT_EQ(ids.error().Text(), std::string("no voxil id found for a connector : type: \"EM\", "
                                              "value: \"") +
                                      missing + "\"");
  }
  EXPECT_EQ(db_->connectorWrites, 0);
}

TEST_F(ConnectorsTest, AnOwnerlessConnectorInTheSecondChunkFailsAndWritesNothing) {
  std::vector<ConnectorTypeValue> asked;
  for (int i = 0; i < 11; ++i) {
    asked.push_back({"AP", "bob" + std::to_string(i) + "@App"});
    AddOnService(*bob_, "AP", asked.back().Value);
  }
  // Inserted at index 10, ghost opens the second chunk, which then holds ghost and bob10. The
  // first chunk's ten connectors resolve and are stored before the second request fails.
  asked.insert(asked.begin() + 10, {"AP", "ghost@App"});
  api_.Server().ClearRequests();

  auto ids = GetVoxilIdsFromConnectors(*state_, asked);
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error().Text(),
            "no voxil id found for a connector : type: \"AP\", value: \"ghost@App\"");
  EXPECT_EQ(VerifyRequests().size(), 2u);
  EXPECT_EQ(db_->connectorWrites, 0);
  // The first chunk's owners stay in memory, and only there.
  EXPECT_EQ(KnownOf(bob_->id), 10u);
  ASSERT_NO_FATAL_FAILURE(Restart());
  // The file was never written, so a reload knows none of bob's connectors.
  EXPECT_EQ(KnownOf(bob_->id), 0u);
}

// bobs is stored under another case of the asked address with the same owner, so it is kept as
// stored, keeping its id and state. stale names me as the owner of carol's address, so it is
// replaced by the answered entry, whose id and state are empty.
TEST_F(ConnectorsTest, AStoredConnectorOfTheSameOwnerIsKeptOneOfAnotherOwnerReplaced) {
  AddOnService(*bob_, "EM", "b@example.com");
  AddOnService(*carol_, "EM", "c@example.com");
  const Connector bobs{.VoxilId = bob_->id,
                       .Type = "EM",
                       .Value = "B@Example.com",
                       .Id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                       .State = "PE"};
  const Connector stale{.VoxilId = me_->id,
                        .Type = "EM",
                        .Value = "c@example.com",
                        .Id = "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                        .State = "VO"};
  ASSERT_TRUE(state_->storage.connectors.set(bobs).ok());
  ASSERT_TRUE(state_->storage.connectors.set(stale).ok());

  auto ids = GetVoxilIdsFromConnectors(*state_, {{"EM", "b@example.com"}, {"EM", "c@example.com"}});
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  EXPECT_THAT(*ids, ElementsAre(bob_->id, carol_->id));
  EXPECT_EQ(Stored("b@example.com", "EM"), bobs);
  EXPECT_EQ(
      Stored("c@example.com", "EM"),
      (Connector{
          .VoxilId = carol_->id, .Type = "EM", .Value = "c@example.com", .Id = "", .State = ""}));
  auto mine = GetConnectorsFromVoxilId(*state_, me_->id);
  ASSERT_TRUE(mine.ok());
  // After the replacement, no stored connector belongs to me.
  EXPECT_TRUE(mine->empty());
}

TEST_F(ConnectorsTest, AnEmptyListIsRefusedBeforeAnyRequest) {
  // Refused after the SDK state check and before any request.
  auto ids = GetVoxilIdsFromConnectors(*state_, {});
  ASSERT_FALSE(ids.ok());
  EXPECT_TRUE(ids.error().Is(ErrorGetVoxilIdFromConnectorsNoConnectors));
  EXPECT_EQ(ids.error().Text(), "no connector to verify given");
  EXPECT_TRUE(api_.Server().Requests().empty());
}

// Neither side's "XX" type yields an index key, so both fall back to the raw type/value key and
// match. The error therefore comes from the store during the storing loop, before saveConnectors.
TEST_F(ConnectorsTest, AnAnsweredTypeTheStoreRefusesIsAnError) {
  api_.Server().InjectFault(
      "POST", kVerifyPath,
      testing::Fault::Status(
          200, R"({"results":[{"type":"XX","value":"v@w","dravnuser_id":")" + bob_->id + "\"}]}"));
  auto ids = GetVoxilIdsFromConnectors(*state_, {{"XX", "v@w"}});
  ASSERT_FALSE(ids.ok());
  EXPECT_TRUE(ids.error().Is(ErrorInvalidConnectorType));
  EXPECT_EQ(db_->connectorWrites, 0);
}

TEST_F(ConnectorsTest, GetConnectorsFromVoxilIdListsOnlyWhatTheStoreHolds) {
  AddOnService(*bob_, "EM", "b1@example.com");
  AddOnService(*bob_, "AP", "b2@App");
  // Added on the service but never asked for, so the store never learns of it.
  AddOnService(*bob_, "AP", "never-resolved@App");
  ASSERT_TRUE(
      GetVoxilIdsFromConnectors(*state_, {{"EM", "b1@example.com"}, {"AP", "b2@App"}}).ok());
  api_.Server().ClearRequests();

  // Answered from the store alone, with no request.
  auto known = GetConnectorsFromVoxilId(*state_, bob_->id);
  ASSERT_TRUE(known.ok());
  std::vector<std::string> values;
  for (const auto& c : *known) values.push_back(c.Value);
  EXPECT_THAT(values, UnorderedElementsAre("b1@example.com", "b2@App"));
  auto nobody = GetConnectorsFromVoxilId(*state_, carol_->id);
  ASSERT_TRUE(nobody.ok());
  EXPECT_TRUE(nobody->empty());
  EXPECT_TRUE(api_.Server().Requests().empty());
}

// Resolutions run side by side with each other and with additions (run under tsan too).
TEST_F(ConnectorsTest, ConcurrentResolutionsAndAdditions) {
  AddOnService(*bob_, "EM", "b@example.com");
  AddOnService(*carol_, "AP", "c@App");
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Every operation holds the instance lock only for reading, so these resolutions and the
  // additions below run side by side.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto ids = GetVoxilIdsFromConnectors(*state_, {{"AP", "c@App"}, {"EM", "b@example.com"}});
        if (!ids.ok() || *ids != std::vector<std::string>{carol_->id, bob_->id}) ++failures;
        auto known = GetConnectorsFromVoxilId(*state_, bob_->id);
        if (!known.ok()) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!AddConnector(*state_, "mine" + std::to_string(i) + "@App", "AP", std::nullopt).ok()) {
        ++failures;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Each successful resolution writes once (4 × 3 = 12) and each addition once (3), giving 15
  // writes.
  EXPECT_EQ(db_->connectorWrites, kThreads * kRounds + kRounds);
  // The same connector resolved twelve times is stored once.
  EXPECT_EQ(KnownOf(bob_->id), 1u);
  // Each AddConnector stores one connector owned by the current user.
  EXPECT_EQ(KnownOf(me_->id), static_cast<size_t>(kRounds));
}

// A resolution holds the instance for its whole run: a Close that comes while it waits for
// the service returns only after the resolution has written the connectors file.
TEST_F(ConnectorsTest, CloseWaitsForARunningResolution) {
  AddOnService(*bob_, "EM", "b@example.com");
  api_.Server().InjectFault("POST", kVerifyPath,
                            testing::Fault::Delay(std::chrono::milliseconds(300)));
  std::atomic<bool> done{false};
  // Starts as an error, so a resolution that never finished cannot pass the checks below.
  Result<std::vector<std::string>> ids = ErrorSdkClosed;
  std::thread resolver([&] {
    ids = GetVoxilIdsFromConnectors(*state_, {{"EM", "b@example.com"}});
    done = true;
  });
  // Waiting until the request reaches the server ensures the resolution already holds the instance
  // lock when Close is called.
  while (api_.Server().RequestsTo(kVerifyPath).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(state_->Close().ok());
  // Close returned only after the delayed resolution had finished.
  EXPECT_TRUE(done);
  resolver.join();
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  EXPECT_THAT(*ids, ElementsAre(bob_->id));
  EXPECT_EQ(db_->connectorWrites, 1);
  // Reopening reads the file the resolution wrote, so bob's connector is known again.
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(KnownOf(bob_->id), 1u);
}

}  // namespace
}  // namespace voxil::sdk::connectors_test
