// An SDK instance: the object behind every operation of the SDK core. It holds the main API
// client, the in-memory stores loaded from the local database, the session cache, the locks
// that order concurrent calls, the options it was made with and its logger.
//
//   InitializeOptions options{.ApiURL = url, .Database = db, .AppId = appId};
//   VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<State> sdk, Initialize(options));
//   ...
//   VOXIL_TRY(sdk->Close());
//
// Locks of an instance, outermost first; a thread never takes an earlier one while it holds
// a later one:
//   1. currentDeviceLock, the instance lock: read by every public operation for its whole
//      run, written by account creation, identity import and Close. Guards `closed` and the
//      replacement of the current device record.
//   2. contactsLockGroup: per user or group id; the order among ids is written beside its
//      declaration in stateLocks.
//   3. loginLock: one login at a time.
//   4. a store's own lock or the session cache's lock (leaves, one at a time).
//   5. a file's mutex of the file database (inside the store's lock).
#ifndef VOXIL_SDK_STATE_H_
#define VOXIL_SDK_STATE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "sdk/api_client_interface.h"
#include "sdk/cleanup_timer.h"
#include "sdk/database.h"
#include "sdk/session_cache.h"
#include "sdk/stores.h"
#include "utils/logger.h"
#include "utils/mutex_group.h"
#include "utils/result.h"

namespace voxil::sdk {

inline constexpr int kDefaultKeySize = 4096;
inline constexpr Duration kMinCleanupInterval = std::chrono::seconds(10);

struct InitializeOptions {
  // Base URL of the main API service; one trailing "/" is dropped when the client is built.
  std::string ApiURL;
  // Required: a FileStorage or a MemoryStorage. The instance owns a share of it.
  std::shared_ptr<sdk::Database> Database;
  // 0 becomes kDefaultKeySize; then 4096, 2048 or 1024.
  int KeySize = 0;
  // A lowercase UUID.
  std::string AppId;
  // 0 turns the session cache off; a negative lifetime never expires entries.
  Duration EncryptionSessionCacheTTL{0};
  // 0 becomes max(EncryptionSessionCacheTTL, 10 s); negative: no clean-up.
  Duration EncryptionSessionCacheCleanupInterval{0};
  int8_t LogLevel = 0;  // -1 trace ... 5 panic, 6 no level, 7 disabled
  bool LogNoColor = false;
  // When not empty, every log line of the instance carries instance=<name>.
  std::string InstanceName;
  // Receives whole log lines; empty becomes the process's standard output.
  Logger::Writer LogWriter;
};

// The options checks of Initialize: ErrorInvalidAppId first, then ErrorInvalidKeySize.
Result<void> validateOptions(const InitializeOptions& options);

// The options rendered for the trace log: every field by its name, the database by its
// directory only (its key never appears), the writer as {}.
std::string RenderOptionsForLog(const InitializeOptions& options);

struct storage {
  currentDeviceStorage currentDevice;
  contactsStorage contacts;
  connectorsStorage connectors;
  encryptionSessionCache encryptionSessionsCache;
  groupsStorage groups;
};

struct stateLocks {
  std::shared_mutex currentDeviceLock;  // the instance lock
  std::mutex loginLock;
  // Per user or group id, inside the instance lock. Order: an operation that needs several
  // ids takes them all in ONE LockMultiple call, which takes them in ascending byte order of
  // the ids (sdk/keyed_locks.h); it never holds one id's lock while taking another's, and
  // never takes the same id twice.
  utils::MutexGroup contactsLockGroup;
};

// Created only by Initialize and shared (by reference count) with the encryption sessions it
// makes, so it outlives its own handle while sessions use it. Every public operation may be
// called from any number of threads.
class State {
 public:
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Closes the instance: stops the cache clean-up and closes the database. A second call does
  // nothing. When the database fails to close, the error is returned and the instance stays
  // open (its clean-up stopped); a later Close tries again.
  Result<void> Close();

  // The state check every public operation makes right after taking the instance lock:
  // ErrorSdkClosed, then ErrorRequireAccount / ErrorRequireNoAccount.
  Result<void> checkSdkState(bool requireAccount) const;

  // Whether the current device record names a user. Read under the instance lock.
  bool hasAccount() const;

  // Logs in unless the client holds a session: `challenge` empty asks the service for one.
  // One login at a time (loginLock). Fails before any request when there is no account.
  Result<void> login(std::string_view challenge);

  // Writes one stored kind through the database; the error comes back wrapped.
  Result<void> saveCurrentDevice();
  Result<void> saveContacts();
  Result<void> saveGroups();
  Result<void> saveConnectors();
  Result<void> saveEncryptionSessions();

  dravnApiClientInterface& apiClient() { return *apiClient_; }
  const InitializeOptions& options() const { return options_; }
  const Logger& logger() const { return logger_; }

  sdk::storage storage;
  stateLocks locks;

 private:
  friend Result<std::shared_ptr<State>> Initialize(InitializeOptions& options);
  friend class StatePeer;  // tests

  State(InitializeOptions options, Logger logger,
        std::unique_ptr<dravnApiClientInterface> apiClient);

  const InitializeOptions options_;
  const Logger logger_;
  std::unique_ptr<dravnApiClientInterface> apiClient_;
  bool closed_ = false;  // written under the instance lock held for writing
};

// Builds an instance over options.Database: writes the KeySize, LogWriter and clean-up
// interval defaults into `options`, checks them, initialises the database, loads the current
// device, contacts, groups, connectors and cached sessions, and starts the cache clean-up. No
// network call. On failure no instance exists and the database is not left open.
Result<std::shared_ptr<State>> Initialize(InitializeOptions& options);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_STATE_H_
