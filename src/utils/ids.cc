#include "utils/ids.h"

#include <cstdio>
#include <cstdlib>

#include "utils/base64.h"
#include "utils/errors.h"
#include "utils/patterns.h"
#include "utils/random.h"

namespace voxil::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 8-4-4-4-12 lowercase text of 16 bytes.
std::string formatUUID(const uint8_t* b) {
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

}  // namespace

bool IsUUID(std::string_view s) { return MatchUUIDPattern(s); }

Result<void> CheckUUID(std::string_view s) {
  if (!IsUUID(s)) return ErrorInvalidUUID.AddDetails(std::string(s)).Wrap();
  return Ok();
}

Result<void> CheckUUIDSlice(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!IsUUID(id)) return ErrorInvalidUUIDSlice.AddDetails(id).Wrap();
  }
  return Ok();
}

bool IsB64UUID(std::string_view s) { return MatchB64UUIDPattern(s); }

Result<std::string> B64UUID(std::string_view uuid) {
  std::string lowered(uuid);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!IsUUID(lowered)) return Error::Plain("invalid UUID").Wrap();
  std::string hex;
  for (char c : lowered) {
    if (c != '-') hex.push_back(c);
  }
  uint8_t bytes[16];
  for (size_t i = 0; i < 16; ++i) {
    bytes[i] = static_cast<uint8_t>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
  }
  return B64toS64(Base64Encode(ByteView(bytes, sizeof bytes)));
}

Result<std::string> UnB64UUID(std::string_view s22) {
  if (!IsB64UUID(s22)) return Error::Plain("invalid UUID").Wrap();
  Result<Bytes> decoded = Base64Decode(S64toB64(s22));
  if (!decoded.ok()) return Error::Plain("invalid UUID").Wrap();
  Bytes bytes = std::move(*decoded);
  if (bytes.size() != 16) return Error::Plain("invalid UUID").Wrap();
  std::string uuid = formatUUID(bytes.data());
  if (!IsUUID(uuid)) return Error::Plain("invalid UUID").Wrap();
  return uuid;
}

std::string B64toS64(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '=') continue;
    out.push_back(c == '/' ? '%' : c);
  }
  return out;
}

std::string S64toB64(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 3);
  for (char c : s) out.push_back(c == '%' ? '/' : c);
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

// The error text reaches the application and often its logs, and a token refused only for a
// stray character (a trailing line feed) is still a usable credential: its signature, from
// the second "." on, is never repeated.
std::string jwtForDetails(std::string_view token) {
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::string(token);
  return std::string(token.substr(0, second)) + ".[signature redacted]";
}

Result<void> CheckValidJWT(std::string_view token) {
  if (!MatchJWTPattern(token)) return ErrorInvalidJWT.AddDetails(jwtForDetails(token)).Wrap();
  return Ok();
}

Result<void> CheckValidAuthChallenge(std::string_view challenge) {
  if (!MatchAuthChallengePattern(challenge)) {
    return ErrorInvalidAuthChallenge.AddDetails(std::string(challenge)).Wrap();
  }
  return Ok();
}

std::string NewUUID() {
  uint8_t b[16];
  if (auto r = FillRandom(b); !r.ok()) {
    (void)std::fprintf(stderr, "cannot make a UUID: %s\n", r.error().Text().c_str());
    std::abort();
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  return formatUUID(b);
}

}  // namespace voxil::utils
