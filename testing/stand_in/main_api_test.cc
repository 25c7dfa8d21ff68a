// The stand-in main API service over real HTTP: headers, login, sessions, signature chains
// and devices, and the voxil-stand-in binary.
#include "stand_in/main_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "api_helper/api_client.h"
#include "stand_in/main_api_test_util.h"
#include "utils/ids.h"
#include "utils/logger.h"

namespace voxil::testing {
namespace {

using nlohmann::json;

// "DRAVN-AUTH-" and a lowercase version-4 UUID.
bool IsChallenge(std::string_view s) {
  constexpr std::string_view kPrefix = "DRAVN-AUTH-";
  if (s.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view uuid = s.substr(kPrefix.size());
  // Index 14 must be the version digit 4 and index 19 one of 8, 9, a or b. Dashes sit at 8, 13, 18
  // and 23, and every other character is lowercase hex.
  if (uuid.size() != 36 || uuid[14] != '4' ||
      std::string_view("89ab").find(uuid[19]) == std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < uuid.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = uuid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Each header case is sent to a public route and to a session route, and each must answer 400 with
// a three-field error body.
TEST(MainApiStandIn, EveryRequestNeedsTheStandardHeadersAndTheApplication) {
  MainApiService api(kAppId);
  RawClient client(api.BaseURL());
  struct Case {
    const char* name;
    std::string header;  // dropped or replaced
    std::string value;   // empty: dropped
    const char* code;
  };
  // The replacement app id is a well-formed UUID, so the error is INVALID_APP_ID rather than
  // MISSING_APP_ID.
  const Case cases[] = {
      {"no application header", "X-VOXIL-APP-ID", "", "MISSING_APP_ID"},
      {"another application", "X-VOXIL-APP-ID", "00000000-0000-4000-8000-000000000000",
       "INVALID_APP_ID"},
      {"no method header", "X-HDR-Method", "", "INVALID_HEADERS"},
      {"wrong Accept", "Accept", "text/html", "INVALID_HEADERS"},
      {"no Content-Type", "Content-Type", "", "INVALID_HEADERS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers;
    // The request keeps every standard header except the case's one, then adds the replacement
    // when the case has a value.
    for (const auto& h : client.StandardHeaders()) {
      if (h.first != c.header) headers.push_back(h);
    }
    if (!c.value.empty()) headers.emplace_back(c.header, c.value);
    // Checked before the session: a public route and a session route answer alike.
    for (const char* path : {"/api/user/create_challenge/", "/api/user/search/"}) {
      Answer a = client.Send("POST", path, "{}", headers);
      EXPECT_EQ(a.status, 400);
      json body = a.Json();
      ASSERT_TRUE(body.is_object()) << a.body;
      // The error body holds exactly error_code, error_id and detail.
      EXPECT_EQ(body.size(), 3u);
      EXPECT_EQ(body.value("error_code", ""), c.code);
      EXPECT_TRUE(body.contains("error_id") && body.contains("detail"));
    }
  }
  // With every standard header present, the challenge route accepts an empty object.
  EXPECT_EQ(client.Raw("POST", "/api/user/create_challenge/", "{}").status, 200);
  // A GET carries no body; a POST body must be a JSON object.
  EXPECT_EQ(client.Raw("POST", "/api/user/create_challenge/", "[]").Code(), "INVALID_JSON");
  // Even a valid JSON object is refused here when it carries a field.
  EXPECT_EQ(client.Raw("POST", "/api/user/create_challenge/", R"({"a":1})").status, 400);
}

TEST(MainApiStandIn, ChallengesAreFreshAndSingleUse) {
  MainApiService api(kAppId);
  RawClient client(api.BaseURL());
  // The created account's device logs in later with key index 0; the cases below sign with index 2
  // to fail.
  Answer created = client.Call("POST", "/api/user/", AccountBody(0, 1));
  ASSERT_EQ(created.status, 201) << created.body;
  json account = created.Json();
  std::string user = account["user"]["id"], device = account["device_id"];
  EXPECT_TRUE(IsChallenge(account["challenge"].get<std::string>()));
  // A new account's first device starts active ("A"), while a device added later starts pending.
  EXPECT_EQ(account["device_data"]["state"], "A");
  // No session comes with the account: the client must log in with the account's challenge.
  EXPECT_FALSE(created.HasHeaderNamed("X-HDR-Session-Id"));
  EXPECT_EQ(account["additional_jwt_status"]["status"], "success");
  EXPECT_FALSE(account["additional_jwt_status"]["team_joined"]["id"].get<std::string>().empty());

  // Each create_challenge call hands out a new challenge and a new session id.
  Answer c1 = client.Raw("POST", "/api/user/create_challenge/", "{}");
  std::string session1 = client.sessionId;
  Answer c2 = client.Raw("POST", "/api/user/create_challenge/", "{}");
  ASSERT_EQ(c1.status, 200);
  std::string first = c1.Json()["next_chall"], second = c2.Json()["next_chall"];
  EXPECT_TRUE(IsChallenge(first));
  EXPECT_NE(first, second);
  EXPECT_NE(session1, client.sessionId);

  // A challenge is spent by the first attempt made with it, whatever its outcome.
  struct Case {
    const char* name;
    std::string user, device, challenge;
    size_t key;
    long status;
    const char* code;
  };
  RawClient other(api.BaseURL());
  // Order matters: the first case spends second with a wrong key, so the second case, with the
  // right key, meets an already used challenge.
  const Case cases[] = {
      {"signed with another key", user, device, second, 2, 403, "INVALID_SIGNATURE"},
      {"reused challenge, right key", user, device, second, 0, 403, "INVALID_CHALLENGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = LoginWith(client, c.user, c.device, c.challenge, c.key);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.Code(), c.code);
  }
  // Both the session's and the account's challenge went with the first attempt.
  EXPECT_EQ(api.OpenChallenges(), 1u);
  // Unknown device, and a device of another user.
  other.Raw("POST", "/api/user/create_challenge/", "{}");
  std::string ch = other.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  // An unknown device and a device named with the wrong user give the same UNKNOWN_DEVICE answer.
  EXPECT_EQ(LoginWith(other, user, "00000000-0000-4000-8000-00000000dead", ch, 0).Code(),
            "UNKNOWN_DEVICE");
  ch = other.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  EXPECT_EQ(LoginWith(other, "00000000-0000-4000-8000-00000000beef", device, ch, 0).Code(),
            "UNKNOWN_DEVICE");

  // The right key over a fresh challenge logs in and rotates the session.
  ch = client.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  // The pre-login session id is kept to show that login replaces it.
  std::string anonymous = client.sessionId;
  Answer ok = LoginWith(client, user, device, ch, 0);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json(), json({{"status", "ok"}}));
  EXPECT_NE(client.sessionId, anonymous);
  EXPECT_FALSE(ok.Header("X-HDR-CSRF-Token").empty());
  EXPECT_EQ(client.Call("GET", "/api/user/heartbeat/").status, 200);
}

// Covers forged CSRF tokens, sessions that never logged in, expiry followed by a new login, and
// device revocation.
TEST(MainApiStandIn, SessionsAreRequiredWithTheirCsrfTokenAndCanBeExpired) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  RawClient& c = alice->client;
  EXPECT_EQ(c.Call("GET", "/api/user/heartbeat/").Json(), json({{"status", "ok"}}));

  // The real token is put back so the rest of the test runs with a valid CSRF token.
  std::string csrf = c.csrf;
  c.csrf = "forged";
  Answer forged = c.Call("POST", "/api/sigchain/check_users/", json{{"users", json::array()}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.Code(), "CSRF_FAILED");
  c.csrf = csrf;

  RawClient anonymous(api.BaseURL());
  anonymous.Raw("POST", "/api/user/create_challenge/", "{}");  // a session, but no login
  for (RawClient* client : {&anonymous}) {
    Answer a = client->Call("GET", "/api/user/heartbeat/");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.Code(), "NOT_AUTHENTICATED");
  }

  // Expiry ends alice's session; a fresh challenge and login on the same client bring it back.
  api.ExpireSessions();
  Answer expired = c.Call("GET", "/api/user/heartbeat/");
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.Code(), "NOT_AUTHENTICATED");
  std::string ch = c.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  ASSERT_EQ(LoginWith(c, alice->id, alice->deviceId, ch, 0).status, 200);
  EXPECT_EQ(c.Call("GET", "/api/user/heartbeat/").status, 200);

  // A revoked device's session ends, and it cannot log in again.
  ASSERT_TRUE(api.RevokeDevice(alice->deviceId));
  EXPECT_EQ(c.Call("GET", "/api/user/heartbeat/").Code(), "NOT_AUTHENTICATED");
  ch = c.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  EXPECT_EQ(LoginWith(c, alice->id, alice->deviceId, ch, 0).status, 403);
}

TEST(MainApiStandIn, AppendedBlocksMustContinueTheChainAndVerify) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  RawClient& c = alice->client;
  // NewUser leaves a chain of one block.
  ASSERT_EQ(api.User(alice->id)->chainLength, 1u);

  // A second device: added pending, validated by a block signed by the first device.
  Answer added = c.Call("POST", "/api/device/add_device/",
                        json{{"encryption_pub_key", PublicB64(3)},
                             {"signing_pub_key", PublicB64(2)},
                             {"device_name", "phone"}});
  ASSERT_EQ(added.status, 200) << added.body;
  std::string phone = added.Json()["device_id"];
  EXPECT_EQ(added.Json()["device_data"]["state"], "P");
  ChainDevice phoneDevice{phone, FixtureKey(2), FixtureKey(3)};
  std::string validate = "/api/device/" + phone + "/validate_pending_device/";

  struct Case {
    const char* name;
    std::function<json(ChainBuilder&)> block;
    long status;
    const char* code;
  };
  // Where a case edits a field, it re-signs with the first device's key, so the signature stays
  // valid and only the edited field is at fault.
  const Case cases[] = {
      {"wrong position",
       [&](ChainBuilder& b) {
         auto& blk = b.CreateDevice(phoneDevice, alice->deviceId);
         blk.Transaction.Position = 2;
         b.Resign(b.size() - 1, *FixtureKey(0));
         return BlockJson(blk);
       },
       409, "INVALID_SIGCHAIN_POSITION"},
      {"wrong previous hash",
       [&](ChainBuilder& b) {
         auto& blk = b.CreateDevice(phoneDevice, alice->deviceId);
         blk.Transaction.PreviousHash = std::string(64, 'a');
         b.Resign(b.size() - 1, *FixtureKey(0));
         return BlockJson(blk);
       },
       409, "INVALID_SIGCHAIN_PREVIOUS_HASH"},
      {"signed by another key",
       [&](ChainBuilder& b) {
         b.CreateDevice(phoneDevice, alice->deviceId);
         b.Resign(b.size() - 1, *FixtureKey(5));
         return BlockJson(b.Last());
       },
       400, "INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID"},
      {"edited after signing",
       [&](ChainBuilder& b) {
         // The block changes after signing, so its stored hash no longer matches.
         b.CreateDevice(phoneDevice, alice->deviceId).Transaction.CreatedAt += 1;
         return BlockJson(b.Last());
       },
       400, "SIGCHAIN_TRANSACTION_INVALID_HASH"},
      {"signed by the new device itself",
       [&](ChainBuilder& b) {
         b.CreateDevice(phoneDevice, alice->deviceId).Transaction.Signer.DeviceId = phone;
         b.Resign(b.size() - 1, *FixtureKey(2));
         return BlockJson(b.Last());
       },
       400, "INVALID_SIGCHAIN_TRANSACTION_CREATE_SIGNER"},
      {"another device's creation",
       [&](ChainBuilder& b) {
         // The block creates a device other than the pending one named in the route.
         return BlockJson(b.CreateDevice(ChainBuilder::NewDevice(4, 3), alice->deviceId));
       },
       400, "INVALID_TRANSACTION"},
      {"not a block",
       [&](ChainBuilder&) {
         return json{{"transaction", 1}};
       },
       400, "INVALID_TRANSACTION"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Each case builds on a copy of alice's chain, so a refused block never enters alice->chain.
    // The server keeps one block, and the phone stays pending.
    ChainBuilder fork = alice->chain;
    Answer a = c.Call("POST", validate, json{{"transaction_data", cs.block(fork)}});
    EXPECT_EQ(a.status, cs.status) << a.body;
    EXPECT_EQ(a.Code(), cs.code);
    EXPECT_EQ(api.User(alice->id)->chainLength, 1u);
    EXPECT_EQ(api.Device(phone)->state, "P");
  }
  // The first-block route takes no later block.
  ChainBuilder fork = alice->chain;
  // add_transaction refuses a block that would come after the first.
  EXPECT_EQ(
      c.Call("POST", "/api/sigchain/add_transaction/",
             json{{"integrity_check", true},
                  {"transaction_data", BlockJson(fork.CreateDevice(phoneDevice, alice->deviceId))}})
          .status,
      400);

  // The accepted block goes into alice->chain itself, keeping the local chain in step with the
  // server.
  auto& good = alice->chain.CreateDevice(phoneDevice, alice->deviceId);
  Answer ok = c.Call("POST", validate, json{{"transaction_data", BlockJson(good)}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json()["device_data"]["state"], "A");
  EXPECT_EQ(c.Call("POST", validate, json{{"transaction_data", BlockJson(good)}}).Code(),
            "DEVICE_NOT_PENDING");

  // Renewal: the body names the device, the block must carry the new keys' hashes.
  std::string renew = "/api/device/" + alice->deviceId + "/renew/";
  ChainBuilder renewed = alice->chain;
  // The block carries keys 6 for signing and 7 for encryption. The first body names signing key 8,
  // so it is refused as a transaction; the second names the other device, so it is refused as a
  // body.
  auto& renewal = renewed.Advance(10).Renew(alice->deviceId, 6, 7);
  json body = {{"DeviceId", alice->deviceId},
               {"encryption_pub_key", PublicB64(7)},
               {"signing_pub_key", PublicB64(8)},
               {"transaction", BlockJson(renewal)}};
  EXPECT_EQ(c.Call("POST", renew, body).Code(), "INVALID_TRANSACTION");
  body["signing_pub_key"] = PublicB64(6);
  body["DeviceId"] = phone;
  EXPECT_EQ(c.Call("POST", renew, body).Code(), "INVALID_BODY");
  body["DeviceId"] = alice->deviceId;
  Answer r = c.Call("POST", renew, body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["device"]["signing_pub_key"], PublicB64(6));
  // The local chain takes the renewal only after the server accepted it.
  alice->chain = renewed;
  EXPECT_EQ(api.Device(alice->deviceId)->signingKeyHash, FixtureKey(6)->Public()->GetHash());

  // check_users answers the last hash, and leaves unknown users out.
  Answer check = c.Call("POST", "/api/sigchain/check_users/",
                        json{{"users", {alice->id, "00000000-0000-4000-8000-00000000beef"}}});
  // Each known user maps to the hash of its last block.
  EXPECT_EQ(check.Json(), json({{"users", {{alice->id, renewal.Signature.Hash}}}}));
  EXPECT_EQ(api.User(alice->id)->lastHash, renewal.Signature.Hash);
}

TEST(MainApiStandIn, ChainListingsPageWithNbPageAndFrom) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  RawClient& c = alice->client;
  // Renewals alternate the signing key between fixtures 2 and 0, with encryption key 1 each time.
  for (int i = 0; i < 4; ++i) {  // four renewals: five blocks in all
    auto& b = alice->chain.Advance(10).Renew(alice->deviceId, i % 2 == 0 ? 2 : 0, 1);
    size_t sig = i % 2 == 0 ? 2 : 0;
    ASSERT_EQ(c.Call("POST", "/api/device/" + alice->deviceId + "/renew/",
                     json{{"DeviceId", alice->deviceId},
                          {"encryption_pub_key", PublicB64(1)},
                          {"signing_pub_key", PublicB64(sig)},
                          {"transaction", BlockJson(b)}})
                  .status,
              200);
  }
  // Five blocks at two per page make three pages, and page 3 holds only position 4. from=3 leaves
  // positions 3 and 4 on one page. from=5 leaves none but still reports one page.
  api.SetPageSize(2);
  std::string base = "/api/sigchain/" + alice->id + "/?page=";
  struct Case {
    std::string query;
    int64_t pages;
    std::vector<int64_t> positions;
  };
  const Case cases[] = {
      {"1", 3, {0, 1}},
      {"3", 3, {4}},
      {"1&from=3", 1, {3, 4}},
      {"1&from=5", 1, {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.query);
    Answer a = c.Call("GET", base + cs.query);
    ASSERT_EQ(a.status, 200) << a.body;
    json page = a.Json();
    EXPECT_EQ(page["NbPage"], cs.pages);
    std::vector<int64_t> positions;
    // Each result's hash equals its signature hash, and its position equals the position inside
    // its transaction.
    for (const auto& r : page["results"]) {
      positions.push_back(r["position"]);
      EXPECT_EQ(r["hash"], r["transaction"]["signature"]["hash"]);
      EXPECT_EQ(r["transaction"]["transaction"]["position"], r["position"]);
    }
    EXPECT_EQ(positions, cs.positions);
  }
  // A page past the last answers 404, and page 0 answers 400.
  EXPECT_EQ(c.Call("GET", base + "4").status, 404);
  EXPECT_EQ(c.Call("GET", base + "0").status, 400);
  Answer unknown = c.Call("GET", "/api/sigchain/00000000-0000-4000-8000-00000000beef/?page=1");
  EXPECT_EQ(unknown.status, 404);
  // An unknown user gets this exact body.
  EXPECT_EQ(unknown.body, R"({"model":"DravnUser"})");
  // Search lists the devices with their states.
  Answer found = c.Call("POST", "/api/user/search/", json{{"type", "BE"}, {"value", alice->id}});
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.Json()["keys"].size(), 1u);
  EXPECT_EQ(found.Json()["keys"][0]["state"], "A");
  EXPECT_EQ(found.Json()["is_group"], false);
}

// Drives the service through the library client, with logging below error discarded.
TEST(MainApiStandIn, TheLibraryRequestHelperLogsInAndIsLoggedOutByExpiry) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  Logger::Options quiet;
  quiet.level = LogLevel::kError;
  quiet.writer = [](std::string_view) {};
  auto client =
      api_helper::NewApiClient(api.BaseURL() + "/", {{"X-VOXIL-APP-ID", kAppId}}, Logger(quiet));
  // MakeRequest is given 200 as the expected status; the session from the challenge is kept by the
  // client.
  auto challenge = client.MakeRequest("POST", "/api/user/create_challenge/", AsBytes("{}"), 200);
  ASSERT_TRUE(challenge.ok());
  EXPECT_TRUE(client.HasSession());
  std::string text = json::parse(challenge->begin(), challenge->end())["next_chall"];
  // key_id is the device id, and the challenge is signed with fixture key 0.
  json login = {{"device_id", alice->deviceId},
                {"key_id", alice->deviceId},
                {"signed_challenge", SignB64(0, text)},
                {"uid", alice->id}};
  ASSERT_TRUE(client.MakeRequest("POST", "/api/user/login/", AsBytes(login.dump()), 200).ok());
  ASSERT_TRUE(client.MakeRequest("GET", "/api/user/heartbeat/", {}, 200).ok());
  api.ExpireSessions();
  auto refused = client.MakeRequest("GET", "/api/user/heartbeat/", {}, 200);
  ASSERT_FALSE(refused.ok());
  // After expiry, the failure comes back as an APIError carrying the service's status and code.
  const APIError* e = refused.error().AsAPIError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 403);
  EXPECT_EQ(e->Code, "NOT_AUTHENTICATED");
}

// Reads one line from `fd` (without its newline).
std::string ReadLine(int fd) {
  // One byte per read, so the next line stays in the pipe for the next call. End of input or a
  // read error ends the line early.
  std::string line;
  char ch = 0;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// A base URL as the binary prints it: "http://127.0.0.1:<port>".
void ExpectLocalURL(const std::string& url) {
  // ASSERTs here only return from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test.
  constexpr std::string_view kHost = "http://127.0.0.1:";
  ASSERT_EQ(url.substr(0, kHost.size()), kHost) << url;
  ASSERT_GT(url.size(), kHost.size());
  ASSERT_TRUE(std::all_of(url.begin() + kHost.size(), url.end(), ::isdigit)) << url;
}

TEST(MainApiStandIn, BinaryPrintsItsUrlsAndServesUntilTerminated) {
  // The child's standard output is read through this pipe.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Dies with the test, so a failed test never leaves it holding ctest's output pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child's stdout becomes the pipe's write end; both original descriptors are then closed.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(VOXIL_STAND_IN_BINARY, VOXIL_STAND_IN_BINARY, "--app-id", kAppId,
          static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the forked copy's exit handlers.
    _exit(127);
  }
  // The parent drops its write end, so ReadLine sees end of input if the child exits instead of
  // blocking.
  close(out[1]);
  // Whatever check fails below, the child is stopped and reaped.
  bool reaped = false;
  // On any early return from a failed ASSERT, the destructor kills and waits for the child unless
  // the normal path already reaped it.
  struct Reaper {
    pid_t pid;
    bool& reaped;
    ~Reaper() {
      if (reaped) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid, reaped};
  // The first line is the main API URL and the second the key-storage URL.
  std::string url = ReadLine(out[0]);
  std::string keyStorageURL = ReadLine(out[0]);
  ASSERT_NO_FATAL_FAILURE(ExpectLocalURL(url));
  ASSERT_NO_FATAL_FAILURE(ExpectLocalURL(keyStorageURL));
  EXPECT_NE(url, keyStorageURL);

  RawClient client(url);
  Answer challenge = client.Raw("POST", "/api/user/create_challenge/", "{}");
  EXPECT_EQ(challenge.status, 200);
  // Exactly {"next_chall":"DRAVN-AUTH-<uuid>"}.
  constexpr std::string_view kOpen = R"({"next_chall":")", kClose = R"("})";
  ASSERT_GT(challenge.body.size(), kOpen.size() + kClose.size());
  EXPECT_EQ(challenge.body.substr(0, kOpen.size()), kOpen);
  EXPECT_EQ(challenge.body.substr(challenge.body.size() - kClose.size()), kClose);
  EXPECT_TRUE(IsChallenge(
      challenge.body.substr(kOpen.size(), challenge.body.size() - kOpen.size() - kClose.size())))
      << challenge.body;
  EXPECT_FALSE(challenge.Header("X-HDR-Session-Id").empty());
  EXPECT_FALSE(challenge.Header("X-HDR-CSRF-Token").empty());
  // A client with no session gets NOT_AUTHENTICATED.
  RawClient fresh(url);
  Answer heartbeat = fresh.Call("GET", "/api/user/heartbeat/");
  EXPECT_EQ(heartbeat.status, 403);
  EXPECT_EQ(heartbeat.Code(), "NOT_AUTHENTICATED");

  // The second line is the key-storage service: a search for an entry nobody pushed gets its
  // not-found answer, byte for byte.
  Answer search = RawClient(keyStorageURL)
                      .Send("POST", "/search/",
                            json{{"app_id", kAppId}, {"secret", "s"}, {"user_id", "u"}}.dump(),
                            {{"Content-Type", "application/json"}, {"X-VOXIL-APPID", kAppId}});
  EXPECT_EQ(search.status, 404);
  EXPECT_EQ(search.body, R"({"model":"StrictUser"})");

  // SIGTERM must end the binary with exit status 0. reaped is set only once waitpid has succeeded,
  // so a failed wait still leaves the kill to Reaper.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reaped = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The read end is closed last, after the child has been reaped.
  close(out[0]);
}

}  // namespace
}  // namespace voxil::testing
