/*
 * Tests the strict JSON parser through Document::Parse. They cover: which texts it accepts; the
 * exact error text and byte offset for each kind of malformed input; the depth cap; counting
 * values against a budget; decoding of escaped strings; lookup of members by name; and moving a
 * Document. Most tests compare whole error strings, so any change to an error's wording or offset
 * must be matched here.
 */
#include "utils/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace voxil::json {
namespace {

TEST(JsonParse, AcceptsValidDocuments) {
  const char* good[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1.5",
      "-1e-7",
      "1E+3",
      "\"\"",
      "[]",
      "{}",
      " \t\r\n[ 1 , [ ] , { } ] \n",
      R"({"a":{"b":[null,true,"x"]}})",
      R"({"a":1,"a":2})",
      R"("\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00")",
  };
  for (const char* text : good) EXPECT_TRUE(Document::Parse(text).ok()) << text;
}

// Each error string names the byte offset where parsing stopped. For "[1 2]" that is 3, the '2'
// found where ',' or ']' was due. For "01" it is 1, because "0" is a whole value and the '1' after
// it is trailing text. Escape faults point at the reverse solidus (offset 1, just past the opening
// quote). UTF-8 and control-character faults point at the offending byte.
TEST(JsonParse, RefusesMalformedDocuments) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid JSON at offset 0: unexpected end of input"},
      {"  ", "invalid JSON at offset 2: unexpected end of input"},
      {"nul", "invalid JSON at offset 0: invalid literal"},
      {"True", "invalid JSON at offset 0: unexpected character"},
      {"{} x", "invalid JSON at offset 3: unexpected text after the value"},
      {"[1,]", "invalid JSON at offset 3: unexpected character"},
      {"[1 2]", "invalid JSON at offset 3: expected ',' or ']'"},
      {"{\"a\" 1}", "invalid JSON at offset 5: expected ':'"},
      {"{\"a\":1,}", "invalid JSON at offset 7: expected a member name"},
      {"{a:1}", "invalid JSON at offset 1: expected a member name"},
      {"[1", "invalid JSON at offset 2: unexpected end of input"},
      {"01", "invalid JSON at offset 1: unexpected text after the value"},
      {"1.", "invalid JSON at offset 2: invalid number"},
      {".5", "invalid JSON at offset 0: unexpected character"},
      {"-", "invalid JSON at offset 1: invalid number"},
      {"1e", "invalid JSON at offset 2: invalid number"},
      {"NaN", "invalid JSON at offset 0: unexpected character"},
      {"\"abc", "invalid JSON at offset 4: unterminated string"},
      {"\"ab\\", "invalid JSON at offset 3: unterminated string"},
      {"\"a\nb\"", "invalid JSON at offset 2: control character in string"},
      {"\"\\x\"", "invalid JSON at offset 1: invalid escape in string"},
      {"\"\\u12\"", "invalid JSON at offset 1: invalid \\u escape"},
      {"\"\\uD800\"", "invalid JSON at offset 1: lone surrogate in string"},
      {"\"\\uD800\\u0041\"", "invalid JSON at offset 1: lone surrogate in string"},
      {"\"\\uDC00\"", "invalid JSON at offset 1: lone surrogate in string"},
      {"\"a\xFF\"", "invalid JSON at offset 2: invalid UTF-8 in string"},
      {"\"\xED\xA0\x80\"", "invalid JSON at offset 1: invalid UTF-8 in string"},
      {"\"\xC3\"", "invalid JSON at offset 1: invalid UTF-8 in string"},
      {std::string("\"a\0\"", 4), "invalid JSON at offset 2: control character in string"},
      {"// c\n1", "invalid JSON at offset 0: unexpected character"},
  };
  // ASSERT stops at the first text that parses by mistake, so error() is never read from a
  // success.
  for (const auto& c : cases) {
    auto r = Document::Parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error) << c.text;
  }
}

// Exactly kMaxDepth nested arrays parse, and one level more fails.
TEST(JsonParse, DepthIsCapped) {
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(Document::Parse(ok).ok());
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  auto r = Document::Parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("nesting too deep"), std::string::npos);
  // Far deeper input must fail cleanly too, not overflow the stack.
  EXPECT_FALSE(Document::Parse(std::string(1 << 20, '[')).ok());
  EXPECT_FALSE(Document::Parse(std::string(1 << 20, '{')).ok());
}

// Every value counts once, containers, elements and member values alike (names do not): a
// document of exactly the budget parses, one value more fails at the value that passes it.
TEST(JsonParse, ValuesAreCountedAgainstTheBudget) {
  struct Case {
    std::string text;
    size_t values;
    size_t overAt;  // offset of the first value past a budget of values - 1
  };
  // Worked example for the second case: the values are the object at 0, '[' at 5, 1 at 6, "x" at
  // 8, '{' at 17 and true at 22, making six. Member names are not counted, so under a budget of 5
  // the sixth value, at offset 22, is the one refused. In the last case the escaped string at 3
  // counts once, and the inner '[' at 16 is the fourth value.
  const Case cases[] = {
      {"null", 1, 0},
      {"[]", 1, 0},
      {"[{},{},{}]", 4, 7},
      {R"({"a":[1,"x"],"b":{"c":true}})", 6, 22},
      {R"( [ "\u00e9" , [ [ ] ] ] )", 4, 16},
  };
  for (const Case& c : cases) {
    auto at = Document::Parse(c.text, c.values);
    ASSERT_TRUE(at.ok()) << c.text << ": " << at.error().Text();
    EXPECT_EQ(at->ValueCount(), c.values) << c.text;
    // The same text under a budget one lower must fail exactly at overAt, naming the lowered
    // budget.
    auto over = Document::Parse(c.text, c.values - 1);
    ASSERT_FALSE(over.ok()) << c.text;
    EXPECT_EQ(over.error().Text(), "JSON over budget at offset " + std::to_string(c.overAt) +
                                       ": more than " + std::to_string(c.values - 1) +
                                       " values in one document")
        << c.text;
  }
}

// The budget in force: a million values parse, one more fails naming the budget, whatever
// the bytes (a page of empty records is three bytes a value). The library's own files are
// not bounded, and a test can lower the budget of documents from outside.
TEST(JsonParse, DocumentsFromOutsideHaveAValueBudget) {
  // For n values this builds "[" then n - 1 "{}" with commas between. For n = 3 that is "[{},{}]".
  auto emptyRecords = [](size_t n) {  // the array and n - 1 empty objects: n values
    std::string text = "[";
    for (size_t i = 1; i < n; ++i) text += i == 1 ? "{}" : ",{}";
    return text + "]";
  };
  // Confirms that no earlier test left a lowered budget in force, since the expectations below
  // rely on kMaxValues.
  ASSERT_EQ(ValueBudget(), kMaxValues);
  auto at = Document::Parse(emptyRecords(kMaxValues));
  ASSERT_TRUE(at.ok()) << at.error().Text();
  EXPECT_EQ(at->ValueCount(), kMaxValues);
  const std::string overText = emptyRecords(kMaxValues + 1);
  auto over = Document::Parse(overText);
  ASSERT_FALSE(over.ok());
  // The last "{}" begins three bytes before the end. With n = 3 the text "[{},{}]" has 7 bytes and
  // its last '{' is at 4.
  EXPECT_EQ(over.error().Text(), "JSON over budget at offset " +
                                     std::to_string(overText.size() - 3) +
                                     ": more than 1000000 values in one document");
  // The same oversized text parses under kNoValueBudget and reports all kMaxValues + 1 values.
  auto own = Document::Parse(overText, kNoValueBudget);
  ASSERT_TRUE(own.ok()) << own.error().Text();
  EXPECT_EQ(own->ValueCount(), kMaxValues + 1);

  {
    // A budget of 3 admits "[1,2]" (the array and two numbers) but not "[1,2,3]", which has four
    // values.
    ScopedValueBudgetForTesting lowered(3);
    EXPECT_TRUE(Document::Parse("[1,2]").ok());
    EXPECT_FALSE(Document::Parse("[1,2,3]").ok());
  }
  // The scoped setting has ended, so the default budget must be back.
  EXPECT_EQ(ValueBudget(), kMaxValues);
}

TEST(JsonParse, StringsAreDecoded) {
  auto doc = Document::Parse(R"(["a\"b", "\u00e9\uD83D\uDE00", "\u0000", "x\/y", "plain"])");
  ASSERT_TRUE(doc.ok());
  const Value& v = doc->root();
  ASSERT_EQ(v.Size(), 5u);
  EXPECT_EQ(v[0].String(), "a\"b");
  EXPECT_EQ(v[1].String(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v[2].String(), std::string_view("\0", 1));
  EXPECT_EQ(v[3].String(), "x/y");
  EXPECT_EQ(v[4].String(), "plain");
}

TEST(JsonParse, LongStringsWithSpecialBytesAtEveryPosition) {
  // The scan runs sixteen bytes at a time, and 32 or 64 at a time from 256 bytes on.
  for (size_t len : {40, 300}) {
    for (size_t pos = 0; pos < len; ++pos) {
      std::string head(pos, 'x');
      std::string tail(len - pos, 'x');
      std::string escaped = "\"" + head + "\\n" + tail + "\"";
      auto doc = Document::Parse(escaped);
      ASSERT_TRUE(doc.ok()) << len << " " << pos;
      EXPECT_EQ(doc->root().String(), head + "\n" + tail);

      std::string utf8 = "\"" + head + "\xC3\xA9" + tail + "\"";
      doc = Document::Parse(utf8);
      ASSERT_TRUE(doc.ok()) << len << " " << pos;
      EXPECT_EQ(doc->root().String(), head + "\xC3\xA9" + tail);

      // A raw tab must be refused. Its offset is pos + 1 because the opening quote occupies offset
      // 0.
      std::string raw = "\"" + head + "\t" + tail + "\"";
      doc = Document::Parse(raw);
      ASSERT_FALSE(doc.ok()) << len << " " << pos;
      EXPECT_EQ(doc.error().Text(), "invalid JSON at offset " + std::to_string(pos + 1) +
                                        ": control character in string");
    }
  }
}

// "key" has an exact match (2), even though "KEY" comes later. "kEy" matches only by folding case,
// so the last folded candidate, "KEY" (3), wins. "OTHER" likewise picks "other" (5). KeyAt keeps
// each name's original case.
TEST(JsonParse, FindPrefersExactThenLastFolded) {
  auto doc = Document::Parse(R"({"Key":1,"key":2,"KEY":3,"Other":4,"other":5})");
  ASSERT_TRUE(doc.ok());
  const Value& v = doc->root();
  EXPECT_EQ(v.Find("key")->NumberText(), "2");
  EXPECT_EQ(v.Find("kEy")->NumberText(), "3");
  EXPECT_EQ(v.Find("OTHER")->NumberText(), "5");
  EXPECT_EQ(v.Find("none"), nullptr);
  EXPECT_EQ(v.KeyAt(0), "Key");
}

TEST(JsonParse, DocumentSurvivesMove) {
  // The escaped tab forces a decoded copy owned by the Document. Reading it after each move checks
  // that the nodes still point into live storage.
  std::string text = R"({"k":"a\tb"})";
  auto doc = Document::Parse(text);
  ASSERT_TRUE(doc.ok());
  Document moved = std::move(doc).value();
  EXPECT_EQ(moved.root().Find("k")->String(), "a\tb");
  Document assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.root().Find("k")->String(), "a\tb");
  // A copy would keep pointing into the original's decoded strings and dangle once it dies.
  EXPECT_FALSE(std::is_copy_constructible_v<Document>);
  EXPECT_FALSE(std::is_copy_assignable_v<Document>);
}

}  // namespace
}  // namespace voxil::json
