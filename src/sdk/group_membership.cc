// Changes an administrator makes to an existing group: members, administrators, key renewal.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "sdk/errors.h"
#include "sdk/group_keys.h"
#include "sdk/groups.h"
#include "sdk/keyed_locks.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "sdk/sigchain/create.h"
#include "utils/ids.h"
#include "utils/slices.h"

namespace voxil::sdk {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<std::string> memberIds(const group& g) {
  std::vector<std::string> ids;
  ids.reserve(g.Members.size());
  for (const groupMember& m : g.Members) ids.push_back(m.Id);
  return ids;
}

// The keyed locks of an operation on `groupId` that refreshes the contacts of `members`: the
// group's id, then each member once. The group's own id is never listed twice, even when a
// member list names it: the lock is not recursive.
std::vector<std::string> lockIds(std::string_view groupId,
                                 const std::vector<std::string>& members) {
  std::vector<std::string> ids{std::string(groupId)};
  for (const std::string& m : members) {
    if (!contains(ids, m)) ids.push_back(m);
  }
  return ids;
}

// The refreshed group and its contact, the current user checked as an administrator.
struct adminView {
  ContactPtr contact;
  GroupPtr group;
};

// The steps every change begins with, under the group's keyed lock: refresh the group's
// contact (which refreshes its keys and members when its chain moved), find the group, check
// the current user is an administrator of it.
Result<adminView> openAsAdmin(State& state, std::string_view groupId) {
  VOXIL_ASSIGN_OR_RETURN(ContactPtr groupContact, getUpdatedContactUnlocked(state, groupId));
  GroupPtr g = state.storage.groups.get(groupId);
  if (!g) return ErrorGroupsNotMember.Wrap();
  VOXIL_TRY(isGroupAdmin(state, *g));
  // The check may have refreshed the member list: go on from what it stored.
  g = state.storage.groups.get(groupId);
  if (!g) return ErrorGroupsNotMember.Wrap();
  return adminView{std::move(groupContact), std::move(g)};
}

// A block continuing the group's chain, signed by the group's current signing key. `options`
// gives the operation; its position, previous hash, devices and signer are filled here.
Result<BlockPtr> nextBlock(const adminView& view,
                           sigchain::CreateSigchainTransactionOptions options) {
  BlockPtr last = view.contact->Sigchain.GetLastBlock();
  if (!last) return Error::Plain("the chain of group " + view.group->Id + " is empty").Wrap();
  if (!view.group->CurrentKey.SigningPrivateKey) {
    return Error::Plain("group " + view.group->Id + " has no signing key").Wrap();
  }
  options.Position = last->Transaction.Position + 1;
  options.PreviousHash = last->Signature.Hash;
  options.DeviceId = view.group->DeviceId;
  options.SignerDeviceId = view.group->DeviceId;
  options.SignerPrivateKey = view.group->CurrentKey.SigningPrivateKey;
  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> block,
                         sigchain::CreateSigchainTransaction(options));
  return BlockPtr(std::move(block));
}

Result<BlockPtr> membersBlock(const adminView& view, std::vector<std::string> members) {
  sigchain::CreateSigchainTransactionOptions options;
  options.OperationType = std::string(sigchain::kTypeMembers);
  options.Members = std::move(members);
  return nextBlock(view, std::move(options));
}

// The refresh of `ids` that sharing a key with them needs, under their keyed locks held by
// the caller: refused like a recipient list (not UUIDs, repeated ids).
Result<UpdatedContacts> refreshLocked(State& state, const std::vector<std::string>& ids) {
  VOXIL_TRY(utils::CheckUUIDSlice(ids));
  if (Result<void> unique = utils::CheckSliceUnique(ids); !unique.ok()) {
    return std::move(unique).error().Wrap();
  }
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts updated, getUpdatedContactsUnlocked(state, ids));
  return updated;
}

}  // namespace

Result<void> AddGroupMembers(State& state, std::string_view groupId,
                             const std::vector<std::string>& newMembers,
                             const std::vector<std::string>& newAdmins) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckUUID(groupId));
  VOXIL_TRY(utils::CheckUUIDSlice(newMembers));
  VOXIL_TRY(utils::CheckUUIDSlice(newAdmins));
  for (const std::string& admin : newAdmins) {
    if (!contains(newMembers, admin)) {
      return ErrorGroupsAddMembersAdminNotMember.AddDetails(admin).Wrap();
    }
  }
  if (contains(newMembers, groupId)) return ErrorGroupsGroupCannotBeMember.Wrap();

  KeyedLocks held(state.locks.contactsLockGroup, lockIds(groupId, newMembers));
  VOXIL_ASSIGN_OR_RETURN(adminView view, openAsAdmin(state, groupId));
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts added, refreshLocked(state, newMembers));
  if (added.removed > 0) return ErrorGroupsAddMembersRevokedUser.Wrap();
  for (const std::string& m : newMembers) {
    if (view.group->isMember(m)) return ErrorGroupsAddMembersAlreadyInGroup.AddDetails(m).Wrap();
  }

  std::vector<std::string> members = memberIds(*view.group);
  members.insert(members.end(), newMembers.begin(), newMembers.end());
  VOXIL_ASSIGN_OR_RETURN(BlockPtr block, membersBlock(view, std::move(members)));

  // Every pair the group has had, the current one first, goes to every device of the new
  // members.
  std::vector<const groupKey*> pairs{&view.group->CurrentKey};
  for (const groupKey& k : view.group->OldKeys) pairs.push_back(&k);
  std::map<std::string, std::vector<emkAndId>> edited;
  for (const groupKey* pair : pairs) {
    VOXIL_ASSIGN_OR_RETURN(SymKeyPtr messageKey,
                           retrieveMessageKeyDirectOnly(state, pair->MessageId));
    for (const ContactPtr& c : added.contacts) {
      VOXIL_ASSIGN_OR_RETURN(std::vector<encryptedMessageKey2> copies,
                             messageKeyCopies(*messageKey, {c}));
      edited[c->Id].push_back(emkAndId{pair->MessageId, std::move(copies)});
    }
  }

  addGroupMembersRequest request;
  request.GroupId = std::string(groupId);
  request.EditedDravnUsersDeviceMessages = std::move(edited);
  request.TransactionDataMembers = std::move(block);
  request.AddedAdmins = newAdmins;
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::addGroupMembers)(request));

  group updated = *view.group;
  for (const std::string& m : newMembers) {
    updated.Members.push_back(groupMember{m, contains(newAdmins, m)});
  }
  state.storage.groups.set(std::move(updated));
  VOXIL_TRY(state.saveGroups());
  return Ok();
}

Result<void> RemoveGroupMembers(State& state, std::string_view groupId,
                                const std::vector<std::string>& members) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckUUID(groupId));
  VOXIL_TRY(utils::CheckUUIDSlice(members));

  KeyedLocks held(state.locks.contactsLockGroup, {std::string(groupId)});
  VOXIL_ASSIGN_OR_RETURN(adminView view, openAsAdmin(state, groupId));
  for (const std::string& m : members) {
    if (!view.group->isMember(m)) return ErrorGroupsRemoveMembersNotInGroup.Wrap();
  }
  std::vector<std::string> remaining;
  for (const groupMember& m : view.group->Members) {
    if (!contains(members, m.Id)) remaining.push_back(m.Id);
  }
  VOXIL_ASSIGN_OR_RETURN(BlockPtr block, membersBlock(view, std::move(remaining)));

  removeGroupMembersRequest request;
  request.GroupId = std::string(groupId);
  request.DravnUsersId = members;
  request.TransactionDataMembers = std::move(block);
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::removeGroupMembers)(request));

  group updated = *view.group;
  std::erase_if(updated.Members, [&](const groupMember& m) { return contains(members, m.Id); });
  state.storage.groups.set(std::move(updated));
  VOXIL_TRY(state.saveGroups());
  return Ok();
}

Result<void> RenewGroupKey(State& state, std::string_view groupId,
                           const std::optional<PreGeneratedKeys>& keys) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckUUID(groupId));

  // The new pair is shared with the current members, whose contacts are refreshed under their
  // keyed locks; the list is known for sure only once the group has been refreshed under its
  // own. So: lock the group with the members stored, refresh, and start again when the
  // refresh named a member not locked.
  for (;;) {
    GroupPtr stored = state.storage.groups.get(groupId);
    const std::vector<std::string> locked =
        lockIds(groupId, stored ? memberIds(*stored) : std::vector<std::string>{});
    KeyedLocks held(state.locks.contactsLockGroup, locked);
    VOXIL_ASSIGN_OR_RETURN(adminView view, openAsAdmin(state, groupId));
    const std::vector<std::string> members = memberIds(*view.group);
    if (!std::all_of(members.begin(), members.end(),
                     [&](const std::string& m) { return contains(locked, m); })) {
      state.logger().Log(LogLevel::kTrace, "RenewGroupKey: members changed, locking again",
                         {{"id", groupId}});
      continue;
    }

    VOXIL_ASSIGN_OR_RETURN(SymKeyPtr messageKey, symmetric_key::SymKey::Generate());
    VOXIL_ASSIGN_OR_RETURN(newGroupKeyPair pair,
                           makeGroupKeyPair(state, "RenewGroupKey", keys, std::move(messageKey)));
    const PublicKeyPtr encryptionPublic = pair.EncryptionKey->Public();
    const PublicKeyPtr signingPublic = pair.SigningKey->Public();
    VOXIL_ASSIGN_OR_RETURN(UpdatedContacts recipients, refreshLocked(state, members));
    VOXIL_ASSIGN_OR_RETURN(std::vector<encryptedMessageKey2> copies,
                           messageKeyCopies(*pair.MessageKey, recipients.contacts));

    sigchain::CreateSigchainTransactionOptions renewal;
    renewal.OperationType = std::string(sigchain::kTypeRenewal);
    renewal.EncryptionKey = encryptionPublic;
    renewal.SigningKey = signingPublic;
    renewal.ExpireAfter = std::chrono::seconds(kGroupKeyExpireAfterSeconds);
    // Signed by the previous (still current) pair, which the service knows.
    VOXIL_ASSIGN_OR_RETURN(BlockPtr block, nextBlock(view, std::move(renewal)));

    renewGroupKeyRequest request;
    request.GroupId = std::string(groupId);
    request.TransactionData = block;
    request.EncryptPubkey = encryptionPublic->ToB64();
    request.SigningPubkey = signingPublic->ToB64();
    request.EncryptedEncryptionPrivkey = pair.EncryptedEncryptionKey;
    request.EncryptedSigningPrivkey = pair.EncryptedSigningKey;
    request.MessageKeys = std::move(copies);
    VOXIL_ASSIGN_OR_RETURN(renewGroupKeyResponse renewed,
                           autoLogin(state, &dravnApiClientInterface::renewGroupKey)(request));

    group updated = *view.group;
    updated.OldKeys.push_back(updated.CurrentKey);
    updated.CurrentKey =
        groupKey{renewed.GroupDeviceKey.MessageId, pair.SigningKey, pair.EncryptionKey};
    state.storage.groups.set(std::move(updated));

    contact changed = *view.contact;
    changed.Sigchain.Blocks.push_back(std::move(block));
    const std::string deviceId = changed.Devices.empty() || !changed.Devices.front()
                                     ? view.group->DeviceId
                                     : changed.Devices.front()->Id;
    changed.Devices = {
        std::make_shared<const device>(device{deviceId, signingPublic, encryptionPublic})};
    state.storage.contacts.set(std::move(changed));

    VOXIL_TRY(state.saveGroups());
    VOXIL_TRY(state.saveContacts());
    return Ok();
  }
}

Result<void> SetGroupAdmins(State& state, std::string_view groupId,
                            const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) {
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckUUID(groupId));
  VOXIL_TRY(utils::CheckUUIDSlice(add));
  VOXIL_TRY(utils::CheckUUIDSlice(remove));

  KeyedLocks held(state.locks.contactsLockGroup, {std::string(groupId)});
  VOXIL_ASSIGN_OR_RETURN(adminView view, openAsAdmin(state, groupId));
  std::vector<setGroupAdminsRequestElement> changes;
  changes.reserve(add.size() + remove.size());
  for (const std::string& id : add) {
    if (!view.group->isMember(id)) return ErrorGroupsSetAdminsAddedNotMember.Wrap();
    changes.push_back({id, true});
  }
  for (const std::string& id : remove) {
    if (!view.group->isMember(id)) return ErrorGroupsSetAdminsRemovedNotMember.Wrap();
    changes.push_back({id, false});
  }

  setGroupAdminsRequest request;
  request.GroupId = std::string(groupId);
  if (!changes.empty()) request.Members = changes;
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::setGroupAdmins)(request));

  group updated = *view.group;
  for (groupMember& m : updated.Members) {
    for (const setGroupAdminsRequestElement& c : changes) {
      if (c.Id == m.Id) m.IsAdmin = c.IsAdmin;
    }
  }
  state.storage.groups.set(std::move(updated));
  VOXIL_TRY(state.saveGroups());
  return Ok();
}

}  // namespace voxil::sdk
