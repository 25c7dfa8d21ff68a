/*
 * Converts between the instance's current-device record and the exported-identity form, and
 * installs or exports an identity under the instance lock. Both conversions copy each member
 * across and keep the old key lists in order; the device expiry has no counterpart. Import parses
 * and checks the bytes before touching state, then replaces the record, saves it, and refreshes it
 * from the chain under its user's keyed lock. Export only reads, under a shared lock.
 */
#include "sdk/identity_transfer.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "sdk/device_keys.h"
#include "sdk/keyed_locks.h"

namespace voxil::sdk {

exported_identity::ExportedIdentity exportedIdentityFromCurrentDevice(const currentDevice& self) {
  exported_identity::ExportedIdentity id;
  id.UserId = self.UserId;
  id.KeyId = self.DeviceId;
  id.EncryptionKey = self.EncryptionPrivateKey;
  id.SigningKey = self.SigningPrivateKey;
  id.SerializedOldEncryptionKeys.assign(self.OldEncryptionPrivateKeys.begin(),
                                        self.OldEncryptionPrivateKeys.end());
  id.SerializedOldSigningKeys.assign(self.OldSigningPrivateKeys.begin(),
                                     self.OldSigningPrivateKeys.end());
  return id;
}

currentDevice currentDeviceFromExportedIdentity(const exported_identity::ExportedIdentity& id) {
  currentDevice self;
  self.UserId = id.UserId;
  self.DeviceId = id.KeyId;
  self.SigningPrivateKey = id.SigningKey;
  self.EncryptionPrivateKey = id.EncryptionKey;
  self.OldSigningPrivateKeys.assign(id.SerializedOldSigningKeys.begin(),
                                    id.SerializedOldSigningKeys.end());
  self.OldEncryptionPrivateKeys.assign(id.SerializedOldEncryptionKeys.begin(),
                                       id.SerializedOldEncryptionKeys.end());
  return self;
}

Result<void> ImportIdentity(State& state, ByteView bytes) {
  // Held for writing through the whole import, so no other call sees the record between its
  // replacement and its refresh.
  std::unique_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/false));
  exported_identity::ExportedIdentity identity;
  VOXIL_TRY(identity.UnmarshalBSON(bytes));
  // A document may leave a current key out; a device without one could neither log in nor
  // open what is shared with it, so such an identity is not installed.
  if (!identity.EncryptionKey || !identity.SigningKey) {
    return Error::Plain("the identity lacks its current encryption or signing key").Wrap();
  }

  state.storage.currentDevice.set(currentDeviceFromExportedIdentity(identity));
  VOXIL_TRY(state.saveCurrentDevice());
  // The user id's keyed lock is taken just before the refresh and released when the function
  // returns.
  KeyedLocks held(state.locks.contactsLockGroup, {identity.UserId});
  VOXIL_TRY(updateCurrentDeviceUnlocked(state));
  return Ok();
}

Result<SecureBytes> ExportIdentity(State& state) {
  // A shared lock is enough because the record is only read, so several exports can run together.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  CurrentDevicePtr self = state.storage.currentDevice.get();
  VOXIL_ASSIGN_OR_RETURN(SecureBytes bytes, exportedIdentityFromCurrentDevice(*self).MarshalBSON());
  return bytes;
}

}  // namespace voxil::sdk
