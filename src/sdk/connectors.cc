#include "sdk/connectors.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include "sdk/email_address.h"
#include "sdk/errors.h"
#include "sdk/login.h"
#include "utils/ids.h"

namespace voxil::sdk {
namespace {

using common_models::Connector;

// An answer of add, validate, remove or retrieve that names no connector: nothing can be
// stored or returned from it.
const Error& ErrorNoConnectorData() {
  static const Error kError = Error::Plain("the service's answer holds no connector data");
  return kError;
}

Result<Connector> FromConnectorData(const apiConnectorData& data) {
  if (data.Id.empty()) return ErrorNoConnectorData().Wrap();
  return Connector{.VoxilId = data.VoxilId,
                   .Type = data.Type,
                   .Value = data.Value,
                   .Id = data.Id,
                   .State = data.State};
}

// What ties an answered connector to an asked one: the store's index key (an e-mail address
// in any case is the same connector), or for a type the store refuses, type and value as
// they are.
std::string MatchKey(const common_models::ConnectorType& type, std::string_view value) {
  Result<std::string> key = getConnectorIndexKey(value, type);
  if (key.ok()) return *std::move(key);
  std::string raw = type;
  raw.append("/").append(value);
  return raw;
}

Error UnknownConnector(const common_models::ConnectorType& type, std::string_view value) {
  std::string details = "type: \"" + type + "\", value: \"";
  details.append(value).append("\"");
  return ErrorGetVoxilIdsUnknownConnector.AddDetails(std::move(details));
}

}  // namespace

Result<std::vector<std::string>> GetVoxilIdsFromConnectors(
    State& state, const std::vector<ConnectorTypeValue>& connectors) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  if (connectors.empty()) return ErrorGetVoxilIdFromConnectorsNoConnectors.Wrap();

  std::vector<std::string> ids;
  ids.reserve(connectors.size());
  for (size_t begin = 0; begin < connectors.size(); begin += kConnectorsPerRequest) {
    const size_t end = std::min(begin + kConnectorsPerRequest, connectors.size());
    verifyConnectorRequest request;
    request.Connectors.emplace(connectors.begin() + static_cast<ptrdiff_t>(begin),
                               connectors.begin() + static_cast<ptrdiff_t>(end));
    VOXIL_ASSIGN_OR_RETURN(verifyConnectorResponse answer,
                           autoLogin(state, &dravnApiClientInterface::verifyConnector)(request));

    // The answer is matched to the request by type and value, not by position, so the ids
    // come back in the caller's order whatever order the service answers in; an entry that
    // answers nothing asked is ignored. A service may spell a value otherwise than asked (an
    // application id in another case, the bare address of a display-name e-mail): when it
    // answers exactly one entry per connector asked, an entry that matches no asked value
    // answers the connector at its position, provided the type is the same.
    std::map<std::string, const Connector*> answered;
    for (const Connector& c : answer.Results) answered.try_emplace(MatchKey(c.Type, c.Value), &c);
    std::set<std::string> asked;
    for (size_t i = begin; i < end; ++i)
      asked.insert(MatchKey(connectors[i].Type, connectors[i].Value));
    const bool onePerAsked = answer.Results.size() == end - begin;
    std::vector<const Connector*> found;
    found.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      const Connector* match = nullptr;
      if (auto it = answered.find(MatchKey(connectors[i].Type, connectors[i].Value));
          it != answered.end()) {
        match = it->second;
      } else if (onePerAsked) {
        const Connector& atPosition = answer.Results[i - begin];
        if (atPosition.Type == connectors[i].Type &&
            !asked.contains(MatchKey(atPosition.Type, atPosition.Value))) {
          match = &atPosition;
        }
      }
      if (match == nullptr) return UnknownConnector(connectors[i].Type, connectors[i].Value).Wrap();
      if (match->VoxilId.empty()) return UnknownConnector(match->Type, match->Value).Wrap();
      found.push_back(match);
    }

    for (const Connector* c : found) {
      ids.push_back(c->VoxilId);
      VOXIL_ASSIGN_OR_RETURN(ConnectorPtr stored,
                             state.storage.connectors.getByValue(c->Value, c->Type));
      // A stored connector of the same owner keeps its id and state.
      if (!stored || stored->VoxilId != c->VoxilId) VOXIL_TRY(state.storage.connectors.set(*c));
    }
  }
  VOXIL_TRY(state.saveConnectors());
  return ids;
}

Result<std::vector<Connector>> GetConnectorsFromVoxilId(State& state, std::string_view voxilId) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  VOXIL_TRY(utils::CheckUUID(voxilId));
  std::vector<Connector> out;
  for (const ConnectorPtr& c : state.storage.connectors.getFromVoxilId(voxilId)) {
    out.push_back(*c);
  }
  return out;
}

Result<Connector> AddConnector(State& state, std::string_view value,
                               const common_models::ConnectorType& connectorType,
                               const std::optional<utils::PreValidationToken>& preValidationToken) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  if (value.empty()) return ErrorAddConnectorEmptyValue.Wrap();
  addConnectorRequest request{.Type = connectorType, .Value = {}, .PreValidationToken = {}};
  if (connectorType == common_models::kConnectorTypeEmail) {
    if (!ParseMailbox(value)) {
      return ErrorAddConnectorInvalidValueEmail.AddDetails(std::string(value)).Wrap();
    }
    // The whole text, display name and comments included: what the service has always been
    // sent for such a value.
    request.Value = connectorLowerCase(value);
  } else if (connectorType == common_models::kConnectorTypeApp) {
    if (value.find('@') == std::string_view::npos) {
      return ErrorAddConnectorInvalidValueAP.AddDetails(std::string(value)).Wrap();
    }
    request.Value = std::string(value);
  } else {
    return ErrorAddConnectorInvalidType.Wrap();
  }
  request.PreValidationToken = preValidationToken;

  VOXIL_ASSIGN_OR_RETURN(addConnectorResponse answer,
                         autoLogin(state, &dravnApiClientInterface::addConnector)(request));
  VOXIL_ASSIGN_OR_RETURN(Connector added, FromConnectorData(answer.ConnectorData));
  VOXIL_TRY(state.storage.connectors.set(added));
  VOXIL_TRY(state.saveConnectors());
  return added;
}

Result<Connector> ValidateConnector(State& state, std::string_view connectorId,
                                    std::string_view challenge) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  VOXIL_TRY(utils::CheckUUID(connectorId));
  if (challenge.empty()) return ErrorValidateConnectorInvalidChallenge.Wrap();
  validateConnectorRequest request{.ConnectorId = std::string(connectorId),
                                   .Challenge = std::string(challenge)};
  VOXIL_ASSIGN_OR_RETURN(validateConnectorResponse answer,
                         autoLogin(state, &dravnApiClientInterface::validateConnector)(request));
  VOXIL_ASSIGN_OR_RETURN(Connector validated, FromConnectorData(answer.ConnectorData));
  VOXIL_TRY(state.storage.connectors.set(validated));
  return validated;
}

Result<Connector> RemoveConnector(State& state, std::string_view connectorId) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  VOXIL_TRY(utils::CheckUUID(connectorId));
  removeConnectorRequest request{.ConnectorId = std::string(connectorId)};
  VOXIL_ASSIGN_OR_RETURN(removeConnectorResponse answer,
                         autoLogin(state, &dravnApiClientInterface::removeConnector)(request));
  VOXIL_ASSIGN_OR_RETURN(Connector removed, FromConnectorData(answer.ConnectorData));
  VOXIL_TRY(state.storage.connectors.remove(removed));
  return removed;
}

Result<std::vector<Connector>> ListConnectors(State& state) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  VOXIL_ASSIGN_OR_RETURN(
      listConnectorsResponse answer,
      autoLogin(state, &dravnApiClientInterface::listConnectors)(emptyInterface{}));
  std::vector<Connector> out;
  for (const apiConnectorData& data : answer.Connectors) {
    const bool validated = data.State == common_models::kConnectorStateValidated;
    if (!validated && data.State != common_models::kConnectorStatePending) continue;
    Connector c{.VoxilId = data.VoxilId,
                .Type = data.Type,
                .Value = data.Value,
                .Id = data.Id,
                .State = data.State};
    if (validated) VOXIL_TRY(state.storage.connectors.set(c));
    out.push_back(std::move(c));
  }
  return out;
}

Result<Connector> RetrieveConnector(State& state, std::string_view connectorId) {
  std::shared_lock lock(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(true));
  VOXIL_TRY(utils::CheckUUID(connectorId));
  retrieveConnectorRequest request{.ConnectorId = std::string(connectorId)};
  VOXIL_ASSIGN_OR_RETURN(retrieveConnectorResponse answer,
                         autoLogin(state, &dravnApiClientInterface::retrieveConnector)(request));
  VOXIL_ASSIGN_OR_RETURN(Connector retrieved, FromConnectorData(answer.ConnectorData));
  VOXIL_TRY(state.storage.connectors.set(retrieved));
  return retrieved;
}

}  // namespace voxil::sdk
