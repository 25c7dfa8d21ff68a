// The local database of an instance: it loads and stores each kind of record whole. The
// instance reads it only while it starts (current device, contacts, groups, connectors, cache)
// and writes a kind right after changing it in memory.
#ifndef VOXIL_SDK_DATABASE_H_
#define VOXIL_SDK_DATABASE_H_

#include "sdk/session_cache.h"
#include "sdk/stores.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::sdk {

// A read empties the store first and leaves it empty when nothing is stored; it takes the
// store's lock for writing. A write stores the whole store under its lock taken for reading.
// Implementations are safe to call from any number of threads.
class Database {
 public:
  virtual ~Database() = default;

  virtual Result<void> close() = 0;
  // Refused (ErrorDatabaseAlreadyInitialized) while already initialised.
  virtual Result<void> initialize() = 0;
  virtual Result<void> readConnectors(connectorsStorage& store) = 0;
  virtual Result<void> readContacts(contactsStorage& store) = 0;
  virtual Result<void> readCurrentDevice(currentDeviceStorage& store) = 0;
  virtual Result<void> readEncryptionSessions(encryptionSessionCache& cache) = 0;
  virtual Result<void> readGroups(groupsStorage& store) = 0;
  virtual Result<void> writeConnectors(const connectorsStorage& store) = 0;
  virtual Result<void> writeContacts(const contactsStorage& store) = 0;
  virtual Result<void> writeCurrentDevice(const currentDeviceStorage& store) = 0;
  virtual Result<void> writeEncryptionSessions(const encryptionSessionCache& cache) = 0;
  virtual Result<void> writeGroups(const groupsStorage& store) = 0;

  // The instance's logger, given by Initialize before initialize, for the faults a database
  // works around instead of failing on. A database that has none to report ignores it.
  virtual void useLogger(const Logger& /*logger*/) {}
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_DATABASE_H_
