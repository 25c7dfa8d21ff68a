// Backs an exported identity up on the key-storage service and gets it back, protected either
// by a password (which yields both the storage secret and the encryption key, through scrypt)
// or by raw keys the application holds (a storage secret text and a 64-byte SymKey encoding).
//
// Stored blobs ("data_b64", standard base64 with padding):
//   password mode: salt (32 random bytes) | SymKey ciphertext of the identity
//   raw-keys mode: SymKey ciphertext of the identity
//
// A plugin needs no SDK instance. It keeps no state its operations change except the request
// helper's session values, so any number of threads may call one plugin at once; two saves
// for the same user and secret are not ordered. A failed operation changes nothing in the
// plugin.
#ifndef VOXIL_QUVO_PASSWORD_PLUGIN_PASSWORD_H_
#define VOXIL_QUVO_PASSWORD_PLUGIN_PASSWORD_H_

#include <memory>
#include <string>
#include <string_view>

#include "quvo_password/api_client.h"
#include "quvo_password/errors.h"
#include "utils/bytes.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::quvo_password {

class PluginPassword {
 public:
  // `serviceURL` loses one trailing "/"; neither it nor `appId` is checked, and every
  // request carries "X-VOXIL-APPID: <appId>". The logger writes every level, trace included,
  // to `logWriter` (empty: standard output, in colour); request and answer bodies reach it
  // only with their secrets (secret, blob) redacted.
  PluginPassword(std::string_view serviceURL, std::string appId, Logger::Writer logWriter = {});

  // An empty password fails with ErrorSaveIdentityPasswordNoPassword before anything else.
  // The secret and the key are derived side by side on two threads.
  Result<void> SaveIdentityFromPassword(std::string_view userId, std::string_view password,
                                        ByteView identity);

  // `rawStorageKey` must pass checkRawStorageKeyFormat and `rawEncryptionKey` be a 64-byte
  // SymKey encoding; both are checked before any request.
  Result<void> SaveIdentityFromRawKeys(std::string_view userId, std::string_view rawStorageKey,
                                       ByteView rawEncryptionKey, ByteView identity);

  // ErrorCannotFindIdentity when the service has no entry under this password (404 with
  // exactly {"model":"StrictUser"}) or the entry holds an empty identity; "cannot unb64
  // returned value: ..." / "cannot decrypt returned value: ..." when the entry is not a
  // readable blob (a blob shorter than its salt among them). Other failures come back as the
  // lower layers gave them.
  Result<Bytes> RetrieveIdentityFromPassword(std::string_view userId, std::string_view password);

  // As above, except that every failure of the search, a 404 included, is returned as it is.
  Result<Bytes> RetrieveIdentityFromRawKeys(std::string_view userId, std::string_view rawStorageKey,
                                            ByteView rawEncryptionKey);

  // Retrieves with `currentPassword`, saves under `newPassword`, then overwrites the entry of
  // the current password with an empty identity; the first failing step ends it, so a failed
  // save under the new password leaves the current entry as it was. Passwords whose NFKC forms
  // are equal derive the same secret, so they count as the same password and fail with
  // ErrorChangeIdentitySamePassword before any request.
  Result<void> ChangeIdentityPassword(std::string_view userId, std::string_view currentPassword,
                                      std::string_view newPassword);

  const std::string& AppId() const { return appId_; }
  const voxil::Logger& Logger() const { return logger_; }

 private:
  std::string appId_;
  std::unique_ptr<apiClientInterface> quvoPasswordApiClient_;
  voxil::Logger logger_;
};

// The plugin for `serviceURL` and `appId`; it cannot fail.
std::shared_ptr<PluginPassword> NewPluginPassword(std::string_view serviceURL, std::string appId);

// Passes when `rawStorageKey` holds at least one character of the set "+", ".", "/", digits,
// "=" through "_" in ASCII order (uppercase letters, "=", ">", "?", "@", "[", "\", "]", "^",
// "_" among them) and lowercase letters; otherwise ErrorInvalidRawStorageKeyFormat. Nothing
// else about the key (length, other characters) is checked: stored entries rely on it.
Result<void> checkRawStorageKeyFormat(std::string_view rawStorageKey);

}  // namespace voxil::quvo_password

#endif  // VOXIL_QUVO_PASSWORD_PLUGIN_PASSWORD_H_
