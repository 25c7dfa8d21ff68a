// The records an instance keeps and stores: the current device, contacts with their devices,
// groups with their keys and members. Their JSON members are exactly what the file database
// stores.
//
// Records are immutable once stored: stores and holders keep std::shared_ptr<const T>, and a
// change builds a new record (a copy, changed) and stores it in place of the old one, so a
// save that is reading a record never sees it change.
#ifndef VOXIL_SDK_STORED_RECORDS_H_
#define VOXIL_SDK_STORED_RECORDS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "asymkey/key_json.h"
#include "asymkey/private_key.h"
#include "asymkey/public_key.h"
#include "sdk/sigchain/sigchain.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::sdk {

using PrivateKeyPtr = std::shared_ptr<const asymkey::PrivateKey>;
using PublicKeyPtr = std::shared_ptr<const asymkey::PublicKey>;

// A list written as null when empty (and read from null or an array).
template <class T>
struct NullableList : std::vector<T> {
  using std::vector<T>::vector;
};

// Whatever can open a session-key copy: the private encryption keys to try, the current one
// first.
class privateDevice {
 public:
  virtual std::vector<PrivateKeyPtr> getEncryptionKeys() const = 0;

 protected:
  ~privateDevice() = default;
};

// This device's identity. An account exists when UserId is not empty.
struct currentDevice final : privateDevice {
  std::string UserId;
  std::string DeviceId;
  PrivateKeyPtr SigningPrivateKey;
  PrivateKeyPtr EncryptionPrivateKey;
  NullableList<PrivateKeyPtr> OldSigningPrivateKeys;  // oldest first
  NullableList<PrivateKeyPtr> OldEncryptionPrivateKeys;
  std::optional<json::Time> DeviceExpires;

  // EncryptionPrivateKey, then the old ones in stored order.
  std::vector<PrivateKeyPtr> getEncryptionKeys() const override;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("UserId", "userId", &currentDevice::UserId),
      json::Field("DeviceId", "deviceId", &currentDevice::DeviceId),
      json::Field("SigningPrivateKey", "signingPrivateKey", &currentDevice::SigningPrivateKey),
      json::Field("EncryptionPrivateKey", "encryptionPrivateKey",
                  &currentDevice::EncryptionPrivateKey),
      json::Field("OldSigningPrivateKeys", "oldSigningPrivateKeys",
                  &currentDevice::OldSigningPrivateKeys),
      json::Field("OldEncryptionPrivateKeys", "oldEncryptionPrivateKeys",
                  &currentDevice::OldEncryptionPrivateKeys),
      json::Field("DeviceExpires", "deviceExpires", &currentDevice::DeviceExpires),
  };
};

// A device of a contact: its public keys.
struct device {
  std::string Id;
  PublicKeyPtr SigningKey;
  PublicKeyPtr EncryptionKey;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &device::Id),
      json::Field("SigningKey", "signingKey", &device::SigningKey),
      json::Field("EncryptionKey", "encryptionKey", &device::EncryptionKey),
  };
};

// A known user or group with its verified chain and active devices.
struct contact {
  std::string Id;
  bool IsGroup = false;
  sigchain::Sigchain Sigchain;
  std::vector<std::shared_ptr<const device>> Devices;

  // The first device with that id, or null.
  std::shared_ptr<const device> getDevice(std::string_view deviceId) const;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &contact::Id),
      json::Field("IsGroup", "isGroup", &contact::IsGroup),
      json::Field("Sigchain", "sigchain", &contact::Sigchain),
      json::Field("Devices", "devices", &contact::Devices),
  };
};

// One key pair of a group.
struct groupKey {
  std::string MessageId;  // the session whose key carried this pair
  PrivateKeyPtr SigningPrivateKey;
  PrivateKeyPtr EncryptionPrivateKey;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("MessageId", "messageId", &groupKey::MessageId),
      json::Field("SigningPrivateKey", "signingPrivateKey", &groupKey::SigningPrivateKey),
      json::Field("EncryptionPrivateKey", "encryptionPrivateKey", &groupKey::EncryptionPrivateKey),
  };
};

struct groupMember {
  std::string Id;
  bool IsAdmin = false;

  bool operator==(const groupMember&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &groupMember::Id),
      json::Field("IsAdmin", "isAdmin", &groupMember::IsAdmin),
  };
};

// A group the current user belongs to.
struct group final : privateDevice {
  std::string Id;
  std::string DeviceId;
  groupKey CurrentKey;
  std::vector<groupKey> OldKeys;  // oldest first
  std::vector<groupMember> Members;

  // The current key's encryption key, then the old ones' in stored order.
  std::vector<PrivateKeyPtr> getEncryptionKeys() const override;
  bool isMember(std::string_view userId) const;
  // The flag of the first member with that id; ErrorMemberNotInGroup for a non-member.
  Result<bool> isAdmin(std::string_view userId) const;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &group::Id),
      json::Field("DeviceId", "deviceId", &group::DeviceId),
      json::Field("CurrentKey", "currentKey", &group::CurrentKey),
      json::Field("OldKeys", "oldKeys", &group::OldKeys),
      json::Field("Members", "members", &group::Members),
  };
};

}  // namespace voxil::sdk

namespace voxil::json {

template <class T>
struct JsonCodec<sdk::NullableList<T>> {
  static void Write(Writer& w, const sdk::NullableList<T>& v) {
    if (v.empty()) {
      w.Null();
    } else {
      JsonCodec<std::vector<T>>::Write(w, v);
    }
  }
  static Result<void> Read(const Value& v, sdk::NullableList<T>& out) {
    return JsonCodec<std::vector<T>>::Read(v, out);
  }
};

}  // namespace voxil::json

#endif  // VOXIL_SDK_STORED_RECORDS_H_
