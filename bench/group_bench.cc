// Group creation against the two key generations it cannot avoid.
//
// RATIO group_create_vs_keygen: the slower of two 2048-bit key generations run one after the
// other, over the wall time of a whole CreateGroup with three members (key pair, message key
// and encrypted private keys, the members' refresh and copies, the group request, both chain
// blocks, the chain request, local records) against the local stand-in service. Generating
// the two keys side by side, creation costs about its slowest key plus the rest (near 1.0);
// generating them one after the other would give about 0.6.
//
// Key generation times vary a lot from one key to the next, so the two sides alternate round
// by round (which goes first alternates too) and the ratio is taken from the medians of the
// rounds. The benchmark runs its rounds itself, once, whatever repetitions are asked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asymkey/private_key.h"
#include "keygen_timing.h"
#include "ratio.h"
#include "sdk/account.h"
#include "sdk/groups.h"
#include "sdk/memory_storage.h"
#include "sdk/state.h"
#include "stand_in/main_api.h"

namespace {

namespace sdk = voxil::sdk;
using Clock = std::chrono::steady_clock;

constexpr int kBits = 2048;
constexpr int kRounds = 21;
constexpr const char* kAppId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";
// {"alg":"HS256"} . {"sub":"bench"} . signature (the stand-in reads only the claims).
constexpr const char* kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJiZW5jaCJ9.c2ln";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "group_bench: %s\n", what.c_str());
  std::abort();
}

using voxil::bench::Median;
using voxil::bench::Seconds;
double SlowerOfTwoKeys() { return voxil::bench::SlowerOfTwoKeys(kBits); }

// An instance with an account (made untimed, once per member).
std::shared_ptr<sdk::State> NewAccount(const voxil::testing::MainApiService& api) {
  sdk::InitializeOptions options;
  options.ApiURL = api.BaseURL();
  options.Database = std::make_shared<sdk::MemoryStorage>();
  options.AppId = kAppId;
  options.KeySize = kBits;
  options.LogLevel = static_cast<int8_t>(voxil::LogLevel::kDisabled);
  auto state = sdk::Initialize(options);
  if (!state.ok()) Die(state.error().Text());
  sdk::CreateAccountOptions opts;
  opts.DisplayName = "bench";
  opts.DeviceName = "bench";
  opts.SignupJWT = kJwt;
  auto created = sdk::CreateAccount(**state, opts);
  if (!created.ok()) Die(created.error().Text());
  return *state;
}

// Our side: one whole group creation by `self` for the three members.
double CreateOneGroup(sdk::State& self, const std::vector<std::string>& members) {
  auto start = Clock::now();
  auto made = sdk::CreateGroup(self, "bench", members, {members.front()}, std::nullopt);
  auto end = Clock::now();
  if (!made.ok()) Die(made.error().Text());
  return Seconds(end - start);
}

void BM_GroupCreateVsKeygen(benchmark::State& bm) {
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
  voxil::testing::MainApiService api(kAppId);
  std::vector<std::shared_ptr<sdk::State>> accounts;
  std::vector<std::string> members;
  for (int i = 0; i < 3; ++i) {
    accounts.push_back(NewAccount(api));
    members.push_back(sdk::GetCurrentAccountInfo(*accounts.back())->UserId);
  }
  sdk::State& self = *accounts.front();
  CreateOneGroup(self, members);  // warms the connection pool and the members' contacts
  std::vector<double> raw, ours;
  for (auto _ : bm) {
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        raw.push_back(SlowerOfTwoKeys());
        ours.push_back(CreateOneGroup(self, members));
      } else {
        ours.push_back(CreateOneGroup(self, members));
        raw.push_back(SlowerOfTwoKeys());
      }
    }
  }
  for (auto& a : accounts) {
    if (!a->Close().ok()) Die("close failed");
  }
  double medianRaw = Median(raw);
  double medianOurs = Median(ours);
  bm.counters["keygen_ms"] = medianRaw * 1e3;
  bm.counters["create_ms"] = medianOurs * 1e3;
  voxil::bench::ReportRatio("group_create_vs_keygen", medianRaw / medianOurs);
}
BENCHMARK(BM_GroupCreateVsKeygen)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
