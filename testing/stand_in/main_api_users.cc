// Accounts, login, devices, search and signature chains.
#include <algorithm>
#include <charconv>

#include "stand_in/main_api.h"
#include "utils/base64.h"

namespace voxil::testing {

namespace sigchain = sdk::sigchain;
using Json = nlohmann::json;

namespace {

// Every challenge is this prefix followed by a fresh id. Login verifies the signature over the
// whole text.
constexpr std::string_view kChallengePrefix = "DRAVN-AUTH-";

// True only when every listed key is present with a string value; other keys are ignored. A
// non-object body finds no key, so it fails for any non-empty list.
bool Texts(const Json& body, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = body.find(k);
    if (it == body.end() || !it->is_string()) return false;
  }
  return true;
}

Response BadRequest(std::string_view code, std::string_view detail) {
  return Response::Error(400, code, detail);
}

// The claims of a JWT ("header.payload.signature", base64url parts); nullopt when the text
// is not one. The stand-in trusts every well-formed token: it has no issuer's key.
std::optional<Json> JwtClaims(std::string_view jwt) {
  // Requires exactly two dots with non-empty header, payload and signature. "a.b.c" passes, while
  // "a..c", ".b.c", "a.b." and "a.b.c.d" give nullopt. A text with no dot or only one leaves d2 at
  // npos.
  size_t d1 = jwt.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : jwt.find('.', d1 + 1);
  if (d2 == std::string_view::npos || jwt.find('.', d2 + 1) != std::string_view::npos || d1 == 0 ||
      d2 == d1 + 1 || d2 + 1 == jwt.size()) {
    return std::nullopt;
  }
  std::string payload(jwt.substr(d1 + 1, d2 - d1 - 1));
  // Converts base64url to standard base64 and pads it to a multiple of four. For example, a
  // 6-character payload gains "==".
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = utils::Base64Decode(payload);
  if (!bytes.ok()) return std::nullopt;
  // Parsing without exceptions; a payload that parses to a non-object, such as an array, is also
  // rejected.
  Json claims = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  return claims;
}

// A device block whose operation is `type` for `deviceId` with the hashes of the given keys.
bool DeviceBlockMatches(const Json& blockJson, std::string_view type, std::string_view deviceId,
                        const asymkey::PublicKey& encryption, const asymkey::PublicKey& signing) {
  // Beyond what ParseBlock requires, only the operation type, the device id and the two key hashes
  // are compared here.
  std::optional<sigchain::Block> b = ParseBlock(blockJson);
  if (!b || b->Transaction.Operation.Type != type || !b->Transaction.Operation.Device) {
    return false;
  }
  const auto& d = *b->Transaction.Operation.Device;
  return d.Id == deviceId && d.EncryptionPublicKeyHash == encryption.GetHash() &&
         d.SigningPublicKeyHash == signing.GetHash();
}

}  // namespace

// Validates the texts and keys, builds the user and its first device, records any connector from
// the signup token, then stores an account challenge. No session is opened; the client logs in
// with that challenge next.
Response MainApiService::CreateAccount(const RecordedRequest&, const Context&, Body body) {
  if (!Texts(body, {"additional_jwt", "device_name", "display_name", "encryption_pub_key",
                    "signing_pub_key"})) {
    return BadRequest("INVALID_BODY", "account creation needs its five texts");
  }
  auto encryption = DecodeKey(body["encryption_pub_key"]);
  auto signing = DecodeKey(body["signing_pub_key"]);
  if (!encryption || !signing) return BadRequest("INVALID_KEY", "not a public key");

  // The account's first device is active from the start, unlike AddDevice, where a device begins
  // pending until ValidateDevice.
  UserRec user;
  user.id = NewId();
  user.displayName = body["display_name"];
  user.created = Now();
  DeviceRec device;
  device.id = NewId();
  device.userId = user.id;
  device.name = body["device_name"];
  device.state = std::string(kDeviceActive);
  device.encryptionKey = encryption;
  device.signingKey = signing;
  device.created = device.updated = user.created;
  user.devices.push_back(device.id);

  // A token that is not a JWT does not fail the request. The account is still created, and only
  // additional_jwt_status reports the error.
  Json jwtStatus = {{"status", "success"},
                    {"team_joined", {{"id", teamId_}}},
                    {"connector_added", Json::object()},
                    {"error_code", ""},
                    {"detail", ""}};
  std::optional<Json> claims = JwtClaims(body["additional_jwt"].get<std::string>());
  if (!claims) {
    jwtStatus["status"] = "error";
    jwtStatus["team_joined"] = {{"id", ""}};
    jwtStatus["error_code"] = "INVALID_JWT";
    jwtStatus["detail"] = "the signup token is not a JWT";
  } else {
    // A missing join_team counts as true here; PushJwt defaults it to false.
    if (claims->value("join_team", true) == false) jwtStatus["team_joined"] = {{"id", ""}};
    if (auto c = claims->find("connector"); c != claims->end() && c->is_object()) {
      ConnectorRec rec{NewId(), user.id, c->value("type", ""), c->value("value", ""), "VO", ""};
      jwtStatus["connector_added"] = ConnectorJson(rec);
      // connectorOrder_ keeps creation order beside the keyed map.
      connectorOrder_.push_back(rec.id);
      connectors_.emplace(rec.id, std::move(rec));
    }
  }

  Json answer = {{"status", "ok"},
                 {"user", {{"id", user.id}, {"display_name", user.displayName}}},
                 {"device_id", device.id},
                 {"device_data", DeviceJson(device, true)}};
  // No session: the client logs in right away with this challenge, which is the new
  // device's own.
  std::string challenge = std::string(kChallengePrefix) + NewId();
  // Keyed by the new device id, so Login finds it without any session. Login erases it on the
  // first attempt naming that device.
  accountChallenges_[device.id] = challenge;
  answer["challenge"] = challenge;
  answer["additional_jwt_status"] = jwtStatus;
  // The id is copied before the record is moved into the map.
  std::string deviceId = device.id;
  devices_.emplace(deviceId, std::move(device));
  users_.emplace(user.id, std::move(user));
  return Response::Json(201, answer.dump());
}

// Any non-empty body is refused. The challenge is keyed by the new anonymous session's id, and the
// answer carries that session so the client sends it back on login.
Response MainApiService::CreateChallenge(const RecordedRequest&, const Context& context,
                                         Body body) {
  if (!body.empty()) return BadRequest("INVALID_BODY", "the body must be {}");
  // A new anonymous session carries the challenge; an older session of the caller stays.
  Session session = context.server.Sessions().Create("");
  std::string challenge = std::string(kChallengePrefix) + NewId();
  challenges_[session.id] = challenge;
  return Response::Json(200, Json{{"next_chall", challenge}}.dump()).WithSession(session);
}

// Both challenge sources are spent before any other field is checked, so a request with a bad
// key_id or signature still uses them up. A new account's client with no session has only the
// device's challenge. A client that also called CreateChallenge has two, and a signature over
// either one passes.
Response MainApiService::Login(const RecordedRequest& request, const Context& context, Body body) {
  if (!Texts(body, {"device_id", "key_id", "signed_challenge", "uid"})) {
    return BadRequest("INVALID_BODY", "login needs device_id, key_id, signed_challenge, uid");
  }
  // A challenge belongs to the session it was handed to, or to the new account's device; it
  // is spent by the first attempt that could use it, whatever the outcome.
  std::string sessionId = request.Header("X-HDR-Session-Id");
  std::string deviceId = body["device_id"];
  std::vector<std::string> candidates;
  // The empty check keeps a request without a session header from matching any stored entry.
  if (auto open = challenges_.find(sessionId); !sessionId.empty() && open != challenges_.end()) {
    candidates.push_back(open->second);
    challenges_.erase(open);
  }
  if (auto open = accountChallenges_.find(deviceId); open != accountChallenges_.end()) {
    candidates.push_back(open->second);
    accountChallenges_.erase(open);
  }
  if (candidates.empty()) {
    return Response::Error(403, "INVALID_CHALLENGE", "no open login challenge");
  }
  if (body["key_id"] != deviceId) return BadRequest("INVALID_BODY", "key_id must be device_id");
  DeviceRec* device = FindDevice(deviceId);
  // An unknown device and another user's device get the same refusal.
  if (device == nullptr || device->userId != body["uid"].get<std::string>()) {
    return Response::Error(403, "UNKNOWN_DEVICE", "no such device for this user");
  }
  // Refuses every state but active: a pending device, and any state set through SetDeviceState.
  if (device->state != kDeviceActive) {
    return Response::Error(403, "DEVICE_NOT_ACTIVE", "this device cannot log in");
  }
  // A signature that is not valid base64 counts as unverified, without trying any challenge.
  auto signature = utils::Base64Decode(body["signed_challenge"].get<std::string>());
  bool verified =
      signature.ok() &&
      std::any_of(candidates.begin(), candidates.end(), [&](const std::string& challenge) {
        return device->signingKey->Verify(AsBytes(challenge), *signature).ok();
      });
  if (!verified) {
    return Response::Error(403, "INVALID_SIGNATURE", "the challenge signature does not verify");
  }
  // The service prepares a device's missing keys once the device has come online; before
  // that a listing may ask to be told it is not ready.
  device->provisioned = true;
  // The session that carried the challenge is expired, and a new one bound to the user is created.
  // logins_ maps its id to the caller for later authenticated routes.
  context.server.Sessions().Expire(sessionId);
  Session session = context.server.Sessions().Create(device->userId);
  logins_[session.id] = Caller{device->userId, device->id};
  return Response::Json(200, Json{{"status", "ok"}}.dump()).WithSession(session);
}

Response MainApiService::Heartbeat(const RecordedRequest&, const Context&, const Caller&, Body) {
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

// Unlike account creation, a token that is not a JWT fails with 400 here. Joining the team needs
// join_team to be true, and team_joined is a bare id text rather than an object.
Response MainApiService::PushJwt(const RecordedRequest&, const Context&, const Caller& caller,
                                 Body body) {
  if (!Texts(body, {"jwt"})) return BadRequest("INVALID_BODY", "jwt is required");
  std::optional<Json> claims = JwtClaims(body["jwt"].get<std::string>());
  if (!claims) return BadRequest("INVALID_JWT", "not a JWT");
  Json answer = {{"status", "success"}, {"team_joined", ""}, {"connector_added", Json::object()}};
  if (claims->value("join_team", false) == true) answer["team_joined"] = teamId_;
  if (auto c = claims->find("connector"); c != claims->end() && c->is_object()) {
    ConnectorRec rec{NewId(), caller.userId, c->value("type", ""), c->value("value", ""), "VO", ""};
    answer["connector_added"] = ConnectorJson(rec);
    connectorOrder_.push_back(rec.id);
    connectors_.emplace(rec.id, std::move(rec));
  }
  return Response::Json(200, answer.dump());
}

// "BE" looks a user up by id. "EM" and "AP" match connectors by type and value whose state is
// "VO"; when several match, the last one visited wins.
Response MainApiService::Search(const RecordedRequest&, const Context&, const Caller&, Body body) {
  if (!Texts(body, {"type", "value"})) return BadRequest("INVALID_BODY", "type and value");
  std::string type = body["type"];
  std::string value = body["value"];
  const UserRec* user = nullptr;
  if (type == "BE") {
    user = FindUser(value);
  } else if (type == "EM" || type == "AP") {
    for (const auto& [id, c] : connectors_) {
      if (c.type == type && c.value == value && c.state == "VO") user = FindUser(c.owner);
    }
  } else {
    return BadRequest("INVALID_TYPE", "unknown search type");
  }
  if (user == nullptr) return UnknownUser();
  Json keys = Json::array();
  // Every device the user owns is listed, pending ones included.
  for (const auto& id : user->devices) keys.push_back(DeviceJson(devices_.at(id), false));
  Json answer = {{"user", user->id},
                 {"user_team_disabled", user->teamDisabled},
                 {"display_name", user->displayName},
                 {"status", "ok"},
                 {"is_group", user->isGroup},
                 {"keys", keys}};
  return Response::Json(200, answer.dump());
}

// Only the first block of a chain is accepted here: position 0, creating the account's first
// device with its registered keys.
Response MainApiService::AddTransaction(const RecordedRequest&, const Context&,
                                        const Caller& caller, Body body) {
  auto integrity = body.find("integrity_check");
  auto data = body.find("transaction_data");
  if (integrity == body.end() || !integrity->is_boolean() || data == body.end()) {
    return BadRequest("INVALID_BODY", "integrity_check and transaction_data are required");
  }
  UserRec& user = *FindUser(caller.userId);
  // Through this route a user writes the first block of its chain, the self-signed creation
  // of its first device; later devices go through their validation, renewals through
  // their own route.
  std::optional<sigchain::Block> block = ParseBlock(*data);
  if (!block) return BadRequest("INVALID_TRANSACTION", "malformed block");
  // With an empty chain, only position 0 gets past this check. Otherwise a position other than the
  // chain length gives 409, and the right next position gives 400. For example, with one stored
  // block, position 1 gives UNSUPPORTED_OPERATION and position 3 gives INVALID_SIGCHAIN_POSITION.
  if (!user.chain.empty() || block->Transaction.Position != 0) {
    if (block->Transaction.Position != static_cast<int64_t>(user.chain.size())) {
      return Response::Error(409, "INVALID_SIGCHAIN_POSITION",
                             "the block must follow the last block of the chain");
    }
    return BadRequest("UNSUPPORTED_OPERATION", "only the first block is added here");
  }
  const DeviceRec* first = FindDevice(user.devices.front());
  if (!DeviceBlockMatches(*data, sigchain::kTypeCreation, first->id, *first->encryptionKey,
                          *first->signingKey)) {
    return BadRequest("INVALID_TRANSACTION", "the block must create the account's device");
  }
  // A refusal from AppendBlock is returned unchanged.
  if (auto refused = AppendBlock(user, *data, nullptr)) return *refused;
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

Response MainApiService::RetrieveSigchain(const RecordedRequest& request, const Context& context,
                                          const Caller&, Body) {
  const UserRec* user = FindUser(context.params[0]);
  if (user == nullptr) return UnknownUser();
  size_t from = 0;
  // from_chars accepts only plain digits across the whole text, so "-1", "+2", "3x" and an empty
  // value are refused.
  if (auto text = QueryParam(request.query, "from")) {
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), from);
    if (ec != std::errc() || ptr != text->data() + text->size()) {
      return BadRequest("INVALID_FROM", "from must be a position");
    }
  }
  // A from at or beyond the chain's end leaves nothing to page. With 10 blocks and from=4, total
  // is 6. PageRange then picks [begin, end) within those six, and the loop offsets it by from, so
  // a full first page covers entries 4 through 9.
  size_t total = from < user->chain.size() ? user->chain.size() - from : 0;
  size_t begin = 0, end = 0;
  int64_t pages = 0;
  Response error;
  if (!PageRange(request, total, &begin, &end, &pages, &error)) return error;
  Json results = Json::array();
  for (size_t i = from + begin; i < from + end; ++i) {
    const ChainEntry& e = user->chain[i];
    results.push_back({{"created", e.created},
                       {"hash", e.block->Signature.Hash},
                       {"position", e.block->Transaction.Position},
                       {"transaction", e.json}});
  }
  Json answer = {{"status", "ok"}, {"NbPage", pages}, {"results", results}};
  return Response::Json(200, answer.dump());
}

// Maps each known user id to the signature hash of its last block, or "" for an empty chain.
// Unknown ids are skipped and duplicates collapse into one key. A single non-string id refuses the
// whole request.
Response MainApiService::CheckUsers(const RecordedRequest&, const Context&, const Caller&,
                                    Body body) {
  auto users = body.find("users");
  if (users == body.end() || !users->is_array()) return BadRequest("INVALID_BODY", "users");
  Json answer = Json::object();
  for (const auto& id : *users) {
    if (!id.is_string()) return BadRequest("INVALID_BODY", "user ids are texts");
    const UserRec* user = FindUser(id.get<std::string>());
    if (user == nullptr) continue;
    answer[user->id] = user->chain.empty() ? "" : user->chain.back().block->Signature.Hash;
  }
  return Response::Json(200, Json{{"users", answer}}.dump());
}

Response MainApiService::AddDevice(const RecordedRequest&, const Context&, const Caller& caller,
                                   Body body) {
  if (!Texts(body, {"encryption_pub_key", "signing_pub_key", "device_name"})) {
    return BadRequest("INVALID_BODY", "a device needs its two keys and a name");
  }
  auto encryption = DecodeKey(body["encryption_pub_key"]);
  auto signing = DecodeKey(body["signing_pub_key"]);
  if (!encryption || !signing) return BadRequest("INVALID_KEY", "not a public key");
  // The device starts pending and can log in only after ValidateDevice appends its creation block.
  DeviceRec device{NewId(),
                   caller.userId,
                   body["device_name"],
                   std::string(kDevicePending),
                   encryption,
                   signing,
                   Now(),
                   Now(),
                   false};
  // The device joins the user's list at once, so Search returns it before validation.
  FindUser(caller.userId)->devices.push_back(device.id);
  Json answer = {
      {"status", "ok"}, {"device_id", device.id}, {"device_data", DeviceJson(device, true)}};
  devices_.emplace(device.id, std::move(device));
  return Response::Json(200, answer.dump());
}

// Appends this pending device's creation block, which must carry the device's registered keys, and
// only then marks the device active. If AppendBlock refuses, the device stays pending.
Response MainApiService::ValidateDevice(const RecordedRequest&, const Context& context,
                                        const Caller& caller, Body body) {
  DeviceRec* device = FindDevice(context.params[0]);
  if (device == nullptr || device->userId != caller.userId) {
    return Response::Error(404, "DEVICE_NOT_FOUND", "no such device");
  }
  if (device->state != kDevicePending) {
    return BadRequest("DEVICE_NOT_PENDING", "the device was already validated");
  }
  auto data = body.find("transaction_data");
  if (data == body.end() || !DeviceBlockMatches(*data, sigchain::kTypeCreation, device->id,
                                                *device->encryptionKey, *device->signingKey)) {
    return BadRequest("INVALID_TRANSACTION", "the block must create this device");
  }
  if (auto refused = AppendBlock(*FindUser(caller.userId), *data, nullptr)) return *refused;
  device->state = std::string(kDeviceActive);
  device->updated = Now();
  Json answer = {{"status", "ok"}, {"device_data", DeviceJson(*device, true)}};
  return Response::Json(200, answer.dump());
}

// DeviceId must equal the path's device. The renewal block must name the new keys from the body,
// and the device's keys are replaced only after the block is appended.
Response MainApiService::RenewKeys(const RecordedRequest&, const Context& context,
                                   const Caller& caller, Body body) {
  DeviceRec* device = FindDevice(context.params[0]);
  if (device == nullptr || device->userId != caller.userId) {
    return Response::Error(404, "DEVICE_NOT_FOUND", "no such device");
  }
  if (!Texts(body, {"DeviceId", "encryption_pub_key", "signing_pub_key"}) ||
      body["DeviceId"] != device->id || !body.contains("transaction")) {
    return BadRequest("INVALID_BODY", "DeviceId (the path's), both keys and the transaction");
  }
  if (device->state != kDeviceActive) return BadRequest("DEVICE_NOT_ACTIVE", "not active");
  auto encryption = DecodeKey(body["encryption_pub_key"]);
  auto signing = DecodeKey(body["signing_pub_key"]);
  if (!encryption || !signing) return BadRequest("INVALID_KEY", "not a public key");
  if (!DeviceBlockMatches(body["transaction"], sigchain::kTypeRenewal, device->id, *encryption,
                          *signing)) {
    return BadRequest("INVALID_TRANSACTION", "the block must renew this device to these keys");
  }
  if (auto refused = AppendBlock(*FindUser(caller.userId), body["transaction"], nullptr)) {
    return *refused;
  }
  device->encryptionKey = encryption;
  device->signingKey = signing;
  device->updated = Now();
  Json answer = {{"status", "ok"}, {"device", DeviceJson(*device, true)}};
  return Response::Json(200, answer.dump());
}

}  // namespace voxil::testing
