// A connector of a user: an e-mail address or an application-specific identifier attached
// to the user's account.
#ifndef VOXIL_COMMON_MODELS_CONNECTOR_H_
#define VOXIL_COMMON_MODELS_CONNECTOR_H_

#include <string>
#include <string_view>
#include <tuple>

#include "utils/json.h"

namespace voxil::common_models {

// A connector's kind, as the services spell it.
using ConnectorType = std::string;
inline constexpr std::string_view kConnectorTypeEmail = "EM";  // stored and looked up lower-cased
inline constexpr std::string_view kConnectorTypeApp = "AP";
// Not a connector: the type the user search sends to look a user up by user id.
inline constexpr std::string_view kConnectorTypeBackend = "BE";

// A connector's validation state.
using ConnectorState = std::string;
inline constexpr std::string_view kConnectorStateValidated = "VO";
inline constexpr std::string_view kConnectorStatePending = "PE";

struct Connector {
  std::string VoxilId;  // the owning user's id
  ConnectorType Type;
  std::string Value;  // the e-mail address or the identifier
  std::string Id;     // the connector's own id
  ConnectorState State;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("VoxilId", "voxil_id", &Connector::VoxilId),
      json::Field("Type", "type", &Connector::Type),
      json::Field("Value", "value", &Connector::Value), json::Field("Id", "id", &Connector::Id),
      json::Field("State", "state", &Connector::State)};

  bool operator==(const Connector&) const = default;
};

}  // namespace voxil::common_models

#endif  // VOXIL_COMMON_MODELS_CONNECTOR_H_
