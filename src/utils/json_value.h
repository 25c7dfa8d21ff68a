// A strict JSON parser producing read-only nodes.
//
// What is accepted is RFC 8259 and nothing more: one value with optional white space around
// it, no trailing text, no comments, no NaN, strings of well-formed UTF-8 with valid escapes
// (a \u escape of a lone surrogate is refused), nesting at most kMaxDepth deep. Duplicate
// member names are kept in document order; readers decide which one wins.
//
// A document that comes from outside (a service's answer, a message envelope) holds at most
// ValueBudget() values, counted while it parses: every value costs a node of some 70 bytes
// however few bytes of text it took ("{}," is three), so without a budget a 64 MiB answer of
// empty objects would hold gigabytes before any record or bound saw it. The library's own
// files, which it wrote itself, are read with kNoValueBudget.
//
// Strings without escapes are not copied: their nodes point into the parsed text, which must
// outlive the Document. Strings with escapes are decoded into storage the Document owns.
#ifndef VOXIL_UTILS_JSON_VALUE_H_
#define VOXIL_UTILS_JSON_VALUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bytes.h"
#include "utils/result.h"
#include "utils/scoped_test_setting.h"

namespace voxil::json {

inline constexpr int kMaxDepth = 512;

// The most values (nulls, booleans, numbers, strings, arrays and objects, each element and
// member value counted once) that a document from outside may hold: far above any answer the
// library asks for (the largest holds tens of thousands), far below what would exhaust memory.
inline constexpr size_t kMaxValues = 1'000'000;
// For the library's own files only.
inline constexpr size_t kNoValueBudget = std::numeric_limits<size_t>::max();

// A lower budget for tests, so that one can pass it without a million values; 0 (the
// default) leaves kMaxValues in force.
inline std::atomic<size_t> valueBudgetForTesting{0};
inline void SetValueBudgetForTesting(size_t budget) { valueBudgetForTesting = budget; }

// Lowers the budget while it lives.
using ScopedValueBudgetForTesting = utils::ScopedTestSetting<size_t, SetValueBudgetForTesting>;

// The budget in force for documents from outside.
inline size_t ValueBudget() {
  const size_t lowered = valueBudgetForTesting.load(std::memory_order_relaxed);
  return lowered == 0 ? kMaxValues : lowered;
}

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  bool Bool() const { return bool_; }
  // The decoded contents of a string; empty for other kinds.
  std::string_view String() const { return kind_ == Kind::kString ? text_ : std::string_view(); }
  // The number exactly as written (already checked against the JSON number grammar).
  std::string_view NumberText() const {
    return kind_ == Kind::kNumber ? text_ : std::string_view();
  }

  // Elements of an array or members of an object; 0 for other kinds.
  size_t Size() const { return items_.size(); }
  const Value& operator[](size_t i) const { return items_[i]; }
  // The decoded name of member i of an object.
  std::string_view KeyAt(size_t i) const { return keys_[i]; }

  // The member named exactly `key`, else one whose name differs only in ASCII letter case;
  // among several candidates of the same kind the last one wins. nullptr when none matches.
  const Value* Find(std::string_view key) const;

  // "null", "boolean", "number", "string", "array" or "object".
  std::string_view KindName() const;

 private:
  friend class Parser;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string_view text_;
  std::vector<Value> items_;
  std::vector<std::string_view> keys_;
};

// Whether two keys are equal ignoring ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

class Document {
 public:
  Document() = default;  // a null root
  // Move-only: the nodes point into `decoded_`, so a copy would point into the original.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) = default;  // the deque's strings stay where they are
  Document& operator=(Document&&) = default;

  // Parses `text`, which must stay alive and unchanged as long as the Document. Fails with
  // an error naming the byte offset of the fault; never throws. A document of more than
  // `valueBudget` values fails at the first value past it, naming the budget; nothing beyond
  // that value has been built.
  static Result<Document> Parse(std::string_view text, size_t valueBudget);
  // A document from outside: bounded by ValueBudget().
  static Result<Document> Parse(std::string_view text) { return Parse(text, ValueBudget()); }

  const Value& root() const { return root_; }
  // How many values the document holds, the root included.
  size_t ValueCount() const { return values_; }

 private:
  friend class Parser;

  Value root_;
  size_t values_ = 0;
  // Unescaped strings; a deque never moves its elements. Documents carry secrets (passwords,
  // keys, session ids in request and answer bodies), so these copies are wiped when released.
  std::deque<SecretString> decoded_;
};

}  // namespace voxil::json

#endif  // VOXIL_UTILS_JSON_VALUE_H_
