/*
 * Tests the JSON writer in both forms. It compares the exact escaped output of AppendQuoted in
 * standard and canonical form, checks special bytes at every position of long strings, and checks
 * number formatting and separator placement through a Writer on a string.
 */
#include "utils/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace voxil::json {
namespace {

// Returns only the quoted text, because AppendQuoted appends to an empty string here.
std::string Quoted(std::string_view s, Mode mode) {
  std::string out;
  AppendQuoted(out, s, mode);
  return out;
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    std::string standard;
    std::string canonical;
  };
  // Each case gives the input, then the standard output, then the canonical output. DEL (0x7f) is
  // not a control character for the writer and passes through in both forms. U+2028/U+2029 are
  // escaped only in standard form.
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")",
       R"("<a href=\"x\">&amp;</a>")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")", R"("\b\f")"},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\"", "\"\\u0000\\u001F\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")", "\"\xE2\x80\xA8|\xE2\x80\xA9\""},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      // Bytes that are not well-formed UTF-8 become U+FFFD, one per byte.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quoted(c.in, Mode::kStandard), c.standard) << c.in;
    EXPECT_EQ(Quoted(c.in, Mode::kCanonical), c.canonical) << c.in;
  }
}

TEST(JsonWriter, SpecialBytesAtEveryPositionOfLongStrings) {
  // The scan runs sixteen bytes at a time, and 32 or 64 at a time from 256 bytes on: a
  // special byte must be found wherever it is, in both forms.
  struct Special {
    std::string in;
    std::string standard;
    std::string canonical;
  };
  // Each special byte gets its expected replacement for each form. The non-ASCII entries check
  // that valid UTF-8 is copied while an invalid byte is replaced.
  const Special specials[] = {
      {"<", "\\u003c", "<"},
      {"\"", "\\\"", "\\\""},
      {"\x01", "\\u0001", "\\u0001"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  // As in the parser test, lengths 40 and 300 reach both the sixteen-byte scan and the wider one,
  // with the special byte at every offset.
  for (size_t len : {40, 300}) {
    for (size_t pos = 0; pos < len; ++pos) {
      for (const auto& sp : specials) {
        std::string in = std::string(pos, 'x') + sp.in + std::string(len - pos, 'x');
        std::string head = "\"" + std::string(pos, 'x');
        std::string tail = std::string(len - pos, 'x') + "\"";
        EXPECT_EQ(Quoted(in, Mode::kStandard), head + sp.standard + tail) << len << " " << pos;
        EXPECT_EQ(Quoted(in, Mode::kCanonical), head + sp.canonical + tail) << len << " " << pos;
      }
    }
  }
}

TEST(JsonWriter, Numbers) {
  std::string out;
  Writer w(out, Mode::kStandard);
  w.BeginArray();
  w.Int(0);
  w.Int(std::numeric_limits<int64_t>::min());
  w.Uint(std::numeric_limits<uint64_t>::max());
  w.Double(0.1);
  w.Double(-2.5);
  w.Double(1e21);
  w.Double(std::nan(""));
  w.Double(std::numeric_limits<double>::infinity());
  w.EndArray();
  // to_chars gives the shortest round-trip text, so 1e21 reads "1e+21". NaN and infinity become
  // null, and each still gets its comma.
  EXPECT_EQ(out, "[0,-9223372036854775808,18446744073709551615,0.1,-2.5,1e+21,null,null]");
}

// This covers empty containers, containers nested in arrays, a value after an empty container, a
// Raw value after a key, and a final member. The expected text shows one comma between siblings
// and none after ':' or '['.
TEST(JsonWriter, NestingAndSeparators) {
  std::string out;
  Writer w(out, Mode::kStandard);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("b");
  w.Raw(R"({"x":1})");
  w.Key("c");
  w.Bool(false);
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[{},[],null],"b":{"x":1},"c":false})");
}

}  // namespace
}  // namespace voxil::json
