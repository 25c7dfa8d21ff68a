// Saving an identity under a password against two bare scrypt derivations run one after the
// other through OpenSSL, the work a save cannot avoid. A save also draws a salt, encrypts,
// encodes and pushes to the local stand-in over HTTP, but runs its two derivations side by
// side, so it should take well under the time of the bare pair.
//
// The two sides alternate within one benchmark (which goes first alternates too), so that
// both meet the same load on the shared machine; the ratio is the median bare pair over the
// median save.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quvo_password/plugin_password.h"
#include "ratio.h"
#include "stand_in/key_storage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kApp = "bench-app";
constexpr std::string_view kUser = "bench-user";
constexpr std::string_view kPassword = "correct horse battery staple";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RawScrypt(std::string_view password, const std::vector<uint8_t>& salt, uint8_t* out) {
  if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), 16384, 8, 1,
                     64 * 1024 * 1024, out, 64) != 1) {
    std::abort();
  }
}

void BM_PasswordSave(benchmark::State& state) {
  voxil::testing::KeyStorageService service;
  voxil::quvo_password::PluginPassword plugin(service.BaseURL(), std::string(kApp),
                                              [](std::string_view) {});
  // An exported identity is a few kilobytes.
  const voxil::Bytes identity(4096, 0x5a);

  // The bare side derives from texts already in NFKC form (these are ASCII) with salts of
  // the sizes a save uses: the label, and 32 bytes followed by the label.
  const std::string secretLabel =
      "vexor-qimb-cipher|" + std::string(kApp) + "|" + std::string(kUser);
  const std::string keyLabel =
      "vexor-qimb-dispersals|" + std::string(kApp) + "|" + std::string(kUser);
  const std::vector<uint8_t> secretSalt(secretLabel.begin(), secretLabel.end());
  std::vector<uint8_t> keySalt(32, 0xa5);
  keySalt.insert(keySalt.end(), keyLabel.begin(), keyLabel.end());
  uint8_t out[2][64];

  // The first request opens the connection.
  if (!plugin.SaveIdentityFromPassword(kUser, kPassword, identity).ok()) {
    state.SkipWithError("save failed");
    return;
  }

  auto timeOurs = [&] {
    auto start = Clock::now();
    if (!plugin.SaveIdentityFromPassword(kUser, kPassword, identity).ok()) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto timeRaw = [&] {
    auto start = Clock::now();
    RawScrypt(kPassword, secretSalt, out[0]);
    RawScrypt(kPassword, keySalt, out[1]);
    benchmark::DoNotOptimize(out);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  // One bare derivation, for the reader: the floor a save can reach with two cores.
  auto timeOne = [&] {
    auto start = Clock::now();
    RawScrypt(kPassword, keySalt, out[1]);
    benchmark::DoNotOptimize(out);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::vector<double> ours, raw, one;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      ours.push_back(timeOurs());
      raw.push_back(timeRaw());
    } else {
      raw.push_back(timeRaw());
      ours.push_back(timeOurs());
    }
    oursFirst = !oursFirst;
    if (ours.size() % 4 == 0) one.push_back(timeOne());
  }
  const double ratio = Median(raw) / Median(ours);
  state.counters["ours_ms"] = Median(ours) * 1e3;
  state.counters["raw_ms"] = Median(raw) * 1e3;
  if (!one.empty()) state.counters["one_scrypt_ms"] = Median(one) * 1e3;
  state.counters["ratio"] = ratio;
  voxil::bench::ReportRatio("password_save_vs_scrypt", ratio);
}
BENCHMARK(BM_PasswordSave)
    ->Name("password_save_vs_scrypt")
    ->Iterations(41)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
