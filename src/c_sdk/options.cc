/*
 * Turns C option texts into the database choice and the pre-generated key pair, each returned as
 * an optional inside a Result: nullopt means the caller asked for neither, and an error stops the
 * entry point before any library operation runs.
 */
#include "c_sdk/options.h"

#include "c_sdk/convert.h"
#include "c_sdk/errors.h"
#include "utils/base64.h"

namespace voxil::c_sdk {

Result<std::optional<FileDatabaseChoice>> chooseDatabase(const char* dbPath, const char* keyB64) {
  if (dbPath == nullptr || dbPath[0] == '\0') return std::optional<FileDatabaseChoice>();
  if (keyB64 == nullptr || keyB64[0] == '\0') return ErrorFileDbRequiresEncKeyC.Wrap();
  VOXIL_ASSIGN_OR_RETURN(Bytes encoded, utils::Base64DecodeString(keyB64));
  auto key = symmetric_key::SymKey::Decode(encoded);
  WipeMemory(encoded.data(), encoded.size());  // the database key: no copy outlives the call
  // The result is checked only after the wipe, so a failed decode also leaves no plain copy of the
  // key bytes behind.
  if (!key.ok()) return std::move(key).error().Wrap();
  return std::optional<FileDatabaseChoice>(FileDatabaseChoice{dbPath, std::move(key).value()});
}

Result<std::optional<PreGeneratedKeyPair>> getPreGeneratedKeys(const char* encryptionKey,
                                                               const char* signingKey) {
  if (encryptionKey == nullptr && signingKey == nullptr) {
    return std::optional<PreGeneratedKeyPair>();
  }
  if (encryptionKey == nullptr || signingKey == nullptr) return ErrorInvalidPregeneratedKey.Wrap();
  // Both texts are non-null here; an empty text beside a non-empty one falls through and fails in
  // PrivateKeyFromB64.
  if (encryptionKey[0] == '\0' && signingKey[0] == '\0') {
    return std::optional<PreGeneratedKeyPair>();
  }
  PreGeneratedKeyPair keys;
  VOXIL_ASSIGN_OR_RETURN(keys.EncryptionKey, asymkey::PrivateKeyFromB64(encryptionKey));
  VOXIL_ASSIGN_OR_RETURN(keys.SigningKey, asymkey::PrivateKeyFromB64(signingKey));
  return std::optional<PreGeneratedKeyPair>(std::move(keys));
}

}  // namespace voxil::c_sdk
