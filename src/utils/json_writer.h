// The JSON writer behind EncodeJson and EncodeCanonicalJson.
//
// Standard form (requests, stored records): compact, no white space; in strings `"` and `\`
// are escaped with a reverse solidus, line feed, carriage return and tab as \n \r \t, every
// other control character as \u00xx (lowercase hex), "<" ">" "&" as \u003c \u003e \u0026, and
// U+2028 U+2029 as \u2028 \u2029; other non-ASCII characters are written as they are.
//
// Canonical form (hashed): compact; in strings only `"`, `\` and U+0000-U+001F are escaped:
// \b \t \n \f \r, every other control character as \u00XX (uppercase hex); nothing else.
//
// In both forms a byte that is not part of well-formed UTF-8 is written as U+FFFD (its three
// UTF-8 bytes), so the output is always valid UTF-8 and one text always hashes one way.
#ifndef VOXIL_UTILS_JSON_WRITER_H_
#define VOXIL_UTILS_JSON_WRITER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_time.h"

namespace voxil::json {

enum class Mode { kStandard, kCanonical };

// Writes one JSON value into a caller-owned string. The writer inserts the commas and colons;
// callers emit a member as Key() followed by exactly one value. The writer does not check
// that the calls form a well-nested document: the generic codec is the only heavy caller.
class Writer {
 public:
  Writer(std::string& out, Mode mode) : out_(out), mode_(mode) {}

  Mode mode() const { return mode_; }
  bool canonical() const { return mode_ == Mode::kCanonical; }
  std::string& out() { return out_; }

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Shortest text that reads back to the same double; NaN and infinities, which JSON cannot
  // hold, are written as null.
  void Double(double v);
  void String(std::string_view s);
  // RFC 3339 in UTC with "Z", the fraction cut after its last non-zero digit.
  void Time(json::Time t);
  // Already-encoded JSON, written as one value.
  void Raw(std::string_view json);

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

 private:
  void Separate();

  std::string& out_;
  Mode mode_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// Appends the quoted, escaped form of `s` to `out` (the writer's string rules).
void AppendQuoted(std::string& out, std::string_view s, Mode mode);

}  // namespace voxil::json

#endif  // VOXIL_UTILS_JSON_WRITER_H_
