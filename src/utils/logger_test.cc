/*
 * Checks the logger's lines as exact strings: each logger comes from Captured::Make, whose writer
 * stores every line in a vector and whose clock always returns one instant. The LoggerTest fixture
 * sets the zone to UTC before out_ is built and restores it afterwards, so that instant renders
 * the same on every machine. Tests outside the fixture pick their own zone or none.
 */
#include "utils/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

namespace voxil {
namespace {

using Clock = std::chrono::system_clock;

// Sets the local time zone for the test and restores the previous one.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied into old_ before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    // Without tzset the C library may keep rendering local times in the zone it read earlier.
    tzset();
  }
  ~ScopedTZ() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      // Unset rather than set empty: an empty TZ and an absent one may select different zones.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// 2006-01-02 15:04:05 UTC, 789 ms past the second.
Clock::time_point fixedTime() {
  // The 789 ms let the tests show that the sub-second part is dropped: lines read .000.
  return Clock::time_point(std::chrono::seconds(1136214245)) + std::chrono::milliseconds(789);
}

struct Captured {
  std::vector<std::string> lines;
  Logger Make(LogLevel level, bool noColor = true, Clock::time_point at = fixedTime()) {
    Logger::Options o;
    o.level = level;
    o.noColor = noColor;
    // The writer keeps a pointer to this Captured, which must outlive every logger it makes and
    // stay at one address.
    o.writer = [this](std::string_view line) { lines.emplace_back(line); };
    o.clock = [at] { return at; };
    return Logger(o);
  }
};

class LoggerTest : public testing::Test {
 protected:
  ScopedTZ tz_{"UTC"};
  Captured out_;
};

TEST_F(LoggerTest, LineFormat) {
  Logger log = out_.Make(LogLevel::kTrace);
  log.Info("hello world");
  // Fields passed as b then a come out as a=1 b=2, sorted by key.
  log.Log(LogLevel::kWarn, "careful", {{"b", "2"}, {"a", "1"}});
  log.Trace("t");
  log.Debug("d");
  log.Error("e");
  log.Log(LogLevel::kFatal, "f");
  log.Log(LogLevel::kPanic, "p");
  log.Log(LogLevel::kNoLevel, "bare", {{"k", "v"}});
  std::vector<std::string> want = {
      "Jan  2 15:04:05.000 INF hello world\n", "Jan  2 15:04:05.000 WRN careful a=1 b=2\n",
      "Jan  2 15:04:05.000 TRC t\n",           "Jan  2 15:04:05.000 DBG d\n",
      "Jan  2 15:04:05.000 ERR e\n",           "Jan  2 15:04:05.000 FTL f\n",
      "Jan  2 15:04:05.000 PNC p\n",           "Jan  2 15:04:05.000 bare k=v\n",
  };
  EXPECT_EQ(out_.lines, want);
}

TEST_F(LoggerTest, TwoDigitDayAndEmptyMessage) {
  // 2023-11-23 09:07:03 UTC
  Logger log =
      out_.Make(LogLevel::kInfo, true, Clock::time_point(std::chrono::seconds(1700730423)));
  // An empty message with a field gives INF k=v with a single space, and day 23 fills the
  // two-character day slot without padding.
  log.Log(LogLevel::kInfo, "", {{"k", "v"}});
  ASSERT_EQ(out_.lines.size(), 1u);
  EXPECT_EQ(out_.lines[0], "Nov 23 09:07:03.000 INF k=v\n");
}

TEST(LoggerLocalTimeTest, UsesLocalTimeZone) {
  ScopedTZ tz("XYZ-2");  // two hours east of UTC, no daylight saving
  Captured out;
  out.Make(LogLevel::kInfo).Info("m");
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "Jan  2 17:04:05.000 INF m\n");
}

TEST_F(LoggerTest, Colour) {
  Logger log = out_.Make(LogLevel::kTrace, /*noColor=*/false);
  log.Log(LogLevel::kInfo, "msg", {{"k", "v"}});
  log.Log(LogLevel::kNoLevel, "bare");
  log.Log(LogLevel::kError, "bad");
  std::vector<std::string> want = {
      "\x1b[90mJan  2 15:04:05.000\x1b[0m \x1b[32mINF\x1b[0m msg \x1b[36mk=\x1b[0mv\n",
      "\x1b[90mJan  2 15:04:05.000\x1b[0m bare\n",
      "\x1b[90mJan  2 15:04:05.000\x1b[0m \x1b[1;31mERR\x1b[0m bad\n",
  };
  EXPECT_EQ(out_.lines, want);
}

TEST_F(LoggerTest, LevelFiltering) {
  const LogLevel lineLevels[] = {LogLevel::kTrace, LogLevel::kDebug,  LogLevel::kInfo,
                                 LogLevel::kWarn,  LogLevel::kError,  LogLevel::kFatal,
                                 LogLevel::kPanic, LogLevel::kNoLevel};
  struct Case {
    LogLevel threshold;
    size_t written;  // lines written out of the eight levels above, lowest dropped first
  };
  // Out-of-range thresholds are clamped: -5 acts as kTrace (-1) and writes all 8 lines, while 42
  // acts as kDisabled (7) and writes none.
  const Case cases[] = {
      {LogLevel::kTrace, 8},          {LogLevel::kDebug, 7},          {LogLevel::kInfo, 6},
      {LogLevel::kWarn, 5},           {LogLevel::kError, 4},          {LogLevel::kFatal, 3},
      {LogLevel::kPanic, 2},          {LogLevel::kNoLevel, 1},        {LogLevel::kDisabled, 0},
      {static_cast<LogLevel>(-5), 8}, {static_cast<LogLevel>(42), 0},
  };
  for (const auto& c : cases) {
    Captured out;
    Logger log = out.Make(c.threshold);
    for (LogLevel l : lineLevels) {
      log.Log(l, "m");
      EXPECT_EQ(log.Enabled(l), static_cast<int>(l) >= static_cast<int>(c.threshold))
          << static_cast<int>(c.threshold) << " " << static_cast<int>(l);
    }
    // Asking for kDisabled must write nothing, so the count checked below still equals c.written.
    log.Log(LogLevel::kDisabled, "never a line level");
    EXPECT_FALSE(log.Enabled(LogLevel::kDisabled));
    EXPECT_EQ(out.lines.size(), c.written) << static_cast<int>(c.threshold);
    // When a single line is written, it is the kNoLevel one, which carries no level code.
    if (c.written == 1) {
      EXPECT_EQ(out.lines[0], "Jan  2 15:04:05.000 m\n");
    }
  }
}

TEST_F(LoggerTest, FieldsSortedAcrossWithAndCall) {
  Logger parent = out_.Make(LogLevel::kInfo);
  Logger child = parent.With("instance", "main").With("component", "dravnApiClient");
  // The per-call a=x is sorted in with the child's fields, giving the order a, component,
  // instance, status.
  child.Log(LogLevel::kInfo, "request", {{"status", "200"}, {"a", "x"}});
  // With returned new loggers, so the parent still writes no fields.
  parent.Info("parent unchanged");
  std::vector<std::string> want = {
      "Jan  2 15:04:05.000 INF request a=x component=dravnApiClient instance=main status=200\n",
      "Jan  2 15:04:05.000 INF parent unchanged\n",
  };
  EXPECT_EQ(out_.lines, want);
}

TEST_F(LoggerTest, ValueQuoting) {
  struct Case {
    std::string value;
    std::string written;
  };
  // Only emptiness, spaces, quotes and control bytes force quoting: "a=b" and a lone backslash
  // stay bare, a backslash is doubled only inside quotes, and UTF-8 bytes above 0x7f count as
  // ordinary.
  const Case cases[] = {
      {"plain", "plain"},
      {"a=b", "a=b"},
      {"back\\slash", "back\\slash"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"q\"", "\"q\\\"\""},
      {"a\\ b", "\"a\\\\ b\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there\r", "\"tab\\there\\r\""},
      {"bell\x07", "\"bell\\u0007\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Captured out;
    out.Make(LogLevel::kInfo).Log(LogLevel::kInfo, "m", {{"k", c.value}});
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "Jan  2 15:04:05.000 INF m k=" + c.written + "\n") << c.value;
  }
}

TEST_F(LoggerTest, MessageStaysOneLine) {
  out_.Make(LogLevel::kInfo).Info("first\nsecond \"quoted\"");
  ASSERT_EQ(out_.lines.size(), 1u);
  // The message's line break is escaped, but its quotes are kept as they are, since a message is
  // never quoted.
  EXPECT_EQ(out_.lines[0], "Jan  2 15:04:05.000 INF first\\nsecond \"quoted\"\n");
}

TEST(LoggerDefaultsTest, DefaultWriterIsStandardOutput) {
  testing::internal::CaptureStdout();
  Logger::Options o;
  o.noColor = true;
  Logger(o).Info("to stdout");
  std::string got = testing::internal::GetCapturedStdout();
  EXPECT_NE(got.find(" INF to stdout\n"), std::string::npos) << got;
  // Comparing only the length works with the real clock and zone: the month is three letters, the
  // day is padded to two, and each clock part has two digits.
  EXPECT_EQ(got.size(), std::string("Jan  2 15:04:05.000 INF to stdout\n").size());
}

}  // namespace
}  // namespace voxil
