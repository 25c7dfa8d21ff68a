/*
 * Parses JSON text into a Document of Value nodes and looks up object members. Document::Parse
 * runs a Parser, a recursive-descent reader with one cursor into the text, which fills doc.root_.
 * Numbers and strings without escapes are kept as views into the input text, so that text must
 * outlive their use. Strings with escapes are decoded into SecretString buffers taken from the
 * document's decoded_. Every value counts against valueBudget, and nesting is limited by
 * kMaxDepth.
 */
#include "utils/json_value.h"

#include <cstring>

#include "utils/json_scan.h"

namespace voxil::json {

// Lowers only A-Z before comparing, so "Key" equals "kEY", while bytes outside A-Z must match
// exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Scans members from last to first, so among duplicate keys the last exact match wins. Without an
// exact match, the last case-insensitive match is returned. Non-objects and misses give nullptr.
const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  const Value* folded = nullptr;
  for (size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i] == key) return &items_[i];
    if (folded == nullptr && EqualFoldAscii(keys_[i], key)) folded = &items_[i];
  }
  return folded;
}

std::string_view Value::KindName() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

class Parser {
 public:
  Parser(std::string_view text, size_t valueBudget, Document& doc)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        budget_(valueBudget),
        doc_(doc) {}

  Result<void> Run() {
    SkipSpace();
    if (!ParseValue(doc_.root_, 0)) return Failure();
    SkipSpace();
    if (p_ != end_) {
      Fail("unexpected text after the value");
      return Failure();
    }
    return Ok();
  }

 private:
  // The offset is in bytes from the start of the text, taken from wherever FailAt last recorded
  // the problem.
  Result<void> Failure() const {
    const std::string at = std::to_string(errorAt_ - begin_);
    if (overBudget_) {
      return Error::Plain("JSON over budget at offset " + at + ": more than " +
                          std::to_string(budget_) + " values in one document");
    }
    return Error::Plain("invalid JSON at offset " + at + ": " + error_);
  }

  bool Fail(const char* why) { return FailAt(p_, why); }
  bool FailAt(const char* at, const char* why) {
    error_ = why;
    errorAt_ = at;
    return false;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return Fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // Every value, nested ones included, is counted before it is parsed. With a budget of 3, "[1,2]"
  // fits (array, 1, 2), but "[1,2,3]" fails at the third number. Containers receive depth + 1,
  // which ParseArray and ParseObject check.
  bool ParseValue(Value& v, int depth) {
    if (p_ == end_) return Fail("unexpected end of input");
    // Counted before the value is built, so a document over its budget stops here.
    if (doc_.values_ == budget_) {
      overBudget_ = true;
      return Fail("over budget");
    }
    ++doc_.values_;
    switch (*p_) {
      case 'n':
        v.kind_ = Value::Kind::kNull;
        return Literal("null");
      case 't':
        v.kind_ = Value::Kind::kBool;
        v.bool_ = true;
        return Literal("true");
      case 'f':
        v.kind_ = Value::Kind::kBool;
        v.bool_ = false;
        return Literal("false");
      case '"':
        v.kind_ = Value::Kind::kString;
        return ParseString(v.text_);
      case '[':
        return ParseArray(v, depth + 1);
      case '{':
        return ParseObject(v, depth + 1);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          v.kind_ = Value::Kind::kNumber;
          return ParseNumber(v.text_);
        }
        return Fail("unexpected character");
    }
  }

  // Follows the JSON grammar: an optional minus, then either a single 0 or digits, and an optional
  // fraction and exponent that each need a digit. "01" stops after "0", and the caller then fails
  // on the leftover "1". Only the text is kept.
  bool ParseNumber(std::string_view& out) {
    const char* start = p_;
    auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (*p_ == '-') ++p_;
    if (!digit()) return Fail("invalid number");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return Fail("invalid number");
      while (digit()) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return Fail("invalid number");
      while (digit()) ++p_;
    }
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // Returns 0 to 0xFFFF, or -1 if fewer than four bytes remain or a byte is not hex.
  int Hex4(const char* at) {
    if (end_ - at < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = at[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  }

  // Receives at most 0x10FFFF and never a surrogate, since ParseString refuses lone surrogates and
  // combines pairs. U+00E9 gives 0xC3 0xA9.
  static void AppendUtf8(SecretString& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // On entry p_ is at the opening quote. Strings without escapes become views of the input.
  bool ParseString(std::string_view& out) {
    // FindSpecial skips plain ASCII in bulk. Each stop is a quote, a control byte, a non-ASCII
    // byte or a backslash.
    const char* start = ++p_;
    SecretString* decoded = nullptr;
    const char* run = start;  // start of the bytes not yet copied into `decoded`
    for (;;) {
      const char* q = internal::FindSpecial<false>(p_, end_);
      if (q == end_) return FailAt(q, "unterminated string");
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        if (decoded == nullptr) {
          out = std::string_view(start, static_cast<size_t>(q - start));
        } else {
          decoded->append(run, q);
          out = decoded->view();
        }
        p_ = q + 1;
        return true;
      }
      if (c < 0x20) return FailAt(q, "control character in string");
      // Non-ASCII bytes stay in the current run unchanged once they form one well-formed UTF-8
      // sequence, and scanning resumes after that sequence.
      if (c >= 0x80) {
        size_t n = internal::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(q),
                                                reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return FailAt(q, "invalid UTF-8 in string");
        p_ = q + n;
        continue;
      }
      // A backslash.
      if (decoded == nullptr) decoded = &doc_.decoded_.emplace_back();
      decoded->append(run, q);
      if (end_ - q < 2) return FailAt(q, "unterminated string");
      const char* next = q + 2;
      switch (q[1]) {
        case '"':
          *decoded += '"';
          break;
        case '\\':
          *decoded += '\\';
          break;
        case '/':
          *decoded += '/';
          break;
        case 'b':
          *decoded += '\b';
          break;
        case 'f':
          *decoded += '\f';
          break;
        case 'n':
          *decoded += '\n';
          break;
        case 'r':
          *decoded += '\r';
          break;
        case 't':
          *decoded += '\t';
          break;
        case 'u': {
          int cp = Hex4(q + 2);
          if (cp < 0) return FailAt(q, "invalid \\u escape");
          next = q + 6;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return FailAt(q, "lone surrogate in string");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            int low = (end_ - next >= 6 && next[0] == '\\' && next[1] == 'u') ? Hex4(next + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) return FailAt(q, "lone surrogate in string");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            next += 6;
          }
          AppendUtf8(*decoded, static_cast<uint32_t>(cp));
          break;
        }
        default:
          return FailAt(q, "invalid escape in string");
      }
      p_ = run = next;
    }
  }

  bool ParseArray(Value& v, int depth) {
    // Failing before any element bounds the recursion depth.
    if (depth > kMaxDepth) return Fail("nesting too deep");
    v.kind_ = Value::Kind::kArray;
    ++p_;
    SkipSpace();
    // An empty array. A trailing comma, as in [1,], fails because ParseValue then sees ']' as an
    // unexpected character.
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!ParseValue(v.items_.emplace_back(), depth)) return false;
      SkipSpace();
      if (p_ == end_) return Fail("unexpected end of input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool ParseObject(Value& v, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    v.kind_ = Value::Kind::kObject;
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"') return Fail("expected a member name");
      // Keys are read by ParseString too, so escaped keys are decoded. keys_ and items_ grow
      // together, so index i pairs each name with its value.
      if (!ParseString(v.keys_.emplace_back())) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return Fail("expected ':'");
      ++p_;
      SkipSpace();
      if (!ParseValue(v.items_.emplace_back(), depth)) return false;
      SkipSpace();
      if (p_ == end_) return Fail("unexpected end of input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const size_t budget_;
  Document& doc_;
  // Makes Failure report the budget message instead of error_.
  bool overBudget_ = false;
  const char* error_ = "";
  const char* errorAt_ = nullptr;
};

Result<Document> Document::Parse(std::string_view text, size_t valueBudget) {
  Document doc;
  Parser parser(text, valueBudget, doc);
  VOXIL_TRY(parser.Run());
  return doc;
}

}  // namespace voxil::json
