/*
 * Looks a user or group up. `search` takes the instance lock shared, `searchHoldingInstanceLock`
 * checks the account and takes the id's keyed lock, and `searchUnlocked` does the work. That work
 * fetches the chain from the last stored block on, checks that the overlap matches and verifies
 * the joined chain. It then asks the service for the party, compares its active devices with the
 * chain's keyring, and stores and saves the contact, refreshing its group when it is one. Each
 * failure returns before the contacts store is changed, except a failure of the group refresh or
 * of a save.
 */
#include "sdk/search.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "sdk/errors.h"
#include "sdk/group_keys.h"
#include "sdk/keyed_locks.h"
#include "sdk/login.h"
#include "utils/json.h"

namespace voxil::sdk {

namespace {

Error CodeError(std::string_view code) { return Error::Code(std::string(code)); }

// The stored contact of `id` when it can be continued: a record without a block (only a
// damaged database holds one) is treated as absent and fetched again from the start.
ContactPtr storedContact(const State& state, std::string_view id) {
  // A stored record with no block would make `Blocks.back()` below undefined, so it is dropped
  // here.
  ContactPtr c = state.storage.contacts.get(id);
  if (c && c->Sigchain.Blocks.empty()) return nullptr;
  return c;
}

std::vector<std::shared_ptr<const device>> activeDevices(const searchResponse& answer) {
  std::vector<std::shared_ptr<const device>> out;
  for (const apiDevice& d : answer.Keys) {
    // Only devices in state "A" are kept, in the service's order. Any other device listed must
    // therefore be revoked or absent in the chain for the keyring check to pass.
    if (d.State != "A") continue;
    out.push_back(
        std::make_shared<const device>(device{d.Id, d.SigningPublicKey, d.EncryptionPublicKey}));
  }
  return out;
}

// Step of a group contact: refresh the group when the current user is a member, otherwise
// forget the stored group.
Result<void> refreshGroup(State& state, const contact& groupContact) {
  const Logger& log = state.logger();
  log.Log(LogLevel::kTrace, "Search: contact is a group, trying group update",
          {{"id", groupContact.Id}});
  std::vector<std::string> members = chainMembers(groupContact.Sigchain);
  CurrentDevicePtr self = state.storage.currentDevice.get();
  // `self` is dereferenced without a check, relying on the precondition that an account exists.
  bool isMember = std::find(members.begin(), members.end(), self->UserId) != members.end();
  log.Log(LogLevel::kTrace, "Search: is member ?",
          {{"id", groupContact.Id}, {"isMember", isMember ? "true" : "false"}});
  if (isMember) {
    // The first listed device supplies the id passed to `retrieveGroupKeys`. An empty list or a
    // null entry fails before any request.
    if (groupContact.Devices.empty() || !groupContact.Devices.front()) {
      return Error::Plain("the group " + groupContact.Id + " has no active device").Wrap();
    }
    VOXIL_TRY(retrieveGroupKeys(state, groupContact.Id, groupContact.Devices.front()->Id));
    VOXIL_TRY(retrieveGroupInfo(state, groupContact));
    return Ok();
  }
  // Deleting and saving happen only when a group is stored, so a non-member lookup writes nothing
  // otherwise.
  if (state.storage.groups.get(groupContact.Id)) {
    state.storage.groups.Delete(groupContact.Id);
    VOXIL_TRY(state.saveGroups());
  }
  return Ok();
}

}  // namespace

// Checks both directions. For example, suppose the chain knows A as active and B as revoked. A
// listing of A passes, a listing of A and B fails on B being revoked, and an empty listing fails
// because A is unlisted. A device with a null key fails its hash check.
Result<void> checkKeyringMatchesSigChain(
    const sigchain::CheckSigchainTransactionsResult& result,
    const std::vector<std::shared_ptr<const device>>& devices) {
  for (const auto& d : devices) {
    auto known = result.KnownKeys.find(d->Id);
    if (known == result.KnownKeys.end()) return CodeError(kKeyringMissingDevice).Wrap();
    const sigchain::Key& key = known->second;
    if (key.Revoked) return CodeError(kKeyringDeviceState1).Wrap();
    if (!d->EncryptionKey || d->EncryptionKey->GetHash() != key.EncryptionKeyHash) {
      return CodeError(kKeyringEncryptionKeyHash).Wrap();
    }
    if (!d->SigningKey || d->SigningKey->GetHash() != key.SigningKeyHash) {
      return CodeError(kKeyringSigningKeyHash).Wrap();
    }
  }
  for (const auto& [id, key] : result.KnownKeys) {
    if (key.Revoked) continue;
    bool listed = std::any_of(devices.begin(), devices.end(),
                              [&id = id](const auto& d) { return d->Id == id; });
    if (!listed) return CodeError(kKeyringDbMissingDevice).Wrap();
  }
  return Ok();
}

Result<ContactPtr> searchUnlocked(State& state, std::string_view id, bool forceUpdate) {
  const Logger& log = state.logger();
  const bool trace = log.Enabled(LogLevel::kTrace);
  log.Log(LogLevel::kTrace, "Search: searching for user", {{"id", id}});

  ContactPtr local = storedContact(state, id);
  if (trace) {
    log.Log(LogLevel::kTrace, "Search: local contact",
            {{"id", id}, {"localContact", local ? json::EncodeJson(*local) : "null"}});
  }
  if (local && !forceUpdate) {
    log.Trace("Search: no forceUpdate => returning localContact early");
    return local;
  }

  // Asks for the chain from the last stored block on. For example, with 5 blocks stored, `from` is
  // 4 and the answer starts with that overlapping block; an unknown id starts at 0.
  int64_t from = local ? static_cast<int64_t>(local->Sigchain.Blocks.size()) - 1 : 0;
  VOXIL_ASSIGN_OR_RETURN(retrieveSigchainResponse fetched,
                         autoLogin(state, &dravnApiClientInterface::retrieveSigchain)(
                             retrieveSigchainRequest{std::string(id), from}));
  // An empty answer counts as a fork even for a contact never stored.
  if (fetched.Blocks.empty()) return CodeError(kSigchainForked1).Wrap();

  std::vector<BlockPtr> candidate;
  if (local) {
    const BlockPtr& first = fetched.Blocks.front();
    // The overlap is matched by signature hash; a mismatch means the service's chain does not
    // continue the stored one.
    if (!first || first->Signature.Hash != local->Sigchain.Blocks.back()->Signature.Hash) {
      return CodeError(kSigchainForked2).Wrap();
    }
    // The chain has not moved: nothing to verify, search or store.
    if (fetched.Blocks.size() == 1) return local;
    // Stored blocks plus the fetched ones minus the overlap: 5 stored and 3 fetched give 7.
    candidate.reserve(local->Sigchain.Blocks.size() + fetched.Blocks.size() - 1);
    candidate.assign(local->Sigchain.Blocks.begin(), local->Sigchain.Blocks.end());
    candidate.insert(candidate.end(), fetched.Blocks.begin() + 1, fetched.Blocks.end());
  } else {
    candidate = std::move(fetched.Blocks);
  }

  // The whole joined chain is verified, not only the new blocks, with expiry not enforced.
  VOXIL_ASSIGN_OR_RETURN(sigchain::CheckSigchainTransactionsResult verified,
                         sigchain::CheckSigchainTransactions(candidate, /*strictExpiry=*/false));

  searchRequest request;
  // The lookup is by the backend connector type, with the id as its value.
  request.Type = std::string(common_models::kConnectorTypeBackend);
  request.Value = std::string(id);
  VOXIL_ASSIGN_OR_RETURN(searchResponse answer,
                         autoLogin(state, &dravnApiClientInterface::search)(request));
  // The answer decides which contact is stored or deleted: one about another party would put
  // this chain under that party's id, or delete that party's contact.
  if (answer.UserId != id) {
    return Error::Plain("the search answer is about another user than the one looked up (" +
                        std::string(id) + ")")
        .Wrap();
  }

  // A disabled team removes the contact, and the group when it is a stored group. Each removal is
  // saved, and success with a null contact is returned.
  if (answer.UserTeamDisabled) {
    state.storage.contacts.Delete(answer.UserId);
    VOXIL_TRY(state.saveContacts());
    if (answer.IsGroup && state.storage.groups.get(answer.UserId)) {
      state.storage.groups.Delete(answer.UserId);
      VOXIL_TRY(state.saveGroups());
    }
    return ContactPtr();
  }

  std::vector<std::shared_ptr<const device>> devices = activeDevices(answer);
  // A mismatch returns before the store, so the stored contact stays as it was.
  VOXIL_TRY(checkKeyringMatchesSigChain(verified, devices));

  auto found = std::make_shared<const contact>(contact{
      answer.UserId, answer.IsGroup, sigchain::Sigchain{std::move(candidate)}, std::move(devices)});
  // The contact is stored and saved before the group refresh, so a failing refresh returns an
  // error but leaves the new contact stored.
  state.storage.contacts.set(found);
  VOXIL_TRY(state.saveContacts());
  if (found->IsGroup) VOXIL_TRY(refreshGroup(state, *found));
  return ContactPtr(found);
}

Result<ContactPtr> searchHoldingInstanceLock(State& state, std::string_view id, bool forceUpdate) {
  // The account check runs before the keyed lock is taken, so a refused call never waits on it.
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  // Held until return, so lookups of the same id run one at a time while other ids proceed.
  KeyedLocks held(state.locks.contactsLockGroup, {std::string(id)});
  VOXIL_ASSIGN_OR_RETURN(ContactPtr found, searchUnlocked(state, id, forceUpdate));
  return found;
}

Result<ContactPtr> search(State& state, std::string_view id, bool forceUpdate) {
  // Shared, so searches run concurrently. It is taken before the keyed lock, in the order the
  // header sets.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_ASSIGN_OR_RETURN(ContactPtr found, searchHoldingInstanceLock(state, id, forceUpdate));
  return found;
}

}  // namespace voxil::sdk
