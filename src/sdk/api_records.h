// Request and answer records of the main API service's user, account, signature-chain,
// device and message endpoints, with their JSON forms.
//
// Conventions shared by every api_*records.h file:
// - Members are declared in the order they are written, under their JSON keys; a key of ""
//   means the member travels under its field name.
// - Request lists that the service always expects are std::optional<std::vector<...>>: left
//   unset they are written null, set to an empty list they are written []. Lists marked
//   kOptional are plain vectors and are left out when empty.
// - Ids that travel only in the path are kNeverSent.
// - Answers: a member the answer lacks leaves its field empty (empty text, false, zero, a
//   null key or block, an empty list or record). A wrong JSON type, a public key that is not
//   base64 of a SubjectPublicKeyInfo or a time that is not RFC 3339 fails the whole answer.
#ifndef VOXIL_SDK_API_RECORDS_H_
#define VOXIL_SDK_API_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "asymkey/key_json.h"
#include "asymkey/public_key.h"
#include "common_models/connector.h"
#include "sdk/sigchain/sigchain.h"
#include "utils/json.h"

namespace voxil::sdk {

using PublicKeyPtr = std::shared_ptr<const asymkey::PublicKey>;
using BlockPtr = std::shared_ptr<const sigchain::Block>;
// A device's state as the service names it.
using deviceState = std::string;

// The argument of the operations that take nothing.
struct emptyInterface {
  static constexpr auto kJsonFields = std::tuple{};
};

struct statusResponse {
  std::string Status;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &statusResponse::Status)};
};

// ---- users and accounts ----

struct createAccountAPIOptions {
  std::string DisplayName;
  std::string DeviceName;
  std::string SignupJWT;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DisplayName", "display_name", &createAccountAPIOptions::DisplayName),
                 json::Field("DeviceName", "device_name", &createAccountAPIOptions::DeviceName),
                 json::Field("SignupJWT", "additional_jwt", &createAccountAPIOptions::SignupJWT)};
};

struct serializedUser {
  std::string Id;
  std::string DisplayName;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Id", "id", &serializedUser::Id),
                 json::Field("DisplayName", "display_name", &serializedUser::DisplayName)};
};

struct serializedDevice {
  std::string DeviceName;
  std::string Id;
  PublicKeyPtr EncryptionPublicKey;
  PublicKeyPtr SigningPublicKey;
  deviceState State;
  json::Time Created{};
  json::Time Updated{};
  static constexpr auto kJsonFields = std::tuple{
      json::Field("DeviceName", "device_name", &serializedDevice::DeviceName),
      json::Field("Id", "id", &serializedDevice::Id),
      json::Field("EncryptionPublicKey", "encryption_pub_key",
                  &serializedDevice::EncryptionPublicKey),
      json::Field("SigningPublicKey", "signing_pub_key", &serializedDevice::SigningPublicKey),
      json::Field("State", "state", &serializedDevice::State),
      json::Field("Created", "created", &serializedDevice::Created),
      json::Field("Updated", "updated", &serializedDevice::Updated)};
};

struct serializedTeamJoined {
  std::string Id;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Id", "id", &serializedTeamJoined::Id)};
};

// A connector as the service describes it.
struct apiConnectorData {
  common_models::ConnectorType Type;
  std::string Value;
  std::string Id;
  common_models::ConnectorState State;
  std::string VoxilId;  // the owner's user id
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Type", "type", &apiConnectorData::Type),
                 json::Field("Value", "value", &apiConnectorData::Value),
                 json::Field("Id", "id", &apiConnectorData::Id),
                 json::Field("State", "state", &apiConnectorData::State),
                 json::Field("VoxilId", "dravnuser", &apiConnectorData::VoxilId)};
};

struct serializedAdditionalJWTStatus {
  std::string Status;
  serializedTeamJoined TeamJoined;
  apiConnectorData ConnectorAdded;
  std::string ErrorCode;
  std::string Detail;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Status", "status", &serializedAdditionalJWTStatus::Status),
      json::Field("TeamJoined", "team_joined", &serializedAdditionalJWTStatus::TeamJoined),
      json::Field("ConnectorAdded", "connector_added",
                  &serializedAdditionalJWTStatus::ConnectorAdded),
      json::Field("ErrorCode", "error_code", &serializedAdditionalJWTStatus::ErrorCode),
      json::Field("Detail", "detail", &serializedAdditionalJWTStatus::Detail)};
};

struct createAccountResponse {
  std::string Status;
  serializedUser User;
  std::string DeviceId;
  serializedDevice DeviceData;
  std::string Challenge;  // the login challenge to sign next
  serializedAdditionalJWTStatus AdditionalJWTStatus;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &createAccountResponse::Status),
                 json::Field("User", "user", &createAccountResponse::User),
                 json::Field("DeviceId", "device_id", &createAccountResponse::DeviceId),
                 json::Field("DeviceData", "device_data", &createAccountResponse::DeviceData),
                 json::Field("Challenge", "challenge", &createAccountResponse::Challenge),
                 json::Field("AdditionalJWTStatus", "additional_jwt_status",
                             &createAccountResponse::AdditionalJWTStatus)};
};

struct loginResponse {
  std::string Status;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &loginResponse::Status)};
};

struct getChallengeResponse {
  std::string NextChallenge;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("NextChallenge", "next_chall", &getChallengeResponse::NextChallenge)};
};

struct pushJWTRequest {
  std::string JWT;
  static constexpr auto kJsonFields = std::tuple{json::Field("JWT", "jwt", &pushJWTRequest::JWT)};
};

struct pushJWTResponse {
  std::string Status;
  std::string TeamJoined;
  apiConnectorData ConnectorAdded;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Status", "status", &pushJWTResponse::Status),
      json::Field("TeamJoined", "team_joined", &pushJWTResponse::TeamJoined),
      json::Field("ConnectorAdded", "connector_added", &pushJWTResponse::ConnectorAdded)};
};

struct searchRequest {
  common_models::ConnectorType Type;  // "BE" looks a user or group up by id
  std::string Value;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Type", "type", &searchRequest::Type),
                 json::Field("Value", "value", &searchRequest::Value)};
};

struct apiDevice {
  std::string Id;
  PublicKeyPtr EncryptionPublicKey;
  PublicKeyPtr SigningPublicKey;
  deviceState State;
  json::Time Created{};
  json::Time Updated{};
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &apiDevice::Id),
      json::Field("EncryptionPublicKey", "encryption_pub_key", &apiDevice::EncryptionPublicKey),
      json::Field("SigningPublicKey", "signing_pub_key", &apiDevice::SigningPublicKey),
      json::Field("State", "state", &apiDevice::State),
      json::Field("Created", "created", &apiDevice::Created),
      json::Field("Updated", "updated", &apiDevice::Updated)};
};

struct searchResponse {
  std::string UserId;
  bool UserTeamDisabled = false;
  std::string DisplayName;
  std::string Status;
  bool IsGroup = false;
  std::vector<apiDevice> Keys;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("UserId", "user", &searchResponse::UserId),
      json::Field("UserTeamDisabled", "user_team_disabled", &searchResponse::UserTeamDisabled),
      json::Field("DisplayName", "display_name", &searchResponse::DisplayName),
      json::Field("Status", "status", &searchResponse::Status),
      json::Field("IsGroup", "is_group", &searchResponse::IsGroup),
      json::Field("Keys", "keys", &searchResponse::Keys)};
};

// ---- signature chains ----

// The operation writes its own body (keys "integrity_check", "transaction_data").
struct addSigChainTransactionRequest {
  BlockPtr TransactionData;
  bool IntegrityCheck = false;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("TransactionData", "", &addSigChainTransactionRequest::TransactionData),
      json::Field("IntegrityCheck", "", &addSigChainTransactionRequest::IntegrityCheck)};
};

struct addSigChainTransactionResponse {
  std::string Status;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &addSigChainTransactionResponse::Status)};
};

// Path and query only.
struct retrieveSigchainRequest {
  std::string UserId;           // a user or group id
  int64_t FromTransaction = 0;  // the position to start from; 0: from the start
  static constexpr auto kJsonFields =
      std::tuple{json::Field("UserId", "", &retrieveSigchainRequest::UserId, json::kNeverSent),
                 json::Field("FromTransaction", "", &retrieveSigchainRequest::FromTransaction,
                             json::kNeverSent)};
};

// One entry of a chain page; members matched by their field names in any letter case.
struct wrappedBlock {
  json::Time Created{};
  std::string Hash;
  int64_t Position = 0;
  BlockPtr Transaction;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Created", "", &wrappedBlock::Created),
                 json::Field("Hash", "", &wrappedBlock::Hash),
                 json::Field("Position", "", &wrappedBlock::Position),
                 json::Field("Transaction", "", &wrappedBlock::Transaction)};
};

// One page of a chain; members matched by their field names in any letter case ("NbPage"
// matches "nbpage" but not "nb_page").
struct retrieveSigchainApiResponse {
  std::string Status;
  int64_t NbPage = 0;
  std::vector<wrappedBlock> Results;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "", &retrieveSigchainApiResponse::Status),
                 json::Field("NbPage", "", &retrieveSigchainApiResponse::NbPage),
                 json::Field("Results", "", &retrieveSigchainApiResponse::Results)};
};

struct retrieveSigchainResponse {
  std::vector<BlockPtr> Blocks;  // the chain in the order received
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Blocks", "blocks", &retrieveSigchainResponse::Blocks)};
};

struct checkUsersRequest {
  std::optional<std::vector<std::string>> Users;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Users", "users", &checkUsersRequest::Users)};
};

struct checkUsersResponse {
  // User id to the hash of the last block of the user's chain as the service knows it.
  std::map<std::string, std::string> Users;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Users", "users", &checkUsersResponse::Users)};
};

// ---- devices ----

struct addDeviceRequest {
  PublicKeyPtr EncryptionPubKey;
  PublicKeyPtr SigningPubKey;
  std::string DeviceName;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("EncryptionPubKey", "encryption_pub_key", &addDeviceRequest::EncryptionPubKey),
      json::Field("SigningPubKey", "signing_pub_key", &addDeviceRequest::SigningPubKey),
      json::Field("DeviceName", "device_name", &addDeviceRequest::DeviceName)};
};

struct addDeviceResponse {
  std::string Status;
  std::string DeviceId;
  serializedDevice DeviceData;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &addDeviceResponse::Status),
                 json::Field("DeviceId", "device_id", &addDeviceResponse::DeviceId),
                 json::Field("DeviceData", "device_data", &addDeviceResponse::DeviceData)};
};

struct validateDeviceRequest {
  std::string DeviceId;  // path only
  BlockPtr TransactionData;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("DeviceId", "", &validateDeviceRequest::DeviceId, json::kNeverSent),
      json::Field("TransactionData", "transaction_data", &validateDeviceRequest::TransactionData)};
};

struct validateDeviceResponse {
  std::string Status;
  serializedDevice DeviceData;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &validateDeviceResponse::Status),
                 json::Field("DeviceData", "device_data", &validateDeviceResponse::DeviceData)};
};

struct renewKeysRequest {
  std::string DeviceId;  // in the path, and in the body under its field name
  std::string SerializedEncryptionPublicKey;
  std::string SerializedSigningPublicKey;
  BlockPtr Transaction;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DeviceId", "", &renewKeysRequest::DeviceId),
                 json::Field("SerializedEncryptionPublicKey", "encryption_pub_key",
                             &renewKeysRequest::SerializedEncryptionPublicKey),
                 json::Field("SerializedSigningPublicKey", "signing_pub_key",
                             &renewKeysRequest::SerializedSigningPublicKey),
                 json::Field("Transaction", "transaction", &renewKeysRequest::Transaction)};
};

struct renewKeysResponse {
  std::string StatusCode;
  serializedDevice Device;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("StatusCode", "status", &renewKeysResponse::StatusCode),
                 json::Field("Device", "device", &renewKeysResponse::Device)};
};

// ---- messages (encryption sessions) ----

// One session-key copy sent to the service.
struct encryptedMessageKey {
  std::string CreatedForKey;      // the device id
  std::string CreatedForKeyHash;  // the hash of that device's encryption public key
  std::string Token;              // the copy itself
  static constexpr auto kJsonFields = std::tuple{
      json::Field("CreatedForKey", "created_for_key", &encryptedMessageKey::CreatedForKey),
      json::Field("CreatedForKeyHash", "created_for_key_hash",
                  &encryptedMessageKey::CreatedForKeyHash),
      json::Field("Token", "token", &encryptedMessageKey::Token)};
};

struct createMessageRequest {
  std::string MetaData;
  bool AllowDownload = false;
  bool NotForMe = false;
  bool MultiStatus = false;
  std::vector<encryptedMessageKey> Tokens;
  std::optional<json::Time> SelfDestructDate;  // absent unless set
  static constexpr auto kJsonFields = std::tuple{
      json::Field("MetaData", "meta_data", &createMessageRequest::MetaData, json::kOptional),
      json::Field("AllowDownload", "allow_download", &createMessageRequest::AllowDownload,
                  json::kOptional),
      json::Field("NotForMe", "not_for_me", &createMessageRequest::NotForMe, json::kOptional),
      json::Field("MultiStatus", "multistatus", &createMessageRequest::MultiStatus,
                  json::kOptional),
      json::Field("Tokens", "tokens", &createMessageRequest::Tokens, json::kOptional),
      json::Field("SelfDestructDate", "date", &createMessageRequest::SelfDestructDate,
                  json::kOptional)};
};

struct createMessageResponse {
  std::string Message;  // the new session id
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Message", "message", &createMessageResponse::Message)};
};

struct retrieveMessageRequest {
  std::string Id;  // the session id; path only
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Id", "", &retrieveMessageRequest::Id, json::kNeverSent)};
};

struct tokenRetrieved {
  std::string KeyId;
  std::string Token;
  std::string CreatedForKeyHash;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("KeyId", "key_id", &tokenRetrieved::KeyId),
      json::Field("Token", "token", &tokenRetrieved::Token),
      json::Field("CreatedForKeyHash", "created_for_key_hash", &tokenRetrieved::CreatedForKeyHash)};
};

struct retrieveMessageResponse {
  std::string OwnerId;
  std::string MetaData;
  std::vector<tokenRetrieved> Token;
  std::string GroupId;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("OwnerId", "owner", &retrieveMessageResponse::OwnerId),
                 json::Field("MetaData", "meta_data", &retrieveMessageResponse::MetaData),
                 json::Field("Token", "token", &retrieveMessageResponse::Token),
                 json::Field("GroupId", "group", &retrieveMessageResponse::GroupId)};
};

struct addKeysRequest {
  std::string Id;            // the session id; path only
  bool MultiStatus = false;  // must be true
  std::optional<std::vector<encryptedMessageKey>> EncryptedMessageKeys;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "", &addKeysRequest::Id, json::kNeverSent),
      json::Field("MultiStatus", "multistatus", &addKeysRequest::MultiStatus),
      json::Field("EncryptedMessageKeys", "tokens", &addKeysRequest::EncryptedMessageKeys)};
};

struct DravnError {
  std::string Id;
  std::string Code;
  static constexpr auto kJsonFields = std::tuple{json::Field("Id", "id", &DravnError::Id),
                                                 json::Field("Code", "code", &DravnError::Code)};
};

struct AddKeysResponse {
  int64_t StatusCode = 0;           // 200: added
  std::optional<DravnError> Error;  // absent when there is none
  static constexpr auto kJsonFields =
      std::tuple{json::Field("StatusCode", "status", &AddKeysResponse::StatusCode),
                 json::Field("Error", "error", &AddKeysResponse::Error, json::kOptional)};
};

struct AddKeysMultiStatusResponse {
  std::map<std::string, AddKeysResponse> Status;  // per user id
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Status", "status", &AddKeysMultiStatusResponse::Status)};
};

struct revokeRecipientsRequest {
  std::string MessageId;  // the session id; path only
  std::vector<std::string> UserIds;
  std::string RevokeAll;  // "all" or "others"
  static constexpr auto kJsonFields = std::tuple{
      json::Field("MessageId", "", &revokeRecipientsRequest::MessageId, json::kNeverSent),
      json::Field("UserIds", "user_ids", &revokeRecipientsRequest::UserIds, json::kOptional),
      json::Field("RevokeAll", "revoke", &revokeRecipientsRequest::RevokeAll, json::kOptional)};
};

struct revokeAllResponse {
  std::map<std::string, std::string> UserIds;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("UserIds", "user_ids", &revokeAllResponse::UserIds)};
};

struct RevokeRecipientsResponse {
  std::map<std::string, std::string> UserIds;  // user id to status
  revokeAllResponse RevokeAll;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("UserIds", "user_ids", &RevokeRecipientsResponse::UserIds),
                 json::Field("RevokeAll", "revoke_all", &RevokeRecipientsResponse::RevokeAll)};
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_RECORDS_H_
