/*
 * Runs dravnApiClient against a local test server supplied by the fixture, which records each
 * request and answers it from registered routes or injected faults. One table of cases pins, for
 * each endpoint operation, the method, the target with its query, the body to the byte and the
 * header names in order. Further tests check several failure paths. A success status other than
 * the expected one is an APIError, and addKey and invalid path values fail before sending. Service
 * errors keep their status, body and code. The session taken from the login answer is sent until
 * clear().
 */
#include "sdk/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sdk/api_test_support.h"
#include "stand_in/server.h"

namespace voxil::sdk {
namespace {

using namespace std::chrono_literals;
using api_test::Drop;
using api_test::FixtureKey;
using api_test::HandBlock;
using api_test::HandBlockJson;
using ::testing::ElementsAre;
using voxil::testing::Context;
using voxil::testing::Fault;
using voxil::testing::RecordedRequest;
using voxil::testing::Response;

// The fixture supplies the test server as server_, NewClient for a client pointed at it, and
// Answer for registering a canned route; gtest builds a new fixture for each test.
class DravnApiClientTest : public ::testing::Test, protected api_test::ApiClientFixture {};

// One encrypted message key; the expected bodies show its three values as created_for_key,
// created_for_key_hash and token.
encryptedMessageKey Emk() { return {"d1", "h1", "t1"}; }

// Every endpoint operation: the method, the path with its query, and the body to the byte.
struct RequestCase {
  std::string name;
  std::string method;
  std::string path;  // without the query: the route that answers
  int status;        // what the route answers (the operation's expected status)
  // Runs the operation on the client. Drop keeps only success or the error, so operations with
  // different answer types fit one table.
  std::function<Result<void>(dravnApiClient&)> call;
  std::string target;  // path and query as sent
  std::string body;    // "" for no body
};

// Built at run time because the expected bodies splice in B and spki, which are computed from the
// test helpers.
std::vector<RequestCase> RequestCases() {
  // B is the JSON text of HandBlock(1), spliced into every expected body that carries that block;
  // spki is the base64 text FixtureKey should encode to.
  const std::string B = HandBlockJson(1);
  const std::string spki(asymkey::test_keys::kKeyASPKI);
  std::vector<RequestCase> cases = {
      {"createAccount: map body in byte order, HTML characters escaped", "POST", "/api/user/", 201,
       [](dravnApiClient& c) {
         createAccountAPIOptions o;
         o.DisplayName = "Ann <admin>";
         o.DeviceName = "laptop & phone";
         return Drop(c.createAccount("ENC", "SIG", o));
       },
       "/api/user/",
       R"({"additional_jwt":"","device_name":"laptop \u0026 phone",)"
       R"("display_name":"Ann \u003cadmin\u003e","encryption_pub_key":"ENC","signing_pub_key":"SIG"})"},
      {"login: the device id twice", "POST", "/api/user/login/", 200,
       [](dravnApiClient& c) { return Drop(c.login("u1", "d1", "sig==")); }, "/api/user/login/",
       R"({"device_id":"d1","key_id":"d1","signed_challenge":"sig==","uid":"u1"})"},
      {"getChallenge: an empty object", "POST", "/api/user/create_challenge/", 200,
       [](dravnApiClient& c) { return Drop(c.getChallenge()); }, "/api/user/create_challenge/",
       "{}"},
      {"heartbeat", "GET", "/api/user/heartbeat/", 200,
       [](dravnApiClient& c) { return Drop(c.heartbeat({})); }, "/api/user/heartbeat/", ""},
      {"pushJWT: line and paragraph separators escaped", "POST", "/api/user/push_jwt/", 200,
       [](dravnApiClient& c) { return Drop(c.pushJWT({"a\u2028b\u2029c"})); },
       "/api/user/push_jwt/", R"({"jwt":"a\u2028b\u2029c"})"},
      {"search", "POST", "/api/user/search/", 200,
       [](dravnApiClient& c) {
         return Drop(c.search({"BE", "u2"}));
       },
       "/api/user/search/", R"({"type":"BE","value":"u2"})"},
      {"addSigChainTransaction: map body", "POST", "/api/sigchain/add_transaction/", 200,
       [](dravnApiClient& c) {
         // A map body, so integrity_check sorts ahead of transaction_data.
         return Drop(c.addSigChainTransaction({HandBlock(1), true}));
       },
       "/api/sigchain/add_transaction/",
       R"({"integrity_check":true,"transaction_data":)" + B + "}"},
      {"retrieveSigchain from the start", "GET", "/api/sigchain/u1/", 200,
       [](dravnApiClient& c) {
         // A start value of 0 gives the target ?page=1.
         return Drop(c.retrieveSigchain({"u1", 0}));
       },
       "/api/sigchain/u1/?page=1", ""},
      {"checkUsers: a list never set is null", "POST", "/api/sigchain/check_users/", 200,
       [](dravnApiClient& c) { return Drop(c.checkUsers({})); }, "/api/sigchain/check_users/",
       R"({"users":null})"},
      {"checkUsers: list order kept", "POST", "/api/sigchain/check_users/", 200,
       [](dravnApiClient& c) {
         // The list goes out as given, "ub" before "ua"; unlike map keys, it is not sorted.
         return Drop(c.checkUsers({std::vector<std::string>{"ub", "ua"}}));
       },
       "/api/sigchain/check_users/", R"({"users":["ub","ua"]})"},
      {"addDevice: keys as base64 SubjectPublicKeyInfo", "POST", "/api/device/add_device/", 200,
       [](dravnApiClient& c) {
         // Record bodies keep field order (encryption, signing, device_name) rather than sorting,
         // and each key must encode to the same SPKI text.
         return Drop(c.addDevice({FixtureKey(), FixtureKey(), "tab"}));
       },
       "/api/device/add_device/",
       R"({"encryption_pub_key":")" + spki + R"(","signing_pub_key":")" + spki +
           R"(","device_name":"tab"})"},
      {"validateDevice: the id only in the path", "POST", "/api/device/d9/validate_pending_device/",
       200,
       [](dravnApiClient& c) {
         // The device id goes only into the path; the body holds just the transaction block.
         return Drop(c.validateDevice({"d9", HandBlock(1)}));
       },
       "/api/device/d9/validate_pending_device/", R"({"transaction_data":)" + B + "}"},
      {"renewKeys: the id in the path and under DeviceId", "POST", "/api/device/d9/renew/", 200,
       [](dravnApiClient& c) {
         // DeviceId appears both in the path and, under that capitalized name, in the body.
         return Drop(c.renewKeys({"d9", "ENC", "SIG", HandBlock(1)}));
       },
       "/api/device/d9/renew/",
       R"({"DeviceId":"d9","encryption_pub_key":"ENC","signing_pub_key":"SIG","transaction":)" + B +
           "}"},
      {"createMessage: everything empty", "POST", "/api/message/", 201,
       [](dravnApiClient& c) { return Drop(c.createMessage({})); }, "/api/message/", "{}"},
      {"createMessage: everything set, time cut after its last digit", "POST", "/api/message/", 201,
       [](dravnApiClient& c) {
         createMessageRequest r;
         r.MetaData = "m";
         r.AllowDownload = r.NotForMe = r.MultiStatus = true;
         r.Tokens = {Emk()};
         // 120 ms is written as ".12Z": fractional seconds lose trailing zeros rather than being
         // padded to a fixed width.
         r.SelfDestructDate = json::Time(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2)) +
                              3h + 4min + 5s + 120ms;
         return Drop(c.createMessage(r));
       },
       "/api/message/",
       R"({"meta_data":"m","allow_download":true,"not_for_me":true,"multistatus":true,)"
       R"("tokens":[{"created_for_key":"d1","created_for_key_hash":"h1","token":"t1"}],)"
       R"("date":"2024-01-02T03:04:05.12Z"})"},
      {"retrieveMessage", "GET", "/api/message/s1/", 200,
       [](dravnApiClient& c) { return Drop(c.retrieveMessage({"s1"})); }, "/api/message/s1/", ""},
      {"addKey: 207", "POST", "/api/message/s1/add_key/", 207,
       [](dravnApiClient& c) {
         // addKey expects 207, so the route answers 207; MultiStatus must be true or nothing is
         // sent.
         return Drop(c.addKey({"s1", true, std::vector<encryptedMessageKey>{Emk()}}));
       },
       "/api/message/s1/add_key/",
       R"({"multistatus":true,"tokens":[{"created_for_key":"d1","created_for_key_hash":"h1","token":"t1"}]})"},
      {"revokeRecipients: all", "POST", "/api/message/s1/revoke/", 200,
       [](dravnApiClient& c) {
         // An empty user list is left out of the body, leaving only revoke.
         return Drop(c.revokeRecipients({"s1", {}, "all"}));
       },
       "/api/message/s1/revoke/", R"({"revoke":"all"})"},
      {"revokeRecipients: users", "POST", "/api/message/s1/revoke/", 200,
       [](dravnApiClient& c) {
         // With users given and revoke empty, only user_ids is sent.
         return Drop(c.revokeRecipients({"s1", {"u2", "u3"}, ""}));
       },
       "/api/message/s1/revoke/", R"({"user_ids":["u2","u3"]})"},
      {"verifyConnector", "POST", "/api/trustedconnector/verify/", 200,
       [](dravnApiClient& c) {
         return Drop(c.verifyConnector({std::vector<ConnectorTypeValue>{{"EM", "a@b.c"}}}));
       },
       "/api/trustedconnector/verify/", R"({"connectors":[{"type":"EM","value":"a@b.c"}]})"},
      {"addConnector: no token", "POST", "/api/trustedconnector/add/", 200,
       [](dravnApiClient& c) {
         // A nullopt pre-validation token drops the member entirely.
         return Drop(c.addConnector({"AP", "app-9", std::nullopt}));
       },
       "/api/trustedconnector/add/", R"({"type":"AP","value":"app-9"})"},
      {"addConnector: an empty token still has its three members", "POST",
       "/api/trustedconnector/add/", 200,
       [](dravnApiClient& c) {
         return Drop(c.addConnector({"EM", "a@b.c", utils::PreValidationToken{}}));
       },
       "/api/trustedconnector/add/",
       R"({"type":"EM","value":"a@b.c","pre_validation":{"domain_validation_key_id":"","nonce":"","token":""}})"},
      {"validateConnector: the id in the path and under ConnectorId", "POST",
       "/api/trustedconnector/c1/validate/", 200,
       [](dravnApiClient& c) {
         return Drop(c.validateConnector({"c1", "code"}));
       },
       "/api/trustedconnector/c1/validate/", R"({"ConnectorId":"c1","data":"code"})"},
      {"removeConnector is a GET", "GET", "/api/trustedconnector/c1/remove/", 200,
       [](dravnApiClient& c) { return Drop(c.removeConnector({"c1"})); },
       "/api/trustedconnector/c1/remove/", ""},
      {"listConnectors", "GET", "/api/trustedconnector/list/", 200,
       [](dravnApiClient& c) { return Drop(c.listConnectors({})); }, "/api/trustedconnector/list/",
       ""},
      {"retrieveConnector", "GET", "/api/trustedconnector/c1/", 200,
       [](dravnApiClient& c) { return Drop(c.retrieveConnector({"c1"})); },
       "/api/trustedconnector/c1/", ""},
      {"createGroup: set lists as [], unset as null", "POST", "/api/group/", 200,
       [](dravnApiClient& c) {
         // Members set to a list, Admins set to an empty list and MessageKeys left unset give
         // ["u1"], [] and null.
         createGroupRequest r{"g", "E", "S", "EE", "ES", {}, {}, {}};
         r.Members = std::vector<std::string>{"u1"};
         r.Admins = std::vector<std::string>{};
         return Drop(c.createGroup(r));
       },
       "/api/group/",
       R"({"group_name":"g","encrypt_pubkey":"E","signing_pubkey":"S",)"
       R"("encrypted_encryption_privkey":"EE","encrypted_signing_privkey":"ES",)"
       R"("members":["u1"],"admins":[],"message_keys":null})"},
      {"initGroupSigchain", "POST", "/api/group/g1/init_sigchain/", 200,
       [](dravnApiClient& c) {
         // Two distinct blocks: HandBlock(0) goes under transaction_data and HandBlock(1) under
         // transaction_data_members.
         return Drop(c.initGroupSigchain({"g1", HandBlock(0), HandBlock(1)}));
       },
       "/api/group/g1/init_sigchain/",
       R"({"transaction_data":)" + HandBlockJson(0) + R"(,"transaction_data_members":)" + B + "}"},
      {"listGroupDevices from the start", "GET", "/api/group/g1/groupdevices/", 200,
       [](dravnApiClient& c) {
         // An empty AfterMessage sends no after_message parameter.
         return Drop(c.listGroupDevices({"g1", ""}));
       },
       "/api/group/g1/groupdevices/?page=1", ""},
      {"listGroupMembers", "GET", "/api/group/g1/members/", 200,
       [](dravnApiClient& c) { return Drop(c.listGroupMembers({"g1"})); },
       "/api/group/g1/members/?page=1", ""},
      {"addGroupMembers: map keys in byte order", "POST", "/api/group/g1/members/", 200,
       [](dravnApiClient& c) {
         // Keys sort by byte value: "U9" starts with 0x55 and "u2" and "u3" with 0x75, so "U9"
         // comes first. An empty vector becomes [], and nullopt message keys become null.
         addGroupMembersRequest r;
         r.GroupId = "g1";
         r.EditedDravnUsersDeviceMessages = std::map<std::string, std::vector<emkAndId>>{
             {"u3", {emkAndId{"s1", std::vector<encryptedMessageKey2>{{"d", "h", "k"}}}}},
             {"U9", {}},
             {"u2", {emkAndId{"s2", std::nullopt}}}};
         r.TransactionDataMembers = HandBlock(1);
         r.AddedAdmins = std::vector<std::string>{"u3"};
         return Drop(c.addGroupMembers(r));
       },
       "/api/group/g1/members/",
       R"({"edited_dravnusers_device_messages":{"U9":[],"u2":[{"message_id":"s2","message_keys":null}],)"
       R"("u3":[{"message_id":"s1","message_keys":[{"created_for_key":"d","created_for_key_hash":"h",)"
       R"("encrypted_message_key":"k"}]}]},"transaction_data_members":)" +
           B + R"(,"added_admins":["u3"]})"},
      {"removeGroupMembers: DELETE with a body", "DELETE", "/api/group/g1/members/", 200,
       [](dravnApiClient& c) {
         // DELETE still carries its JSON body and, as a non-GET, a Content-Length header.
         return Drop(c.removeGroupMembers({"g1", std::vector<std::string>{"u2"}, HandBlock(1)}));
       },
       "/api/group/g1/members/",
       R"({"dravnusers_id":["u2"],"transaction_data_members":)" + B + "}"},
      {"setGroupAdmins: PATCH with a body", "PATCH", "/api/group/g1/members/", 200,
       [](dravnApiClient& c) {
         // Elements keep their order, and the flags go out as JSON false and true.
         return Drop(c.setGroupAdmins(
             {"g1", std::vector<setGroupAdminsRequestElement>{{"u2", false}, {"u3", true}}}));
       },
       "/api/group/g1/members/",
       R"({"members":[{"dravnuser_id":"u2","is_admin":false},{"dravnuser_id":"u3","is_admin":true}]})"},
      {"renewGroupKey", "POST", "/api/group/g1/renew/", 200,
       [](dravnApiClient& c) {
         // An empty but set key list goes out as [], not null.
         return Drop(c.renewGroupKey(
             {"g1", HandBlock(1), "E", "S", "EE", "ES", std::vector<encryptedMessageKey2>{}}));
       },
       "/api/group/g1/renew/",
       R"({"transaction_data":)" + B +
           R"(,"encrypt_pubkey":"E","signing_pubkey":"S","encrypted_encryption_privkey":"EE",)"
           R"("encrypted_signing_privkey":"ES","message_keys":[]})"},
      {"missingMessageKeys", "GET", "/api/device/d1/missing_encrypted_message_keys/", 200,
       [](dravnApiClient& c) {
         // MaxResults 10 is absent from the target. Only one request is recorded, although 10
         // exceeds the zero keys the "{}" answer yields.
         return Drop(c.missingMessageKeys({"d1", 10, true}));
       },
       "/api/device/d1/missing_encrypted_message_keys/?page=1&error_if_not_provisioned=true", ""},
      {"addMissingKeys", "POST", "/api/device/d1/add_encrypted_message_keys/", 200,
       [](dravnApiClient& c) {
         // The three values map to message_id, created_for_key_hash and token.
         return Drop(
             c.addMissingKeys({"d1", std::vector<reencryptedMessageKey>{{"s1", "h", "t"}}}));
       },
       "/api/device/d1/add_encrypted_message_keys/",
       R"({"keys":[{"message_id":"s1","created_for_key_hash":"h","token":"t"}]})"},
      {"devicesMissingKeys", "GET", "/api/device/devices_missing_keys/", 200,
       [](dravnApiClient& c) { return Drop(c.devicesMissingKeys({})); },
       "/api/device/devices_missing_keys/", ""},
  };
  return cases;
}

// Loops over every case with one client. Requests are cleared before each case, so the single
// recorded request belongs to that case.
TEST_F(DravnApiClientTest, EveryOperationSendsItsExactRequest) {
  dravnApiClient client = NewClient();
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // The route answers "{}" with the operation's expected status, so decoding an empty object
    // must succeed for every answer type.
    Answer(c.method, c.path, c.status, "{}");
    Result<void> r = c.call(client);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    std::vector<RecordedRequest> sent = server_.Requests();
    // Exactly one request: no operation retries or fetches a second page against this answer.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body, c.body);
    // Only the request helper's headers, whatever the operation.
    std::vector<std::string> names = sent[0].HeaderNames();
    // GET requests carry no Content-Length; every other method adds it last, and the order of all
    // names is fixed.
    if (c.method == "GET") {
      EXPECT_THAT(names,
                  ElementsAre("Host", "Accept", "Content-Type", "X-VOXIL-APP-ID", "X-HDR-Method"));
    } else {
      EXPECT_THAT(names, ElementsAre("Host", "Accept", "Content-Type", "X-VOXIL-APP-ID",
                                     "X-HDR-Method", "Content-Length"));
    }
    EXPECT_EQ(sent[0].Header("X-VOXIL-APP-ID"), api_test::kAppId);
  }
}

// A 2xx answer that differs from the operation's expected status is still an APIError carrying the
// status received. For example, createAccount expects 201, so a 200 fails with Status 200.
TEST_F(DravnApiClientTest, AnotherSuccessStatusIsAnError) {
  struct Case {
    std::string method, path;
    int answered;
    std::function<Result<void>(dravnApiClient&)> call;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/user/", 200,
       [](dravnApiClient& c) { return Drop(c.createAccount("E", "S", {})); }},
      {"POST", "/api/message/", 200, [](dravnApiClient& c) { return Drop(c.createMessage({})); }},
      {"POST", "/api/message/s1/add_key/", 200,
       [](dravnApiClient& c) {
         return Drop(c.addKey({"s1", true, {}}));
       }},
      {"POST", "/api/group/", 201, [](dravnApiClient& c) { return Drop(c.createGroup({})); }},
      {"POST", "/api/user/create_challenge/", 201,
       [](dravnApiClient& c) { return Drop(c.getChallenge()); }},
      {"GET", "/api/user/heartbeat/", 204, [](dravnApiClient& c) { return Drop(c.heartbeat({})); }},
  };
  dravnApiClient client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The fault replaces the route's answer with the given status and a body that would otherwise
    // decode fine.
    server_.InjectFault(c.method, c.path, Fault::Status(c.answered, R"({"status":"ok"})"));
    Result<void> r = c.call(client);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().AsAPIError(), nullptr) << r.error().Text();
    EXPECT_EQ(r.error().AsAPIError()->Status, c.answered);
  }
}

// The MultiStatus check runs before sending: the error is wrapped with at least one frame, and the
// server records nothing.
TEST_F(DravnApiClientTest, AddKeyWithoutMultiStatusSendsNothing) {
  dravnApiClient client = NewClient();
  auto r = client.addKey({"s1", false, std::vector<encryptedMessageKey>{Emk()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Must set MultiStatus to true");
  EXPECT_GE(r.error().Frames().size(), 1u);
  EXPECT_TRUE(server_.Requests().empty());
}

// Ids go into paths unescaped, so one that would lead the request elsewhere is refused before
// anything is sent; ids in the 22-character form ("%" and "+") still go out as they are.
TEST_F(DravnApiClientTest, IdsThatWouldLeaveTheirPathAreRefused) {
  using Call = std::function<Result<void>(dravnApiClient&, const std::string&)>;
  // Every listed operation puts a caller value into its path or query. renewKeys and
  // removeGroupMembers pass nullptr blocks, since the check fails before any body is encoded.
  const std::vector<std::pair<std::string, Call>> ops = {
      {"retrieveSigchain",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.retrieveSigchain({v, 0}));
       }},
      {"retrieveMessage",
       [](dravnApiClient& c, const std::string& v) { return Drop(c.retrieveMessage({v})); }},
      {"addKey",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.addKey({v, true, {}}));
       }},
      {"renewKeys",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.renewKeys({v, "E", "S", nullptr}));
       }},
      {"removeConnector",
       [](dravnApiClient& c, const std::string& v) { return Drop(c.removeConnector({v})); }},
      {"listGroupDevices after a message",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.listGroupDevices({"g1", v}));
       }},
      {"removeGroupMembers",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.removeGroupMembers({v, {}, nullptr}));
       }},
      {"missingMessageKeys",
       [](dravnApiClient& c, const std::string& v) {
         return Drop(c.missingMessageKeys({v, 1, false}));
       }},
  };
  dravnApiClient client = NewClient();
  // Each value contains "/", "?", "#", "&" or a backslash, or is a "." or ".." segment.
  for (const std::string bad :
       {"../user", "a/b", "x?page=9", "x#", "x&from=1", "a\\b", "..", "."}) {
    for (const auto& [name, call] : ops) {
      SCOPED_TRACE(name + " with " + bad);
      Result<void> r = call(client, bad);
      ASSERT_FALSE(r.ok());
      // The message quotes the refused value exactly as it was given.
      EXPECT_EQ(r.error().Text(), "invalid value for a request path: \"" + bad + "\"");
    }
  }
  // 8 values by 8 operations: none of the 64 calls reached the server.
  EXPECT_TRUE(server_.Requests().empty());

  // An id with "%", "+", "_" and "-" passes the check and is sent without being escaped or
  // decoded.
  Answer("GET", "/api/message/AbC%d+9_-x/", 200, "{}");
  ASSERT_TRUE(client.retrieveMessage({"AbC%d+9_-x"}).ok());
  EXPECT_EQ(server_.Requests().at(0).target, "/api/message/AbC%d+9_-x/");
}

// An unexpected status keeps the raw body in Raw and the status in Status, and the error carries
// at least one frame.
TEST_F(DravnApiClientTest, ServiceErrorsKeepStatusAndBody) {
  dravnApiClient client = NewClient();
  server_.InjectFault("POST", "/api/message/", Fault::Status(404, R"({"model":"DravnUser"})"));
  auto r = client.createMessage({});
  ASSERT_FALSE(r.ok());
  const APIError* e = r.error().AsAPIError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 404);
  EXPECT_EQ(e->Raw, R"({"model":"DravnUser"})");
  EXPECT_GE(r.error().Frames().size(), 1u);

  // The not-authenticated fault arrives as status 403 with Code NOT_AUTHENTICATED.
  server_.InjectFault("GET", "/api/user/heartbeat/", Fault::NotAuthenticated());
  auto h = client.heartbeat({});
  ASSERT_FALSE(h.ok());
  ASSERT_NE(h.error().AsAPIError(), nullptr);
  EXPECT_EQ(h.error().AsAPIError()->Status, 403);
  EXPECT_EQ(h.error().AsAPIError()->Code, "NOT_AUTHENTICATED");
}

// The login route answers with a new session for "u1". The client stores the session from that
// answer, and isAuthenticated reports it.
TEST_F(DravnApiClientTest, SessionFromAnswersUntilCleared) {
  server_.Route("POST", "/api/user/login/", [](const RecordedRequest&, Context& ctx) {
    return Response::Json(200, R"({"status":"ok"})")
        .WithSession(ctx.server.Sessions().Create("u1"));
  });
  Answer("GET", "/api/user/heartbeat/", 200, R"({"status":"alive"})");
  dravnApiClient client = NewClient();
  EXPECT_FALSE(client.isAuthenticated());
  ASSERT_TRUE(client.login("u1", "d1", "sig").ok());
  EXPECT_TRUE(client.isAuthenticated());
  auto h = client.heartbeat({});
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Status, "alive");
  // After login, each request carries both the session id and the CSRF token headers.
  EXPECT_TRUE(server_.Requests().back().HasHeader("X-HDR-Session-Id"));
  EXPECT_TRUE(server_.Requests().back().HasHeader("X-CSRFToken"));

  // clear() forgets the session without a request. The heartbeat still succeeds because its canned
  // route does not check the session, and neither header is sent.
  client.clear();
  EXPECT_FALSE(client.isAuthenticated());
  ASSERT_TRUE(client.heartbeat({}).ok());
  EXPECT_FALSE(server_.Requests().back().HasHeader("X-HDR-Session-Id"));
  EXPECT_FALSE(server_.Requests().back().HasHeader("X-CSRFToken"));
}

}  // namespace
}  // namespace voxil::sdk
