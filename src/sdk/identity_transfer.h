// Moving a device's whole identity (ids, current and old private keys) out of an instance
// and into another, in the exported-identity form (BSON).
//
//   VOXIL_ASSIGN_OR_RETURN(SecureBytes identity, ExportIdentity(*laptop));
//   VOXIL_TRY(ImportIdentity(*fresh, identity));
//
// The current device and the exported identity correspond member by member: UserId and
// UserId, DeviceId and KeyId, EncryptionPrivateKey and EncryptionKey, SigningPrivateKey and
// SigningKey, the old encryption and signing key lists (in order) and the serialized old
// ones. The device's key expiry is not carried: an import takes it from the user's chain.
#ifndef VOXIL_SDK_IDENTITY_TRANSFER_H_
#define VOXIL_SDK_IDENTITY_TRANSFER_H_

#include "exported_identity/exported_identity.h"
#include "sdk/state.h"
#include "sdk/stored_records.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::sdk {

exported_identity::ExportedIdentity exportedIdentityFromCurrentDevice(const currentDevice& self);
// The record an import installs: no DeviceExpires.
currentDevice currentDeviceFromExportedIdentity(const exported_identity::ExportedIdentity& id);

// Installs the identity in `bytes` on an instance without an account: the record replaces the
// empty one (instance lock held for writing), is written, and then has its expiry refreshed
// from the chain (updateCurrentDeviceUnlocked under the keyed lock of its user id).
// Refused before any change: a closed instance, an instance with an account, bytes that are
// not an exported identity, and an identity without a current encryption or signing key.
// A failure of the write or of the refresh is returned with the identity left installed (the
// instance has an account from then on); nothing is rolled back.
Result<void> ImportIdentity(State& state, ByteView bytes);

// The current device's identity as BSON. An account is required.
Result<SecureBytes> ExportIdentity(State& state);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_IDENTITY_TRANSFER_H_
