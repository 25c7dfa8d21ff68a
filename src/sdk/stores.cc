/*
 * Keeps contacts, groups and connectors in maps behind reader-writer locks, and keeps the current
 * device record behind a plain mutex. Callers get shared pointers to records that are never
 * changed. Each setter wraps the record in a new shared pointer and replaces the map entry whole.
 * Connectors are keyed by an index key built from the type and value, with e-mail values
 * lower-cased code point by code point. Storing, finding and removing the same address in any case
 * therefore reach one entry.
 */
#include "sdk/stores.h"

#include <utf8proc.h>

#include <utility>

#include "sdk/errors.h"

namespace voxil::sdk {

std::string connectorLowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // When utf8proc_iterate reports a malformed sequence, only its first byte is copied and the
    // scan resumes at the next byte, so bad input never makes the function fail.
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // The lower-cased code point can encode to a different length than the original, so the
    // reserve above is only a hint. For example, the 3-byte KELVIN SIGN becomes the 1-byte "k".
    // The 4-byte buffer fits any single encoded code point.
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

Result<std::string> getConnectorIndexKey(std::string_view value,
                                         const common_models::ConnectorType& type) {
  if (type == common_models::kConnectorTypeEmail) return type + "/" + connectorLowerCase(value);
  if (type == common_models::kConnectorTypeApp) return type + "/" + std::string(value);
  return ErrorInvalidConnectorType.Wrap();
}

ContactPtr contactsStorage::get(std::string_view id) const {
  std::shared_lock<std::shared_mutex> l(lock);
  // The map's comparator is std::less<std::string>, so the view is copied into a string before the
  // search.
  auto it = contacts.find(std::string(id));
  return it == contacts.end() ? nullptr : it->second;
}

void contactsStorage::set(contact c) { set(std::make_shared<const contact>(std::move(c))); }

void contactsStorage::set(ContactPtr c) {
  // A null pointer is ignored and nothing is stored.
  if (!c) return;
  std::unique_lock<std::shared_mutex> l(lock);
  // The id is copied out first, so the key never depends on reading `c` while it is being moved
  // into the map.
  std::string id = c->Id;
  contacts.insert_or_assign(std::move(id), std::move(c));
}

void contactsStorage::Delete(std::string_view id) {
  std::unique_lock<std::shared_mutex> l(lock);
  contacts.erase(std::string(id));
}

GroupPtr groupsStorage::get(std::string_view id) const {
  std::shared_lock<std::shared_mutex> l(lock);
  auto it = groups.find(std::string(id));
  return it == groups.end() ? nullptr : it->second;
}

void groupsStorage::set(group g) { set(std::make_shared<const group>(std::move(g))); }

void groupsStorage::set(GroupPtr g) {
  if (!g) return;
  std::unique_lock<std::shared_mutex> l(lock);
  std::string id = g->Id;
  groups.insert_or_assign(std::move(id), std::move(g));
}

void groupsStorage::Delete(std::string_view id) {
  std::unique_lock<std::shared_mutex> l(lock);
  groups.erase(std::string(id));
}

Result<void> connectorsStorage::set(const common_models::Connector& c) {
  // The key is built before the lock is taken and before anything is allocated, so an invalid type
  // returns without touching the map.
  VOXIL_ASSIGN_OR_RETURN(std::string key, getConnectorIndexKey(c.Value, c.Type));
  auto stored = std::make_shared<const common_models::Connector>(c);
  std::unique_lock<std::shared_mutex> l(lock);
  connectors.insert_or_assign(std::move(key), std::move(stored));
  return Ok();
}

Result<void> connectorsStorage::remove(const common_models::Connector& c) {
  VOXIL_ASSIGN_OR_RETURN(std::string key, getConnectorIndexKey(c.Value, c.Type));
  std::unique_lock<std::shared_mutex> l(lock);
  // Erasing an absent key is no error.
  connectors.erase(key);
  return Ok();
}

Result<ConnectorPtr> connectorsStorage::getByValue(std::string_view value,
                                                   const common_models::ConnectorType& type) const {
  VOXIL_ASSIGN_OR_RETURN(std::string key, getConnectorIndexKey(value, type));
  std::shared_lock<std::shared_mutex> l(lock);
  auto it = connectors.find(key);
  // A missing entry is success with null. Only an invalid type is an error.
  return it == connectors.end() ? ConnectorPtr() : it->second;
}

std::vector<ConnectorPtr> connectorsStorage::getFromVoxilId(std::string_view userId) const {
  std::vector<ConnectorPtr> out;
  std::shared_lock<std::shared_mutex> l(lock);
  // The map is keyed by index key, not by user, so every entry is scanned.
  for (const auto& [key, c] : connectors) {
    if (c->VoxilId == userId) out.push_back(c);
  }
  return out;
}

// Starting with an empty record means get() never returns null, even before anything is set.
currentDeviceStorage::currentDeviceStorage() : current_(std::make_shared<const currentDevice>()) {}

CurrentDevicePtr currentDeviceStorage::get() const {
  std::lock_guard<std::mutex> l(mu_);
  return current_;
}

void currentDeviceStorage::set(currentDevice d) {
  set(std::make_shared<const currentDevice>(std::move(d)));
}

void currentDeviceStorage::set(CurrentDevicePtr d) {
  // A null argument becomes an empty record, which keeps the never-null rule.
  if (!d) d = std::make_shared<const currentDevice>();
  std::lock_guard<std::mutex> l(mu_);
  current_.swap(d);
  // The old record is released after the lock, by `d`'s destructor.
}

}  // namespace voxil::sdk
