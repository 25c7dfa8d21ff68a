/*
 * Tests CreateAccount, the calls that need an account (Heartbeat, PushJWT) and generateKeyPair,
 * run against a test main API service and a CountingDatabase that counts writes of each storage
 * kind. CreateAccountTest gives each test a fresh instance whose trace log is gathered in log_.
 * Its TearDown closes the instance and expects success even when the test has already closed it,
 * so a second Close must succeed. The tests check the requests sent and their order, the first
 * sigchain block and device, the redacted log, and that every refusal leaves the instance with no
 * account and free to try again.
 */
#include "sdk/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>

#include "sdk/account_test_support.h"
#include "sdk/errors.h"
#include "sdk/sigchain/verify.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using account_test::CountingDatabase;
using account_test::FixtureAccount;
using account_test::Jwt;
using account_test::kEncryption;
using account_test::kSigning;
using account_test::NewInstance;
using account_test::Paths;
using testing::Fault;
using testing::FixtureKey;
using testing::MainApiService;

class CreateAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_shared<CountingDatabase>();
    state_ = NewInstance(api_, &log_, db_);
    ASSERT_TRUE(state_);
  }
  void TearDown() override {
    if (state_) {
      EXPECT_TRUE(state_->Close().ok());
    }
  }

  // True only when three views agree the account is absent: no account info, hasAccount false, and
  // no signing private key on the current device. A rollback that missed one of them would fail
  // this.
  bool NoAccount() {
    return !GetCurrentAccountInfo(*state_) && !state_->hasAccount() &&
           state_->storage.currentDevice.get()->SigningPrivateKey == nullptr;
  }

  MainApiService api_{testing::kAppId};
  std::vector<std::string> log_;
  std::shared_ptr<CountingDatabase> db_;
  std::shared_ptr<State> state_;
};

TEST_F(CreateAccountTest, CreatesLogsInWithTheGivenChallengeAndWritesTheFirstBlock) {
  EXPECT_FALSE(GetCurrentAccountInfo(*state_));
  CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
  // 24 * 30 hours is 720 hours, or 30 days, which the block check below reads back as 30 * 24 *
  // 3600 = 2,592,000 seconds between CreatedAt and ExpireAt.
  opts.ExpireAfter = std::chrono::hours(24 * 30);
  auto created = CreateAccount(*state_, opts);
  ASSERT_TRUE(created.ok()) << created.error().Text();

  // The list holds no create_challenge request, so login follows the creation request directly,
  // and the first block goes out only after login.
  EXPECT_EQ(Paths(api_), (std::vector<std::string>{"POST /api/user/", "POST /api/user/login/",
                                                   "POST /api/sigchain/add_transaction/"}));
  // The first body sent to /api/user/ carries the base64 public halves of the fixture keys, and
  // the signup token under "additional_jwt".
  auto body = nlohmann::json::parse(api_.Server().RequestsTo("/api/user/").at(0).body);
  EXPECT_EQ(body["encryption_pub_key"], FixtureKey(kEncryption)->Public()->ToB64());
  EXPECT_EQ(body["signing_pub_key"], FixtureKey(kSigning)->Public()->ToB64());
  EXPECT_EQ(body["display_name"], "Alice");
  EXPECT_EQ(body["device_name"], "laptop");
  EXPECT_EQ(body["additional_jwt"], opts.SignupJWT);

  // The service holds one block that verifies, for the registered device and its keys.
  std::vector<nlohmann::json> chain = api_.Chain(created->UserId);
  ASSERT_EQ(chain.size(), 1u);
  auto local = state_->storage.contacts.get(created->UserId);
  ASSERT_TRUE(local);
  ASSERT_EQ(local->Sigchain.Blocks.size(), 1u);
  auto verified = sigchain::CheckSigchainTransactions(local->Sigchain.Blocks, true);
  ASSERT_TRUE(verified.ok()) << verified.error().Text();
  const auto& block = local->Sigchain.Blocks[0]->Transaction;
  EXPECT_EQ(block.Position, 0);
  EXPECT_EQ(block.Operation.Type, "creation");
  EXPECT_EQ(block.Operation.Device->Id, created->DeviceId);
  EXPECT_EQ(block.Signer.DeviceId, created->DeviceId);
  EXPECT_EQ(block.ExpireAt - block.CreatedAt, 30 * 24 * 3600);
  EXPECT_EQ(chain[0]["signature"]["hash"], local->Sigchain.Blocks[0]->Signature.Hash);
  ASSERT_TRUE(created->DeviceExpires);
  // The device's expiry reported by CreateAccount is the block's ExpireAt seconds turned into a
  // time.
  EXPECT_EQ(*created->DeviceExpires, json::Time(std::chrono::seconds(block.ExpireAt)));

  // The given keys are the device's, exactly.
  CurrentDevicePtr self = state_->storage.currentDevice.get();
  EXPECT_EQ(self->UserId, created->UserId);
  EXPECT_EQ(self->SigningPrivateKey, FixtureKey(kSigning));
  EXPECT_EQ(self->EncryptionPrivateKey, FixtureKey(kEncryption));
  auto device = api_.Device(created->DeviceId);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->signingKeyHash, FixtureKey(kSigning)->Public()->GetHash());
  EXPECT_EQ(device->encryptionKeyHash, FixtureKey(kEncryption)->Public()->GetHash());
  ASSERT_EQ(local->Devices.size(), 1u);
  EXPECT_EQ(local->Devices[0]->Id, created->DeviceId);

  // A successful creation writes the current device, the contacts and the connectors once each.
  auto writes = db_->Writes();
  EXPECT_EQ(writes.currentDevice, 1);
  EXPECT_EQ(writes.contacts, 1);
  EXPECT_EQ(writes.connectors, 1);

  auto info = GetCurrentAccountInfo(*state_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->UserId, created->UserId);
  EXPECT_EQ(info->DeviceExpires, created->DeviceExpires);
  EXPECT_TRUE(Heartbeat(*state_).ok());

  // The account is the instance's for good: no second one, not even a request for it.
  api_.Server().ClearRequests();
  // The refusal comes from local state, so the server's request list, cleared just before, stays
  // empty.
  auto again = CreateAccount(*state_, opts);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(ErrorRequireNoAccount));
  EXPECT_TRUE(api_.Server().Requests().empty());

  // Reading the account still answers once the instance is closed.
  ASSERT_TRUE(state_->Close().ok());
  EXPECT_TRUE(GetCurrentAccountInfo(*state_));
  EXPECT_TRUE(Heartbeat(*state_).error().Is(ErrorSdkClosed));
}

// Logs at trace level. The options line must name its fields and show "[REDACTED]", and neither
// the signup token nor any part of either private key may appear in any line.
TEST_F(CreateAccountTest, TheTraceLogShowsNoSecret) {
  CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
  ASSERT_TRUE(CreateAccount(*state_, opts).ok());
  std::string all, options;
  for (const auto& line : log_) {
    all += line;
    if (line.find("Create options") != std::string::npos) options = line;
  }
  EXPECT_NE(options.find("DisplayName"), std::string::npos) << options;
  EXPECT_NE(options.find("SigningKey"), std::string::npos) << options;
  EXPECT_NE(options.find("[REDACTED]"), std::string::npos) << options;
  EXPECT_EQ(all.find(opts.SignupJWT), std::string::npos);
  for (size_t k : {kSigning, kEncryption}) {
    std::string b64 = FixtureKey(k)->ToB64();
    // Characters 40 to 79 of each private key's base64 serve as the probe for that key.
    EXPECT_EQ(all.find(b64.substr(40, 40)), std::string::npos);
  }
}

TEST_F(CreateAccountTest, RefusalsLeaveNoAccount) {
  struct Case {
    const char* name;
    std::string jwt;
    std::string route;  // a route made to fail, or ""
    std::string error;
    size_t requests;
  };
  // The request counts show how far each attempt got. A malformed token sends nothing, a token the
  // service refuses stops after creation (1), and injected faults stop it at login (2) or at the
  // first block (3). An empty error means the text is not checked.
  const Case cases[] = {
      {"not a JWT", "not-a-jwt", "", "invalid JWT : not-a-jwt", 0},
      // The form of a JWT, but a payload the service cannot read.
      {"service refuses the token", "abc.def.ghi", "",
       "JWT error code INVALID_JWT with detail the signup token is not a JWT", 1},
      {"no team joined", Jwt({{"join_team", false}}), "", ErrorCreateAccountNoTeam.Text(), 1},
      {"login refused", Jwt({{"sub", "t"}}), "/api/user/login/", "", 2},
      {"first block refused", Jwt({{"sub", "t"}}), "/api/sigchain/add_transaction/", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and faults are cleared on every pass, so an earlier case's count or fault cannot
    // leak into the next.
    api_.Server().ClearRequests();
    api_.Server().ClearFaults();
    if (!c.route.empty()) {
      api_.Server().InjectFault("POST", c.route,
                                Fault::Status(500, R"({"error_code":"BOOM","detail":"x"})"));
    }
    CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
    opts.SignupJWT = c.jwt;
    auto r = CreateAccount(*state_, opts);
    ASSERT_FALSE(r.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(api_.Server().Requests().size(), c.requests);
    EXPECT_TRUE(NoAccount());
  }
  // No failing case wrote the current device, so nothing of a half-made account reached storage.
  EXPECT_EQ(db_->Writes().currentDevice, 0);
  // A failed attempt leaves the instance free for one that works.
  api_.Server().ClearFaults();
  // The same instance accepts a working creation after all the refused ones.
  EXPECT_TRUE(CreateAccount(*state_, FixtureAccount(kSigning, kEncryption)).ok());
}

TEST_F(CreateAccountTest, AFailedWriteOfTheDeviceLeavesNoAccount) {
  // writeCurrentDevice now returns "disk full". The requests to the service have already succeeded
  // when this fails, yet no local account may remain.
  db_->FailWrites("currentDevice");
  auto r = CreateAccount(*state_, FixtureAccount(kSigning, kEncryption));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "disk full");
  EXPECT_TRUE(NoAccount());
}

TEST_F(CreateAccountTest, PreGeneratedKeysMustBothBeGiven) {
  CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
  // Only the signing key is removed. The options are refused before any request is sent.
  opts.PreGeneratedKeys->SigningKey = nullptr;
  auto r = CreateAccount(*state_, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(api_.Server().Requests().empty());
  EXPECT_TRUE(NoAccount());
}

// NewInstance sets KeySize to 1024, so keys made here must have that size, and the two generated
// keys must differ.
TEST_F(CreateAccountTest, GeneratesItsKeysAtTheInstanceSize) {
  CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
  opts.PreGeneratedKeys.reset();
  auto created = CreateAccount(*state_, opts);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  CurrentDevicePtr self = state_->storage.currentDevice.get();
  EXPECT_EQ(self->SigningPrivateKey->BitLen(), 1024);
  EXPECT_EQ(self->EncryptionPrivateKey->BitLen(), 1024);
  EXPECT_NE(self->SigningPrivateKey->Public()->GetHash(),
            self->EncryptionPrivateKey->Public()->GetHash());
}

// The signup token's connector is stored against the new user with state "VO". A connector from a
// later pushed token is found in memory but adds no connector write.
TEST_F(CreateAccountTest, SignupAndPushedConnectors) {
  CreateAccountOptions opts = FixtureAccount(kSigning, kEncryption);
  opts.SignupJWT = Jwt({{"connector", {{"type", "EM"}, {"value", "alice@example.com"}}}});
  auto created = CreateAccount(*state_, opts);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  auto stored = state_->storage.connectors.getByValue("alice@example.com", "EM");
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->VoxilId, created->UserId);
  EXPECT_EQ((*stored)->State, "VO");
  int connectorWrites = db_->Writes().connectors;

  // A pushed token's connector is kept in memory only.
  ASSERT_TRUE(PushJWT(*state_, Jwt({{"connector", {{"type", "AP"}, {"value", "app-7"}}}})).ok());
  auto pushed = state_->storage.connectors.getByValue("app-7", "AP");
  ASSERT_TRUE(pushed.ok());
  EXPECT_TRUE(*pushed);
  EXPECT_EQ(db_->Writes().connectors, connectorWrites);

  // A pushed token may not ask to join a team, and "nope" is not a JWT at all.
  auto joining = PushJWT(*state_, Jwt({{"join_team", true}}));
  ASSERT_FALSE(joining.ok());
  EXPECT_TRUE(joining.error().Is(ErrorPushJWTUnexpectedJoinTeam));
  EXPECT_EQ(joining.error().Text(), "cannot join team");
  EXPECT_FALSE(PushJWT(*state_, "nope").ok());
}

// With no account, Heartbeat and PushJWT fail with ErrorRequireAccount before sending any request.
TEST(AccountWithoutOneTest, OperationsNeedAnAccount) {
  MainApiService api(testing::kAppId);
  auto state = NewInstance(api);
  ASSERT_TRUE(state);
  EXPECT_TRUE(Heartbeat(*state).error().Is(ErrorRequireAccount));
  EXPECT_TRUE(PushJWT(*state, Jwt({{"sub", "t"}})).error().Is(ErrorRequireAccount));
  EXPECT_TRUE(api.Server().Requests().empty());
  EXPECT_TRUE(state->Close().ok());
}

// generateKeyPair calls the generator once on the calling thread and once on another. Its result
// puts the caller's key first and the worker's second, which the test tells apart by thread id. A
// call count of 2 in every case shows the worker is always waited for. When both fail, the
// caller's error is the one reported.
TEST(GenerateKeyPairTest, BothWorkersFinishAndTheFirstFailureWins) {
  const Error first = Error::Plain("first failed");
  const Error second = Error::Plain("second failed");
  struct Case {
    bool failFirst, failSecond;
    const char* error;
  };
  const Case cases[] = {{false, false, ""},
                        {true, false, "first failed"},
                        {false, true, "second failed"},
                        {true, true, "first failed"}};
  for (const Case& c : cases) {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> calls{0};
    // The bit size given to generateKeyPair, 1024, reaches both calls unchanged.
    auto generate = [&](int bits) -> Result<PrivateKeyPtr> {
      EXPECT_EQ(bits, 1024);
      ++calls;
      bool isFirst = std::this_thread::get_id() == caller;
      if (isFirst && c.failFirst) return first;
      if (!isFirst && c.failSecond) return second;
      return isFirst ? FixtureKey(2) : FixtureKey(3);
    };
    auto r = generateKeyPair(1024, generate);
    EXPECT_EQ(calls.load(), 2);
    // An empty error text marks the case where both calls succeed.
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->first, FixtureKey(2));
      EXPECT_EQ(r->second, FixtureKey(3));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// Memory running out while a key is made, on the caller or on the worker, fails the pair
// with an error once both have ended; the process goes on.
TEST(GenerateKeyPairTest, AGeneratorThatThrowsOnEitherSideGivesAnError) {
  for (const bool throwOnCaller : {true, false}) {
    SCOPED_TRACE(throwOnCaller ? "caller throws" : "worker throws");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> calls{0};
    auto generate = [&](int) -> Result<PrivateKeyPtr> {
      ++calls;
      // Comparing the thread test with throwOnCaller makes exactly one side throw: the caller when
      // true, the worker when false.
      if ((std::this_thread::get_id() == caller) == throwOnCaller) throw std::bad_alloc();
      return FixtureKey(2);
    };
    auto r = generateKeyPair(1024, generate);
    EXPECT_EQ(calls.load(), 2);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find("std::bad_alloc"), std::string::npos) << r.error().Text();
  }
}

}  // namespace
}  // namespace voxil::sdk
