// The operations of an existing encryption session: recipients and revocations on the service
// with the upkeep of the session cache, and the content operations under the session's key.
#include <algorithm>
#include <utility>

#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "messages/message.h"
#include "sdk/encryption_session.h"
#include "sdk/login.h"
#include "sdk/search.h"

namespace voxil::sdk {

namespace {

// Linear search by exact string equality, used to test whether a revocation list names the current
// user or the group through which a cached key was reached.
bool Contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Revokes every recipient ("all") or every recipient but the caller ("others") of a session.
Result<RevokeRecipientsResponse> revokeAllOf(State& state, const std::string& id,
                                             std::string which) {
  // The request carries only the session id and the mode string moved into RevokeAll, so the mode
  // alone chooses who is revoked.
  revokeRecipientsRequest request;
  request.MessageId = id;
  request.RevokeAll = std::move(which);
  // autoLogin wraps the client method; any error from the call returns early through the macro,
  // before the answer is used.
  VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer,
                         autoLogin(state, &dravnApiClientInterface::revokeRecipients)(request));
  return answer;
}

}  // namespace

Result<AddKeysMultiStatusResponse> EncryptionSession::AddRecipients(
    const std::vector<std::string>& recipients) const {
  // The tokens are built inside an immediately invoked lambda so the shared lock on the current
  // device is released when it returns, before the network call that adds the keys.
  Result<encryptMessageKeyOutput> tokens = [&]() -> Result<encryptMessageKeyOutput> {
    // The instance lock is held for the contact refresh and the tokens only.
    std::shared_lock instance(state_->locks.currentDeviceLock);
    return encryptMessageKey(*state_, *key_, recipients);
  }();
  // A failure to build the tokens is wrapped and returned, so no addKey request is sent.
  if (!tokens.ok()) return std::move(tokens).error().Wrap();

  addKeysRequest request;
  request.Id = id_;
  // MultiStatus asks for a status per recipient, so one recipient refused (a revoked device gets
  // 403) still yields an ok result.
  request.MultiStatus = true;
  request.EncryptedMessageKeys = std::move(tokens->Keys);
  VOXIL_ASSIGN_OR_RETURN(AddKeysMultiStatusResponse answer,
                         autoLogin(*state_, &dravnApiClientInterface::addKey)(request));
  return answer;
}

Result<RevokeRecipientsResponse> EncryptionSession::RevokeRecipients(
    const std::vector<std::string>& userIds) const {
  revokeRecipientsRequest request;
  request.MessageId = id_;
  request.UserIds = userIds;
  VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer,
                         autoLogin(*state_, &dravnApiClientInterface::revokeRecipients)(request));

  // The local cache is touched only after the service accepted the revocation. Revoking Carol
  // keeps Alice's entry, while revoking Alice, or the group her entry was reached through, deletes
  // it and rewrites the cache file.
  encryptionSessionCache& cache = state_->storage.encryptionSessionsCache;
  // A cache read error is returned even though the revocation already succeeded on the service; a
  // missing entry leaves nothing to clean up.
  VOXIL_ASSIGN_OR_RETURN(auto cached, cache.get(id_));
  if (!cached) return answer;
  const std::string me = state_->storage.currentDevice.get()->UserId;
  bool lostAccess = Contains(userIds, me) ||
                    (!cached->AccessViaGroup.empty() && Contains(userIds, cached->AccessViaGroup));
  if (lostAccess) {
    cache.Delete(id_);
    VOXIL_TRY(state_->saveEncryptionSessions());
  }
  return answer;
}

Result<RevokeRecipientsResponse> EncryptionSession::RevokeAll() const {
  VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer, revokeAllOf(*state_, id_, "all"));
  // The entry is deleted and the cache saved unconditionally, so the file is written even when no
  // entry was cached.
  state_->storage.encryptionSessionsCache.Delete(id_);
  VOXIL_TRY(state_->saveEncryptionSessions());
  return answer;
}

Result<RevokeRecipientsResponse> EncryptionSession::RevokeOthers() const {
  // The caller keeps access here, so the cache is left as it is.
  return revokeAllOf(*state_, id_, "others");
}

Result<std::string> EncryptionSession::EncryptMessage(std::string_view clear) const {
  // Content operations use only id_ and key_ and send no request, so they keep working after the
  // instance is closed. The envelope carries id_, which a session with another id refuses.
  VOXIL_ASSIGN_OR_RETURN(std::string envelope, messages::EncryptMessage(clear, id_, key_));
  return envelope;
}

Result<std::string> EncryptionSession::DecryptMessage(std::string_view envelope) const {
  VOXIL_ASSIGN_OR_RETURN(std::string clear, messages::DecryptMessage(envelope, id_, key_));
  return clear;
}

Result<Bytes> EncryptionSession::EncryptFile(ByteView content, std::string_view filename) const {
  VOXIL_ASSIGN_OR_RETURN(Bytes container,
                         encrypt_decrypt_file::EncryptFile(content, filename, id_, key_.get()));
  return container;
}

Result<common_models::ClearFile> EncryptionSession::DecryptFile(ByteView container) const {
  // Only the key is given, so a container made under another session's key fails on decryption.
  VOXIL_ASSIGN_OR_RETURN(common_models::ClearFile file,
                         encrypt_decrypt_file::DecryptFile(container, key_.get()));
  return file;
}

Result<std::string> EncryptionSession::EncryptFileFromPath(std::string_view clearFilePath) const {
  // The logs name only the paths, never the key.
  const Logger& log = state_->logger();
  log.Log(LogLevel::kDebug, "EncryptFileFromPath encrypting...",
          {{"clearFilePath", clearFilePath}});
  VOXIL_ASSIGN_OR_RETURN(std::string written,
                         encrypt_decrypt_file::EncryptFileFromPath(clearFilePath, id_, key_.get()));
  log.Log(LogLevel::kDebug, "EncryptFileFromPath encrypted", {{"voxilFile", written}});
  return written;
}

Result<std::string> EncryptionSession::DecryptFileFromPath(
    std::string_view encryptedFilePath) const {
  const Logger& log = state_->logger();
  log.Log(LogLevel::kDebug, "DecryptFileFromPath decrypting...",
          {{"encryptedFilePath", encryptedFilePath}});
  VOXIL_ASSIGN_OR_RETURN(std::string written,
                         encrypt_decrypt_file::DecryptFileFromPath(encryptedFilePath, key_.get()));
  log.Log(LogLevel::kDebug, "DecryptFileFromPath decrypted", {{"clearFilePath", written}});
  return written;
}

}  // namespace voxil::sdk
