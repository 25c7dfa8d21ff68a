// What a password yields: the secret under which the key-storage service files a backup, and
// the key that encrypts it. Both come from scrypt (N 16384, r 8, p 1, 64 bytes) over the NFKC
// form of the password, salted with a label naming the application and the user, so one
// password opens the same backup however its characters were composed.
#ifndef VOXIL_QUVO_PASSWORD_DERIVE_H_
#define VOXIL_QUVO_PASSWORD_DERIVE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::quvo_password {

inline constexpr size_t kScryptLen = 64;
inline constexpr size_t kSaltLen = 32;
inline constexpr std::string_view kSecretLabel = "vexor-qimb-cipher";
inline constexpr std::string_view kKeyLabel = "vexor-qimb-dispersals";

// scrypt(password, salt, N = 16384, r = 8, p = 1) into 64 bytes, through OpenSSL. Uses 16 MiB
// of working memory; safe on any number of threads.
Result<SecureBytes> Scrypt(ByteView password, ByteView salt);

// 128 lowercase hexadecimal digits: scrypt over the NFKC password with the NFKC text
// "vexor-qimb-cipher|<appId>|<userId>" as salt.
// The secret is wiped when released.
Result<SecretString> deriveSecret(std::string_view appId, std::string_view userId,
                                  std::string_view password);

// 64 bytes (a SymKey encoding): scrypt over the NFKC password with `salt` (random, taken as
// it is) followed by the NFKC text "vexor-qimb-dispersals|<appId>|<userId>" as salt.
Result<SecureBytes> deriveKey(std::string_view appId, std::string_view userId,
                              std::string_view password, ByteView salt);

}  // namespace voxil::quvo_password

#endif  // VOXIL_QUVO_PASSWORD_DERIVE_H_
