// The conversions of C options that can fail, run before any library operation: the choice
// of database made by an instance's options, and the pre-generated keys that five entry
// points take as two texts.
#ifndef VOXIL_C_SDK_OPTIONS_H_
#define VOXIL_C_SDK_OPTIONS_H_

#include <memory>
#include <optional>
#include <string>

#include "asymkey/private_key.h"
#include "symmetric_key/sym_key.h"
#include "utils/result.h"

namespace voxil::c_sdk {

// A file database: its directory and the key its files are encrypted with. Nothing is
// opened by choosing it.
struct FileDatabaseChoice {
  std::string DatabaseDir;
  std::shared_ptr<const symmetric_key::SymKey> EncryptionKey;
};

// The database an instance's C options select: none (nullopt) for the memory database, when
// `dbPath` is NULL or empty (the key text is then not read); otherwise a file database in
// `dbPath` under the 64-byte key whose standard base64 text (padded or not) is `keyB64`.
// Fails with ErrorFileDbRequiresEncKeyC when the key text is NULL or empty, with the base64
// decoder's error, or with "can't decode SymKey, invalid length".
Result<std::optional<FileDatabaseChoice>> chooseDatabase(const char* dbPath, const char* keyB64);

// Keys generated beforehand, used in place of new ones.
struct PreGeneratedKeyPair {
  std::shared_ptr<const asymkey::PrivateKey> EncryptionKey;
  std::shared_ptr<const asymkey::PrivateKey> SigningKey;
};

// The pre-generated keys given as two base64 PKCS#8 texts: none when both are NULL or both
// empty; ErrorInvalidPregeneratedKey when exactly one is NULL; otherwise both decoded, the
// encryption key first, the first failure returned as it is (an empty text beside a
// non-empty one fails there).
Result<std::optional<PreGeneratedKeyPair>> getPreGeneratedKeys(const char* encryptionKey,
                                                               const char* signingKey);

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_OPTIONS_H_
