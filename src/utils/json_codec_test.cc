/*
 * Tests for the JSON codec declared in utils/json.h. They build records with kJsonFields tuples
 * covering every built-in codec, encode them with EncodeJson or EncodeCanonicalJson and compare
 * exact bytes, or decode text and check fields and failures. The fixture types are shared across
 * tests: Inner is nested inside Rec, Opt and the C-prefixed transaction types. Decoding tests use
 * DecodeJson on fresh records, DecodeJsonInto on existing values, and DecodeValue on a Document
 * the test keeps alive.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/json.h"

namespace voxil::json {
namespace {

// N is kOptional, so an Inner with N == 0 is written without "n", as in "ptr":{"id":"p"} below;
// operator== lets EXPECT_EQ compare whole Inner values and vectors of them.
struct Inner {
  std::string Id;
  int64_t N = 0;
  static constexpr auto kJsonFields =
      std::tuple{Field("Id", "id", &Inner::Id), Field("N", "n", &Inner::N, kOptional)};
  bool operator==(const Inner&) const = default;
};

// One member per built-in codec kind. PathId is kNeverSent, so it is read but never written, and
// DeviceId's empty key makes it travel under its field name "DeviceId".
struct Rec {
  std::string PathId;
  std::string Zeta;
  std::string Alpha;
  std::string Note;
  std::string DeviceId;
  bool Flag = false;
  int32_t Small = 0;
  uint64_t Big = 0;
  double Ratio = 0;
  Time When{};
  std::vector<std::string> List;
  std::optional<std::vector<std::string>> MaybeList;
  std::map<std::string, int> Counts;
  // A pointer to const still decodes: the codec builds a fresh non-const Inner and stores it in
  // the pointer.
  std::shared_ptr<const Inner> Ptr;
  std::optional<Inner> Opt;
  std::vector<Inner> Items;
  static constexpr auto kJsonFields = std::tuple{
      Field("PathId", "path_id", &Rec::PathId, kNeverSent),
      Field("Zeta", "zeta", &Rec::Zeta),
      Field("Alpha", "alpha", &Rec::Alpha),
      Field("Note", "note", &Rec::Note, kOptional),
      Field("DeviceId", "", &Rec::DeviceId),
      Field("Flag", "flag", &Rec::Flag, kOptional),
      Field("Small", "small", &Rec::Small, kOptional),
      Field("Big", "big", &Rec::Big, kOptional),
      Field("Ratio", "ratio", &Rec::Ratio, kOptional),
      Field("When", "when", &Rec::When, kOptional),
      Field("List", "list", &Rec::List),
      Field("MaybeList", "maybe_list", &Rec::MaybeList),
      Field("Counts", "counts", &Rec::Counts),
      Field("Ptr", "ptr", &Rec::Ptr),
      Field("Opt", "opt", &Rec::Opt, kOptional),
      Field("Items", "items", &Rec::Items, kOptional),
  };
};

// Every member is kOptional, so each is dropped only while nullopt, null or an empty map; an
// optional holding an empty vector counts as present.
struct Opt {
  std::optional<std::vector<int>> List;
  std::shared_ptr<Inner> Ptr;
  std::map<std::string, std::string> Map;
  static constexpr auto kJsonFields = std::tuple{Field("List", "list", &Opt::List, kOptional),
                                                 Field("Ptr", "ptr", &Opt::Ptr, kOptional),
                                                 Field("Map", "map", &Opt::Map, kOptional)};
};

// Empty keys mean each member is written and read under its field name; the range checks come from
// each member type's numeric_limits.
struct Ints {
  int8_t I8 = 0;
  uint8_t U8 = 0;
  int64_t I64 = 0;
  static constexpr auto kJsonFields = std::tuple{
      Field("I8", "", &Ints::I8), Field("U8", "", &Ints::U8), Field("I64", "", &Ints::I64)};
};

// A string_view member that decoding points into the parsed text, so it is valid only while that
// text and its Document live.
struct View {
  std::string_view S;
  static constexpr auto kJsonFields = std::tuple{Field("S", "s", &View::S)};
};

// All kOptional members are zero or empty and so missing; a plain vector still writes [], while
// the empty optional vector and null pointer write null.
TEST(JsonEncode, EmptyRecordWritesEveryNonOptionalMemberInDeclarationOrder) {
  Rec r;
  r.PathId = "never";
  EXPECT_EQ(EncodeJson(r),
            R"({"zeta":"","alpha":"","DeviceId":"","list":[],"maybe_list":null,"counts":{},)"
            R"("ptr":null})");
}

TEST(JsonEncode, FullRecord) {
  Rec r;
  r.Zeta = "z";
  r.Alpha = "a<b>&c";
  r.Note = "n";
  r.DeviceId = "dev";
  r.Flag = true;
  r.Small = -7;
  // The unsigned maximum is written through the unsigned writer, so it is not wrapped to -1.
  r.Big = 18446744073709551615u;
  r.Ratio = 0.5;
  // The expected text shows the 120 ms fraction written as .12, with its trailing zero dropped.
  r.When = Time(std::chrono::seconds(1700000000) + std::chrono::milliseconds(120));
  r.List = {"x", "y"};
  r.MaybeList = std::vector<std::string>{};
  // Map keys come out in unsigned byte order: "B" (0x42) before "a" (0x61) before "b", with the
  // two-byte key last because its first byte is 0xC3.
  r.Counts = {{"b", 2}, {"B", 3}, {"a", 1}, {"\xC3\xA9", 4}};
  r.Ptr = std::make_shared<Inner>(Inner{"p", 0});
  r.Opt = Inner{"o", 5};
  r.Items = {Inner{"i", 1}};
  EXPECT_EQ(EncodeJson(r),
            R"({"zeta":"z","alpha":"a\u003cb\u003e\u0026c","note":"n","DeviceId":"dev",)"
            R"("flag":true,"small":-7,"big":18446744073709551615,"ratio":0.5,)"
            R"("when":"2023-11-14T22:13:20.12Z","list":["x","y"],"maybe_list":[],)"
            R"("counts":{"B":3,"a":1,"b":2,"é":4},"ptr":{"id":"p"},"opt":{"id":"o","n":5},)"
            R"("items":[{"id":"i","n":1}]})");
}

TEST(JsonEncode, OptionalMembersLeftOutOnlyWhenEmpty) {
  Opt o;
  EXPECT_EQ(EncodeJson(o), "{}");
  o.List = std::vector<int>{};  // present but empty is not absent
  EXPECT_EQ(EncodeJson(o), R"({"list":[]})");
  o.Map["k"] = "";
  EXPECT_EQ(EncodeJson(o), R"({"list":[],"map":{"k":""}})");
}

TEST(JsonEncode, TopLevelContainers) {
  // A top-level map is sorted by key even in standard mode, because std::map keeps that order.
  EXPECT_EQ(EncodeJson(std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}}),
            R"({"a":"2","z":"1"})");
  EXPECT_EQ(EncodeJson(std::vector<int64_t>{}), "[]");
  EXPECT_EQ(EncodeJson(std::optional<std::vector<int64_t>>{}), "null");
  EXPECT_EQ(EncodeJson(std::shared_ptr<const Inner>{}), "null");
  EXPECT_EQ(EncodeJson(std::vector<std::vector<int>>{{}, {1}, {2, 3}}), "[[],[1],[2,3]]");
}

// A record shaped like a signed transaction, hashed in canonical form.
struct CSigner {
  std::string User, DeviceId;
  static constexpr auto kJsonFields = std::tuple{
      Field("User", "user", &CSigner::User), Field("DeviceId", "device_id", &CSigner::DeviceId)};
};
struct CDevice {
  std::string Id;
  static constexpr auto kJsonFields = std::tuple{Field("Id", "id", &CDevice::Id)};
};
struct COperation {
  std::string Type;
  std::shared_ptr<CDevice> Device;
  std::optional<std::vector<std::string>> Members;
  static constexpr auto kJsonFields =
      std::tuple{Field("Type", "type", &COperation::Type),
                 Field("Device", "device", &COperation::Device, kOptional),
                 Field("Members", "members", &COperation::Members, kOptional)};
};
struct CTransaction {
  CSigner Signer;
  int64_t Position = 0;
  std::string PreviousHash;
  int64_t CreatedAt = 0, ExpireAt = 0;
  COperation Operation;
  static constexpr auto kJsonFields =
      std::tuple{Field("Signer", "signer", &CTransaction::Signer),
                 Field("Position", "position", &CTransaction::Position),
                 Field("PreviousHash", "previous_hash", &CTransaction::PreviousHash),
                 Field("CreatedAt", "created_at", &CTransaction::CreatedAt),
                 Field("ExpireAt", "expire_at", &CTransaction::ExpireAt),
                 Field("Operation", "operation", &CTransaction::Operation)};
};

// Turns each pair of hex digits into one byte; a lone trailing digit is ignored because the loop
// needs i + 1 < size.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The canonical bytes are compared with the output of the Python call shown in the comment below,
// so nested keys are sorted at every level and no HTML escaping is applied.
TEST(JsonCanonical, MatchesIndependentEncoder) {
  CTransaction t;
  t.Signer = {"self", "d\xC3\xA9v<>&\xE2\x80\xA8\xE2\x80\xA9\"\\/"};
  t.Position = -42;
  t.CreatedAt = 1700000000;
  t.Operation.Type = "members";
  t.Operation.Members =
      std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC", "a\"b", "\xF0\x9F\x98\x80", ""};
  // python3: json.dumps(tx, sort_keys=True, separators=(',',':'), ensure_ascii=False)
  EXPECT_EQ(EncodeCanonicalJson(t),
            FromHex("7b22637265617465645f6174223a313730303030303030302c226578706972655f6174223a"
                    "302c226f7065726174696f6e223a7b226d656d62657273223a5b22e697a5e69cac222c2261"
                    "5c2262222c22f09f9880222c22225d2c2274797065223a226d656d62657273227d2c22706f"
                    "736974696f6e223a2d34322c2270726576696f75735f68617368223a22222c227369676e65"
                    "72223a7b226465766963655f6964223a2264c3a9763c3e26e280a8e280a95c225c5c2f222c"
                    "2275736572223a2273656c66227d7d"));
}

// The optional members are omitted while absent, but an engaged optional holding an empty vector
// is written as [].
TEST(JsonCanonical, AbsentOptionalsLeftOutEmptyListKept) {
  CTransaction t;
  t.Operation.Type = "creation";
  t.Operation.Device = std::make_shared<CDevice>(CDevice{"x"});
  EXPECT_EQ(EncodeCanonicalJson(t),
            R"({"created_at":0,"expire_at":0,"operation":{"device":{"id":"x"},"type":"creation"},)"
            R"("position":0,"previous_hash":"","signer":{"device_id":"","user":""}})");
  t.Operation.Device = nullptr;
  t.Operation.Members = std::vector<std::string>{};
  EXPECT_EQ(EncodeCanonicalJson(t.Operation), R"({"members":[],"type":"creation"})");
  // The standard form keeps declaration order.
  EXPECT_EQ(EncodeJson(t.Operation), R"({"type":"creation","members":[]})");
}

TEST(JsonCanonical, ControlCharactersHandWritten) {
  CDevice d{std::string("\x00\x01\b\t\n\x0b\f\r\x1a\x1f\x7f", 11)};
  EXPECT_EQ(EncodeCanonicalJson(d),
            "{\"id\":\"\\u0000\\u0001\\b\\t\\n\\u000B\\f\\r\\u001A\\u001F\x7f\"}");
  EXPECT_EQ(EncodeJson(d),
            "{\"id\":\"\\u0000\\u0001\\u0008\\t\\n\\u000b\\u000c\\r\\u001a\\u001f\x7f\"}");
}

// ---- reading ----

TEST(JsonDecode, FullRecordRoundTrip) {
  // 23:13:20.5+01:00 is the same instant as 22:13:20.5Z, which is why When equals 1700000000 s
  // plus 500 ms; the null item decodes as a default Inner.
  std::string text =
      R"({"path_id":"p","zeta":"z","alpha":"a<>","note":"n","DeviceId":"d","flag":true,)"
      R"("small":-2147483648,"big":18446744073709551615,"ratio":-1.5e3,)"
      R"("when":"2023-11-14T23:13:20.5+01:00","list":["x"],"maybe_list":[],"counts":{"a":1},)"
      R"("ptr":{"id":"q"},"opt":{"id":"o","n":5},"items":[{"id":"i"},null]})";
  auto r = DecodeJson<Rec>(text);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->PathId, "p");  // never sent, still read
  EXPECT_EQ(r->Alpha, "a<>");
  EXPECT_EQ(r->DeviceId, "d");
  EXPECT_TRUE(r->Flag);
  EXPECT_EQ(r->Small, INT32_MIN);
  EXPECT_EQ(r->Big, UINT64_MAX);
  EXPECT_EQ(r->Ratio, -1500.0);
  EXPECT_EQ(r->When, Time(std::chrono::seconds(1700000000) + std::chrono::milliseconds(500)));
  ASSERT_TRUE(r->MaybeList.has_value());
  EXPECT_TRUE(r->MaybeList->empty());
  EXPECT_EQ(r->Counts.at("a"), 1);
  ASSERT_NE(r->Ptr, nullptr);
  EXPECT_EQ(r->Ptr->Id, "q");
  EXPECT_EQ(r->Opt, (Inner{"o", 5}));
  EXPECT_EQ(r->Items, (std::vector<Inner>{{"i", 0}, {"", 0}}));
}

TEST(JsonDecode, KeyMatching) {
  struct Case {
    const char* text;
    const char* zeta;
  };
  // An exact key beats a case-folded one in either order, the later of two folded or duplicate
  // keys wins, near misses are ignored, and a top-level null leaves a fresh record.
  const Case cases[] = {
      {R"({"zeta":"exact"})", "exact"},
      {R"({"ZETA":"fold"})", "fold"},
      {R"({"ZeTa":"fold"})", "fold"},
      {R"({"zeta":"exact","ZETA":"fold"})", "exact"},
      {R"({"ZETA":"fold","zeta":"exact"})", "exact"},
      {R"({"Zeta":"one","ZETA":"two"})", "two"},
      {R"({"zeta":"one","zeta":"two"})", "two"},
      {R"({"zeta ":"no","zet":"no","other":1})", ""},
      {R"({"zeta":null})", ""},
      {R"({})", ""},
      {R"(null)", ""},
      {R"({"zeta":"\u017f"})", "\xC5\xBF"},
  };
  for (const auto& c : cases) {
    auto r = DecodeJson<Rec>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
    EXPECT_EQ(r->Zeta, c.zeta) << c.text;
  }
  // A field without a key of its own is matched under its name, in any case.
  auto r = DecodeJson<Rec>(R"({"deviceid":"d"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->DeviceId, "d");
}

// Null for scalar fields like small, flag, ratio and when leaves their defaults, while container
// and pointer fields are cleared or reset.
TEST(JsonDecode, NullReadsAsEmpty) {
  auto r = DecodeJson<Rec>(
      R"({"list":null,"maybe_list":null,"counts":null,"ptr":null,"opt":null,"when":null,)"
      R"("small":null,"flag":null,"ratio":null})");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->List.empty());
  EXPECT_FALSE(r->MaybeList.has_value());
  EXPECT_EQ(r->Ptr, nullptr);
  EXPECT_FALSE(r->Opt.has_value());
}

TEST(JsonDecode, WrongTypesFailTheWholeDocument) {
  // Fractions and exponents fail the integer check before parsing; 1e999 fails because from_chars
  // reports it out of range; a top-level non-object fails the record's object check.
  const char* bad[] = {
      R"({"zeta":1})",
      R"({"zeta":["x"]})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"({"small":"1"})",
      R"({"small":1.0})",
      R"({"small":1e3})",
      R"({"small":2147483648})",
      R"({"small":-2147483649})",
      R"({"big":-1})",
      R"({"big":18446744073709551616})",
      R"({"ratio":"1"})",
      R"({"ratio":1e999})",
      R"({"when":"2023-11-14 22:13:20Z"})",
      R"({"when":1700000000})",
      R"({"list":"x"})",
      R"({"list":[1]})",
      R"({"maybe_list":{}})",
      R"({"counts":[]})",
      R"({"counts":{"a":"1"}})",
      R"({"ptr":"x"})",
      R"({"opt":{"n":"5"}})",
      R"({"items":[{"id":1}]})",
      R"({"zeta":"exact","ZETA":1})",  // a losing member is still type-checked
      R"([])",
      R"("x")",
      R"(1)",
      R"(true)",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(DecodeJson<Rec>(text).ok()) << text;
  }
}

// Trace: reading "n" fails with JSON value: 1.5 is not an integer; MemberError("n") replaces
// "value" with "n" in quotes; MemberError("opt") then sees no "value:" prefix and adds "opt" in
// quotes followed by a dot.
TEST(JsonDecode, ErrorTextNamesTheMember) {
  auto r = DecodeJson<Rec>(R"({"opt":{"n":1.5}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), R"(JSON "opt"."n": 1.5 is not an integer)");
  r = DecodeJson<Rec>(R"({"zeta":{}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), R"(JSON "zeta": expected string, found object)");
}

// DecodeJsonInto works on a copy, so the failing "n" member leaves id unchanged, and text that
// does not parse fails before any copy is made.
TEST(JsonDecode, IntoKeepsAbsentMembersAndChangesNothingOnFailure) {
  Inner in{"keep", 9};
  ASSERT_TRUE(DecodeJsonInto(R"({"n":3})", in).ok());
  EXPECT_EQ(in, (Inner{"keep", 3}));
  EXPECT_FALSE(DecodeJsonInto(R"({"id":"changed","n":"x"})", in).ok());
  EXPECT_EQ(in, (Inner{"keep", 3}));
  EXPECT_FALSE(DecodeJsonInto(R"({"id":"changed")", in).ok());
  EXPECT_EQ(in, (Inner{"keep", 3}));
}

TEST(JsonDecode, IntegerEdges) {
  auto r = DecodeJson<Ints>(R"({"I8":-128,"U8":255,"I64":-9223372036854775808})");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->I8, -128);
  EXPECT_EQ(r->U8, 255);
  EXPECT_EQ(r->I64, INT64_MIN);
  EXPECT_FALSE(DecodeJson<Ints>(R"({"I8":128})").ok());
  EXPECT_FALSE(DecodeJson<Ints>(R"({"U8":256})").ok());
  // One past INT64_MAX overflows from_chars, so it is reported out of range instead of wrapping.
  EXPECT_FALSE(DecodeJson<Ints>(R"({"I64":9223372036854775808})").ok());
  EXPECT_EQ(EncodeJson(Ints{-128, 255, INT64_MIN}),
            R"({"I8":-128,"U8":255,"I64":-9223372036854775808})");
}

// The view lands six bytes in, just past {"s":" in the text, since an unescaped string is read in
// place; text and doc must outlive v.
TEST(JsonDecode, StringViewsPointIntoTheText) {
  std::string text = R"({"s":"payload"})";
  auto doc = Document::Parse(text);
  ASSERT_TRUE(doc.ok());
  View v;
  ASSERT_TRUE(DecodeValue(doc->root(), v).ok());
  EXPECT_EQ(v.S, "payload");
  EXPECT_EQ(v.S.data(), text.data() + 6);
}

}  // namespace
}  // namespace voxil::json
