// Creating and retrieving encryption sessions.
#include "sdk/encryption_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "encrypt_decrypt_file/byte_reader.h"
#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "encrypt_decrypt_file/sys_error.h"
#include "messages/message.h"
#include "sdk/errors.h"
#include "sdk/keyed_locks.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "utils/ids.h"
#include "utils/json.h"

namespace voxil::sdk {

namespace {

// With TokenThreads, 20 devices give 20 / 4 = 5 threads on a machine with at least 5 cores.
constexpr size_t kDevicesPerWorker = 4;
constexpr unsigned kMaxTokenWorkers = 8;

// The token of `key` for every device, in order. Each token is one RSA encryption under its
// own device's key and depends on nothing else, so large lists are shared among a few
// threads (the calling one included); the first failure in list order is returned.
Result<std::vector<encryptedMessageKey>> makeTokens(
    const symmetric_key::SymKey& key, const std::vector<std::shared_ptr<const device>>& devices) {
  const size_t n = devices.size();
  // One slot per device. Each slot is written by the one thread that drew its index and is read
  // only after every join.
  std::vector<std::optional<Result<encryptedMessageKey>>> made(n);
  // The shared counter hands out each index exactly once; a thread stops at the first index that
  // is not below n.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      try {
        // Exceptions are caught inside the loop, so none leaves a thread function, which would
        // call std::terminate.
        made[i].emplace(makeEncryptedMessageKey(key, *devices[i]));
      } catch (const std::exception& e) {  // memory running out: this token fails
        made[i].emplace(Error::Plain(std::string("token not made: ") + e.what()));
      }
    }
  };

  std::vector<std::thread> workers;
  // `wanted` counts the calling thread, which is why only wanted - 1 helpers are started.
  const size_t wanted = TokenThreads(n);
  for (size_t w = 1; w < wanted; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {  // std::system_error, or the list cannot grow
      break;  // no more threads to be had: the ones started and this one finish the list
    }
  }
  // The calling thread works too, so the list is finished even when no helper could be started.
  work();
  // The joins come before `made` is read. Every index below n was drawn by a thread that has since
  // run to its end, so every slot is filled.
  for (std::thread& t : workers) t.join();

  std::vector<encryptedMessageKey> out;
  out.reserve(n);
  // Scanning in index order returns the failure of the earliest device, whichever thread hit it
  // first.
  for (auto& r : made) {
    if (!r->ok()) return std::move(*r).error().Wrap();
    out.push_back(std::move(**r));
  }
  return out;
}

}  // namespace

// For example, 7 devices give 1 thread; 8 give 8 / 4 = 2; 100 on 4 cores give min(25, 4, 8) = 4.
// hardware_concurrency may return 0, hence the max with 1.
size_t TokenThreads(size_t devices) {
  if (devices < kParallelTokensFrom) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(1,
                          std::min<size_t>({devices / kDevicesPerWorker, cores, kMaxTokenWorkers}));
}

namespace {

// Whether `error` is, anywhere in its wrapping, the service's answer that a user is unknown.
bool IsUnknownUser(const Error& error) {
  const APIError* api = error.AsAPIError();
  // Both the status and the exact raw body must match; any other 404 is passed on unchanged.
  return api != nullptr && api->Status == 404 && api->Raw == R"({"model":"DravnUser"})";
}

// Retrieval once the instance lock is held and the instance checked.
Result<EncryptionSession> retrieveHoldingInstanceLock(const std::shared_ptr<State>& statePtr,
                                                      std::string_view messageId, bool useCache) {
  State& state = *statePtr;
  // The id is checked before the cache and before any request.
  if (!utils::IsUUID(messageId)) return ErrorRetrieveEncryptionSessionInvalidMessageId.Wrap();
  std::string id(messageId);
  if (useCache) {
    // A cache error is returned. A miss, an empty `cached`, falls through to the service.
    VOXIL_ASSIGN_OR_RETURN(auto cached, state.storage.encryptionSessionsCache.get(id));
    if (cached) return EncryptionSession(statePtr, std::move(id), std::move(cached->Symkey));
  }

  VOXIL_ASSIGN_OR_RETURN(
      retrieveMessageResponse answer,
      autoLogin(state, &dravnApiClientInterface::retrieveMessage)(retrieveMessageRequest{id}));
  // Exactly one token is expected: the one for this device or for the group it belongs to.
  if (answer.Token.size() != 1) return ErrorSessionRetrievedUnexpectedNumEncMK.Wrap();
  const tokenRetrieved& token = answer.Token.front();

  SymKeyPtr key;
  // An empty GroupId means the token was made for this device itself. Otherwise the stored group's
  // key is tried first, with forceUpdate false.
  if (answer.GroupId.empty()) {
    CurrentDevicePtr me = state.storage.currentDevice.get();
    if (token.KeyId != me->DeviceId) return ErrorSessionUnexpectedDeviceId.Wrap();
    VOXIL_ASSIGN_OR_RETURN(key, decryptMessageKey(token, *me));
  } else {
    VOXIL_ASSIGN_OR_RETURN(key, decryptMessageKeyWithGroup(state, answer.GroupId, token, false));
  }

  if (useCache) {
    // The group id is stored with the key; it is empty for a direct token.
    state.storage.encryptionSessionsCache.Set(id, key, answer.GroupId);
    // A failed write of the cache file fails the retrieval even though the key was obtained.
    VOXIL_TRY(state.saveEncryptionSessions());
  }
  return EncryptionSession(statePtr, std::move(id), std::move(key));
}

}  // namespace

EncryptionSession::EncryptionSession(std::shared_ptr<State> state, std::string id, SymKeyPtr key)
    : state_(std::move(state)), id_(std::move(id)), key_(std::move(key)) {}

std::string EncryptionSession::RenderForLog() const {
  return json::EncodeJson(std::map<std::string, std::string>{{"Id", id_}});
}

Result<encryptMessageKeyOutput> encryptMessageKey(State& state, const symmetric_key::SymKey& key,
                                                  const std::vector<std::string>& recipients) {
  VOXIL_ASSIGN_OR_RETURN(UpdatedContacts updated,
                         getUpdatedContactsHoldingInstanceLock(state, recipients));
  // out.NotForMe starts true and turns false once a refreshed contact carries this user id.
  const std::string me = state.storage.currentDevice.get()->UserId;
  encryptMessageKeyOutput out;
  std::vector<std::shared_ptr<const device>> devices;
  for (const ContactPtr& c : updated.contacts) {
    if (c->Id == me) out.NotForMe = false;
    // Devices are appended in contact order, then in stored order; the tokens keep this order.
    devices.insert(devices.end(), c->Devices.begin(), c->Devices.end());
  }
  VOXIL_ASSIGN_OR_RETURN(out.Keys, makeTokens(key, devices));
  return out;
}

Result<SymKeyPtr> decryptMessageKeyWithGroup(State& state, std::string_view groupId,
                                             const tokenRetrieved& token, bool forceUpdate) {
  GroupPtr g = state.storage.groups.get(groupId);
  bool refreshed = false;
  if (!g || forceUpdate) {
    {
      // Every writer of a stored group holds its keyed lock; so does this refresh.
      KeyedLocks held(state.locks.contactsLockGroup, {std::string(groupId)});
      VOXIL_TRY(getUpdatedContactUnlocked(state, groupId));
    }
    g = state.storage.groups.get(groupId);
    // The group is still unknown after a refresh, which is reported as not being a member.
    if (!g) return ErrorGroupsNotMember.Wrap();
    refreshed = true;
  }
  if (token.KeyId != g->DeviceId) return ErrorSessionUnexpectedGroupDeviceId.Wrap();
  Result<SymKeyPtr> key = decryptMessageKey(token, *g);
  if (key.ok()) return key;
  // Only a failure to decrypt leads to a retry with a refreshed group; any other error is returned
  // as it is.
  if (!key.error().Is(ErrorSessionCannotDecryptEncMK)) return std::move(key).error().Wrap();
  if (refreshed) return ErrorSessionCannotDecryptEncMKWithGroup.Wrap();
  // This second call has forceUpdate true, so it sets `refreshed`. Another decryption failure then
  // ends at the line above, and the recursion goes at most one level deep.
  return decryptMessageKeyWithGroup(state, groupId, token, true);
}

Result<EncryptionSession> CreateEncryptionSession(const std::shared_ptr<State>& statePtr,
                                                  const std::vector<std::string>& recipients,
                                                  bool useCache) {
  State& state = *statePtr;
  const Logger& log = state.logger();
  if (log.Enabled(LogLevel::kTrace)) {
    log.Log(LogLevel::kTrace, "Calling CreateEncryptionSession",
            {{"recipients", json::EncodeJson(recipients)}});
  }
  // The instance lock is held for reading for the whole creation, the requests included.
  std::shared_lock instance(state.locks.currentDeviceLock);
  VOXIL_TRY(state.checkSdkState(/*requireAccount=*/true));
  CurrentDevicePtr me = state.storage.currentDevice.get();

  // Every session gets a freshly generated key.
  VOXIL_ASSIGN_OR_RETURN(SymKeyPtr key, symmetric_key::SymKey::Generate());
  Result<encryptMessageKeyOutput> tokens = encryptMessageKey(state, *key, recipients);
  if (!tokens.ok()) {
    if (IsUnknownUser(tokens.error())) return ErrorUnknownUserId.Wrap();
    return std::move(tokens).error().Wrap();
  }

  createMessageRequest request;
  request.NotForMe = tokens->NotForMe;
  request.Tokens = std::move(tokens->Keys);
  // The service refuses a copy for a device it does not know as it refuses an unknown user.
  Result<createMessageResponse> answer =
      autoLogin(state, &dravnApiClientInterface::createMessage)(request);
  if (!answer.ok()) {
    if (IsUnknownUser(answer.error())) return ErrorUnknownUserId.Wrap();
    return std::move(answer).error().Wrap();
  }
  createMessageResponse& created = *answer;

  // The key is cached only when the current user is among the recipients. An empty group id marks
  // it as held directly.
  if (useCache && std::find(recipients.begin(), recipients.end(), me->UserId) != recipients.end()) {
    state.storage.encryptionSessionsCache.Set(created.Message, key, "");
    VOXIL_TRY(state.saveEncryptionSessions());
  }
  // The session id is the one the service returned in `Message`.
  EncryptionSession session(statePtr, std::move(created.Message), std::move(key));
  if (log.Enabled(LogLevel::kTrace)) {
    log.Log(LogLevel::kTrace, "Response from CreateEncryptionSession",
            {{"res", session.RenderForLog()}});
  }
  return session;
}

Result<EncryptionSession> RetrieveEncryptionSession(const std::shared_ptr<State>& state,
                                                    std::string_view messageId, bool useCache) {
  std::shared_lock instance(state->locks.currentDeviceLock);
  VOXIL_TRY(state->checkSdkState(/*requireAccount=*/true));
  VOXIL_ASSIGN_OR_RETURN(EncryptionSession s,
                         retrieveHoldingInstanceLock(state, messageId, useCache));
  return s;
}

Result<EncryptionSession> RetrieveEncryptionSessionFromMessage(const std::shared_ptr<State>& state,
                                                               std::string_view message,
                                                               bool useCache) {
  // The lock is taken before the JSON is decoded, and the state is checked first.
  std::shared_lock instance(state->locks.currentDeviceLock);
  VOXIL_TRY(state->checkSdkState(/*requireAccount=*/true));
  // Only the envelope's SessionId is used to find the session.
  VOXIL_ASSIGN_OR_RETURN(messages::VoxilMessage envelope,
                         json::DecodeJson<messages::VoxilMessage>(message));
  VOXIL_ASSIGN_OR_RETURN(EncryptionSession s,
                         retrieveHoldingInstanceLock(state, envelope.SessionId, useCache));
  return s;
}

Result<EncryptionSession> RetrieveEncryptionSessionFromFile(const std::shared_ptr<State>& state,
                                                            const std::string& path,
                                                            bool useCache) {
  // O_CLOEXEC keeps the descriptor out of any child process that is started later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return encrypt_decrypt_file::SysError("open", path, errno).Wrap();
  // Only the header is read: ParseFileHeader bounds the announced header length by the file's
  // size and the header limit before reading it.
  encrypt_decrypt_file::FileReader reader(fd);
  Result<std::string> id = encrypt_decrypt_file::ParseFileHeader(reader);
  if (!id.ok()) {
    ::close(fd);
    return std::move(id).error().Wrap();
  }
  // The descriptor stays open during retrieval, which takes the instance lock itself, now that the
  // header is read.
  Result<EncryptionSession> session = RetrieveEncryptionSession(state, *id, useCache);
  // A failed close is reported only when retrieval succeeded; otherwise the retrieval error is
  // returned.
  if (::close(fd) != 0 && session.ok()) {
    return encrypt_decrypt_file::SysError("close", path, errno).Wrap();
  }
  if (!session.ok()) return std::move(session).error().Wrap();
  return session;
}

Result<EncryptionSession> RetrieveEncryptionSessionFromBytes(const std::shared_ptr<State>& state,
                                                             ByteView content, bool useCache) {
  // The same header parsing, over bytes in memory instead of a file descriptor.
  encrypt_decrypt_file::BytesReader reader(content);
  VOXIL_ASSIGN_OR_RETURN(std::string id, encrypt_decrypt_file::ParseFileHeader(reader));
  VOXIL_ASSIGN_OR_RETURN(EncryptionSession s, RetrieveEncryptionSession(state, id, useCache));
  return s;
}

}  // namespace voxil::sdk
