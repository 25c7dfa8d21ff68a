// Ratios against the raw primitive, measured in the same run.
//
// Benchmarks named "<name>/ours" and "<name>/raw" are paired by the main: it prints
// "RATIO <name> <raw time / our time>", our throughput over the raw primitive's.
// Figures that are not a time pair (a memory figure, say) are reported with ReportInfo.
#ifndef VOXIL_BENCH_RATIO_H_
#define VOXIL_BENCH_RATIO_H_

#include <benchmark/benchmark.h>

#include <string>

namespace voxil::bench {

// An "INFO <name> <text>" line printed after the RATIO lines: a figure for the reader that is
// not a goal (a ratio inside the noise, the time of a step that dominates a spread). A later
// call with the same name replaces the text, so a benchmark run several times can report a
// figure over all its runs so far.
void ReportInfo(const std::string& name, const std::string& text);

// The fewest rounds a pair runs, and their count is always odd: the median of each side is
// then one of its measured runs, never the mean of two.
inline constexpr int kMinRounds = 5;

// The rounds a pair runs when `asked` repetitions are asked for: at least kMinRounds, and
// odd (an even count is rounded up).
constexpr int PairRounds(int asked) {
  const int n = asked < kMinRounds ? kMinRounds : asked;
  return n % 2 == 1 ? n : n + 1;
}

// Declares the pair "<name>/ours" and "<name>/raw". The main registers it after reading the
// command line: the repetitions asked for (--benchmark_repetitions, default 1), made odd and
// at least kMinRounds (PairRounds), run as rounds of one single run of each side, the order
// alternating from one round to the next (ours then raw, raw then ours, ...), so that drift
// on a shared machine, and whatever one side leaves behind for the run after it, fall on
// both sides alike. Returns true (for use in a static initialiser).
using BenchFn = void (*)(benchmark::State&);
bool AddPair(const char* name, BenchFn ours, BenchFn raw,
             benchmark::TimeUnit unit = benchmark::kNanosecond);

// A pair timed like those of AddPair whose figure is not a goal: raw is not the best bare
// technique but a reference for the reader, so the main prints "INFO <name> <raw time / our
// time>" instead of a RATIO line. The name says what the reference is.
bool AddInfoPair(const char* name, BenchFn ours, BenchFn raw,
                 benchmark::TimeUnit unit = benchmark::kNanosecond);

// Registers every declared pair, PairRounds(repetitions) rounds each, the sides' order
// alternating round by round. Called by main.
void RegisterPairs(int repetitions);

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_RATIO_H_
