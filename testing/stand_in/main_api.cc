#include "stand_in/main_api.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "sdk/sigchain/verify.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::testing {

namespace sigchain = sdk::sigchain;
using Json = nlohmann::json;

// Not-found answer for unknown users, with a fixed model body.
Response UnknownUser() { return Response::Json(404, R"({"model":"DravnUser"})"); }

// Returns the value of the first pair named `name` in a query string split on '&'. For
// "a=1&page=3" and "page" it gives "3". A bare "page" gives an empty string, and an absent name
// gives nullopt. No percent-decoding is done.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  size_t start = 0;
  // The <= lets the last pair, which ends at the end of the query, be checked. After it, start
  // passes the end and the loop stops.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return std::nullopt;
}

namespace {

// Both getters return false for a missing key or the wrong JSON type, leaving *out untouched.
// GetInt also refuses 1.0, since only integer numbers pass.
bool GetText(const Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool GetInt(const Json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

}  // namespace

// Builds a Block from its JSON form; any missing required member or wrong type yields nullopt,
// never a partial block. transaction, extras and signature must be objects, as must transaction's
// signer and operation.
std::optional<sigchain::Block> ParseBlock(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto tx = j.find("transaction");
  auto extras = j.find("extras");
  auto sig = j.find("signature");
  if (tx == j.end() || !tx->is_object() || extras == j.end() || !extras->is_object() ||
      sig == j.end() || !sig->is_object()) {
    return std::nullopt;
  }
  sigchain::Block b;
  auto signer = tx->find("signer");
  auto op = tx->find("operation");
  if (signer == tx->end() || !signer->is_object() || op == tx->end() || !op->is_object()) {
    return std::nullopt;
  }
  if (!GetText(*signer, "user", &b.Transaction.Signer.User) ||
      !GetText(*signer, "device_id", &b.Transaction.Signer.DeviceId) ||
      !GetInt(*tx, "position", &b.Transaction.Position) ||
      !GetText(*tx, "previous_hash", &b.Transaction.PreviousHash) ||
      !GetInt(*tx, "created_at", &b.Transaction.CreatedAt) ||
      !GetInt(*tx, "expire_at", &b.Transaction.ExpireAt) ||
      !GetText(*op, "type", &b.Transaction.Operation.Type)) {
    return std::nullopt;
  }
  // device, members and pubkeys are optional: absent or null leaves them unset, but any other
  // wrong type refuses the whole block.
  if (auto dev = op->find("device"); dev != op->end() && !dev->is_null()) {
    sigchain::SigchainDevice d;
    if (!dev->is_object() || !GetText(*dev, "id", &d.Id) ||
        !GetText(*dev, "encryption_pubkey_hash", &d.EncryptionPublicKeyHash) ||
        !GetText(*dev, "signing_pubkey_hash", &d.SigningPublicKeyHash)) {
      return std::nullopt;
    }
    b.Transaction.Operation.Device = d;
  }
  if (auto members = op->find("members"); members != op->end() && !members->is_null()) {
    if (!members->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& m : *members) {
      if (!m.is_string()) return std::nullopt;
      list.push_back(m.get<std::string>());
    }
    b.Transaction.Operation.Members = std::move(list);
  }
  if (auto keys = extras->find("pubkeys"); keys != extras->end() && !keys->is_null()) {
    if (!keys->is_array()) return std::nullopt;
    for (const auto& k : *keys) {
      if (!k.is_string()) return std::nullopt;
      b.Extras.PublicKeys.push_back(k.get<std::string>());
    }
  }
  if (!GetText(*sig, "protocol", &b.Signature.Protocol) ||
      !GetText(*sig, "hash", &b.Signature.Hash) ||
      !GetText(*sig, "signature", &b.Signature.SignatureString)) {
    return std::nullopt;
  }
  return b;
}

// Decodes base64 text holding a DER public key. A non-string value, bad base64 or an undecodable
// key gives nullptr.
std::shared_ptr<const asymkey::PublicKey> DecodeKey(const Json& j) {
  if (!j.is_string()) return nullptr;
  auto der = utils::Base64Decode(j.get<std::string>());
  if (!der.ok()) return nullptr;
  auto key = asymkey::PublicKeyDecode(*der);
  if (!key.ok()) return nullptr;
  return *key;
}

// Current UTC time to the second, in the form year-month-dayThour:minute:secondZ. The 32-byte
// buffer holds its 20 characters.
std::string MainApiService::Now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string MainApiService::NewId() { return utils::NewUUID(); }

// teamId_ is drawn fresh for each service, and routes are registered once the server has been
// constructed on `port`.
MainApiService::MainApiService(std::string appId, int port)
    : appId_(std::move(appId)), teamId_(NewId()), server_(port) {
  RegisterRoutes();
}

// Stops the server before the members its routes use are destroyed.
MainApiService::~MainApiService() { server_.Stop(); }

// Returns the refusal to send, or nullopt with *body filled in. The three fixed headers are
// checked in order, and the first mismatch is named in the 400. A missing X-VOXIL-APP-ID and a
// wrong one give different codes.
std::optional<Response> MainApiService::CheckRequest(const RecordedRequest& request,
                                                     Json* body) const {
  struct Required {
    std::string_view name;
    std::string_view value;
  };
  const Required required[] = {{"Accept", "application/json"},
                               {"Content-Type", "application/json"},
                               {"X-HDR-Method", "HDR"}};
  for (const auto& r : required) {
    if (request.Header(r.name) != r.value) {
      return Response::Error(
          400, "INVALID_HEADERS",
          std::string("header ") + std::string(r.name) + " must be " + std::string(r.value));
    }
  }
  if (!request.HasHeader("X-VOXIL-APP-ID")) {
    return Response::Error(400, "MISSING_APP_ID", "header X-VOXIL-APP-ID is required");
  }
  if (request.Header("X-VOXIL-APP-ID") != appId_) {
    return Response::Error(400, "INVALID_APP_ID", "unknown application");
  }
  *body = Json::object();
  // GET and HEAD must carry no body and hand an empty object to the handler. Every other method
  // must send a JSON object.
  if (request.method == "GET" || request.method == "HEAD") {
    if (!request.body.empty()) {
      return Response::Error(400, "UNEXPECTED_BODY", "a GET request carries no body");
    }
    return std::nullopt;
  }
  // Parsing without exceptions yields a discarded value on bad input, so malformed JSON becomes a
  // 400 instead of a throw.
  Json parsed = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Response::Error(400, "INVALID_JSON", "the body must be a JSON object");
  }
  *body = std::move(parsed);
  return std::nullopt;
}

namespace {

// A handler that trips over a value of an unexpected type answers 500 as a real service
// would, instead of taking the serving thread down.
template <typename F>
Response Guarded(F&& handler) {
  try {
    return handler();
  } catch (const std::exception& e) {
    return Response::Error(500, "INTERNAL_ERROR", e.what());
  }
}

}  // namespace

// The header and body checks run before mu_ is taken; only the handler itself runs under it.
void MainApiService::Public(std::string method, std::string pattern, PublicHandler handler) {
  server_.Route(std::move(method), std::move(pattern),
                [this, handler](const RecordedRequest& request, Context& context) {
                  Json body;
                  if (auto refused = CheckRequest(request, &body)) return *refused;
                  std::lock_guard lock(mu_);
                  return Guarded([&] { return (this->*handler)(request, context, body); });
                });
}

void MainApiService::Auth(std::string method, std::string pattern, AuthHandler handler) {
  server_.Route(std::move(method), std::move(pattern),
                [this, handler](const RecordedRequest& request, Context& context) {
                  Json body;
                  if (auto refused = CheckRequest(request, &body)) return *refused;
                  // The session lookup goes to the server before mu_ is locked.
                  auto session = server_.Sessions().Find(request.Header("X-HDR-Session-Id"));
                  std::lock_guard lock(mu_);
                  if (!session) return Response::NotAuthenticated();
                  auto login = logins_.find(session->id);
                  // A server session with no login recorded here, as after ExpireSessions, counts
                  // as unauthenticated.
                  if (login == logins_.end()) return Response::NotAuthenticated();
                  // Only methods other than GET and HEAD need the CSRF token.
                  if (request.method != "GET" && request.method != "HEAD" &&
                      request.Header("X-CSRFToken") != session->csrfToken) {
                    return Response::Error(403, "CSRF_FAILED", "CSRF token missing or incorrect.");
                  }
                  const DeviceRec* device = FindDevice(login->second.deviceId);
                  // A login whose device was revoked, for example by RevokeDevice, is refused.
                  if (device == nullptr || device->state == kDeviceRevoked) {
                    return Response::NotAuthenticated();
                  }
                  // The handler gets its own copy of the login record.
                  Caller caller = login->second;
                  return Guarded([&] { return (this->*handler)(request, context, caller, body); });
                });
}

void MainApiService::RegisterRoutes() {
  // Fixed paths come before the patterns that would also match them.
  Public("POST", "/api/user/", &MainApiService::CreateAccount);
  Public("POST", "/api/user/create_challenge/", &MainApiService::CreateChallenge);
  Public("POST", "/api/user/login/", &MainApiService::Login);
  Auth("GET", "/api/user/heartbeat/", &MainApiService::Heartbeat);
  Auth("POST", "/api/user/push_jwt/", &MainApiService::PushJwt);
  Auth("POST", "/api/user/search/", &MainApiService::Search);
  Auth("POST", "/api/sigchain/add_transaction/", &MainApiService::AddTransaction);
  Auth("POST", "/api/sigchain/check_users/", &MainApiService::CheckUsers);
  Auth("GET", "/api/sigchain/*/", &MainApiService::RetrieveSigchain);
  Auth("POST", "/api/device/add_device/", &MainApiService::AddDevice);
  Auth("GET", "/api/device/devices_missing_keys/", &MainApiService::DevicesMissingKeys);
  Auth("POST", "/api/device/*/validate_pending_device/", &MainApiService::ValidateDevice);
  Auth("POST", "/api/device/*/renew/", &MainApiService::RenewKeys);
  Auth("GET", "/api/device/*/missing_encrypted_message_keys/", &MainApiService::MissingKeys);
  Auth("POST", "/api/device/*/add_encrypted_message_keys/", &MainApiService::AddMissingKeys);
  Auth("POST", "/api/message/", &MainApiService::CreateMessage);
  Auth("GET", "/api/message/*/", &MainApiService::RetrieveMessage);
  Auth("POST", "/api/message/*/add_key/", &MainApiService::AddKey);
  Auth("POST", "/api/message/*/revoke/", &MainApiService::Revoke);
  Auth("POST", "/api/trustedconnector/verify/", &MainApiService::VerifyConnectors);
  Auth("POST", "/api/trustedconnector/add/", &MainApiService::AddConnector);
  Auth("GET", "/api/trustedconnector/list/", &MainApiService::ListConnectors);
  Auth("POST", "/api/trustedconnector/*/validate/", &MainApiService::ValidateConnector);
  Auth("GET", "/api/trustedconnector/*/remove/", &MainApiService::RemoveConnector);
  Auth("GET", "/api/trustedconnector/*/", &MainApiService::RetrieveConnector);
  Auth("POST", "/api/group/", &MainApiService::CreateGroup);
  Auth("POST", "/api/group/*/init_sigchain/", &MainApiService::InitGroupSigchain);
  Auth("GET", "/api/group/*/groupdevices/", &MainApiService::ListGroupDevices);
  Auth("GET", "/api/group/*/members/", &MainApiService::ListGroupMembers);
  // Four routes share the members path and are told apart by method.
  Auth("POST", "/api/group/*/members/", &MainApiService::AddGroupMembers);
  Auth("DELETE", "/api/group/*/members/", &MainApiService::RemoveGroupMembers);
  Auth("PATCH", "/api/group/*/members/", &MainApiService::SetGroupAdmins);
  Auth("POST", "/api/group/*/renew/", &MainApiService::RenewGroupKey);
}

// ---- shared helpers ----

std::optional<Response> MainApiService::AppendBlock(
    UserRec& user, const Json& blockJson, std::shared_ptr<const sigchain::Block>* parsed) {
  // Checks run in this order: shape; position must equal the chain length, so the first block is
  // at 0; previous hash must equal the last block's signature hash, or be empty for the first
  // block; the chain as a whole must verify; and only then the signer.
  std::optional<sigchain::Block> block = ParseBlock(blockJson);
  if (!block) return Response::Error(400, "INVALID_TRANSACTION", "malformed block");
  const auto& tx = block->Transaction;
  if (tx.Position != static_cast<int64_t>(user.chain.size())) {
    return Response::Error(409, "INVALID_SIGCHAIN_POSITION",
                           "the block must follow the last block of the chain");
  }
  std::string lastHash = user.chain.empty() ? "" : user.chain.back().block->Signature.Hash;
  if (tx.PreviousHash != lastHash) {
    return Response::Error(409, "INVALID_SIGCHAIN_PREVIOUS_HASH",
                           "the block must carry the hash of the last block");
  }
  auto shared = std::make_shared<const sigchain::Block>(std::move(*block));
  std::vector<std::shared_ptr<const sigchain::Block>> blocks;
  blocks.reserve(user.chain.size() + 1);
  for (const auto& e : user.chain) blocks.push_back(e.block);
  blocks.push_back(shared);
  // The new block is verified together with every stored block, without strict expiry, so a block
  // that breaks the chain is refused even when its position and hash fit.
  auto checked = sigchain::CheckSigchainTransactions(blocks, /*strictExpiry=*/false);
  if (!checked.ok()) {
    return Response::Error(400, checked.error().Text(), "the chain does not verify");
  }
  if (shared->Transaction.Signer.User != sigchain::kSignerSelf) {
    return Response::Error(400, "INVALID_SIGNER", "only the service writes unsigned blocks");
  }
  // Appended only after every check has passed. The JSON is stored as received, alongside the
  // parsed block and the time of arrival.
  user.chain.push_back({blockJson, shared, Now()});
  if (parsed != nullptr) *parsed = shared;
  return std::nullopt;
}

// The device name is included only when withName is set.
Json MainApiService::DeviceJson(const DeviceRec& d, bool withName) const {
  Json j = Json::object();
  if (withName) j["device_name"] = d.name;
  j["id"] = d.id;
  j["encryption_pub_key"] = d.encryptionKey->ToB64();
  j["signing_pub_key"] = d.signingKey->ToB64();
  j["state"] = d.state;
  j["created"] = d.created;
  j["updated"] = d.updated;
  return j;
}

Json MainApiService::ConnectorJson(const ConnectorRec& c) const {
  return Json{{"type", c.type},
              {"value", c.value},
              {"id", c.id},
              {"state", c.state},
              {"dravnuser", c.owner}};
}

std::string MainApiService::NewMessage(const std::string& owner, std::string metaData) {
  MessageRec m;
  m.id = NewId();
  m.owner = owner;
  m.metaData = std::move(metaData);
  // Orders messages by creation: the first message gets 1.
  m.order = ++messageCounter_;
  std::string id = m.id;
  messages_.emplace(id, std::move(m));
  return id;
}

// A copy for the same device replaces the earlier one. The device's user joins the recipients only
// when the device is known.
void MainApiService::AddCopy(MessageRec& message, const std::string& deviceId, CopyRec copy) {
  const DeviceRec* d = FindDevice(deviceId);
  if (d != nullptr) message.recipients.insert(d->userId);
  message.copies[deviceId] = std::move(copy);
}

bool MainApiService::IsMember(const std::string& groupId, const std::string& userId) const {
  auto it = groups_.find(groupId);
  if (it == groups_.end()) return false;
  return std::any_of(it->second.members.begin(), it->second.members.end(),
                     [&](const GroupMemberView& m) { return m.id == userId; });
}

// Picks the slice of a list for the "page" query. With 25 items and page size 10 there are 3
// pages, and page 3 gives begin 20, end 25. Page 4 is a 404. A non-numeric, partly numeric or zero
// page is a 400. An empty list still has one page, with begin and end 0.
bool MainApiService::PageRange(const RecordedRequest& request, size_t total, size_t* begin,
                               size_t* end, int64_t* pages, Response* error) const {
  int64_t page = 1;
  if (auto text = QueryParam(request.query, "page")) {
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), page);
    if (ec != std::errc() || ptr != text->data() + text->size() || page < 1) {
      *error = Response::Error(400, "INVALID_PAGE", "page must be a positive integer");
      return false;
    }
  }
  // SetPageSize never sets pageSize_ below 1.
  auto size = static_cast<size_t>(pageSize_);
  *pages = std::max<int64_t>(1, static_cast<int64_t>((total + size - 1) / size));
  if (page > *pages) {
    *error = Response::Error(404, "INVALID_PAGE", "no such page");
    return false;
  }
  *begin = static_cast<size_t>(page - 1) * size;
  *end = std::min(total, *begin + size);
  return true;
}

// The Find helpers return a pointer into their map, or nullptr when the id is unknown. Callers use
// them under mu_.
MainApiService::UserRec* MainApiService::FindUser(std::string_view id) {
  auto it = users_.find(id);
  return it == users_.end() ? nullptr : &it->second;
}
MainApiService::DeviceRec* MainApiService::FindDevice(std::string_view id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}
MainApiService::MessageRec* MainApiService::FindMessage(std::string_view id) {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}
MainApiService::GroupRec* MainApiService::FindGroup(std::string_view id) {
  auto it = groups_.find(id);
  return it == groups_.end() ? nullptr : &it->second;
}
MainApiService::ConnectorRec* MainApiService::FindConnector(std::string_view id) {
  auto it = connectors_.find(id);
  return it == connectors_.end() ? nullptr : &it->second;
}

// ---- controls ----

void MainApiService::ExpireSessions() {
  // The server's sessions go first, outside mu_. Then every recorded login is forgotten, so Auth
  // refuses callers until they log in again.
  server_.Sessions().ExpireAll();
  std::lock_guard lock(mu_);
  logins_.clear();
}

void MainApiService::SetPageSize(int64_t size) {
  std::lock_guard lock(mu_);
  // Sizes below 1 become 1, so PageRange always divides by a positive page size.
  pageSize_ = std::max<int64_t>(1, size);
}

bool MainApiService::MarkProvisioned(std::string_view deviceId) {
  std::lock_guard lock(mu_);
  DeviceRec* d = FindDevice(deviceId);
  if (d == nullptr) return false;
  d->provisioned = true;
  return true;
}

size_t MainApiService::DropCopies(std::string_view deviceId) {
  std::lock_guard lock(mu_);
  size_t dropped = 0;
  // Counts the copies removed across all messages; erase returns 0 or 1 for each message.
  for (auto& [id, m] : messages_) dropped += m.copies.erase(std::string(deviceId));
  return dropped;
}

// Appends a revocation block to the owner's chain, then marks the device revoked. An unknown or
// non-active device, or a failed hash, changes nothing and returns false.
bool MainApiService::RevokeDevice(std::string_view deviceId) {
  std::lock_guard lock(mu_);
  DeviceRec* d = FindDevice(deviceId);
  if (d == nullptr || d->state != kDeviceActive) return false;
  UserRec* user = FindUser(d->userId);
  sigchain::Block b;
  // The block goes at the chain's end, following the same position and previous-hash rules that
  // AppendBlock checks.
  b.Transaction.Position = static_cast<int64_t>(user->chain.size());
  b.Transaction.PreviousHash = user->chain.empty() ? "" : user->chain.back().block->Signature.Hash;
  b.Transaction.CreatedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  b.Transaction.Operation.Type = std::string(sigchain::kTypeRevocation);
  b.Transaction.Operation.Device =
      sigchain::SigchainDevice{d->id, d->encryptionKey->GetHash(), d->signingKey->GetHash()};
  auto hash = b.Transaction.Hash();
  if (!hash.ok()) return false;
  b.Signature.Protocol = std::string(sigchain::kSignatureProtocol);
  b.Signature.Hash = *hash;
  const auto& t = b.Transaction;
  // The stored JSON mirrors the block with an empty signer and signature. It is appended directly,
  // without the verification that AppendBlock runs.
  Json j = {{"transaction",
             {{"signer", {{"user", ""}, {"device_id", ""}}},
              {"position", t.Position},
              {"previous_hash", t.PreviousHash},
              {"created_at", t.CreatedAt},
              {"expire_at", 0},
              {"operation",
               {{"type", t.Operation.Type},
                {"device",
                 {{"id", d->id},
                  {"encryption_pubkey_hash", t.Operation.Device->EncryptionPublicKeyHash},
                  {"signing_pubkey_hash", t.Operation.Device->SigningPublicKeyHash}}}}}}},
            {"extras", {{"pubkeys", Json::array()}}},
            {"signature", {{"protocol", "2"}, {"hash", *hash}, {"signature", ""}}}};
  user->chain.push_back({j, std::make_shared<const sigchain::Block>(std::move(b)), Now()});
  // Marked revoked only after the block is stored; from here on Auth refuses logins from this
  // device.
  d->state = std::string(kDeviceRevoked);
  d->updated = Now();
  return true;
}

bool MainApiService::DisableUserTeam(std::string_view userId) {
  std::lock_guard lock(mu_);
  UserRec* u = FindUser(userId);
  if (u == nullptr) return false;
  u->teamDisabled = true;
  return true;
}

// ---- views ----

std::optional<UserView> MainApiService::User(std::string_view id) const {
  // Copies the record's fields under mu_ and returns them by value. The last hash is empty for an
  // empty chain.
  std::lock_guard lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end()) return std::nullopt;
  const UserRec& u = it->second;
  return UserView{u.id,           u.displayName,
                  u.isGroup,      u.devices,
                  u.chain.size(), u.chain.empty() ? "" : u.chain.back().block->Signature.Hash};
}

std::optional<DeviceView> MainApiService::Device(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  const DeviceRec& d = it->second;
  return DeviceView{
      d.id,         d.userId, d.name, d.state, d.encryptionKey->GetHash(), d.signingKey->GetHash(),
      d.provisioned};
}

std::optional<MessageView> MainApiService::Message(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  MessageView v{it->second.id, it->second.owner, it->second.metaData, it->second.recipients, {}};
  // Copies are exposed only by their token, keyed by device id.
  for (const auto& [device, copy] : it->second.copies) v.copies[device] = copy.token;
  return v;
}

std::optional<GroupView> MainApiService::Group(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  GroupView v{it->second.id, it->second.deviceId, it->second.initialized, it->second.members, {}};
  // Only the message id of each group key is exposed, in stored order.
  for (const auto& k : it->second.keys) v.keyMessageIds.push_back(k.messageId);
  return v;
}

std::optional<ConnectorView> MainApiService::Connector(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = connectors_.find(id);
  if (it == connectors_.end()) return std::nullopt;
  const ConnectorRec& c = it->second;
  return ConnectorView{c.id, c.owner, c.type, c.value, c.state, c.code};
}

std::vector<ConnectorView> MainApiService::ConnectorsOf(std::string_view owner) const {
  std::lock_guard lock(mu_);
  std::vector<ConnectorView> out;
  // Walks connectorOrder_ so connectors come in the order recorded there. Ids missing from
  // connectors_ and connectors of other owners are skipped.
  for (const auto& id : connectorOrder_) {
    auto it = connectors_.find(id);
    if (it == connectors_.end() || it->second.owner != owner) continue;
    const ConnectorRec& c = it->second;
    out.push_back({c.id, c.owner, c.type, c.value, c.state, c.code});
  }
  return out;
}

std::vector<nlohmann::json> MainApiService::Chain(std::string_view id) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::json> out;
  auto it = users_.find(id);
  if (it == users_.end()) return out;
  // Returns each block's JSON as stored, in chain order. An unknown user gives an empty list.
  for (const auto& e : it->second.chain) out.push_back(e.json);
  return out;
}

size_t MainApiService::OpenChallenges() const {
  std::lock_guard lock(mu_);
  // Counts both kinds of pending challenge together.
  return challenges_.size() + accountChallenges_.size();
}

}  // namespace voxil::testing
