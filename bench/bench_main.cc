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

std::vector<std::pair<std::string, double>>& ExtraRatios() {
  static std::vector<std::pair<std::string, double>> ratios;
  return ratios;
}

std::map<std::string, std::string>& Infos() {
  static std::map<std::string, std::string> infos;
  return infos;
}

// Prints the aggregates of the repetitions (or the single run) and pairs, per benchmark,
// the median of the repetitions' real time per iteration: a median neither hides a stall
// of ours nor lets one load spike on the shared machine decide the ratio.
class PairingReporter : public benchmark::ConsoleReporter {
 public:
  PairingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string side = name.substr(slash + 1);
      auto& entry = times_[name.substr(0, slash)];
      if (side == "ours") entry.first.push_back(run.GetAdjustedRealTime());
      if (side == "raw") entry.second.push_back(run.GetAdjustedRealTime());
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintRatios() const {
    for (const auto& [name, t] : times_) {
      if (t.first.empty() || t.second.empty()) continue;
      std::printf("RATIO %s %.3f\n", name.c_str(), Median(t.second) / Median(t.first));
    }
    for (const auto& [name, value] : ExtraRatios())
      std::printf("RATIO %s %.3f\n", name.c_str(), value);
    for (const auto& [name, text] : Infos())
      std::printf("INFO %s %s\n", name.c_str(), text.c_str());
  }

 private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> times_;  // ours, raw
};

struct Pair {
  std::string name;
  BenchFn ours;
  BenchFn raw;
  benchmark::TimeUnit unit;
};

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

// The value of --benchmark_repetitions=N on the command line, or 1.
int RepetitionsAsked(int argc, char** argv) {
  constexpr std::string_view kFlag = "--benchmark_repetitions=";
  int n = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.substr(0, kFlag.size()) == kFlag) n = std::atoi(argv[i] + kFlag.size());
  }
  return std::max(n, 1);
}

}  // namespace

void ReportRatio(const std::string& name, double value) { ExtraRatios().emplace_back(name, value); }

void ReportInfo(const std::string& name, const std::string& text) { Infos()[name] = text; }

bool AddPair(const char* name, BenchFn ours, BenchFn raw, benchmark::TimeUnit unit) {
  Pairs().push_back({name, ours, raw, unit});
  return true;
}

void RegisterPairs(int repetitions) {
  for (const Pair& p : Pairs()) {
    for (int r = 0; r < repetitions; ++r) {
      benchmark::RegisterBenchmark((p.name + "/ours").c_str(), p.ours)
          ->Unit(p.unit)
          ->Repetitions(1);
      benchmark::RegisterBenchmark((p.name + "/raw").c_str(), p.raw)->Unit(p.unit)->Repetitions(1);
    }
  }
}

}  // namespace voxil::bench

int main(int argc, char** argv) {
  voxil::StartUp();
  voxil::bench::RegisterPairs(voxil::bench::RepetitionsAsked(argc, argv));
  benchmark::Initialize(&argc, argv);
  voxil::bench::PairingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  std::fflush(stdout);
  reporter.PrintRatios();
  return 0;
}
