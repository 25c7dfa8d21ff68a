#include "sdk/email_address.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace voxil::sdk {
namespace {

bool IsWsp(unsigned char c) { return c == ' ' || c == '\t'; }

bool IsAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// Printable US-ASCII but "(", ")" and "\".
bool IsCtext(unsigned char c) {
  return (c >= 33 && c <= 39) || (c >= 42 && c <= 91) || (c >= 93 && c <= 126);
}
// Printable US-ASCII but "\" and the quote.
bool IsQtext(unsigned char c) { return c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126); }
// Printable US-ASCII but "[", "]" and "\".
bool IsDtext(unsigned char c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); }
bool IsVcharOrWsp(unsigned char c) { return (c >= 33 && c <= 126) || IsWsp(c); }

// The length of the well-formed UTF-8 encoding of a code point above U+007F that starts at
// s[i], or 0 (overlong forms, surrogates, values above U+10FFFF and cut sequences are not).
size_t Utf8NonAscii(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return n;
}

// One pass over the text from its start. Every method either consumes what it recognises and
// returns true, or returns false with the position somewhere inside the failed construct; a
// failed pass is dropped whole.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // addr-spec = local-part "@" domain, each side a dot-atom or its quoted / literal form,
  // with CFWS around both.
  bool AddrSpec(std::string* out) {
    if (!SkipCfws()) return false;
    if (Peek('"')) {
      if (!QuotedString(out)) return false;
    } else if (!DotAtomText(out)) {
      return false;
    }
    if (!SkipCfws() || !Peek('@')) return false;
    ++pos_;
    out->push_back('@');
    if (!SkipCfws()) return false;
    if (Peek('[')) {
      if (!DomainLiteral(out)) return false;
    } else if (!DotAtomText(out)) {
      return false;
    }
    return SkipCfws();
  }

  // [display-name] "<" addr-spec ">" [CFWS]; the display name is a phrase of atoms and
  // quoted strings, periods allowed after its first word.
  bool NameAddr(std::string* out) {
    bool words = false;
    for (;;) {
      if (!SkipCfws()) return false;
      if (Peek('"')) {
        std::string ignored;
        if (!QuotedString(&ignored)) return false;
        words = true;
      } else if (Peek('.') && words) {
        ++pos_;
      } else if (AtextRun()) {
        words = true;
      } else {
        break;
      }
    }
    if (!Peek('<')) return false;
    ++pos_;
    if (!AddrSpec(out) || !Peek('>')) return false;
    ++pos_;
    return SkipCfws();
  }

 private:
  // One character of an ASCII class, or any well-formed non-ASCII character.
  bool Take(bool (*ascii)(unsigned char)) {
    if (AtEnd()) return false;
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c < 0x80) {
      if (!ascii(c)) return false;
      ++pos_;
      return true;
    }
    const size_t n = Utf8NonAscii(s_, pos_);
    pos_ += n;
    return n != 0;
  }

  bool AtextRun() {
    if (!Take(IsAtext)) return false;
    while (Take(IsAtext)) {
    }
    return true;
  }

  // FWS: white space, a line break only when white space follows it. Appends the white
  // space itself (line breaks dropped: the unfolded text) to `out` when given.
  void SkipFws(std::string* out = nullptr) {
    for (;;) {
      while (pos_ < s_.size() && IsWsp(static_cast<unsigned char>(s_[pos_]))) {
        if (out != nullptr) out->push_back(s_[pos_]);
        ++pos_;
      }
      if (s_.size() - pos_ >= 3 && s_[pos_] == '\r' && s_[pos_ + 1] == '\n' &&
          IsWsp(static_cast<unsigned char>(s_[pos_ + 2]))) {
        pos_ += 2;
        continue;
      }
      return;
    }
  }

  // quoted-pair = "\" followed by a visible character or white space.
  bool QuotedPair(std::string* out) {
    const size_t start = pos_;
    ++pos_;  // the backslash
    if (!Take(IsVcharOrWsp)) return false;
    if (out != nullptr) out->append(s_.substr(start, pos_ - start));
    return true;
  }

  // A comment, its nesting followed with a depth count rather than recursion.
  bool Comment() {
    size_t depth = 0;
    for (;;) {
      if (AtEnd()) return false;
      const char c = s_[pos_];
      if (c == '(') {
        ++depth;
        ++pos_;
      } else if (c == ')') {
        ++pos_;
        if (--depth == 0) return true;
      } else if (c == '\\') {
        if (!QuotedPair(nullptr)) return false;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        const size_t before = pos_;
        SkipFws();
        if (pos_ == before) return false;  // a line break without white space after it
      } else if (!Take(IsCtext)) {
        return false;
      }
    }
  }

  bool SkipCfws() {
    for (;;) {
      SkipFws();
      if (!Peek('(')) return true;
      if (!Comment()) return false;
    }
  }

  bool DotAtomText(std::string* out) {
    const size_t start = pos_;
    if (!AtextRun()) return false;
    while (Peek('.')) {
      ++pos_;
      if (!AtextRun()) return false;
    }
    out->append(s_.substr(start, pos_ - start));
    return true;
  }

  // Between quotes: qtext, quoted pairs and folding white space (kept unfolded).
  bool QuotedString(std::string* out) {
    out->push_back('"');
    ++pos_;
    for (;;) {
      if (AtEnd()) return false;
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        out->push_back('"');
        return true;
      }
      if (c == '\\') {
        if (!QuotedPair(out)) return false;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        const size_t before = pos_;
        SkipFws(out);
        if (pos_ == before) return false;
      } else {
        const size_t start = pos_;
        if (!Take(IsQtext)) return false;
        out->append(s_.substr(start, pos_ - start));
      }
    }
  }

  // "[" dtext and folding white space "]".
  bool DomainLiteral(std::string* out) {
    out->push_back('[');
    ++pos_;
    for (;;) {
      if (AtEnd()) return false;
      const char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        out->push_back(']');
        return true;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        const size_t before = pos_;
        SkipFws(out);
        if (pos_ == before) return false;
      } else {
        const size_t start = pos_;
        if (!Take(IsDtext)) return false;
        out->append(s_.substr(start, pos_ - start));
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<MailboxAddress> ParseMailbox(std::string_view text) {
  {
    Parser bare(text);
    std::string address;
    if (bare.AddrSpec(&address) && bare.AtEnd()) {
      return MailboxAddress{.address = std::move(address), .angleForm = false};
    }
  }
  Parser named(text);
  std::string address;
  if (named.NameAddr(&address) && named.AtEnd()) {
    return MailboxAddress{.address = std::move(address), .angleForm = true};
  }
  return std::nullopt;
}

}  // namespace voxil::sdk
