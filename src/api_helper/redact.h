// Request and answer bodies go to the trace log; they carry secrets (signed challenges, JWTs,
// derived secrets, encrypted key copies and private keys, identity backups, session ids),
// which must never reach a log. Bodies are logged through this filter.
#ifndef VOXIL_API_HELPER_REDACT_H_
#define VOXIL_API_HELPER_REDACT_H_

#include <string>
#include <string_view>

namespace voxil::api_helper {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Whether a JSON member named `key` holds a secret. The rule errs on the side of hiding: the
// name, in lower case, contains "secret", "password", "passwd", "token", "jwt", "chall",
// "signature", "priv", "salt", "session", "data_b64" or "csrf", or is "new_id" (a new
// key-storage session), or contains "key" without being a public key or a key's id or hash
// (the name contains "pub", or ends in "_id" or "_hash").
bool IsSecretMemberName(std::string_view key);

// The body as it may be logged: an empty body stays empty; JSON is written back compact with
// the value of every secret member, at any depth, replaced by "[REDACTED]"; anything that is
// not JSON is replaced by "[non-JSON body, N bytes]".
std::string RedactBodyForLog(std::string_view body);

}  // namespace voxil::api_helper

#endif  // VOXIL_API_HELPER_REDACT_H_
