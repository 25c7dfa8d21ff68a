// Verification limits, effects and the cases around them.
#include "sdk/sigchain/verify.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/sigchain/verify_test_helpers.h"

namespace voxil::sdk::sigchain {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the shared test vocabulary
using voxil::testing::ChainBuilder;
using voxil::testing::ChainDevice;
using voxil::testing::FixtureKey;

// Both starting chains must verify and know exactly two devices, Alice's and Bob's; the members
// block of StartWithMembers adds no key.
TEST(CheckSigchainTransactions, StartingChainsVerify) {
  for (auto start : {Start, StartWithMembers}) {
    ChainBuilder b;
    start(b);
    Result<CheckSigchainTransactionsResult> r = Verify(b);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->KnownKeys.size(), 2u);
  }
}

TEST(CheckSigchainTransactions, ClearedKeyCacheParsesKeysAgain) {
  ChainBuilder b;
  Start(b);
  // Returns nullptr on failure so that the ASSERT_NE checks below stop the test instead of
  // dereferencing a missing key.
  auto keyOf = [&b] {
    Result<CheckSigchainTransactionsResult> r = Verify(b);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? r->KnownKeys.at(kAlice).SigningKey : nullptr;
  };
  auto first = keyOf();
  ASSERT_NE(first, nullptr);
  // Pointer equality shows that the second verification reused the parsed key object rather than
  // parsing the bytes again.
  EXPECT_EQ(keyOf(), first);  // taken from the cache
  ClearParsedKeyCacheForTesting();
  auto again = keyOf();
  ASSERT_NE(again, nullptr);
  // After clearing, a new object is made, yet its encoding matches the first, so only the cache
  // entry changed, not the key.
  EXPECT_NE(again, first);  // parsed afresh
  EXPECT_EQ(again->Encode(), first->Encode());
}

TEST(CheckSigchainTransactions, EmptyListVerifiesEmpty) {
  // An empty block list succeeds even in strict mode and yields no keys and no members.
  Result<CheckSigchainTransactionsResult> r = CheckSigchainTransactions({}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->KnownKeys.empty());
  EXPECT_TRUE(r->KnownMembers.empty());
}

// Limits that pass on the boundary and fail one second past it.
struct BoundaryCase {
  // Label printed by SCOPED_TRACE, so a failure names its case.
  const char* what;
  // Called twice per case: beyond=0 builds the chain exactly at the limit and beyond=1 one second
  // past it.
  std::function<void(ChainBuilder&, int64_t beyond)> build;  // beyond: 0 or 1
  // Error code the one-second-past chain must fail with.
  const char* code;
};

const BoundaryCase kBoundaryCases[] = {
    {"created up to 7200 s before the previous block",
     [](ChainBuilder& b, int64_t beyond) {
       Start(b);
       // Start leaves the clock 60 s after Bob's creation block, so advancing by -60-7200 puts
       // this block exactly 7200 s before it; with beyond=1 it is 7201 s before.
       b.Advance(-60 - 7200 - beyond).SetMembers(kAlice, {"u"});
     },
     "INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER"},
    {"first block may go 7200 s before 1970",
     [](ChainBuilder& b, int64_t beyond) {
       // The first block gets a negative creation time: -7200 passes and -7201 fails.
       b.SetTime(-7200 - beyond).CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
     },
     "INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER"},
    {"creation expiry span up to 157,680,000 s",
     [](ChainBuilder& b, int64_t beyond) {
       Start(b);
       // The span is counted from the block's own creation time: 157,680,000 s passes and
       // 157,680,001 s fails.
       b.SetExpireAfter(157680000 + beyond).CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice);
     },
     "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_CREATE"},
    {"renewal expiry span up to 157,680,000 s",
     [](ChainBuilder& b, int64_t beyond) {
       Start(b);
       b.SetExpireAfter(157680000 + beyond).Renew(kBob, 6, 7);
     },
     "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_RENEW"},
    {"expiry may equal creation",
     [](ChainBuilder& b, int64_t beyond) {
       Start(b);
       // An expiry offset of 0 (equal to creation) passes, and -1 (one second before it) fails.
       b.SetExpireAfter(-beyond).CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice);
     },
     "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_CREATE"},
    {"a signer may sign at its expiry instant",
     [](ChainBuilder& b, int64_t beyond) {
       Start(b);
       b.SetExpireAfter(100).CreateDevice(ChainBuilder::NewDevice(4, 5, "carol-device"), kAlice);
       // Carol's device expires 100 s after its creation block. Signing at +100 is exactly its
       // expiry and passes, while +101 fails with SIGNER_EXPIRED.
       b.Advance(100 + beyond).SetMembers("carol-device", {"u"});
     },
     "INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED"},
};

TEST(CheckSigchainTransactions, BoundariesPassAndOneSecondMoreFails) {
  for (const BoundaryCase& c : kBoundaryCases) {
    SCOPED_TRACE(c.what);
    // Fresh builders for each half, so the at-limit chain cannot change the one-past chain.
    ChainBuilder atLimit;
    c.build(atLimit, 0);
    Result<CheckSigchainTransactionsResult> r = Verify(atLimit);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    ChainBuilder beyond;
    c.build(beyond, 1);
    ExpectCode(Verify(beyond), c.code);
  }
}

TEST(CheckSigchainTransactions, FutureLimitIsAnHourAfterNow) {
  ChainBuilder b;
  Start(b);
  // The clock is taken before advancing, so the block below lies exactly 3600 s after now.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(b.Time()));
  b.Advance(3600).SetMembers(kAlice, {"u"});
  EXPECT_TRUE(CheckSigchainTransactions(b.Blocks(), false, now).ok());
  // A fraction of a second on the clock does not move the limit.
  EXPECT_TRUE(
      CheckSigchainTransactions(b.Blocks(), false, now + std::chrono::milliseconds(999)).ok());
  // With the clock one second earlier, the same block is 3601 s ahead and is rejected.
  ExpectCode(CheckSigchainTransactions(b.Blocks(), false, now - std::chrono::seconds(1)),
             "INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE");
}

TEST(CheckSigchainTransactions, ExpiredDeviceMayRenewUnlessStrict) {
  ChainBuilder b;
  Start(b);
  // Carol's device expires 100 s after creation, but the renewal below, signed by Carol's own
  // device, comes 500 s later.
  b.SetExpireAfter(100).CreateDevice(ChainBuilder::NewDevice(4, 5, "carol-device"), kAlice);
  b.SetExpireAfter(1000).Advance(500).Renew("carol-device", 6, 7);

  Result<CheckSigchainTransactionsResult> lax = Verify(b, /*strict=*/false);
  ASSERT_TRUE(lax.ok()) << lax.error().Text();
  const Key& carol = lax->KnownKeys.at("carol-device");
  EXPECT_EQ(carol.SigningKey->GetHash(), FixtureKey(6)->Public()->GetHash());
  // No advance happened after the renewal, so b.Time() is still the renewal's instant and the new
  // expiry is that instant plus 1000.
  EXPECT_EQ(carol.ExpireAt, b.Time() + 1000);
  ExpectCode(Verify(b, /*strict=*/true), "INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED");

  // After renewing, the device signs again with its new key.
  b.Advance(10).SetMembers("carol-device", {"u"});
  // Verify defaults to non-strict; the members block is signed with the renewed key from fixture
  // 6.
  EXPECT_TRUE(Verify(b).ok());
}

TEST(CheckSigchainTransactions, UnsignedRevocationMarksTheDevice) {
  ChainBuilder b;
  Start(b);
  // Bob's device is revoked by an unsigned block; the lax Verify accepts it.
  b.Revoke(kBob);
  Result<CheckSigchainTransactionsResult> r = Verify(b);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->KnownKeys.at(kBob).Revoked);
  EXPECT_FALSE(r->KnownKeys.at(kAlice).Revoked);
  // Revoked devices stay known: their creation cannot be replayed.
  b.Advance(1).CreateDevice(ChainBuilder::NewDevice(2, 3, kBob), kAlice);
  // Re-creating a revoked device id is refused because the id stays in KnownKeys.
  ExpectCode(Verify(b), "INVALID_SIGCHAIN_TRANSACTION_CREATE_EXISTING");
}

TEST(CheckSigchainTransactions, MembersAreTheUnionLessServerRemovals) {
  ChainBuilder b;
  StartWithMembers(b);
  // Members so far: u1, u2, u3 plus u4. The server removal leaves u1, u3, and re-adding u2 gives
  // u1, u2, u3.
  b.SetMembers(kAlice, {"u4"});
  b.Advance(1).ServerRemoveMembers({"u2", "u4"});
  b.Advance(1).SetMembers(kAlice, {"u2"});
  // A members block may carry an empty device record, and an absent list adds nobody.
  b.Advance(1).SetMembers(kAlice, {}).Transaction.Operation.Device = SigchainDevice{};
  // The last block is edited after it was signed. Resign then signs it again with fixture key 0
  // (Alice's signing key) so the signature matches the edited content.
  b.Last().Transaction.Operation.Members.reset();
  b.Resign(b.size() - 1, *FixtureKey(0));
  Result<CheckSigchainTransactionsResult> r = Verify(b);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->KnownMembers, (std::set<std::string>{"u1", "u2", "u3"}));
}

TEST(CheckSigchainTransactions, UnknownTypeIsCheckedOnlyForSignerAndDevice) {
  ChainBuilder b;
  Start(b);
  Transaction tx = b.Next("something-new", kBob);
  // The expiry, the copied device record and the non-base64 extras would all be errors in a known
  // type, yet verification succeeds and adds no key.
  tx.ExpireAt = 12345;
  tx.Operation.Device = ChainBuilder::NewDevice(0, 1, kAlice).Record();
  AppendSignedBy(b, tx, {"not even base64"}, kBob);
  Result<CheckSigchainTransactionsResult> r = Verify(b);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->KnownKeys.size(), 2u);
}

TEST(CheckSigchainTransactions, ExtrasSearchTakesTheFirstMatchOnly) {
  // The matching entry decodes; entries after it are never looked at.
  ChainBuilder b;
  Start(b);
  // Fixture 8's key does not match Carol's signing hash and is skipped. Fixture 4's key matches
  // and is used, so the undecodable "%%%%" after it is never reached.
  CreateCarolWithExtras(b, {PublicB64(8), PublicB64(4), "%%%%"});
  Result<CheckSigchainTransactionsResult> r = Verify(b);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->KnownKeys.at("carol-device").SigningKey->GetHash(),
            FixtureKey(4)->Public()->GetHash());
}

TEST(CheckSigchainTransactions, ExtremeInstantsDoNotOverflow) {
  struct Case {
    int64_t createdAt;
    int64_t expireAt;
    const char* code;
  } cases[] = {
      {INT64_MIN, INT64_MAX, "INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER"},
      {0, INT64_MAX, "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_CREATE"},
      {0, INT64_MIN, "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_CREATE"},
      {INT64_MAX, INT64_MAX, "INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ChainBuilder b(0);
    b.CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
    // Both instants are overwritten after signing, and Resign at index 0 with Alice's key makes
    // the block verify again. Each extreme case must still yield its own code rather than a
    // wrapped-around value passing.
    b.Last().Transaction.CreatedAt = c.createdAt;
    b.Last().Transaction.ExpireAt = c.expireAt;
    b.Resign(0, *FixtureKey(0));
    ExpectCode(
        CheckSigchainTransactions(b.Blocks(), false, std::chrono::system_clock::time_point()),
        c.code);
  }
}

}  // namespace
}  // namespace voxil::sdk::sigchain
