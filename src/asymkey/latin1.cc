/*
 * Converts between ISO-8859-1 bytes and UTF-8: each byte becomes one or two UTF-8 bytes, and
 * decoding validates every sequence with SequenceLength before accepting only the forms up to
 * U+00FF.
 */
#include "asymkey/latin1.h"

#include <string>

namespace voxil::asymkey {

size_t Latin1ToUtf8Len(ByteView latin1) {
  size_t n = latin1.size();
  // b >> 7 is 1 exactly for bytes from 0x80, each of which needs a second byte: "\xE9t\xE9" gives
  // 3 + 2 = 5.
  for (uint8_t b : latin1) n += b >> 7;
  return n;
}

SecureBytes Latin1ToUtf8(ByteView latin1) {
  SecureBytes out;
  out.reserve(Latin1ToUtf8Len(latin1));
  for (uint8_t b : latin1) {
    if (b < 0x80) {
      out.push_back(b);
    } else {
      // For 0xE9 this writes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<uint8_t>(0xC0 | (b >> 6)));
      out.push_back(static_cast<uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (RFC 3629 table), or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    // A continuation past the end counts as missing, so a sequence cut short gives 0.
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  uint8_t b = at(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
  if (b == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (b >= 0xE1 && b <= 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (b == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  // Leads 0x80..0xC1 and 0xF5..0xFF end here: lone continuations, overlong two-byte forms and
  // values above U+10FFFF.
  return 0;
}

}  // namespace

Result<SecureBytes> Utf8ToLatin1(std::string_view utf8) {
  SecureBytes out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t len = SequenceLength(utf8, i);
    if (len == 0) {
      return Error::Plain("ISO-8859-1: ill-formed UTF-8 at byte " + std::to_string(i));
    }
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    // Only U+0000..U+00FF exist in ISO-8859-1: one byte, or two with lead 0xC2 / 0xC3.
    if (len > 2 || (len == 2 && b > 0xC3)) {
      return Error::Plain("ISO-8859-1: character above U+00FF at byte " + std::to_string(i));
    }
    if (len == 1) {
      out.push_back(b);
    } else {
      // Truncating to uint8_t keeps only the lead's low two bits, shifted up: 0xC3 0xA9 gives 0xC0
      // | 0x29 = 0xE9.
      out.push_back(static_cast<uint8_t>((b << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F)));
    }
    i += len;
  }
  return out;
}

}  // namespace voxil::asymkey
