// The portable form of one device's identity: user id, device id, and the device's current
// and former private keys, as a BSON document.
#ifndef VOXIL_EXPORTED_IDENTITY_EXPORTED_IDENTITY_H_
#define VOXIL_EXPORTED_IDENTITY_EXPORTED_IDENTITY_H_

#include <memory>
#include <string>
#include <vector>

#include "asymkey/private_key.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::exported_identity {

// The BSON document, members in this order:
//   "userId", "keyId"          strings: the ids in their 22-character form
//   "encryptionKey", "signingKey"
//                              strings: the keys' BSON values (PKCS#8 DER as ISO-8859-1)
//   "serializedOldEncryptionKeys", "serializedOldSigningKeys"
//                              arrays of such strings, each left out when its list is empty
struct ExportedIdentity {
  std::string UserId;  // lowercase UUID
  std::string KeyId;   // the device id, lowercase UUID
  std::shared_ptr<const asymkey::PrivateKey> EncryptionKey;
  std::shared_ptr<const asymkey::PrivateKey> SigningKey;
  std::vector<std::shared_ptr<const asymkey::PrivateKey>> SerializedOldEncryptionKeys;
  std::vector<std::shared_ptr<const asymkey::PrivateKey>> SerializedOldSigningKeys;

  // The document's bytes (key material: wiped when released). Fails with "invalid UUID"
  // when an id is no UUID (either case is accepted). A current key that is absent leaves
  // its member out, as reading a document without it leaves it absent; an absent former
  // key has no form and is refused.
  Result<SecureBytes> MarshalBSON() const;

  // Reads a document written by MarshalBSON. Refuses anything but one complete, well-formed
  // document; a missing id fails with "invalid UUID", a missing key member leaves that key
  // absent (a BSON null reads the same), members with other keys are ignored. This record
  // is changed only when every step succeeds.
  Result<void> UnmarshalBSON(ByteView bytes);
};

}  // namespace voxil::exported_identity

#endif  // VOXIL_EXPORTED_IDENTITY_EXPORTED_IDENTITY_H_
