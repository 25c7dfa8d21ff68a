// The batch refresh of contacts.
#include <shared_mutex>
#include <utility>

#include "sdk/errors.h"
#include "sdk/keyed_locks.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "utils/ids.h"
#include "utils/json.h"
#include "utils/slices.h"

namespace voxil::sdk {

namespace {

// The service asks about at most this many users per checkUsers request.
constexpr size_t kCheckUsersChunk = 10;

// Encodes the ids as a JSON array, used only as a log field value.
std::string idList(const std::vector<std::string>& ids) { return json::EncodeJson(ids); }

}  // namespace

// Known contacts with at least one sigchain block are checked in batches against the service's
// last block hash. Those that match are kept as they are; the rest, and every unknown id, are
// searched again. A null search result counts as removed. The first failed request or search
// returns its error and drops the partial result. Callers take the locks, as the wrappers below
// do.
Result<UpdatedContacts> getUpdatedContactsUnlocked(State& state,
                                                   const std::vector<std::string>& ids) {
  const Logger& log = state.logger();
  const bool trace = log.Enabled(LogLevel::kTrace);
  // The id list is only encoded when trace logging is on.
  if (trace) log.Log(LogLevel::kTrace, "Calling GetUpdatedContacts", {{"userIds", idList(ids)}});

  std::vector<ContactPtr> known;
  std::vector<std::string> unknown;
  for (const std::string& id : ids) {
    ContactPtr c = state.storage.contacts.get(id);
    // A stored contact without a block (a damaged database) is searched afresh.
    if (c && !c->Sigchain.Blocks.empty()) {
      known.push_back(std::move(c));
    } else {
      unknown.push_back(id);
    }
  }

  UpdatedContacts out;
  // The result is ordered with known contacts first, in chunk order, then newly found ones; it
  // does not follow the order of the given ids.
  out.contacts.reserve(ids.size());
  // For example, 23 known contacts give three checkUsers requests of 10, 10 and 3 users.
  for (const std::vector<ContactPtr>& chunk : utils::ChunkSlice(known, kCheckUsersChunk)) {
    checkUsersRequest request;
    request.Users.emplace();
    for (const ContactPtr& c : chunk) request.Users->push_back(c->Id);
    VOXIL_ASSIGN_OR_RETURN(checkUsersResponse answer,
                           autoLogin(state, &dravnApiClientInterface::checkUsers)(request));
    for (const ContactPtr& c : chunk) {
      auto last = answer.Users.find(c->Id);
      // A user missing from the answer is treated as changed and searched again.
      if (last != answer.Users.end() && last->second == c->Sigchain.Blocks.back()->Signature.Hash) {
        out.contacts.push_back(c);
        continue;
      }
      VOXIL_ASSIGN_OR_RETURN(ContactPtr updated, searchUnlocked(state, c->Id, true));
      if (!updated) {
        ++out.removed;
        log.Log(LogLevel::kTrace, "GetUpdatedContacts: user removed", {{"id", c->Id}});
      } else {
        out.contacts.push_back(std::move(updated));
        log.Log(LogLevel::kTrace, "GetUpdatedContacts: user updated", {{"id", c->Id}});
      }
    }
  }
  for (const std::string& id : unknown) {
    VOXIL_ASSIGN_OR_RETURN(ContactPtr added, searchUnlocked(state, id, true));
    if (!added) {
      ++out.removed;
    } else {
      out.contacts.push_back(std::move(added));
      log.Log(LogLevel::kTrace, "GetUpdatedContacts: added new contact", {{"id", id}});
    }
  }
  if (trace) {
    std::vector<std::string> updatedIds;
    for (const ContactPtr& c : out.contacts) updatedIds.push_back(c->Id);
    log.Log(LogLevel::kTrace, "GetUpdatedContacts: done",
            {{"updatedContacts", idList(updatedIds)}});
  }
  return out;
}

Result<UpdatedContacts> getUpdatedContactsHoldingInstanceLock(State& state,
                                                              const std::vector<std::string>& ids) {
  // The instance state, the UUID format and the uniqueness of the ids are all checked before any
  // lock is taken. The per-id locks are then held until the refresh returns.
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  VOXIL_TRY(utils::CheckUUIDSlice(ids));
  VOXIL_TRY(utils::CheckSliceUnique(ids));
  KeyedLocks held(state.locks.contactsLockGroup, ids);
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts updated, getUpdatedContactsUnlocked(state, ids));
  return updated;
}

Result<UpdatedContacts> getUpdatedContacts(State& state, const std::vector<std::string>& ids) {
  // The shared lock lets refreshes run alongside each other, while any holder of the exclusive
  // lock on the current device is kept out for the whole call.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts updated,
                         getUpdatedContactsHoldingInstanceLock(state, ids));
  return updated;
}

Result<ContactPtr> getUpdatedContactUnlocked(State& state, std::string_view id) {
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts updated,
                         getUpdatedContactsUnlocked(state, {std::string(id)}));
  // Any outcome other than exactly one contact and no removal becomes the wrapped
  // ErrorContactRemoved. This function, like the unlocked batch it calls, takes no locks itself.
  if (updated.removed > 0 || updated.contacts.size() != 1) return ErrorContactRemoved.Wrap();
  return std::move(updated.contacts.front());
}

}  // namespace voxil::sdk
