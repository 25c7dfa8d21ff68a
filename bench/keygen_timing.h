// Timing helpers shared by the benches that compare an operation with key generation: the
// raw side generates two keys one after the other and keeps the slower one's time, and the
// ratio is taken from medians of alternating rounds. Our own work is a few milliseconds
// beside hundreds of key generation, whose time varies a lot from key to key: the figure is
// printed as an INFO line for the reader, not as a RATIO (the *_pregenerated pairs measure
// our work on its own).
#ifndef VOXIL_BENCH_KEYGEN_TIMING_H_
#define VOXIL_BENCH_KEYGEN_TIMING_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asymkey/private_key.h"
#include "ratio.h"

namespace voxil::bench {

using SteadyClock = std::chrono::steady_clock;

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Two keys of `bits`, one after the other; the slower one's time in seconds.
inline double SlowerOfTwoKeys(int bits) {
  double slowest = 0;
  for (int i = 0; i < 2; ++i) {
    auto start = SteadyClock::now();
    auto key = asymkey::Generate(bits);
    auto end = SteadyClock::now();
    if (!key.ok()) {
      std::fprintf(stderr, "bench: key generation failed\n");
      std::abort();
    }
    benchmark::DoNotOptimize(key);
    slowest = std::max(slowest, Seconds(end - start));
  }
  return slowest;
}

// Times `ours` (giving its own seconds, so that it can leave its set-up untimed) against the
// slower of two keys of `bits`, over `rounds` rounds in which the two sides alternate and
// take turns going first; reports the ratio of the medians under `name` as an INFO line,
// with both medians beside it and as the benchmark's counters.
template <class Ours>
void CompareWithKeygen(benchmark::State& bm, const char* name, int bits, int rounds, Ours&& ours) {
  std::vector<double> rawTimes, ourTimes;
  for (auto _ : bm) {
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        rawTimes.push_back(SlowerOfTwoKeys(bits));
        ourTimes.push_back(ours());
      } else {
        ourTimes.push_back(ours());
        rawTimes.push_back(SlowerOfTwoKeys(bits));
      }
    }
  }
  const double medianRaw = Median(rawTimes);
  const double medianOurs = Median(ourTimes);
  bm.counters["keygen_ms"] = medianRaw * 1e3;
  bm.counters["create_ms"] = medianOurs * 1e3;
  char text[96];
  std::snprintf(text, sizeof text, "%.3f keygen_ms=%.1f create_ms=%.1f", medianRaw / medianOurs,
                medianRaw * 1e3, medianOurs * 1e3);
  ReportInfo(name, text);
}

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_KEYGEN_TIMING_H_
