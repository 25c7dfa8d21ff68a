/*
 * Checks the transaction hash against canonical texts and hashes worked out by other tools, and
 * checks that signatures made outside this code verify in CheckSigchainTransactions.
 * Transaction::Sign is checked against the same fixture key, along with GetLastBlock and the two
 * JSON forms. The canonical form sorts keys and drives the hash; the standard form keeps
 * kJsonFields order. The fixtures chain together: the creation's hash is the members block's
 * previous hash, and both are signed by fixture key 0, whose public key the creation block carries
 * in its extras.
 */
#include "sdk/sigchain/sigchain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chain_builder/chain_builder.h"
#include "sdk/sigchain/verify.h"
#include "utils/base64.h"

namespace voxil::sdk::sigchain {
namespace {

using voxil::testing::FixtureKey;

// Used both as the signer's device id and as the created device's id, because the block at
// position 0 must be signed by the device it creates.
constexpr char kDeviceId[] = "3f9a1c52-6b0e-4d7a-9c41-2e8f5b7d6a10";
// GetHash of the public halves of fixture keys 0 and 1, by `openssl dgst -sha256 -binary`
// over the `openssl pkey -pubout -outform DER` output, then base64.
constexpr char kKey0Hash[] = "clL8JU95hThgAt9nHEMx3Lf0q+stqyuZtASaxnbdmxI=";
constexpr char kKey1Hash[] = "KhM1Jtjf9stPX+gzBqHbhTier5RRdF/bejz91Kwgu4c=";
// Standard base64 of key 0's public key, the extras entry that FindKey hashes and matches against
// the device's signing key hash.
constexpr char kKey0Public[] =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDrsh5bN5e02QL2/glTKam6LPeXHWkRh3jsnSNULL02sQkcu65LzJQe"
    "K+eYMTBb/GEsCIySATkGPemDOQ9f6rk3uJ5rFzCBeuGEnlVKXc1GsZveDkTibxZ+6WALbk46fD3jrXkkABJJXtLIxIC5"
    "lF32dYZPiG+TR3vkhQhPlgVAdwIDAQAB";

// A self-signed creation at position 0; its canonical text and hash were written out and
// hashed with python3 hashlib.
Transaction CreationTx() {
  Transaction tx;
  tx.Signer = {"self", kDeviceId};
  tx.Position = 0;
  tx.CreatedAt = 1700000000;
  // The expiry is 157680000 seconds after CreatedAt; CheckCreation rejects the block if that span
  // is over kMaxExpireSpanSeconds.
  tx.ExpireAt = 1857680000;
  tx.Operation.Type = "creation";
  // Key 1's hash goes in the encryption slot and key 0's in the signing slot, so key 0 is the one
  // that signs.
  tx.Operation.Device = SigchainDevice{kDeviceId, kKey1Hash, kKey0Hash};
  return tx;
}
constexpr char kCreationCanonical[] =
    R"({"created_at":1700000000,"expire_at":1857680000,"operation":{"device":{)"
    R"("encryption_pubkey_hash":"KhM1Jtjf9stPX+gzBqHbhTier5RRdF/bejz91Kwgu4c=",)"
    R"("id":"3f9a1c52-6b0e-4d7a-9c41-2e8f5b7d6a10",)"
    R"("signing_pubkey_hash":"clL8JU95hThgAt9nHEMx3Lf0q+stqyuZtASaxnbdmxI="},"type":"creation"},)"
    R"("position":0,"previous_hash":"","signer":{"device_id":"3f9a1c52-6b0e-4d7a-9c41-2e8f5b7d6a10",)"
    R"("user":"self"}})";
constexpr char kCreationHash[] = "bb1c4c715a27fb4e2f944592ce8620764099c0b12d6f0b80d47133bb24e56a4d";

// A members block whose ids need escaping: a quotation mark and a reverse solidus, control
// characters (tab, U+0001, U+001F), and "<&>", e-acute, U+2028 and an emoji, all unescaped.
Transaction MembersTx() {
  Transaction tx;
  tx.Signer = {"self", kDeviceId};
  // Position 1, a previous hash equal to the creation's hash, and a CreatedAt 100 seconds later
  // meet the verifier's position, link and order checks.
  tx.Position = 1;
  tx.PreviousHash = kCreationHash;
  tx.CreatedAt = 1700000100;
  // Device stays absent and ExpireAt stays 0, which the members checks require.
  tx.Operation.Type = "members";
  tx.Operation.Members = std::vector<std::string>{"a\"b\\c", "x\x01y\tz\x1f",
                                                  "<&>\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"};
  return tx;
}
constexpr char kMembersCanonical[] =
    R"({"created_at":1700000100,"expire_at":0,"operation":{"members":["a\"b\\c",)"
    R"("x\u0001y\tz\u001F","<&>)"
    "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"
    R"("],"type":"members"},"position":1,)"
    R"("previous_hash":"bb1c4c715a27fb4e2f944592ce8620764099c0b12d6f0b80d47133bb24e56a4d",)"
    R"("signer":{"device_id":"3f9a1c52-6b0e-4d7a-9c41-2e8f5b7d6a10","user":"self"}})";
constexpr char kMembersHash[] = "f9b2c5683c009462c4176f33f4cf36dde01a3f53546dcdbc38d9b78b746cd698";

// Signatures of the two hash texts by fixture key 0, made with
//   openssl dgst -sha256 -binary h.txt > d.bin
//   openssl pkeyutl -sign -inkey k0.der -keyform DER -in d.bin -pkeyopt rsa_padding_mode:pss
//     -pkeyopt rsa_pss_saltlen:32 -pkeyopt digest:sha256 | base64
constexpr char kCreationSignature[] =
    "Lsf4xafO4TN/5WqbGjpui193QDa6MqwJl4ZCi7bf+qIaahgXEHwtMUQKvIApCUZ18NecRcpPQyL+DQjPCFbWzbXqMqTR"
    "ldFpEnNmzo4jX3oRmmiHmeyHofPaulTn7nAQ87u9Nj4sogoLiuPG6kA+itmqcmyXZLgmwvt9RFqLvyc=";
constexpr char kMembersSignature[] =
    "lHkca7oLxthpDXUvf1fxTm/NiQZ6S3zZktc5N4tt2f3wGc6Bajgx2PLKqy/9aPU1sYw3Z0hQsCI0hfQpca2xyKiyA/OF"
    "F4XZpshQsvaRf45M+yWo5BgyKzqcZCOxVzzwbPkG/qy3psfgGg+dOf3BuIzFY2hfi9rK6/D8/EzzGaU=";

// Every member present and empty, extreme integers, the other escaped control characters;
// DEL and "/" are written as they are.
Transaction EmptyFieldsTx() {
  Transaction tx;
  // INT64_MIN and INT64_MAX check that integers are written in full without overflow.
  tx.Position = INT64_MIN;
  tx.CreatedAt = -5;
  tx.ExpireAt = INT64_MAX;
  // A type outside the five known ones is still hashed as it stands.
  tx.Operation.Type = "x\b\f\n\r\x7f/";
  tx.Operation.Device = SigchainDevice{};
  tx.Operation.Members = std::vector<std::string>{};
  return tx;
}
constexpr char kEmptyFieldsCanonical[] =
    R"({"created_at":-5,"expire_at":9223372036854775807,"operation":{"device":{)"
    R"("encryption_pubkey_hash":"","id":"","signing_pubkey_hash":""},"members":[],)"
    R"("type":"x\b\f\n\r)"
    "\x7f"
    R"(/"},"position":-9223372036854775808,"previous_hash":"","signer":{"device_id":"","user":""}})";
constexpr char kEmptyFieldsHash[] =
    "146f22635cc1349458de566f35f980c7601a60ebc5b42425db6ac601f619d9bb";

TEST(TransactionHash, MatchesIndependentlyComputedVectors) {
  struct Case {
    const char* name;
    Transaction tx;
    const char* canonical;
    const char* hash;
  } cases[] = {
      {"creation", CreationTx(), kCreationCanonical, kCreationHash},
      {"members with escapes", MembersTx(), kMembersCanonical, kMembersHash},
      {"empty fields", EmptyFieldsTx(), kEmptyFieldsCanonical, kEmptyFieldsHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The canonical text is compared first, so a failure shows whether the encoding or the digest
    // is wrong.
    EXPECT_EQ(json::EncodeCanonicalJson(c.tx), c.canonical);
    Result<std::string> hash = c.tx.Hash();
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(*hash, c.hash);
  }
}

TEST(TransactionHash, FixtureKeyHashesAreTheOnesUsedAbove) {
  // Ties the hard-coded hashes and public key to the fixture keys, so the vectors above stay
  // meaningful.
  EXPECT_EQ(FixtureKey(0)->Public()->GetHash(), kKey0Hash);
  EXPECT_EQ(FixtureKey(1)->Public()->GetHash(), kKey1Hash);
  EXPECT_EQ(FixtureKey(0)->Public()->ToB64(), kKey0Public);
}

TEST(Signature, MadeByOpensslVerifiesInAChain) {
  auto b0 = std::make_shared<Block>();
  b0->Transaction = CreationTx();
  b0->Extras.PublicKeys = {kKey0Public};
  // Without key 0 in the extras, CheckCreation could not register the device, and the signer check
  // of this first block would find no key.
  b0->Signature = {"2", kCreationHash, kCreationSignature};
  auto b1 = std::make_shared<Block>();
  b1->Transaction = MembersTx();
  // No extras are needed: the signer's key comes from the creation block.
  b1->Signature = {"2", kMembersHash, kMembersSignature};
  std::vector<std::shared_ptr<const Block>> chain = {b0, b1};

  // The time is 200 seconds after the creation, so no block is in the future, and well before
  // 1857680000, so the signer has not expired.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000200));
  // false asks for lenient expiry.
  Result<CheckSigchainTransactionsResult> r = CheckSigchainTransactions(chain, false, now);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->KnownKeys.count(kDeviceId), 1u);
  const Key& key = r->KnownKeys.at(kDeviceId);
  EXPECT_EQ(key.SigningKey->GetHash(), kKey0Hash);
  EXPECT_EQ(key.EncryptionKeyHash, kKey1Hash);
  EXPECT_EQ(key.SigningKeyHash, kKey0Hash);
  EXPECT_FALSE(key.Revoked);
  EXPECT_EQ(key.ExpireAt, 1857680000);
  const std::vector<std::string> members = *MembersTx().Operation.Members;
  // Known members are the union of every members list; here there is only the one list.
  EXPECT_EQ(r->KnownMembers, (std::set<std::string>(members.begin(), members.end())));

  // The same signature over the other block's hash text does not verify.
  b1->Signature.SignatureString = kCreationSignature;
  // Signature.Hash still matches the recomputed hash, so the failure can only come from the RSA
  // verification in CheckSigner.
  r = CheckSigchainTransactions(chain, false, now);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "INVALID_SIGCHAIN_TRANSACTION_SIGNATURE_INVALID");
}

TEST(TransactionSign, SignsTheHashTextAndCarriesTheSignersKey) {
  Result<std::shared_ptr<Block>> block = CreationTx().Sign(*FixtureKey(0));
  ASSERT_TRUE(block.ok()) << block.error().Text();
  const Block& b = **block;
  EXPECT_EQ(b.Transaction, CreationTx());
  EXPECT_EQ(b.Signature.Protocol, "2");
  EXPECT_EQ(b.Signature.Hash, kCreationHash);
  EXPECT_EQ(b.Extras.PublicKeys, std::vector<std::string>{kKey0Public});
  Result<Bytes> sig = utils::Base64Decode(b.Signature.SignatureString);
  ASSERT_TRUE(sig.ok());
  // The signed bytes are the 64 hex characters of the hash text.
  EXPECT_TRUE(FixtureKey(0)->Public()->Verify(AsBytes(kCreationHash), *sig).ok());
  // Over the hash text, not over the digest bytes or the canonical text.
  EXPECT_FALSE(FixtureKey(0)->Public()->Verify(AsBytes(kCreationCanonical), *sig).ok());
}

TEST(SigchainGetLastBlock, EmptyChainHasNone) {
  Sigchain chain;
  EXPECT_EQ(chain.GetLastBlock(), nullptr);
  auto first = std::make_shared<Block>();
  auto second = std::make_shared<Block>();
  chain.Blocks = {first, second};
  EXPECT_EQ(chain.GetLastBlock(), second);
}

// EncodeJson follows the kJsonFields order, not the sorted order of the canonical text.
TEST(BlockJson, StandardFormInFieldOrder) {
  Block b;
  b.Transaction = MembersTx();
  // An empty list is written as [], while the absent Device is left out.
  b.Transaction.Operation.Members = std::vector<std::string>{};
  b.Signature = {"2", "h", "s"};
  EXPECT_EQ(
      json::EncodeJson(b),
      R"({"transaction":{"signer":{"user":"self","device_id":"3f9a1c52-6b0e-4d7a-9c41-2e8f5b7d6a10"},)"
      R"("position":1,"previous_hash":"bb1c4c715a27fb4e2f944592ce8620764099c0b12d6f0b80d47133bb24e56a4d",)"
      R"("created_at":1700000100,"expire_at":0,"operation":{"type":"members","members":[]}},)"
      R"("extras":{"pubkeys":[]},"signature":{"protocol":"2","hash":"h","signature":"s"}})");

  b.Transaction.Operation.Members.reset();
  // With members reset and an all-empty device set, the operation holds the device in field order
  // and no members key.
  b.Transaction.Operation.Device = SigchainDevice{};
  EXPECT_NE(json::EncodeJson(b).find(
                R"("operation":{"type":"members","device":{"id":"","encryption_pubkey_hash":"",)"
                R"("signing_pubkey_hash":""}})"),
            std::string::npos);
}

// A null list decodes as absent, and [] decodes as present and empty.
TEST(BlockJson, AbsentAndEmptyMemberListsStayApart) {
  struct Case {
    const char* operation;
    std::optional<std::vector<std::string>> members;
    bool hasDevice;
  } cases[] = {
      {R"({"type":"members"})", std::nullopt, false},
      {R"({"type":"members","members":null})", std::nullopt, false},
      {R"({"type":"members","members":[]})", std::vector<std::string>{}, false},
      {R"({"type":"members","members":["u"]})", std::vector<std::string>{"u"}, false},
      {R"({"type":"renewal","device":{"id":"d"}})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::string text = std::string(R"({"transaction":{"operation":)") + c.operation + "}}";
    Result<Block> b = json::DecodeJson<Block>(text);
    ASSERT_TRUE(b.ok()) << b.error().Text();
    EXPECT_EQ(b->Transaction.Operation.Members, c.members);
    EXPECT_EQ(b->Transaction.Operation.Device.has_value(), c.hasDevice);
    // Written back, an empty list is [] and an absent one is left out.
    std::string canonical = json::EncodeCanonicalJson(b->Transaction);
    // The canonical text has a members key exactly when the list is present.
    EXPECT_EQ(canonical.find(R"("members":)") != std::string::npos, c.members.has_value());
  }
}

TEST(SigchainJson, RoundTripKeepsEveryBlockAndItsHash) {
  voxil::testing::ChainBuilder builder;
  auto device = builder.NewDevice(0, 1);
  builder.CreateFirstDevice(device);
  // A member id with a quotation mark checks that escaping survives the round trip.
  builder.Advance(10).SetMembers(device.Id, {"m\"1", "m2"});
  Sigchain chain = builder.Chain();

  std::string text = json::EncodeJson(chain);
  // A prefix check: the text must open with the Blocks key spelled as the field name itself.
  EXPECT_EQ(text.rfind(R"({"Blocks":[)", 0), 0u);
  Result<Sigchain> back = json::DecodeJson<Sigchain>(text);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  ASSERT_EQ(back->Blocks.size(), chain.Blocks.size());
  // Decoding makes new block objects, so the blocks are compared by value, not by pointer.
  for (size_t i = 0; i < chain.Blocks.size(); ++i) EXPECT_EQ(*back->Blocks[i], *chain.Blocks[i]);
  // The decoded chain must still verify, which shows that hashes and signatures survive the round
  // trip.
  EXPECT_TRUE(CheckSigchainTransactions(back->Blocks, false, builder.Clock()).ok());
}

}  // namespace
}  // namespace voxil::sdk::sigchain
