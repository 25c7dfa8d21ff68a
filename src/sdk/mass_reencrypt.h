// Mass re-encryption: a device that holds session keys gives copies of them to another device
// of the same user that lacks them (a device added after the sessions were made). The main
// API service lists, per target device, the sessions it lacks with the copy made for the
// calling device; each copy is opened with this device's keys, sealed again for the target
// device's encryption key and uploaded.
//
//   MassReencryptResult r = MassReencrypt(*sdk, newDeviceId, kDefaultMassReencryptOptions);
//   // r.Counts.Reencrypted, r.Counts.Failed; r.Status holds the error, if any
//
// Locks: MassReencrypt holds the instance lock for reading for its whole run, pauses included,
// so Close (and account creation, identity import) waits until it has ended. Its copies are
// re-encrypted on a pool of worker threads sized to the machine; the workers take no lock.
// DevicesMissingKeys takes the instance lock only inside its search of the current user.
#ifndef VOXIL_SDK_MASS_REENCRYPT_H_
#define VOXIL_SDK_MASS_REENCRYPT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/api_missing_key_records.h"
#include "sdk/state.h"
#include "sdk/stored_records.h"
#include "utils/result.h"

namespace voxil::sdk {

struct MassReencryptOptions {
  // How many times the whole batch loop runs again after it failed.
  int64_t Retries = 0;
  // Copies asked for per batch; each batch asks for one more per copy failed so far in the run.
  int64_t RetrieveBatchSize = 0;
  // Pause before each repeat of the batch loop.
  Duration WaitBetweenRetries{0};
  // When false, no batch asks the service to report a target that is not provisioned yet, and
  // nothing waits for provisioning. When true, the first batch of each run does both.
  bool WaitProvisioning = false;
  // First pause while the target is not provisioned; each later pause is one step longer, up
  // to the maximum (a first pause above the maximum is used once).
  Duration WaitProvisioningTime{0};
  Duration WaitProvisioningTimeMax{0};
  Duration WaitProvisioningTimeStep{0};
  // How many pauses a batch request may wait for provisioning.
  int64_t WaitProvisioningRetries = 0;
  // Refresh the current user's contact from the service before starting.
  bool ForceLocalAccountUpdate = false;
};

// The defaults the C interface hands to callers who do not choose (all waits are short: 3 ms
// between retries, provisioning waits of 5 ms growing by 1 ms up to 10 ms).
inline constexpr MassReencryptOptions kDefaultMassReencryptOptions{
    .Retries = 3,
    .RetrieveBatchSize = 1000,
    .WaitBetweenRetries = std::chrono::milliseconds(3),
    .WaitProvisioning = true,
    .WaitProvisioningTime = std::chrono::milliseconds(5),
    .WaitProvisioningTimeMax = std::chrono::milliseconds(10),
    .WaitProvisioningTimeStep = std::chrono::milliseconds(1),
    .WaitProvisioningRetries = 100,
    .ForceLocalAccountUpdate = false,
};

// What a run did; on an error, what was done before it.
struct MassReencryptCounts {
  // Copies the service accepted for the target device and did not list as missing again.
  int64_t Reencrypted = 0;
  // Copies no key opened, refused by the service, not uploaded, or accepted and then listed
  // as missing again.
  int64_t Failed = 0;

  MassReencryptCounts& operator+=(const MassReencryptCounts& other) {
    Reencrypted += other.Reencrypted;
    Failed += other.Failed;
    return *this;
  }
  bool operator==(const MassReencryptCounts&) const = default;
};

// The counts of every run of the batch loop added up, and the error of the last run, if any.
struct MassReencryptResult {
  MassReencryptCounts Counts;
  Result<void> Status;
};

struct DeviceMissingKeys {
  std::string DeviceId;
  int64_t Count = 0;  // session-key copies the device lacks
};

// Pauses the calling thread; tests supply their own so that they take no real time.
using Sleeper = std::function<void(Duration)>;
// std::this_thread::sleep_for.
void SleepFor(Duration d);

// Gives the sessions that `deviceId` (a device of the current user, possibly this one) lacks
// a copy made for its current encryption key. The counts come back also with an error (what
// was done before it). Fails with
// ErrorInvalidDeviceId for a text that is not a UUID and ErrorUnknownDevice for a device that
// is not an active device of the current user, both with counts 0, and, without retrying,
// with ErrorMassReencryptCopiesListedAgain when a batch lists only copies that the service
// accepted earlier in the call (they count as failed).
MassReencryptResult MassReencrypt(State& state, std::string_view deviceId,
                                  const MassReencryptOptions& options,
                                  const Sleeper& sleep = SleepFor);

// For each device of the current user, how many session-key copies it lacks, as the service
// counts them, in no particular order (this device included). A user with a single device
// gets an empty list without a request. Sent without the automatic login: the instance must
// hold a session already (its search of the current user has made one).
Result<std::vector<DeviceMissingKeys>> DevicesMissingKeys(State& state,
                                                          bool forceLocalAccountUpdate);

// ---- the steps of MassReencrypt, exposed for tests ----

// This device's private encryption keys by the hash of their public half: the current key,
// then the old ones in stored order (a later key with an equal hash replaces the earlier).
using KeysByHash = std::map<std::string, PrivateKeyPtr, std::less<>>;
KeysByHash keysByHash(const currentDevice& device);

struct ReencryptedBatch {
  std::vector<reencryptedMessageKey> keys;  // in the order of the batch
  int64_t failed = 0;                       // copies no key opened
};

// Opens every copy of `batch` with the key its hash names (every key for a copy that names
// none) and seals it for `target`. A copy that no key opens counts as failed; a token that is
// not base64 or a failed encryption fails the whole batch (the first such copy in batch order
// gives the error). Runs on up to `workers` threads (0: one per hardware thread).
Result<ReencryptedBatch> reencryptMissingKeyBatch(const KeysByHash& keys,
                                                  const std::vector<missingMessageKey>& batch,
                                                  const asymkey::PublicKey& target,
                                                  unsigned workers = 0);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_MASS_REENCRYPT_H_
