#include "utils/base64.h"

#include <gtest/gtest.h>

namespace voxil::utils {
namespace {

TEST(Base64Test, EncodesKnownVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(plain)), enc);
    auto d = Base64Decode(enc);
    ASSERT_TRUE(d.ok()) << enc;
    EXPECT_EQ(AsText(*d), plain);
  }
}

TEST(Base64Test, PaddedAndUnpaddedDecodeToTheSameBytes) {
  auto padded = Base64DecodeString("Zm9vYmE=");
  auto unpadded = Base64DecodeString("Zm9vYmE");
  ASSERT_TRUE(padded.ok());
  ASSERT_TRUE(unpadded.ok());
  EXPECT_EQ(*padded, *unpadded);
}

TEST(Base64Test, RefusesMalformedText) {
  for (const char* bad : {"Zm9vYmE", "Zm9vY===", "Zg=", "Zg===", "Z===", "Zm9v!A==", "Zm=v",
                          "=Zm9", "Zm9vYg==Zm9v", " Zm9v", "Zm9v\n"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
  EXPECT_FALSE(Base64DecodeString("Zm9vYg=").ok());  // wrong number of "="
  EXPECT_FALSE(Base64DecodeUnpadded("Zm9vY").ok());   // a length that leaves a gap
  EXPECT_EQ(Base64Decode("Zm9v!A==").error().Text(), "illegal base64 data at input byte 4");
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    ByteView part(all.data(), n);
    auto d = Base64Decode(Base64Encode(part));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, Bytes(part.begin(), part.end()));
  }
}

}  // namespace
}  // namespace voxil::utils
