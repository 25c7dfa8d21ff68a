// The order of the verification rules: each case breaks two rules that are checked one
// right after the other (on the path of its operation type) in one block, and the earlier
// rule must decide. Swapping any two neighbouring checks fails one of these cases.
//
// Pairs that no block can break together are left out: expiry before creation (or renewal)
// and a span too long; an unknown signer and a revoked one; a revocation of an unknown device
// and an already revoked one; an empty removal and an unknown user to remove; a block older
// than its predecessor by two hours yet an hour in the future; a new key's search and the key
// hash check after a creation or a renewal (the hash is then the block's own).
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

// Start never creates Carol, so a block signed as kCarol or naming her device takes the
// unknown-device branches: CREATE_SIGNER, RENEW_NOT_EXISTING, REVOKE_NOT_EXISTING, SIGNER_UNKNOWN.
constexpr char kCarol[] = "carol-device";  // fixture keys 4, 5; not in the chain unless made

// One case per neighbouring pair of checks. `build` writes a chain whose last block breaks both
// rules, and the test passes only if verification reports `earlier`.
struct OrderCase {
  const char* earlier;  // the code expected
  // Used only in the trace message. Nothing asserts that this second rule really is broken, so a
  // case can silently stop testing its pair.
  const char* later;    // the code of the other rule broken, checked right after
  // Each case gets a fresh ChainBuilder, so no chain state carries over between cases.
  std::function<void(ChainBuilder&)> build;
};

// A members block by `signer` at the next position, to be edited before it is appended.
Transaction MembersTx(const ChainBuilder& b, std::string_view signer) {
  // The builder is taken as const, so Next only prepares the block. Nothing is appended until the
  // case calls an Append helper.
  Transaction tx = b.Next(kTypeMembers, signer);
  tx.Operation.Members = std::vector<std::string>{"u"};
  return tx;
}

// Creation of Carol by `signer` with her key in the extras, to be edited before appending.
Transaction CarolCreationTx(const ChainBuilder& b, std::string_view signer) {
  Transaction tx = b.Next(kTypeCreation, signer);
  // 1000 s ahead of the block's own time is after creation and far inside kMaxExpireSpanSeconds.
  // The expiry rules therefore stay unbroken unless a case edits this.
  tx.ExpireAt = b.Time() + 1000;
  // The record names Carol's signing key 4. Cases pass PublicB64(4) as the extras so the key
  // search succeeds, or pass another key to make it fail.
  tx.Operation.Device = ChainBuilder::NewDevice(4, 5, kCarol).Record();
  return tx;
}

// Bob's renewal to fixture keys 6, 7, signed by `signer`, to be edited before appending.
Transaction BobRenewalTx(const ChainBuilder& b, std::string_view signer) {
  Transaction tx = b.Next(kTypeRenewal, signer);
  tx.ExpireAt = b.Time() + 1000;
  // Renews Bob to keys 6 and 7. The extras must then hold PublicB64(6); extras holding only Bob's
  // old key 2 fail with MISSING_KEY_RENEW.
  tx.Operation.Device = ChainBuilder::NewDevice(6, 7, kBob).Record();
  return tx;
}

// An unsigned block of the service at the next position.
Transaction ServiceTx(const ChainBuilder& b, std::string_view type) {
  // An empty signer device makes the block unsigned in the rules' sense. It counts as unsigned
  // even when a case still appends it with a key.
  Transaction tx = b.Next(type, "");
  tx.Signer.User = "server";
  return tx;
}

const OrderCase kOrderCases[] = {
    // --- checks every block goes through ---
    {"SIGCHAIN_TRANSACTION_INVALID_HASH", "SIGCHAIN_TRANSACTION_INVALID_PROTOCOL",
     [](ChainBuilder& b) {
       Start(b);
       // The expiry is edited after signing without re-signing, which breaks the hash. The
       // protocol edit on the same block shows the hash is checked first.
       b.SetMembers(kAlice, {"u"}).Transaction.ExpireAt += 1;
       b.Last().Signature.Protocol = "1";
     }},
    {"SIGCHAIN_TRANSACTION_INVALID_PROTOCOL", "INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_MALFORMED",
     [](ChainBuilder& b) {
       Start(b);
       b.SetMembers(kAlice, {"u"}).Signature.Protocol = "1";
       // "abc" is not base64, so the signature is malformed. The protocol check still decides
       // first.
       b.Last().Signature.SignatureString = "abc";
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_MALFORMED",
     "INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kAlice);
       tx.Position += 1;
       // The signature is overwritten on the block AppendSignedBy returns, after signing. A
       // malformed signature thus wins over the skipped position.
       AppendSignedBy(b, tx, {}, kAlice).Signature.SignatureString = "abc";
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_POSITION",
     "INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kAlice);
       tx.Position += 1;
       // Start leaves more than one block, so block 0's hash is not the predecessor's. The
       // position is wrong as well.
       tx.PreviousHash = b.BlockAt(0).Signature.Hash;
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_WRONG_PREVIOUS_HASH",
     "INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER",
     [](ChainBuilder& b) {
       Start(b);
       // The same step the rules test uses to date a block 7201 s, one past
       // kMaxCreatedBackwardsSeconds, before its predecessor. The previous hash is also wrong and
       // is reported first.
       b.Advance(-60 - 7201);
       Transaction tx = MembersTx(b, kAlice);
       tx.PreviousHash = b.BlockAt(0).Signature.Hash;
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    // --- the first block ---
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_ORDER",
     "INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_TYPE",
     [](ChainBuilder& b) {
       // A first block dated 7201 s before a clock at 0 fails the backwards limit. That rule is
       // reported before the first block's wrong type, members.
       b.SetTime(-7201).SetClock(0);
       b.Append(MembersTx(b, kAlice), {}, FixtureKey(0).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_TYPE",
     "INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_AUTOSIGN",
     [](ChainBuilder& b) {
       Transaction tx = MembersTx(b, kAlice);
       // A members first block whose record is Bob's while Alice signs breaks the type rule and
       // the self-signing rule. The type rule comes first.
       tx.Operation.Device = ChainBuilder::NewDevice(2, 3, kBob).Record();
       b.Append(tx, {}, FixtureKey(0).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_FIRST_OPERATION_AUTOSIGN",
     "INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE",
     [](ChainBuilder& b) {
       // The clock is set 3601 s behind the block, one past kMaxCreatedInFutureSeconds. The signer
       // is then switched to Bob, so self-signing fails first.
       b.SetClock(b.Time() - 3601);
       b.CreateFirstDevice(ChainBuilder::NewDevice(0, 1, kAlice));
       b.Last().Transaction.Signer.DeviceId = kBob;
       // Re-signing with Alice's key 0 after the edit keeps hash and signature valid, so only the
       // intended rules break.
       b.Resign(0, *FixtureKey(0));
     }},
    // --- after the time checks, the first rule of each operation type ---
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE", "INVALID_SIGCHAIN_TRANSACTION_CREATE_SELF",
     [](ChainBuilder& b) {
       Start(b);
       // The clock is fixed at the builder's time, then the builder moves 3601 s past it. In this
       // group each later block is that far in the future.
       b.SetClock(b.Time()).Advance(3601);
       Transaction tx = CarolCreationTx(b, kAlice);
       // A creation whose signer user is not the chain's own breaks CREATE_SELF. The future check
       // runs before every per-type rule.
       tx.Signer.User = "someone";
       AppendSignedBy(b, tx, {PublicB64(4)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE", "INVALID_SIGCHAIN_TRANSACTION_RENEW_SELF",
     [](ChainBuilder& b) {
       Start(b);
       b.SetClock(b.Time()).Advance(3601);
       Transaction tx = BobRenewalTx(b, kBob);
       tx.Signer.User = "someone";
       AppendSignedBy(b, tx, {PublicB64(6)}, kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE",
     "INVALID_SIGCHAIN_TRANSACTION_REVOKE_NOT_EXISTING",
     [](ChainBuilder& b) {
       Start(b);
       // The revocation's device is switched to Carol, who is unknown. Revocations from Revoke are
       // unsigned service blocks, so only the hash needs recomputing.
       b.SetClock(b.Time()).Advance(3601).Revoke(kBob).Transaction.Operation.Device->Id = kCarol;
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE",
     "INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       // A service removal carrying an expiry fails with REVOKE_EXPIRATION, the same code a
       // revocation with an expiry gets.
       b.SetClock(b.Time()).Advance(3601).ServerRemoveMembers({"u1"}).Transaction.ExpireAt = 1;
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE",
     "INVALID_SIGCHAIN_TRANSACTION_MEMBERS_EXPIRATION",
     [](ChainBuilder& b) {
       Start(b);
       b.SetClock(b.Time()).Advance(3601);
       Transaction tx = MembersTx(b, kAlice);
       tx.ExpireAt = b.Time() + 10;
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATED_IN_FUTURE", "INVALID_SIGCHAIN_TRANSACTION_MEMBERS",
     [](ChainBuilder& b) {
       Start(b);
       b.SetClock(b.Time()).Advance(3601);
       // An unknown type carrying a member list breaks INVALID_SIGCHAIN_TRANSACTION_MEMBERS. Only
       // members blocks may carry a list.
       Transaction tx = b.Next("something-new", kAlice);
       tx.Operation.Members = std::vector<std::string>{"u"};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    // --- creation ---
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_SELF", "INVALID_SIGCHAIN_TRANSACTION_CREATE_EXISTING",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = CarolCreationTx(b, kAlice);
       // Re-creating Bob, who already exists, while the signer user is foreign. CREATE_SELF is
       // reported before CREATE_EXISTING.
       tx.Operation.Device = ChainBuilder::NewDevice(2, 3, kBob).Record();
       tx.Signer.User = "someone";
       AppendSignedBy(b, tx, {PublicB64(2)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_EXISTING", "INVALID_SIGCHAIN_TRANSACTION_CREATE_SIGNER",
     [](ChainBuilder& b) {
       Start(b);
       // Bob signs a creation of himself. That case is reported as existing before the
       // creator-signs-itself rule.
       Transaction tx = CarolCreationTx(b, kBob);
       tx.Operation.Device = ChainBuilder::NewDevice(2, 3, kBob).Record();
       AppendSignedBy(b, tx, {PublicB64(2)}, kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_CREATE_SIGNER",
     "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_CREATE",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = CarolCreationTx(b, kCarol);
       tx.ExpireAt = b.Time() - 1;
       // Carol signs her own creation with her fixture key 4, since she is not yet a device of the
       // chain, and the expiry lies a second before creation.
       b.Append(tx, {PublicB64(4)}, FixtureKey(4).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_CREATE",
     "INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_CREATE_2",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = CarolCreationTx(b, kAlice);
       // 157,680,001 is kMaxExpireSpanSeconds plus one. An undecodable entry before the matching
       // key would also fail later, in the key search.
       tx.ExpireAt = b.Time() + 157680001;
       AppendSignedBy(b, tx, {"not base64!", PublicB64(4)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MISSING_KEY_CREATE", "INVALID_SIGCHAIN_TRANSACTION_MEMBERS",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = CarolCreationTx(b, kAlice);
       tx.Operation.Members = std::vector<std::string>{"u"};
       // The extras hold key 6 where Carol's is 4, so the search finds no key. It is reported
       // before the member list on a creation.
       AppendSignedBy(b, tx, {PublicB64(6)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS", "INVALID_SIGCHAIN_TRANSACTION_SIGNER_UNKNOWN",
     [](ChainBuilder& b) {
       Start(b);
       // Carol is unknown, but the member list on an unknown type fails first.
       Transaction tx = b.Next("something-new", kCarol);
       tx.Operation.Members = std::vector<std::string>{"u"};
       b.Append(tx, {}, FixtureKey(4).get());
     }},
    // --- renewal ---
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_SELF", "INVALID_SIGCHAIN_TRANSACTION_RENEW_NOT_EXISTING",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = BobRenewalTx(b, kBob);
       // Renews unknown Carol under a foreign user. RENEW_SELF decides.
       tx.Operation.Device->Id = kCarol;
       tx.Signer.User = "someone";
       AppendSignedBy(b, tx, {PublicB64(6)}, kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_NOT_EXISTING",
     "INVALID_SIGCHAIN_TRANSACTION_RENEW_SAME_KEY",
     [](ChainBuilder& b) {
       Start(b);
       // Alice renews unknown Carol: existence is checked before the rule that failed when Alice
       // renewed Bob's keys.
       Transaction tx = BobRenewalTx(b, kAlice);
       tx.Operation.Device->Id = kCarol;
       AppendSignedBy(b, tx, {PublicB64(6)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_RENEW_SAME_KEY",
     "INVALID_SIGCHAIN_TRANSACTION_EXPIRE_BEFORE_RENEW",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = BobRenewalTx(b, kAlice);
       // Alice renews Bob, breaking RENEW_SAME_KEY, and the expiry lies before the block.
       // RENEW_SAME_KEY decides.
       tx.ExpireAt = b.Time() - 1;
       AppendSignedBy(b, tx, {PublicB64(6)}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_EXPIRE_TOO_LATE_RENEW", "INVALID_SIGCHAIN_TRANSACTION_MEMBERS",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = BobRenewalTx(b, kBob);
       // Too long a span, plus a member list on a renewal; the span rule decides.
       tx.ExpireAt = b.Time() + 157680001;
       tx.Operation.Members = std::vector<std::string>{"u"};
       AppendSignedBy(b, tx, {PublicB64(6)}, kBob);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID",
     "INVALID_SIGCHAIN_TRANSACTION_BAD_KEY_RENEW_2",
     [](ChainBuilder& b) {
       Start(b);
       // Bob's renewal is signed with Alice's key 0, and an undecodable entry precedes the
       // matching key. The signature check comes before the key search.
       b.Append(BobRenewalTx(b, kBob), {"not base64!", PublicB64(6)}, FixtureKey(0).get());
     }},
    // --- revocation ---
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_ALREADY_REVOKED",
     "INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION",
     [](ChainBuilder& b) {
       Start(b);
       b.Revoke(kBob);
       // The second revocation of Bob also carries an expiry. Having been revoked already decides.
       b.Advance(1).Revoke(kBob).Transaction.ExpireAt = 1;
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION", "INVALID_SIGCHAIN_TRANSACTION_MEMBERS",
     [](ChainBuilder& b) {
       Start(b);
       // A revocation with an expiry and a member list. The expiry rule decides before the members
       // rule.
       Transaction& tx = b.Revoke(kBob).Transaction;
       tx.ExpireAt = 1;
       tx.Operation.Members = std::vector<std::string>{"u"};
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS", "INVALID_SIGCHAIN_TRANSACTION_UNSIGNED_NOT_REVOKE",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = ServiceTx(b, "something-new");
       tx.Operation.Members = std::vector<std::string>{"u"};
       // An unknown-type service block with no signature at all; the member list is reported
       // before the unsigned-type rule.
       b.Append(tx, {}, nullptr);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNSIGNED_NOT_REVOKE",
     "INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF",
     [](ChainBuilder& b) {
       Start(b);
       // The same service block, now carrying a signature by key 0. Its unknown type is reported
       // before the signature it should not have.
       b.Append(ServiceTx(b, "something-new"), {}, FixtureKey(0).get());
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF", "INVALID_SIGCHAIN_TRANSACTION_WRONG_KEY_HASH",
     [](ChainBuilder& b) {
       Start(b);
       // A service revocation with a wrong key hash, given a signature by re-signing with key 0.
       // SIGNED_NOT_SELF decides.
       b.Revoke(kBob).Transaction.Operation.Device->SigningPublicKeyHash = HashOf("x");
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID",
     "INVALID_SIGCHAIN_TRANSACTION_WRONG_KEY_HASH",
     [](ChainBuilder& b) {
       Start(b);
       // A revocation of Bob signed by Alice's device takes the signed path. The signature is made
       // with Bob's key 2, so it fails before the wrong key hash.
       Transaction tx = b.Next(kTypeRevocation, kAlice);
       tx.Operation.Device = ChainBuilder::NewDevice(2, 3, kBob).Record();
       tx.Operation.Device->SigningPublicKeyHash = HashOf("x");
       b.Append(tx, {}, FixtureKey(2).get());
     }},
    // --- removal of members by the service ---
    {"INVALID_SIGCHAIN_TRANSACTION_REVOKE_EXPIRATION",
     "INVALID_SIGCHAIN_TRANSACTION_SERVER_REMOVE_EMPTY",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       // An empty removal list with an expiry. The expiry rule, shared with revocation, runs
       // before the emptiness check.
       b.ServerRemoveMembers({}).Transaction.ExpireAt = 1;
       b.Rehash(b.size() - 1);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_UNKNOWN_USER_TO_REMOVE",
     "INVALID_SIGCHAIN_TRANSACTION_SIGNED_NOT_SELF",
     [](ChainBuilder& b) {
       StartWithMembers(b);
       b.ServerRemoveMembers({"nobody"});
       // Removing a non-member, re-signed so the service block carries a signature. For removals
       // the user check runs before the signature rule.
       b.Resign(b.size() - 1, *FixtureKey(0));
     }},
    // --- members ---
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_EXPIRATION",
     "INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_DEVICE",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kAlice);
       tx.ExpireAt = b.Time() + 10;
       // A members block with an expiry and a record naming Carol with empty hashes; the expiry
       // decides.
       tx.Operation.Device = SigchainDevice{kCarol, "", ""};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_DEVICE",
     "INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_ENCRYPTION_KEY",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kAlice);
       // A members record may carry neither a device id nor key hashes; the id is checked first.
       tx.Operation.Device = SigchainDevice{kCarol, HashOf("e"), ""};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_ENCRYPTION_KEY",
     "INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_SIGNING_KEY",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kAlice);
       // With the id empty, the encryption-key hash is checked before the signing-key hash.
       tx.Operation.Device = SigchainDevice{"", HashOf("e"), HashOf("s")};
       AppendSignedBy(b, tx, {}, kAlice);
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_MEMBERS_NO_SIGNING_KEY",
     "INVALID_SIGCHAIN_TRANSACTION_SIGNER_UNKNOWN",
     [](ChainBuilder& b) {
       Start(b);
       Transaction tx = MembersTx(b, kCarol);
       // Only a signing-key hash is set, and the signer Carol is unknown. The record rule is
       // reported before the signer lookup.
       tx.Operation.Device = SigchainDevice{"", "", HashOf("s")};
       b.Append(tx, {}, FixtureKey(4).get());
     }},
    // --- the signer ---
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNER_REVOKED", "INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED",
     [](ChainBuilder& b) {
       Start(b);
       // SetExpireAfter gives Carol a 100 s validity. She is revoked a second later, then signs
       // 101 s after that, revoked and expired at once.
       b.SetExpireAfter(100).CreateDevice(ChainBuilder::NewDevice(4, 5, kCarol), kAlice);
       b.Advance(1).Revoke(kCarol);
       b.Advance(101).SetMembers(kCarol, {"u"});
     }},
    {"INVALID_SIGCHAIN_TRANSACTION_SIGNER_EXPIRED",
     "INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID",
     [](ChainBuilder& b) {
       Start(b);
       b.SetExpireAfter(100).CreateDevice(ChainBuilder::NewDevice(4, 5, kCarol), kAlice);
       b.Advance(101);
       // Carol is expired and the block is signed with key 0 instead of her key 4. Expiry is
       // judged before the signature is verified.
       b.Append(MembersTx(b, kCarol), {}, FixtureKey(0).get());
     }},
};

TEST(SigchainVerify, TwoRulesBrokenGivesTheEarlier) {
  for (const OrderCase& c : kOrderCases) {
    // Naming both codes in the trace shows which pair failed, since all cases run in one test.
    SCOPED_TRACE(std::string(c.earlier) + " before " + c.later);
    ChainBuilder b;
    c.build(b);
    ExpectCode(Verify(b), c.earlier);
  }
}

}  // namespace
}  // namespace voxil::sdk::sigchain
