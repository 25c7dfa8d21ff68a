// Encryption sessions: a fresh symmetric key that the main API service keeps under an id, one
// encrypted copy (token) per recipient device. A session is made for users and groups, found
// again from its id, a message envelope or an encrypted file, shared with more recipients,
// revoked, and used to seal and open messages and files.
//
//   VOXIL_ASSIGN_OR_RETURN(EncryptionSession s, CreateEncryptionSession(sdk, {bobId}, true));
//   VOXIL_ASSIGN_OR_RETURN(std::string envelope, s.EncryptMessage("hello"));
//   ... on Bob's side:
//   VOXIL_ASSIGN_OR_RETURN(EncryptionSession s,
//                          RetrieveEncryptionSessionFromMessage(sdk, envelope, true));
//   VOXIL_ASSIGN_OR_RETURN(std::string clear, s.DecryptMessage(envelope));
//
// Locks: creation and retrieval take the instance lock for reading for their whole run (the
// file and bytes forms only once the header is read); the contact refresh takes the keyed locks
// of the recipients, and a group refresh during retrieval the keyed lock of that group. The
// operations of a session take no lock of their own: AddRecipients holds the instance lock
// and the recipients' keyed locks only during its contact refresh.
#ifndef VOXIL_SDK_ENCRYPTION_SESSION_H_
#define VOXIL_SDK_ENCRYPTION_SESSION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common_models/clear_file.h"
#include "sdk/api_records.h"
#include "sdk/state.h"
#include "sdk/tokens.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::sdk {

// A session never changes after construction and may be used from any number of threads. It
// shares ownership of its instance, and its content operations keep working once the instance
// is closed.
class EncryptionSession {
 public:
  EncryptionSession(std::shared_ptr<State> state, std::string id, SymKeyPtr key);

  // The session id: a lowercase UUID as the service gives it.
  const std::string& Id() const { return id_; }
  const SymKeyPtr& Key() const { return key_; }
  State& state() const { return *state_; }

  // Shares the key with every device of `recipients` (user or group ids): one token per
  // device, one addKey request. The answer carries each user's status; a per-user failure
  // inside it is no error. The cache is not touched.
  Result<AddKeysMultiStatusResponse> AddRecipients(
      const std::vector<std::string>& recipients) const;
  // Revokes `userIds` on the service (ids not checked here), then drops the cached key when
  // the list holds the current user or the group the key was obtained through.
  Result<RevokeRecipientsResponse> RevokeRecipients(const std::vector<std::string>& userIds) const;
  // Revokes everybody, and drops the cached key (writing the cache in any case).
  Result<RevokeRecipientsResponse> RevokeAll() const;
  // Revokes everybody but the caller; the cache is kept.
  Result<RevokeRecipientsResponse> RevokeOthers() const;

  // The envelope {"data","sessionId"} of `clear`.
  Result<std::string> EncryptMessage(std::string_view clear) const;
  // The clear text of an envelope of this session ("this session cannot decrypt this message"
  // for another session's).
  Result<std::string> DecryptMessage(std::string_view envelope) const;
  // The container of `content` stored under `filename`.
  Result<Bytes> EncryptFile(ByteView content, std::string_view filename) const;
  // Opens a container with this session's key (the header's id is not compared; another
  // session's container fails on its MAC).
  Result<common_models::ClearFile> DecryptFile(ByteView container) const;
  // Encrypt / decrypt the file at a path into a new file next to it; the new path.
  Result<std::string> EncryptFileFromPath(std::string_view clearFilePath) const;
  Result<std::string> DecryptFileFromPath(std::string_view encryptedFilePath) const;

  // The session as the trace log shows it: {"Id":"..."}; the key never appears.
  std::string RenderForLog() const;

 private:
  const std::shared_ptr<State> state_;
  const std::string id_;
  const SymKeyPtr key_;
};

// What encryptMessageKey gives: the tokens of a key for every device of the recipients, and
// whether the current user is not among them.
struct encryptMessageKeyOutput {
  std::vector<encryptedMessageKey> Keys;
  bool NotForMe = true;
};

// How many threads (the calling one included) make the tokens for `devices` devices: one
// below kParallelTokensFrom, else one per four devices, at most eight and the number of cores.
// Each token is one RSA-OAEP encryption (about 45 us for a 2048-bit key) and a helper thread
// costs about two of them to start and join on an idle machine. Measured on the 8-core
// development machine (2048-bit keys, one context per encryption, medians of 41 interleaved
// rounds, run at real-time priority so that the threads had the cores as on an idle machine):
// 4 encryptions on two threads took as long as on one, 6 were 1.05-1.25 times faster, 8
// 1.1-1.3 times, 50 on eight threads 3.8 times. On a saturated machine (load 20-30 on the 8
// cores) no count up to 160 gained: new threads wait milliseconds for a core, whatever the
// count; so the threshold is set by the idle figures, where spreading can pay at all.
inline constexpr size_t kParallelTokensFrom = 8;
size_t TokenThreads(size_t devices);

// Refreshes `recipients` (users and groups; the instance lock held by the caller) and makes
// the tokens of `key` for each of their devices, in contact order then stored device order.
// Refuses a closed instance or one without account, non-UUID ids ("invalid UUID in slice")
// and repeated ids ("not unique") before any request.
Result<encryptMessageKeyOutput> encryptMessageKey(State& state, const symmetric_key::SymKey& key,
                                                  const std::vector<std::string>& recipients);

// The key of a token made for group `groupId`, of which the user is a member. The stored group
// is used unless `forceUpdate` or unknown; a refresh (under the group's keyed lock; the caller
// holds the instance lock and no keyed lock) happens at most once per call.
Result<SymKeyPtr> decryptMessageKeyWithGroup(State& state, std::string_view groupId,
                                             const tokenRetrieved& token, bool forceUpdate);

// A new session for `recipients` (user or group ids). With `useCache` and the current user
// among the recipients, the key is cached and the cache file written. A recipient the service
// does not know gives ErrorUnknownUserId.
Result<EncryptionSession> CreateEncryptionSession(const std::shared_ptr<State>& state,
                                                  const std::vector<std::string>& recipients,
                                                  bool useCache);

// The session `messageId` (a lowercase UUID, else ErrorRetrieveEncryptionSessionInvalidMessageId
// before any request). With `useCache` a cached key is used without any request, and a key
// fetched is cached (through the group it came by, if any) and the cache file written.
Result<EncryptionSession> RetrieveEncryptionSession(const std::shared_ptr<State>& state,
                                                    std::string_view messageId, bool useCache);
// The session an envelope names (its "data" is not looked at); a text that is not the JSON of
// an envelope gives the JSON decoder's error.
Result<EncryptionSession> RetrieveEncryptionSessionFromMessage(const std::shared_ptr<State>& state,
                                                               std::string_view message,
                                                               bool useCache);
// The session an encrypted file's header names; only the header is read from disk.
Result<EncryptionSession> RetrieveEncryptionSessionFromFile(const std::shared_ptr<State>& state,
                                                            const std::string& path, bool useCache);
// The same for a container in memory.
Result<EncryptionSession> RetrieveEncryptionSessionFromBytes(const std::shared_ptr<State>& state,
                                                             ByteView content, bool useCache);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_ENCRYPTION_SESSION_H_
