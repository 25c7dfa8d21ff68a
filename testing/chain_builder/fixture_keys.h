// Pre-made 1024-bit RSA keys for tests, so that building a chain costs signatures only.
#ifndef VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_
#define VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "asymkey/private_key.h"

namespace voxil::testing {

inline constexpr size_t kFixtureKeyCount = 12;

// Standard base64 of PKCS#8 DER.
extern const std::array<std::string_view, kFixtureKeyCount> kFixtureKeys;

// Fixture key `i` (below kFixtureKeyCount), parsed once per process; safe on many threads.
std::shared_ptr<const asymkey::PrivateKey> FixtureKey(size_t i);

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_
