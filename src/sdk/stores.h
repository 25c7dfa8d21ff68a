// The in-memory stores of an instance, one per stored kind, each guarded by its own lock.
//
// Records are held as std::shared_ptr<const T> and never changed once stored: `get` hands out
// the stored record itself, and a caller that changes it builds a copy and stores that with
// `set`, which replaces the record whole.
//
// Locks: each store's `lock` is taken only by the store's own operations and by the database's
// read (for writing) and write (for reading) of that store; no store operation takes another
// lock while holding it.
#ifndef VOXIL_SDK_STORES_H_
#define VOXIL_SDK_STORES_H_

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common_models/connector.h"
#include "sdk/stored_records.h"
#include "utils/result.h"

namespace voxil::sdk {

using ContactPtr = std::shared_ptr<const contact>;
using GroupPtr = std::shared_ptr<const group>;
using ConnectorPtr = std::shared_ptr<const common_models::Connector>;
using CurrentDevicePtr = std::shared_ptr<const currentDevice>;

// The Unicode simple lower-case mapping of each code point; bytes that are not well-formed
// UTF-8 pass through unchanged. The one lower-casing of e-mail connector values: their index
// keys and the value sent when one is added.
std::string connectorLowerCase(std::string_view s);

// The type, "/", then the value, lower-cased (Unicode) for "EM" and unchanged for "AP"; any
// other type fails with ErrorInvalidConnectorType.
Result<std::string> getConnectorIndexKey(std::string_view value,
                                         const common_models::ConnectorType& type);

class contactsStorage {
 public:
  // The stored contact, or null.
  ContactPtr get(std::string_view id) const;
  // Stores the contact under its Id, replacing any record there.
  void set(contact c);
  void set(ContactPtr c);
  // An absent id is no error.
  void Delete(std::string_view id);

  mutable std::shared_mutex lock;
  std::map<std::string, ContactPtr> contacts;  // under `lock`
};

class groupsStorage {
 public:
  GroupPtr get(std::string_view id) const;
  void set(group g);
  void set(GroupPtr g);
  void Delete(std::string_view id);

  mutable std::shared_mutex lock;
  std::map<std::string, GroupPtr> groups;  // under `lock`
};

class connectorsStorage {
 public:
  // Stores under the connector's index key; on an index-key error nothing is stored.
  Result<void> set(const common_models::Connector& c);
  Result<void> remove(const common_models::Connector& c);
  // The connector stored under the index key of (value, type), or null.
  Result<ConnectorPtr> getByValue(std::string_view value,
                                  const common_models::ConnectorType& type) const;
  // Every connector whose VoxilId is exactly `userId`, in no fixed order.
  std::vector<ConnectorPtr> getFromVoxilId(std::string_view userId) const;

  mutable std::shared_mutex lock;
  std::map<std::string, ConnectorPtr> connectors;  // under `lock`, by index key
};

// The holder of the current device record. Never null once the database has been read
// (empty record when nothing is stored). Every replacement swaps the reference in one step,
// so a reader sees one complete record.
class currentDeviceStorage {
 public:
  currentDeviceStorage();
  CurrentDevicePtr get() const;
  void set(currentDevice d);
  void set(CurrentDevicePtr d);

 private:
  mutable std::mutex mu_;  // guards only the reference; a leaf
  CurrentDevicePtr current_;
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_STORES_H_
