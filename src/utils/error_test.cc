#include "utils/error.h"

#include <gtest/gtest.h>

#include "utils/errors.h"
#include "utils/known_errors.h"
#include "utils/result.h"

namespace voxil {
namespace {

using utils::ErrorInvalidUUID;
using utils::ErrorNotUnique;

Result<int> FailWith(Error e) { return e; }
Result<int> Passes(Error e) {
  VOXIL_ASSIGN_OR_RETURN(int v, FailWith(std::move(e)));
  return v;
}
Result<void> PassesTwice(Error e) {
  VOXIL_TRY(Passes(std::move(e)));
  return Ok();
}

TEST(VoxilErrorTest, RegisteredValueRendersNameAlone) {
  EXPECT_EQ(ErrorInvalidUUID.Text(), "invalid UUID");
}

TEST(VoxilErrorTest, EmptyDetailsRenderNameAloneAndMatch) {
  Error e = ErrorInvalidUUID.AddDetails("");
  EXPECT_EQ(e.Text(), "invalid UUID");
  EXPECT_TRUE(e.Is(ErrorInvalidUUID));
}

TEST(VoxilErrorTest, DetailsSurviveWrappingAndStillMatch) {
  Result<void> r = PassesTwice(ErrorInvalidUUID.AddDetails("abc"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid UUID : abc");
  EXPECT_TRUE(r.error().Is(ErrorInvalidUUID));
  EXPECT_FALSE(r.error().Is(ErrorNotUnique));
  // Two frames recorded, innermost first.
  ASSERT_EQ(r.error().Frames().size(), 2u);
  EXPECT_NE(std::string(r.error().Frames()[0].function_name()).find("Passes"), std::string::npos);
  EXPECT_NE(std::string(r.error().Frames()[1].function_name()).find("PassesTwice"),
            std::string::npos);
}

TEST(VoxilErrorTest, RegisteredValueIsNotChangedByAddDetails) {
  Error e = ErrorNotUnique.AddDetails("x");
  EXPECT_EQ(e.Text(), "not unique : x");
  EXPECT_EQ(ErrorNotUnique.Text(), "not unique");
}

TEST(VoxilErrorDeathTest, ReAddingDetailsAborts) {
  Error e = ErrorNotUnique.AddDetails("x");
  EXPECT_DEATH((void)e.AddDetails("y"), "Cannot re-add details to an error");
}

TEST(VoxilErrorDeathTest, DuplicateNameStopsStartUp) {
  EXPECT_DEATH((void)NewVoxilError("invalid UUID"), "Duplicate error: invalid UUID");
}

TEST(VoxilErrorTest, StartUpRegistersUtilsNames) {
  for (const char* name : {"invalid JWT", "invalid auth challenge", "invalid UUID",
                           "invalid UUID in slice", "not unique"}) {
    EXPECT_TRUE(utils::knownErrors->Has(name)) << name;
  }
}

TEST(APIErrorTest, Rendering) {
  struct Case {
    APIError e;
    std::string want;
  } cases[] = {
      {{404, "", "", "", ""}, "API Error: status: 404"},
      {{-1, "", "", "", ""}, "API Error: status: -1"},
      {{0, "NETWORK_ERROR", "", "dial tcp: refused", ""},
       "API Error: status: 0; code: NETWORK_ERROR; details: dial tcp: refused"},
      {{404, "NOT_FOUND", "e1", "no such user", R"({"x":1})"},
       R"(API Error: status: 404; code: NOT_FOUND; id: e1; details: no such user; raw: {"x":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.e).Text(), c.want);
}

// A long body shows only its first 4 KiB in the text, with its whole length; the record keeps
// the whole body.
// The body, and the code, id and detail read from it, are each cut on their own in the text;
// the values stay whole.
TEST(APIErrorTest, ALongPartIsCutInTheTextOnly) {
  const std::string head = "API Error: status: 500; code: UNKNOWN; raw: ";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string longPart = std::string(4094, 'x') + euro + "tail";
  const std::string cutPart = std::string(4094, 'x') + "... [cut: 4101 bytes in all]";
  auto raw = [](std::string body) { return APIError{500, "UNKNOWN", "", "", std::move(body)}; };
  struct Case {
    const char* name;
    APIError error;
    std::string text;
  } cases[] = {
      {"raw exactly at the bound", raw(std::string(4096, 'a')), head + std::string(4096, 'a')},
      {"raw one byte more", raw(std::string(4097, 'b')),
       head + std::string(4096, 'b') + "... [cut: 4097 bytes in all]"},
      {"raw of 2.9 MB", raw(std::string(2'900'000, 'c')),
       head + std::string(4096, 'c') + "... [cut: 2900000 bytes in all]"},
      {"a character across the cut", raw(std::string(4094, 'd') + euro + "tail"),
       head + std::string(4094, 'd') + "... [cut: 4101 bytes in all]"},
      {"a character ending at the cut", raw(std::string(4093, 'e') + euro + "tail"),
       head + std::string(4093, 'e') + euro + "... [cut: 4100 bytes in all]"},
      {"a four-byte character across the cut, three of its bytes before it",
       raw(std::string(4093, 'x') + "\xF0\x9F\x98\x80" + "more text"),
       head + std::string(4093, 'x') + "... [cut: 4106 bytes in all]"},
      {"bytes that are no UTF-8", raw(std::string(4100, '\x80')),
       head + std::string(4096, '\x80') + "... [cut: 4100 bytes in all]"},
      {"code", {400, longPart, "", "", ""}, "API Error: status: 400; code: " + cutPart},
      {"id", {400, "C", longPart, "", ""}, "API Error: status: 400; code: C; id: " + cutPart},
      {"detail of 30 MB",
       {400, "C", "i", std::string(30'000'000, 'd'), "{}"},
       "API Error: status: 400; code: C; id: i; details: " + std::string(4096, 'd') +
           "... [cut: 30000000 bytes in all]; raw: {}"},
      {"every part cut, each on its own",
       {400, longPart, longPart, longPart, longPart},
       "API Error: status: 400; code: " + cutPart + "; id: " + cutPart + "; details: " + cutPart +
           "; raw: " + cutPart},
      {"every part at the bound",
       {400, std::string(4096, 'c'), std::string(4096, 'i'), std::string(4096, 'd'), ""},
       "API Error: status: 400; code: " + std::string(4096, 'c') +
           "; id: " + std::string(4096, 'i') + "; details: " + std::string(4096, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.error;
    EXPECT_EQ(e.Text(), c.text);
    const APIError* kept = e.Wrap().AsAPIError();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Code, c.error.Code);
    EXPECT_EQ(kept->Id, c.error.Id);
    EXPECT_EQ(kept->Details, c.error.Details);
    EXPECT_EQ(kept->Raw, c.error.Raw);
  }
}

TEST(APIErrorTest, MatchesOnStatusAndCodeOnly) {
  Error a = APIError{403, "NOT_AUTHENTICATED", "id1", "d1", "r1"};
  Error b = APIError{403, "NOT_AUTHENTICATED", "id2", "d2", "r2"};
  Error c = APIError{401, "NOT_AUTHENTICATED", "", "", ""};
  EXPECT_TRUE(a.Wrap().Is(b));
  EXPECT_FALSE(a.Is(c));
}

TEST(ErrorKindsTest, KindsNeverMatchEachOther) {
  Error api = APIError{0, "invalid UUID", "", "", ""};
  Error plain = Error::Plain("invalid UUID");
  EXPECT_FALSE(ErrorInvalidUUID.Is(api));
  EXPECT_FALSE(api.Is(ErrorInvalidUUID));
  EXPECT_FALSE(plain.Is(ErrorInvalidUUID));
  EXPECT_FALSE(ErrorInvalidUUID.Is(plain));
}

TEST(ErrorKindsTest, PlainErrorsMatchOnlyThemselvesCodeErrorsByMessage) {
  Error p1 = Error::Plain("boom");
  Error p2 = Error::Plain("boom");
  EXPECT_TRUE(p1.Wrap().Is(p1));
  EXPECT_FALSE(p1.Is(p2));
  Error c1 = Error::Code("SIGCHAIN_FORKED_1");
  Error c2 = Error::Code("SIGCHAIN_FORKED_1");
  EXPECT_TRUE(c1.Wrap().Is(c2));
  EXPECT_FALSE(c1.Is(Error::Code("SIGCHAIN_FORKED_2")));
}

}  // namespace
}  // namespace voxil
