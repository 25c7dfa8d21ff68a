// One case per verification rule, each breaking exactly that rule.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/sigchain/verify.h"
#include "sdk/sigchain/verify_test_helpers.h"

namespace voxil::sdk::sigchain {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace): the shared test vocabulary
using voxil::testing::ChainBuilder;
using voxil::testing::ChainDevice;
using voxil::testing::FixtureKey;

// Each case breaks exactly one rule in the last block it writes.
struct RuleCase {
  const char* code;
  const char* what;
  std::function<void(ChainBuilder&)> build;
};

const RuleCase kRuleCases[] = {
    {"SIGCHAIN_TRANSACTION_INVALID_HASH", "field edited after signing",
     [](ChainBuilder& b) {
       Start(b);
       // Editing through Last() changes the stored block without re-signing, so its hash no longer
       // matches.
       b.Last().Transaction.ExpireAt += 1;
     }},
    {"SIGCHAIN_TRANSACTION_INVALID_PROTOCOL", "protocol 1",
     [](ChainBuilder& b) {
       Start(b);
       b.Last().Signature.Protocol = "1";
     }},
    {"SIGCHAIN_TRANSACTION_INVALID_PROTOCOL", "protocol empty",
     [](ChainBuilder& b) {
       Start(b);
       // An empty protocol fails the same as a wrong one.
       b.Last().Signature.Protocol = "";
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_MALFORMED", "signature not base64",
     [](ChainBuilder& b) {
       Start(b);
       b.Last().Signature.SignatureString = "abc";
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION", "position skips one",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeMembers, kAlice);
       // Position one past the next expected index; the previous hash is still correct.
       tx.Position += 1;
       tx.Operation.Members = std::vector<std::string>{"u"};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH", "previous hash of an older block",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeMembers, kAlice);
       // Start leaves more than one block, so block 0's hash is not the predecessor's.
       tx.PreviousHash = b.BlockAt(0).Signature.Hash;
       tx.Operation.Members = std::vector<std::string>{"u"};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH", "first block with a previous hash",
     [](ChainBuilder& b) {
       Start(b);
       // A first block must carry no previous hash. Re-signing with Alice's key 0 keeps hash and
       // signature valid, so only this rule breaks.
       b.BlockAt(0).Transaction.PreviousHash = "00";
       b.Resign(0, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER", "7201 s before the previous block",
     [](ChainBuilder& b) {
       Start(b);
       // Dated 7201 s before its predecessor, one past kMaxCreatedBackwardsSeconds.
       b.Advance(-60 - 7201).SetMembers(kAlice, {"u"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_TYPE", "chain starts with members",
     [](ChainBuilder& b) {
       // No device is created first, so the chain's opening block has the wrong type.
       Transaction tx = b.Next(kTypeMembers, kAlice);
       tx.Operation.Members = std::vector<std::string>{"u"};
       b.Append(tx, {}, FixtureKey(0).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_AUTOSIGN", "first device signed by another",
     [](ChainBuilder& b) {
       b.CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
       // The first creation names Bob as signer while creating Alice, and is re-signed with
       // Alice's key.
       b.Last().Transaction.Signer.DeviceId = kBob;
       b.Resign(0, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE", "an hour and a second ahead",
     [](ChainBuilder& b) {
       Start(b);
       // 3601 s ahead of the clock, one past kMaxCreatedInFutureSeconds.
       b.SetClock(b.Time()).Advance(3601).SetMembers(kAlice, {"u"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_SELF", "first creation not by self",
     [](ChainBuilder& b) {
       b.CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
       b.Last().Transaction.Signer.User = "someone";
       b.Resign(0, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_EXISTING", "device created twice",
     [](ChainBuilder& b) {
       Start(b);
       // Start already created Bob, so a second creation of him fails.
       b.CreateDevice(ChainBuilder::NewDevice(2, 3, kBob), kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_SIGNER", "later device signs its own creation",
     [](ChainBuilder& b) {
       Start(b);
       ChainDevice carol = ChainBuilder::NewDevice(4, 5, "carol-device");
       Transaction tx = b.Next(kTypeCreation, carol.Id);
       tx.ExpireAt = b.Time() + 1000;
       tx.Operation.Device = carol.Record();
       // Carol signs with her own new key, but only the first device may sign its own creation.
       b.Append(tx, {PublicB64(4)}, carol.SigningKey.get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_CREATE", "expiry before creation",
     [](ChainBuilder& b) {
       Start(b);
       // An expiry span of −1 puts the expiry a second before the creation.
       b.SetExpireAfter(-1).CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_CREATE", "span 157,680,001 s",
     [](ChainBuilder& b) {
       Start(b);
       // kMaxExpireSpanSeconds plus one.
       b.SetExpireAfter(157680001).CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_CREATE_2", "non-base64 entry before the match",
     [](ChainBuilder& b) {
       Start(b);
       // An undecodable entry before the matching key fails the search with code _2 instead of
       // skipping it.
       CreateCarolWithExtras(b, {"%%%%", PublicB64(4)});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_CREATE_1", "matching entry is not a key",
     [](ChainBuilder& b) {
       Start(b);
       // The record's signing hash is set to match the second entry, which by the case name is not
       // a key. The valid but unrelated key 8 before it is passed over.
       CreateCarolWithExtras(b, {PublicB64(8), "bm90IGEga2V5"}, HashOf("not a key"));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_CREATE", "extras hold other keys",
     [](ChainBuilder& b) {
       Start(b);
       // Valid keys that are not Carol's key 4.
       CreateCarolWithExtras(b, {PublicB64(0), PublicB64(8)});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_CREATE", "extras empty",
     [](ChainBuilder& b) {
       Start(b);
       CreateCarolWithExtras(b, {});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_SELF", "renewal not by self",
     [](ChainBuilder& b) {
       Start(b);
       // Bob's renewal under the service's user, re-signed with Bob's key 2.
       b.Renew(kBob, 6, 7).Transaction.Signer.User = "server";
       b.Resign(b.size() - 1, *FixtureKey(2));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_SELF", "unsigned renewal from the service",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeRenewal, "");
       tx.Signer.User = "server";
       tx.ExpireAt = b.Time() + 1000;
       tx.Operation.Device = ChainBuilder::NewDevice(6, 7, kBob).Record();
       // An unsigned service renewal fails the renewal's self rule, not UNSIGNED_NOT_REVOKE, so
       // renewal's own rule is met first.
       b.Append(tx, {PublicB64(6)}, nullptr);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_NOT_EXISTING", "renewal of an unknown device",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeRenewal, kBob);
       tx.ExpireAt = b.Time() + 1000;
       // Carol is not a device of the chain.
       tx.Operation.Device = ChainBuilder::NewDevice(6, 7, "carol-device").Record();
       AppendSignedBy(b, tx, {PublicB64(6)}, kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_SAME_KEY", "Alice renews Bob's keys",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeRenewal, kAlice);
       tx.ExpireAt = b.Time() + 1000;
       tx.Operation.Device = ChainBuilder::NewDevice(6, 7, kBob).Record();
       // The renewal's signer is Alice while the record is Bob's.
       AppendSignedBy(b, tx, {PublicB64(6)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_RENEW", "expiry before renewal",
     [](ChainBuilder& b) {
       Start(b);
       // Expiry a second before the renewal.
       b.SetExpireAfter(-1).Renew(kBob, 6, 7);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_RENEW", "span 157,680,001 s",
     [](ChainBuilder& b) {
       Start(b);
       b.SetExpireAfter(157680001).Renew(kBob, 6, 7);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_RENEW_2", "non-base64 entry before the match",
     [](ChainBuilder& b) {
       Start(b);
       // An undecodable entry before the matching key 6.
       RenewBobWithExtras(b, {"a", PublicB64(6)});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_RENEW_1", "matching entry is not a key",
     [](ChainBuilder& b) {
       Start(b);
       // As in the creation case, the only entry matches the record's hash but is not a key.
       RenewBobWithExtras(b, {"bm90IGEga2V5"}, HashOf("not a key"));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_RENEW", "extras hold the old key only",
     [](ChainBuilder& b) {
       Start(b);
       // The new key 6 is missing from the extras; Bob's current key 2 does not count.
       RenewBobWithExtras(b, {PublicB64(2)});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_NOT_EXISTING", "revocation of an unknown device",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeRevocation, "");
       tx.Signer.User = "server";
       tx.Operation.Device = ChainBuilder::NewDevice(4, 5, "carol-device").Record();
       // A service revocation of Carol, who was never created.
       b.Append(tx, {}, nullptr);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_ALREADY_REVOKED", "second revocation",
     [](ChainBuilder& b) {
       Start(b);
       b.Revoke(kBob);
       // One second later, Bob is revoked a second time.
       b.Advance(1).Revoke(kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION", "revocation with an expiry",
     [](ChainBuilder& b) {
       Start(b);
       b.Revoke(kBob).Transaction.ExpireAt = 1;
       // Revocations carry no expiry; after the edit only the hash is recomputed, as the block is
       // unsigned.
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION", "server removal with an expiry",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       b.ServerRemoveMembers({"u1"}).Transaction.ExpireAt = 1;
       // StartWithMembers supplies the members that the removal cases remove or miss.
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SERVER_REMOVE_EMPTY", "server removal of nobody",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       b.ServerRemoveMembers({});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SERVER_REMOVE_EMPTY", "server removal without a list",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       // Dropping the list entirely fails like an empty list.
       b.ServerRemoveMembers({}).Transaction.Operation.Members.reset();
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_USER_TO_REMOVE", "removal of a non-member",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       // One unknown user fails the whole removal, although u1 is a member.
       b.ServerRemoveMembers({"u1", "u4"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_USER_TO_REMOVE", "one member removed twice",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       // Listing a member twice fails with the same code as removing a non-member.
       b.ServerRemoveMembers({"u2", "u2"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS", "creation with an empty member list",
     [](ChainBuilder& b) {
       Start(b);
       b.CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice).Transaction.Operation.Members =
           std::vector<std::string>{};
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS", "revocation with members",
     [](ChainBuilder& b) {
       Start(b);
       // Revocations may not carry a member list.
       b.Revoke(kBob).Transaction.Operation.Members = std::vector<std::string>{"u"};
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_EXPIRATION", "members with an expiry",
     [](ChainBuilder& b) {
       Start(b);
       // Members blocks carry no expiry. Re-signing with Alice's key 0 keeps the rest valid.
       b.SetMembers(kAlice, {"u"}).Transaction.ExpireAt = b.Time() + 10;
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_DEVICE", "members naming a device",
     [](ChainBuilder& b) {
       Start(b);
       // A record holding only a device id is enough to fail.
       b.SetMembers(kAlice, {"u"}).Transaction.Operation.Device = SigchainDevice{kAlice, "", ""};
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_ENCRYPTION_KEY", "members with a key hash",
     [](ChainBuilder& b) {
       Start(b);
       b.SetMembers(kAlice, {"u"}).Transaction.Operation.Device = SigchainDevice{"", "e", ""};
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_SIGNING_KEY", "members with a key hash",
     [](ChainBuilder& b) {
       Start(b);
       // With id and encryption hash empty, the signing hash alone fails.
       b.SetMembers(kAlice, {"u"}).Transaction.Operation.Device = SigchainDevice{"", "", "s"};
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNER_UNKNOWN", "signed by an unknown device",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeMembers, "carol-device");
       tx.Operation.Members = std::vector<std::string>{"u"};
       // Signed with Carol's fixture key 4, but Carol is not in the chain.
       b.Append(tx, {}, FixtureKey(4).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNER_REVOKED", "revoked device signs",
     [](ChainBuilder& b) {
       Start(b);
       b.Revoke(kBob);
       // Bob signs a second after his revocation.
       b.Advance(1).SetMembers(kBob, {"u"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED", "expired device adds members",
     [](ChainBuilder& b) {
       Start(b);
       b.SetExpireAfter(100).CreateDevice(ChainBuilder::NewDevice(4, 5, "carol-device"), kAlice);
       // Carol signs 101 s after a creation that gave her 100 s.
       b.Advance(101).SetMembers("carol-device", {"u"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID", "re-signed with another key",
     [](ChainBuilder& b) {
       Start(b);
       // Key 9 belongs to no device, so the re-signed block fails verification.
       b.Resign(b.size() - 1, *FixtureKey(9));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID", "self-signed block without signature",
     [](ChainBuilder& b) {
       Start(b);
       // An empty signature on a self-signed block is reported as invalid, not malformed.
       b.Last().Signature.SignatureString = "";
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNSIGNED_NOT_REVOKE", "unsigned members block",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next(kTypeMembers, "");
       tx.Signer.User = "server";
       tx.Operation.Members = std::vector<std::string>{"u"};
       b.Append(tx, {}, nullptr);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNSIGNED_NOT_REVOKE", "unsigned block of an unknown type",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = b.Next("something-new", "");
       tx.Signer.User = "";
       // The block is unsigned with an empty user too, so the rule does not depend on the user
       // being the service.
       b.Append(tx, {}, nullptr);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF", "service block with a signature",
     [](ChainBuilder& b) {
       Start(b);
       b.Revoke(kBob);
       // A service revocation given a signature by re-signing with key 0.
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF", "service block naming a signer",
     [](ChainBuilder& b) {
       Start(b);
       // Naming a signer device is enough to fail, even without a signature.
       b.Revoke(kBob).Transaction.Signer.DeviceId = kAlice;
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_KEY_HASH", "revocation with a wrong key hash",
     [](ChainBuilder& b) {
       Start(b);
       // The revocation's hash does not match Bob's signing key.
       b.Revoke(kBob).Transaction.Operation.Device->SigningPublicKeyHash = HashOf("x");
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_KEY_HASH", "unknown type naming Bob's old key",
     [](ChainBuilder& b) {
       Start(b);
       // After the renewal, Bob's current key is 6, so a block naming his old keys 2 and 3 fails
       // the hash check.
       b.Renew(kBob, 6, 7);
       Transaction tx = b.Next("something-new", kAlice);
       tx.Operation.Device = ChainBuilder::NewDevice(2, 3, kBob).Record();
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    // Cases the rules cannot judge.
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE", "first creation without a device",
     [](ChainBuilder& b) {
       Transaction tx = b.Next(kTypeCreation, kAlice);
       tx.ExpireAt = b.Time() + 10;
       // The extras and key 0 are valid, but there is no device record to judge.
       b.Append(tx, {PublicB64(0)}, FixtureKey(0).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE", "later creation without a device",
     [](ChainBuilder& b) {
       Start(b);
       // The record is dropped and the block re-signed by Alice.
       b.CreateDevice(ChainBuilder::NewDevice(4, 5), kAlice).Transaction.Operation.Device.reset();
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE", "renewal without a device",
     [](ChainBuilder& b) {
       Start(b);
       b.Renew(kBob, 6, 7).Transaction.Operation.Device.reset();
       b.Resign(b.size() - 1, *FixtureKey(2));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_DEVICE", "revocation without a device",
     [](ChainBuilder& b) {
       Start(b);
       // Unsigned, so only the hash is recomputed.
       b.Revoke(kBob).Transaction.Operation.Device.reset();
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_DEVICE", "server removal naming an unknown device",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       b.ServerRemoveMembers({"u1"}).Transaction.Operation.Device =
           SigchainDevice{"carol-device", "", ""};
       b.Rehash(b.size() - 1);
     }},
};

TEST(CheckSigchainTransactions, EachRuleHasItsCode) {
  for (const RuleCase& c : kRuleCases) {
    // Several cases share a code, so the trace names which one failed.
    SCOPED_TRACE(std::string(c.code) + ": " + c.what);
    ChainBuilder b;
    c.build(b);
    ExpectCode(Verify(b), c.code);
  }
}

TEST(CheckSigchainTransactions, NullBlockIsRefused) {
  ChainBuilder b;
  Start(b);
  std::vector<std::shared_ptr<const Block>> blocks = b.Blocks();
  // A null inserted at position 1, between valid blocks.
  blocks.insert(blocks.begin() + 1, nullptr);
  // Called directly with strictExpiry false and the builder's clock.
  ExpectCode(CheckSigchainTransactions(blocks, false, b.Clock()),
             "INVALID_SIGCHAIN_TRANSACTION_MISSING_BLOCK");
}

}  // namespace
}  // namespace voxil::sdk::sigchain
