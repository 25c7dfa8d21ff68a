#include "utils/base64.h"

#include <array>
#include <cstring>

namespace voxil::utils {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

Error IllegalAt(size_t pos) {
  return Error::Plain("illegal base64 data at input byte " + std::to_string(pos));
}

// Decodes `in` (no padding characters, length % 4 != 1) into `out`.
Result<Bytes> DecodeBody(std::string_view in) {
  Bytes out(in.size() / 4 * 3 + (in.size() % 4 == 0 ? 0 : in.size() % 4 - 1));
  const auto* src = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* dst = out.data();
  size_t i = 0;
  for (; i + 4 <= in.size(); i += 4) {
    uint32_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]],
             d = kDecode[src[i + 3]];
    if (((a | b | c | d) & 0xc0) != 0) {  // some character is outside the alphabet
      for (size_t k = i; k < i + 4; ++k)
        if (kDecode[src[k]] == kInvalid) return IllegalAt(k);
    }
    uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *dst++ = static_cast<uint8_t>(v >> 16);
    *dst++ = static_cast<uint8_t>(v >> 8);
    *dst++ = static_cast<uint8_t>(v);
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = 0;
    for (size_t k = 0; k < rest; ++k) {
      uint8_t x = kDecode[src[i + k]];
      if (x == kInvalid) return IllegalAt(i + k);
      v |= static_cast<uint32_t>(x) << (18 - 6 * k);
    }
    *dst++ = static_cast<uint8_t>(v >> 16);
    if (rest == 3) *dst++ = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace

void Base64EncodeTo(ByteView in, char* out) {
  const uint8_t* src = in.data();
  size_t n = in.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{src[i]} << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::string Base64Encode(ByteView in) {
  std::string out(Base64EncodedLen(in.size()), '\0');
  Base64EncodeTo(in, out.data());
  return out;
}

Result<Bytes> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return IllegalAt(in.size() / 4 * 4);
  size_t body = in.size();
  if (body > 0 && in[body - 1] == '=') --body;
  if (body > 0 && in[body - 1] == '=' && in.size() - body == 1) --body;
  // A full final quantum with padding must have had 2 or 3 data characters.
  if (in.size() - body > 0 && body % 4 < 2) return IllegalAt(body);
  return DecodeBody(in.substr(0, body));
}

Result<Bytes> Base64DecodeUnpadded(std::string_view in) {
  if (in.size() % 4 == 1) return IllegalAt(in.size() - 1);
  return DecodeBody(in);
}

Result<Bytes> Base64DecodeString(std::string_view in) {
  if (in.find('=') != std::string_view::npos) return Base64Decode(in);
  return Base64DecodeUnpadded(in);
}

}  // namespace voxil::utils
