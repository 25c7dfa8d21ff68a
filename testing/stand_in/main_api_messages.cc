// Encryption sessions (messages) with their per-device copies, and the copies devices lack.
#include <algorithm>

#include "stand_in/main_api.h"

namespace voxil::testing {

using Json = nlohmann::json;

namespace {

Response BadRequest(std::string_view code, std::string_view detail) {
  return Response::Error(400, code, detail);
}

Json ErrorEntry(int status, std::string_view code) {
  return {{"status", status}, {"error", {{"id", RandomHex(8)}, {"code", code}}}};
}

}  // namespace

// An absent or null key is read as no copies and succeeds. A non-array value fails, and so does
// any element that is not an object, lacks a string created_for_key or a string token, or has a
// non-string hash. On failure, out may already hold copies pushed from earlier elements, and the
// callers here then answer 400 without using them. tokenKey names the field that carries the
// token.
bool ReadCopies(const Json& body, const char* key, const char* tokenKey, std::vector<CopyIn>* out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& t : *it) {
    if (!t.is_object()) return false;
    auto d = t.find("created_for_key");
    auto h = t.find("created_for_key_hash");
    auto k = t.find(tokenKey);
    if (d == t.end() || !d->is_string() || k == t.end() || !k->is_string() ||
        (h != t.end() && !h->is_string())) {
      return false;
    }
    // A copy without created_for_key_hash is kept with an empty hash.
    out->push_back({*d, h == t.end() ? "" : h->get<std::string>(), *k});
  }
  return true;
}

Response MainApiService::CreateMessage(const RecordedRequest&, const Context&, const Caller& caller,
                                       Body body) {
  // These flags only need the right type when present; their values are not read further in this
  // method.
  for (const char* key : {"allow_download", "not_for_me", "multistatus"}) {
    if (body.contains(key) && !body[key].is_boolean()) return BadRequest("INVALID_BODY", key);
  }
  for (const char* key : {"meta_data", "date"}) {
    if (body.contains(key) && !body[key].is_string()) return BadRequest("INVALID_BODY", key);
  }
  std::vector<CopyIn> copies;
  if (!ReadCopies(body, "tokens", "token", &copies)) {
    return BadRequest("INVALID_BODY", "tokens must be a list of copies");
  }
  // Every named device is checked before the message exists, so an unknown or revoked device
  // leaves no message behind.
  for (const auto& c : copies) {
    const DeviceRec* d = FindDevice(c.deviceId);
    if (d == nullptr) return UnknownUser();
    if (d->state == kDeviceRevoked) return BadRequest("DEVICE_REVOKED", c.deviceId);
  }
  // meta_data defaults to empty, and the new id is looked up again to get the record that the
  // copies go into.
  std::string id = NewMessage(caller.userId, body.value("meta_data", ""));
  MessageRec& m = *FindMessage(id);
  for (auto& c : copies) AddCopy(m, c.deviceId, {std::move(c.token), std::move(c.keyHash)});
  // The answer is 201 and carries only the new message id.
  return Response::Json(201, Json{{"message", id}}.dump());
}

Response MainApiService::RetrieveMessage(const RecordedRequest&, const Context& context,
                                         const Caller& caller, Body) {
  // params[0] is the message id from the route; an unknown id answers 404 before any access check.
  const MessageRec* m = FindMessage(context.params[0]);
  if (m == nullptr) return Response::Error(404, "MESSAGE_NOT_FOUND", "no such message");
  Json tokens = Json::array();
  // The calling device's own copy, if any, comes first in the token list.
  auto own = m->copies.find(caller.deviceId);
  if (own != m->copies.end()) {
    tokens.push_back({{"key_id", own->first},
                      {"token", own->second.token},
                      {"created_for_key_hash", own->second.keyHash}});
  }
  std::string group;
  // Recipients that are not groups give a null FindGroup and are skipped. Only the first group
  // that the caller belongs to and that holds a copy for its group device is used, and it also
  // fills the group field.
  for (const auto& r : m->recipients) {
    const GroupRec* g = FindGroup(r);
    if (g == nullptr || !IsMember(g->id, caller.userId)) continue;
    auto copy = m->copies.find(g->deviceId);
    if (copy == m->copies.end()) continue;
    group = g->id;
    tokens.push_back({{"key_id", copy->first},
                      {"token", copy->second.token},
                      {"created_for_key_hash", copy->second.keyHash}});
    break;
  }
  // Membership in a group counts only when that group's copy was found above. The owner or a
  // direct recipient whose device has no copy still gets 200, with an empty token list.
  bool allowed =
      m->owner == caller.userId || m->recipients.count(caller.userId) != 0 || !group.empty();
  if (!allowed) return Response::Error(403, "NOT_RECIPIENT", "not a recipient of this message");
  Json answer = {
      {"owner", m->owner}, {"meta_data", m->metaData}, {"token", tokens}, {"group", group}};
  return Response::Json(200, answer.dump());
}

Response MainApiService::AddKey(const RecordedRequest&, const Context& context,
                                const Caller& caller, Body body) {
  MessageRec* m = FindMessage(context.params[0]);
  if (m == nullptr) return Response::Error(404, "MESSAGE_NOT_FOUND", "no such message");
  if (body.value("multistatus", false) != true) {
    return BadRequest("MULTISTATUS_REQUIRED", "multistatus must be true");
  }
  // Unlike RetrieveMessage, group access here needs only membership in some recipient, not a copy
  // held by that group.
  bool viaGroup = std::any_of(m->recipients.begin(), m->recipients.end(),
                              [&](const auto& r) { return IsMember(r, caller.userId); });
  // The owner, a direct recipient or a group member may add copies.
  if (m->owner != caller.userId && m->recipients.count(caller.userId) == 0 && !viaGroup) {
    return Response::Error(403, "NOT_RECIPIENT", "not a recipient of this message");
  }
  std::vector<CopyIn> copies;
  if (!ReadCopies(body, "tokens", "token", &copies)) {
    return BadRequest("INVALID_BODY", "tokens must be a list of copies");
  }
  // Each user's copies are added together or not at all.
  std::map<std::string, std::vector<CopyIn>> byUser;
  Json status = Json::object();
  // An unknown device gets a 404 entry under its device id. A revoked device marks its whole user
  // 403 but is still queued, so the check below skips every copy of that user. For example,
  // devices A (active) and B (revoked) of user U give status[U] = 403, and neither copy is stored.
  for (auto& c : copies) {
    const DeviceRec* d = FindDevice(c.deviceId);
    if (d == nullptr) {
      status[c.deviceId] = ErrorEntry(404, "DEVICE_NOT_FOUND");
      continue;
    }
    if (d->state == kDeviceRevoked) status[d->userId] = ErrorEntry(403, "DEVICE_REVOKED");
    byUser[d->userId].push_back(std::move(c));
  }
  // std::map visits users in sorted order; a user already holding an error entry adds nothing.
  for (auto& [user, list] : byUser) {
    if (status.contains(user)) continue;
    for (auto& c : list) AddCopy(*m, c.deviceId, {std::move(c.token), std::move(c.keyHash)});
    status[user] = {{"status", 200}};
  }
  // The answer is always 207, even when every entry failed or no tokens were sent.
  return Response::Json(207, Json{{"status", status}}.dump());
}

Response MainApiService::Revoke(const RecordedRequest&, const Context& context,
                                const Caller& caller, Body body) {
  MessageRec* m = FindMessage(context.params[0]);
  if (m == nullptr) return Response::Error(404, "MESSAGE_NOT_FOUND", "no such message");
  auto ids = body.find("user_ids");
  auto all = body.find("revoke");
  // Null counts as absent. With neither key present, the request passes and answers 200 with two
  // empty objects.
  bool hasIds = ids != body.end() && !ids->is_null();
  bool hasAll = all != body.end() && !all->is_null();
  if (hasIds && hasAll) return BadRequest("INVALID_BODY", "user_ids or revoke, not both");
  if (hasIds && !ids->is_array()) return BadRequest("INVALID_BODY", "user_ids must be a list");
  if (hasAll && (!all->is_string() || (*all != "all" && *all != "others"))) {
    return BadRequest("INVALID_BODY", "revoke must be \"all\" or \"others\"");
  }
  bool owner = m->owner == caller.userId;
  // Only the owner may revoke in bulk. Anyone else must be a direct recipient to revoke at all.
  if (hasAll && !owner) return Response::Error(403, "NOT_OWNER", "only the owner revokes all");
  if (!owner && m->recipients.count(caller.userId) == 0) {
    return Response::Error(403, "NOT_RECIPIENT", "not a recipient of this message");
  }
  // A user who is not a recipient is reported as NOT_RECIPIENT and their copies are untouched.
  // Otherwise every copy whose device belongs to that user is erased; copies of unknown devices
  // stay.
  auto revokeOne = [&](const std::string& user) {
    if (m->recipients.erase(user) == 0) return "NOT_RECIPIENT";
    for (auto it = m->copies.begin(); it != m->copies.end();) {
      const DeviceRec* d = FindDevice(it->first);
      it = (d != nullptr && d->userId == user) ? m->copies.erase(it) : std::next(it);
    }
    return "ok";
  };
  Json userIds = Json::object();
  Json revokeAll = Json::object();
  if (hasIds) {
    for (const auto& id : *ids) {
      // Ids earlier in the list are already revoked when a later non-string id ends the request
      // with 400.
      if (!id.is_string()) return BadRequest("INVALID_BODY", "user ids are texts");
      std::string user = id;
      // A non-owner may revoke only themselves; any other id answers FORBIDDEN.
      userIds[user] = (owner || user == caller.userId) ? revokeOne(user) : "FORBIDDEN";
    }
  } else if (hasAll) {
    // revokeOne erases from m->recipients, so the loop walks a copy. With "others", the calling
    // owner stays a recipient.
    std::set<std::string> targets = m->recipients;
    if (*all == "others") targets.erase(caller.userId);
    for (const auto& user : targets) revokeAll[user] = revokeOne(user);
  }
  // Both objects are always present, and the one that was not asked for stays empty.
  Json answer = {{"user_ids", userIds}, {"revoke_all", {{"user_ids", revokeAll}}}};
  return Response::Json(200, answer.dump());
}

Response MainApiService::MissingKeys(const RecordedRequest& request, const Context& context,
                                     const Caller& caller, Body) {
  // Another user's device gets the same 404 as an unknown one.
  DeviceRec* target = FindDevice(context.params[0]);
  if (target == nullptr || target->userId != caller.userId) {
    return Response::Error(404, "DEVICE_NOT_FOUND", "no such device");
  }
  // Only "true" or "false" is accepted, and an absent flag acts as false.
  auto flag = QueryParam(request.query, "error_if_not_provisioned");
  if (flag && *flag != "true" && *flag != "false") {
    return BadRequest("INVALID_QUERY", "error_if_not_provisioned must be true or false");
  }
  if (!target->provisioned) {
    if (flag && *flag == "true") {
      return Response::Error(409, "DEVICE_NOT_PROVISIONED_YET", "the device is not provisioned");
    }
    // The call itself marks the device provisioned, so a later call with the flag true no longer
    // gets 409.
    target->provisioned = true;
  }
  // A message is listed when the target's user is a direct recipient, the target has no copy, and
  // the calling device has one.
  std::vector<const MessageRec*> missing;
  for (const auto& [id, m] : messages_) {
    if (m.recipients.count(target->userId) != 0 && m.copies.count(target->id) == 0 &&
        m.copies.count(caller.deviceId) != 0) {
      missing.push_back(&m);
    }
  }
  // Pages follow each message's order value rather than the map's key order.
  std::sort(missing.begin(), missing.end(),
            [](const MessageRec* a, const MessageRec* b) { return a->order < b->order; });
  size_t begin = 0, end = 0;
  int64_t pages = 0;
  Response error;
  // When PageRange returns false, error holds the answer to send back.
  if (!PageRange(request, missing.size(), &begin, &end, &pages, &error)) return error;
  Json data = Json::array();
  for (size_t i = begin; i < end; ++i) {
    // at() finds the copy, since the filter required the caller's device to hold one. Each entry
    // carries that caller copy, not anything made for the target.
    const CopyRec& copy = missing[i]->copies.at(caller.deviceId);
    data.push_back({{"message_id", missing[i]->id},
                    {"token", copy.token},
                    {"created_for_key_hash", copy.keyHash}});
  }
  return Response::Json(200, Json{{"nb_page", pages}, {"data", data}}.dump());
}

Response MainApiService::AddMissingKeys(const RecordedRequest&, const Context& context,
                                        const Caller& caller, Body body) {
  // Same ownership rule as MissingKeys: another user's device answers 404.
  const DeviceRec* target = FindDevice(context.params[0]);
  if (target == nullptr || target->userId != caller.userId) {
    return Response::Error(404, "DEVICE_NOT_FOUND", "no such device");
  }
  auto keys = body.find("keys");
  if (keys == body.end() || !keys->is_array()) return BadRequest("INVALID_BODY", "keys");
  // The whole body is checked before anything is stored.
  for (const auto& k : *keys) {
    if (!k.is_object() || !k.contains("message_id") || !k["message_id"].is_string() ||
        !k.contains("token") || !k["token"].is_string()) {
      return BadRequest("INVALID_BODY", "each key needs message_id and token");
    }
  }
  Json success = Json::array();
  Json errors = Json::array();
  // A nonzero uploadsNotStored_ answers 200 with empty lists and stores nothing. A positive value
  // counts down, so 2 drops two calls and the third stores; a negative value never changes, so
  // every call is dropped.
  if (uploadsNotStored_ != 0) {
    if (uploadsNotStored_ > 0) --uploadsNotStored_;
    return Response::Json(200, Json{{"success", success}, {"errors", errors}}.dump());
  }
  for (const auto& k : *keys) {
    std::string id = k["message_id"];
    // A key is stored only if its message exists, the target's user is a direct recipient, the
    // target has no copy yet, and the hash equals the target's encryption key hash. A second key
    // for the same message in one body lands in errors, because the first has just filled the
    // copy.
    std::string hash = k.value("created_for_key_hash", "");
    MessageRec* m = FindMessage(id);
    bool ok = m != nullptr && m->recipients.count(target->userId) != 0 &&
              m->copies.count(target->id) == 0 && hash == target->encryptionKey->GetHash();
    if (ok) {
      m->copies[target->id] = {k["token"], hash};
      success.push_back(id);
    } else {
      errors.push_back(id);
    }
  }
  // The answer is always 200; the failures are listed under errors.
  return Response::Json(200, Json{{"success", success}, {"errors", errors}}.dump());
}

Response MainApiService::DevicesMissingKeys(const RecordedRequest&, const Context&,
                                            const Caller& caller, Body) {
  Json counts = Json::object();
  // The caller's user record is dereferenced without a check.
  for (const auto& deviceId : FindUser(caller.userId)->devices) {
    const DeviceRec& d = devices_.at(deviceId);
    // Only active devices are counted. Unlike MissingKeys, a message counts even when no other
    // device holds a copy of it.
    if (d.state != kDeviceActive) continue;
    int64_t count = 0;
    for (const auto& [id, m] : messages_) {
      if (m.recipients.count(d.userId) != 0 && m.copies.count(d.id) == 0) ++count;
    }
    counts[d.id] = {{"count", count}};
  }
  return Response::Json(200, Json{{"devices_missing_keys", counts}}.dump());
}

}  // namespace voxil::testing
