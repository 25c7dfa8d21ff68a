// Whole chains as the SDK handles them: a stored prefix extended by the blocks fetched from
// the last stored position on, verified again from position 0.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "chain_builder/chain_builder.h"
#include "sdk/sigchain/sigchain.h"
#include "sdk/sigchain/verify.h"

namespace voxil::sdk::sigchain {
namespace {

using voxil::testing::ChainBuilder;
using Blocks = std::vector<std::shared_ptr<const Block>>;

// A user with three devices, renewals, a revocation, a group-like member history: every
// kind of block, twelve in all. `afterEach` is called with the count of blocks after each.
void BuildBusyChain(ChainBuilder& b, const std::function<void(size_t)>& afterEach) {
  auto a = ChainBuilder::NewDevice(0, 1);
  auto c = ChainBuilder::NewDevice(2, 3);
  auto d = ChainBuilder::NewDevice(4, 5);
  const std::vector<std::function<void()>> steps = {
      [&] { b.CreateFirstDevice(a); },
      [&] { b.Advance(10).CreateDevice(c, a.Id); },
      [&] {
        b.Advance(10).SetMembers(a.Id, {"u1", "u2"});
      },
      [&] { b.Advance(10).Renew(c.Id, 6, 7); },
      [&] { b.Advance(10).CreateDevice(d, c.Id); },
      [&] { b.Advance(10).SetMembers(d.Id, {"u3"}); },
      [&] { b.Advance(10).ServerRemoveMembers({"u1"}); },
      [&] { b.Advance(10).Renew(a.Id, 8, 9); },
      [&] { b.Advance(10).Revoke(d.Id); },
      [&] { b.Advance(10).SetMembers(c.Id, {"u4"}); },
      [&] { b.Advance(10).Renew(c.Id, 10, 11); },
      [&] { b.Advance(10).SetMembers(a.Id, {"u5"}); },
  };
  for (const auto& step : steps) {
    step();
    afterEach(b.size());
  }
}

ChainBuilder BusyChain() {
  ChainBuilder b;
  BuildBusyChain(b, [](size_t) {});
  return b;
}

// Blocks as they arrive from the service: written as JSON and read back, new objects.
Blocks OverTheWire(const Blocks& blocks) {
  Blocks out;
  for (const auto& block : blocks) {
    Result<Block> read = json::DecodeJson<Block>(json::EncodeJson(*block));
    EXPECT_TRUE(read.ok());
    if (read.ok()) out.push_back(std::make_shared<const Block>(std::move(*read)));
  }
  return out;
}

Blocks Slice(const Blocks& all, size_t from, size_t to) {
  return Blocks(all.begin() + static_cast<std::ptrdiff_t>(from),
                all.begin() + static_cast<std::ptrdiff_t>(to));
}

// The stored blocks followed by the fetched ones after the first (which repeats the stored
// last block).
Blocks Rejoin(Blocks stored, const Blocks& fetched) {
  stored.insert(stored.end(), fetched.begin() + 1, fetched.end());
  return stored;
}

// The chain stored after its first k blocks (copies taken then), extended later by the
// blocks the service sends from the last stored position on, verifies as the whole chain.
TEST(IncrementalVerification, StoredPrefixExtendedByAFetchedSuffixVerifies) {
  for (size_t k = 1; k < 12; ++k) {
    SCOPED_TRACE(k);
    ChainBuilder b;
    Blocks stored;
    BuildBusyChain(b, [&](size_t n) {
      if (n == k) stored = b.Blocks();
    });
    const Blocks all = b.Blocks();
    ASSERT_EQ(stored.size(), k);
    Result<CheckSigchainTransactionsResult> whole =
        CheckSigchainTransactions(all, false, b.Clock());
    ASSERT_TRUE(whole.ok()) << whole.error().Text();
    EXPECT_EQ(whole->KnownKeys.size(), 3u);
    EXPECT_EQ(whole->KnownMembers, (std::set<std::string>{"u2", "u3", "u4", "u5"}));

    Blocks fetched = OverTheWire(Slice(all, k - 1, all.size()));
    ASSERT_EQ(fetched.front()->Signature.Hash, stored.back()->Signature.Hash);
    Blocks joined = Rejoin(stored, fetched);
    ASSERT_EQ(joined.size(), all.size());
    EXPECT_EQ(joined[k - 1], stored.back());  // the stored block, not the fetched copy
    EXPECT_NE(joined[k], all[k]);             // the rest comes from the service
    Result<CheckSigchainTransactionsResult> r = CheckSigchainTransactions(joined, false, b.Clock());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->KnownMembers, whole->KnownMembers);
    ASSERT_EQ(r->KnownKeys.size(), whole->KnownKeys.size());
    for (const auto& [id, key] : whole->KnownKeys) {
      const Key& got = r->KnownKeys.at(id);
      EXPECT_EQ(got.SigningKey->GetHash(), key.SigningKey->GetHash());
      EXPECT_EQ(got.SigningKeyHash, key.SigningKeyHash);
      EXPECT_EQ(got.EncryptionKeyHash, key.EncryptionKeyHash);
      EXPECT_EQ(got.Revoked, key.Revoked);
      EXPECT_EQ(got.ExpireAt, key.ExpireAt);
    }
  }
}

TEST(IncrementalVerification, SuffixAloneIsRefused) {
  ChainBuilder b = BusyChain();
  const Blocks all = b.Blocks();
  for (size_t k : {size_t{1}, size_t{5}, all.size() - 1}) {
    SCOPED_TRACE(k);
    Result<CheckSigchainTransactionsResult> r =
        CheckSigchainTransactions(Slice(all, k, all.size()), false, b.Clock());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION");
  }
}

TEST(IncrementalVerification, ForkedChainIsRefused) {
  // Two chains share positions 0..2 and go their own ways from position 3 on.
  ChainBuilder base;
  auto a = ChainBuilder::NewDevice(0, 1);
  auto c = ChainBuilder::NewDevice(2, 3);
  base.CreateFirstDevice(a);
  base.Advance(10).CreateDevice(c, a.Id);
  base.Advance(10).SetMembers(a.Id, {"u1"});
  ChainBuilder oursB = base;
  ChainBuilder theirsB = base;
  oursB.Advance(10).SetMembers(a.Id, {"u2"});
  oursB.Advance(10).Renew(c.Id, 6, 7);
  theirsB.Advance(10).SetMembers(c.Id, {"intruder"});
  theirsB.Advance(10).Renew(c.Id, 8, 9);
  const Blocks ours = oursB.Blocks();
  const Blocks theirs = theirsB.Blocks();
  const auto now = oursB.Clock();
  const size_t k = 3;
  ASSERT_NE(ours[k]->Signature.Hash, theirs[k]->Signature.Hash);
  // Each chain is sound on its own, and so is theirs grafted on the common prefix.
  EXPECT_TRUE(CheckSigchainTransactions(ours, false, now).ok());
  EXPECT_TRUE(CheckSigchainTransactions(theirs, false, now).ok());
  EXPECT_TRUE(CheckSigchainTransactions(
                  Rejoin(Slice(ours, 0, k), Slice(theirs, k - 1, theirs.size())), false, now)
                  .ok());

  struct Case {
    const char* what;
    Blocks candidate;
    const char* code;
  } cases[] = {
      {"their suffix after our block k",
       Rejoin(Slice(ours, 0, k + 1), Slice(theirs, k, theirs.size())),
       "INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH"},
      {"their block k in place of ours",
       [&] {
         Blocks v = Slice(ours, 0, k);
         v.push_back(theirs[k]);
         v.push_back(ours[k + 1]);
         return v;
       }(),
       "INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH"},
      {"both blocks k, one after the other",
       [&] {
         Blocks v = Slice(ours, 0, k + 1);
         v.push_back(theirs[k]);
         return v;
       }(),
       "INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<CheckSigchainTransactionsResult> r = CheckSigchainTransactions(c.candidate, false, now);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.code);
  }
}

}  // namespace
}  // namespace voxil::sdk::sigchain
