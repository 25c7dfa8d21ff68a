// A database that keeps nothing: an instance over it starts without an account every time.
// It serves one instance once: after close it refuses reads and writes, and it is never
// initialised twice.
#ifndef VOXIL_SDK_MEMORY_STORAGE_H_
#define VOXIL_SDK_MEMORY_STORAGE_H_

#include <mutex>

#include "sdk/database.h"

namespace voxil::sdk {

class MemoryStorage final : public Database {
 public:
  // Always succeeds, also when never initialised and again after a close.
  Result<void> close() override;
  Result<void> initialize() override;
  // Reads empty the store (ErrorDatabaseClosed after close); initialisation is not required.
  Result<void> readConnectors(connectorsStorage& store) override;
  Result<void> readContacts(contactsStorage& store) override;
  Result<void> readCurrentDevice(currentDeviceStorage& store) override;
  Result<void> readEncryptionSessions(encryptionSessionCache& cache) override;
  Result<void> readGroups(groupsStorage& store) override;
  // Writes do nothing (ErrorDatabaseClosed after close).
  Result<void> writeConnectors(const connectorsStorage& store) override;
  Result<void> writeContacts(const contactsStorage& store) override;
  Result<void> writeCurrentDevice(const currentDeviceStorage& store) override;
  Result<void> writeEncryptionSessions(const encryptionSessionCache& cache) override;
  Result<void> writeGroups(const groupsStorage& store) override;

 private:
  Result<void> checkOpen() const;

  mutable std::mutex mu_;  // a leaf
  bool initialized_ = false;
  bool closed_ = false;
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_MEMORY_STORAGE_H_
