// One small main API round trip: `heartbeat` through the client (request helper, pooled
// libcurl handle, JSON decoding of the answer) against a bare libcurl easy handle that is
// reused for the same GET with the same headers, both on kept-alive connections to the same
// local stand-in route. The two sides run as a pair (ratio.h): rounds of one run each, the
// order alternating, so that the machine's load drifts over both alike.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "ratio.h"
#include "sdk/api_client.h"
#include "stand_in/server.h"
#include "utils/logger.h"

namespace {

using voxil::sdk::dravnApiClient;
using voxil::testing::Access;
using voxil::testing::Context;
using voxil::testing::RecordedRequest;
using voxil::testing::Response;

constexpr const char* kAppId = "0b9e4a3c-6d2f-4e1a-8c7b-5f3d2e1a0c9b";

// A stand-in serving login and heartbeat, and a client logged in to it. Built once.
struct Setup {
  Setup() : client(NewClient(server)) {
    server.Route("POST", "/api/user/login/", [](const RecordedRequest&, Context& ctx) {
      return Response::Json(200, R"({"status":"ok"})")
          .WithSession(ctx.server.Sessions().Create("u1"));
    });
    server.Route(
        "GET", "/api/user/heartbeat/",
        [](const RecordedRequest&, Context&) {
          return Response::Json(200, R"({"status":"alive"})");
        },
        Access::kSession);
    ok = client.login("u1", "d1", "sig").ok();
  }

  static dravnApiClient NewClient(const voxil::testing::Server& s) {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    voxil::Logger::Options o;
    o.level = voxil::LogLevel::kError;
    return dravnApiClient::New(s.BaseURL(), kAppId, voxil::Logger(o));
  }

  voxil::testing::Server server;
  dravnApiClient client;
  bool ok = false;
};

Setup& Shared() {
  static Setup* setup = new Setup();  // lives to the end: the pool may hold its connections
  return *setup;
}

void BM_HeartbeatOurs(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) state.SkipWithError("login failed");
  for (auto _ : state) {
    auto r = s.client.heartbeat({});
    if (!r.ok()) {
      state.SkipWithError("heartbeat failed");
      break;
    }
    benchmark::DoNotOptimize(r->Status.data());
  }
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_HeartbeatRaw(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) state.SkipWithError("login failed");
  const std::string url = s.server.BaseURL() + "/api/user/heartbeat/";
  const std::string lines[] = {
      "Accept: application/json",
      "Content-Type: application/json",
      std::string("X-VOXIL-APP-ID: ") + kAppId,
      "X-HDR-Session-Id: " + s.client.Helper().SessionId(),
      "X-CSRFToken: " + s.client.Helper().CSRFToken(),
      "X-HDR-Method: HDR",
      "Expect:",
  };
  curl_slist* headers = nullptr;
  for (const std::string& l : lines) headers = curl_slist_append(headers, l.c_str());
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long code = 0;
    if (curl_easy_perform(h) != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200) {
      state.SkipWithError("raw request failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}

const bool kRegistered = voxil::bench::AddPair("api_roundtrip_small", BM_HeartbeatOurs,
                                               BM_HeartbeatRaw, benchmark::kMicrosecond);

}  // namespace
