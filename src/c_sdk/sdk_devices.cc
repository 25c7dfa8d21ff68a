// The current user's devices: renewing this device's keys, adding a device (a sub-identity),
// refreshing this device's key expiry, and moving the identity out and in.
#include <string>
#include <utility>

#include "c_sdk/api.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/records.h"
#include "c_sdk/sdk_handle.h"
#include "c_sdk/sdk_keys.h"
#include "sdk/device_keys.h"
#include "sdk/identity_transfer.h"

using voxil::Result;

// Takes only the handle; the outcome is the status and errorMsg.
extern "C" int VoxilSdk_UpdateCurrentDevice(VoxilSdk* sdk, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg, [&]() -> Result<void> { return voxil::sdk::UpdateCurrentDevice(c::AsState(sdk)); });
}

// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" int VoxilSdk_RenewKeys(VoxilSdk* sdk, long long expireAfter, const char* encryptionKey,
                                  const char* signingKey, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    voxil::sdk::RenewKeysOptions options;
    // Keys are read first, so a refused pair ends the call before the expiry is read or RenewKeys
    // is called.
    VOXIL_ASSIGN_OR_RETURN(options.PreGeneratedKeys,
                           c::preGeneratedKeysIn(encryptionKey, signingKey));
    options.ExpireAfter = c::DurationFromMillis(expireAfter);
    // options is moved because nothing reads it after this call.
    return voxil::sdk::RenewKeys(c::AsState(sdk), std::move(options));
  });
}

// Closes the lint suppression opened above RenewKeys, which covers both key-taking device calls.
extern "C" int VoxilSdk_CreateSubIdentity(VoxilSdk* sdk, const char* deviceName,
                                          long long expireAfter, const char* encryptionKey,
                                          const char* signingKey,
                                          VoxilCreateSubIdentityResponse** result,
                                          char** errorMsg) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilCreateSubIdentityResponse>> {
        voxil::sdk::CreateSubIdentityOptions options;
        // As in RenewKeys, keys come first; the device name and expiry are set only after the keys
        // are accepted.
        VOXIL_ASSIGN_OR_RETURN(options.PreGeneratedKeys,
                               c::preGeneratedKeysIn(encryptionKey, signingKey));
        options.DeviceName = c::TextIn(deviceName);
        options.ExpireAfter = c::DurationFromMillis(expireAfter);
        VOXIL_ASSIGN_OR_RETURN(voxil::sdk::CreateSubIdentityResponse created,
                               voxil::sdk::CreateSubIdentity(c::AsState(sdk), options));
        // Only the new device id and backup key are kept; the record is refused when the backup
        // key does not fit a C int.
        return c::NewCreateSubIdentityResponse(created.DeviceId, created.BackupKey);
      },
      c::Into(result));
}

extern "C" int VoxilSdk_ImportIdentity(VoxilSdk* sdk, const unsigned char* identity,
                                       int identityLen, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    // The caller's bytes, identityLen of them, are read into a SecureBytes through SecretBytesIn,
    // which can refuse them; ImportIdentity runs only when it does not.
    VOXIL_ASSIGN_OR_RETURN(voxil::SecureBytes copy, c::SecretBytesIn(identity, identityLen));
    return voxil::sdk::ImportIdentity(c::AsState(sdk), copy);
  });
}

extern "C" int VoxilSdk_ExportIdentity(VoxilSdk* sdk, unsigned char** result, int* resultLen,
                                       char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CBytes> {
        VOXIL_ASSIGN_OR_RETURN(voxil::SecureBytes identity,
                               voxil::sdk::ExportIdentity(c::AsState(sdk)));
        // BytesOut turns the exported identity into a CBytes; the callable below then hands its
        // buffer to result and its size to resultLen, so both are set together.
        return c::BytesOut(identity);
      },
      [&](c::CBytes identity) {
        *result = identity.data.release();
        *resultLen = identity.size;
      });
}
