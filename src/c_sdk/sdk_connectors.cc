// The connectors of an instance: resolving them to users, and the current user's own.
#include <optional>
#include <string>
#include <vector>

#include "c_sdk/api.h"
#include "c_sdk/arrays.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/records.h"
#include "c_sdk/sdk_handle.h"
#include "sdk/connectors.h"

using voxil::Result;
using voxil::common_models::Connector;

namespace voxil::c_sdk {
namespace {

// The body of the four entry points that give one connector record (none gives NULL).
Result<CRecord<VoxilConnector>> OneConnector(Result<Connector> connector) {
  // Moves the operation's own error out unchanged on failure; on success builds a new record from
  // the connector, so the four callers share one conversion and one error path.
  if (!connector.ok()) return std::move(connector).error();
  return connectorFromCommon(&connector.value());
}

}  // namespace
}  // namespace voxil::c_sdk

// Resolves a batch of connectors to ids in a single request.
extern "C" int VoxilSdk_GetVoxilIdsFromConnectors(VoxilSdk* sdk,
                                                  VoxilConnectorTypeValueArray* connectors,
                                                  VoxilStringArray** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilStringArray*> {
        std::vector<voxil::sdk::ConnectorTypeValue> asked;
        // Each (type, value) pair of the C array is moved into the request list in array order; an
        // element's Type becomes the first field and Value the second.
        for (c::TypeValue& element : c::TypeValuesOf(connectors)) {
          asked.push_back({std::move(element.Type), std::move(element.Value)});
        }
        VOXIL_ASSIGN_OR_RETURN(std::vector<std::string> ids,
                               voxil::sdk::GetVoxilIdsFromConnectors(c::AsState(sdk), asked));
        // The ids come back as a new string array written to result.
        return c::sliceToStringArray(ids);
      },
      c::Into(result));
}

extern "C" int VoxilSdk_GetConnectorsFromVoxilId(VoxilSdk* sdk, const char* voxilId,
                                                 VoxilConnectorsArray** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilConnectorsArray*> {
        // The id text is read before the lookup, and the connectors found become a new connectors
        // array.
        VOXIL_ASSIGN_OR_RETURN(
            std::vector<Connector> found,
            voxil::sdk::GetConnectorsFromVoxilId(c::AsState(sdk), c::TextIn(voxilId)));
        return c::sliceToConnectorsArray(found);
      },
      c::Into(result));
}

// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" int VoxilSdk_AddConnector(VoxilSdk* sdk, const char* connectorValue,
                                     const char* connectorType,
                                     const VoxilPreValidationToken* preValidationToken,
                                     VoxilConnector** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilConnector>> {
        // Value then type, in the same order as both this function's parameters and AddConnector's
        // arguments; both are plain strings and easy to swap, which the lint suppression opened
        // above acknowledges.
        std::string value = c::TextIn(connectorValue);
        std::string type = c::TextIn(connectorType);
        // toCommon yields no token for a NULL pointer and reads NULL texts inside the token as
        // empty strings.
        return c::OneConnector(voxil::sdk::AddConnector(c::AsState(sdk), value, type,
                                                        c::toCommon(preValidationToken)));
      },
      c::Into(result));
}

// The lint suppression opened above AddConnector closes inside this function, so it covers
// AddConnector and ValidateConnector only.
extern "C" int VoxilSdk_ValidateConnector(VoxilSdk* sdk, const char* connectorId,
                                          const char* challenge, VoxilConnector** result,
                                          char** errorMsg) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilConnector>> {
        // The connector id and the challenge are passed as text to ValidateConnector, whose
        // connector or error goes through OneConnector.
        return c::OneConnector(voxil::sdk::ValidateConnector(
            c::AsState(sdk), c::TextIn(connectorId), c::TextIn(challenge)));
      },
      c::Into(result));
}

extern "C" int VoxilSdk_RemoveConnector(VoxilSdk* sdk, const char* connectorId,
                                        VoxilConnector** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilConnector>> {
        // The connector that RemoveConnector returns becomes a new record.
        return c::OneConnector(
            voxil::sdk::RemoveConnector(c::AsState(sdk), c::TextIn(connectorId)));
      },
      c::Into(result));
}

extern "C" int VoxilSdk_ListConnectors(VoxilSdk* sdk, VoxilConnectorsArray** result,
                                       char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilConnectorsArray*> {
        // Takes only the handle; the whole list becomes one new connectors array.
        VOXIL_ASSIGN_OR_RETURN(std::vector<Connector> listed,
                               voxil::sdk::ListConnectors(c::AsState(sdk)));
        return c::sliceToConnectorsArray(listed);
      },
      c::Into(result));
}

extern "C" int VoxilSdk_RetrieveConnector(VoxilSdk* sdk, const char* connectorId,
                                          VoxilConnector** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilConnector>> {
        // Same shape as RemoveConnector: one id in, one record out through OneConnector.
        return c::OneConnector(
            voxil::sdk::RetrieveConnector(c::AsState(sdk), c::TextIn(connectorId)));
      },
      c::Into(result));
}
