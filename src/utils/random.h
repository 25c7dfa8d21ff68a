// The library's only source of random bytes: the cryptographically secure generator of
// OpenSSL, seeded from the operating system. Safe on any number of threads.
#ifndef VOXIL_UTILS_RANDOM_H_
#define VOXIL_UTILS_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::utils {

// `n` random bytes (none and no error for 0), or the source's error with no bytes.
Result<Bytes> GenerateRandomBytes(size_t n);

// Fills `out` completely from the same source without allocating. On failure `out` is wiped
// (never left partly random) and the source's error is returned.
Result<void> FillRandom(std::span<uint8_t> out);

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_RANDOM_H_
