/*
 * Tests a private key's BSON value: it is written as a string value (type 0x02) holding the key's
 * DER, reads back to the same key, and each malformed input is refused with a fixed error.
 */
#include <gtest/gtest.h>

#include <string>

#include "asymkey/errors.h"
#include "asymkey/private_key.h"
#include "asymkey/test_keys.h"
#include "utils/base64.h"

namespace voxil::asymkey {
namespace {

Bytes FromB64(std::string_view s) { return utils::Base64Decode(s).value(); }

// Four bytes, lowest first; a negative number goes through uint32_t, so -5 becomes FB FF FF FF.
Bytes Int32LE(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// A BSON string value holding `text` as it stands.
Bytes StringValue(std::string_view text) {
  // The announced length counts the closing NUL, so StringValue("") is 01 00 00 00 followed by one
  // 0 byte.
  Bytes out = Int32LE(static_cast<int32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

TEST(BSONValueTest, WritesTheDERAsALatin1String) {
  auto key = PrivateKeyFromB64(test_keys::kKeyA).value();
  BSONValue v = key->MarshalBSONValue();
  EXPECT_EQ(v.type, 0x02);
  EXPECT_EQ(Bytes(v.bytes.begin(), v.bytes.end()), FromB64(test_keys::kKeyABSONValue));
}

TEST(BSONValueTest, ReadsBackTheSameKey) {
  auto key = PrivateKeyFromB64(test_keys::kKeyA).value();
  BSONValue v = key->MarshalBSONValue();
  auto back = UnmarshalBSONValue(v.type, v.bytes);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ((*back)->ToB64(), test_keys::kKeyA);
}

TEST(BSONValueTest, RefusesBadValuesInOrder) {
  Bytes good = FromB64(test_keys::kKeyABSONValue);
  Bytes announcedTooMuch = good;
  // Raises the lowest length byte by one, so the value announces one byte more than it holds.
  announcedTooMuch[0] += 1;
  Bytes noTerminator = good;
  noTerminator.back() = 'x';
  Bytes zero = Int32LE(0);
  zero.push_back(0);
  Bytes negative = Int32LE(-5);
  // Eight zero bytes follow the length, so the value is long enough and only the negative length
  // can fail it.
  negative.insert(negative.end(), 8, 0);
  // "type checked first" pairs a binary type with no bytes and still expects the type error, so
  // the type is tested before the length; a null error marks a plain error, and the "above U+00FF"
  // offset counts within the text, after the length.
  struct Case {
    std::string name;
    uint8_t type;
    Bytes bytes;
    const Error* error;  // null: not a registered asymkey error
    std::string text;
  } cases[] = {
      {"binary type", 0x05, good, &ErrorUnmarshalBSONValueInvalidType,
       "Cannot unmarshal, type is not String"},
      {"type checked first", 0x05, {}, &ErrorUnmarshalBSONValueInvalidType, ""},
      {"no bytes",
       0x02,
       {},
       &ErrorUnmarshalBSONValueTooShort,
       "Cannot unmarshal, not enough bytes"},
      {"three bytes", 0x02, {1, 0, 0}, &ErrorUnmarshalBSONValueTooShort, ""},
      {"announced zero", 0x02, zero, &ErrorUnmarshalBSONValueTooShort, ""},
      {"announced negative", 0x02, negative, &ErrorUnmarshalBSONValueTooShort, ""},
      {"announced beyond", 0x02, announcedTooMuch, &ErrorUnmarshalBSONValueTooShort, ""},
      {"no terminator", 0x02, noTerminator, &ErrorUnmarshalBSONValueTooShort, ""},
      {"above U+00FF", 0x02, StringValue("0\xC4\x80"), nullptr,
       "ISO-8859-1: character above U+00FF at byte 1"},
      {"not a key", 0x02, StringValue("not a key"), nullptr, ""},
      {"empty string", 0x02, StringValue(""), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = UnmarshalBSONValue(c.type, c.bytes);
    ASSERT_FALSE(r.ok());
    if (c.error != nullptr) {
      EXPECT_TRUE(r.error().Is(*c.error));
    }
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }
}

}  // namespace
}  // namespace voxil::asymkey
