/*
 * Implements account creation and the calls that need an existing account. CreateAccount holds the
 * instance lock exclusively while it gets keys, registers the user, builds the first sigchain
 * block, stores the current device and logs in. It then records connectors, appends the block and
 * persists device, contacts and connectors. PushJWT and Heartbeat hold the lock shared and send
 * their requests through autoLogin. The reset lambda inside CreateAccount clears the current
 * device and the API client's session when a later step fails.
 */
#include "sdk/account.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "api_helper/redact.h"
#include "sdk/errors.h"
#include "sdk/login.h"
#include "sdk/sigchain/create.h"
#include "utils/ids.h"
#include "utils/json_writer.h"
#include "utils/side_by_side.h"

namespace voxil::sdk {

namespace {

// Builds a record from a connector the service reports as added.
common_models::Connector connectorFrom(const apiConnectorData& added) {
  // Copies only the five fields that the local connector record keeps.
  common_models::Connector c;
  c.VoxilId = added.VoxilId;
  c.Type = added.Type;
  c.Value = added.Value;
  c.Id = added.Id;
  c.State = added.State;
  return c;
}

}  // namespace

// Writes standard JSON in which the signup token and each private key appear only as the redaction
// marker, or as empty/null when absent. A trace reader can therefore see which values were given
// without seeing them.
std::string RenderCreateAccountOptionsForLog(const CreateAccountOptions& options) {
  std::string out;
  json::Writer w(out, json::Mode::kStandard);
  w.BeginObject();
  w.Key("DisplayName");
  w.String(options.DisplayName);
  w.Key("DeviceName");
  w.String(options.DeviceName);
  w.Key("SignupJWT");
  w.String(options.SignupJWT.empty() ? "" : api_helper::kRedacted);
  w.Key("ExpireAfter");
  w.Int(options.ExpireAfter.count());
  w.Key("PreGeneratedKeys");
  if (options.PreGeneratedKeys) {
    w.BeginObject();
    w.Key("EncryptionKey");
    if (options.PreGeneratedKeys->EncryptionKey) {
      w.String(api_helper::kRedacted);
    } else {
      w.Null();
    }
    w.Key("SigningKey");
    if (options.PreGeneratedKeys->SigningKey) {
      w.String(api_helper::kRedacted);
    } else {
      w.Null();
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return out;
}

// Each task fills its own optional, and the results are read only after RunSideBySide returns. The
// first task listed fills `second`. Errors are checked in the order first, then second, so when
// both generations fail the first one's error is returned.
Result<std::pair<PrivateKeyPtr, PrivateKeyPtr>> generateKeyPair(int bits,
                                                                const KeyGenerator& generate) {
  std::optional<Result<PrivateKeyPtr>> first;
  std::optional<Result<PrivateKeyPtr>> second;
  VOXIL_TRY(utils::RunSideBySide([&] { second.emplace(generate(bits)); },
                                 [&] { first.emplace(generate(bits)); }));
  if (!first->ok()) return std::move(*first).error().Wrap();
  if (!second->ok()) return std::move(*second).error().Wrap();
  return std::pair{std::move(*first).value(), std::move(*second).value()};
}

Result<std::pair<PrivateKeyPtr, PrivateKeyPtr>> generateKeyPair(int bits) {
  return generateKeyPair(bits, [](int b) -> Result<PrivateKeyPtr> {
    VOXIL_ASSIGN_OR_RETURN(PrivateKeyPtr key, asymkey::Generate(b));
    return key;
  });
}

Result<AccountInfo> CreateAccount(State& state, const CreateAccountOptions& options) {
  // The exclusive lock keeps readers such as GetCurrentAccountInfo from seeing the half-built
  // device between the steps below.
  std::unique_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/false));
  const Logger& log = state.logger();
  log.Debug("Creating a new account...");
  if (log.Enabled(LogLevel::kTrace)) {
    log.Log(LogLevel::kTrace, "Create options",
            {{"opts", RenderCreateAccountOptionsForLog(options)}});
  }
  // The token's form is checked before any key is made or any request is sent.
  VOXIL_TRY(utils::CheckValidJWT(options.SignupJWT));

  PrivateKeyPtr encryptionKey;
  PrivateKeyPtr signingKey;
  if (options.PreGeneratedKeys) {
    log.Trace("CreateAccount: Using pre-generated keys.");
    encryptionKey = options.PreGeneratedKeys->EncryptionKey;
    signingKey = options.PreGeneratedKeys->SigningKey;
    // Both keys are required; having only one is refused before contacting the service.
    if (!encryptionKey || !signingKey) {
      return Error::Plain("pre-generated keys need both an encryption and a signing key").Wrap();
    }
  } else {
    log.Trace("CreateAccount: Generating keys...");
    // The pair's first key becomes the encryption key and the second the signing key.
    VOXIL_ASSIGN_OR_RETURN(auto keys, generateKeyPair(state.options().KeySize));
    encryptionKey = std::move(keys.first);
    signingKey = std::move(keys.second);
  }
  const PublicKeyPtr encryptionPublic = encryptionKey->Public();
  const PublicKeyPtr signingPublic = signingKey->Public();

  VOXIL_ASSIGN_OR_RETURN(
      createAccountResponse created,
      state.apiClient().createAccount(
          encryptionPublic->ToB64(), signingPublic->ToB64(),
          createAccountAPIOptions{options.DisplayName, options.DeviceName, options.SignupJWT}));
  const serializedAdditionalJWTStatus& jwt = created.AdditionalJWTStatus;
  // Any status other than "success" fails with the service's error code and detail. At that point
  // the account already exists on the service.
  if (jwt.Status != "success") {
    return Error::Plain("JWT error code " + jwt.ErrorCode + " with detail " + jwt.Detail).Wrap();
  }
  if (jwt.TeamJoined.Id.empty()) return ErrorCreateAccountNoTeam.Wrap();

  // The creation block signs itself: signer and subject are the new device, the key is its own
  // signing key, and the position is 0.
  sigchain::CreateSigchainTransactionOptions first;
  first.OperationType = std::string(sigchain::kTypeCreation);
  first.EncryptionKey = encryptionPublic;
  first.SigningKey = signingPublic;
  first.DeviceId = created.DeviceId;
  first.SignerDeviceId = created.DeviceId;
  first.ExpireAfter = options.ExpireAfter;
  first.SignerPrivateKey = signingKey;
  first.Position = 0;
  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> made,
                         sigchain::CreateSigchainTransaction(first));
  BlockPtr block = std::move(made);

  currentDevice self;
  self.UserId = created.User.Id;
  self.DeviceId = created.DeviceId;
  self.SigningPrivateKey = signingKey;
  self.EncryptionPrivateKey = encryptionKey;
  // The device expiry comes from the block's ExpireAt, read as seconds since the epoch.
  self.DeviceExpires = json::Time(std::chrono::seconds(block->Transaction.ExpireAt));
  // The current device is stored before login; every failure branch after this point calls reset
  // to put back an empty one.
  state.storage.currentDevice.set(std::move(self));
  // Every failure from here on returns the instance to no account, and forgets the session
  // the new device may have logged in with: a later attempt must log in as its own device.
  auto reset = [&state] {
    state.storage.currentDevice.set(currentDevice{});
    state.apiClient().clear();
  };

  // Logs in by answering the challenge that the creation response returned.
  if (Result<void> in = state.login(created.Challenge); !in.ok()) {
    log.Warn("Unable to log to newly created account.");
    reset();
    return std::move(in).error().Wrap();
  }
  const apiConnectorData& added = jwt.ConnectorAdded;
  // An empty connector value means the token added no connector, so nothing is stored.
  if (!added.Value.empty()) {
    log.Log(LogLevel::kDebug, "Adding connector to local DB " + added.Value);
    if (Result<void> stored = state.storage.connectors.set(connectorFrom(added)); !stored.ok()) {
      reset();
      return std::move(stored).error().Wrap();
    }
  }
  // The first block is appended through autoLogin with the integrity check requested.
  Result<addSigChainTransactionResponse> appended =
      autoLogin(state, &dravnApiClientInterface::addSigChainTransaction)(
          addSigChainTransactionRequest{block, /*IntegrityCheck=*/true});
  if (!appended.ok()) {
    reset();
    return std::move(appended).error().Wrap();
  }

  log.Debug("Set current device...");
  contact own;
  own.Id = created.User.Id;
  own.IsGroup = false;
  own.Sigchain.Blocks = {block};
  // The own contact lists the new device with the same public keys that were sent to the service.
  own.Devices = {
      std::make_shared<const device>(device{created.DeviceId, signingPublic, encryptionPublic})};
  state.storage.contacts.set(std::move(own));

  // A failed write of the current device resets the instance, just as the earlier steps do.
  if (Result<void> saved = state.saveCurrentDevice(); !saved.ok()) {
    reset();
    return std::move(saved).error().Wrap();
  }
  VOXIL_TRY(state.saveContacts());
  VOXIL_TRY(state.saveConnectors());
  // Reads the stored device back to build the answer, rather than the local values used above.
  CurrentDevicePtr now = state.storage.currentDevice.get();
  return AccountInfo{now->UserId, now->DeviceId, now->DeviceExpires};
}

std::optional<AccountInfo> GetCurrentAccountInfo(State& state) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  CurrentDevicePtr self = state.storage.currentDevice.get();
  // An account counts as present only when both the user id and the device id are non-empty.
  if (self->UserId.empty() || self->DeviceId.empty()) return std::nullopt;
  return AccountInfo{self->UserId, self->DeviceId, self->DeviceExpires};
}

Result<void> PushJWT(State& state, std::string_view jwt) {
  // A shared lock is enough here because this call only reads the current device; the connector
  // store is updated through its own setter.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckValidJWT(jwt));
  VOXIL_ASSIGN_OR_RETURN(
      pushJWTResponse answer,
      autoLogin(state, &dravnApiClientInterface::pushJWT)(pushJWTRequest{std::string(jwt)}));
  // Any joined team in the answer is an error. A connector is recorded only when there is no team.
  if (!answer.TeamJoined.empty()) return ErrorPushJWTUnexpectedJoinTeam.Wrap();
  const apiConnectorData& added = answer.ConnectorAdded;
  if (!added.Value.empty()) {
    state.logger().Log(LogLevel::kDebug, "JWT has added connector",
                       {{"type", added.Type}, {"value", added.Value}});
    VOXIL_TRY(state.storage.connectors.set(connectorFrom(added)));
  }
  return Ok();
}

Result<void> Heartbeat(State& state) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  // Sends the heartbeat through autoLogin, which may log in again first; the response body is
  // ignored.
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::heartbeat)(emptyInterface{}));
  return Ok();
}

}  // namespace voxil::sdk
