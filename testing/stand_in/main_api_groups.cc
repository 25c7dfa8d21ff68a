// Groups: principals with one device, their key pairs, members, administrators and chain.
#include <algorithm>

#include "stand_in/main_api.h"

namespace voxil::testing {

namespace sigchain = sdk::sigchain;
using Json = nlohmann::json;

namespace {

// Every 400 answer in this file goes through here; the detail names the field or id that was at
// fault.
Response BadRequest(std::string_view code, std::string_view detail) {
  return Response::Error(400, code, detail);
}

// A missing or null key yields `nullable`, leaving `out` untouched. Anything that is not an array
// of strings yields false; entries read before the bad one stay in `out`.
bool TextList(const Json& body, const char* key, bool nullable, std::vector<std::string>* out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullable;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out->push_back(v.get<std::string>());
  }
  return true;
}

bool Contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The wire form of one key record of a group, used both by the creation and renewal answers and by
// the paged key listing.
Json KeyJson(const MainApiService::GroupKeyRec& k, const std::string& groupId) {
  return {{"created", k.created},
          {"generated_by_user_id", k.generatedBy},
          {"group_id", groupId},
          {"message_id", k.messageId},
          {"encrypted_encryption_privkey", k.encryptedEncryptionKey},
          {"encrypted_signing_privkey", k.encryptedSigningKey}};
}

// The member list of a "members" block; nullopt when the block is not one.
std::optional<std::vector<std::string>> MembersOf(const Json& blockJson) {
  // An unparsable block, a block of another type, or a block with no member list all give nullopt.
  // An empty member list is still returned as a list.
  std::optional<sigchain::Block> b = ParseBlock(blockJson);
  if (!b || b->Transaction.Operation.Type != sigchain::kTypeMembers ||
      !b->Transaction.Operation.Members) {
    return std::nullopt;
  }
  return *b->Transaction.Operation.Members;
}

// The lists are taken by value so that sorting does not reorder the caller's lists. Duplicates
// count, so {a, a} and {a} differ.
bool SameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

// All checks run before anything is stored. Because the caller must be an admin and every admin
// must be a member, the creator always ends up among the members.
Response MainApiService::CreateGroup(const RecordedRequest&, const Context&, const Caller& caller,
                                     Body body) {
  for (const char* key : {"group_name", "encrypt_pubkey", "signing_pubkey",
                          "encrypted_encryption_privkey", "encrypted_signing_privkey"}) {
    if (!body.contains(key) || !body[key].is_string()) return BadRequest("INVALID_BODY", key);
  }
  std::vector<std::string> members, admins;
  std::vector<CopyIn> copies;
  if (!TextList(body, "members", false, &members) || !TextList(body, "admins", false, &admins) ||
      !ReadCopies(body, "message_keys", "encrypted_message_key", &copies)) {
    return BadRequest("INVALID_BODY", "members, admins and message_keys are lists");
  }
  auto encryption = DecodeKey(body["encrypt_pubkey"]);
  auto signing = DecodeKey(body["signing_pubkey"]);
  if (!encryption || !signing) return BadRequest("INVALID_KEY", "not a public key");
  for (const auto& m : members) {
    const UserRec* u = FindUser(m);
    // Members must be existing users that are not groups themselves, so groups cannot be nested at
    // creation.
    if (u == nullptr || u->isGroup) return UnknownUser();
  }
  if (!Contains(admins, caller.userId)) {
    return Response::Error(403, "NOT_GROUP_ADMIN", "the creator must be an administrator");
  }
  for (const auto& a : admins) {
    if (!Contains(members, a)) return BadRequest("ADMIN_NOT_MEMBER", a);
  }
  // Each copy of the first key message must go to a device owned by one of the listed members.
  for (const auto& c : copies) {
    const DeviceRec* d = FindDevice(c.deviceId);
    if (d == nullptr || !Contains(members, d->userId)) {
      return BadRequest("INVALID_MESSAGE_KEYS", "copies go to the members' devices");
    }
  }

  UserRec user;
  user.id = NewId();
  user.displayName = body["group_name"];
  user.isGroup = true;
  user.created = Now();
  // The group's single device is created active, with the two decoded public keys and the creation
  // time used as both of its timestamps.
  DeviceRec device{NewId(),    user.id, "group",      std::string(kDeviceActive),
                   encryption, signing, user.created, user.created,
                   true};
  user.devices.push_back(device.id);
  // The group starts uninitialized with no chain; its members keep the order of the request, each
  // flagged admin if also listed in `admins`.
  GroupRec group{user.id, device.id, false, {}, {}};
  for (const auto& m : members) group.members.push_back({m, Contains(admins, m)});
  // The group's key is handed out as an ordinary message owned by the creator, and its id ties the
  // key record to the members' copies.
  std::string messageId = NewMessage(caller.userId, "");
  MessageRec& message = *FindMessage(messageId);
  for (auto& c : copies) AddCopy(message, c.deviceId, {std::move(c.token), std::move(c.keyHash)});
  group.keys.push_back({user.created, caller.userId, messageId,
                        body["encrypted_encryption_privkey"], body["encrypted_signing_privkey"]});

  // The answer is built before the records are moved into the maps, because it reads from them.
  Json answer = {{"group",
                  {{"created", user.created},
                   {"is_group_initialized", false},
                   {"dravnuser", {{"id", user.id}, {"display_name", user.displayName}}},
                   {"device_id", device.id},
                   {"primary_email", ""}}},
                 {"groupdevicekey", KeyJson(group.keys.back(), group.id)}};
  // The records are only inserted after every check has passed, so a refused creation leaves no
  // group, device or user behind.
  devices_.emplace(device.id, std::move(device));
  groups_.emplace(group.id, std::move(group));
  users_.emplace(user.id, std::move(user));
  return Response::Json(200, answer.dump());
}

namespace {

// The group of the path for an administrator's change; an error answer otherwise.
std::optional<Response> AdminOf(const MainApiService::GroupRec* group,
                                const MainApiService::Caller& caller, bool needInitialized) {
  // A missing group gets the same answer as an unknown user, since a group is a user.
  if (group == nullptr) return UnknownUser();
  bool admin = std::any_of(group->members.begin(), group->members.end(),
                           [&](const auto& m) { return m.id == caller.userId && m.isAdmin; });
  if (!admin) return Response::Error(403, "NOT_GROUP_ADMIN", "only an administrator may");
  // Changes to members, administrators and keys need the chain to exist; only its initialization
  // passes false here.
  if (needInitialized && !group->initialized) {
    return BadRequest("GROUP_NOT_INITIALIZED", "the group's chain is not written yet");
  }
  return std::nullopt;
}

}  // namespace

Response MainApiService::InitGroupSigchain(const RecordedRequest&, const Context& context,
                                           const Caller& caller, Body body) {
  // The first path parameter is the group's user id; AdminOf rejects a null group before it is
  // dereferenced.
  GroupRec* group = FindGroup(context.params[0]);
  if (auto refused = AdminOf(group, caller, false)) return *refused;
  if (group->initialized) return BadRequest("GROUP_ALREADY_INITIALIZED", "chain exists");
  auto creation = body.find("transaction_data");
  auto membersBlock = body.find("transaction_data_members");
  if (creation == body.end() || membersBlock == body.end()) {
    return BadRequest("INVALID_BODY", "transaction_data and transaction_data_members");
  }
  // The creation block must create exactly the group's device, with hashes equal to the keys
  // stored when the group was made.
  const DeviceRec& device = *FindDevice(group->deviceId);
  std::optional<sigchain::Block> first = ParseBlock(*creation);
  if (!first || first->Transaction.Operation.Type != sigchain::kTypeCreation ||
      !first->Transaction.Operation.Device ||
      first->Transaction.Operation.Device->Id != device.id ||
      first->Transaction.Operation.Device->EncryptionPublicKeyHash !=
          device.encryptionKey->GetHash() ||
      first->Transaction.Operation.Device->SigningPublicKeyHash != device.signingKey->GetHash()) {
    return BadRequest("INVALID_TRANSACTION", "the first block must create the group's device");
  }
  std::optional<std::vector<std::string>> listed = MembersOf(*membersBlock);
  std::vector<std::string> current;
  for (const auto& m : group->members) current.push_back(m.id);
  // The members block must list the current members as a set, in any order; in the test, [bob]
  // against [alice, bob] is refused.
  if (!listed || !SameSet(*listed, current)) {
    return BadRequest("INVALID_TRANSACTION", "the members block must list the group's members");
  }
  UserRec& user = *FindUser(group->id);
  // Both blocks go to the group user's chain with no signer given. If the second is refused, the
  // chain is emptied so the creation block does not stay alone and the group can be initialized
  // again.
  if (auto refused = AppendBlock(user, *creation, nullptr)) return *refused;
  if (auto refused = AppendBlock(user, *membersBlock, nullptr)) {
    user.chain.clear();
    return *refused;
  }
  group->initialized = true;
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

Response MainApiService::ListGroupDevices(const RecordedRequest& request, const Context& context,
                                          const Caller& caller, Body) {
  const GroupRec* group = FindGroup(context.params[0]);
  if (group == nullptr) return UnknownUser();
  if (!IsMember(group->id, caller.userId)) {
    return Response::Error(403, "NOT_GROUP_MEMBER", "only members list the group's keys");
  }
  size_t first = 0;
  // `after_message` starts the listing just past the named key record; an id that belongs to none
  // of the group's keys is a 400.
  if (auto after = QueryParam(request.query, "after_message")) {
    auto it = std::find_if(group->keys.begin(), group->keys.end(),
                           [&](const GroupKeyRec& k) { return k.messageId == *after; });
    if (it == group->keys.end()) return BadRequest("UNKNOWN_MESSAGE", "after_message");
    first = static_cast<size_t>(it - group->keys.begin()) + 1;
  }
  size_t begin = 0, end = 0;
  int64_t pages = 0;
  Response error;
  // Paging counts only the records after `first`. For example, 2 keys listed after the first one
  // give a count of 1, and indices first+begin up to first+end.
  if (!PageRange(request, group->keys.size() - first, &begin, &end, &pages, &error)) {
    return error;
  }
  Json results = Json::array();
  for (size_t i = first + begin; i < first + end; ++i) {
    results.push_back(KeyJson(group->keys[i], group->id));
  }
  Json answer = {{"status", "ok"}, {"NbPage", pages}, {"results", results}};
  return Response::Json(200, answer.dump());
}

Response MainApiService::ListGroupMembers(const RecordedRequest& request, const Context& context,
                                          const Caller&, Body) {
  // No membership check is made: any signed-in caller may page through the members and their admin
  // flags.
  const GroupRec* group = FindGroup(context.params[0]);
  if (group == nullptr) return UnknownUser();
  size_t begin = 0, end = 0;
  int64_t pages = 0;
  Response error;
  if (!PageRange(request, group->members.size(), &begin, &end, &pages, &error)) return error;
  Json results = Json::array();
  for (size_t i = begin; i < end; ++i) {
    const auto& m = group->members[i];
    // Each member's display name is read from the user record, which is assumed to exist.
    results.push_back(
        {{"display_name", FindUser(m.id)->displayName}, {"id", m.id}, {"is_admin", m.isAdmin}});
  }
  Json answer = {{"results", results}, {"status", "ok"}, {"NbPage", pages}};
  return Response::Json(200, answer.dump());
}

Response MainApiService::AddGroupMembers(const RecordedRequest&, const Context& context,
                                         const Caller& caller, Body body) {
  GroupRec* group = FindGroup(context.params[0]);
  if (auto refused = AdminOf(group, caller, true)) return *refused;
  std::vector<std::string> addedAdmins;
  auto edited = body.find("edited_dravnusers_device_messages");
  auto block = body.find("transaction_data_members");
  // `added_admins` may be absent, the members block is required, and the map of copies may be
  // absent, null or an object.
  if (!TextList(body, "added_admins", true, &addedAdmins) || block == body.end() ||
      (edited != body.end() && !edited->is_null() && !edited->is_object())) {
    return BadRequest("INVALID_BODY", "edited map, members block and added admins");
  }
  std::optional<std::vector<std::string>> listed = MembersOf(*block);
  if (!listed) return BadRequest("INVALID_TRANSACTION", "a members block is required");
  std::vector<std::string> current, added;
  for (const auto& m : group->members) current.push_back(m.id);
  // Adding can only grow the group: every current member must still be listed. The ids that are
  // not members yet are the new members, and duplicates in the block are added only once.
  for (const auto& id : current) {
    if (!Contains(*listed, id)) return BadRequest("INVALID_TRANSACTION", "a member is missing");
  }
  for (const auto& id : *listed) {
    if (Contains(current, id) || Contains(added, id)) continue;
    const UserRec* u = FindUser(id);
    if (u == nullptr || u->isGroup) return UnknownUser();
    added.push_back(id);
  }
  // `added_admins` may name only users added by this call, never existing members.
  for (const auto& a : addedAdmins) {
    if (!Contains(added, a)) return BadRequest("ADMIN_NOT_MEMBER", a);
  }
  // The new members' copies of the group's key messages.
  std::vector<std::pair<std::string, CopyIn>> copies;
  if (edited != body.end() && edited->is_object()) {
    // Each key of the map must be a newly added user. Each of their entries names one of the
    // group's key messages and carries copies for that user's own devices.
    for (const auto& [user, entries] : edited->items()) {
      if (!Contains(added, user) || !entries.is_array()) {
        return BadRequest("INVALID_BODY", "copies go to new members only");
      }
      for (const auto& e : entries) {
        std::vector<CopyIn> list;
        if (!e.is_object() || !e.contains("message_id") || !e["message_id"].is_string() ||
            !ReadCopies(e, "message_keys", "encrypted_message_key", &list)) {
          return BadRequest("INVALID_BODY", "message_id and message_keys");
        }
        std::string messageId = e["message_id"];
        bool groupKey = std::any_of(group->keys.begin(), group->keys.end(),
                                    [&](const GroupKeyRec& k) { return k.messageId == messageId; });
        if (!groupKey) return BadRequest("UNKNOWN_MESSAGE", messageId);
        for (auto& c : list) {
          const DeviceRec* d = FindDevice(c.deviceId);
          if (d == nullptr || d->userId != user) return BadRequest("INVALID_MESSAGE_KEYS", user);
          copies.emplace_back(messageId, std::move(c));
        }
      }
    }
  }
  // The chain block is appended only after all checks pass. If it is refused, neither the members
  // nor the messages have changed yet.
  if (auto refused = AppendBlock(*FindUser(group->id), *block, nullptr)) return *refused;
  // New members are appended in the order the block lists them.
  for (const auto& id : added) group->members.push_back({id, Contains(addedAdmins, id)});
  for (auto& [messageId, c] : copies) {
    AddCopy(*FindMessage(messageId), c.deviceId, {std::move(c.token), std::move(c.keyHash)});
  }
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

Response MainApiService::RemoveGroupMembers(const RecordedRequest&, const Context& context,
                                            const Caller& caller, Body body) {
  GroupRec* group = FindGroup(context.params[0]);
  if (auto refused = AdminOf(group, caller, true)) return *refused;
  std::vector<std::string> removed;
  auto block = body.find("transaction_data_members");
  if (!TextList(body, "dravnusers_id", true, &removed) || block == body.end()) {
    return BadRequest("INVALID_BODY", "dravnusers_id and the members block");
  }
  std::vector<std::string> remaining;
  // Every removed id must be a current member; the rest, in their present order, must match the
  // block's list exactly.
  for (const auto& id : removed) {
    if (!IsMember(group->id, id)) return BadRequest("NOT_GROUP_MEMBER", id);
  }
  for (const auto& m : group->members) {
    if (!Contains(removed, m.id)) remaining.push_back(m.id);
  }
  std::optional<std::vector<std::string>> listed = MembersOf(*block);
  if (!listed || !SameSet(*listed, remaining)) {
    return BadRequest("INVALID_TRANSACTION", "the members block must list the remaining members");
  }
  // The members are removed only after the block has been accepted on the group's chain.
  if (auto refused = AppendBlock(*FindUser(group->id), *block, nullptr)) return *refused;
  std::erase_if(group->members, [&](const GroupMemberView& m) { return Contains(removed, m.id); });
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

Response MainApiService::SetGroupAdmins(const RecordedRequest&, const Context& context,
                                        const Caller& caller, Body body) {
  GroupRec* group = FindGroup(context.params[0]);
  if (auto refused = AdminOf(group, caller, true)) return *refused;
  auto list = body.find("members");
  std::vector<std::pair<std::string, bool>> changes;
  // A missing or null list changes nothing and still answers 200.
  if (list != body.end() && !list->is_null()) {
    if (!list->is_array()) return BadRequest("INVALID_BODY", "members must be a list");
    for (const auto& e : *list) {
      if (!e.is_object() || !e.contains("dravnuser_id") || !e["dravnuser_id"].is_string() ||
          !e.contains("is_admin") || !e["is_admin"].is_boolean()) {
        return BadRequest("INVALID_BODY", "dravnuser_id and is_admin");
      }
      std::string id = e["dravnuser_id"];
      // Every entry is checked before any flag is set, so one bad entry leaves all administrators
      // as they were. No chain block is written for this change.
      if (!IsMember(group->id, id)) return BadRequest("NOT_GROUP_MEMBER", id);
      changes.emplace_back(id, e["is_admin"].get<bool>());
    }
  }
  // If the same id appears twice, the later entry wins.
  for (const auto& [id, admin] : changes) {
    for (auto& m : group->members) {
      if (m.id == id) m.isAdmin = admin;
    }
  }
  return Response::Json(200, Json{{"status", "ok"}}.dump());
}

Response MainApiService::RenewGroupKey(const RecordedRequest&, const Context& context,
                                       const Caller& caller, Body body) {
  GroupRec* group = FindGroup(context.params[0]);
  if (auto refused = AdminOf(group, caller, true)) return *refused;
  for (const char* key : {"encrypt_pubkey", "signing_pubkey", "encrypted_encryption_privkey",
                          "encrypted_signing_privkey"}) {
    if (!body.contains(key) || !body[key].is_string()) return BadRequest("INVALID_BODY", key);
  }
  std::vector<CopyIn> copies;
  auto block = body.find("transaction_data");
  if (block == body.end() || !ReadCopies(body, "message_keys", "encrypted_message_key", &copies)) {
    return BadRequest("INVALID_BODY", "transaction_data and message_keys");
  }
  auto encryption = DecodeKey(body["encrypt_pubkey"]);
  auto signing = DecodeKey(body["signing_pubkey"]);
  if (!encryption || !signing) return BadRequest("INVALID_KEY", "not a public key");
  std::optional<sigchain::Block> b = ParseBlock(*block);
  // The renewal block must be for the group's device and carry the hashes of the new keys sent in
  // this request.
  if (!b || b->Transaction.Operation.Type != sigchain::kTypeRenewal ||
      !b->Transaction.Operation.Device || b->Transaction.Operation.Device->Id != group->deviceId ||
      b->Transaction.Operation.Device->EncryptionPublicKeyHash != encryption->GetHash() ||
      b->Transaction.Operation.Device->SigningPublicKeyHash != signing->GetHash()) {
    return BadRequest("INVALID_TRANSACTION", "the block must renew the group's keys to these");
  }
  // Copies of the new key message may only go to devices of users who are members now.
  for (const auto& c : copies) {
    const DeviceRec* d = FindDevice(c.deviceId);
    if (d == nullptr || !IsMember(group->id, d->userId)) {
      return BadRequest("INVALID_MESSAGE_KEYS", "copies go to the members' devices");
    }
  }
  UserRec& user = *FindUser(group->id);
  // The block is appended first; only then are the device's keys swapped and the new key message
  // and key record created.
  if (auto refused = AppendBlock(user, *block, nullptr)) return *refused;
  DeviceRec& device = *FindDevice(group->deviceId);
  device.encryptionKey = encryption;
  device.signingKey = signing;
  device.updated = Now();
  std::string messageId = NewMessage(caller.userId, "");
  MessageRec& message = *FindMessage(messageId);
  for (auto& c : copies) AddCopy(message, c.deviceId, {std::move(c.token), std::move(c.keyHash)});
  // The new key record is appended last, so an `after_message` listing from any earlier key
  // includes it.
  group->keys.push_back({Now(), caller.userId, messageId, body["encrypted_encryption_privkey"],
                         body["encrypted_signing_privkey"]});
  Json answer = {{"group",
                  {{"created", user.created},
                   {"dravnuser", {{"id", user.id}, {"display_name", user.displayName}}},
                   {"deviceId", device.id}}},
                 {"groupdevicekey", KeyJson(group->keys.back(), group->id)}};
  return Response::Json(200, answer.dump());
}

}  // namespace voxil::testing
