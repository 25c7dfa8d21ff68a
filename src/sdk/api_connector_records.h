// Request and answer records of the main API service's connector endpoints (conventions in
// api_records.h).
#ifndef VOXIL_SDK_API_CONNECTOR_RECORDS_H_
#define VOXIL_SDK_API_CONNECTOR_RECORDS_H_

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common_models/connector.h"
#include "sdk/api_records.h"
#include "utils/json.h"
#include "utils/pre_validation_token.h"

namespace voxil::sdk {

// A connector to look up.
struct ConnectorTypeValue {
  // The connector kind is sent under the lower-case key "type", next to the value it qualifies.
  common_models::ConnectorType Type;
  std::string Value;
  // Each json::Field ties a member's field name to its wire key and member pointer. Both members
  // here map to lower-case keys.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Type", "type", &ConnectorTypeValue::Type),
                 json::Field("Value", "value", &ConnectorTypeValue::Value)};
};

// This is the body of the verify call: the connectors to look up, sent as one list under
// "connectors". The list is a std::optional, so an unset list and an empty list are distinct at
// the type level.
struct verifyConnectorRequest {
  std::optional<std::vector<ConnectorTypeValue>> Connectors;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Connectors", "connectors", &verifyConnectorRequest::Connectors)};
};

// This is one match as the service reports it. Besides the type and value that were looked up, it
// carries the connector's id, its state and its owner.
struct apiVerifyConnectorResponseConnector {
  common_models::ConnectorType Type;
  std::string Value;
  std::string Id;
  common_models::ConnectorState State;
  std::string VoxilId;  // the owner's user id
  // The owner id is read from "dravnuser_id". It is the only member of this record whose key
  // departs from its member name.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Type", "type", &apiVerifyConnectorResponseConnector::Type),
      json::Field("Value", "value", &apiVerifyConnectorResponseConnector::Value),
      json::Field("Id", "id", &apiVerifyConnectorResponseConnector::Id),
      json::Field("State", "state", &apiVerifyConnectorResponseConnector::State),
      json::Field("VoxilId", "dravnuser_id", &apiVerifyConnectorResponseConnector::VoxilId)};
};

// The answer as the service sends it.
struct apiVerifyConnectorResponse {
  // These are the matches in the service's own record shape, one element per connector found.
  std::vector<apiVerifyConnectorResponseConnector> Results;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Results", "results", &apiVerifyConnectorResponse::Results)};
};

// What verifyConnector returns: owner, type and value of each connector found, in the
// answer's order; Id and State stay empty.
struct verifyConnectorResponse {
  std::vector<common_models::Connector> Results;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Results", "results", &verifyConnectorResponse::Results)};
};

// This is the body of the add call: a connector's type and value, plus an optional pre-validation
// token.
struct addConnectorRequest {
  common_models::ConnectorType Type;
  std::string Value;
  std::optional<utils::PreValidationToken> PreValidationToken;  // left out when absent
  // Only PreValidationToken carries json::kOptional. Type and Value carry no such flag.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Type", "type", &addConnectorRequest::Type),
                 json::Field("Value", "value", &addConnectorRequest::Value),
                 json::Field("PreValidationToken", "pre_validation",
                             &addConnectorRequest::PreValidationToken, json::kOptional)};
};

// This is the answer of the add call: a status string, a pre-validation flag and the connector's
// data.
struct addConnectorResponse {
  std::string Status;
  // It defaults to false, so a default-constructed answer reads as not pre-validated.
  bool PreValidated = false;
  apiConnectorData ConnectorData;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Status", "status", &addConnectorResponse::Status),
      json::Field("PreValidated", "pre_validated", &addConnectorResponse::PreValidated),
      json::Field("ConnectorData", "connector_data", &addConnectorResponse::ConnectorData)};
};

// This is the body of the validate call: the connector's id and the challenge answer.
struct validateConnectorRequest {
  std::string ConnectorId;  // in the path, and in the body under its field name
  std::string Challenge;    // the validation challenge
  // ConnectorId has an empty wire key. Challenge goes out under "data" rather than under its
  // member name.
  static constexpr auto kJsonFields =
      std::tuple{json::Field("ConnectorId", "", &validateConnectorRequest::ConnectorId),
                 json::Field("Challenge", "data", &validateConnectorRequest::Challenge)};
};

// The answer of validateConnector, removeConnector and retrieveConnector.
struct connectorStatusResponse {
  std::string Status;
  apiConnectorData ConnectorData;
  // One record serves three endpoints through the aliases below. Any change to its fields or keys
  // alters the validate, remove and retrieve answers together.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Status", "status", &connectorStatusResponse::Status),
      json::Field("ConnectorData", "connector_data", &connectorStatusResponse::ConnectorData)};
};
using validateConnectorResponse = connectorStatusResponse;
using removeConnectorResponse = connectorStatusResponse;
using retrieveConnectorResponse = connectorStatusResponse;

// Path only.
struct connectorIdRequest {
  std::string ConnectorId;
  // json::kNeverSent keeps the id out of any body. Remove and retrieve both use this record
  // through the aliases below.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("ConnectorId", "", &connectorIdRequest::ConnectorId, json::kNeverSent)};
};
using removeConnectorRequest = connectorIdRequest;
using retrieveConnectorRequest = connectorIdRequest;

// This is the answer of the list call: every connector under "connectors". Each element has the
// apiConnectorData type, the same type ConnectorData has in the other connector answers.
struct listConnectorsResponse {
  std::vector<apiConnectorData> Connectors;
  static constexpr auto kJsonFields =
      std::tuple{json::Field("Connectors", "connectors", &listConnectorsResponse::Connectors)};
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_CONNECTOR_RECORDS_H_
