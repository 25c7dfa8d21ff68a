#include "stand_in/key_storage.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "stand_in/session_table.h"

namespace voxil::testing {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAppIdHeader = "X-VOXIL-APPID";
constexpr std::string_view kSessionHeader = "X-VOXIL-SESSION";

Response BadRequest(std::string_view detail) {
  return Response::Error(400, "INVALID_REQUEST", detail);
}

// The request's body as a JSON object; nullopt when it is anything else.
std::optional<Json> ParseObject(std::string_view body) {
  // Parses without exceptions: malformed JSON comes back discarded and, like any value that is not
  // an object, yields nullopt.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Member `name` of `object` when it is a string.
std::optional<std::string> StringMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool IsBase64Padded(std::string_view s) {
  // The length must be a nonzero multiple of four, with at most two '=' at the end and only the
  // standard alphabet before them. "QUI=" passes, "QUI" fails on its length, and "Q===" fails
  // because its first '=' is checked as a data character.
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && s[s.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < s.size() - pad; ++i) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// Compares two texts without an early exit on the first difference.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered with OR over every byte, so the loop runs the full length whatever
  // the contents; only unequal lengths return early.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Response Ok() { return Response::Json(200, "{}"); }

}  // namespace

KeyStorageService::KeyStorageService() {
  // Every route checks the application first: the service files nothing without one.
  auto route = [this](std::string path,
                      Response (KeyStorageService::*handler)(const RecordedRequest&)) {
    // Each path is registered for POST and bound to a member handler through a pointer to member,
    // and the app-id check wraps each of them.
    server_.Route(
        "POST", std::move(path), [this, handler](const RecordedRequest& request, Context&) {
          if (request.Header(kAppIdHeader).empty()) {
            return Response::Error(400, "APP_ID_REQUIRED", "The header X-VOXIL-APPID is required.");
          }
          return (this->*handler)(request);
        });
  };
  route("/push/", &KeyStorageService::Push);
  route("/search/", &KeyStorageService::Search);
  route("/tmr/front/challenge_send/", &KeyStorageService::TmrChallengeSend);
  route("/tmr/front/challenge_validate/", &KeyStorageService::TmrChallengeValidate);
  route("/tmr/front/push/", &KeyStorageService::TmrPush);
  route("/tmr/front/search/", &KeyStorageService::TmrSearch);
}

// The server is stopped in the destructor body, before any member is destroyed, since its handlers
// call into this object.
KeyStorageService::~KeyStorageService() { server_.Stop(); }

// ---- password entries ----

Response KeyStorageService::Push(const RecordedRequest& request) {
  auto body = ParseObject(request.body);
  if (!body) return BadRequest("The body must be a JSON object.");
  auto appId = StringMember(*body, "app_id");
  auto dataB64 = StringMember(*body, "data_b64");
  auto secret = StringMember(*body, "secret");
  auto userId = StringMember(*body, "user_id");
  if (!appId || !dataB64 || !secret || !userId) {
    return BadRequest("app_id, data_b64, secret and user_id are required texts.");
  }
  // The body's app_id must equal the header byte for byte; Search applies the same check.
  if (*appId != request.Header(kAppIdHeader)) {
    return Response::Error(403, "APP_ID_MISMATCH", "app_id does not match X-VOXIL-APPID.");
  }
  if (secret->empty()) return BadRequest("secret must not be empty.");
  if (!IsBase64Padded(*dataB64)) return BadRequest("data_b64 must be padded base64.");
  // Pushing again with the same app, user and secret replaces the stored data.
  PutEntry(std::move(*appId), std::move(*userId), std::move(*secret), std::move(*dataB64));
  return Ok();
}

Response KeyStorageService::Search(const RecordedRequest& request) {
  auto body = ParseObject(request.body);
  if (!body) return BadRequest("The body must be a JSON object.");
  auto appId = StringMember(*body, "app_id");
  auto secret = StringMember(*body, "secret");
  auto userId = StringMember(*body, "user_id");
  if (!appId || !secret || !userId) {
    return BadRequest("app_id, secret and user_id are required texts.");
  }
  if (*appId != request.Header(kAppIdHeader)) {
    return Response::Error(403, "APP_ID_MISMATCH", "app_id does not match X-VOXIL-APPID.");
  }
  // The secret is part of the key, so a wrong secret and an unknown user both end in the same 404.
  auto found = Entry(*appId, *userId, *secret);
  if (!found) return Response::Json(404, std::string(kNotFoundBody));
  // The data comes back under data_b64 exactly as it was pushed.
  return Response::Json(200, Json{{"data_b64", *found}}.dump());
}

void KeyStorageService::PutEntry(std::string appId, std::string userId, std::string secret,
                                 std::string dataB64) {
  std::lock_guard lock(mu_);
  entries_[EntryKey{std::move(appId), std::move(userId), std::move(secret)}] = std::move(dataB64);
}

std::optional<std::string> KeyStorageService::Entry(std::string_view appId, std::string_view userId,
                                                    std::string_view secret) const {
  std::lock_guard lock(mu_);
  // Looks up with a tuple of views instead of building an EntryKey for the search.
  auto it = entries_.find(std::tuple{appId, userId, secret});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> KeyStorageService::EntriesOf(
    std::string_view appId, std::string_view userId) const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  // A linear scan over all entries; each match contributes its secret and its data.
  for (const auto& [key, data] : entries_) {
    if (std::get<0>(key) == appId && std::get<1>(key) == userId) {
      out.emplace_back(std::get<2>(key), data);
    }
  }
  return out;
}

// ---- two-man rule ----

std::string KeyStorageService::SendChallenge(std::string appId, std::string sessionId,
                                             std::string factorType, std::string factorValue) {
  // The challenge is drawn before the lock is taken. A new challenge for the same app and session
  // replaces the pending one, while sent_ keeps every challenge sent.
  std::string challenge = RandomHex(4);
  std::lock_guard lock(mu_);
  pending_[{appId, sessionId}] = PendingChallenge{factorType, factorValue, challenge};
  sent_.push_back(SentChallenge{std::move(appId), std::move(sessionId), std::move(factorType),
                                std::move(factorValue), challenge});
  return challenge;
}

std::vector<SentChallenge> KeyStorageService::SentChallenges() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::string KeyStorageService::LastChallenge(std::string_view factorType,
                                             std::string_view factorValue) const {
  std::lock_guard lock(mu_);
  // Searches newest first, so a factor challenged twice gives its latest challenge; the result is
  // empty when none was sent.
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
    if (it->factorType == factorType && it->factorValue == factorValue) return it->challenge;
  }
  return {};
}

// The caller must hold mu_. Ids queued with FixNextSessionId are used first, in order, and a
// random one otherwise. Every id is also appended to issued_, which is never trimmed.
std::string KeyStorageService::NewSessionLocked(TmrSession session) {
  std::string id;
  if (fixedIds_.empty()) {
    id = RandomHex(16);
  } else {
    id = std::move(fixedIds_.front());
    fixedIds_.pop_front();
  }
  sessions_[id] = std::move(session);
  issued_.push_back(id);
  return id;
}

std::vector<std::string> KeyStorageService::IssuedSessions() const {
  std::lock_guard lock(mu_);
  return issued_;
}

bool KeyStorageService::FixNextSessionId(std::string id) {
  std::lock_guard lock(mu_);
  // Refuses an empty id and any id already issued, even if that session has since expired or been
  // replaced, or already queued.
  if (id.empty() || std::find(issued_.begin(), issued_.end(), id) != issued_.end() ||
      std::find(fixedIds_.begin(), fixedIds_.end(), id) != fixedIds_.end()) {
    return false;
  }
  fixedIds_.push_back(std::move(id));
  return true;
}

std::string KeyStorageService::OpenSession(std::string appId, std::string factorType,
                                           std::string factorValue) {
  std::lock_guard lock(mu_);
  // Opens a session as if a challenge had been passed, so kBySession searches report it as
  // authenticated.
  return NewSessionLocked(
      TmrSession{std::move(appId), std::move(factorType), std::move(factorValue), true});
}

void KeyStorageService::ExpireSession(std::string_view sessionId) {
  std::lock_guard lock(mu_);
  // An unknown id is ignored.
  if (auto it = sessions_.find(sessionId); it != sessions_.end()) sessions_.erase(it);
}

void KeyStorageService::PutTmrEntry(std::string appId, std::string factorType,
                                    std::string factorValue, std::string dataB64) {
  std::lock_guard lock(mu_);
  tmrEntries_[EntryKey{std::move(appId), std::move(factorType), std::move(factorValue)}] =
      std::move(dataB64);
}

std::optional<std::string> KeyStorageService::TmrEntry(std::string_view appId,
                                                       std::string_view factorType,
                                                       std::string_view factorValue) const {
  std::lock_guard lock(mu_);
  auto it = tmrEntries_.find(std::tuple{appId, factorType, factorValue});
  if (it == tmrEntries_.end()) return std::nullopt;
  return it->second;
}

void KeyStorageService::SetAuthenticatedAnswer(AuthenticatedAnswer answer) {
  std::lock_guard lock(mu_);
  authenticatedAnswer_ = answer;
}

// Reads sessions_ without locking, and each caller here holds mu_. A session counts only with the
// same app id header it was opened under.
const KeyStorageService::TmrSession* KeyStorageService::SessionOf(
    const RecordedRequest& request) const {
  std::string id = request.Header(kSessionHeader);
  if (id.empty()) return nullptr;
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.appId != request.Header(kAppIdHeader)) return nullptr;
  return &it->second;
}

namespace {

Response InvalidSession() {
  return Response::Error(401, "INVALID_SESSION", "The two-man-rule session is not valid.");
}

// The "auth_factor" member: an object with the texts "type" and "value", both non-empty.
std::optional<std::pair<std::string, std::string>> AuthFactorOf(const Json& body) {
  auto it = body.find("auth_factor");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  auto type = StringMember(*it, "type");
  auto value = StringMember(*it, "value");
  if (!type || !value || type->empty() || value->empty()) return std::nullopt;
  return std::pair{std::move(*type), std::move(*value)};
}

}  // namespace

Response KeyStorageService::TmrChallengeSend(const RecordedRequest& request) {
  auto body = ParseObject(request.body);
  if (!body) return BadRequest("The body must be a JSON object.");
  auto factor = AuthFactorOf(*body);
  if (!factor) return BadRequest("auth_factor needs a type and a value.");
  std::string sessionId = request.Header(kSessionHeader);
  // Only the presence of the session header is checked here; it need not name an existing session.
  if (sessionId.empty()) return InvalidSession();
  SendChallenge(request.Header(kAppIdHeader), std::move(sessionId), std::move(factor->first),
                std::move(factor->second));
  return Ok();
}

Response KeyStorageService::TmrChallengeValidate(const RecordedRequest& request) {
  auto body = ParseObject(request.body);
  if (!body) return BadRequest("The body must be a JSON object.");
  auto factor = AuthFactorOf(*body);
  auto challenge = StringMember(*body, "challenge");
  if (!factor || !challenge) return BadRequest("auth_factor and challenge are required.");
  std::string appId = request.Header(kAppIdHeader);
  std::string sessionId = request.Header(kSessionHeader);

  std::lock_guard lock(mu_);
  // The lock spans both branches, since each reads and replaces sessions or pending challenges.
  if (challenge->empty()) {
    // No challenge: the caller carries on an authenticated session of the same factor. The
    // old id is retired and a new one handed out.
    const TmrSession* session = SessionOf(request);
    if (session == nullptr || session->factorType != factor->first ||
        session->factorValue != factor->second) {
      return InvalidSession();
    }
    // The fields are copied before the erase, which would leave `session` dangling. The new
    // session is marked as not opened by a challenge.
    TmrSession next{session->appId, session->factorType, session->factorValue, false};
    sessions_.erase(sessionId);
    std::string id = NewSessionLocked(std::move(next));
    return Response::Json(200, Json{{"new_id", id}}.dump());
  }

  // The pending challenge must belong to this app and session header and to the same factor.
  auto it = pending_.find({appId, sessionId});
  if (it == pending_.end() || it->second.factorType != factor->first ||
      it->second.factorValue != factor->second) {
    return Response::Error(403, "INVALID_CHALLENGE", "No challenge was sent for this session.");
  }
  if (!SameText(it->second.challenge, *challenge)) {
    // Each wrong guess uses one attempt. When none remain, the challenge is dropped and later
    // tries get the "No challenge was sent" answer.
    if (--it->second.attemptsLeft <= 0) pending_.erase(it);
    return Response::Error(403, "INVALID_CHALLENGE", "The challenge is wrong.");
  }
  pending_.erase(it);  // a challenge opens one session only
  std::string id = NewSessionLocked(
      TmrSession{appId, std::move(factor->first), std::move(factor->second), true});
  return Response::Json(200, Json{{"new_id", id}}.dump());
}

Response KeyStorageService::TmrPush(const RecordedRequest& request) {
  auto body = ParseObject(request.body);
  if (!body) return BadRequest("The body must be a JSON object.");
  auto dataB64 = StringMember(*body, "data_b64");
  if (!dataB64 || !IsBase64Padded(*dataB64)) return BadRequest("data_b64 must be padded base64.");
  std::lock_guard lock(mu_);
  const TmrSession* session = SessionOf(request);
  if (session == nullptr) return InvalidSession();
  // The entry goes under the session's own app and factor, replacing any earlier one; the body
  // names no factor.
  tmrEntries_[EntryKey{session->appId, session->factorType, session->factorValue}] =
      std::move(*dataB64);
  return Ok();
}

Response KeyStorageService::TmrSearch(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  const TmrSession* session = SessionOf(request);
  if (session == nullptr) return InvalidSession();
  auto it = tmrEntries_.find(std::tuple{std::string_view(session->appId),
                                        std::string_view(session->factorType),
                                        std::string_view(session->factorValue)});
  if (it == tmrEntries_.end()) {
    return Response::Error(404, "NOT_FOUND", "No identity is stored for this factor.");
  }
  Json answer = {{"data_b64", it->second}};
  // The test chooses the authenticated flag. kBySession gives true for sessions opened by a
  // challenge or by OpenSession and false for refreshed ones, and kMissing leaves the member out.
  switch (authenticatedAnswer_) {
    case AuthenticatedAnswer::kBySession:
      answer["authenticated"] = session->viaChallenge;
      break;
    case AuthenticatedAnswer::kTrue:
      answer["authenticated"] = true;
      break;
    case AuthenticatedAnswer::kFalse:
      answer["authenticated"] = false;
      break;
    case AuthenticatedAnswer::kMissing:
      break;
  }
  return Response::Json(200, answer.dump());
}

}  // namespace voxil::testing
