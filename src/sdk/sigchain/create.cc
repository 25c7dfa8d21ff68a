/*
 * Builds one signed block from a request, using no chain state: the caller supplies the position
 * and previous hash. The clock is read once and converted to nanoseconds; the creation second and
 * the expiry second are both floored from that reading, so sub-second fractions combine before
 * rounding. The transaction is filled completely, hashed in canonical form, and that hash text is
 * signed. The result is a block carrying the hash, the signature and, when given, the operation's
 * signing key. Any failing check or step returns an error and no block.
 */
#include "sdk/sigchain/create.h"

namespace voxil::sdk::sigchain {
namespace {

// Floor division, so that instants before 1970 round down like whole Unix seconds do.
int64_t FloorDiv(int64_t a, int64_t b) {
  // Plain integer division truncates toward zero. Example: a = -1500000000 ns, b = 1e9 gives q =
  // -1; the remainder is nonzero and the signs differ, so the result is -2, the whole second
  // before the instant.
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Result<std::shared_ptr<Block>> CreateSigchainTransaction(
    const CreateSigchainTransactionOptions& options) {
  // The clock is read here and nowhere else, so both instants derive from one reading.
  return CreateSigchainTransaction(options, std::chrono::system_clock::now());
}

Result<std::shared_ptr<Block>> CreateSigchainTransaction(
    const CreateSigchainTransactionOptions& options, std::chrono::system_clock::time_point now) {
  if (options.SignerPrivateKey == nullptr) {
    return Error::Plain("CreateSigchainTransaction: no signer private key").Wrap();
  }
  // A members block carries a member list instead of a device, so it is the one type allowed to
  // omit both device keys.
  const bool isMembers = options.OperationType == kTypeMembers;
  if (!isMembers && (options.EncryptionKey == nullptr || options.SigningKey == nullptr)) {
    return Error::Plain(
               "CreateSigchainTransaction: the device's encryption and signing keys are required")
        .Wrap();
  }

  // Both instants derive from the one reading `now`.
  const int64_t nowNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  Transaction tx;
  tx.CreatedAt = FloorDiv(nowNanos, kNanosPerSecond);
  // These three types never expire. Every other type, including one this code does not know, gets
  // an expiry.
  if (options.OperationType == kTypeRevocation || isMembers ||
      options.OperationType == kTypeServerRemoveMembers) {
    tx.ExpireAt = 0;
  } else if (options.ExpireAfter.count() == 0) {
    // With the 1825-day default, a creation at 1700000000 expires at 1700000000 + 157680000.
    tx.ExpireAt = tx.CreatedAt + kDefaultExpireAfterSeconds;
  } else {
    int64_t expireNanos = 0;
    // The span is added in nanoseconds before flooring, so 0.7 s past a second plus 500 ms lands
    // in the next second. An int64 overflow, such as a span of nanoseconds::max, is refused.
    if (__builtin_add_overflow(nowNanos, options.ExpireAfter.count(), &expireNanos)) {
      return Error::Plain("CreateSigchainTransaction: ExpireAfter is out of range").Wrap();
    }
    tx.ExpireAt = FloorDiv(expireNanos, kNanosPerSecond);
  }

  tx.Operation.Type = options.OperationType;
  if (isMembers) {
    tx.Operation.Members = options.Members;
  } else {
    // Only the key hashes go into the transaction. The null check above guarantees both keys exist
    // here.
    tx.Operation.Device = SigchainDevice{options.DeviceId, options.EncryptionKey->GetHash(),
                                         options.SigningKey->GetHash()};
  }
  tx.Signer = {std::string(kSignerSelf), options.SignerDeviceId};
  tx.Position = options.Position;
  tx.PreviousHash = options.PreviousHash;

  // Every transaction field must be set before this point; a change after hashing would make the
  // stored hash disagree with the transaction.
  VOXIL_ASSIGN_OR_RETURN(std::string hash, tx.Hash());
  VOXIL_ASSIGN_OR_RETURN(std::string signature, SignHashText(*options.SignerPrivateKey, hash));

  auto block = std::make_shared<Block>();
  block->Transaction = std::move(tx);
  // The operation's new signing key, not the signer's: they coincide only for a
  // self-signed creation.
  if (options.SigningKey != nullptr)
    block->Extras.PublicKeys.push_back(options.SigningKey->ToB64());
  block->Signature = {std::string(kSignatureProtocol), std::move(hash), std::move(signature)};
  return block;
}

}  // namespace voxil::sdk::sigchain
