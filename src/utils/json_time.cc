/*
 * Converts between Time, a signed nanosecond count since the Unix epoch, and RFC 3339 text.
 * FormatTimeTo uses floor division to split the count into days, seconds of day and nanoseconds,
 * keeping fields non-negative before 1970, then writes fixed-width digits into the caller's
 * buffer. FormatTime wraps that in a std::string. ParseTime checks the fixed 19-character prefix,
 * an optional fraction and a required zone, validates the fields, and builds the count with
 * overflow checks.
 */
#include "utils/json_time.h"

#include <array>
#include <cstdint>

namespace voxil::json {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;

// Writes the `width` low decimal digits of `v` at `out`; returns the end.
char* Put(char* out, unsigned v, int width) {
  // Fills from the right, so short values get leading zeros: Put(out, 7, 2) writes "07".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

Error BadTime(std::string_view text) {
  return Error::Plain("invalid RFC 3339 time \"" + std::string(text.substr(0, 64)) + "\"");
}

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Rounds toward negative infinity, assuming b is positive. FloorDiv(-1, 1000000000) is -1 where
// plain division gives 0. With ns = -1 this gives secs -1, frac 999999999, day -1 and s 86399,
// which prints as 1969-12-31T23:59:59.999999999Z.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

size_t FormatTimeTo(Time t, std::span<char, kMaxTimeText> out) {
  // Plain integer arithmetic: going through coarser chrono durations overflows near the ends
  // of what Time holds.
  const int64_t ns = t.time_since_epoch().count();
  const int64_t secs = FloorDiv(ns, 1000000000);
  auto frac = static_cast<uint32_t>(ns - secs * 1000000000);
  const int64_t dayNumber = FloorDiv(secs, 86400);
  auto s = static_cast<unsigned>(secs - dayNumber * 86400);
  std::chrono::year_month_day ymd{std::chrono::sys_days(days(dayNumber))};
  char* p = out.data();
  p = Put(p, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  *p++ = '-';
  p = Put(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = Put(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = Put(p, s / 3600, 2);
  *p++ = ':';
  p = Put(p, s / 60 % 60, 2);
  *p++ = ':';
  p = Put(p, s % 60, 2);
  if (frac != 0) {
    int width = 9;
    // Strips trailing zeros: frac 500000000 becomes 5 with width 1, giving ".5".
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    *p++ = '.';
    p = Put(p, frac, width);
  }
  *p++ = 'Z';
  return static_cast<size_t>(p - out.data());
}

std::string FormatTime(Time t) {
  std::array<char, kMaxTimeText> buf;
  return std::string(buf.data(), FormatTimeTo(t, buf));
}

Result<Time> ParseTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
      !Digits(s, 17, 2, second)) {
    return BadTime(s);
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 10^8 ns. After nine digits scale reaches 0, so later
    // digits are read but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return BadTime(s);
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return BadTime(s);
    }
    // An offset of -04:30 gives -16200, and subtracting it below moves local time forward to UTC.
    offset = (int64_t{oh} * 60 + om) * 60;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return BadTime(s);
  }
  if (pos != s.size()) return BadTime(s);
  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ymd.ok() rejects impossible dates such as 2023-02-29. Second 60 is refused, so leap seconds do
  // not parse.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return BadTime(s);
  int64_t daysSinceEpoch = std::chrono::sys_days(ymd).time_since_epoch().count();
  int64_t secs =
      daysSinceEpoch * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - offset;
  // Worked case with INT64_MIN: secs -9223372037 times 10^9 is below the int64 range. After the
  // borrow, -9223372036 * 10^9 plus frac -854775808 lands exactly on -9223372036854775808.
  if (secs < 0 && frac > 0) {  // keeps the earliest instants from overflowing on the way
    secs += 1;
    frac -= 1000000000;
  }
  int64_t ns;
  // These builtins report overflow instead of wrapping, so instants outside Time's range, such as
  // year 9999, are refused.
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, frac, &ns)) {
    return BadTime(s);
  }
  return Time(nanoseconds(ns));
}

}  // namespace voxil::json
