#include "utils/normalize.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>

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

// utf8proc_map with the options the library has always normalised with: a form that changed
// by one byte would change the secret every stored password derives.
std::string Utf8procMap(std::string_view s) {
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  EXPECT_GE(n, 0) << s;
  std::string out(reinterpret_cast<const char*>(mapped), n < 0 ? 0 : static_cast<size_t>(n));
  std::free(mapped);
  return out;
}

TEST(NormalizeStringTest, SameBytesAsUtf8procMapForEveryCodePoint) {
  // Every scalar value, 32 neighbours at a time (a run of a script mixes its letters and
  // marks), then sequences whose parts lie too far apart to meet in one run.
  std::string run;
  for (utf8proc_int32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    utf8proc_uint8_t bytes[4];
    run.append(reinterpret_cast<const char*>(bytes),
               static_cast<size_t>(utf8proc_encode_char(c, bytes)));
    if (c % 32 == 31 || c == 0x10ffff) {
      ASSERT_EQ(NormalizeString(run).view(), Utf8procMap(run)) << "code points up to " << c;
      run.clear();
    }
  }
  const std::string sequences[] = {
      "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8",  // Hangul L V T composes to one syllable
      "a\xcc\x81\xcc\xa3 q\xcc\x87\xcc\xa3",   // marks reordered by class, then composed
      "\xef\xb7\xba \xe3\x8d\xbf",             // compatibility expansions, U+FDFA the longest
      "\xe2\x84\xab \xe2\x84\xa6 A\xcc\x8a",   // singletons and their composed forms
  };
  for (const std::string& s : sequences) EXPECT_EQ(NormalizeString(s).view(), Utf8procMap(s)) << s;
}

}  // namespace
}  // namespace voxil::utils
