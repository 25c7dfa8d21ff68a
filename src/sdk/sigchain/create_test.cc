/*
 * Tests block creation at one fixed instant that carries a fractional second. They cover a
 * self-signed first creation that verifies as a one-block chain, members blocks without device,
 * expiry or keys, the expiry table by type, extras across a creation-then-renewal chain, refused
 * requests, and a transaction hash that every field affects. Each test starts from the options of
 * a valid creation and edits them.
 */
#include "sdk/sigchain/create.h"

#include <gtest/gtest.h>

#include <functional>

#include "chain_builder/chain_builder.h"
#include "sdk/sigchain/verify.h"

namespace voxil::sdk::sigchain {
namespace {

using std::chrono::seconds;
using voxil::testing::FixtureKey;

// CreatedAt floors this to 1700000000; the 700 ms is what makes the 500 ms span cross into the
// next second.
const auto kNow = std::chrono::system_clock::time_point(seconds(1700000000)) +
                  std::chrono::milliseconds(700);  // the fraction is dropped

// A self-signed creation at position 0: the signer's private key FixtureKey(0) matches the
// device's signing key, which is what lets the block verify on its own.
CreateSigchainTransactionOptions CreationOptions() {
  CreateSigchainTransactionOptions o;
  o.OperationType = std::string(kTypeCreation);
  o.EncryptionKey = FixtureKey(1)->Public();
  o.SigningKey = FixtureKey(0)->Public();
  o.DeviceId = "device-a";
  o.SignerDeviceId = "device-a";
  o.SignerPrivateKey = FixtureKey(0);
  return o;
}

// On failure this records a test failure and returns null, so callers check for null before using
// the block.
std::shared_ptr<const Block> MustCreate(const CreateSigchainTransactionOptions& o,
                                        std::chrono::system_clock::time_point now = kNow) {
  Result<std::shared_ptr<Block>> b = CreateSigchainTransaction(o, now);
  EXPECT_TRUE(b.ok()) << b.error().Text();
  return b.ok() ? *b : nullptr;
}

TEST(CreateSigchainTransaction, FirstCreationIsSelfSignedWithItsOwnKey) {
  auto block = MustCreate(CreationOptions());
  ASSERT_NE(block, nullptr);
  const Transaction& tx = block->Transaction;
  EXPECT_EQ(tx.Signer, (Signer{"self", "device-a"}));
  EXPECT_EQ(tx.Position, 0);
  EXPECT_EQ(tx.CreatedAt, 1700000000);
  EXPECT_EQ(tx.ExpireAt, 1700000000 + 157680000);  // ExpireAfter 0: 1825 days
  ASSERT_TRUE(tx.Operation.Device.has_value());
  EXPECT_EQ(*tx.Operation.Device, (SigchainDevice{"device-a", FixtureKey(1)->Public()->GetHash(),
                                                  FixtureKey(0)->Public()->GetHash()}));
  EXPECT_FALSE(tx.Operation.Members.has_value());
  // Position 0 has an empty previous hash, yet the canonical text still contains the field.
  EXPECT_NE(json::EncodeCanonicalJson(tx).find(R"("previous_hash":"")"), std::string::npos);
  EXPECT_EQ(block->Extras.PublicKeys, std::vector<std::string>{FixtureKey(0)->Public()->ToB64()});
  EXPECT_EQ(block->Signature.Protocol, "2");
  EXPECT_EQ(block->Signature.Hash, *tx.Hash());

  std::vector<std::shared_ptr<const Block>> chain = {block};
  EXPECT_TRUE(CheckSigchainTransactions(chain, false, kNow).ok());
}

TEST(CreateSigchainTransaction, MembersBlockHasNoDeviceNoExpiryAndNoKeys) {
  // Runs once with an empty list and once with a nonempty list. The one-hour span must be ignored,
  // since members blocks never expire.
  for (auto members : {std::vector<std::string>{}, std::vector<std::string>{"u1", "u2"}}) {
    CreateSigchainTransactionOptions o = CreationOptions();
    o.OperationType = std::string(kTypeMembers);
    o.EncryptionKey = nullptr;
    o.SigningKey = nullptr;
    o.Members = members;
    o.ExpireAfter = std::chrono::hours(1);
    o.Position = 1;
    o.PreviousHash = "prev";
    auto block = MustCreate(o);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Transaction.ExpireAt, 0);
    EXPECT_EQ(block->Transaction.Operation.Members, members);
    EXPECT_FALSE(block->Transaction.Operation.Device.has_value());
    EXPECT_TRUE(block->Extras.PublicKeys.empty());
    std::string canonical = json::EncodeCanonicalJson(block->Transaction);
    std::string standard = json::EncodeJson(*block);
    EXPECT_EQ(canonical.find(R"("device":)"), std::string::npos);
    EXPECT_EQ(standard.find(R"("device":)"), std::string::npos);
    // The standard encoding keeps an empty pubkeys array. The canonical encoding keeps an empty
    // members array rather than dropping it.
    EXPECT_NE(standard.find(R"("pubkeys":[])"), std::string::npos);
    if (members.empty()) {
      EXPECT_NE(canonical.find(R"("members":[])"), std::string::npos);
    }
  }
}

// Only revocation and server-remove-members are zeroed here; an unknown type gets its two-hour
// span. A negative span is accepted, giving 1699999990.
TEST(CreateSigchainTransaction, ExpiryFromOneClockReading) {
  struct Case {
    std::string type;
    std::chrono::nanoseconds expireAfter;
    int64_t want;
  } cases[] = {
      {"creation", std::chrono::nanoseconds(0), 1700000000 + 157680000},
      {"renewal", std::chrono::hours(1), 1700000000 + 3600},
      // Unix seconds of the instant plus the span: .7 s + .5 s crosses a second.
      {"creation", std::chrono::milliseconds(500), 1700000001},
      {"renewal", -seconds(10), 1700000000 - 10},
      {"revocation", std::chrono::hours(1), 0},
      {"server-remove-members", std::chrono::hours(1), 0},
      {"some-future-type", std::chrono::hours(2), 1700000000 + 7200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CreateSigchainTransactionOptions o = CreationOptions();
    o.OperationType = c.type;
    o.ExpireAfter = c.expireAfter;
    auto block = MustCreate(o);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Transaction.CreatedAt, 1700000000);
    EXPECT_EQ(block->Transaction.ExpireAt, c.want);
  }
}

// The second block (position 1) is signed by device-a's key but carries FixtureKey(2), the new
// device's key. The third block, a renewal signed with FixtureKey(2), carries FixtureKey(4).
TEST(CreateSigchainTransaction, ExtrasCarryTheNewKeyNotTheSigners) {
  // Device b created by device a, then b renews its keys signing with its old key.
  auto first = MustCreate(CreationOptions());
  ASSERT_NE(first, nullptr);

  CreateSigchainTransactionOptions o = CreationOptions();
  o.DeviceId = "device-b";
  o.EncryptionKey = FixtureKey(3)->Public();
  o.SigningKey = FixtureKey(2)->Public();
  o.Position = 1;
  o.PreviousHash = first->Signature.Hash;
  auto second = MustCreate(o, kNow + seconds(5));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Extras.PublicKeys, std::vector<std::string>{FixtureKey(2)->Public()->ToB64()});

  o.OperationType = std::string(kTypeRenewal);
  o.SignerDeviceId = "device-b";
  o.SignerPrivateKey = FixtureKey(2);
  o.SigningKey = FixtureKey(4)->Public();
  o.EncryptionKey = FixtureKey(5)->Public();
  o.Position = 2;
  o.PreviousHash = second->Signature.Hash;
  auto third = MustCreate(o, kNow + seconds(10));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->Extras.PublicKeys, std::vector<std::string>{FixtureKey(4)->Public()->ToB64()});

  std::vector<std::shared_ptr<const Block>> chain = {first, second, third};
  // The check time is kNow even though the later blocks are created 5 and 10 seconds after it.
  Result<CheckSigchainTransactionsResult> r = CheckSigchainTransactions(chain, false, kNow);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // After the renewal, the known keys for device-b are the renewed ones, FixtureKey(4) and
  // FixtureKey(5).
  EXPECT_EQ(r->KnownKeys.at("device-b").SigningKey->GetHash(), FixtureKey(4)->Public()->GetHash());
  EXPECT_EQ(r->KnownKeys.at("device-b").EncryptionKeyHash, FixtureKey(5)->Public()->GetHash());
}

// Each case breaks exactly one field of an otherwise valid creation. nowNanos plus
// nanoseconds::max exceeds int64.
TEST(CreateSigchainTransaction, MissingKeysAndOverflowFailWithoutBlock) {
  struct Case {
    const char* name;
    std::function<void(CreateSigchainTransactionOptions&)> edit;
  } cases[] = {
      {"no signer key", [](auto& o) { o.SignerPrivateKey = nullptr; }},
      {"no encryption key", [](auto& o) { o.EncryptionKey = nullptr; }},
      {"no signing key", [](auto& o) { o.SigningKey = nullptr; }},
      {"span overflows", [](auto& o) { o.ExpireAfter = std::chrono::nanoseconds::max(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateSigchainTransactionOptions o = CreationOptions();
    c.edit(o);
    EXPECT_FALSE(CreateSigchainTransaction(o, kNow).ok());
  }
}

TEST(TransactionHash, StableAndChangedByEveryField) {
  auto block = MustCreate(CreationOptions());
  ASSERT_NE(block, nullptr);
  const Transaction base = block->Transaction;
  const std::string hash = *base.Hash();
  EXPECT_EQ(*base.Hash(), hash);
  // The hash is 64 lowercase hex characters.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Each edit changes exactly one field. The edits include a case-only change to the signer, an
  // empty members list versus an absent one, and a list holding one empty string.
  std::function<void(Transaction&)> edits[] = {
      [](Transaction& t) { t.Signer.User = "selF"; },
      [](Transaction& t) { t.Signer.DeviceId += "x"; },
      [](Transaction& t) { t.Position = 1; },
      [](Transaction& t) { t.PreviousHash = "x"; },  // was empty
      [](Transaction& t) { t.CreatedAt -= 1; },
      [](Transaction& t) { t.ExpireAt = 0; },
      [](Transaction& t) { t.Operation.Type = "renewal"; },
      [](Transaction& t) { t.Operation.Device->Id = ""; },
      [](Transaction& t) { t.Operation.Device->EncryptionPublicKeyHash += "="; },
      [](Transaction& t) { t.Operation.Device->SigningPublicKeyHash = ""; },
      [](Transaction& t) { t.Operation.Device.reset(); },
      [](Transaction& t) { t.Operation.Members = std::vector<std::string>{}; },
      [](Transaction& t) { t.Operation.Members = std::vector<std::string>{""}; },
  };
  for (size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy of the base each time keeps the edits from accumulating.
    Transaction t = base;
    edits[i](t);
    EXPECT_NE(*t.Hash(), hash);
  }
}

}  // namespace
}  // namespace voxil::sdk::sigchain
