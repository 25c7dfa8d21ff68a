#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ratio.h"
#include "startup/startup.h"

namespace voxil::bench {
namespace {

std::map<std::string, std::string>& Infos() {
  static std::map<std::string, std::string> infos;
  return infos;
}

struct Pair {
  std::string name;
  BenchFn ours;
  BenchFn raw;
  benchmark::TimeUnit unit;
  bool info;  // printed as an INFO line, not a RATIO line
};

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

const Pair* FindPair(const std::string& name) {
  for (const Pair& p : Pairs()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Prints the aggregates of the repetitions (or the single run) and pairs, per benchmark,
// the median of the rounds' real time per iteration: a median neither hides a stall of ours
// nor lets one load spike on the shared machine decide the ratio. Every round of a pair that
// ran must have given a time on both sides: a side that failed in a round (an error, or
// fewer runs than rounds) makes the pair fail, and no figure is printed for it.
class PairingReporter : public benchmark::ConsoleReporter {
 public:
  explicit PairingReporter(int rounds) : ConsoleReporter(OO_Tabular), rounds_(rounds) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string side = name.substr(slash + 1);
      std::string pair = name.substr(0, slash);
      if (side != "ours" && side != "raw") continue;
      if (FindPair(pair) == nullptr) {
        failures_.push_back(name + ": registered outside AddPair, its rounds would not alternate");
        continue;
      }
      if (run.error_occurred) {
        failures_.push_back(name + ": " + run.error_message);
        continue;
      }
      auto& entry = times_[pair];
      (side == "ours" ? entry.first : entry.second).push_back(run.GetAdjustedRealTime());
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Prints the RATIO and INFO lines; false when a pair failed (each failure said on stderr).
  bool PrintRatios() {
    std::vector<std::string> failures = failures_;
    std::vector<std::pair<std::string, double>> ratios;
    for (const auto& [name, t] : times_) {
      if (t.first.empty() || t.second.empty()) continue;  // one side filtered out
      if (t.first.size() != static_cast<size_t>(rounds_) ||
          t.second.size() != static_cast<size_t>(rounds_)) {
        failures.push_back(name + ": " + std::to_string(t.first.size()) + " runs of ours and " +
                           std::to_string(t.second.size()) + " of raw, not " +
                           std::to_string(rounds_) + " of each");
        continue;
      }
      const double value = Median(t.second) / Median(t.first);
      if (FindPair(name)->info) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        Infos()[name] = text;
      } else {
        ratios.emplace_back(name, value);
      }
    }
    for (const auto& [name, value] : ratios) std::printf("RATIO %s %.3f\n", name.c_str(), value);
    for (const auto& [name, text] : Infos())
      std::printf("INFO %s %s\n", name.c_str(), text.c_str());
    std::fflush(stdout);
    for (const std::string& f : failures)
      std::fprintf(stderr, "bench: pair failed: %s\n", f.c_str());
    return failures.empty();
  }

 private:
  // The middle value of an odd count (every pair runs an odd number of rounds).
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  const int rounds_;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> times_;  // ours, raw
  std::vector<std::string> failures_;
};

// The value of --benchmark_repetitions=N on the command line (the last one given), or 1.
int RepetitionsAsked(int argc, char** argv) {
  constexpr std::string_view kFlag = "--benchmark_repetitions=";
  int n = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.substr(0, kFlag.size()) == kFlag) n = std::atoi(argv[i] + kFlag.size());
  }
  return std::max(n, 1);
}

// Whether the command line turns random interleaving on: it would shuffle the rounds and undo
// the alternation of the sides.
bool RandomInterleavingAsked(int argc, char** argv) {
  constexpr std::string_view kFlag = "--benchmark_enable_random_interleaving";
  bool on = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    std::string_view value = arg.substr(kFlag.size());
    on = !(value == "=false" || value == "=0" || value == "=no");
  }
  return on;
}

}  // namespace

void ReportInfo(const std::string& name, const std::string& text) { Infos()[name] = text; }

bool AddPair(const char* name, BenchFn ours, BenchFn raw, benchmark::TimeUnit unit) {
  Pairs().push_back({name, ours, raw, unit, false});
  return true;
}

bool AddInfoPair(const char* name, BenchFn ours, BenchFn raw, benchmark::TimeUnit unit) {
  Pairs().push_back({name, ours, raw, unit, true});
  return true;
}

void RegisterPairs(int repetitions) {
  const int rounds = PairRounds(repetitions);
  for (const Pair& p : Pairs()) {
    for (int r = 0; r < rounds; ++r) {
      const bool oursFirst = r % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool ours = (k == 0) == oursFirst;
        benchmark::RegisterBenchmark((p.name + (ours ? "/ours" : "/raw")).c_str(),
                                     ours ? p.ours : p.raw)
            ->Unit(p.unit)
            ->Repetitions(1);
      }
    }
  }
}

}  // namespace voxil::bench

int main(int argc, char** argv) {
  if (voxil::bench::RandomInterleavingAsked(argc, argv)) {
    std::fprintf(stderr,
                 "bench: random interleaving would undo the alternation of the pairs' sides\n");
    return 2;
  }
  voxil::StartUp();
  const int repetitions = voxil::bench::RepetitionsAsked(argc, argv);
  voxil::bench::RegisterPairs(repetitions);
  benchmark::Initialize(&argc, argv);
  voxil::bench::PairingReporter reporter(voxil::bench::PairRounds(repetitions));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  std::fflush(stdout);
  return reporter.PrintRatios() ? 0 : 1;
}
