// How a bench stops when what it is about to time is wrong: a message on stderr and an abort,
// so that the run exits non-zero and prints no figure for a side that does other work.
#ifndef VOXIL_BENCH_DIE_H_
#define VOXIL_BENCH_DIE_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace voxil::bench {

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::abort();
}

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_DIE_H_
