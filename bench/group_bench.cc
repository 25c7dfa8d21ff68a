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

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_instances.h"
#include "keygen_timing.h"
#include "sdk/account.h"
#include "sdk/groups.h"
#include "stand_in/main_api.h"

namespace {

namespace sdk = voxil::sdk;
namespace bench = voxil::bench;

constexpr int kBits = 2048;
constexpr int kRounds = 21;

// Our side: one whole group creation by `self` for the three members.
double CreateOneGroup(sdk::State& self, const std::vector<std::string>& members) {
  auto start = bench::SteadyClock::now();
  auto made = sdk::CreateGroup(self, "bench", members, {members.front()}, std::nullopt);
  auto end = bench::SteadyClock::now();
  if (!made.ok()) bench::Die(made.error().Text());
  return bench::Seconds(end - start);
}

void BM_GroupCreateVsKeygen(benchmark::State& bm) {
  bench::UnsetProxies();
  voxil::testing::MainApiService api(bench::kBenchAppId);
  // Three members with accounts (made untimed).
  std::vector<std::shared_ptr<sdk::State>> accounts;
  std::vector<std::string> members;
  for (int i = 0; i < 3; ++i) {
    accounts.push_back(bench::NewBenchInstance(api, kBits));
    members.push_back(bench::CreateBenchAccount(*accounts.back()));
  }
  sdk::State& self = *accounts.front();
  CreateOneGroup(self, members);  // warms the connection pool and the members' contacts
  bench::CompareWithKeygen(bm, "group_create_vs_keygen", kBits, kRounds,
                           [&] { return CreateOneGroup(self, members); });
  for (auto& a : accounts) {
    if (!a->Close().ok()) bench::Die("close failed");
  }
}
BENCHMARK(BM_GroupCreateVsKeygen)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
