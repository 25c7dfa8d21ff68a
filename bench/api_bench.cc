// One small main API round trip: `heartbeat` through the client (request helper, pooled
// libcurl handle, JSON decoding of the answer) against a bare libcurl easy handle that is
// reused for the same GET with the same headers, both on kept-alive connections to the same
// local stand-in route. The two sides run as a pair (ratio.h): rounds of one run each, the
// order alternating, so that the machine's load drifts over both alike. Before any timing one
// round trip of each side is recorded by the stand-in and compared (bare::CheckSameRequests),
// and each side must have received the stand-in's answer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "bare_requests.h"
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
// What the stand-in answers a heartbeat, and the status ours decodes from it.
constexpr std::string_view kAnswer = R"({"status":"alive"})";
constexpr std::string_view kStatus = "alive";

// A stand-in serving login and heartbeat, and a client logged in to it. Built once.
struct Setup {
  Setup() : client(NewClient(server)) {
    server.Route("POST", "/api/user/login/", [](const RecordedRequest&, Context& ctx) {
      return Response::Json(200, R"({"status":"ok"})")
          .WithSession(ctx.server.Sessions().Create("u1"));
    });
    server.Route(
        "GET", "/api/user/heartbeat/",
        [](const RecordedRequest&, Context&) { return Response::Json(200, std::string(kAnswer)); },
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

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The bare side: one libcurl easy handle, set up once, reused for the same GET with the same
// headers as ours, on the client's session.
class BareHeartbeat {
 public:
  explicit BareHeartbeat(Setup& s) : url_(s.server.BaseURL() + "/api/user/heartbeat/") {
    const std::string lines[] = {
        "Accept: application/json",
        "Content-Type: application/json",
        std::string("X-VOXIL-APP-ID: ") + kAppId,
        "X-HDR-Session-Id: " + s.client.Helper().SessionId(),
        "X-CSRFToken: " + s.client.Helper().CSRFToken(),
        "X-HDR-Method: HDR",
        "Expect:",
    };
    for (const std::string& l : lines) headers_ = curl_slist_append(headers_, l.c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
  }
  ~BareHeartbeat() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  BareHeartbeat(const BareHeartbeat&) = delete;
  BareHeartbeat& operator=(const BareHeartbeat&) = delete;

  // One round trip; true when answered with 200, whose body is then Body().
  bool Get() {
    body_.clear();
    long code = 0;
    return curl_easy_perform(h_) == CURLE_OK &&
           curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
  }
  const std::string& Body() const { return body_; }

 private:
  const std::string url_;
  CURL* const h_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// Before any timing: one heartbeat of each side, recorded by the stand-in, makes the same
// request (method, target, headers in order with their values but the session's); ours
// decoded the stand-in's status and the bare side received its answer byte for byte, so that
// neither side is timed getting an error or another route's answer.
void CheckBothSides(Setup& s) {
  static const bool checked = [&] {
    if (!s.ok) voxil::bench::Die("api_roundtrip_small: the login failed");
    std::string oursStatus, bareBody;
    voxil::bench::bare::RecordAndCompare(
        s.server, "api_roundtrip_small", 1,
        [&] {
          auto r = s.client.heartbeat({});
          if (!r.ok()) voxil::bench::Die("api_roundtrip_small: ours: " + r.error().Text());
          oursStatus = r->Status;
        },
        [&] {
          BareHeartbeat bare(s);
          if (!bare.Get()) voxil::bench::Die("api_roundtrip_small: the bare request failed");
          bareBody = bare.Body();
        },
        {});
    if (oursStatus != kStatus) {
      voxil::bench::Die("api_roundtrip_small: ours decoded the status \"" + oursStatus +
                        "\", the stand-in answered \"" + std::string(kStatus) + "\"");
    }
    if (bareBody != kAnswer) {
      voxil::bench::Die("api_roundtrip_small: the bare side received \"" + bareBody +
                        "\", the stand-in answered \"" + std::string(kAnswer) + "\"");
    }
    return true;
  }();
  (void)checked;
}

void BM_HeartbeatOurs(benchmark::State& state) {
  Setup& s = Shared();
  CheckBothSides(s);
  for (auto _ : state) {
    auto r = s.client.heartbeat({});
    if (!r.ok()) {
      state.SkipWithError("heartbeat failed");
      break;
    }
    benchmark::DoNotOptimize(r->Status.data());
  }
}

void BM_HeartbeatRaw(benchmark::State& state) {
  Setup& s = Shared();
  CheckBothSides(s);
  BareHeartbeat bare(s);
  for (auto _ : state) {
    if (!bare.Get()) {
      state.SkipWithError("raw request failed");
      break;
    }
    benchmark::DoNotOptimize(bare.Body().data());
  }
}

const bool kRegistered = voxil::bench::AddPair("api_roundtrip_small", BM_HeartbeatOurs,
                                               BM_HeartbeatRaw, benchmark::kMicrosecond);

}  // namespace
