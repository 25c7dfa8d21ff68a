// How the main API client reads the service's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sdk/api_client.h"
#include "sdk/api_test_support.h"
#include "stand_in/server.h"

namespace voxil::sdk {
namespace {

using namespace std::chrono_literals;
using api_test::Drop;
using voxil::testing::Fault;

// ApiClientFixture supplies Answer, NewClient and server_, which the tests use to script the
// service's replies.
class ApiAnswersTest : public ::testing::Test, protected api_test::ApiClientFixture {};

// Valid public key text, used where an answer needs a key that parses. The check below requires
// ToB64 to give back this exact text.
const std::string kSpki(asymkey::test_keys::kKeyASPKI);

TEST_F(ApiAnswersTest, KeysMatchExactlyFirstThenInAnyCaseAndUnknownOnesAreIgnored) {
  // "status" matches exactly and so wins over "Status", giving "exact". "Display_Name", "IS_GROUP"
  // and "Id" match regardless of case. The unknown nested value is skipped. A null signing key
  // becomes nullptr. The "+01:00" offset moves 04:04:05.5 back to 03:04:05.5 UTC, the sum checked
  // below.
  Answer("POST", "/api/user/search/", 200,
         R"({"USER":"u1","Display_Name":"Ann","Status":"by case","status":"exact",)"
         R"("IS_GROUP":true,"unknown":{"a":[1,{"b":null}]},"keys":[{"Id":"d1",)"
         R"("ENCRYPTION_PUB_KEY":")" +
             kSpki +
             R"(","signing_pub_key":null,"state":"VO","created":"2024-01-02T04:04:05.5+01:00"}]})");
  dravnApiClient client = NewClient();
  auto r = client.search({"BE", "u1"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->UserId, "u1");
  EXPECT_EQ(r->DisplayName, "Ann");
  EXPECT_EQ(r->Status, "exact");
  EXPECT_TRUE(r->IsGroup);
  // Fields absent from the answer keep their defaults: false here, and an empty time for Updated.
  EXPECT_FALSE(r->UserTeamDisabled);
  ASSERT_EQ(r->Keys.size(), 1u);
  const apiDevice& d = r->Keys[0];
  EXPECT_EQ(d.Id, "d1");
  ASSERT_NE(d.EncryptionPublicKey, nullptr);
  EXPECT_EQ(d.EncryptionPublicKey->ToB64(), kSpki);
  EXPECT_EQ(d.SigningPublicKey, nullptr);
  EXPECT_EQ(d.State, "VO");
  EXPECT_EQ(d.Created, json::Time(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2)) + 3h +
                           4min + 5s + 500ms);
  EXPECT_EQ(d.Updated, json::Time{});
}

TEST_F(ApiAnswersTest, RecordsReadTheirOwnKeys) {
  dravnApiClient client = NewClient();

  // The group's device id: "device_id" on creation, "deviceId" on renewal.
  Answer("POST", "/api/group/", 200, R"({"group":{"device_id":"gd1","deviceId":"no"}})");
  Answer("POST", "/api/group/g1/renew/", 200, R"({"group":{"deviceId":"gd2","device_id":"no"}})");
  auto created = client.createGroup({});
  ASSERT_TRUE(created.ok()) << created.error().Text();
  EXPECT_EQ(created->Group.DeviceId, "gd1");
  renewGroupKeyRequest renew;
  renew.GroupId = "g1";
  auto renewed = client.renewGroupKey(renew);
  ASSERT_TRUE(renewed.ok()) << renewed.error().Text();
  EXPECT_EQ(renewed->Group.DeviceId, "gd2");

  // A per-user status, with an error only where the service gave one.
  Answer(
      "POST", "/api/message/s1/add_key/", 207,
      R"({"status":{"u1":{"status":200},"u2":{"status":409,"error":{"id":"e1","code":"GONE"}}}})");
  auto added = client.addKey({"s1", true, {}});
  ASSERT_TRUE(added.ok()) << added.error().Text();
  ASSERT_EQ(added->Status.size(), 2u);
  EXPECT_EQ(added->Status.at("u1").StatusCode, 200);
  EXPECT_FALSE(added->Status.at("u1").Error.has_value());
  EXPECT_EQ(added->Status.at("u2").StatusCode, 409);
  ASSERT_TRUE(added->Status.at("u2").Error.has_value());
  EXPECT_EQ(added->Status.at("u2").Error->Code, "GONE");

  // Found connectors keep owner, type and value only.
  Answer(
      "POST", "/api/trustedconnector/verify/", 200,
      R"({"results":[{"type":"EM","value":"a@b.c","id":"c1","state":"VO","dravnuser_id":"u7"}]})");
  auto verified = client.verifyConnector({});
  ASSERT_TRUE(verified.ok()) << verified.error().Text();
  EXPECT_EQ(verified->Results,
            (std::vector<common_models::Connector>{{"u7", "EM", "a@b.c", "", ""}}));
  // An answer without "results" gives an empty list, not an error.
  Answer("POST", "/api/trustedconnector/verify/", 200, "{}");
  verified = client.verifyConnector({});
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(verified->Results.empty());

  // Entries are kept by device id, including one whose count is 0, so both appear.
  Answer("GET", "/api/device/devices_missing_keys/", 200,
         R"({"devices_missing_keys":{"d2":{"count":4},"d1":{"count":0}}})");
  auto missing = client.devicesMissingKeys({});
  ASSERT_TRUE(missing.ok()) << missing.error().Text();
  EXPECT_EQ(missing->DevicesMissingKeys.at("d2").Count, 4);
  EXPECT_EQ(missing->DevicesMissingKeys.size(), 2u);

  // The top-level "user_ids" and the one nested under "revoke_all" fill separate maps.
  Answer("POST", "/api/message/s1/revoke/", 200,
         R"({"user_ids":{"u2":"ok"},"revoke_all":{"user_ids":{"u3":"ok"}}})");
  auto revoked = client.revokeRecipients({"s1", {}, "all"});
  ASSERT_TRUE(revoked.ok()) << revoked.error().Text();
  EXPECT_EQ(revoked->UserIds.at("u2"), "ok");
  EXPECT_EQ(revoked->RevokeAll.UserIds.at("u3"), "ok");
}

// Each case breaks a single value in an otherwise readable answer. The whole call must fail, and
// with an error that is not an API error, so the failure comes from reading the body and not from
// the service.
TEST_F(ApiAnswersTest, OneBadValueFailsTheWholeAnswer) {
  struct Case {
    std::string name, method, path, body;
    std::function<Result<void>(dravnApiClient&)> call;
  };
  auto search = [](dravnApiClient& c) { return Drop(c.search({"BE", "u1"})); };
  auto addKey = [](dravnApiClient& c) { return Drop(c.addKey({"s1", true, {}})); };
  auto account = [](dravnApiClient& c) { return Drop(c.createAccount("E", "S", {})); };
  const std::vector<Case> cases = {
      {"text where a bool belongs", "POST", "/api/user/search/",
       R"({"user":"u1","is_group":"true"})", search},
      {"number where text belongs, deep in a list", "POST", "/api/user/search/",
       R"({"user":"u1","keys":[{"id":"d1"},{"id":2}]})", search},
      {"a public key that is not base64", "POST", "/api/user/search/",
       R"({"user":"u1","keys":[{"encryption_pub_key":"not a key!"}]})", search},
      {"base64 that is no SubjectPublicKeyInfo", "POST", "/api/user/search/",
       R"({"user":"u1","keys":[{"signing_pub_key":"bm90IGEga2V5"}]})", search},
      {"a time that is not RFC 3339", "POST", "/api/user/search/",
       R"({"user":"u1","keys":[{"created":"2024-01-02 03:04:05"}]})", search},
      {"an impossible date", "POST", "/api/user/",
       R"({"status":"ok","device_data":{"updated":"2024-02-30T00:00:00Z"}})", account},
      {"a status number with a fraction", "POST", "/api/message/s1/add_key/",
       R"({"status":{"u1":{"status":200.5}}})", addKey},
      {"an object where a list belongs", "POST", "/api/user/search/", R"({"keys":{}})", search},
      {"not JSON", "POST", "/api/user/search/", R"({"user":"u1")", search},
  };
  dravnApiClient client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call gets the status it treats as success (207 for add_key, 201 for account creation,
    // 200 otherwise), so only the body can make it fail.
    int status = c.path == "/api/message/s1/add_key/" ? 207 : c.path == "/api/user/" ? 201 : 200;
    server_.InjectFault(c.method, c.path, Fault::Status(status, c.body));
    Result<void> r = c.call(client);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().AsAPIError(), nullptr) << r.error().Text();
  }
}

}  // namespace
}  // namespace voxil::sdk
