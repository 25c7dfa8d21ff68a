/*
 * Lists the private encryption keys that a current device or a group can try, current key first,
 * and finds a contact's device or a group member by id. Each lookup is a linear scan in which the
 * first match wins.
 */
#include "sdk/stored_records.h"

#include "sdk/errors.h"

namespace voxil::sdk {

std::vector<PrivateKeyPtr> currentDevice::getEncryptionKeys() const {
  std::vector<PrivateKeyPtr> keys;
  keys.reserve(1 + OldEncryptionPrivateKeys.size());
  keys.push_back(EncryptionPrivateKey);
  keys.insert(keys.end(), OldEncryptionPrivateKeys.begin(), OldEncryptionPrivateKeys.end());
  return keys;
}

std::shared_ptr<const device> contact::getDevice(std::string_view deviceId) const {
  for (const auto& d : Devices) {
    // Null entries in Devices are skipped rather than dereferenced.
    if (d && d->Id == deviceId) return d;
  }
  return nullptr;
}

std::vector<PrivateKeyPtr> group::getEncryptionKeys() const {
  std::vector<PrivateKeyPtr> keys;
  keys.reserve(1 + OldKeys.size());
  keys.push_back(CurrentKey.EncryptionPrivateKey);
  // Only the encryption half of each old key is collected, so null signing keys do not matter
  // here.
  for (const groupKey& k : OldKeys) keys.push_back(k.EncryptionPrivateKey);
  return keys;
}

bool group::isMember(std::string_view userId) const {
  for (const groupMember& m : Members) {
    if (m.Id == userId) return true;
  }
  return false;
}

Result<bool> group::isAdmin(std::string_view userId) const {
  for (const groupMember& m : Members) {
    if (m.Id == userId) return m.IsAdmin;
  }
  // A non-member is an error, so it is not mistaken for a member whose IsAdmin is false.
  return ErrorMemberNotInGroup.Wrap();
}

}  // namespace voxil::sdk
