// Shared by the main API client's tests: a client aimed at a local stand-in, and a few
// hand-written values whose JSON forms are spelled out literally.
#ifndef VOXIL_SDK_API_TEST_SUPPORT_H_
#define VOXIL_SDK_API_TEST_SUPPORT_H_

#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>

#include "asymkey/public_key.h"
#include "asymkey/test_keys.h"
#include "sdk/api_client.h"
#include "sdk/sigchain/sigchain.h"
#include "stand_in/server.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::sdk::api_test {

inline constexpr const char* kAppId = "0b9e4a3c-6d2f-4e1a-8c7b-5f3d2e1a0c9b";

// A members block written by hand; its JSON is HandBlockJson(position).
inline BlockPtr HandBlock(int64_t position) {
  auto b = std::make_shared<sigchain::Block>();
  b->Transaction.Signer = {"self", "d1"};
  b->Transaction.Position = position;
  b->Transaction.PreviousHash = "h0";
  b->Transaction.CreatedAt = 10;
  b->Transaction.Operation.Type = "members";
  b->Transaction.Operation.Members = std::vector<std::string>{"u1"};
  b->Signature = {"2", "h1", "s1"};
  return b;
}

inline std::string HandBlockJson(int64_t position) {
  return R"({"transaction":{"signer":{"user":"self","device_id":"d1"},"position":)" +
         std::to_string(position) +
         R"(,"previous_hash":"h0","created_at":10,"expire_at":0,)"
         R"("operation":{"type":"members","members":["u1"]}},"extras":{"pubkeys":[]},)"
         R"("signature":{"protocol":"2","hash":"h1","signature":"s1"}})";
}

inline PublicKeyPtr FixtureKey() {
  auto k = asymkey::PublicKeyFromB64(asymkey::test_keys::kKeyASPKI);
  if (!k.ok()) abort();
  return *k;
}

template <class T>
Result<void> Drop(Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  return Ok();
}

// A stand-in server and a client aimed at it. The proxy variables are cleared so that the
// machine's own settings cannot steer requests away from 127.0.0.1.
class ApiClientFixture {
 protected:
  ApiClientFixture() {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }

  dravnApiClient NewClient() {
    Logger::Options o;
    o.level = LogLevel::kError;
    return dravnApiClient::New(server_.BaseURL() + "/", kAppId, Logger(o));
  }

  // `method` on the exact `path` answers `status` with `body`.
  void Answer(const std::string& method, const std::string& path, int status, std::string body) {
    server_.Route(
        method, path,
        [status, body = std::move(body)](const testing::RecordedRequest&, testing::Context&) {
          return testing::Response::Json(status, body);
        });
  }

  testing::Server server_;
};

}  // namespace voxil::sdk::api_test

#endif  // VOXIL_SDK_API_TEST_SUPPORT_H_
