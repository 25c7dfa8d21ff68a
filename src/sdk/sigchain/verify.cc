#include "sdk/sigchain/verify.h"

#include <openssl/sha.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "utils/base64.h"
#include "utils/error.h"

namespace voxil::sdk::sigchain {
namespace {

// Wide enough that no difference or sum of two 64-bit instants overflows.
using Wide = __int128;

Error Fail(std::string_view code, SourceLocation where = SourceLocation::current()) {
  return Error::Code(std::string(code)).Wrap(where);
}

// The codes of one use of the key search.
struct KeySearchCodes {
  std::string_view notBase64;
  std::string_view undecodable;
  std::string_view missing;
};
constexpr KeySearchCodes kCreateCodes = {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_CREATE_2",
                                         "INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_CREATE_1",
                                         "INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_CREATE"};
constexpr KeySearchCodes kRenewCodes = {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_RENEW_2",
                                        "INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_RENEW_1",
                                        "INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_RENEW"};

// Public keys met in chains, by their hash (standard base64 of the SHA-256 of their DER).
// The same chains are verified again at every refresh of a contact: a key already parsed is
// taken from here with its verification context and arithmetic already set up. Only keys
// that parsed are kept; the hash names the exact bytes, so a hit is the key those bytes
// encode. Bounded: when full it starts again empty (keys in use stay alive with their users).
class ParsedKeys {
 public:
  static ParsedKeys& Shared() {
    static ParsedKeys* cache = new ParsedKeys();  // never destroyed: used until exit
    return *cache;
  }

  std::shared_ptr<const asymkey::PublicKey> Find(std::string_view hash) {
    std::lock_guard lock(mu_);
    auto it = keys_.find(hash);
    return it == keys_.end() ? nullptr : it->second;
  }

  void Add(std::string_view hash, std::shared_ptr<const asymkey::PublicKey> key) {
    std::lock_guard lock(mu_);
    if (keys_.size() >= kMaxKeys) keys_.clear();
    keys_.emplace(std::string(hash), std::move(key));
  }

  void Clear() {
    std::lock_guard lock(mu_);
    keys_.clear();
  }

 private:
  static constexpr size_t kMaxKeys = 4096;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const asymkey::PublicKey>, std::less<>> keys_;
};

// The first extras entry whose key hash is `wantedHash`, parsed. Entries are hashed as
// decoded bytes, so only the matching one pays for a key parse; an entry that is not base64
// fails at once, even before a later match.
Result<std::shared_ptr<const asymkey::PublicKey>> FindKey(const Extras& extras,
                                                          std::string_view wantedHash,
                                                          const KeySearchCodes& codes) {
  for (const std::string& entry : extras.PublicKeys) {
    Result<Bytes> der = utils::Base64Decode(entry);
    if (!der.ok()) return Fail(codes.notBase64);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(der->data(), der->size(), digest);
    char hash[utils::Base64EncodedLen(SHA256_DIGEST_LENGTH)];
    utils::Base64EncodeTo(ByteView(digest, sizeof digest), hash);
    if (std::string_view(hash, sizeof hash) != wantedHash) continue;
    if (auto known = ParsedKeys::Shared().Find(wantedHash)) return known;
    Result<std::shared_ptr<const asymkey::PublicKey>> key = asymkey::PublicKeyDecode(*der);
    if (!key.ok()) return Fail(codes.undecodable);
    ParsedKeys::Shared().Add(wantedHash, *key);
    return std::move(key).value();
  }
  return Fail(codes.missing);
}

// One pass over the chain; the state is what the blocks so far established.
class Verifier {
 public:
  Verifier(bool strictExpiry, int64_t nowSeconds)
      : strictExpiry_(strictExpiry), nowSeconds_(nowSeconds) {}

  Result<void> Check(const Block& block, int64_t index);

  CheckSigchainTransactionsResult TakeResult() && { return std::move(result_); }

 private:
  Result<void> CheckCreation(const Block& block);
  Result<void> CheckSigner(const Transaction& tx, const std::string& hash, const Bytes& signature,
                           const std::string& signatureText);

  const bool strictExpiry_;
  const int64_t nowSeconds_;
  CheckSigchainTransactionsResult result_;
  std::string previousHash_;
  int64_t previousCreatedAt_ = 0;
};

Result<void> Verifier::Check(const Block& block, int64_t index) {
  const Transaction& tx = block.Transaction;
  const Operation& op = tx.Operation;
  const std::optional<SigchainDevice>& device = op.Device;

  Result<std::string> computed = tx.Hash();
  if (!computed.ok()) return Fail("INVALID_SIGCHAIN_TRANSACTION_HASH_MALFORMED");
  std::string& hash = *computed;
  if (block.Signature.Hash != hash) return Fail("SIGCHAIN_TRANSACTION_INVALID_HASH");
  if (block.Signature.Protocol != kSignatureProtocol) {
    return Fail("SIGCHAIN_TRANSACTION_INVALID_PROTOCOL");
  }
  Result<Bytes> signature = utils::Base64Decode(block.Signature.SignatureString);
  if (!signature.ok()) return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_MALFORMED");

  if (tx.Position != index) return Fail("INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION");
  if (tx.PreviousHash != previousHash_) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH");
  }
  if (Wide(tx.CreatedAt) < Wide(previousCreatedAt_) - kMaxCreatedBackwardsSeconds) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER");
  }
  if (index == 0) {
    // A chain starts with a device that signs its own creation.
    if (op.Type != kTypeCreation) return Fail("INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_TYPE");
    if (!device) return Fail("INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE");
    if (device->Id != tx.Signer.DeviceId) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_AUTOSIGN");
    }
  }
  if (Wide(tx.CreatedAt) > Wide(nowSeconds_) + kMaxCreatedInFutureSeconds) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE");
  }

  const bool isRenewal = op.Type == kTypeRenewal;
  const bool isRevocation = op.Type == kTypeRevocation;
  const bool isMembers = op.Type == kTypeMembers;
  const bool isServerRemove = op.Type == kTypeServerRemoveMembers;
  auto& keys = result_.KnownKeys;

  if (op.Type == kTypeCreation) {
    VOXIL_TRY(CheckCreation(block));
  } else if (isRenewal) {
    if (!device) return Fail("INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE");
    // An unsigned renewal from the service stops here, before the signer checks.
    if (tx.Signer.User != kSignerSelf) return Fail("INVALID_SIGCHAIN_TRANSACTION_RENEW_SELF");
    if (keys.find(device->Id) == keys.end()) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_RENEW_NOT_EXISTING");
    }
    // A device renews only its own keys, signing with its old key.
    if (device->Id != tx.Signer.DeviceId)
      return Fail("INVALID_SIGCHAIN_TRANSACTION_RENEW_SAME_KEY");
    if (tx.CreatedAt > tx.ExpireAt) return Fail("INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_RENEW");
    if (Wide(tx.ExpireAt) - tx.CreatedAt > kMaxExpireSpanSeconds) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_RENEW");
    }
  } else if (isRevocation) {
    if (!device) return Fail("INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE");
    auto it = keys.find(device->Id);
    if (it == keys.end()) return Fail("INVALID_SIGCHAIN_TRANSACTION_REVOKE_NOT_EXISTING");
    if (it->second.Revoked) return Fail("INVALID_SIGCHAIN_TRANSACTION_REVOKE_ALREADY_REVOKED");
    if (tx.ExpireAt != 0) return Fail("INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION");
  }

  if (isServerRemove) {
    // Same code as a revocation's: both are service blocks without expiry.
    if (tx.ExpireAt != 0) return Fail("INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION");
    if (!op.Members || op.Members->empty()) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_SERVER_REMOVE_EMPTY");
    }
  } else if (!isMembers && op.Members) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_MEMBERS");
  }

  if (isMembers) {
    if (tx.ExpireAt != 0) return Fail("INVALID_SIGCHAIN_TRANSACTION_MEMBERS_EXPIRATION");
    if (device) {
      if (!device->Id.empty()) return Fail("INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_DEVICE");
      if (!device->EncryptionPublicKeyHash.empty()) {
        return Fail("INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_ENCRYPTION_KEY");
      }
      if (!device->SigningPublicKeyHash.empty()) {
        return Fail("INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_SIGNING_KEY");
      }
    }
    // Members not listed stay: the known members are the union of all lists.
    if (op.Members) result_.KnownMembers.insert(op.Members->begin(), op.Members->end());
  }

  if (isServerRemove) {
    // One at a time, so a user named twice fails on the second.
    for (const std::string& member : *op.Members) {
      if (result_.KnownMembers.erase(member) == 0) {
        return Fail("INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_USER_TO_REMOVE");
      }
    }
  }

  VOXIL_TRY(CheckSigner(tx, hash, *signature, block.Signature.SignatureString));

  if (isRevocation) {
    keys.find(device->Id)->second.Revoked = true;
  } else if (isRenewal) {
    Result<std::shared_ptr<const asymkey::PublicKey>> key =
        FindKey(block.Extras, device->SigningPublicKeyHash, kRenewCodes);
    if (!key.ok()) return std::move(key).error();
    keys[device->Id] = Key{std::move(key).value(), device->EncryptionPublicKeyHash,
                           device->SigningPublicKeyHash, false, tx.ExpireAt};
  }

  if (device && !device->Id.empty()) {
    auto it = keys.find(device->Id);
    if (it == keys.end()) return Fail("INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_DEVICE");
    if (it->second.SigningKeyHash != device->SigningPublicKeyHash) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_WRONG_KEY_HASH");
    }
  }

  previousHash_ = std::move(hash);
  previousCreatedAt_ = tx.CreatedAt;
  return Ok();
}

Result<void> Verifier::CheckCreation(const Block& block) {
  const Transaction& tx = block.Transaction;
  const std::optional<SigchainDevice>& device = tx.Operation.Device;
  if (!device) return Fail("INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE");
  if (tx.Signer.User != kSignerSelf) return Fail("INVALID_SIGCHAIN_TRANSACTION_CREATE_SELF");
  auto& keys = result_.KnownKeys;
  if (keys.find(device->Id) != keys.end()) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_CREATE_EXISTING");
  }
  // After the first block, a device is created by an existing one.
  if (tx.Position > 0 && device->Id == tx.Signer.DeviceId) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_CREATE_SIGNER");
  }
  if (tx.CreatedAt > tx.ExpireAt) return Fail("INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_CREATE");
  if (Wide(tx.ExpireAt) - tx.CreatedAt > kMaxExpireSpanSeconds) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_CREATE");
  }
  Result<std::shared_ptr<const asymkey::PublicKey>> key =
      FindKey(block.Extras, device->SigningPublicKeyHash, kCreateCodes);
  if (!key.ok()) return std::move(key).error();
  // Registered before the signer check, so a first block verifies with the key it brings.
  keys.emplace(device->Id, Key{std::move(key).value(), device->EncryptionPublicKeyHash,
                               device->SigningPublicKeyHash, false, tx.ExpireAt});
  return Ok();
}

Result<void> Verifier::CheckSigner(const Transaction& tx, const std::string& hash,
                                   const Bytes& signature, const std::string& signatureText) {
  const Type& type = tx.Operation.Type;
  if (tx.Signer.User == kSignerSelf) {
    auto it = result_.KnownKeys.find(tx.Signer.DeviceId);
    if (it == result_.KnownKeys.end()) return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNER_UNKNOWN");
    const Key& key = it->second;
    if (key.Revoked) return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNER_REVOKED");
    // An expired device may still renew its own keys, unless expiry is strict.
    if (tx.CreatedAt > key.ExpireAt && (strictExpiry_ || type != kTypeRenewal)) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED");
    }
    if (!key.SigningKey->Verify(AsBytes(hash), signature).ok()) {
      return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID");
    }
    return Ok();
  }
  // A block written by the service: it may only revoke or remove, and carries no signature.
  if (type != kTypeRevocation && type != kTypeServerRemoveMembers) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_UNSIGNED_NOT_REVOKE");
  }
  if (!signatureText.empty() || !tx.Signer.DeviceId.empty()) {
    return Fail("INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF");
  }
  return Ok();
}

}  // namespace

Result<CheckSigchainTransactionsResult> CheckSigchainTransactions(
    std::span<const std::shared_ptr<const Block>> blocks, bool strictExpiry,
    std::chrono::system_clock::time_point now) {
  const int64_t nowSeconds =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  Verifier verifier(strictExpiry, nowSeconds);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] == nullptr) return Fail("INVALID_SIGCHAIN_TRANSACTION_MISSING_BLOCK");
    VOXIL_TRY(verifier.Check(*blocks[i], static_cast<int64_t>(i)));
  }
  return std::move(verifier).TakeResult();
}

void ClearParsedKeyCacheForTesting() { ParsedKeys::Shared().Clear(); }

}  // namespace voxil::sdk::sigchain
