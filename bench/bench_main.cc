#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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

// Prints the aggregates of the repetitions (or the single run) and keeps, per benchmark,
// the fastest repetition's real time per iteration. Load on a shared machine only ever adds
// time, so the fastest repetition is the figure least disturbed by it; pairing "ours" with
// "raw" on those gives the ratio.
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
      double t = run.GetAdjustedRealTime();
      double* best = side == "ours" ? &entry.first : side == "raw" ? &entry.second : nullptr;
      if (best != nullptr && (*best == 0 || t < *best)) *best = t;
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintRatios() const {
    for (const auto& [name, t] : times_) {
      if (t.first > 0 && t.second > 0) std::printf("RATIO %s %.3f\n", name.c_str(), t.second / t.first);
    }
    for (const auto& [name, value] : ExtraRatios()) std::printf("RATIO %s %.3f\n", name.c_str(), value);
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // name -> (ours, raw)
};

}  // namespace

void ReportRatio(const std::string& name, double value) { ExtraRatios().emplace_back(name, value); }

}  // namespace voxil::bench

int main(int argc, char** argv) {
  voxil::StartUp();
  benchmark::Initialize(&argc, argv);
  voxil::bench::PairingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  std::fflush(stdout);
  reporter.PrintRatios();
  return 0;
}
