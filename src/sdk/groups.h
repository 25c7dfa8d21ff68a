// Groups an administrator makes and changes: creating a group (its key pair shared with every
// member device, the group on the service, its first two chain blocks), the administrator
// check, adding and removing members, setting administrators and renewing the group's key
// pair.
//
//   VOXIL_ASSIGN_OR_RETURN(std::string groupId,
//                          CreateGroup(*sdk, "team", {me, alice}, {me}, std::nullopt));
//   VOXIL_TRY(AddGroupMembers(*sdk, groupId, {bob}, {}));
//   VOXIL_TRY(RenewGroupKey(*sdk, groupId, std::nullopt));
//
// Every operation changes the main API service first and the local records after it; nothing
// done on the service is undone when a later step fails. A check that fails changes nothing
// on the service (the refreshes made before it may have updated local contacts and groups).
// After the request only writing the groups or contacts file can fail, and then the
// in-memory change stays.
//
// Locks: each operation takes the instance lock for reading for its whole run. The per-id
// locks it needs are taken together in ONE LockMultiple (sdk/keyed_locks.h): the group's id
// and the ids of the members whose contacts it refreshes (the new members when adding, the
// current members when renewing), never the group's id twice. Where the members are known
// only after the group has been refreshed (renewal), the operation locks the members it
// knows, refreshes, and starts again with the new list when the refresh named a member it
// did not lock. So a group operation and a session made for [user, group] can never wait on
// each other, whatever the order of the two ids.
#ifndef VOXIL_SDK_GROUPS_H_
#define VOXIL_SDK_GROUPS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/account.h"
#include "sdk/api_group_records.h"
#include "sdk/state.h"
#include "sdk/stores.h"
#include "sdk/tokens.h"
#include "symmetric_key/sym_key.h"
#include "utils/result.h"

namespace voxil::sdk {

// The validity span of a group key pair's chain block: 1825 days.
inline constexpr int64_t kGroupKeyExpireAfterSeconds = 157'680'000;

// Creates a group named `groupName` with `members` (user or group ids, the current user among
// them) and `admins` (the current user among them, each a member), and returns its id. The
// key pair is `keys` when given (both keys required), otherwise two keys of the instance's
// key size made side by side. Refused before any request: the current user not among the
// administrators (ErrorGroupsCreateSelfNotAdmin), an administrator not among the members
// (ErrorGroupsCreateAdminNotMember), a member id not a UUID or repeated. Locks the member ids
// while their contacts are refreshed. A group created on the service whose chain cannot be
// written stays there, and nothing is stored locally.
Result<std::string> CreateGroup(State& state, std::string_view groupName,
                                const std::vector<std::string>& members,
                                const std::vector<std::string>& admins,
                                const std::optional<PreGeneratedKeys>& keys);

// Succeeds when the current user is an administrator of `g`. The stored flag is trusted
// without a request; otherwise the member list is refreshed once from the service and then
// decides: ErrorMemberNotInGroup when the user is no member, ErrorGroupsNotAdmin when not an
// administrator. The caller holds the instance lock and the group's keyed lock.
Result<void> isGroupAdmin(State& state, const group& g);

// Adds `newMembers` to the group, `newAdmins` (each among the new members) as
// administrators: every key pair the group has had is shared with the new members' devices
// (the current pair first) and a "members" block listing the current members, then the new
// ones, is appended to the group's chain. Empty lists still send the request.
Result<void> AddGroupMembers(State& state, std::string_view groupId,
                             const std::vector<std::string>& newMembers,
                             const std::vector<std::string>& newAdmins);

// Removes `members` (each a current member) from the group with a "members" block listing
// the others. The key pair is kept: removed members keep the pairs they had.
Result<void> RemoveGroupMembers(State& state, std::string_view groupId,
                                const std::vector<std::string>& members);

// Gives the group a new key pair (`keys` when given, both required), shared with every
// member device, and appends a "renewal" block signed with the previous signing key. The
// previous pair goes to the end of the group's old keys, so what it opened stays readable.
Result<void> RenewGroupKey(State& state, std::string_view groupId,
                           const std::optional<PreGeneratedKeys>& keys);

// Sets the administrator flag of `add` and clears that of `remove` (each a current member);
// an id in both lists ends without the flag. Both lists empty still send the request.
Result<void> SetGroupAdmins(State& state, std::string_view groupId,
                            const std::vector<std::string>& add,
                            const std::vector<std::string>& remove);

// ---- shared by creation and renewal ----

// A new group key pair as creation and renewal send it: the keys, the message key that
// carries them, and each private key's PKCS#8 encrypted under it (standard base64).
struct newGroupKeyPair {
  PrivateKeyPtr EncryptionKey;
  PrivateKeyPtr SigningKey;
  SymKeyPtr MessageKey;
  std::string EncryptedEncryptionKey;
  std::string EncryptedSigningKey;
};

// The key pair `keys` when given, otherwise two keys generated side by side, sealed under
// `messageKey`; `operation` names the caller in the trace log. Pre-generated keys lacking
// one key are refused.
Result<newGroupKeyPair> makeGroupKeyPair(State& state, std::string_view operation,
                                         const std::optional<PreGeneratedKeys>& keys,
                                         SymKeyPtr messageKey);

// One copy of `messageKey` per device of `contacts`, contacts and devices in order.
Result<std::vector<encryptedMessageKey2>> messageKeyCopies(const symmetric_key::SymKey& messageKey,
                                                           const std::vector<ContactPtr>& contacts);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_GROUPS_H_
