// Chains and checks shared by the verification tests.
#ifndef VOXIL_SDK_SIGCHAIN_VERIFY_TEST_HELPERS_H_
#define VOXIL_SDK_SIGCHAIN_VERIFY_TEST_HELPERS_H_

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>
#include <vector>

#include "chain_builder/chain_builder.h"
#include "sdk/sigchain/verify.h"
#include "utils/base64.h"

namespace voxil::sdk::sigchain::test {

using voxil::testing::ChainBuilder;
using voxil::testing::ChainDevice;
using voxil::testing::FixtureKey;

inline constexpr char kAlice[] = "alice-device";  // signing key: fixture 0, encryption: 1
inline constexpr char kBob[] = "bob-device";      // signing key: fixture 2, encryption: 3

// Alice's device creates itself, then creates Bob's; the next block comes a minute later.
inline void Start(ChainBuilder& b) {
  b.CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
  b.Advance(60).CreateDevice(ChainBuilder::NewDevice(2, 3, kBob), kAlice);
  b.Advance(60);
}

// A group-like chain: Start, then members u1, u2, u3 set by Alice's device.
inline void StartWithMembers(ChainBuilder& b) {
  Start(b);
  b.SetMembers(kAlice, {"u1", "u2", "u3"});
  b.Advance(60);
}

// The standard base64 SHA-256 of `bytes`: the key hash an extras entry is matched by.
inline std::string HashOf(std::string_view bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return utils::Base64Encode(ByteView(digest, sizeof digest));
}

// Appends a transaction signed by `signer`'s current signing key.
inline Block& AppendSignedBy(ChainBuilder& b, Transaction tx, std::vector<std::string> extras,
                             std::string_view signer) {
  return b.Append(std::move(tx), std::move(extras), b.Device(signer).SigningKey.get());
}

// A creation of a new device "carol-device" (fixture keys 4, 5) by Alice, with the given
// extras in place of Carol's key.
inline void CreateCarolWithExtras(ChainBuilder& b, std::vector<std::string> extras,
                                  std::string signingHash = "") {
  ChainDevice carol = ChainBuilder::NewDevice(4, 5, "carol-device");
  Transaction tx = b.Next(kTypeCreation, kAlice);
  tx.ExpireAt = b.Time() + 1000;
  tx.Operation.Device = carol.Record();
  if (!signingHash.empty()) tx.Operation.Device->SigningPublicKeyHash = signingHash;
  AppendSignedBy(b, std::move(tx), std::move(extras), kAlice);
}

// Bob renews to fixture keys 6, 7 with the given extras in place of the new key.
inline void RenewBobWithExtras(ChainBuilder& b, std::vector<std::string> extras,
                               std::string signingHash = "") {
  Transaction tx = b.Next(kTypeRenewal, kBob);
  tx.ExpireAt = b.Time() + 1000;
  tx.Operation.Device = ChainBuilder::NewDevice(6, 7, kBob).Record();
  if (!signingHash.empty()) tx.Operation.Device->SigningPublicKeyHash = signingHash;
  AppendSignedBy(b, std::move(tx), std::move(extras), kBob);
}

inline std::string PublicB64(size_t fixture) { return FixtureKey(fixture)->Public()->ToB64(); }

inline Result<CheckSigchainTransactionsResult> Verify(const ChainBuilder& b, bool strict = false) {
  return CheckSigchainTransactions(b.Blocks(), strict, b.Clock());
}

inline void ExpectCode(const Result<CheckSigchainTransactionsResult>& r, std::string_view code) {
  ASSERT_FALSE(r.ok()) << "expected " << code;
  EXPECT_EQ(r.error().Text(), code);
  EXPECT_TRUE(r.error().Is(Error::Code(std::string(code))));
}

}  // namespace voxil::sdk::sigchain::test

#endif  // VOXIL_SDK_SIGCHAIN_VERIFY_TEST_HELPERS_H_
