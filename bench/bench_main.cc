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

// Collects the per-iteration real time of every run while the console reporter prints.
class PairingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, pair the medians: one slow repetition on a shared machine must not
      // decide the ratio. Without, pair the single run.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string side = name.substr(slash + 1);
      auto& entry = times_[name.substr(0, slash)];
      double t = run.GetAdjustedRealTime();
      if (side == "ours" && (median || entry.first == 0)) entry.first = t;
      if (side == "raw" && (median || entry.second == 0)) entry.second = t;
    }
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
  std::fflush(stdout);
  reporter.PrintRatios();
  return 0;
}
