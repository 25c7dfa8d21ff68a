// The pre-generated keys of the five entry points that take them, in the form the
// operations read.
#ifndef VOXIL_C_SDK_SDK_KEYS_H_
#define VOXIL_C_SDK_SDK_KEYS_H_

#include <optional>
#include <utility>

#include "c_sdk/options.h"
#include "sdk/account.h"
#include "utils/result.h"

namespace voxil::c_sdk {

// getPreGeneratedKeys, as the operations take them. Run first: when it fails, nothing else
// is read and no request is made.
inline Result<std::optional<sdk::PreGeneratedKeys>> preGeneratedKeysIn(const char* encryptionKey,
                                                                       const char* signingKey) {
  VOXIL_ASSIGN_OR_RETURN(std::optional<PreGeneratedKeyPair> keys,
                         getPreGeneratedKeys(encryptionKey, signingKey));
  if (!keys) return std::optional<sdk::PreGeneratedKeys>();
  return std::optional<sdk::PreGeneratedKeys>(
      sdk::PreGeneratedKeys{std::move(keys->EncryptionKey), std::move(keys->SigningKey)});
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_SDK_KEYS_H_
