// Ratios against the raw primitive, measured in the same run.
//
// Benchmarks named "<name>/ours" and "<name>/raw" are paired by the main: it prints
// "RATIO <name> <raw time / our time>", our throughput over the raw primitive's.
// Figures that are not a time pair (a memory ratio, say) are reported with ReportRatio.
#ifndef VOXIL_BENCH_RATIO_H_
#define VOXIL_BENCH_RATIO_H_

#include <benchmark/benchmark.h>

#include <string>

namespace voxil::bench {

void ReportRatio(const std::string& name, double value);

// An "INFO <name> <text>" line printed after the RATIO lines: a figure for the reader that is
// not a goal (a ratio inside the noise, the time of a step that dominates a spread). A later
// call with the same name replaces the text, so a benchmark run several times can report a
// figure over all its runs so far.
void ReportInfo(const std::string& name, const std::string& text);

// Declares the pair "<name>/ours" and "<name>/raw". The main registers it after reading the
// command line: the repetitions asked for (--benchmark_repetitions, default 1) run as single
// runs alternating ours, raw, ours, raw..., so that drift on a shared machine falls on both
// sides alike. Returns true (for use in a static initialiser).
using BenchFn = void (*)(benchmark::State&);
bool AddPair(const char* name, BenchFn ours, BenchFn raw,
             benchmark::TimeUnit unit = benchmark::kNanosecond);

// Registers every declared pair, `repetitions` times each side, interleaved. Called by main.
void RegisterPairs(int repetitions);

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_RATIO_H_
