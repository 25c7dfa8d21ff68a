// Making a new signed block from the request of an account, device or group operation.
#ifndef VOXIL_SDK_SIGCHAIN_CREATE_H_
#define VOXIL_SDK_SIGCHAIN_CREATE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asymkey/private_key.h"
#include "asymkey/public_key.h"
#include "sdk/sigchain/sigchain.h"
#include "utils/result.h"

namespace voxil::sdk::sigchain {

// The request for a new block. The caller computes `Position` and `PreviousHash` from the
// chain it extends; this component looks at no chain. Not a wire record: it holds the
// signer's private key and has no JSON form.
struct CreateSigchainTransactionOptions {
  Type OperationType;
  // The device's public keys; both required for every type but "members", which uses neither.
  std::shared_ptr<const asymkey::PublicKey> EncryptionKey;
  std::shared_ptr<const asymkey::PublicKey> SigningKey;
  std::optional<std::vector<std::string>> Members;  // "members" only
  std::string DeviceId;                             // the device the operation concerns
  std::string SignerDeviceId;
  // Validity span of the device keys; zero means 1825 days. Not otherwise checked: a
  // negative span gives an expiry before the creation, which verification rejects.
  std::chrono::nanoseconds ExpireAfter{0};
  std::shared_ptr<const asymkey::PrivateKey> SignerPrivateKey;
  int64_t Position = 0;
  std::string PreviousHash;  // empty at position 0
};

// The expiry span used when the request gives none: 1825 days.
inline constexpr int64_t kDefaultExpireAfterSeconds = 157'680'000;

// A new block signed with `options.SignerPrivateKey`, created at the current time (read
// once). Its extras hold the operation's new signing key (when one is given), which is the
// signer's key only for a self-signed creation. On failure no block is returned.
Result<std::shared_ptr<Block>> CreateSigchainTransaction(
    const CreateSigchainTransactionOptions& options);

// The same, created at `now`.
Result<std::shared_ptr<Block>> CreateSigchainTransaction(
    const CreateSigchainTransactionOptions& options, std::chrono::system_clock::time_point now);

}  // namespace voxil::sdk::sigchain

#endif  // VOXIL_SDK_SIGCHAIN_CREATE_H_
