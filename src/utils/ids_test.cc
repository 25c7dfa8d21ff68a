#include "utils/ids.h"

#include <gtest/gtest.h>

#include <set>

#include "utils/errors.h"

namespace voxil::utils {
namespace {

TEST(IsUUIDTest, Cases) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"00000000-0000-1000-8000-000000000000", true},
      {"ffffffff-ffff-5fff-bfff-ffffffffffff", true},
      {"00000000-0000-0000-0000-000000000000", false},  // nil
      {"123e4567-e89b-02d3-a456-426614174000", false},  // version 0
      {"123e4567-e89b-62d3-a456-426614174000", false},  // version 6
      {"123e4567-e89b-12d3-c456-426614174000", false},  // variant c
      {"123e4567-e89b-12d3-7456-426614174000", false},  // variant 7
      {"123E4567-E89B-12D3-A456-426614174000", false},  // uppercase
      {"123e4567-e89b-12d3-a456-426614174000\n", false},
      {"\n123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {std::string("123e4567-e89b-12d3-a456-426614174000\0", 37), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUUID(c.text), c.valid) << c.text;
    EXPECT_EQ(CheckUUID(c.text).ok(), c.valid) << c.text;
  }
}

TEST(CheckUUIDTest, ErrorCarriesValue) {
  auto r = CheckUUID("not-a-uuid");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorInvalidUUID));
  EXPECT_EQ(r.error().Text(), "invalid UUID : not-a-uuid");
  EXPECT_FALSE(r.error().Frames().empty());
}

TEST(CheckUUIDSliceTest, ReportsFirstBadElement) {
  EXPECT_TRUE(CheckUUIDSlice({}).ok());
  EXPECT_TRUE(CheckUUIDSlice({"123e4567-e89b-12d3-a456-426614174000"}).ok());
  auto r = CheckUUIDSlice({"123e4567-e89b-12d3-a456-426614174000", "bad1", "bad2"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorInvalidUUIDSlice));
  EXPECT_FALSE(r.error().Is(ErrorInvalidUUID));
  EXPECT_EQ(r.error().Text(), "invalid UUID in slice : bad1");
}

// Expected forms computed with Python's base64 module.
TEST(B64UUIDTest, KnownAnswers) {
  struct Case {
    const char* uuid;
    const char* s22;
  };
  const Case cases[] = {
      {"00000000-0000-4000-8000-000000000000", "AAAAAAAAQACAAAAAAAAAAA"},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", "%%%%%%%%T%+%%%%%%%%%%w"},
      {"123e4567-e89b-12d3-a456-426614174000", "Ej5FZ+ibEtOkVkJmFBdAAA"},
      {"fbff3fbe-0000-5000-9fbf-fbfffbfffbff", "+%8%vgAAUACfv%v%+%%7%w"},
  };
  for (const auto& c : cases) {
    auto enc = B64UUID(c.uuid);
    ASSERT_TRUE(enc.ok()) << c.uuid;
    EXPECT_EQ(*enc, c.s22);
    EXPECT_TRUE(IsB64UUID(*enc));
    auto dec = UnB64UUID(c.s22);
    ASSERT_TRUE(dec.ok()) << c.s22;
    EXPECT_EQ(*dec, c.uuid);
  }
}

TEST(B64UUIDTest, UppercaseIsLoweredFirst) {
  auto enc = B64UUID("123E4567-E89B-12D3-A456-426614174000");
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(*enc, "Ej5FZ+ibEtOkVkJmFBdAAA");
  EXPECT_EQ(*UnB64UUID(*enc), "123e4567-e89b-12d3-a456-426614174000");
}

TEST(B64UUIDTest, RefusalIsWrappedWithItsFrame) {
  for (const char* bad : {"", "nope", "00000000-0000-0000-0000-000000000000",
                          "123e4567-e89b-12d3-a456-426614174000\n"}) {
    auto r = B64UUID(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "invalid UUID");
    EXPECT_FALSE(r.error().Is(ErrorInvalidUUID));
    EXPECT_FALSE(r.error().Frames().empty());
  }
}

TEST(UnB64UUIDTest, Refusals) {
  const char* cases[] = {
      "AAAAAAAAAAAAAAAAAAAAAA",   // version 0, variant 0
      "AAAAAAAAQAAAAAAAAAAAAA",   // version 4, variant 0
      "AAAAAAAAQACAAAAAAAAAA",    // 21 characters
      "AAAAAAAAQACAAAAAAAAAAAA",  // 23 characters
      "AAAAAAAAQACAAAAAAAAA/A",   // "/" is written "%"
      "AAAAAAAAQACAAAAAAAAAA=",   // no padding in the form
      "AAAAAAAAQACAAAAAAAAAA-",  "AAAAAAAAQACAAAAAAAAAAA\n", "",
  };
  for (const char* s : cases) {
    auto r = UnB64UUID(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error().Text(), "invalid UUID") << s;
    EXPECT_FALSE(r.error().Is(ErrorInvalidUUID));
    EXPECT_FALSE(r.error().Frames().empty()) << s;
  }
}

TEST(UnB64UUIDTest, IgnoresUnusedLowBitsOfLastCharacter) {
  // "B" sets only the low bits beyond the 128 encoded ones.
  auto r = UnB64UUID("AAAAAAAAQACAAAAAAAAAAB");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "00000000-0000-4000-8000-000000000000");
}

TEST(S64Test, Conversions) {
  EXPECT_EQ(S64toB64(""), "");
  EXPECT_EQ(S64toB64("AAAAAAAAQACAAAAAAAAAAA"), "AAAAAAAAQACAAAAAAAAAAA==");
  EXPECT_EQ(S64toB64("a%b"), "a/b=");
  EXPECT_EQ(S64toB64("ab"), "ab==");
  EXPECT_EQ(S64toB64("abcd"), "abcd");
  EXPECT_EQ(S64toB64("abcde"), "abcde===");  // the alphabet and length are the decoder's job
  EXPECT_EQ(B64toS64("a/b/=="), "a%b%");
  EXPECT_EQ(B64toS64(""), "");
}

TEST(CheckValidJWTTest, Cases) {
  struct Case {
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-nature", true},
      {"a.b.", true},  // unsigned token
      {"A-_.0.z", true},
      {".b.c", false},
      {"a..c", false},
      {"a.b", false},
      {"a.b.c.d", false},
      {"a.b c.d", false},
      {"a b.c.d", false},
      {"a.b.c\n", false},
      {"a.b.c=", false},
      {"a.b+.c", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = CheckValidJWT(c.token);
    EXPECT_EQ(r.ok(), c.valid) << c.token;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().Is(ErrorInvalidJWT));
      EXPECT_EQ(r.error().Text().rfind("invalid JWT", 0), 0u) << c.token;
    }
  }
}

TEST(CheckValidJWTTest, DetailsNeverRepeatTheSignature) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid JWT"},  // empty details render as the name alone
      {"a.b", "invalid JWT : a.b"},
      {"hdr.payload.s3cret\n", "invalid JWT : hdr.payload.[signature redacted]"},
      {"a.b.c.d", "invalid JWT : a.b.[signature redacted]"},
      {"a..s3cret ", "invalid JWT : a..[signature redacted]"},
  };
  for (const auto& [token, text] : cases) {
    auto r = CheckValidJWT(token);
    ASSERT_FALSE(r.ok()) << token;
    EXPECT_EQ(r.error().Text(), text);
  }
}

TEST(CheckValidAuthChallengeTest, Cases) {
  struct Case {
    std::string challenge;
    bool valid;
  };
  const Case cases[] = {
      {"DRAVN-AUTH-123e4567-e89b-12d3-a456-426614174000", true},
      {"dravn-auth-123e4567-e89b-12d3-a456-426614174000", false},
      {"DRAVN-AUTH-123E4567-E89B-12D3-A456-426614174000", false},
      {"DRAVN-AUTH-123e4567-e89b-62d3-a456-426614174000", false},
      {"DRAVN-AUTH-123e4567-e89b-12d3-a456-426614174000\n", false},
      {" DRAVN-AUTH-123e4567-e89b-12d3-a456-426614174000", false},
      {"XDRAVN-AUTH-123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-426614174000", false},
      {"DRAVN-AUTH-", false},
  };
  for (const auto& c : cases) {
    auto r = CheckValidAuthChallenge(c.challenge);
    EXPECT_EQ(r.ok(), c.valid) << c.challenge;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().Is(ErrorInvalidAuthChallenge));
      EXPECT_EQ(r.error().Text(), "invalid auth challenge : " + c.challenge);
    }
  }
}

TEST(NewUUIDTest, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUUID();
    ASSERT_TRUE(IsUUID(id)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace voxil::utils
