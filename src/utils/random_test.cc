/*
 * Checks the random source: a zero-length request succeeds with nothing, every position of a
 * 32-byte draw gets filled in some draw, and two separate fills differ.
 */
#include "utils/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace voxil::utils {
namespace {

TEST(RandomTest, ZeroBytesIsEmptyNotAnError) {
  auto r = GenerateRandomBytes(0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  // {} is an empty span, so the fill loop never runs.
  EXPECT_TRUE(FillRandom({}).ok());
}

TEST(RandomTest, FillsEveryByte) {
  // 64 draws of 32 bytes: a byte position left unfilled would stay 0 in every draw.
  std::array<uint8_t, 32> seenNonZero{};
  for (int i = 0; i < 64; ++i) {
    auto r = GenerateRandomBytes(32);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 32u);
    // OR-ing each draw into seenNonZero marks every position that was non-zero at least once.
    for (size_t j = 0; j < 32; ++j) seenNonZero[j] |= (*r)[j];
  }
  EXPECT_TRUE(std::all_of(seenNonZero.begin(), seenNonZero.end(), [](uint8_t b) { return b; }));

  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(FillRandom(a).ok());
  ASSERT_TRUE(FillRandom(b).ok());
  // Equal 16-byte fills would point to a stuck source; by chance they match with probability
  // 2^-128.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace voxil::utils
