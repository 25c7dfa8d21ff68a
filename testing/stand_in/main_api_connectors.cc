// Trusted connectors: e-mail addresses ("EM") and application identifiers ("AP") of users.
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "stand_in/main_api.h"

namespace voxil::testing {

using Json = nlohmann::json;

namespace {

// Every refusal of these handlers that is not a 404 or 409 is a 400 carrying the given error code
// and detail.
Response BadRequest(std::string_view code, std::string_view detail) {
  return Response::Error(400, code, detail);
}

// True only for an object whose "type" and "value" are both strings and whose type is "EM" or
// "AP". The outputs are written before the type is checked, so they may be filled even when the
// answer is false.
bool ValidTypeValue(const Json& j, std::string* type, std::string* value) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string() || !j.contains("value") ||
      !j["value"].is_string()) {
    return false;
  }
  *type = j["type"];
  *value = j["value"];
  return *type == "EM" || *type == "AP";
}

// A pre-validation token is well formed when its three members are non-empty texts; the
// stand-in has no domain keys to check its signature with.
bool WellFormedPreValidation(const Json& j) {
  // Each of the three members must be present, a string and non-empty; a null token never reaches
  // here because AddConnector treats it as absent.
  if (!j.is_object()) return false;
  for (const char* key : {"domain_validation_key_id", "nonce", "token"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  }
  return true;
}

// The address inside the angle brackets of a display-name e-mail form, or `value` itself.
std::string_view BareAddress(std::string_view value) {
  size_t open = value.rfind('<');
  if (open == std::string_view::npos || value.empty() || value.back() != '>') return value;
  return value.substr(open + 1, value.size() - open - 2);
}

std::string NewValidationCode() {
  std::string hex = RandomHex(4);
  // Adding 1000000 before dropping the first digit keeps six digits with leading zeros: 42 becomes
  // "1000042", then "000042".
  return std::to_string(std::stoul(hex, nullptr, 16) % 1000000 + 1000000).substr(1);
}

}  // namespace

void MainApiService::SetVerifyAnswersFromStore(bool on) {
  // Controls take the lock themselves, because they are called from tests rather than through a
  // handler.
  std::lock_guard lock(mu_);
  verifyFromStore_ = on;
}

void MainApiService::SetVerifyAnswersStoredSpelling(bool on) {
  std::lock_guard lock(mu_);
  verifyStoredSpelling_ = on;
}

// Any text is accepted as the state, but verification, adding and validating only treat "VO" as
// validated.
bool MainApiService::SetConnectorState(std::string_view id, std::string state) {
  std::lock_guard lock(mu_);
  ConnectorRec* c = FindConnector(id);
  if (c == nullptr) return false;
  c->state = std::move(state);
  return true;
}

Response MainApiService::VerifyConnectors(const RecordedRequest&, const Context&, const Caller&,
                                          Body body) {
  auto list = body.find("connectors");
  // A null list is allowed and answers 200 with an empty "results"; a missing key or any other
  // type is refused.
  if (list == body.end() || (!list->is_array() && !list->is_null())) {
    return BadRequest("INVALID_BODY", "connectors must be a list");
  }
  Json results = Json::array();
  // In this mode the stored-spelling setting has no effect. Every asked item is checked before any
  // answer is built, so one bad item refuses the whole request.
  if (list->is_array() && verifyFromStore_) {
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& item : *list) {
      std::string type, value;
      if (!ValidTypeValue(item, &type, &value)) return BadRequest("INVALID_BODY", "type, value");
      asked.emplace_back(std::move(type), std::move(value));
    }
    // Walking connectorOrder_ gives storage order. Each stored connector is answered at most once,
    // however many asked items match it. Only "EM" values match in any case; "AP" values must be
    // equal.
    for (const auto& id : connectorOrder_) {
      const ConnectorRec& c = connectors_.at(id);
      if (c.state != "VO") continue;
      bool wanted = std::any_of(asked.begin(), asked.end(), [&c](const auto& a) {
        return a.first == c.type &&
               (c.type == "EM" ? EqualsIgnoreCase(a.second, c.value) : a.second == c.value);
      });
      if (wanted) {
        results.push_back({{"type", c.type},
                           {"value", c.value},
                           {"id", c.id},
                           {"state", c.state},
                           {"dravnuser_id", c.owner}});
      }
    }
  } else if (list->is_array()) {
    // One entry per asked item, answered with empty id, state and owner when nothing matches.
    for (const auto& item : *list) {
      std::string type, value;
      if (!ValidTypeValue(item, &type, &value)) return BadRequest("INVALID_BODY", "type, value");
      Json r = {{"type", type}, {"value", value}, {"id", ""}, {"state", ""}, {"dravnuser_id", ""}};
      // The scan runs over the whole map in id order, and a later match overwrites an earlier one.
      // With the stored-spelling setting, the any-case match applies to both types, but the
      // bare-address form applies only to "EM".
      for (const auto& [id, c] : connectors_) {
        const bool same =
            c.value == value || (verifyStoredSpelling_ &&
                                 (EqualsIgnoreCase(c.value, value) ||
                                  (type == "EM" && EqualsIgnoreCase(c.value, BareAddress(value)))));
        if (c.type == type && same && c.state == "VO") {
          r["value"] = c.value;
          r["id"] = c.id;
          r["state"] = c.state;
          r["dravnuser_id"] = c.owner;
        }
      }
      results.push_back(r);
    }
  }
  return Response::Json(200, Json{{"results", results}}.dump());
}

Response MainApiService::AddConnector(const RecordedRequest&, const Context&, const Caller& caller,
                                      Body body) {
  std::string type, value;
  // Unlike verification, an empty value is refused here.
  if (!ValidTypeValue(body, &type, &value) || value.empty()) {
    return BadRequest("INVALID_CONNECTOR", "type must be EM or AP, with a value");
  }
  if (type == "EM" && value.find('@') == std::string::npos) {
    return BadRequest("INVALID_EMAIL", "not an e-mail address");
  }
  bool preValidated = false;
  // A null "pre_validation" counts as absent. A well-formed token stores the connector already
  // validated and without a code.
  if (auto pv = body.find("pre_validation"); pv != body.end() && !pv->is_null()) {
    if (!WellFormedPreValidation(*pv)) {
      return BadRequest("INVALID_PRE_VALIDATION", "malformed pre-validation token");
    }
    preValidated = true;
  }
  for (const auto& [id, c] : connectors_) {
    // Another user's pending connector with the same value does not block this one. The caller's
    // own connector in any state does, and a validated one of anyone's does.
    if (c.type == type && c.value == value && (c.state == "VO" || c.owner == caller.userId)) {
      return Response::Error(409, "CONNECTOR_ALREADY_EXISTS", "this connector is taken");
    }
  }
  ConnectorRec c{NewId(),
                 caller.userId,
                 type,
                 value,
                 preValidated ? "VO" : "PE",
                 preValidated ? "" : NewValidationCode()};
  // The answer is built before `c` is moved into the map.
  Json answer = {
      {"status", "ok"}, {"pre_validated", preValidated}, {"connector_data", ConnectorJson(c)}};
  // Both containers are updated together; ListConnectors and the store mode of VerifyConnectors
  // look up every id of connectorOrder_ with at() and expect it to be present.
  connectorOrder_.push_back(c.id);
  connectors_.emplace(c.id, std::move(c));
  return Response::Json(200, answer.dump());
}

Response MainApiService::ValidateConnector(const RecordedRequest&, const Context& context,
                                           const Caller& caller, Body body) {
  ConnectorRec* c = FindConnector(context.params[0]);
  // A connector owned by someone else gets the same 404 as an unknown one.
  if (c == nullptr || c->owner != caller.userId) {
    return Response::Error(404, "CONNECTOR_NOT_FOUND", "no such connector");
  }
  auto id = body.find("ConnectorId");
  auto data = body.find("data");
  // A non-string "ConnectorId" never equals the stored id, so it is refused too.
  if (id == body.end() || *id != c->id || data == body.end() || !data->is_string()) {
    return BadRequest("INVALID_BODY", "ConnectorId (the path's) and data are required");
  }
  if (c->state != "PE") return BadRequest("CONNECTOR_NOT_PENDING", "already validated");
  if (*data != c->code) return BadRequest("INVALID_VALIDATION_CODE", "wrong validation code");
  // Several users may hold the same value while pending, so the first one to validate wins and the
  // others get 409 here.
  for (const auto& [otherId, other] : connectors_) {
    if (otherId != c->id && other.type == c->type && other.value == c->value &&
        other.state == "VO") {
      return Response::Error(409, "CONNECTOR_ALREADY_EXISTS", "this connector is taken");
    }
  }
  c->state = "VO";
  // The code is cleared, so the view reports it empty once the connector is validated.
  c->code.clear();
  Json answer = {{"status", "ok"}, {"connector_data", ConnectorJson(*c)}};
  return Response::Json(200, answer.dump());
}

Response MainApiService::RemoveConnector(const RecordedRequest&, const Context& context,
                                         const Caller& caller, Body) {
  ConnectorRec* c = FindConnector(context.params[0]);
  if (c == nullptr || c->owner != caller.userId) {
    return Response::Error(404, "CONNECTOR_NOT_FOUND", "no such connector");
  }
  // The answer is built before the erase, which leaves `c` dangling.
  Json answer = {{"status", "ok"}, {"connector_data", ConnectorJson(*c)}};
  std::erase(connectorOrder_, c->id);
  connectors_.erase(c->id);
  return Response::Json(200, answer.dump());
}

Response MainApiService::ListConnectors(const RecordedRequest&, const Context&,
                                        const Caller& caller, Body) {
  Json list = Json::array();
  // The order vector gives the caller's connectors oldest first.
  for (const auto& id : connectorOrder_) {
    const ConnectorRec& c = connectors_.at(id);
    if (c.owner == caller.userId) list.push_back(ConnectorJson(c));
  }
  return Response::Json(200, Json{{"connectors", list}}.dump());
}

Response MainApiService::RetrieveConnector(const RecordedRequest&, const Context& context,
                                           const Caller& caller, Body) {
  const ConnectorRec* c = FindConnector(context.params[0]);
  if (c == nullptr || c->owner != caller.userId) {
    return Response::Error(404, "CONNECTOR_NOT_FOUND", "no such connector");
  }
  Json answer = {{"status", "ok"}, {"connector_data", ConnectorJson(*c)}};
  return Response::Json(200, answer.dump());
}

}  // namespace voxil::testing
