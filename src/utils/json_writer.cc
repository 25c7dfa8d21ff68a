/*
 * Serialises values to JSON text in two forms: standard and canonical. AppendQuoted escapes a
 * string by alternating two steps: it copies runs of plain bytes up to the next byte
 * internal::FindSpecial reports, then handles that one byte. The HTML scan is used in standard
 * form only. Writer appends each value to a string the caller owns. Separate, called first by
 * every value and by Key, supplies the commas using a stack of per-container "nothing written yet"
 * flags plus a flag set just after a key. Calls must nest properly, since nothing here checks
 * them.
 */
#include "utils/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "utils/json_scan.h"

namespace voxil::json {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendControl(std::string& out, unsigned char c, Mode mode) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (mode == Mode::kCanonical) {
    if (c == '\b') {
      out += "\\b";
      return;
    }
    if (c == '\f') {
      out += "\\f";
      return;
    }
  }
  const char* hex = mode == Mode::kCanonical ? kUpperHex : kLowerHex;
  char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
  out.append(buf, 6);
}

// kHtml selects the scan that also stops at '<', '>', '&' and the U+2028/U+2029 bytes. In
// canonical form these bytes are never reported, so they are copied as plain text.
template <bool kHtml>
void AppendEscaped(std::string& out, std::string_view s, Mode mode) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* q = internal::FindSpecial<kHtml>(p, end);
    out.append(p, q);
    if (q == end) break;
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      out += "\\\"";
      p = q + 1;
    } else if (c == '\\') {
      out += "\\\\";
      p = q + 1;
    } else if (c < 0x20) {
      AppendControl(out, c, mode);
      p = q + 1;
    } else if (c < 0x80) {  // < > &
      char buf[6] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
      out.append(buf, 6);
      p = q + 1;
    } else {
      auto* u = reinterpret_cast<const unsigned char*>(q);
      size_t n = internal::Utf8SequenceLength(u, reinterpret_cast<const unsigned char*>(end));
      // A byte that does not start a well-formed sequence becomes one U+FFFD, and scanning resumes
      // at the very next byte. A bad three-byte run therefore yields three replacements.
      if (n == 0) {
        out += kReplacement;
        p = q + 1;
      } else if (kHtml && n == 3 && u[0] == 0xE2 && u[1] == 0x80 &&
                 (u[2] == 0xA8 || u[2] == 0xA9)) {
        out += u[2] == 0xA8 ? "\\u2028" : "\\u2029";
        p = q + 3;
      } else {
        out.append(q, n);
        p = q + n;
      }
    }
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, Mode mode) {
  // This reserves only the unescaped size plus the two quotes; escapes may still grow the string.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  if (mode == Mode::kCanonical) {
    AppendEscaped<false>(out, s, mode);
  } else {
    AppendEscaped<true>(out, s, mode);
  }
  out += '"';
}

// The order of checks matters. A value right after Key takes no comma. A value outside any
// container takes none. The first item in a container clears its flag, and every later item is
// preceded by ','. For example, BeginObject, Key("a"), Int(1), Key("b") gives {"a":1,"b".
void Writer::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_ += ',';
  }
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void Writer::Int(int64_t v) {
  Separate();
  // 24 bytes hold the longest int64 or uint64, which is 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  // This returns before Separate because Null separates by itself; separating twice would emit a
  // doubled comma.
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  Separate();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s, mode_);
}

void Writer::Time(json::Time t) {
  Separate();
  // One byte either side of the time text is reserved for the quotes. FormatTimeTo fills the
  // middle and returns its length n.
  std::array<char, kMaxTimeText + 2> buf;
  buf[0] = '"';
  const size_t n = FormatTimeTo(t, std::span(buf).subspan<1, kMaxTimeText>());
  buf[n + 1] = '"';
  out_.append(buf.data(), n + 2);
}

// The text is inserted as one value without any check, so it must already be a complete JSON
// value.
void Writer::Raw(std::string_view json) {
  Separate();
  out_ += json;
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key, mode_);
  out_ += ':';
  afterKey_ = true;
}

// A closing bracket takes no separator. Popping the flag makes the enclosing container's next item
// take a comma.
void Writer::EndObject() {
  first_.pop_back();
  out_ += '}';
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  first_.pop_back();
  out_ += ']';
}

}  // namespace voxil::json
