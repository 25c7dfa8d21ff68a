#include "sdk/login.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "chain_builder/fixture_keys.h"
#include "sdk/memory_storage.h"
#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"
#include "utils/base64.h"

namespace voxil::sdk {
namespace {

using testing::Fault;
using testing::MainApiService;

constexpr const char* kChallengePath = "/api/user/create_challenge/";
constexpr const char* kLoginPath = "/api/user/login/";
constexpr const char* kHeartbeatPath = "/api/user/heartbeat/";

// An instance whose current device is a user registered on the stand-in with fixture keys.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = testing::NewUser(api_, kSigningKey, kEncryptionKey);
    options_.ApiURL = api_.BaseURL() + "/";
    options_.Database = std::make_shared<MemoryStorage>();
    options_.AppId = testing::kAppId;
    options_.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
    auto made = Initialize(options_);
    // A failed assertion here ends the test with state_ still null, which is why TearDown checks
    // it before calling Close.
    ASSERT_TRUE(made.ok()) << made.error().Text();
    state_ = *made;
    currentDevice d;
    d.UserId = user_->id;
    d.DeviceId = user_->deviceId;
    d.SigningPrivateKey = testing::FixtureKey(kSigningKey);
    d.EncryptionPrivateKey = testing::FixtureKey(kEncryptionKey);
    state_->storage.currentDevice.set(d);
    // Drops the registration requests NewUser made, so Paths() starts empty in every test.
    api_.Server().ClearRequests();
  }
  void TearDown() override {
    if (state_) {
      EXPECT_TRUE(state_->Close().ok());
    }
  }

  Result<statusResponse> Heartbeat() {
    // autoLogin turns the heartbeat member into a callable that logs in first when there is no
    // session and, as the tests below show, retries once on NOT_AUTHENTICATED.
    return autoLogin(*state_, &dravnApiClientInterface::heartbeat)(emptyInterface{});
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& r : api_.Server().Requests()) paths.push_back(r.path);
    return paths;
  }

  static constexpr size_t kSigningKey = 0;
  static constexpr size_t kEncryptionKey = 1;
  MainApiService api_{testing::kAppId};
  std::unique_ptr<testing::TestUser> user_;
  InitializeOptions options_;
  std::shared_ptr<State> state_;
};

TEST_F(LoginTest, FirstCallLogsInThenTheSessionIsKept) {
  ASSERT_TRUE(Heartbeat().ok());
  EXPECT_EQ(Paths(), (std::vector<std::string>{kChallengePath, kLoginPath, kHeartbeatPath}));

  // The login body: the device id twice and a padded standard base64 signature that verifies
  // over the challenge this session was handed.
  auto login = api_.Server().RequestsTo(kLoginPath).at(0);
  auto body = nlohmann::json::parse(login.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // nlohmann::json objects keep their keys sorted, so this checks the set of keys sent, not the
  // order they were sent in.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "key_id", "signed_challenge", "uid"}));
  EXPECT_EQ(body["device_id"], user_->deviceId);
  EXPECT_EQ(body["key_id"], user_->deviceId);
  EXPECT_EQ(body["uid"], user_->id);
  std::string sig = body["signed_challenge"];
  // A length that is a multiple of 4 shows the signature keeps its base64 padding.
  EXPECT_EQ(sig.size() % 4, 0u);
  EXPECT_TRUE(utils::Base64DecodeString(sig).ok());

  api_.Server().ClearRequests();
  ASSERT_TRUE(Heartbeat().ok());
  // With a session in place, the next call goes straight to heartbeat with no new challenge or
  // login.
  EXPECT_EQ(Paths(), (std::vector<std::string>{kHeartbeatPath}));
}

TEST_F(LoginTest, WithASessionLoginSendsNothing) {
  ASSERT_TRUE(state_->login("").ok());
  api_.Server().ClearRequests();
  // Once a session exists, login sends nothing whatever challenge it is given, even one that is
  // not well formed.
  EXPECT_TRUE(state_->login("not a challenge at all").ok());
  EXPECT_TRUE(Paths().empty());
}

TEST_F(LoginTest, AGivenChallengeIsUsedWithoutAskingForOne) {
  // RawClient fetches the challenge over a separate connection, so the server ties it to a session
  // that is not this client's.
  testing::RawClient raw(api_.BaseURL());
  auto answer = raw.Call("POST", kChallengePath, nlohmann::json::object());
  ASSERT_EQ(answer.status, 200);
  std::string challenge = answer.Json()["next_chall"];
  api_.Server().ClearRequests();
  // A challenge handed to another connection's session does not log this client in.
  auto r = state_->login(challenge);
  // A challenge that is passed in skips the challenge request, but the server refuses the login.
  EXPECT_EQ(Paths(), (std::vector<std::string>{kLoginPath}));
  EXPECT_FALSE(r.ok());
}

TEST_F(LoginTest, MalformedChallengesSendNoLogin) {
  // Each value is rejected by the client's format check: an upper-case UUID, no UUID at all, a
  // missing prefix, and a trailing newline.
  const char* bad[] = {
      "DRAVN-AUTH-6F9619FF-8B86-4D01-B42D-00CF4FC964FF",  // upper-case UUID
      "DRAVN-AUTH-not-a-uuid",
      "AUTH-6f9619ff-8b86-4d01-b42d-00cf4fc964ff",
      "DRAVN-AUTH-6f9619ff-8b86-4d01-b42d-00cf4fc964ff\n",
  };
  for (const char* challenge : bad) {
    api_.Server().ClearRequests();
    api_.Server().InjectFault("POST", kChallengePath,
                              Fault::Status(200, nlohmann::json{{"next_chall", challenge}}.dump()));
    auto r = Heartbeat();
    ASSERT_FALSE(r.ok()) << challenge;
    EXPECT_EQ(r.error().Text(), std::string("invalid auth challenge : ") + challenge);
    // The challenge is refused before any login is sent.
    EXPECT_EQ(Paths(), (std::vector<std::string>{kChallengePath})) << challenge;
  }
}

TEST_F(LoginTest, ExpiredSessionLogsInAgainAndRepeatsOnce) {
  ASSERT_TRUE(Heartbeat().ok());
  // The server forgets its sessions while the client still holds one, so the first heartbeat
  // fails, the client logs in again, and the heartbeat is sent once more.
  api_.ExpireSessions();
  api_.Server().ClearRequests();
  ASSERT_TRUE(Heartbeat().ok());
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{kHeartbeatPath, kChallengePath, kLoginPath, kHeartbeatPath}));
}

TEST_F(LoginTest, SecondNotAuthenticatedIsReturnedWithoutAThirdTry) {
  ASSERT_TRUE(Heartbeat().ok());
  api_.Server().ClearRequests();
  // Times(2) fails both the first heartbeat and its retry; the second NOT_AUTHENTICATED is
  // returned as it is, with no third try.
  api_.Server().InjectFault("GET", kHeartbeatPath, Fault::NotAuthenticated().Times(2));
  auto r = Heartbeat();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().AsAPIError(), nullptr);
  EXPECT_EQ(r.error().AsAPIError()->Status, 403);
  EXPECT_EQ(r.error().AsAPIError()->Code, "NOT_AUTHENTICATED");
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{kHeartbeatPath, kChallengePath, kLoginPath, kHeartbeatPath}));
}

TEST_F(LoginTest, OtherRefusalsAreNotRetried) {
  ASSERT_TRUE(Heartbeat().ok());
  // Only a 403 with code NOT_AUTHENTICATED triggers a retry: a 403 with another code, a 401 with
  // that code, and a 500 are all returned at once and the session is kept.
  const std::pair<int, std::string> refusals[] = {
      {403, R"({"error_code":"FORBIDDEN","error_id":"x","detail":""})"},
      {401, R"({"error_code":"NOT_AUTHENTICATED","error_id":"x","detail":""})"},
      {500, "{}"},
  };
  for (const auto& [status, body] : refusals) {
    api_.Server().ClearRequests();
    api_.Server().InjectFault("GET", kHeartbeatPath, Fault::Status(status, body));
    auto r = Heartbeat();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().AsAPIError()->Status, status);
    EXPECT_EQ(Paths(), (std::vector<std::string>{kHeartbeatPath})) << status;
    EXPECT_TRUE(state_->apiClient().isAuthenticated()) << status;
  }
}

TEST_F(LoginTest, WithoutAccountNotAuthenticatedClearsAndReturns) {
  ASSERT_TRUE(Heartbeat().ok());
  // An empty device means there is no account, so a NOT_AUTHENTICATED answer clears the session
  // and no login is attempted.
  state_->storage.currentDevice.set(currentDevice{});
  api_.ExpireSessions();
  api_.Server().ClearRequests();
  auto r = Heartbeat();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().AsAPIError()->Code, "NOT_AUTHENTICATED");
  EXPECT_EQ(Paths(), (std::vector<std::string>{kHeartbeatPath}));
  EXPECT_FALSE(state_->apiClient().isAuthenticated());

  // And with no session at all, the login refuses before asking for a challenge.
  api_.Server().ClearRequests();
  auto again = Heartbeat();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "this function cannot be called before creating an account");
  EXPECT_TRUE(Paths().empty());
}

TEST_F(LoginTest, RefusedLoginIsReturned) {
  // A device whose key the service does not know for it: the stand-in refuses the signature.
  currentDevice d = *state_->storage.currentDevice.get();
  d.SigningPrivateKey = testing::FixtureKey(5);
  state_->storage.currentDevice.set(d);
  auto r = Heartbeat();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().AsAPIError(), nullptr);
  // The refused login ends the call, and the heartbeat is never sent.
  EXPECT_EQ(Paths(), (std::vector<std::string>{kChallengePath, kLoginPath}));
}

TEST_F(LoginTest, ThreadsWithoutSessionShareOneLogin) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot of ok, and the slots are read only after every join.
    threads.emplace_back([this, &ok, i] { ok[i] = Heartbeat().ok() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ok[i], 1) << i;
  // Eight threads that start with no session share a single challenge and login between them, and
  // each one still sends its own heartbeat.
  EXPECT_EQ(api_.Server().RequestsTo(kChallengePath).size(), 1u);
  EXPECT_EQ(api_.Server().RequestsTo(kLoginPath).size(), 1u);
  EXPECT_EQ(api_.Server().RequestsTo(kHeartbeatPath).size(), size_t{kThreads});
}

}  // namespace
}  // namespace voxil::sdk
