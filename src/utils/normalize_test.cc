#include "utils/normalize.h"

#include <gtest/gtest.h>

namespace voxil::utils {
namespace {

// Expected forms computed with Python's unicodedata.normalize("NFKC", ...).
TEST(NormalizeStringTest, NFKC) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii 123", "plain ascii 123"},
      {"\xef\xac\x81", "fi"},                            // ﬁ ligature
      {"\xe2\x91\xa0", "1"},                             // circled one
      {"\xe2\x85\xab", "XII"},                           // roman numeral twelve
      {"\xef\xbd\xb6\xef\xbe\x9e", "\xe3\x82\xac"},      // half-width ka + voiced mark
      {"e\xcc\x81", "\xc3\xa9"},                         // e + combining acute
      {"\xc3\x85", "\xc3\x85"},                          // already composed
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL kept
      {"\xef\xbf\xbf", "\xef\xbf\xbf"},                  // noncharacter U+FFFF kept
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeString(c.in), c.out) << c.in;
}

TEST(NormalizeStringTest, IllFormedBytesPassThrough) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xff", "\xff"},
      {"\x80", "\x80"},
      {"pass\xffword", "pass\xffword"},
      {"\xc0\xaf", "\xc0\xaf"},                  // overlong "/"
      {"\xed\xa0\x80", "\xed\xa0\x80"},          // encoded surrogate
      {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},  // beyond U+10FFFF
      {"\xe2\x82", "\xe2\x82"},                  // truncated sequence at the end
      // Runs on both sides of an ill-formed byte are still normalised.
      {"\xef\xac\x81\xfe\xe2\x91\xa0",
       "fi\xfe"
       "1"},
      // A truncated sequence followed by ASCII: the ASCII survives.
      {"\xe2\x82"
       "A\xef\xac\x81",
       "\xe2\x82"
       "Afi"},
      // Composition does not reach across an ill-formed byte.
      {"e\xff\xcc\x81", "e\xff\xcc\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeString(c.in), c.out) << c.in;
}

TEST(NormalizeStringTest, Idempotent) {
  const std::string s = "\xef\xac\x81 x\xff e\xcc\x81 \xe2\x85\xab";
  EXPECT_EQ(NormalizeString(NormalizeString(s)), NormalizeString(s));
}

}  // namespace
}  // namespace voxil::utils
