// Group creation, the administrator check, and the key-pair pieces creation and renewal share.
#include "sdk/groups.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "sdk/errors.h"
#include "sdk/group_keys.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "sdk/sigchain/create.h"
#include "utils/ids.h"
#include "utils/side_by_side.h"
#include "utils/slices.h"

namespace voxil::sdk {

namespace {

// Linear search, used for the membership and administrator checks on the id lists.
bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// Fills all five fields: the two private keys, then the message key, then each private key sealed
// under that message key.
Result<newGroupKeyPair> makeGroupKeyPair(State& state, std::string_view operation,
                                         const std::optional<PreGeneratedKeys>& keys,
                                         SymKeyPtr messageKey) {
  const Logger& log = state.logger();
  newGroupKeyPair pair;
  if (keys) {
    log.Trace(std::string(operation) + ": Using pre-generated keys.");
    // Both keys must be present; a partial set is refused before anything is sealed.
    if (!keys->EncryptionKey || !keys->SigningKey) {
      return Error::Plain("pre-generated keys need both an encryption and a signing key").Wrap();
    }
    pair.EncryptionKey = keys->EncryptionKey;
    pair.SigningKey = keys->SigningKey;
  } else {
    log.Trace(std::string(operation) + ": Generating keys...");
    VOXIL_ASSIGN_OR_RETURN(auto made, generateKeyPair(state.options().KeySize));
    pair.EncryptionKey = std::move(made.first);
    pair.SigningKey = std::move(made.second);
  }
  // Moved in before sealing, so both encryptions below read it through pair.MessageKey.
  pair.MessageKey = std::move(messageKey);
  VOXIL_ASSIGN_OR_RETURN(pair.EncryptedEncryptionKey,
                         encryptPrivateKey(*pair.MessageKey, *pair.EncryptionKey));
  VOXIL_ASSIGN_OR_RETURN(pair.EncryptedSigningKey,
                         encryptPrivateKey(*pair.MessageKey, *pair.SigningKey));
  return pair;
}

// Walks contacts and then their devices in order, one copy per device. A contact with no devices
// adds nothing, and the first failed copy aborts the whole list.
Result<std::vector<encryptedMessageKey2>> messageKeyCopies(
    const symmetric_key::SymKey& messageKey, const std::vector<ContactPtr>& contacts) {
  std::vector<encryptedMessageKey2> copies;
  for (const ContactPtr& c : contacts) {
    for (const std::shared_ptr<const device>& d : c->Devices) {
      // Null device entries are skipped rather than failing.
      if (!d) continue;
      VOXIL_ASSIGN_OR_RETURN(encryptedMessageKey copy, makeEncryptedMessageKey(messageKey, *d));
      // Converts each copy to the encryptedMessageKey2 shape the requests carry, moving its three
      // fields.
      copies.push_back(encryptedMessageKey2{
          std::move(copy.CreatedForKey), std::move(copy.CreatedForKeyHash), std::move(copy.Token)});
    }
  }
  return copies;
}

Result<std::string> CreateGroup(State& state, std::string_view groupName,
                                const std::vector<std::string>& members,
                                const std::vector<std::string>& admins,
                                const std::optional<PreGeneratedKeys>& keys) {
  // Held for reading for the whole call, the same as the other group operations.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  CurrentDevicePtr self = state.storage.currentDevice.get();
  // The checks run in this order: self as administrator, each administrator a member, then UUIDs
  // and uniqueness. For example, admins [me] with members [alice] fails as an administrator who is
  // not a member.
  if (!contains(admins, self->UserId)) return ErrorGroupsCreateSelfNotAdmin.Wrap();
  for (const std::string& admin : admins) {
    if (!contains(members, admin)) return ErrorGroupsCreateAdminNotMember.Wrap();
  }
  // The member refresh below refuses these too; checked first so that a bad list costs no
  // key generation.
  VOXIL_TRY(utils::CheckUUIDSlice(members));
  if (Result<void> unique = utils::CheckSliceUnique(members); !unique.ok()) {
    return std::move(unique).error().Wrap();
  }

  // One fresh symmetric key both seals the group's private keys and is copied to every member
  // device.
  VOXIL_ASSIGN_OR_RETURN(SymKeyPtr messageKey, symmetric_key::SymKey::Generate());
  // The key pair is made on a worker while this thread refreshes the members and makes the
  // message key's copies: neither needs the other, and generating keys takes the longest.
  std::optional<Result<newGroupKeyPair>> generated;
  std::optional<Result<std::vector<encryptedMessageKey2>>> copies;
  // Both lambdas write into optionals captured by reference, so each result is set exactly once
  // before it is read below.
  auto makePair = [&] {
    generated.emplace(makeGroupKeyPair(state, "CreateGroup", keys, messageKey));
  };
  auto copyForMembers = [&] {
    // Locks the member ids for their refresh; the group has no id to lock yet.
    Result<UpdatedContacts> resolved = getUpdatedContactsHoldingInstanceLock(state, members);
    copies.emplace(resolved.ok() ? messageKeyCopies(*messageKey, resolved->contacts)
                                 : Result<std::vector<encryptedMessageKey2>>(resolved.error()));
  };
  // With given keys there is no generation to overlap, so the two steps run one after the other.
  if (keys) {  // nothing slow to run beside the refresh
    copyForMembers();
    makePair();
  } else {
    // If RunSideBySide itself fails, the call returns before either optional is read.
    VOXIL_TRY(utils::RunSideBySide(makePair, copyForMembers));
  }
  // A failed generation is reported first, as if it had come first.
  if (!generated->ok()) return std::move(*generated).error().Wrap();
  const newGroupKeyPair pair = std::move(*generated).value();
  // A failed refresh or copy is reported only after a successful generation.
  if (!copies->ok()) return std::move(*copies).error().Wrap();
  const PublicKeyPtr encryptionPublic = pair.EncryptionKey->Public();
  const PublicKeyPtr signingPublic = pair.SigningKey->Public();

  createGroupRequest request;
  request.GroupName = std::string(groupName);
  request.EncryptionPublicKey = encryptionPublic->ToB64();
  request.SigningPublicKey = signingPublic->ToB64();
  request.EncryptedEncryptionPrivateKey = pair.EncryptedEncryptionKey;
  request.EncryptedSigningPrivateKey = pair.EncryptedSigningKey;
  request.Members = members;
  request.Admins = admins;
  request.EncryptedMessageKeys = std::move(*copies).value();
  // The service creates the group and returns its id and device id. From here on, nothing done on
  // the service is undone when a later step fails.
  VOXIL_ASSIGN_OR_RETURN(createGroupResponse created,
                         autoLogin(state, &dravnApiClientInterface::createGroup)(request));
  const std::string groupId = created.Group.DravnUser.Id;
  const std::string deviceId = created.Group.DeviceId;

  // Block 0, the creation block, carries both public keys and the expiry, and the group's own
  // device signs it with the new signing key.
  sigchain::CreateSigchainTransactionOptions first;
  first.OperationType = std::string(sigchain::kTypeCreation);
  first.EncryptionKey = encryptionPublic;
  first.SigningKey = signingPublic;
  first.DeviceId = deviceId;
  first.SignerDeviceId = deviceId;
  first.ExpireAfter = std::chrono::seconds(kGroupKeyExpireAfterSeconds);
  first.SignerPrivateKey = pair.SigningKey;
  first.Position = 0;
  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> creation,
                         sigchain::CreateSigchainTransaction(first));

  // Block 1, the member list, is chained to block 0 through PreviousHash.
  sigchain::CreateSigchainTransactionOptions second;
  second.OperationType = std::string(sigchain::kTypeMembers);
  second.Members = members;
  second.DeviceId = deviceId;
  second.SignerDeviceId = deviceId;
  second.SignerPrivateKey = pair.SigningKey;
  second.Position = 1;
  second.PreviousHash = creation->Signature.Hash;
  VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<sigchain::Block> membersBlock,
                         sigchain::CreateSigchainTransaction(second));

  // Both blocks go to the service in one request; if it fails, the group stays on the service and
  // nothing is stored locally.
  VOXIL_TRY(autoLogin(state, &dravnApiClientInterface::initGroupSigchain)(
      initGroupSigchainRequest{groupId, creation, membersBlock}));

  group made;
  made.Id = groupId;
  made.DeviceId = deviceId;
  // The message id from the response names this pair; OldKeys starts empty.
  made.CurrentKey = groupKey{created.GroupDeviceKey.MessageId, pair.SigningKey, pair.EncryptionKey};
  made.Members.reserve(members.size());
  // Each member's administrator flag comes from the admins list; for example, members [me, alice]
  // with admins [me] gives [{me, true}, {alice, false}].
  for (const std::string& m : members) made.Members.push_back(groupMember{m, contains(admins, m)});
  state.storage.groups.set(std::move(made));

  contact own;
  own.Id = groupId;
  own.IsGroup = true;
  // The group is also stored as a contact holding its chain and a single device with the new
  // public keys.
  own.Sigchain.Blocks = {std::move(creation), std::move(membersBlock)};
  own.Devices = {std::make_shared<const device>(device{deviceId, signingPublic, encryptionPublic})};
  state.storage.contacts.set(std::move(own));

  // Groups are saved before contacts; if a save fails, its error is returned with both in-memory
  // records already set.
  VOXIL_TRY(state.saveGroups());
  VOXIL_TRY(state.saveContacts());
  return groupId;
}

// Fast path: a stored administrator flag for the current user succeeds with no request. An error
// from isAdmin, or a false flag, falls through to a refresh.
Result<void> isGroupAdmin(State& state, const group& g) {
  CurrentDevicePtr self = state.storage.currentDevice.get();
  if (Result<bool> admin = g.isAdmin(self->UserId); admin.ok() && *admin) return Ok();

  // The refresh needs the group's contact; without it the check fails with a plain error.
  ContactPtr groupContact = state.storage.contacts.get(g.Id);
  if (!groupContact) {
    return Error::Plain("the contact of group " + g.Id + " is not stored").Wrap();
  }
  // The refreshed record decides, and an error from its isAdmin is passed on unchanged.
  VOXIL_ASSIGN_OR_RETURN(GroupPtr refreshed, retrieveGroupInfo(state, *groupContact));
  VOXIL_ASSIGN_OR_RETURN(bool admin, refreshed->isAdmin(self->UserId));
  if (!admin) return ErrorGroupsNotAdmin.Wrap();
  return Ok();
}

}  // namespace voxil::sdk
