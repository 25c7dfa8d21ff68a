// Connectors of an instance: the outside identifiers tied to users, an e-mail address ("EM")
// or an application identifier ("AP"). The main API service keeps them and their validation
// state; the instance keeps what it learns in its connectors store, so that the users behind
// connectors can be listed without a request.
//
//   std::vector<ConnectorTypeValue> asked = {{"EM", "bob@example.com"}, {"AP", "7@app"}};
//   VOXIL_ASSIGN_OR_RETURN(std::vector<std::string> ids,
//                          GetVoxilIdsFromConnectors(*state, asked));  // ids[i] owns asked[i]
//
// Every operation takes the instance lock for reading for its whole run (no per-id lock),
// requires an account, and calls the service through the automatic re-login. The service is
// changed first and the store after; nothing done on the service is undone when a later
// step fails. Only GetVoxilIdsFromConnectors and AddConnector write the connectors file; the
// store changes of the others stay in memory until the next write.
#ifndef VOXIL_SDK_CONNECTORS_H_
#define VOXIL_SDK_CONNECTORS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common_models/connector.h"
#include "sdk/api_connector_records.h"
#include "sdk/state.h"
#include "utils/pre_validation_token.h"
#include "utils/result.h"

namespace voxil::sdk {

// Connectors sent to the service per resolution request.
inline constexpr size_t kConnectorsPerRequest = 10;

// The owner's user id of each connector, in the order given (a user owning several of them
// appears once per connector). The connectors are sent unchecked, ten per request, one
// request after the other. A connector the answers give no owner for, or do not mention,
// fails with ErrorGetVoxilIdsUnknownConnector whose details are `type: "EM", value: "..."`;
// an empty list fails with ErrorGetVoxilIdFromConnectorsNoConnectors. Each owner found is
// stored unless the store already holds that connector with the same owner; on failure the
// store keeps what earlier requests taught it, but the connectors file is written only once,
// after the last request has succeeded.
Result<std::vector<std::string>> GetVoxilIdsFromConnectors(
    State& state, const std::vector<ConnectorTypeValue>& connectors);

// The connectors of `voxilId` that the store holds, in no particular order; no request.
// ErrorInvalidUUID when the id is no lowercase UUID.
Result<std::vector<common_models::Connector>> GetConnectorsFromVoxilId(State& state,
                                                                       std::string_view voxilId);

// Adds a connector of the current user. Checked before any request, in this order:
// ErrorAddConnectorEmptyValue, ErrorAddConnectorInvalidType (only "EM" and "AP", that case),
// then for "EM" one mailbox by RFC 5322 (ErrorAddConnectorInvalidValueEmail) and for "AP" an
// at sign (ErrorAddConnectorInvalidValueAP), both with the value as details. An "EM" value is
// sent whole, lower-cased; an "AP" value unchanged. The connector the service answers with is
// stored and the connectors file written; when that fails the error is returned and the
// connector exists on the service all the same.
Result<common_models::Connector> AddConnector(
    State& state, std::string_view value, const common_models::ConnectorType& connectorType,
    const std::optional<utils::PreValidationToken>& preValidationToken);

// Sends the validation challenge of a pending connector and stores the answer (in memory).
// ErrorInvalidUUID, then ErrorValidateConnectorInvalidChallenge for an empty challenge.
Result<common_models::Connector> ValidateConnector(State& state, std::string_view connectorId,
                                                   std::string_view challenge);

// Removes a connector of the current user on the service, then from the store (in memory).
Result<common_models::Connector> RemoveConnector(State& state, std::string_view connectorId);

// The current user's connectors that are validated ("VO") or pending ("PE"), in the service's
// order; the validated ones are stored (in memory), the others not.
Result<std::vector<common_models::Connector>> ListConnectors(State& state);

// One connector of the current user, stored (in memory) whatever its state.
Result<common_models::Connector> RetrieveConnector(State& state, std::string_view connectorId);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_CONNECTORS_H_
