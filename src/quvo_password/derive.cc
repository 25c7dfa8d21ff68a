/*
 * Derives, from a password, the secret that files a backup with the key-storage service and the
 * key that encrypts it. Both paths normalize the password and a label of the form
 * "head|appId|userId", then run Scrypt. deriveSecret uses the label alone as salt and writes the
 * 64 output bytes as hex. deriveKey puts the caller's salt bytes, unnormalized, before the label.
 */
#include "quvo_password/derive.h"

#include <openssl/evp.h>

#include "utils/normalize.h"

namespace voxil::quvo_password {
namespace {

// These cost settings fix every derived value, so changing any of them changes every secret and
// key. Working memory is 128 * 8 * 16384 = 16 MiB, and kMaxMem allows twice that.
constexpr uint64_t kN = 16384;
constexpr uint64_t kR = 8;
constexpr uint64_t kP = 1;
// 128 * r * N bytes of working memory, plus room for OpenSSL's own bookkeeping.
constexpr uint64_t kMaxMem = uint64_t{256} * kR * kN;

// The reserve covers the three parts plus the two "|" separators. The whole label is normalized,
// ids included.
SecretString Label(std::string_view head, std::string_view appId, std::string_view userId) {
  std::string label;
  label.reserve(head.size() + appId.size() + userId.size() + 2);
  label.append(head).append("|").append(appId).append("|").append(userId);
  return utils::NormalizeString(label);
}

}  // namespace

Result<SecureBytes> Scrypt(ByteView password, ByteView salt) {
  SecureBytes out(kScryptLen);
  // OpenSSL refuses a null pointer even with a zero length.
  static const uint8_t kEmpty = 0;
  // Only the pointer is replaced; the length stays zero, so kEmpty is never read.
  const uint8_t* pass = password.empty() ? &kEmpty : password.data();
  const uint8_t* s = salt.empty() ? &kEmpty : salt.data();
  if (EVP_PBE_scrypt(reinterpret_cast<const char*>(pass), password.size(), s, salt.size(), kN, kR,
                     kP, kMaxMem, out.data(), out.size()) != 1) {
    // On failure nothing derived is returned.
    return Error::Plain("scrypt key derivation failed");
  }
  return out;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of every caller
Result<SecretString> deriveSecret(std::string_view appId, std::string_view userId,
                                  std::string_view password) {
  const SecretString salt = Label(kSecretLabel, appId, userId);
  const SecretString normalized = utils::NormalizeString(password);
  VOXIL_ASSIGN_OR_RETURN(SecureBytes derived,
                         Scrypt(AsBytes(normalized.view()), AsBytes(salt.view())));
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7", so 64 bytes give
  // 128 characters.
  SecretString secret(derived.size() * 2, '\0');
  for (size_t i = 0; i < derived.size(); ++i) {
    secret[2 * i] = kHex[derived[i] >> 4];
    secret[2 * i + 1] = kHex[derived[i] & 0x0f];
  }
  return secret;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<SecureBytes> deriveKey(std::string_view appId, std::string_view userId,
                              std::string_view password, ByteView salt) {
  const SecretString label = Label(kKeyLabel, appId, userId);
  // The caller's salt comes first and is copied byte for byte, then the normalized label.
  Bytes fullSalt;
  fullSalt.reserve(salt.size() + label.size());
  fullSalt.insert(fullSalt.end(), salt.begin(), salt.end());
  fullSalt.insert(fullSalt.end(), label.begin(), label.end());
  const SecretString normalized = utils::NormalizeString(password);
  VOXIL_ASSIGN_OR_RETURN(SecureBytes key, Scrypt(AsBytes(normalized.view()), fullSalt));
  return key;
}

}  // namespace voxil::quvo_password
