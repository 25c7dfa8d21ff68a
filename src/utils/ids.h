// Identifiers and tokens: the one definition of a valid id, JWT and auth challenge, and the
// conversions between the UUID text and its 22-character form (base64 of the 16 bytes, "/"
// written "%", no padding). Every function is pure or reads only the patterns compiled at
// start-up, so any number of threads may call them at once.
#ifndef VOXIL_UTILS_IDS_H_
#define VOXIL_UTILS_IDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace voxil::utils {

// A lowercase UUID of version 1 to 5 and variant 8, 9, a or b; nothing before or after.
bool IsUUID(std::string_view s);
// ErrorInvalidUUID with `s` as details when `s` is no UUID.
Result<void> CheckUUID(std::string_view s);
// ErrorInvalidUUIDSlice with the first element that is no UUID as details. Empty passes.
Result<void> CheckUUIDSlice(const std::vector<std::string>& ids);

// 22 characters of A-Z a-z 0-9 "+" "%".
bool IsB64UUID(std::string_view s);
// The 22-character form of `uuid` (ASCII case ignored), or the error "invalid UUID" wrapped
// with the caller's frame (it does not match ErrorInvalidUUID).
Result<std::string> B64UUID(std::string_view uuid);
// The lowercase UUID a 22-character form encodes, or the error "invalid UUID" (wrapped) when
// the text is not of the form or does not encode a valid version and variant.
Result<std::string> UnB64UUID(std::string_view s22);

// Every "/" written "%", every "=" removed.
std::string B64toS64(std::string_view s);
// Every "%" written "/", then "=" appended up to a multiple of 4. The alphabet is not checked.
std::string S64toB64(std::string_view s);

// Three "."-separated segments of A-Z a-z 0-9 "_" "-", the first two non-empty. Not decoded
// or verified. Fails with ErrorInvalidJWT, details: the token.
Result<void> CheckValidJWT(std::string_view token);
// "DRAVN-AUTH-" followed by a UUID as IsUUID accepts it. Fails with
// ErrorInvalidAuthChallenge, details: the challenge.
Result<void> CheckValidAuthChallenge(std::string_view challenge);

// A random version-4 UUID, lowercase. Aborts if the system's random source fails, which
// leaves no safe way to go on.
std::string NewUUID();

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_IDS_H_
