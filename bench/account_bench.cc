// Account creation against the two key generations it cannot avoid.
//
// RATIO account_create_vs_keygen: the slower of two 2048-bit key generations run one after
// the other, over the wall time of a whole CreateAccount (key pair, account request, login,
// first chain block, local records) against the local stand-in service. Generating the two
// keys side by side, creation costs about its slowest key (1.0); generating them one after
// the other would give about 0.6.
//
// Key generation times vary a lot from one key to the next, so the two sides alternate
// round by round (which goes first alternates too) and the ratio is taken from the medians
// of the rounds. The benchmark runs its rounds itself, once, whatever repetitions are asked.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_instances.h"
#include "keygen_timing.h"
#include "sdk/account.h"
#include "stand_in/main_api.h"

namespace {

namespace sdk = voxil::sdk;
namespace bench = voxil::bench;

constexpr int kBits = 2048;
constexpr int kRounds = 21;

// Our side: one whole account creation on a fresh instance (made and closed untimed).
double CreateOneAccount(const voxil::testing::MainApiService& api) {
  auto state = bench::NewBenchInstance(api, kBits);
  const sdk::CreateAccountOptions options = bench::BenchAccountOptions();
  auto start = bench::SteadyClock::now();
  auto created = sdk::CreateAccount(*state, options);
  auto end = bench::SteadyClock::now();
  if (!created.ok()) bench::Die(created.error().Text());
  if (!state->Close().ok()) bench::Die("close failed");
  return bench::Seconds(end - start);
}

void BM_AccountCreateVsKeygen(benchmark::State& bm) {
  bench::UnsetProxies();
  voxil::testing::MainApiService api(bench::kBenchAppId);
  CreateOneAccount(api);  // warms the connection pool and the service
  bench::CompareWithKeygen(bm, "account_create_vs_keygen", kBits, kRounds,
                           [&] { return CreateOneAccount(api); });
}
BENCHMARK(BM_AccountCreateVsKeygen)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
