/*
 * Builds, checks and shuts down one SDK instance. Initialize writes defaults into the caller's
 * options and validates them, builds the logger, initialises the database, then makes the API
 * client and the State. It then loads the stores one after another and starts the session cache
 * clean-up only once every load has succeeded. Close and the destructor both stop that clean-up,
 * and Close also closes the database under the instance lock. The save methods each write one
 * store back through the same database.
 */
#include "sdk/state.h"

#include <unistd.h>

#include <utility>

#include "sdk/api_client.h"
#include "sdk/errors.h"
#include "sdk/file_storage.h"
#include "utils/ids.h"
#include "utils/json_writer.h"

namespace voxil::sdk {

namespace {

// Standard output, one write per line so that lines of several threads never interleave.
void WriteStdout(std::string_view line) {
  // write may accept fewer bytes than asked, so the loop keeps sending the rest of the line until
  // it is empty.
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n <= 0) return;  // a log line is never worth failing an operation for
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// The AppId is checked first, so options with both a bad AppId and a bad KeySize report only
// ErrorInvalidAppId. A KeySize of 0 fails here, so Initialize must apply its default before
// calling this.
Result<void> validateOptions(const InitializeOptions& options) {
  if (!utils::IsUUID(options.AppId)) return ErrorInvalidAppId.Wrap();
  if (options.KeySize != 4096 && options.KeySize != 2048 && options.KeySize != 1024) {
    return ErrorInvalidKeySize.Wrap();
  }
  return Ok();
}

// Each field becomes one key of a JSON object. The database is shown as its directory only when it
// is a FileStorage, as {} for any other non-null database, and as null when absent. The writer is
// always {}, and durations are written as their raw tick counts.
std::string RenderOptionsForLog(const InitializeOptions& options) {
  std::string out;
  json::Writer w(out, json::Mode::kStandard);
  w.BeginObject();
  w.Key("ApiURL");
  w.String(options.ApiURL);
  w.Key("Database");
  if (auto* files = dynamic_cast<const FileStorage*>(options.Database.get())) {
    w.BeginObject();
    w.Key("DatabaseDir");
    w.String(files->DatabaseDir());
    w.EndObject();
  } else if (options.Database) {
    w.BeginObject();
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("KeySize");
  w.Int(options.KeySize);
  w.Key("AppId");
  w.String(options.AppId);
  w.Key("EncryptionSessionCacheTTL");
  w.Int(options.EncryptionSessionCacheTTL.count());
  w.Key("EncryptionSessionCacheCleanupInterval");
  w.Int(options.EncryptionSessionCacheCleanupInterval.count());
  w.Key("LogLevel");
  w.Int(options.LogLevel);
  w.Key("LogNoColor");
  w.Bool(options.LogNoColor);
  w.Key("InstanceName");
  w.String(options.InstanceName);
  w.Key("LogWriter");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  return out;
}

// Private: only Initialize (a friend) constructs a State, after the options have their defaults
// and the database is initialised.
State::State(InitializeOptions options, Logger logger,
             std::unique_ptr<dravnApiClientInterface> apiClient)
    : options_(std::move(options)), logger_(std::move(logger)), apiClient_(std::move(apiClient)) {}

State::~State() {
  // An instance dropped without Close still must not leave its timer thread behind.
  storage.encryptionSessionsCache.stopCleanupInterval();
}

Result<std::shared_ptr<State>> Initialize(InitializeOptions& options) {
  // The default goes in before validation, so 0 passes and the caller's record shows 4096
  // afterwards, even if validation then fails on the AppId.
  if (options.KeySize == 0) options.KeySize = kDefaultKeySize;
  VOXIL_TRY(validateOptions(options));
  if (!options.Database) {
    // Built once and reused for every call that lacks a database.
    static const Error kNoDatabase = Error::Plain("the Database is required");
    return kNoDatabase.Wrap();
  }
  // Written back into the caller's options, so the State's copy and the caller's both hold the
  // stdout writer.
  if (!options.LogWriter) options.LogWriter = WriteStdout;

  Logger logger(Logger::Options{.level = static_cast<LogLevel>(options.LogLevel),
                                .noColor = options.LogNoColor,
                                .writer = options.LogWriter,
                                .clock = {}});
  // With returns a derived logger, so it is assigned back; with an empty name no instance field is
  // ever added.
  if (!options.InstanceName.empty()) logger = logger.With("instance", options.InstanceName);
  logger.Debug("Initialize new instance...");
  // Checked first so the options JSON is only rendered when a trace line will actually be written.
  if (logger.Enabled(LogLevel::kTrace)) {
    logger.Log(LogLevel::kTrace, "Init options", {{"opts", RenderOptionsForLog(options)}});
  }

  // Only a zero interval is replaced; a negative or positive one is kept. For example, a TTL of 5
  // s gives max(5 s, 10 s) = 10 s, a TTL of 1 h gives 1 h, and a TTL of 0 or a negative TTL gives
  // 10 s.
  if (options.EncryptionSessionCacheCleanupInterval == Duration::zero()) {
    options.EncryptionSessionCacheCleanupInterval =
        std::max(options.EncryptionSessionCacheTTL, kMinCleanupInterval);
  }

  // The logger is attached before initialize runs. If initialize fails, the function returns here,
  // before any client or State exists.
  options.Database->useLogger(logger);
  VOXIL_TRY(options.Database->initialize());

  auto client =
      std::make_unique<dravnApiClient>(dravnApiClient::New(options.ApiURL, options.AppId, logger));
  // Plain new rather than make_shared, because the constructor is private. The options are copied
  // after the defaults above were written into them.
  std::shared_ptr<State> state(new State(options, logger, std::move(client)));

  Database& db = *options.Database;
  // Loads run in a fixed order and each one runs only if all earlier ones succeeded, so the first
  // failure stops the rest and is the one reported.
  Result<void> loaded = db.readCurrentDevice(state->storage.currentDevice);
  if (loaded.ok()) loaded = db.readContacts(state->storage.contacts);
  if (loaded.ok()) loaded = db.readGroups(state->storage.groups);
  if (loaded.ok()) loaded = db.readConnectors(state->storage.connectors);
  if (loaded.ok()) loaded = db.readEncryptionSessions(state->storage.encryptionSessionsCache);
  if (!loaded.ok()) {
    // Nobody will own this database: release it (and its lock file) so that a retry in this
    // process can open it again.
    (void)db.close();
    // The half-built state is dropped on return; its destructor stops a clean-up interval that has
    // not been started yet.
    return std::move(loaded).error().Wrap();
  }

  // The TTL and the timer are set only after every load succeeded, so a failed Initialize never
  // leaves a clean-up thread running.
  state->storage.encryptionSessionsCache.setTTL(options.EncryptionSessionCacheTTL);
  state->storage.encryptionSessionsCache.startCleanupInterval(
      options.EncryptionSessionCacheCleanupInterval);
  return state;
}

Result<void> State::Close() {
  // Exclusive hold of the instance lock, so no public operation, which holds it shared, runs
  // during the close. Reading closed_ under this lock makes a second call return at once.
  std::unique_lock lock(locks.currentDeviceLock);
  if (closed_) return Ok();
  logger_.Debug("Closing...");
  storage.encryptionSessionsCache.stopCleanupInterval();
  // On failure this returns before closed_ is set, so the instance stays usable and a later Close
  // retries. Stopping the clean-up again on that retry comes first.
  VOXIL_TRY(options_.Database->close());
  closed_ = true;
  logger_.Info("Closed");
  return Ok();
}

// An account exists exactly when the current device record has a non-empty UserId.
bool State::hasAccount() const { return !storage.currentDevice.get()->UserId.empty(); }

// Closed is tested first, so a closed instance reports ErrorSdkClosed whatever the account state.
// For example, requireAccount=false on an instance with an account gives ErrorRequireNoAccount.
Result<void> State::checkSdkState(bool requireAccount) const {
  if (closed_) return ErrorSdkClosed.Wrap();
  bool account = hasAccount();
  if (!account && requireAccount) return ErrorRequireAccount.Wrap();
  if (account && !requireAccount) return ErrorRequireNoAccount.Wrap();
  return Ok();
}

Result<void> State::saveCurrentDevice() {
  // Each save forwards one store to the database. VOXIL_TRY returns the database error wrapped,
  // and the store's in-memory state is left as it was.
  VOXIL_TRY(options_.Database->writeCurrentDevice(storage.currentDevice));
  return Ok();
}

Result<void> State::saveContacts() {
  VOXIL_TRY(options_.Database->writeContacts(storage.contacts));
  return Ok();
}

Result<void> State::saveGroups() {
  VOXIL_TRY(options_.Database->writeGroups(storage.groups));
  return Ok();
}

Result<void> State::saveConnectors() {
  VOXIL_TRY(options_.Database->writeConnectors(storage.connectors));
  return Ok();
}

Result<void> State::saveEncryptionSessions() {
  VOXIL_TRY(options_.Database->writeEncryptionSessions(storage.encryptionSessionsCache));
  return Ok();
}

}  // namespace voxil::sdk
