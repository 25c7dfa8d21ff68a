/*
 * Turns a symmetric key into a token by encrypting its encoding with a device's RSA public key and
 * base64-encoding the result. It opens tokens with the private keys of a current device or a
 * group, taking the named key when the token gives a hash and otherwise trying each key in turn.
 * The clear bytes are then decoded back into a SymKey.
 */
#include "sdk/tokens.h"

#include <utility>

#include "sdk/errors.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::sdk {

Result<std::string> makeToken(const symmetric_key::SymKey& key,
                              const asymkey::PublicKey& devicePublicKey) {
  SecureBytes encoded = key.Encode();
  VOXIL_ASSIGN_OR_RETURN(Bytes sealed, devicePublicKey.Encrypt(encoded));
  return utils::Base64Encode(sealed);
}

Result<encryptedMessageKey> makeEncryptedMessageKey(const symmetric_key::SymKey& key,
                                                    const device& recipient) {
  // A device without an encryption key is refused before any encryption, and the message names the
  // device id.
  if (!recipient.EncryptionKey) {
    return Error::Plain("device " + recipient.Id + " has no encryption key").Wrap();
  }
  VOXIL_ASSIGN_OR_RETURN(std::string token, makeToken(key, *recipient.EncryptionKey));
  return encryptedMessageKey{recipient.Id, recipient.EncryptionKey->GetHash(), std::move(token)};
}

Result<SymKeyPtr> decryptMessageKey(const tokenRetrieved& token, const privateDevice& owner) {
  std::vector<PrivateKeyPtr> keys = owner.getEncryptionKeys();
  // Converting from the id alphabet first lets both token forms go through one standard base64
  // decode.
  VOXIL_ASSIGN_OR_RETURN(Bytes sealed, utils::Base64Decode(utils::S64toB64(token.Token)));

  SecureBytes clear;
  if (!token.CreatedForKeyHash.empty()) {
    const asymkey::PrivateKey* named = nullptr;
    for (const PrivateKeyPtr& k : keys) {
      // Null keys are skipped, and the first key whose public hash matches is the only one tried.
      // Its Decrypt error is returned unchanged.
      if (k && k->Public()->GetHash() == token.CreatedForKeyHash) {
        named = k.get();
        break;
      }
    }
    if (named == nullptr) return ErrorSessionCannotDecryptEncMK.Wrap();
    VOXIL_ASSIGN_OR_RETURN(clear, named->Decrypt(sealed));
  } else {
    bool opened = false;
    for (const PrivateKeyPtr& k : keys) {
      if (!k) continue;
      // Failures of single keys are dropped. Only when no key opens the token, including when
      // there are no keys, is ErrorSessionCannotDecryptEncMK returned.
      Result<SecureBytes> attempt = k->Decrypt(sealed);
      if (attempt.ok()) {
        clear = std::move(attempt).value();
        opened = true;
        break;
      }
    }
    if (!opened) return ErrorSessionCannotDecryptEncMK.Wrap();
  }
  // Decode checks the clear length, so any text that is not exactly 64 bytes fails here.
  VOXIL_ASSIGN_OR_RETURN(SymKeyPtr key, symmetric_key::SymKey::Decode(clear));
  return key;
}

}  // namespace voxil::sdk
