// Session-key copies ("tokens"): a symmetric key that several devices share reaches each of
// them encrypted with that device's RSA encryption public key.
//
// A token is the standard padded base64 of PublicKey::Encrypt over the key's 64-byte encoding
// (HMAC key, then AES key). A reader also accepts the 22-character id alphabet ("%" for "/",
// no padding).
#ifndef VOXIL_SDK_TOKENS_H_
#define VOXIL_SDK_TOKENS_H_

#include <memory>
#include <string>

#include "asymkey/public_key.h"
#include "sdk/api_records.h"
#include "sdk/stored_records.h"
#include "symmetric_key/sym_key.h"
#include "utils/result.h"

namespace voxil::sdk {

using SymKeyPtr = std::shared_ptr<const symmetric_key::SymKey>;

// The token of `key` for the device whose encryption public key is `devicePublicKey`.
Result<std::string> makeToken(const symmetric_key::SymKey& key,
                              const asymkey::PublicKey& devicePublicKey);

// The copy of `key` for `recipient`, as session requests carry it: the device id, the hash of
// its encryption key and the token. A device without an encryption key is refused.
Result<encryptedMessageKey> makeEncryptedMessageKey(const symmetric_key::SymKey& key,
                                                    const device& recipient);

// Opens `token` with the private encryption keys of `owner` (the current device or a group).
// When the token names a key hash, only the first key with that hash is tried, and its
// decryption error comes back as it is; no key with that hash, no key opening an unnamed
// token, or no key at all: ErrorSessionCannotDecryptEncMK. A clear text that is not exactly
// 64 bytes fails with "can't decode SymKey, invalid length"; a text that is not base64 with
// the base64 decoder's error.
Result<SymKeyPtr> decryptMessageKey(const tokenRetrieved& token, const privateDevice& owner);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_TOKENS_H_
