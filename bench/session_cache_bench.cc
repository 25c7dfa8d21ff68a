// A session-cache hit against the bare work it stands for: a hash-map look-up of the key text,
// a base64 decode of its 88 characters and a key decode.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/session_cache.h"
#include "utils/base64.h"

namespace {

using voxil::symmetric_key::SymKey;

constexpr int kEntries = 1000;

std::vector<std::string> Ids() {
  std::vector<std::string> ids;
  for (int i = 0; i < kEntries; ++i) {
    ids.push_back("6f1c2a3e-9b4d-4e5f-a1b2-" + std::to_string(100000000000 + i));
  }
  return ids;
}

void BM_GetOurs(benchmark::State& state) {
  const auto ids = Ids();
  voxil::sdk::encryptionSessionCache cache;
  cache.setTTL(std::chrono::hours(1));
  for (const auto& id : ids) cache.Set(id, *SymKey::Generate(), "");
  size_t i = 0;
  for (auto _ : state) {
    auto hit = cache.get(ids[i++ % ids.size()]);
    if (!hit.ok() || !hit->has_value()) state.SkipWithError("miss");
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_GetOurs)->Name("session_cache_get/ours");

void BM_GetRaw(benchmark::State& state) {
  const auto ids = Ids();
  std::unordered_map<std::string, std::string> map;
  for (const auto& id : ids) map[id] = voxil::utils::Base64Encode((*SymKey::Generate())->Encode());
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(ids[i++ % ids.size()]);
    std::array<uint8_t, 66> raw;
    auto n = voxil::utils::Base64DecodeTo(it->second, raw);
    auto key = SymKey::Decode(voxil::ByteView(raw.data(), *n));
    if (!key.ok()) state.SkipWithError("decode");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_GetRaw)->Name("session_cache_get/raw");

}  // namespace
