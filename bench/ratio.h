// Ratios against the raw primitive, measured in the same run.
//
// Benchmarks named "<name>/ours" and "<name>/raw" are paired by the main: it prints
// "RATIO <name> <raw time / our time>", our throughput over the raw primitive's.
// Figures that are not a time pair (a memory ratio, say) are reported with ReportRatio.
#ifndef VOXIL_BENCH_RATIO_H_
#define VOXIL_BENCH_RATIO_H_

#include <string>

namespace voxil::bench {

void ReportRatio(const std::string& name, double value);

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_RATIO_H_
