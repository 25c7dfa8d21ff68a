// Test helpers for the stand-in main API service: a small libcurl client that sends exactly
// what it is told (so a test can leave a header out), block JSON written independently of
// the library's codec, and accounts made and logged in over HTTP.
#ifndef VOXIL_TESTING_STAND_IN_MAIN_API_TEST_UTIL_H_
#define VOXIL_TESTING_STAND_IN_MAIN_API_TEST_UTIL_H_

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chain_builder/chain_builder.h"
#include "stand_in/main_api.h"
#include "utils/base64.h"
#include "utils/bytes.h"

namespace voxil::testing {

// Sent as the X-VOXIL-APP-ID header in every StandardHeaders list; a test that needs the header
// absent or altered builds its own list and passes it to Send.
inline constexpr const char* kAppId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

// Holds one exchange's result: the HTTP status, the raw body and every response header line that
// had a colon, in arrival order, with names kept as received.
struct Answer {
  long status = 0;
  std::string body;
  HeaderList headers;

  // Parsing has exceptions turned off, so a body that is not JSON yields a discarded value rather
  // than throwing, and Code() then gives "".
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
  // Returns the first header whose name matches ignoring case, or "" when there is none. An absent
  // header and an empty one look alike here; HasHeaderNamed tells them apart.
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (EqualsIgnoreCase(n, name)) return v;
    }
    return "";
  }
  bool HasHeaderNamed(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
  }
  // The body's error_code, or "" when the body is not a JSON object or has no such key.
  std::string Code() const {
    auto j = Json();
    return j.is_object() ? j.value("error_code", "") : "";
  }
};

// Sends the standard headers unless told otherwise, and the session it was last given.
class RawClient {
 public:
  explicit RawClient(std::string base) : base_(std::move(base)) {}

  // The session and CSRF headers are added only when non-empty, so requests before the first
  // session-bearing answer go out anonymous.
  HeaderList StandardHeaders() const {
    HeaderList h = {{"Accept", "application/json"},
                    {"Content-Type", "application/json"},
                    {"X-VOXIL-APP-ID", kAppId},
                    {"X-HDR-Method", "HDR"}};
    if (!sessionId.empty()) h.emplace_back("X-HDR-Session-Id", sessionId);
    if (!csrf.empty()) h.emplace_back("X-CSRFToken", csrf);
    return h;
  }

  // `body` sent as it stands (none when empty).
  Answer Raw(const std::string& method, const std::string& path, const std::string& body) {
    return Send(method, path, body, StandardHeaders());
  }
  Answer Call(const std::string& method, const std::string& path) { return Raw(method, path, ""); }
  // The JSON is dumped compactly and sent as the request body.
  Answer Call(const std::string& method, const std::string& path, const nlohmann::json& body) {
    return Raw(method, path, body.dump());
  }

  // Sends exactly `headers`. The method goes through CURLOPT_CUSTOMREQUEST, so any verb text is
  // sent as it stands.
  Answer Send(const std::string& method, const std::string& path, const std::string& body,
              const HeaderList& headers) {
    CURL* curl = curl_easy_init();
    Answer answer;
    std::string url = base_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      // libcurl reads the body from body.data() during curl_easy_perform below, which is still
      // inside this call. The explicit size keeps embedded zero bytes from cutting the body short.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& [n, v] : headers) list = curl_slist_append(list, (n + ": " + v).c_str());
    // libcurl adds these itself unless told not to.
    if (std::none_of(headers.begin(), headers.end(),
                     [](const auto& h) { return EqualsIgnoreCase(h.first, "Accept"); })) {
      // An empty "Accept:" entry removes libcurl's own Accept header, so a test that leaves Accept
      // out really sends none.
      list = curl_slist_append(list, "Accept:");
    }
    if (std::none_of(headers.begin(), headers.end(),
                     [](const auto& h) { return EqualsIgnoreCase(h.first, "Content-Type"); })) {
      // When a body is set through POSTFIELDS, libcurl would add a form Content-Type; the empty
      // entry suppresses it.
      list = curl_slist_append(list, "Content-Type:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // The unary + turns each captureless lambda into a plain function pointer, which is what
    // curl_easy_setopt's variadic argument needs. Returning s * n tells libcurl the whole chunk
    // was taken.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          // Called once per header line. The status line and the final blank line have no colon
          // and are skipped. For example, "X-HDR-Session-Id: abc\r\n" becomes the pair
          // ("X-HDR-Session-Id", "abc").
          std::string line(p, s * n);
          size_t colon = line.find(':');
          if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
              value.pop_back();
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            static_cast<HeaderList*>(u)->emplace_back(line.substr(0, colon), value);
          }
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    CURLcode rc = curl_easy_perform(curl);
    // A transport failure fails the test but still returns. The status then stays 0 unless libcurl
    // got one.
    EXPECT_EQ(rc, CURLE_OK) << method << " " << path;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The header list is freed only after the transfer, since libcurl reads it during perform.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Like the library's request helper: keep the session any answer hands out.
    if (!answer.Header("X-HDR-Session-Id").empty()) {
      sessionId = answer.Header("X-HDR-Session-Id");
      csrf = answer.Header("X-HDR-CSRF-Token");
    }
    return answer;
  }

  // Public, so a test can clear or replace the session between calls.
  std::string sessionId;
  std::string csrf;

 private:
  std::string base_;
};

// A block's JSON form, written here without the library's codec.
inline nlohmann::json BlockJson(const sdk::sigchain::Block& b) {
  const auto& t = b.Transaction;
  nlohmann::json op = {{"type", t.Operation.Type}};
  if (t.Operation.Device) {
    op["device"] = {{"id", t.Operation.Device->Id},
                    {"encryption_pubkey_hash", t.Operation.Device->EncryptionPublicKeyHash},
                    {"signing_pubkey_hash", t.Operation.Device->SigningPublicKeyHash}};
  }
  if (t.Operation.Members) op["members"] = *t.Operation.Members;
  return {{"transaction",
           {{"signer", {{"user", t.Signer.User}, {"device_id", t.Signer.DeviceId}}},
            {"position", t.Position},
            {"previous_hash", t.PreviousHash},
            {"created_at", t.CreatedAt},
            {"expire_at", t.ExpireAt},
            {"operation", op}}},
          {"extras", {{"pubkeys", b.Extras.PublicKeys}}},
          {"signature",
           {{"protocol", b.Signature.Protocol},
            {"hash", b.Signature.Hash},
            {"signature", b.Signature.SignatureString}}}};
}

inline std::string PublicB64(size_t fixture) { return FixtureKey(fixture)->Public()->ToB64(); }

// Signs the bytes of `text` with the fixture key. A failed signing fails the test.
inline std::string SignB64(size_t fixture, std::string_view text) {
  auto sig = FixtureKey(fixture)->Sign(AsBytes(text));
  EXPECT_TRUE(sig.ok());
  return utils::Base64Encode(*sig);
}

// A user made over HTTP: account, login, first block. `chain` continues the user's chain.
struct TestUser {
  std::string id;
  std::string deviceId;
  size_t signingKey = 0;
  size_t encryptionKey = 0;
  RawClient client;
  ChainBuilder chain;

  TestUser(const MainApiService& api, size_t sig, size_t enc)
      : signingKey(sig),
        encryptionKey(enc),
        client(api.BaseURL()),
        chain(static_cast<int64_t>(std::time(nullptr)) - 600) {}
};

// Exactly the five texts CreateAccount requires. The fixture indexes pick the keys, so the same
// indexes can sign the login challenge later.
inline nlohmann::json AccountBody(size_t sig, size_t enc) {
  return {{"additional_jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0In0.c2ln"},
          {"device_name", "laptop"},
          {"display_name", "Alice"},
          {"encryption_pub_key", PublicB64(enc)},
          {"signing_pub_key", PublicB64(sig)}};
}

// Logs `client` in with the challenge its session holds.
inline Answer LoginWith(RawClient& client, const std::string& userId, const std::string& deviceId,
                        const std::string& challenge, size_t key) {
  // key_id repeats the device id because Login refuses any other value. `key` must be the fixture
  // whose public key was registered as this device's signing key.
  return client.Call("POST", "/api/user/login/",
                     nlohmann::json{{"device_id", deviceId},
                                    {"key_id", deviceId},
                                    {"signed_challenge", SignB64(key, challenge)},
                                    {"uid", userId}});
}

// Creates the account, logs in and writes the first block; fails the test on any refusal.
inline std::unique_ptr<TestUser> NewUser(const MainApiService& api, size_t sig, size_t enc) {
  // The client has no session yet, so the login finds the challenge by device id among the account
  // challenges. The first block is then built locally and posted; AddTransaction accepts only a
  // position-0 creation of the account's device. Refusals are recorded with EXPECT, and the user
  // is returned anyway.
  auto u = std::make_unique<TestUser>(api, sig, enc);
  Answer created = u->client.Call("POST", "/api/user/", AccountBody(sig, enc));
  EXPECT_EQ(created.status, 201) << created.body;
  auto j = created.Json();
  u->id = j["user"]["id"];
  u->deviceId = j["device_id"];
  Answer login = LoginWith(u->client, u->id, u->deviceId, j["challenge"], sig);
  EXPECT_EQ(login.status, 200) << login.body;
  ChainDevice device{u->deviceId, FixtureKey(sig), FixtureKey(enc)};
  auto& first = u->chain.CreateFirstDevice(device);
  Answer added = u->client.Call(
      "POST", "/api/sigchain/add_transaction/",
      nlohmann::json{{"integrity_check", true}, {"transaction_data", BlockJson(first)}});
  EXPECT_EQ(added.status, 200) << added.body;
  return u;
}

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_MAIN_API_TEST_UTIL_H_
