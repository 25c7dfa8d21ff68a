/*
 * Backs an identity up on the key-storage service and reads it back. A save seals the identity
 * with a SymKey into a base64 blob and pushes it under a storage secret. A retrieval searches by
 * that secret, then decodes and opens the blob. In password mode the secret and the key are both
 * derived from appId, userId and password, and the key also from a fresh salt stored ahead of the
 * ciphertext. In raw-keys mode the caller supplies both. ChangeIdentityPassword chains one
 * password retrieval with two password saves.
 */
#include "quvo_password/plugin_password.h"

#include <optional>
#include <utility>

#include "quvo_password/derive.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"
#include "utils/normalize.h"
#include "utils/random.h"
#include "utils/side_by_side.h"

namespace voxil::quvo_password {
namespace {

using symmetric_key::SymKey;

// Compared byte for byte with the raw body of a failed search. Only this exact text, together with
// status 404, is read as "no entry under this secret".
constexpr std::string_view kNotFoundBody = R"({"model":"StrictUser"})";

// Trace level lets every line the client logs, request traces included, reach the writer.
voxil::Logger MakeLogger(Logger::Writer writer) {
  Logger::Options options;
  options.level = LogLevel::kTrace;
  options.writer = std::move(writer);
  return voxil::Logger(std::move(options));
}

// The blob of an entry as stored bytes: base64 with padding, line ends inside skipped.
Result<Bytes> DecodeBlob(std::string_view dataB64) {
  Result<Bytes> blob = utils::Base64DecodeSkippingLineEnds(dataB64);
  // Both decode failures are plain errors rather than registered ones, so callers can tell them
  // apart only by this text prefix.
  if (!blob.ok()) return Error::Plain("cannot unb64 returned value: " + blob.error().Text());
  return blob;
}

Result<Bytes> DecryptBlob(const SymKey& key, ByteView ciphertext) {
  Result<Bytes> clear = key.Decrypt(ciphertext);
  if (!clear.ok()) return Error::Plain("cannot decrypt returned value: " + clear.error().Text());
  // An empty clear text is how an entry retired by ChangeIdentityPassword reads back, so it
  // becomes the not-found error in both modes.
  if (clear->empty()) return ErrorCannotFindIdentity.Wrap();
  return clear;
}

// base64(prefix | ciphertext of identity).
Result<std::string> SealBlob(const SymKey& key, ByteView prefix, ByteView identity) {
  // The buffer is sized once for prefix and ciphertext, so the encryption writes straight behind
  // the prefix. For example, a 32-byte salt and an n-byte identity give 32 + CiphertextLen(n)
  // bytes, and an empty prefix leaves the ciphertext alone.
  Bytes blob(prefix.size() + SymKey::CiphertextLen(identity.size()));
  std::copy(prefix.begin(), prefix.end(), blob.begin());
  const ByteView pieces[] = {identity};
  VOXIL_TRY(key.EncryptTo(pieces, std::span<uint8_t>(blob).subspan(prefix.size())));
  return utils::Base64Encode(blob);
}

}  // namespace

PluginPassword::PluginPassword(std::string_view serviceURL, std::string appId,
                               Logger::Writer logWriter)
    : appId_(std::move(appId)), logger_(MakeLogger(std::move(logWriter))) {
  // The client is assigned in the body, not the initializer list. logger_ is declared after this
  // pointer, so it is only built by this point, and With needs it to derive the component logger.
  quvoPasswordApiClient_ = std::make_unique<apiClient>(
      api_helper::NewApiClient(std::string(serviceURL), {{"X-VOXIL-APPID", appId_}},
                               logger_.With("component", "quvoPasswordApiClient")));
}

std::shared_ptr<PluginPassword> NewPluginPassword(std::string_view serviceURL, std::string appId) {
  return std::make_shared<PluginPassword>(serviceURL, std::move(appId));
}

// Returns Ok at the first character inside the set and fails only when none is found. For example,
// "---" fails while " - 7 - " passes at "7". The cast to unsigned char keeps the UTF-8 bytes of
// non-ASCII letters above every range.
Result<void> checkRawStorageKeyFormat(std::string_view rawStorageKey) {
  for (char ch : rawStorageKey) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '+' || c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= '=' && c <= '_') ||
        (c >= 'a' && c <= 'z')) {
      return Ok();
    }
  }
  return ErrorInvalidRawStorageKeyFormat.Wrap();
}

Result<void> PluginPassword::SaveIdentityFromPassword(std::string_view userId,
                                                      std::string_view password,
                                                      ByteView identity) {
  if (password.empty()) return ErrorSaveIdentityPasswordNoPassword.Wrap();
  // A new salt is drawn on every save, so a repeated save stores a new blob. The secret does not
  // use the salt, so it stays the same.
  VOXIL_ASSIGN_OR_RETURN(Bytes salt, utils::GenerateRandomBytes(kSaltLen));

  // The two derivations are independent and each takes tens of milliseconds.
  std::optional<Result<SecretString>> secret;
  std::optional<Result<SecureBytes>> keyBytes;
  // Each lambda fills only its own optional. Both are read after RunSideBySide has returned and
  // its own failure has been handled.
  VOXIL_TRY(
      utils::RunSideBySide([&] { secret.emplace(deriveSecret(appId_, userId, password)); },
                           [&] { keyBytes.emplace(deriveKey(appId_, userId, password, salt)); }));
  VOXIL_TRY(*secret);
  VOXIL_TRY(*keyBytes);

  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(**keyBytes));
  VOXIL_ASSIGN_OR_RETURN(std::string blob, SealBlob(*key, salt, identity));
  VOXIL_TRY(quvoPasswordApiClient_->push(appId_, userId, blob, **secret));
  return Ok();
}

// The order of the C entry points. NOLINTBEGIN(bugprone-easily-swappable-parameters)
Result<void> PluginPassword::SaveIdentityFromRawKeys(std::string_view userId,
                                                     std::string_view rawStorageKey,
                                                     ByteView rawEncryptionKey, ByteView identity) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  VOXIL_TRY(checkRawStorageKeyFormat(rawStorageKey));
  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(rawEncryptionKey));
  // Raw-keys blobs carry no salt, so an empty prefix is passed.
  VOXIL_ASSIGN_OR_RETURN(std::string blob, SealBlob(*key, {}, identity));
  VOXIL_TRY(quvoPasswordApiClient_->push(appId_, userId, blob, rawStorageKey));
  return Ok();
}

Result<Bytes> PluginPassword::RetrieveIdentityFromPassword(std::string_view userId,
                                                           std::string_view password) {
  if (password.empty()) return ErrorRetrieveIdentityPasswordNoPassword.Wrap();
  // Only the secret can be derived before the search. The key needs the stored salt, so its
  // derivation waits for the blob.
  VOXIL_ASSIGN_OR_RETURN(SecretString secret, deriveSecret(appId_, userId, password));

  Result<searchResponse> found = quvoPasswordApiClient_->search(appId_, userId, secret);
  if (!found.ok()) {
    const APIError* api = found.error().AsAPIError();
    if (api != nullptr && api->Status == 404 && api->Raw == kNotFoundBody) {
      return ErrorCannotFindIdentity.Wrap();
    }
    return found.error().Wrap();
  }

  VOXIL_ASSIGN_OR_RETURN(Bytes blob, DecodeBlob(found->EncryptedDataB64));
  // Checked before slicing, so a 31-byte or empty blob is never read past its end.
  if (blob.size() < kSaltLen) {
    return Error::Plain("cannot decrypt returned value: the blob is shorter than its salt");
  }
  // For a blob of 32 + m bytes, the first 32 are the salt and the last m are the ciphertext given
  // to DecryptBlob.
  const ByteView salt(blob.data(), kSaltLen);
  const ByteView ciphertext = ByteView(blob).subspan(kSaltLen);
  VOXIL_ASSIGN_OR_RETURN(SecureBytes keyBytes, deriveKey(appId_, userId, password, salt));
  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(keyBytes));
  VOXIL_ASSIGN_OR_RETURN(Bytes identity, DecryptBlob(*key, ciphertext));
  return identity;
}

Result<Bytes> PluginPassword::RetrieveIdentityFromRawKeys(std::string_view userId,
                                                          std::string_view rawStorageKey,
                                                          ByteView rawEncryptionKey) {
  VOXIL_TRY(checkRawStorageKeyFormat(rawStorageKey));
  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(rawEncryptionKey));
  // No 404 is mapped here, unlike password mode.
  VOXIL_ASSIGN_OR_RETURN(searchResponse found,
                         quvoPasswordApiClient_->search(appId_, userId, rawStorageKey));
  // The whole blob is ciphertext; there is no salt to strip.
  VOXIL_ASSIGN_OR_RETURN(Bytes blob, DecodeBlob(found.EncryptedDataB64));
  VOXIL_ASSIGN_OR_RETURN(Bytes identity, DecryptBlob(*key, blob));
  return identity;
}

Result<void> PluginPassword::ChangeIdentityPassword(std::string_view userId,
                                                    std::string_view currentPassword,
                                                    std::string_view newPassword) {
  // The current password is checked first, so a call with two empty passwords reports the current
  // one.
  if (currentPassword.empty()) return ErrorChangeIdentityNoPassword.Wrap();
  if (newPassword.empty()) return ErrorChangeIdentityNoNewPassword.Wrap();
  // Byte-different passwords with one NFKC form share a secret: "changing" between them would
  // save under that secret and then overwrite it with an empty identity.
  if (utils::NormalizeString(currentPassword) == utils::NormalizeString(newPassword)) {
    return ErrorChangeIdentitySamePassword.Wrap();
  }
  VOXIL_ASSIGN_OR_RETURN(Bytes identity, RetrieveIdentityFromPassword(userId, currentPassword));
  // The clear identity holds private keys: wiped however the steps below end.
  const ScopeGuard wipeIdentity([&identity] { WipeMemory(identity.data(), identity.size()); });
  VOXIL_TRY(SaveIdentityFromPassword(userId, newPassword, identity));
  // The old entry is retired by saving an empty identity, not by deleting it. DecryptBlob later
  // turns that empty clear text into ErrorCannotFindIdentity.
  VOXIL_TRY(SaveIdentityFromPassword(userId, currentPassword, {}));
  return Ok();
}

}  // namespace voxil::quvo_password
