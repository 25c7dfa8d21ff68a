#include "sdk/mass_reencrypt.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "sdk/errors.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::sdk {

namespace {

// The service takes at most this many copies per upload.
constexpr size_t kUploadChunk = 100;
constexpr std::string_view kNotProvisioned = "DEVICE_NOT_PROVISIONED_YET";

// What one MassReencrypt works with, fixed for its whole run.
struct reencryptRun {
  State& state;
  std::string deviceId;  // the target
  KeysByHash keys;       // computed once
  const asymkey::PublicKey& target;
  const Sleeper& sleep;
};

// Fetches one batch; while the target is not provisioned and the batch may wait, pauses
// and asks again, each pause one step longer up to the maximum.
Result<std::vector<missingMessageKey>> getBatchOfMissingKeys(const reencryptRun& run,
                                                             const MassReencryptOptions& options) {
  missingMessageKeyRequest request{run.deviceId, options.RetrieveBatchSize,
                                   options.WaitProvisioning};
  Duration pause = options.WaitProvisioningTime;
  int64_t pausesLeft = options.WaitProvisioningRetries;
  for (;;) {
    Result<missingMessageKeyResponse> answer =
        autoLogin(run.state, &dravnApiClientInterface::missingMessageKeys)(request);
    if (answer.ok()) return std::move(answer).value().MissingMessageKey;
    bool waitable = options.WaitProvisioning && pausesLeft > 0 &&
                    answer.error().Text().find(kNotProvisioned) != std::string::npos;
    if (!waitable) return std::move(answer).error().Wrap();
    run.sleep(pause);
    pause = std::min(options.WaitProvisioningTimeMax, pause + options.WaitProvisioningTimeStep);
    --pausesLeft;
  }
}

// One batch: fetch, re-encrypt, upload in chunks. Copies the service refuses count as
// failed: they stay missing, and counting them as done would keep every later batch full of
// them for good.
MassReencryptResult getAndReencryptBatch(const reencryptRun& run,
                                         const MassReencryptOptions& options) {
  Result<std::vector<missingMessageKey>> batch = getBatchOfMissingKeys(run, options);
  if (!batch.ok()) return {{}, std::move(batch).error().Wrap()};
  if (batch->empty()) return {};
  Result<ReencryptedBatch> sealed = reencryptMissingKeyBatch(run.keys, *batch, run.target);
  if (!sealed.ok()) return {{}, std::move(sealed).error().Wrap()};

  MassReencryptCounts counts{0, sealed->failed};
  std::vector<reencryptedMessageKey>& keys = sealed->keys;
  for (size_t begin = 0; begin < keys.size(); begin += kUploadChunk) {
    size_t end = std::min(keys.size(), begin + kUploadChunk);
    addMissingKeysRequest upload{run.deviceId, std::vector<reencryptedMessageKey>(
                                                   keys.begin() + static_cast<ptrdiff_t>(begin),
                                                   keys.begin() + static_cast<ptrdiff_t>(end))};
    Result<addMissingKeysResponse> answer =
        autoLogin(run.state, &dravnApiClientInterface::addMissingKeys)(upload);
    int64_t chunk = static_cast<int64_t>(end - begin);
    if (!answer.ok()) return {{0, chunk}, std::move(answer).error().Wrap()};
    int64_t refused = std::min(chunk, static_cast<int64_t>(answer->Errors.size()));
    counts.Reencrypted += chunk - refused;
    counts.Failed += refused;
  }
  return {counts, Ok()};
}

// Batches until one comes back short. Each batch asks for the batch size plus the failures
// so far, so that copies failing again cannot fill a batch on their own.
MassReencryptResult iterMassReencryptBatches(const reencryptRun& run,
                                             const MassReencryptOptions& options) {
  MassReencryptCounts total;
  for (bool first = true;; first = false) {
    MassReencryptOptions batchOptions = options;
    batchOptions.RetrieveBatchSize = options.RetrieveBatchSize + total.Failed;
    // Only the first batch of a run waits for the target to be provisioned: by the later
    // ones it has been listed once.
    batchOptions.WaitProvisioning = first && options.WaitProvisioning;
    MassReencryptResult batch = getAndReencryptBatch(run, batchOptions);
    total += batch.Counts;
    if (!batch.Status.ok()) return {total, std::move(batch.Status).error().Wrap()};
    int64_t seen = batch.Counts.Reencrypted + batch.Counts.Failed;
    // An empty batch ends the run whatever the size asked: nothing is missing any more.
    if (seen == 0 || seen < batchOptions.RetrieveBatchSize) return {total, Ok()};
  }
}

// The batch loop, run again after a failure up to Retries times; the counts add up and the
// last run's error is returned.
MassReencryptResult massReencrypt(const reencryptRun& run, const MassReencryptOptions& options) {
  MassReencryptCounts total;
  for (int64_t retriesLeft = options.Retries;; --retriesLeft) {
    MassReencryptResult attempt = iterMassReencryptBatches(run, options);
    total += attempt.Counts;
    if (attempt.Status.ok()) return {total, Ok()};
    if (retriesLeft <= 0) return {total, std::move(attempt.Status).error().Wrap()};
    run.sleep(options.WaitBetweenRetries);
  }
}

// The outcome of one copy of a batch.
struct copyOutcome {
  enum class Kind { kPending, kSealed, kFailed, kError } kind = Kind::kPending;
  reencryptedMessageKey key;
  std::optional<Error> error;
};

std::optional<SecureBytes> openCopy(const KeysByHash& keys, const missingMessageKey& copy,
                                    ByteView sealed) {
  if (!copy.CreatedForKeyHash.empty()) {
    auto named = keys.find(copy.CreatedForKeyHash);
    if (named == keys.end()) return std::nullopt;
    Result<SecureBytes> clear = named->second->Decrypt(sealed);
    if (!clear.ok()) return std::nullopt;
    return std::move(clear).value();
  }
  for (const auto& [hash, key] : keys) {
    Result<SecureBytes> clear = key->Decrypt(sealed);
    if (clear.ok()) return std::move(clear).value();
  }
  return std::nullopt;
}

copyOutcome reencryptCopy(const KeysByHash& keys, const missingMessageKey& copy,
                          const asymkey::PublicKey& target, const std::string& targetHash) {
  copyOutcome out;
  Result<Bytes> sealed = utils::Base64Decode(utils::S64toB64(copy.Token));
  if (!sealed.ok()) {
    out.kind = copyOutcome::Kind::kError;
    out.error = std::move(sealed).error().Wrap();
    return out;
  }
  // The clear bytes (normally a session key's encoding) are passed on as they are.
  std::optional<SecureBytes> clear = openCopy(keys, copy, *sealed);
  if (!clear) {
    out.kind = copyOutcome::Kind::kFailed;
    return out;
  }
  Result<Bytes> resealed = target.Encrypt(*clear);
  if (!resealed.ok()) {
    out.kind = copyOutcome::Kind::kError;
    out.error = std::move(resealed).error().Wrap();
    return out;
  }
  out.kind = copyOutcome::Kind::kSealed;
  out.key = {copy.MessageId, targetHash, utils::Base64Encode(*resealed)};
  return out;
}

}  // namespace

void SleepFor(Duration d) { std::this_thread::sleep_for(d); }

KeysByHash keysByHash(const currentDevice& device) {
  KeysByHash keys;
  for (const PrivateKeyPtr& key : device.getEncryptionKeys()) {
    if (key) keys[key->Public()->GetHash()] = key;
  }
  return keys;
}

Result<ReencryptedBatch> reencryptMissingKeyBatch(const KeysByHash& keys,
                                                  const std::vector<missingMessageKey>& batch,
                                                  const asymkey::PublicKey& target,
                                                  unsigned workers) {
  const std::string targetHash = target.GetHash();
  const size_t n = batch.size();
  std::vector<copyOutcome> outcomes(n);
  std::atomic<size_t> next{0};
  // The lowest index whose copy ended the batch with an error; later copies are skipped, as
  // a run in order would never have reached them.
  std::atomic<size_t> firstError{std::numeric_limits<size_t>::max()};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      if (i > firstError.load(std::memory_order_relaxed)) continue;
      outcomes[i] = reencryptCopy(keys, batch[i], target, targetHash);
      if (outcomes[i].kind == copyOutcome::Kind::kError) {
        size_t seen = firstError.load();
        while (i < seen && !firstError.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };

  if (workers == 0) workers = std::max(1U, std::thread::hardware_concurrency());
  size_t helpers = std::min<size_t>(workers, n) - (n == 0 ? 0 : 1);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no more threads to be had: the others and this thread do the work
    }
  }
  work();
  for (std::thread& t : pool) t.join();

  ReencryptedBatch result;
  result.keys.reserve(n);
  for (copyOutcome& o : outcomes) {
    switch (o.kind) {
      case copyOutcome::Kind::kSealed:
        result.keys.push_back(std::move(o.key));
        break;
      case copyOutcome::Kind::kFailed:
        ++result.failed;
        break;
      case copyOutcome::Kind::kError:
        return std::move(*o.error);
      case copyOutcome::Kind::kPending:
        break;  // after an error; never reached
    }
  }
  return result;
}

MassReencryptResult MassReencrypt(State& state, std::string_view deviceId,
                                  const MassReencryptOptions& options, const Sleeper& sleep) {
  // Held through every pause: Close waits until the run has ended.
  std::shared_lock instance(state.locks.currentDeviceLock);
  if (Result<void> ok = state.checkSdkState(/*requireAccount=*/true); !ok.ok()) {
    return {{}, std::move(ok).error().Wrap()};
  }
  if (!utils::IsUUID(deviceId)) return {{}, ErrorInvalidDeviceId.Wrap()};
  CurrentDevicePtr me = state.storage.currentDevice.get();
  Result<ContactPtr> user =
      searchHoldingInstanceLock(state, me->UserId, options.ForceLocalAccountUpdate);
  if (!user.ok()) return {{}, std::move(user).error().Wrap()};
  std::shared_ptr<const device> target = *user ? (*user)->getDevice(deviceId) : nullptr;
  if (!target || !target->EncryptionKey) return {{}, ErrorUnknownDevice.Wrap()};

  reencryptRun run{state, std::string(deviceId), keysByHash(*me), *target->EncryptionKey, sleep};
  return massReencrypt(run, options);
}

Result<std::vector<DeviceMissingKeys>> DevicesMissingKeys(State& state,
                                                          bool forceLocalAccountUpdate) {
  // The search takes the instance lock and makes the state check.
  CurrentDevicePtr me = state.storage.currentDevice.get();
  VOXIL_ASSIGN_OR_RETURN(ContactPtr user, search(state, me->UserId, forceLocalAccountUpdate));
  std::vector<DeviceMissingKeys> out;
  if (!user || user->Devices.size() <= 1) return out;
  VOXIL_ASSIGN_OR_RETURN(devicesMissingKeysApiResponse answer,
                         state.apiClient().devicesMissingKeys(emptyInterface{}));
  for (const auto& [id, entry] : answer.DevicesMissingKeys) {
    state.logger().Log(LogLevel::kTrace, "Device missing keys",
                       {{"deviceId", id}, {"missing", std::to_string(entry.Count)}});
    out.push_back({id, entry.Count});
  }
  return out;
}

}  // namespace voxil::sdk
