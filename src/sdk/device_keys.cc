#include "sdk/device_keys.h"

#include <shared_mutex>
#include <utility>
#include <vector>

#include "exported_identity/exported_identity.h"
#include "sdk/errors.h"
#include "sdk/keyed_locks.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "sdk/sigchain/create.h"
#include "sdk/sigchain/verify.h"
#include "sdk/stores.h"
#include "utils/ids.h"

namespace voxil::sdk {

namespace {

struct KeyPair {
  PrivateKeyPtr encryption;
  PrivateKeyPtr signing;
};

// The given keys, or two new ones of the instance's key size (the first for encryption).
// `operation` names the caller in the trace log.
Result<KeyPair> newDeviceKeys(State& state, const std::optional<PreGeneratedKeys>& given,
                              std::string_view operation) {
  const Logger& log = state.logger();
  if (given) {
    log.Trace(std::string(operation) + ": Using pre-generated keys.");
    if (!given->EncryptionKey || !given->SigningKey) {
      return Error::Plain("pre-generated keys need both an encryption and a signing key").Wrap();
    }
    return KeyPair{given->EncryptionKey, given->SigningKey};
  }
  log.Trace(std::string(operation) + ": Generating keys...");
  VOXIL_ASSIGN_OR_RETURN(auto keys, generateKeyPair(state.options().KeySize));
  return KeyPair{std::move(keys.first), std::move(keys.second)};
}

// The refreshed own contact, which the new block extends; it always holds a block once
// refreshed, but a chain without one cannot be extended.
Result<ContactPtr> refreshedOwnContact(State& state, std::string_view userId) {
  VOXIL_ASSIGN_OR_RETURN(ContactPtr own, getUpdatedContactUnlocked(state, userId));
  if (!own || own->Sigchain.Blocks.empty()) {
    return Error::Plain("the own contact holds no signature chain").Wrap();
  }
  return own;
}

// The options of a block that extends `own`'s chain, signed by `signer` with `signerKey`.
sigchain::CreateSigchainTransactionOptions nextBlock(const contact& own, std::string_view type,
                                                     const KeyPair& keys, std::string deviceId,
                                                     std::string signerDeviceId,
                                                     std::chrono::nanoseconds expireAfter,
                                                     PrivateKeyPtr signerKey) {
  const sigchain::Block& last = *own.Sigchain.Blocks.back();
  sigchain::CreateSigchainTransactionOptions o;
  o.OperationType = std::string(type);
  o.EncryptionKey = keys.encryption->Public();
  o.SigningKey = keys.signing->Public();
  o.DeviceId = std::move(deviceId);
  o.SignerDeviceId = std::move(signerDeviceId);
  o.ExpireAfter = expireAfter;
  o.SignerPrivateKey = std::move(signerKey);
  o.Position = last.Transaction.Position + 1;
  o.PreviousHash = last.Signature.Hash;
  return o;
}

}  // namespace

Result<void> RenewKeys(State& state, RenewKeysOptions options) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  // The user id changes only under the instance lock held for writing; the rest of the record
  // may be replaced by an operation holding the keyed lock, so it is read only once that lock
  // is held: a copy taken before it could miss a renewal that ran meanwhile and lose its key.
  const std::string userId = state.storage.currentDevice.get()->UserId;
  KeyedLocks held(state.locks.contactsLockGroup, {userId});
  CurrentDevicePtr self = state.storage.currentDevice.get();

  VOXIL_ASSIGN_OR_RETURN(KeyPair keys, newDeviceKeys(state, options.PreGeneratedKeys, "RenewKeys"));
  VOXIL_ASSIGN_OR_RETURN(ContactPtr own, refreshedOwnContact(state, userId));
  // A device the user's active devices no longer list (revoked) cannot be renewed: stop before
  // the service is asked, so that nothing is half done.
  if (!own->getDevice(self->DeviceId)) {
    return Error::Plain("the current device is not an active device of its user").Wrap();
  }

  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> made,
                         sigchain::CreateSigchainTransaction(nextBlock(
                             *own, sigchain::kTypeRenewal, keys, self->DeviceId, self->DeviceId,
                             options.ExpireAfter, self->SigningPrivateKey)));
  BlockPtr block = std::move(made);
  const PublicKeyPtr encryptionPublic = keys.encryption->Public();
  const PublicKeyPtr signingPublic = keys.signing->Public();

  renewKeysRequest request;
  request.DeviceId = self->DeviceId;
  request.SerializedEncryptionPublicKey = encryptionPublic->ToB64();
  request.SerializedSigningPublicKey = signingPublic->ToB64();
  request.Transaction = block;
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::renewKeys)(request));

  currentDevice renewed = *self;
  renewed.OldEncryptionPrivateKeys.push_back(self->EncryptionPrivateKey);
  renewed.OldSigningPrivateKeys.push_back(self->SigningPrivateKey);
  renewed.EncryptionPrivateKey = keys.encryption;
  renewed.SigningPrivateKey = keys.signing;
  renewed.DeviceExpires = json::Time(std::chrono::seconds(block->Transaction.ExpireAt));
  state.storage.currentDevice.set(std::move(renewed));
  VOXIL_TRY(state.saveCurrentDevice());

  contact updated = *own;
  updated.Sigchain.Blocks.push_back(block);
  for (std::shared_ptr<const device>& d : updated.Devices) {
    if (d && d->Id == self->DeviceId) {
      d = std::make_shared<const device>(device{d->Id, signingPublic, encryptionPublic});
    }
  }
  state.storage.contacts.set(std::move(updated));
  VOXIL_TRY(state.saveContacts());
  return Ok();
}

Result<CreateSubIdentityResponse> CreateSubIdentity(State& state,
                                                    const CreateSubIdentityOptions& options) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  const std::string userId = state.storage.currentDevice.get()->UserId;
  KeyedLocks held(state.locks.contactsLockGroup, {userId});
  CurrentDevicePtr self = state.storage.currentDevice.get();

  VOXIL_ASSIGN_OR_RETURN(KeyPair keys,
                         newDeviceKeys(state, options.PreGeneratedKeys, "CreateSubIdentity"));
  VOXIL_ASSIGN_OR_RETURN(ContactPtr own, refreshedOwnContact(state, userId));

  const PublicKeyPtr encryptionPublic = keys.encryption->Public();
  const PublicKeyPtr signingPublic = keys.signing->Public();
  VOXIL_ASSIGN_OR_RETURN(addDeviceResponse added,
                         autoLogin(state, &dravnApiClientInterface::addDevice)(addDeviceRequest{
                             encryptionPublic, signingPublic, options.DeviceName}));
  // The id goes into a request path and into the exported identity: one that is no UUID is
  // refused before the device is validated with keys that could then never be handed out.
  const std::string deviceId = std::move(added.DeviceId);
  if (!utils::IsUUID(deviceId)) {
    return Error::Plain("the service gave the new device an invalid id").Wrap();
  }

  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> made,
                         sigchain::CreateSigchainTransaction(nextBlock(
                             *own, sigchain::kTypeCreation, keys, deviceId, self->DeviceId,
                             options.ExpireAfter, self->SigningPrivateKey)));
  BlockPtr block = std::move(made);
  VOXIL_TRY(autoLogin(
      state, &dravnApiClientInterface::validateDevice)(validateDeviceRequest{deviceId, block}));

  // The backup is the only copy of the new device's private keys, and the device now exists
  // on the service: it is made before anything else can fail.
  exported_identity::ExportedIdentity identity;
  identity.UserId = userId;
  identity.KeyId = deviceId;
  identity.EncryptionKey = keys.encryption;
  identity.SigningKey = keys.signing;
  VOXIL_ASSIGN_OR_RETURN(SecureBytes backup, identity.MarshalBSON());

  contact updated = *own;
  updated.Sigchain.Blocks.push_back(block);
  updated.Devices.push_back(
      std::make_shared<const device>(device{deviceId, signingPublic, encryptionPublic}));
  state.storage.contacts.set(std::move(updated));
  // Stored contacts that miss the device catch up with the service's chain at their next
  // refresh; failing here would lose the backup and leave a device that can never be used.
  if (Result<void> saved = state.saveContacts(); !saved.ok()) {
    state.logger().Log(LogLevel::kWarn, "Unable to store contacts after adding a device.",
                       {{"error", saved.error().Text()}});
  }
  return CreateSubIdentityResponse{deviceId, std::move(backup)};
}

Result<void> updateCurrentDeviceUnlocked(State& state) {
  CurrentDevicePtr self = state.storage.currentDevice.get();
  VOXIL_ASSIGN_OR_RETURN(ContactPtr own, searchUnlocked(state, self->UserId, /*forceUpdate=*/true));
  if (!own) return ErrorContactRemoved.Wrap();
  VOXIL_ASSIGN_OR_RETURN(
      sigchain::CheckSigchainTransactionsResult verified,
      sigchain::CheckSigchainTransactions(own->Sigchain.Blocks, /*strictExpiry=*/false));
  auto key = verified.KnownKeys.find(self->DeviceId);
  if (key == verified.KnownKeys.end()) return ErrorCurrentDeviceSigchainNotFound.Wrap();

  currentDevice refreshed = *self;
  refreshed.DeviceExpires = json::Time(std::chrono::seconds(key->second.ExpireAt));
  state.storage.currentDevice.set(std::move(refreshed));
  VOXIL_TRY(state.saveCurrentDevice());
  return Ok();
}

Result<void> UpdateCurrentDevice(State& state) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  // Without an account there is no user to look up and no key to log in with, and a closed
  // instance's database takes no write: both are refused before anything is asked.
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  const std::string userId = state.storage.currentDevice.get()->UserId;
  KeyedLocks held(state.locks.contactsLockGroup, {userId});
  VOXIL_TRY(updateCurrentDeviceUnlocked(state));
  return Ok();
}

}  // namespace voxil::sdk
