// Pre-made 1024-bit RSA keys for tests, so that building a chain costs signatures only.
#ifndef VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_
#define VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "asymkey/private_key.h"
#include "asymkey/public_key.h"

namespace voxil::testing {

inline constexpr size_t kFixtureKeyCount = 12;

// Standard base64 of PKCS#8 DER.
extern const std::array<std::string_view, kFixtureKeyCount> kFixtureKeys;

// Fixture key `i` (below kFixtureKeyCount), parsed once per process; safe on many threads.
std::shared_ptr<const asymkey::PrivateKey> FixtureKey(size_t i);

// The hash of fixture key `i`'s public half, as copies and devices name their keys.
inline std::string FixtureKeyHash(size_t i) { return FixtureKey(i)->Public()->GetHash(); }

// Two fixture keys making one key pair, and the pairs that no test account signs with.
struct FixturePair {
  size_t encryption, signing;
};
inline constexpr FixturePair kPair1{6, 7};
inline constexpr FixturePair kPair2{8, 9};
inline constexpr FixturePair kPair3{10, 11};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_CHAIN_BUILDER_FIXTURE_KEYS_H_
