/*
 * Builds signature chains in memory for tests. The builder keeps its blocks in order, the devices
 * registered so far by id, a current time and an expiry span. Each operation starts a transaction
 * with Next, which takes the next position, the last block's hash and the current time. The
 * operation then fills in its own part and passes the transaction to Append, which hashes it,
 * signs it when given a key and stores the block. Fixture keys are parsed once and shared, and any
 * failed step or unknown lookup aborts the test binary.
 */
#include "chain_builder/chain_builder.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "sdk/sigchain/sigchain.h"

namespace voxil::testing {
namespace {

// The builder's own steps fail only on a broken fixture or a misused builder: stop the
// test binary with the reason rather than carry on with a half-built chain.
[[noreturn]] void Die(const char* what, const std::string& why) {
  std::fprintf(stderr, "chain builder: %s: %s\n", what, why.c_str());
  std::abort();
}

// Returns the value, or aborts with the error's text under the `what` label.
template <class T>
T MustOk(Result<T> r, const char* what) {
  if (!r.ok()) Die(what, r.error().Text());
  return std::move(r).value();
}

}  // namespace

std::shared_ptr<const asymkey::PrivateKey> FixtureKey(size_t i) {
  // Parsed once, on the first call, from every entry of kFixtureKeys; a key that fails to parse
  // aborts, and later calls share the same key objects.
  static const std::array<std::shared_ptr<const asymkey::PrivateKey>, kFixtureKeyCount> keys = [] {
    std::array<std::shared_ptr<const asymkey::PrivateKey>, kFixtureKeyCount> parsed;
    for (size_t k = 0; k < kFixtureKeyCount; ++k) {
      parsed[k] = MustOk(asymkey::PrivateKeyFromB64(kFixtureKeys[k]), "fixture key");
    }
    return parsed;
  }();
  if (i >= kFixtureKeyCount) Die("fixture key", "index " + std::to_string(i) + " out of range");
  return keys[i];
}

// The device as the chain records it: its id and the hashes of its public encryption and signing
// keys.
sigchain::SigchainDevice ChainDevice::Record() const {
  return {Id, EncryptionKey->Public()->GetHash(), SigningKey->Public()->GetHash()};
}

ChainDevice ChainBuilder::NewDevice(size_t signingKey, size_t encryptionKey, std::string id) {
  // Shared by every builder in the process, so generated ids never repeat within one test binary.
  static std::atomic<uint64_t> counter{0};
  if (id.empty()) {
    char text[40];
    // The counter fills the last twelve digits, zero-padded, so the first generated id ends in
    // 000000000001; an id passed in is kept unchanged.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012" PRIu64, ++counter);
    id = text;
  }
  return {std::move(id), FixtureKey(signingKey), FixtureKey(encryptionKey)};
}

const ChainDevice& ChainBuilder::Device(std::string_view id) const {
  auto it = devices_.find(id);
  if (it == devices_.end()) Die("Device", "no device " + std::string(id));
  return it->second;
}

ChainBuilder& ChainBuilder::SetTime(int64_t unixSeconds) {
  time_ = unixSeconds;
  return *this;
}

ChainBuilder& ChainBuilder::Advance(int64_t seconds) {
  time_ += seconds;
  return *this;
}

// A clock set through SetClock takes precedence. Otherwise the result is one minute past the
// latest CreatedAt of any block, or past time_ when there are no blocks; once blocks exist, time_
// itself plays no part. Example: blocks created at 100 and 250 give 310.
std::chrono::system_clock::time_point ChainBuilder::Clock() const {
  using std::chrono::seconds;
  if (clock_) return std::chrono::system_clock::time_point(seconds(*clock_));
  int64_t latest = blocks_.empty() ? time_ : blocks_.front().Transaction.CreatedAt;
  for (const sigchain::Block& b : blocks_) latest = std::max(latest, b.Transaction.CreatedAt);
  return std::chrono::system_clock::time_point(seconds(latest + 60));
}

ChainBuilder& ChainBuilder::SetClock(int64_t unixSeconds) {
  clock_ = unixSeconds;
  return *this;
}

ChainBuilder& ChainBuilder::SetExpireAfter(int64_t seconds) {
  expireAfter_ = seconds;
  return *this;
}

// The position equals the number of blocks so far, so the first block sits at 0 with no
// PreviousHash; the signer is the self user with `signerId` as the device.
sigchain::Transaction ChainBuilder::Next(std::string_view type, std::string_view signerId) const {
  sigchain::Transaction tx;
  tx.Signer = {std::string(sigchain::kSignerSelf), std::string(signerId)};
  tx.Position = static_cast<int64_t>(blocks_.size());
  if (!blocks_.empty()) tx.PreviousHash = blocks_.back().Signature.Hash;
  tx.CreatedAt = time_;
  tx.Operation.Type = std::string(type);
  return tx;
}

// Hashes the transaction before it moves into the block, so the hash covers exactly the fields the
// caller set. A null key leaves the signature string unset, which is how Revoke and
// ServerRemoveMembers append. `extras` become the block's public keys.
sigchain::Block& ChainBuilder::Append(sigchain::Transaction tx, std::vector<std::string> extras,
                                      const asymkey::PrivateKey* key) {
  sigchain::Block block;
  block.Signature.Protocol = std::string(sigchain::kSignatureProtocol);
  block.Signature.Hash = MustOk(tx.Hash(), "hash");
  if (key != nullptr) {
    block.Signature.SignatureString =
        MustOk(sigchain::SignHashText(*key, block.Signature.Hash), "sign");
  }
  block.Transaction = std::move(tx);
  block.Extras.PublicKeys = std::move(extras);
  blocks_.push_back(std::move(block));
  return blocks_.back();
}

// The new device signs its own creation, so no earlier device is needed. Expiry is time_ plus the
// expiry span: 1000 and 3600 give 4600.
sigchain::Block& ChainBuilder::CreateFirstDevice(const ChainDevice& device) {
  sigchain::Transaction tx = Next(sigchain::kTypeCreation, device.Id);
  tx.ExpireAt = time_ + expireAfter_;
  tx.Operation.Device = device.Record();
  devices_[device.Id] = device;
  return Append(std::move(tx), {device.SigningKey->Public()->ToB64()}, device.SigningKey.get());
}

sigchain::Block& ChainBuilder::CreateDevice(const ChainDevice& device, std::string_view signerId) {
  sigchain::Transaction tx = Next(sigchain::kTypeCreation, signerId);
  tx.ExpireAt = time_ + expireAfter_;
  tx.Operation.Device = device.Record();
  // The signer must already be registered, or the lookup aborts before anything is appended.
  const ChainDevice& signer = Device(signerId);
  devices_[device.Id] = device;
  return Append(std::move(tx), {device.SigningKey->Public()->ToB64()}, signer.SigningKey.get());
}

sigchain::Block& ChainBuilder::Renew(std::string_view deviceId, size_t signingKey,
                                     size_t encryptionKey) {
  return Renew(deviceId, FixtureKey(signingKey), FixtureKey(encryptionKey));
}

// Keeps the device's id, swaps both keys and signs with the signing key held before the swap.
// oldKey is copied out before the registry entry is overwritten, because afterwards that entry
// holds the new key. The new public signing key goes into the extras.
sigchain::Block& ChainBuilder::Renew(std::string_view deviceId,
                                     std::shared_ptr<const asymkey::PrivateKey> signingKey,
                                     std::shared_ptr<const asymkey::PrivateKey> encryptionKey) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end()) Die("Renew", "no device " + std::string(deviceId));
  ChainDevice renewed{it->first, std::move(signingKey), std::move(encryptionKey)};
  sigchain::Transaction tx = Next(sigchain::kTypeRenewal, deviceId);
  tx.ExpireAt = time_ + expireAfter_;
  tx.Operation.Device = renewed.Record();
  std::shared_ptr<const asymkey::PrivateKey> oldKey = it->second.SigningKey;
  it->second = renewed;
  return Append(std::move(tx), {renewed.SigningKey->Public()->ToB64()}, oldKey.get());
}

// Server-signed with no signer device, no signature and no expiry. The record is the device as
// currently registered, and the device stays in the registry.
sigchain::Block& ChainBuilder::Revoke(std::string_view deviceId) {
  sigchain::Transaction tx = Next(sigchain::kTypeRevocation, "");
  tx.Signer.User = "server";
  tx.Operation.Device = Device(deviceId).Record();
  return Append(std::move(tx), {}, nullptr);
}

sigchain::Block& ChainBuilder::SetMembers(std::string_view signerId,
                                          std::vector<std::string> members) {
  sigchain::Transaction tx = Next(sigchain::kTypeMembers, signerId);
  tx.Operation.Members = std::move(members);
  // The signer lookup runs while Append's arguments are evaluated, so an unknown signer aborts
  // before the block is stored.
  return Append(std::move(tx), {}, Device(signerId).SigningKey.get());
}

// Server-signed and unsigned, like Revoke.
sigchain::Block& ChainBuilder::ServerRemoveMembers(std::vector<std::string> members) {
  sigchain::Transaction tx = Next(sigchain::kTypeServerRemoveMembers, "");
  tx.Signer.User = "server";
  tx.Operation.Members = std::move(members);
  return Append(std::move(tx), {}, nullptr);
}

sigchain::Block& ChainBuilder::BlockAt(size_t i) {
  if (i >= blocks_.size()) Die("BlockAt", "no block " + std::to_string(i));
  return blocks_[i];
}

// On an empty chain, size() - 1 wraps to the largest size_t, so BlockAt aborts.
sigchain::Block& ChainBuilder::Last() { return BlockAt(blocks_.size() - 1); }

// Recomputes one block's hash after a test has edited its transaction; the signature and the next
// block's PreviousHash keep their old values.
ChainBuilder& ChainBuilder::Rehash(size_t i) {
  sigchain::Block& b = BlockAt(i);
  b.Signature.Hash = MustOk(b.Transaction.Hash(), "hash");
  return *this;
}

// Rehashes first so that the new signature covers the current hash.
ChainBuilder& ChainBuilder::Resign(size_t i, const asymkey::PrivateKey& key) {
  Rehash(i);
  sigchain::Block& b = BlockAt(i);
  b.Signature.SignatureString = MustOk(sigchain::SignHashText(key, b.Signature.Hash), "sign");
  return *this;
}

// Copies each block into its own shared pointer, so later edits through the builder leave the
// returned blocks unchanged.
std::vector<std::shared_ptr<const sigchain::Block>> ChainBuilder::Blocks() const {
  std::vector<std::shared_ptr<const sigchain::Block>> out;
  out.reserve(blocks_.size());
  for (const sigchain::Block& b : blocks_) out.push_back(std::make_shared<sigchain::Block>(b));
  return out;
}

}  // namespace voxil::testing
