/*
 * Implements the database that keeps nothing. Each read empties the store it is given, or resets
 * it to a blank record for the current device, and each write only reports whether the database is
 * still open. `mu_` guards only the two flags, and `closed_` is the only one the reads and writes
 * check.
 */
#include "sdk/memory_storage.h"

#include "sdk/errors.h"

namespace voxil::sdk {
namespace {

// Swaps an empty map in under the store's lock; the old one is released after it.
template <class Map>
void Empty(std::shared_mutex& lock, Map& map) {
  Map old;
  std::unique_lock<std::shared_mutex> l(lock);
  // The swap takes constant time, so the store's lock is held only for the exchange and not while
  // the entries are destroyed.
  map.swap(old);
}

}  // namespace

// Only sets the flag; it neither checks nor clears `initialized_`, so closing twice or before
// initialising succeeds.
Result<void> MemoryStorage::close() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  return Ok();
}

Result<void> MemoryStorage::initialize() {
  std::lock_guard<std::mutex> l(mu_);
  // `initialized_` is never reset, so a second call fails, whether or not the database was closed
  // in between.
  if (initialized_) return ErrorDatabaseAlreadyInitialized.Wrap();
  initialized_ = true;
  return Ok();
}

Result<void> MemoryStorage::checkOpen() const {
  // `mu_` is released when this returns, before `Empty` takes the store's lock, so `mu_` is never
  // held together with another lock.
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return ErrorDatabaseClosed.Wrap();
  return Ok();
}

Result<void> MemoryStorage::readConnectors(connectorsStorage& store) {
  VOXIL_TRY(checkOpen());
  Empty(store.lock, store.connectors);
  return Ok();
}

Result<void> MemoryStorage::readContacts(contactsStorage& store) {
  VOXIL_TRY(checkOpen());
  Empty(store.lock, store.contacts);
  return Ok();
}

Result<void> MemoryStorage::readCurrentDevice(currentDeviceStorage& store) {
  VOXIL_TRY(checkOpen());
  // The record is replaced by a default one instead of being removed, so `get()` afterwards yields
  // a record with an empty `UserId`.
  store.set(currentDevice{});
  return Ok();
}

Result<void> MemoryStorage::readEncryptionSessions(encryptionSessionCache& cache) {
  VOXIL_TRY(checkOpen());
  Empty(cache.lock, cache.encryptionSessions);
  return Ok();
}

Result<void> MemoryStorage::readGroups(groupsStorage& store) {
  VOXIL_TRY(checkOpen());
  Empty(store.lock, store.groups);
  return Ok();
}

// Each write returns the open check as its whole result, so only a closed database makes it fail.
Result<void> MemoryStorage::writeConnectors(const connectorsStorage&) { return checkOpen(); }
Result<void> MemoryStorage::writeContacts(const contactsStorage&) { return checkOpen(); }
Result<void> MemoryStorage::writeCurrentDevice(const currentDeviceStorage&) { return checkOpen(); }
Result<void> MemoryStorage::writeEncryptionSessions(const encryptionSessionCache&) {
  return checkOpen();
}
Result<void> MemoryStorage::writeGroups(const groupsStorage&) { return checkOpen(); }

}  // namespace voxil::sdk
