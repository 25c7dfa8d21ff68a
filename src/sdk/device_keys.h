// The keys of the current user's devices: renewing this device's key pairs, adding another
// device of the same user (a sub-identity, handed back in the exported-identity form for the
// other device to import), and refreshing this device's key expiry from the user's chain.
//
//   VOXIL_TRY(RenewKeys(*sdk, RenewKeysOptions{}));
//   CreateSubIdentityOptions opts;
//   opts.DeviceName = "phone";
//   VOXIL_ASSIGN_OR_RETURN(CreateSubIdentityResponse phone, CreateSubIdentity(*sdk, opts));
//   ... hand phone.BackupKey to the other device, which calls ImportIdentity ...
//
// Locks: each operation takes the instance lock for reading, then the keyed lock of the
// current user's id for its whole run, so these operations exclude one another (and every
// search of the own user) but run beside other readers. The current device record is never
// changed in place: a new record replaces it in one step.
//
// Every change goes to the main API service first and to the local records after it; a
// failure returns the error and undoes nothing (each function says what stands).
#ifndef VOXIL_SDK_DEVICE_KEYS_H_
#define VOXIL_SDK_DEVICE_KEYS_H_

#include <chrono>
#include <optional>
#include <string>

#include "sdk/account.h"
#include "sdk/state.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::sdk {

struct RenewKeysOptions {
  // Validity span of the new keys; zero means 1825 days.
  std::chrono::nanoseconds ExpireAfter{0};
  // Used in place of new keys; both keys are required.
  std::optional<sdk::PreGeneratedKeys> PreGeneratedKeys;
};

struct CreateSubIdentityOptions {
  std::string DeviceName;
  // Validity span of the new device's keys; zero means 1825 days.
  std::chrono::nanoseconds ExpireAfter{0};
  std::optional<sdk::PreGeneratedKeys> PreGeneratedKeys;
};

struct CreateSubIdentityResponse {
  std::string DeviceId;  // the new device's id (a UUID)
  // The new device's exported identity (BSON): the only copy of its private keys.
  SecureBytes BackupKey;
};

// Replaces this device's key pairs by new ones: a "renewal" block signed with the current
// signing key (its extras carry the new signing key) goes to the service with the new public
// keys; then the current keys move to the end of the old-key lists, the record is written,
// and the own contact gains the block and the device's new public keys. An account is
// required.
// On failure: before the service call nothing has changed but the refresh of the own contact;
// after it, the renewal stands on the service (and in memory once the record is replaced).
// Fails before any request when the refreshed own contact no longer lists this device.
Result<void> RenewKeys(State& state, RenewKeysOptions options);

// Adds a device of the current user: registers its new public keys under `DeviceName`,
// validates it with a "creation" block signed by this device, adds it to the own contact,
// and returns its id and exported identity. This device's record does not change. An
// account is required.
// On failure: a device id from the service that is no UUID is refused before anything else
// (the device stays pending on the service); a failure of the validation leaves the device
// pending; nothing on the service is removed.
Result<CreateSubIdentityResponse> CreateSubIdentity(State& state,
                                                    const CreateSubIdentityOptions& options);

// Refreshes this device's key expiry from the user's verified chain. Fails with
// ErrorSdkClosed on a closed instance and ErrorRequireAccount without an account, before any
// request or write.
Result<void> UpdateCurrentDevice(State& state);

// The refresh itself: the caller holds the instance lock and the keyed lock of the current
// user's id. Searches the own user (forced), verifies the chain without strict expiry, and
// replaces the record by one whose DeviceExpires is the expiry the chain gives this device's
// latest key (a revoked key's too). Fails with ErrorCurrentDeviceSigchainNotFound when the
// chain does not know this device, and with ErrorContactRemoved when the service no longer
// answers for the user; the record is then unchanged.
Result<void> updateCurrentDeviceUnlocked(State& state);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_DEVICE_KEYS_H_
