// Shared by the fuzz targets: one start-up per process, the fixed key and session the
// envelope and container targets (and their seeds) use, and the abort that reports a broken
// invariant with the input libFuzzer saves.
#ifndef VOXIL_FUZZ_FUZZ_COMMON_H_
#define VOXIL_FUZZ_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "startup/startup.h"
#include "symmetric_key/sym_key.h"
#include "utils/bytes.h"

namespace voxil::fuzz {

// The session every fuzzed envelope and container is made for.
inline constexpr std::string_view kSessionId = "6f1c2a3e-5b4d-4c8e-9f0a-1b2c3d4e5f60";

// Runs the library start-up once; call at the top of every LLVMFuzzerTestOneInput.
inline void Init() { voxil::StartUp(); }

// The fixed key: bytes 0x00..0x3f (HMAC key, then AES key). Seeds are sealed under it, so a
// mutated seed still reaches the code behind the MAC when the fuzzer keeps the MAC intact.
inline std::shared_ptr<const symmetric_key::SymKey> FixedKey() {
  static const std::shared_ptr<const symmetric_key::SymKey> key = [] {
    uint8_t raw[symmetric_key::SymKey::kEncodedLen];
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<uint8_t>(i);
    auto r = symmetric_key::SymKey::Decode(ByteView(raw, sizeof raw));
    if (!r.ok()) std::abort();
    return *r;
  }();
  return key;
}

// A broken invariant: a message on stderr, then abort so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define VOXIL_FUZZ_CHECK(cond)               \
  do {                                       \
    if (!(cond)) ::voxil::fuzz::Fail(#cond); \
  } while (0)

}  // namespace voxil::fuzz

#endif  // VOXIL_FUZZ_FUZZ_COMMON_H_
