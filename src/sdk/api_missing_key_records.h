// Request and answer records of the main API service's missing-key endpoints: the session
// keys a device lacks (conventions in api_records.h).
#ifndef VOXIL_SDK_API_MISSING_KEY_RECORDS_H_
#define VOXIL_SDK_API_MISSING_KEY_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "utils/json.h"

namespace voxil::sdk {

// Path and query only; MaxResults only decides whether a further page is fetched.
struct missingMessageKeyRequest {
  std::string DeviceId;
  int64_t MaxResults = 0;
  bool ErrorIfNotProvisioned = false;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("DeviceId", "", &missingMessageKeyRequest::DeviceId, json::kNeverSent),
      json::Field("MaxResults", "", &missingMessageKeyRequest::MaxResults, json::kNeverSent),
      json::Field("ErrorIfNotProvisioned", "", &missingMessageKeyRequest::ErrorIfNotProvisioned,
                  json::kNeverSent)};
};

struct missingMessageKey {
  std::string MessageId;          // the session id
  std::string Token;              // a copy of that session's key the calling device can open
  std::string CreatedForKeyHash;  // possibly empty
  static constexpr auto kJsonFields =
      std::tuple{json::Field("MessageId", "message_id", &missingMessageKey::MessageId),
                 json::Field("Token", "token", &missingMessageKey::Token),
                 json::Field("CreatedForKeyHash", "created_for_key_hash",
                             &missingMessageKey::CreatedForKeyHash)};
};

// One page.
struct missingMessageKeysApiResponse {
  int64_t NbPage = 0;
  std::vector<missingMessageKey> Data;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("NbPage", "nb_page", &missingMessageKeysApiResponse::NbPage),
                 json::Field("Data", "data", &missingMessageKeysApiResponse::Data)};
};

// One page of the listing (page numbers from 1).
struct missingMessageKeyPageRequest {
  missingMessageKeyRequest Listing;
  int64_t Page = 1;
};

struct missingMessageKeyResponse {
  std::vector<missingMessageKey> MissingMessageKey;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("MissingMessageKey", "", &missingMessageKeyResponse::MissingMessageKey)};
};

struct reencryptedMessageKey {
  std::string MessageId;
  std::string CreatedForKeyHash;    // the hash of the target device's encryption key
  std::string EncryptedMessageKey;  // the new copy, made for that key
  static constexpr auto kJsonFields = std::tuple{
      json::Field("MessageId", "message_id", &reencryptedMessageKey::MessageId),
      json::Field("CreatedForKeyHash", "created_for_key_hash",
                  &reencryptedMessageKey::CreatedForKeyHash),
      json::Field("EncryptedMessageKey", "token", &reencryptedMessageKey::EncryptedMessageKey)};
};

struct addMissingKeysRequest {
  std::string DeviceId;  // path only
  std::optional<std::vector<reencryptedMessageKey>> Keys;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DeviceId", "", &addMissingKeysRequest::DeviceId, json::kNeverSent),
                 json::Field("Keys", "keys", &addMissingKeysRequest::Keys)};
};

struct addMissingKeysResponse {
  std::vector<std::string> Success;
  std::vector<std::string> Errors;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Success", "success", &addMissingKeysResponse::Success),
                 json::Field("Errors", "errors", &addMissingKeysResponse::Errors)};
};

struct deviceMissingKeysApi {
  int64_t Count = 0;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Count", "count", &deviceMissingKeysApi::Count)};
};

struct devicesMissingKeysApiResponse {
  std::map<std::string, deviceMissingKeysApi> DevicesMissingKeys;  // per device id
  static constexpr auto kJsonFields =
      std::tuple{json::Field("DevicesMissingKeys", "devices_missing_keys",
                             &devicesMissingKeysApiResponse::DevicesMissingKeys)};
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_MISSING_KEY_RECORDS_H_
