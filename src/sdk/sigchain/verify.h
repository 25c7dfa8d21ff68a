// Verification of a whole signature chain, block by block from position 0.
//
// Every failure is a code error (`Error::Code`) whose message is the code of the first
// failing check, wrapped with the call stack. Besides the fixed codes of the checks, cases
// that the rules cannot judge fail with these codes:
//   "INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE": a first block, or a "creation",
//       "renewal" or "revocation" block, without a device record;
//   "INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_DEVICE": a block whose device id (non-empty) is
//       not a known device once the block's effects are applied (possible only for
//       "server-remove-members" and unknown types);
//   "INVALID_SIGCHAIN_TRANSACTION_MISSING_BLOCK": a null entry in the list.
// A "members" block without a member list adds no member; a "server-remove-members" block
// without one fails like an empty list ("INVALID_SIGCHAIN_TRANSACTION_SERVER_REMOVE_EMPTY").
#ifndef VOXIL_SDK_SIGCHAIN_VERIFY_H_
#define VOXIL_SDK_SIGCHAIN_VERIFY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "asymkey/public_key.h"
#include "sdk/sigchain/sigchain.h"
#include "utils/result.h"

namespace voxil::sdk::sigchain {

// What the chain says about one device.
struct Key {
  std::shared_ptr<const asymkey::PublicKey> SigningKey;  // current key, from the block's extras
  std::string EncryptionKeyHash;  // the device's hashes in the block that set the key
  std::string SigningKeyHash;
  bool Revoked = false;
  int64_t ExpireAt = 0;  // of the block that set the key
};

struct CheckSigchainTransactionsResult {
  // User ids added by "members" blocks and not removed by "server-remove-members" blocks.
  std::set<std::string> KnownMembers;
  // Every device created in the chain with its latest key; revoked devices stay, marked.
  std::map<std::string, Key> KnownKeys;
};

// How far a block may go back in time from its predecessor, and lie in the future.
inline constexpr int64_t kMaxCreatedBackwardsSeconds = 7200;
inline constexpr int64_t kMaxCreatedInFutureSeconds = 3600;
// The longest validity span of a device key: 1825 days.
inline constexpr int64_t kMaxExpireSpanSeconds = 157'680'000;

// Verifies `blocks`, a whole chain from position 0, against the clock reading `now`.
// `strictExpiry` false lets an expired device still renew its own keys. An empty list
// verifies with an empty result. The blocks are only read.
Result<CheckSigchainTransactionsResult> CheckSigchainTransactions(
    std::span<const std::shared_ptr<const Block>> blocks, bool strictExpiry,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Empties the process-wide cache of the public keys CheckSigchainTransactions has parsed, so
// that the next verification parses every key it meets again and sets its verification up
// afresh, as the first verification in a process does. For benchmarks and tests of such a
// cold verification; keys held by earlier results stay valid.
void ClearParsedKeyCacheForTesting();

}  // namespace voxil::sdk::sigchain

#endif  // VOXIL_SDK_SIGCHAIN_VERIFY_H_
