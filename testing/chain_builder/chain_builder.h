// Builds signature chains for tests: users with devices, renewals, revocations, group
// chains with member lists, at fixed times, and blocks tampered with after signing.
//
// The builder enforces no rule: it writes what it is told, so a test can make any invalid
// chain as easily as a valid one. Blocks are signed as they are appended (1024-bit fixture
// keys keep that fast); editing a block afterwards changes nothing else until the test
// re-hashes or re-signs it. Not safe for use from several threads at once.
//
//   ChainBuilder b;                                  // first block at 1,700,000,000
//   auto alice = ChainBuilder::NewDevice(0, 1);      // signing key fixture 0, encryption 1
//   b.CreateFirstDevice(alice);
//   b.Advance(60).CreateDevice(ChainBuilder::NewDevice(2, 3), alice.Id);
//   b.Advance(60).SetMembers(alice.Id, {"user-1"});  // group chains: members blocks
//   b.Last().Transaction.CreatedAt += 1;             // tamper: the hash no longer matches
//   CheckSigchainTransactions(b.Blocks(), false, b.Clock());
//
// The builder is copyable: copy it at a position to grow two forks from one prefix.
#ifndef VOXIL_TESTING_CHAIN_BUILDER_CHAIN_BUILDER_H_
#define VOXIL_TESTING_CHAIN_BUILDER_CHAIN_BUILDER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asymkey/private_key.h"
#include "chain_builder/fixture_keys.h"
#include "sdk/sigchain/sigchain.h"

namespace voxil::testing {

namespace sigchain = sdk::sigchain;

// A device of the chain with its private keys.
struct ChainDevice {
  std::string Id;
  std::shared_ptr<const asymkey::PrivateKey> SigningKey;
  std::shared_ptr<const asymkey::PrivateKey> EncryptionKey;

  sigchain::SigchainDevice Record() const;  // id and both key hashes
};

class ChainBuilder {
 public:
  static constexpr int64_t kDefaultStart = 1'700'000'000;
  static constexpr int64_t kDefaultExpireAfter = 157'680'000;

  explicit ChainBuilder(int64_t startUnixSeconds = kDefaultStart) : time_(startUnixSeconds) {}

  // ---- devices and time ----

  // A device with fixture keys and `id`, or when it is empty a fresh UUID unique in the
  // process ("00000000-0000-4000-8000-" and a 12-digit counter).
  static ChainDevice NewDevice(size_t signingKey, size_t encryptionKey, std::string id = "");
  // The device's keys as the chain last set them (creation or renewal).
  const ChainDevice& Device(std::string_view id) const;

  // The creation instant of the next block, in Unix seconds.
  int64_t Time() const { return time_; }
  ChainBuilder& SetTime(int64_t unixSeconds);
  ChainBuilder& Advance(int64_t seconds);
  // The clock reading to verify the chain at: the one set with SetClock, else one minute
  // after the latest block's creation (or after Time() while there is no block).
  std::chrono::system_clock::time_point Clock() const;
  ChainBuilder& SetClock(int64_t unixSeconds);
  // Validity span given to creations and renewals (default 1825 days).
  ChainBuilder& SetExpireAfter(int64_t seconds);

  // ---- blocks as the owner's devices and the service write them ----
  // Each returns the new block, which stays valid and editable while the builder lives.

  // `device` signs its own creation (the first block of every chain).
  sigchain::Block& CreateFirstDevice(const ChainDevice& device);
  // `device` created by the existing device `signerId`; extras hold the new signing key.
  sigchain::Block& CreateDevice(const ChainDevice& device, std::string_view signerId);
  // `deviceId` renews its keys to the given fixture keys, signing with its old key.
  sigchain::Block& Renew(std::string_view deviceId, size_t signingKey, size_t encryptionKey);
  // The same with keys of any size (benchmarks use 2048-bit keys).
  sigchain::Block& Renew(std::string_view deviceId,
                         std::shared_ptr<const asymkey::PrivateKey> signingKey,
                         std::shared_ptr<const asymkey::PrivateKey> encryptionKey);
  // The service's unsigned revocation of `deviceId`.
  sigchain::Block& Revoke(std::string_view deviceId);
  // The full member list, signed by `signerId` (a group's device).
  sigchain::Block& SetMembers(std::string_view signerId, std::vector<std::string> members);
  // The service's unsigned removal of members.
  sigchain::Block& ServerRemoveMembers(std::vector<std::string> members);

  // ---- low level ----

  // A transaction at the next position after the last block, at Time(), signed by
  // `signerId` as "self", with no operation fields but the type.
  sigchain::Transaction Next(std::string_view type, std::string_view signerId) const;
  // Appends `tx` with `extras`, hashed, and signed with `key` unless it is null (an
  // unsigned block: empty signature text).
  sigchain::Block& Append(sigchain::Transaction tx, std::vector<std::string> extras,
                          const asymkey::PrivateKey* key);

  // ---- tampering ----

  sigchain::Block& BlockAt(size_t i);
  sigchain::Block& Last();
  // Recomputes block i's signature hash from its transaction, keeping the old signature.
  ChainBuilder& Rehash(size_t i);
  // Recomputes block i's hash and signs it with `key` (another key than the device's, or
  // the same after an edit).
  ChainBuilder& Resign(size_t i, const asymkey::PrivateKey& key);

  // ---- output ----

  size_t size() const { return blocks_.size(); }
  // Copies of the blocks as they are now; later edits do not reach them.
  std::vector<std::shared_ptr<const sigchain::Block>> Blocks() const;
  sigchain::Sigchain Chain() const { return {Blocks()}; }

 private:
  std::deque<sigchain::Block> blocks_;  // a deque keeps returned references valid
  std::map<std::string, ChainDevice, std::less<>> devices_;
  int64_t time_;
  std::optional<int64_t> clock_;
  int64_t expireAfter_ = kDefaultExpireAfter;
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_CHAIN_BUILDER_CHAIN_BUILDER_H_
