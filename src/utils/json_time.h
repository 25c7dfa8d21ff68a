// RFC 3339 times as JSON carries them.
#ifndef VOXIL_UTILS_JSON_TIME_H_
#define VOXIL_UTILS_JSON_TIME_H_

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace voxil::json {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;  // RFC 3339 text in JSON

// "2006-01-02T15:04:05.5Z": always UTC with "Z"; the fraction of the second is cut after
// its last non-zero digit and left out for whole seconds (at most nine digits).
std::string FormatTime(Time t);

// The longest text FormatTime gives: "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ".
inline constexpr size_t kMaxTimeText = 30;
// FormatTime's text written into `out`, without allocating; returns its length.
size_t FormatTimeTo(Time t, std::span<char, kMaxTimeText> out);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t" and "z" accepted in lower
// case). The fraction may have any number of digits; digits past the ninth are dropped.
// Fields out of range (month 13, February 30, hour 24, second 60) and instants outside
// what Time holds are refused.
Result<Time> ParseTime(std::string_view text);

}  // namespace voxil::json

#endif  // VOXIL_UTILS_JSON_TIME_H_
