/*
 * Reads a group's key pairs and member list from the service into the local group store, for a
 * device that belongs to the group. retrieveGroupKeys lists each new pair's message id, gets that
 * message's key through retrieveMessageKeyDirectOnly, opens both private keys with
 * decryptPrivateKey, and moves the stored current key into the old keys. retrieveGroupInfo first
 * checks the service's member list against the contact's chain using chainMembers and sameMembers,
 * and only then rewrites the members. Both work on a copy of the stored record, write it back
 * whole and persist it through saveGroups.
 */
#include "sdk/group_keys.h"

#include <algorithm>
#include <utility>

#include "sdk/errors.h"
#include "sdk/login.h"
#include "utils/base64.h"

namespace voxil::sdk {

Result<SymKeyPtr> retrieveMessageKeyDirectOnly(State& state, std::string_view messageId) {
  VOXIL_ASSIGN_OR_RETURN(retrieveMessageResponse answer,
                         autoLogin(state, &dravnApiClientInterface::retrieveMessage)(
                             retrieveMessageRequest{std::string(messageId)}));
  // A message addressed to a group is refused here, because only a token made directly for this
  // device's own key can be opened below.
  if (!answer.GroupId.empty()) return ErrorGroupsUnexpectedGroupMessage.Wrap();
  if (answer.Token.size() != 1) return ErrorGroupsRetrievedUnexpectedNumEncMK.Wrap();
  CurrentDevicePtr self = state.storage.currentDevice.get();
  // The token's KeyId must name the current device: a lone token made for another device is
  // refused.
  if (answer.Token.front().KeyId != self->DeviceId) return ErrorGroupsUnexpectedDeviceId.Wrap();
  VOXIL_ASSIGN_OR_RETURN(SymKeyPtr key, decryptMessageKey(answer.Token.front(), *self));
  return key;
}

Result<PrivateKeyPtr> decryptPrivateKey(const symmetric_key::SymKey& messageKey,
                                        std::string_view encryptedKey) {
  VOXIL_ASSIGN_OR_RETURN(Bytes sealed, utils::Base64Decode(encryptedKey));
  VOXIL_ASSIGN_OR_RETURN(Bytes der, messageKey.Decrypt(sealed));
  Result<PrivateKeyPtr> key = asymkey::PrivateKeyDecode(der);
  // The clear DER is wiped before the decode result is looked at, so it is erased whether decoding
  // succeeded or failed.
  WipeMemory(der.data(), der.size());
  if (!key.ok()) return std::move(key).error().Wrap();
  return std::move(key).value();
}

Result<std::string> encryptPrivateKey(const symmetric_key::SymKey& messageKey,
                                      const asymkey::PrivateKey& key) {
  SecureBytes der = key.Encode();
  VOXIL_ASSIGN_OR_RETURN(Bytes sealed, messageKey.Encrypt(der));
  return utils::Base64Encode(sealed);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the group's id, then its device's.
Result<void> retrieveGroupKeys(State& state, std::string_view groupId,
                               std::string_view groupDeviceId) {
  // Works on a copy. A stored record is copied whole, while an unknown group starts from its two
  // ids with no keys.
  GroupPtr stored = state.storage.groups.get(groupId);
  group updated;
  if (stored) {
    updated = *stored;
  } else {
    updated.Id = std::string(groupId);
    updated.DeviceId = std::string(groupDeviceId);
  }
  // Asks only for pairs after the stored current key's message. With no stored group the
  // after-message is empty.
  listGroupDevicesRequest request{std::string(groupId),
                                  stored ? stored->CurrentKey.MessageId : std::string()};
  VOXIL_ASSIGN_OR_RETURN(listGroupDevicesResponse answer,
                         autoLogin(state, &dravnApiClientInterface::listGroupDevices)(request));

  std::vector<groupKey> received;
  received.reserve(answer.DeviceKeys.size());
  for (const groupDeviceKey& pair : answer.DeviceKeys) {
    // A failed pair returns here before the store is touched, so one bad pair drops the whole
    // batch.
    VOXIL_ASSIGN_OR_RETURN(SymKeyPtr messageKey,
                           retrieveMessageKeyDirectOnly(state, pair.MessageId));
    VOXIL_ASSIGN_OR_RETURN(PrivateKeyPtr encryption,
                           decryptPrivateKey(*messageKey, pair.EncryptedEncryptionPrivateKey));
    VOXIL_ASSIGN_OR_RETURN(PrivateKeyPtr signing,
                           decryptPrivateKey(*messageKey, pair.EncryptedSigningPrivateKey));
    received.push_back(groupKey{pair.MessageId, std::move(signing), std::move(encryption)});
  }
  // An empty answer returns without storing, so an unknown group that has no pairs is not created.
  if (received.empty()) return Ok();

  // A record that never had a key has no encryption key in CurrentKey and is not archived.
  // Example: with P1 stored as current and an answer of [P2, P3], the old keys gain P1 and then
  // P2, and P3 becomes current.
  if (updated.CurrentKey.EncryptionPrivateKey) updated.OldKeys.push_back(updated.CurrentKey);
  updated.CurrentKey = std::move(received.back());
  received.pop_back();
  for (groupKey& k : received) updated.OldKeys.push_back(std::move(k));
  state.storage.groups.set(std::move(updated));
  VOXIL_TRY(state.saveGroups());
  return Ok();
}

// Walks back from the newest block, skipping null blocks. The first members block found decides,
// so older members blocks never count.
std::vector<std::string> chainMembers(const sigchain::Sigchain& chain) {
  for (auto it = chain.Blocks.rbegin(); it != chain.Blocks.rend(); ++it) {
    if (*it && (*it)->Transaction.Operation.Type == sigchain::kTypeMembers) {
      return (*it)->Transaction.Operation.Members.value_or(std::vector<std::string>{});
    }
  }
  return {};
}

// The lists are taken by value so sorting leaves the callers' lists alone. Example: {A,B,A} and
// {A,A,B} both sort to {A,A,B} and match.
bool sameMembers(std::vector<std::string> a, std::vector<std::string> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

Result<GroupPtr> retrieveGroupInfo(State& state, const contact& groupContact) {
  VOXIL_ASSIGN_OR_RETURN(listGroupMembersResponse answer,
                         autoLogin(state, &dravnApiClientInterface::listGroupMembers)(
                             listGroupMembersRequest{groupContact.Id}));
  std::vector<std::string> serviceIds;
  serviceIds.reserve(answer.GroupMember.size());
  for (const apiGroupMember& m : answer.GroupMember) serviceIds.push_back(m.Id);
  // The comparison runs before the store is read, so a mismatch changes nothing stored.
  if (!sameMembers(serviceIds, chainMembers(groupContact.Sigchain))) {
    return ErrorGroupsMemberDifferFromSigchain.Wrap();
  }

  GroupPtr stored = state.storage.groups.get(groupContact.Id);
  if (!stored) return ErrorGroupsRetrieveInfoNoGroup.Wrap();
  // A new record is built from a copy, so the object behind the stored pointer is not changed.
  auto updated = std::make_shared<group>(*stored);
  // The member list, with each admin flag, is replaced wholly by the service's answer.
  updated->Members.clear();
  updated->Members.reserve(answer.GroupMember.size());
  for (const apiGroupMember& m : answer.GroupMember) {
    updated->Members.push_back(groupMember{m.Id, m.IsAdmin});
  }
  CurrentDevicePtr self = state.storage.currentDevice.get();
  // Whether the current user is in the refreshed list decides between storing the record and
  // deleting the group.
  if (updated->isMember(self->UserId)) {
    state.storage.groups.set(GroupPtr(updated));
  } else {
    state.storage.groups.Delete(groupContact.Id);
  }
  // Saved in both branches. The refreshed record is returned even after the group was deleted.
  VOXIL_TRY(state.saveGroups());
  return GroupPtr(std::move(updated));
}

}  // namespace voxil::sdk
