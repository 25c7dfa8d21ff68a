#include <benchmark/benchmark.h>

#include "utils/base64.h"

namespace {

void BM_Base64Encode1MiB(benchmark::State& state) {
  voxil::Bytes data(1 << 20, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(voxil::utils::Base64Encode(data));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Encode1MiB);

}  // namespace
