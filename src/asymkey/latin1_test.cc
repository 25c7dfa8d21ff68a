/*
 * Tests the ISO-8859-1 converter: known pairs in both directions together with the length
 * function, a round trip of all 256 byte values, and the exact error text, with its byte offset,
 * for each kind of bad input.
 */
#include "asymkey/latin1.h"

#include <gtest/gtest.h>

#include <string>

namespace voxil::asymkey {
namespace {

std::string Str(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

TEST(Latin1Test, EncodesEachByteAsItsCharacter) {
  struct Case {
    std::string latin1;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {std::string("\x00", 1), std::string("\x00", 1)},  // NULs are characters too
      {"A\x7F", "A\x7F"},
      {"\x80", "\xC2\x80"},
      {"\xBF\xC0", "\xC2\xBF\xC3\x80"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
  };
  // Each case checks the encoding, its precomputed length and the decoding back, so one table
  // covers all three functions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Str(Latin1ToUtf8(AsBytes(c.latin1))), c.utf8);
    EXPECT_EQ(Latin1ToUtf8Len(AsBytes(c.latin1)), c.utf8.size());
    auto back = Utf8ToLatin1(c.utf8);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(Str(*back), c.latin1);
  }
}

TEST(Latin1Test, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  SecureBytes text = Latin1ToUtf8(all);
  // The 128 bytes below 0x80 take one byte each and the 128 from 0x80 up take two: 384.
  EXPECT_EQ(text.size(), 128u + 2 * 128u);
  auto back = Utf8ToLatin1(AsText(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Bytes(back->begin(), back->end()), all);
}

TEST(Latin1Test, RefusesCharactersOutsideLatin1AndIllFormedText) {
  struct Case {
    std::string utf8;
    std::string_view error;
  } cases[] = {
      {"ab\xC4\x80", "ISO-8859-1: character above U+00FF at byte 2"},    // U+0100
      {"\xDF\xBF", "ISO-8859-1: character above U+00FF at byte 0"},      // U+07FF
      {"\xE2\x82\xAC", "ISO-8859-1: character above U+00FF at byte 0"},  // euro sign
      {"\xF0\x9F\x98\x80", "ISO-8859-1: character above U+00FF at byte 0"},
      {"a\xC3", "ISO-8859-1: ill-formed UTF-8 at byte 1"},             // cut short
      {"\xC3\x41", "ISO-8859-1: ill-formed UTF-8 at byte 0"},          // bad continuation
      {"\x80", "ISO-8859-1: ill-formed UTF-8 at byte 0"},              // lone continuation
      {"\xC0\x80", "ISO-8859-1: ill-formed UTF-8 at byte 0"},          // overlong NUL
      {"\xC1\xBF", "ISO-8859-1: ill-formed UTF-8 at byte 0"},          // overlong 0x7F
      {"\xE0\x82\xA9", "ISO-8859-1: ill-formed UTF-8 at byte 0"},      // overlong
      {"\xED\xA0\x80", "ISO-8859-1: ill-formed UTF-8 at byte 0"},      // surrogate
      {"\xF4\x90\x80\x80", "ISO-8859-1: ill-formed UTF-8 at byte 0"},  // above U+10FFFF
      {"\xFF", "ISO-8859-1: ill-formed UTF-8 at byte 0"},
  };
  // Well-formedness is checked before the range, so "\xF4\x90\x80\x80" reports ill-formed rather
  // than above U+00FF, and each offset is the start of the sequence at fault, such as 2 after
  // "ab".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = Utf8ToLatin1(c.utf8);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace voxil::asymkey
