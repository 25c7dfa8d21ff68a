/*
 * Tests FormatTime and ParseTime. Format checks exact text for the epoch, trimmed fractions, a
 * pre-epoch value, a leap day and both ends of the nanosecond range, and that parsing each text
 * gives back the same Time. ParseOffsetsAndPrecision covers zone offsets, lower-case letters and
 * long fractions. ParseRefuses lists texts that must fail.
 */
#include "utils/json_time.h"

#include <gtest/gtest.h>

namespace voxil::json {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(JsonTime, Format) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  // 1700000000 s is 2023-11-14T22:13:20Z. Most cases vary only the nanoseconds, to check how the
  // fraction is cut.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000'000000000, "2023-11-14T22:13:20Z"},
      {1700000000'500000000, "2023-11-14T22:13:20.5Z"},
      {1700000000'120000000, "2023-11-14T22:13:20.12Z"},
      {1700000000'000000001, "2023-11-14T22:13:20.000000001Z"},
      {1700000000'123456789, "2023-11-14T22:13:20.123456789Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951782400'000000000, "2000-02-29T00:00:00Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& c : cases) {
    Time t{nanoseconds(c.ns)};
    EXPECT_EQ(FormatTime(t), c.text) << c.ns;
    auto back = ParseTime(c.text);
    // ASSERT ends the test before *back is dereferenced after a failed parse.
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, t) << c.text;
  }
}

TEST(JsonTime, ParseOffsetsAndPrecision) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // All but the last name the base instant in different forms. The last case, 00:13:20 on the
  // 15th, is two hours later at 1700007200 s.
  const Case cases[] = {
      {"2023-11-14T23:13:20+01:00", 1700000000'000000000},
      {"2023-11-14T17:43:20-04:30", 1700000000'000000000},
      {"2023-11-14t22:13:20z", 1700000000'000000000},
      {"2023-11-14T22:13:20.1234567891234Z", 1700000000'123456789},
      {"2023-11-14T22:13:20.000+00:00", 1700000000'000000000},
      {"2023-11-15T00:13:20-00:00", 1700007200'000000000},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->time_since_epoch().count(), c.ns) << c.text;
  }
}

TEST(JsonTime, ParseRefuses) {
  const char* bad[] = {
      "",
      "2023-11-14",
      "2023-11-14T22:13:20",
      "2023-11-14 22:13:20Z",
      "2023-11-14T22:13:20.Z",
      "2023-13-14T22:13:20Z",
      "2023-02-29T22:13:20Z",
      "2023-11-14T24:00:00Z",
      "2023-11-14T22:60:00Z",
      "2023-11-14T22:13:60Z",
      "2023-11-14T22:13:20+0100",
      "2023-11-14T22:13:20+24:00",
      "2023-11-14T22:13:20Z ",
      "2023-1-14T22:13:20Z",
      "+2023-11-14T22:13:20Z",
      "9999-12-31T23:59:59Z",  // past what Time holds
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseTime(text).ok()) << text;
}

}  // namespace
}  // namespace voxil::json
