// Request and answer records of the main API service's group endpoints (conventions in
// api_records.h).
#ifndef VOXIL_SDK_API_GROUP_RECORDS_H_
#define VOXIL_SDK_API_GROUP_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/api_records.h"
#include "utils/json.h"

namespace voxil::sdk {

// A session-key copy for one device, as group requests carry it.
struct encryptedMessageKey2 {
  std::string CreatedForKey;  // device id
  std::string CreatedForKeyHash;
  std::string Key;  // the copy
  // The copy itself goes out as "encrypted_message_key", not under its member name. The device id
  // and its hash keep keys that match their names.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("CreatedForKey", "created_for_key", &encryptedMessageKey2::CreatedForKey),
      json::Field("CreatedForKeyHash", "created_for_key_hash",
                  &encryptedMessageKey2::CreatedForKeyHash),
      json::Field("Key", "encrypted_message_key", &encryptedMessageKey2::Key)};
};

// This is the body of the group creation call: the name, both public keys, both private keys in
// encrypted form, and optional member, admin and session-key lists.
struct createGroupRequest {
  std::string GroupName;
  std::string EncryptionPublicKey;  // base64 public key
  std::string SigningPublicKey;
  std::string EncryptedEncryptionPrivateKey;
  std::string EncryptedSigningPrivateKey;
  std::optional<std::vector<std::string>> Members;
  std::optional<std::vector<std::string>> Admins;
  std::optional<std::vector<encryptedMessageKey2>> EncryptedMessageKeys;
  // The public keys use the short keys "encrypt_pubkey" and "signing_pubkey", and
  // EncryptedMessageKeys goes out as "message_keys". renewGroupKeyRequest uses these same keys
  // under different member names.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("GroupName", "group_name", &createGroupRequest::GroupName),
      json::Field("EncryptionPublicKey", "encrypt_pubkey",
                  &createGroupRequest::EncryptionPublicKey),
      json::Field("SigningPublicKey", "signing_pubkey", &createGroupRequest::SigningPublicKey),
      json::Field("EncryptedEncryptionPrivateKey", "encrypted_encryption_privkey",
                  &createGroupRequest::EncryptedEncryptionPrivateKey),
      json::Field("EncryptedSigningPrivateKey", "encrypted_signing_privkey",
                  &createGroupRequest::EncryptedSigningPrivateKey),
      json::Field("Members", "members", &createGroupRequest::Members),
      json::Field("Admins", "admins", &createGroupRequest::Admins),
      json::Field("EncryptedMessageKeys", "message_keys",
                  &createGroupRequest::EncryptedMessageKeys)};
};

// One key pair of a group as the service stores it.
struct groupDeviceKey {
  // The time is value-initialized, so a default-constructed record holds a defined time.
  json::Time Created{};
  std::string GeneratedByUserId;
  std::string GroupId;
  std::string MessageId;  // the session whose key protects the pair
  std::string EncryptedEncryptionPrivateKey;
  std::string EncryptedSigningPrivateKey;
  // All six members map to snake_case keys. This record appears in the creation answer, in the
  // renewal answer and in the device listing.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Created", "created", &groupDeviceKey::Created),
      json::Field("GeneratedByUserId", "generated_by_user_id", &groupDeviceKey::GeneratedByUserId),
      json::Field("GroupId", "group_id", &groupDeviceKey::GroupId),
      json::Field("MessageId", "message_id", &groupDeviceKey::MessageId),
      json::Field("EncryptedEncryptionPrivateKey", "encrypted_encryption_privkey",
                  &groupDeviceKey::EncryptedEncryptionPrivateKey),
      json::Field("EncryptedSigningPrivateKey", "encrypted_signing_privkey",
                  &groupDeviceKey::EncryptedSigningPrivateKey)};
};

// This is the group part of the creation answer, where the group is described as a user with a
// device of its own.
struct createGroupResponseGroup {
  json::Time Created{};
  // The flag is false unless the answer sets it.
  bool IsGroupInitialized = false;
  serializedUser DravnUser;  // the group's user id and name
  std::string DeviceId;      // the group's device id
  std::string PrimaryEmail;
  // The device id is read from "device_id" here, while renewGroupKeyResponseGroup reads it from
  // "deviceId". The two group records therefore cannot stand in for each other.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Created", "created", &createGroupResponseGroup::Created),
      json::Field("IsGroupInitialized", "is_group_initialized",
                  &createGroupResponseGroup::IsGroupInitialized),
      json::Field("DravnUser", "dravnuser", &createGroupResponseGroup::DravnUser),
      json::Field("DeviceId", "device_id", &createGroupResponseGroup::DeviceId),
      json::Field("PrimaryEmail", "primary_email", &createGroupResponseGroup::PrimaryEmail)};
};

// This is the creation answer: the group under "group" and its first key pair under the
// all-lower-case "groupdevicekey".
struct createGroupResponse {
  createGroupResponseGroup Group;
  groupDeviceKey GroupDeviceKey;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Group", "group", &createGroupResponse::Group),
      json::Field("GroupDeviceKey", "groupdevicekey", &createGroupResponse::GroupDeviceKey)};
};

// This is the body of the sigchain initialization call; the creation block and the members block
// travel in one request.
struct initGroupSigchainRequest {
  std::string GroupId;              // path only
  BlockPtr TransactionData;         // the creation block
  BlockPtr TransactionDataMembers;  // the members block
  // The blocks go out as "transaction_data" and "transaction_data_members". The add-members and
  // remove-members requests use the same members key.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("GroupId", "", &initGroupSigchainRequest::GroupId, json::kNeverSent),
                 json::Field("TransactionData", "transaction_data",
                             &initGroupSigchainRequest::TransactionData),
                 json::Field("TransactionDataMembers", "transaction_data_members",
                             &initGroupSigchainRequest::TransactionDataMembers)};
};

// Path and query only.
struct listGroupDevicesRequest {
  // This record carries the path and query parts of the device listing.
  std::string GroupId;
  std::string AfterMessage;  // empty: from the start
  // Both members are json::kNeverSent with empty keys, so this record yields no body.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("GroupId", "", &listGroupDevicesRequest::GroupId, json::kNeverSent),
      json::Field("AfterMessage", "", &listGroupDevicesRequest::AfterMessage, json::kNeverSent)};
};

// One page; members matched by their field names in any letter case.
struct listGroupDevicesAPIResponse {
  // This is one page of the device listing.
  std::string Status;
  int64_t NbPage = 0;
  std::vector<groupDeviceKey> Results;
  // Unlike the member listing, none of the three members has a wire key.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "", &listGroupDevicesAPIResponse::Status),
                 json::Field("NbPage", "", &listGroupDevicesAPIResponse::NbPage),
                 json::Field("Results", "", &listGroupDevicesAPIResponse::Results)};
};

// These are the collected device keys. They share the groupDeviceKey element type with a page's
// Results, so page elements can be moved in without conversion.
struct listGroupDevicesResponse {
  std::vector<groupDeviceKey> DeviceKeys;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DeviceKeys", "", &listGroupDevicesResponse::DeviceKeys)};
};

// This path-only request serves endpoints that need nothing but the group id;
// listGroupMembersRequest is its alias.
struct groupIdRequest {
  std::string GroupId;  // path only
  static constexpr auto kJsonFields =
      std::tuple{json::Field("GroupId", "", &groupIdRequest::GroupId, json::kNeverSent)};
};
using listGroupMembersRequest = groupIdRequest;

// This is one listed member of a group: display name, user id and admin flag.
struct apiGroupMember {
  std::string DisplayName;
  std::string Id;
  // The admin flag defaults to false when the record is default-constructed.
  bool IsAdmin = false;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DisplayName", "display_name", &apiGroupMember::DisplayName),
                 json::Field("Id", "id", &apiGroupMember::Id),
                 json::Field("IsAdmin", "is_admin", &apiGroupMember::IsAdmin)};
};

// One page: "results", then Status and NbPage matched by their field names.
struct listGroupMembersAPIResponse {
  std::vector<apiGroupMember> Results;
  std::string Status;
  int64_t NbPage = 0;
  // Results is read from "results", while Status and NbPage have empty keys. The field order also
  // differs from listGroupDevicesAPIResponse.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Results", "results", &listGroupMembersAPIResponse::Results),
                 json::Field("Status", "", &listGroupMembersAPIResponse::Status),
                 json::Field("NbPage", "", &listGroupMembersAPIResponse::NbPage)};
};

// These are the collected members. The element type is the page's apiGroupMember, so results carry
// over without conversion.
struct listGroupMembersResponse {
  std::vector<apiGroupMember> GroupMember;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("GroupMember", "", &listGroupMembersResponse::GroupMember)};
};

// This pairs a session id with the optional copies of that session's key, under "message_id" and
// "message_keys".
struct emkAndId {
  std::string MessageId;
  std::optional<std::vector<encryptedMessageKey2>> MessageKeys;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("MessageId", "message_id", &emkAndId::MessageId),
                 json::Field("MessageKeys", "message_keys", &emkAndId::MessageKeys)};
};

// This is the body of the add-members call: the copies of session keys for the new members, the
// updated members block and the optional new admins.
struct addGroupMembersRequest {
  std::string GroupId;  // path only
  // New member's user id to the copies of the group's session keys for that member.
  std::optional<std::map<std::string, std::vector<emkAndId>>> EditedDravnUsersDeviceMessages;
  BlockPtr TransactionDataMembers;
  std::optional<std::vector<std::string>> AddedAdmins;
  // The group id is kNeverSent. The map goes out as "edited_dravnusers_device_messages" and the
  // admin ids as "added_admins".
  static constexpr auto kJsonFields =
      std::tuple{json::Field("GroupId", "", &addGroupMembersRequest::GroupId, json::kNeverSent),
                 json::Field("EditedDravnUsersDeviceMessages", "edited_dravnusers_device_messages",
                             &addGroupMembersRequest::EditedDravnUsersDeviceMessages),
                 json::Field("TransactionDataMembers", "transaction_data_members",
                             &addGroupMembersRequest::TransactionDataMembers),
                 json::Field("AddedAdmins", "added_admins", &addGroupMembersRequest::AddedAdmins)};
};

// This is the body of the remove-members call: the user ids under "dravnusers_id" and the updated
// members block.
struct removeGroupMembersRequest {
  std::string GroupId;  // path only
  std::optional<std::vector<std::string>> DravnUsersId;
  BlockPtr TransactionDataMembers;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("GroupId", "", &removeGroupMembersRequest::GroupId, json::kNeverSent),
      json::Field("DravnUsersId", "dravnusers_id", &removeGroupMembersRequest::DravnUsersId),
      json::Field("TransactionDataMembers", "transaction_data_members",
                  &removeGroupMembersRequest::TransactionDataMembers)};
};

// This is the body of the key renewal call: a new block, new public keys, the matching private
// keys in encrypted form, and copies of session keys.
struct renewGroupKeyRequest {
  std::string GroupId;  // path only
  BlockPtr TransactionData;
  std::string EncryptPubkey;
  std::string SigningPubkey;
  std::string EncryptedEncryptionPrivkey;
  std::string EncryptedSigningPrivkey;
  std::optional<std::vector<encryptedMessageKey2>> MessageKeys;
  // The wire keys match createGroupRequest's ("encrypt_pubkey", "encrypted_signing_privkey",
  // "message_keys" and the rest), although the member names here are spelled differently.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("GroupId", "", &renewGroupKeyRequest::GroupId, json::kNeverSent),
      json::Field("TransactionData", "transaction_data", &renewGroupKeyRequest::TransactionData),
      json::Field("EncryptPubkey", "encrypt_pubkey", &renewGroupKeyRequest::EncryptPubkey),
      json::Field("SigningPubkey", "signing_pubkey", &renewGroupKeyRequest::SigningPubkey),
      json::Field("EncryptedEncryptionPrivkey", "encrypted_encryption_privkey",
                  &renewGroupKeyRequest::EncryptedEncryptionPrivkey),
      json::Field("EncryptedSigningPrivkey", "encrypted_signing_privkey",
                  &renewGroupKeyRequest::EncryptedSigningPrivkey),
      json::Field("MessageKeys", "message_keys", &renewGroupKeyRequest::MessageKeys)};
};

// This is the group part of the renewal answer. It has no IsGroupInitialized or PrimaryEmail, and
// its user member is spelled Dravnuser.
struct renewGroupKeyResponseGroup {
  json::Time Created{};
  serializedUser Dravnuser;
  std::string DeviceId;  // under "deviceId", unlike the creation answer
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Created", "created", &renewGroupKeyResponseGroup::Created),
                 json::Field("Dravnuser", "dravnuser", &renewGroupKeyResponseGroup::Dravnuser),
                 json::Field("DeviceId", "deviceId", &renewGroupKeyResponseGroup::DeviceId)};
};

// This has the same shape as createGroupResponse apart from the group type, with the new key pair
// under "groupdevicekey".
struct renewGroupKeyResponse {
  renewGroupKeyResponseGroup Group;
  groupDeviceKey GroupDeviceKey;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Group", "group", &renewGroupKeyResponse::Group),
      json::Field("GroupDeviceKey", "groupdevicekey", &renewGroupKeyResponse::GroupDeviceKey)};
};

// This is one entry of the admin update: a member and whether that member is to be an admin.
struct setGroupAdminsRequestElement {
  std::string Id;  // the member's user id
  // The flag defaults to false, so an entry built without setting it carries a non-admin flag.
  bool IsAdmin = false;
  // The id goes out as "dravnuser_id", unlike apiGroupMember, whose id key is "id".
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Id", "dravnuser_id", &setGroupAdminsRequestElement::Id),
                 json::Field("IsAdmin", "is_admin", &setGroupAdminsRequestElement::IsAdmin)};
};

// This is the body of the admin update: per-member admin flags under "members". The group id is
// kNeverSent and stays out of the body.
struct setGroupAdminsRequest {
  std::string GroupId;  // path only
  std::optional<std::vector<setGroupAdminsRequestElement>> Members;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("GroupId", "", &setGroupAdminsRequest::GroupId, json::kNeverSent),
                 json::Field("Members", "members", &setGroupAdminsRequest::Members)};
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_GROUP_RECORDS_H_
