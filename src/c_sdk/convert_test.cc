/*
 * Table-driven checks of the conversions at their edges: millisecond durations saturating at both
 * int64 limits, instants rounded down, NULL and embedded-NUL texts, byte lengths of zero, negative
 * and ordinary values, and the INT_MAX limit of CInt.
 */
#include "c_sdk/convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

namespace voxil::c_sdk {
namespace {

using std::chrono::nanoseconds;

TEST(DurationFromMillisTest, MultipliesOrSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The cases come in pairs around each bound. kMax / 1'000'000 ms fits, and one more overflows,
  // which must give kMax and not a wrapped value. The kMin side mirrors this, since
  // -9'223'372'036'854 ms fits and one less does not.
  const struct {
    long long millis;
    int64_t nanos;
  } cases[] = {
      {0, 0},
      {1500, 1'500'000'000},
      {-1, -1'000'000},
      {86'400'000, 86'400'000'000'000},
      {kMax / 1'000'000, kMax / 1'000'000 * 1'000'000},  // the largest that fits
      {kMax / 1'000'000 + 1, kMax},
      {kMin / 1'000'000, kMin / 1'000'000 * 1'000'000},
      {kMin / 1'000'000 - 1, kMin},
      {LLONG_MAX, kMax},
      {LLONG_MIN, kMin},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing case in the test output.
    EXPECT_EQ(DurationFromMillis(c.millis), nanoseconds(c.nanos)) << c.millis;
  }
}

TEST(UnixSecondsTest, RoundsTowardMinusInfinity) {
  using std::chrono::system_clock;
  EXPECT_EQ(UnixSeconds(std::nullopt), 0);
  // This instant is 999 ms past a whole second, so flooring drops the fraction and leaves
  // 1'700'000'000.
  EXPECT_EQ(UnixSeconds(system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999))),
            1'700'000'000);
  // One millisecond before the epoch floors to -1, where truncation would give 0.
  EXPECT_EQ(UnixSeconds(system_clock::time_point(std::chrono::milliseconds(-1))), -1);
}

TEST(TextTest, NullReadsAsEmptyAndCopiesAreWholeAndTerminated) {
  EXPECT_EQ(TextIn(nullptr), "");
  EXPECT_EQ(TextIn("abc"), "abc");

  CText empty = TextOut("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
  // A NUL inside the text is copied; the C reader sees the text cut there.
  const std::string with_nul("ab\0cd", 5);
  CText cut = TextOut(with_nul);
  // Six bytes are compared, so the two bytes after the inner NUL and the appended terminator are
  // all checked, which strcmp would stop before.
  EXPECT_EQ(std::memcmp(cut.get(), "ab\0cd\0", 6), 0);
  EXPECT_STREQ(cut.get(), "ab");
}

TEST(BytesTest, InputOfLengthZeroIsNotReadAndNegativeIsRefused) {
  // A pointer that must not be read: any access would fault under the sanitizers.
  const auto* bogus = reinterpret_cast<const unsigned char*>(uintptr_t{16});
  auto empty = BytesIn(bogus, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  const unsigned char data[] = {1, 2, 3};
  auto copy = BytesIn(data, 3);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*copy, Bytes({1, 2, 3}));

  auto negative = BytesIn(data, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().Text(), "invalid byte length: must not be negative");
}

TEST(BytesTest, OutputIsNeverNull) {
  auto empty = BytesOut(ByteView());
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(empty->data, nullptr);
  EXPECT_EQ(empty->size, 0);

  const Bytes bytes = {0, 255, 7};
  auto copy = BytesOut(bytes);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->size, 3);
  EXPECT_EQ(std::memcmp(copy->data.get(), bytes.data(), 3), 0);
}

TEST(CIntTest, RefusesWhatDoesNotFit) {
  EXPECT_EQ(*CInt(0), 0);
  EXPECT_EQ(*CInt(INT_MAX), INT_MAX);
  // The sum is computed in size_t, so it cannot overflow int. It is the smallest value refused,
  // 2147483648, which matches the number in the message.
  auto too_large = CInt(size_t{INT_MAX} + 1);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().Text(),
            "too large for the C interface: 2147483648 bytes or elements or more");
}

}  // namespace
}  // namespace voxil::c_sdk
