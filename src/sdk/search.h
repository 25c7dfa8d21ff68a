// Looking users and groups up: the party's signature chain is fetched (only the blocks not
// held yet), checked to continue the stored chain, verified whole, compared with the party's
// active devices, and kept as a contact in the contacts store and the database. A group
// contact of which the current user is a member also has its keys and members refreshed
// (sdk/group_keys.h). The batch refresh asks the service, ten contacts per request, which
// chains moved, and searches only those and the unknown ids.
//
// Locks: the instance lock (taken by the plain forms, already held by the caller of the
// "HoldingInstanceLock" forms), then the keyed locks of the ids (taken by search and
// getUpdatedContacts, held by the caller of the "Unlocked" forms). Every form runs on the
// caller's thread.
//
// Failures are returned wrapped; the chain checks fail with code errors (Error::Code) whose
// message is the code below or one of the verifier's (sdk/sigchain/verify.h). A failure
// leaves the stored contact of that id as it was.
#ifndef VOXIL_SDK_SEARCH_H_
#define VOXIL_SDK_SEARCH_H_

#include <string>
#include <string_view>
#include <vector>

#include "sdk/sigchain/verify.h"
#include "sdk/state.h"
#include "sdk/stores.h"
#include "utils/result.h"

namespace voxil::sdk {

// The service answered no block for the chain.
inline constexpr std::string_view kSigchainForked1 = "SIGCHAIN_FORKED_1";
// The first block the service answered is not the last block stored.
inline constexpr std::string_view kSigchainForked2 = "SIGCHAIN_FORKED_2";
// The keyring check, in the order its rules are applied.
inline constexpr std::string_view kKeyringMissingDevice =
    "SIGCHAIN_INTEGRITY_ERROR_SIGCHAIN_MISSING_DEVICE";
inline constexpr std::string_view kKeyringDeviceState1 = "SIGCHAIN_INTEGRITY_ERROR_DEVICE_STATE_1";
inline constexpr std::string_view kKeyringEncryptionKeyHash =
    "SIGCHAIN_INTEGRITY_ERROR_ENCRYPTION_KEY_HASH";
inline constexpr std::string_view kKeyringSigningKeyHash =
    "SIGCHAIN_INTEGRITY_ERROR_SIGNING_KEY_HASH";
inline constexpr std::string_view kKeyringDbMissingDevice =
    "SIGCHAIN_INTEGRITY_ERROR_DB_MISSING_DEVICE";

// The contact of `id` (a user or group id), or null when the party no longer exists for this
// user (its team is disabled; it has then been removed from the stores). A stored contact is
// returned as it is unless `forceUpdate`. Takes the instance lock for reading and the keyed
// lock of `id`; an account is required.
Result<ContactPtr> search(State& state, std::string_view id, bool forceUpdate);
// The same for a caller that holds the instance lock.
Result<ContactPtr> searchHoldingInstanceLock(State& state, std::string_view id, bool forceUpdate);
// The lookup itself: the caller holds the instance lock and the keyed lock of `id`, and an
// account exists.
Result<ContactPtr> searchUnlocked(State& state, std::string_view id, bool forceUpdate);

// The devices the service lists as active must be exactly the devices the verified chain
// knows and has not revoked, with the key hashes the chain gives them. Expiry plays no part.
Result<void> checkKeyringMatchesSigChain(const sigchain::CheckSigchainTransactionsResult& result,
                                         const std::vector<std::shared_ptr<const device>>& devices);

struct UpdatedContacts {
  // The contacts of the ids that were known, in their order, then those of the new ones.
  std::vector<ContactPtr> contacts;
  // The ids whose party no longer exists (removed from the stores).
  int removed = 0;
};

// Refreshes the contacts of `ids`: the stored ones whose chain has moved and every unknown
// one are searched (forced). Checks the account, that every id is a UUID ("invalid UUID in
// slice") and that none repeats ("not unique") before any request, then takes the keyed
// locks of all ids in one call. Takes the instance lock for reading.
Result<UpdatedContacts> getUpdatedContacts(State& state, const std::vector<std::string>& ids);
// The same for a caller that holds the instance lock.
Result<UpdatedContacts> getUpdatedContactsHoldingInstanceLock(State& state,
                                                              const std::vector<std::string>& ids);
// The batch refresh itself: the caller holds the instance lock and the keyed locks of `ids`.
// A failure leaves the contacts refreshed before it stored.
Result<UpdatedContacts> getUpdatedContactsUnlocked(State& state,
                                                   const std::vector<std::string>& ids);
// The batch refresh of one id; ErrorContactRemoved when the party no longer exists.
Result<ContactPtr> getUpdatedContactUnlocked(State& state, std::string_view id);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_SEARCH_H_
