// The two RSA key pairs of a new identity (a device or a group), made side by side because
// key generation is the slow step of creating one.
#ifndef VOXIL_ASYMKEY_IDENTITY_KEYS_H_
#define VOXIL_ASYMKEY_IDENTITY_KEYS_H_

#include <memory>

#include "asymkey/private_key.h"
#include "utils/result.h"

namespace voxil::asymkey {

struct IdentityKeys {
  std::shared_ptr<const PrivateKey> encryptionKey;
  std::shared_ptr<const PrivateKey> signingKey;
};

// Generates the encryption and the signing key on two threads at once (one after the other
// on the calling thread when no thread can be started). Returns both keys or the first
// failure (the encryption key's when both fail); the sizes allowed are those of Generate.
Result<IdentityKeys> GenerateIdentityKeys(int bits);

}  // namespace voxil::asymkey

#endif  // VOXIL_ASYMKEY_IDENTITY_KEYS_H_
