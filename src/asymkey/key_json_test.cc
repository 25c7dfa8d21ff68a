/*
 * Tests the JSON codecs of RSA keys through a record with a public key, a private key and an
 * optional list of public keys: writing gives the base64 texts or null, reading accepts them back,
 * and any bad value fails the whole decode while leaving the record as it was.
 */
#include "asymkey/key_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asymkey/test_keys.h"

namespace voxil::asymkey {
namespace {

struct Holder {
  std::shared_ptr<const PublicKey> Pub;
  std::shared_ptr<const PrivateKey> Priv;
  std::vector<std::shared_ptr<const PublicKey>> Keys;
  // Keys is optional, so an empty list is left out of the encoded text, as both expected outputs
  // show, while a null Pub or Priv is written as null.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Pub", "pub", &Holder::Pub), json::Field("Priv", "priv", &Holder::Priv),
      json::Field("Keys", "keys", &Holder::Keys, json::kOptional)};
};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

TEST(KeyJsonTest, WritesKeysAsTheirBase64Text) {
  Holder h;
  h.Priv = PrivateKeyFromB64(test_keys::kKeyA).value();
  h.Pub = h.Priv->Public();
  EXPECT_EQ(json::EncodeJson(h), "{\"pub\":" + Quoted(test_keys::kKeyASPKI) +
                                     ",\"priv\":" + Quoted(test_keys::kKeyA) + "}");
  EXPECT_EQ(json::EncodeJson(Holder{}), "{\"pub\":null,\"priv\":null}");
}

TEST(KeyJsonTest, ReadsKeysAndTheHashIsTheSameFromEveryForm) {
  std::string text = "{\"pub\":" + Quoted(test_keys::kKeyASPKI) +
                     ",\"priv\":" + Quoted(test_keys::kKeyA) + ",\"keys\":[" +
                     Quoted(test_keys::kKeyASPKI) + ",null]}";
  auto h = json::DecodeJson<Holder>(text);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  const std::string& hash = h->Pub->GetHash();
  EXPECT_EQ(hash, test_keys::kKeyAHash);
  EXPECT_EQ(h->Priv->Public()->GetHash(), hash);
  EXPECT_EQ(PublicKeyFromB64(test_keys::kKeyASPKI).value()->GetHash(), hash);
  ASSERT_EQ(h->Keys.size(), 2u);
  EXPECT_EQ(h->Keys[0]->GetHash(), hash);
  // A null inside the list reads as an empty pointer, not as a failure.
  EXPECT_EQ(h->Keys[1], nullptr);

  auto nulls = json::DecodeJson<Holder>("{\"pub\":null,\"priv\":null}");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->Pub, nullptr);
  EXPECT_EQ(nulls->Priv, nullptr);
}

TEST(KeyJsonTest, BadValuesFailTheDocumentAndLeaveTheRecord) {
  const std::string bad[] = {
      "{\"pub\":12}",
      "{\"priv\":true}",
      "{\"pub\":\"bm90IGEga2V5\"}",                       // base64, but not a key
      "{\"priv\":" + Quoted(test_keys::kKeyASPKI) + "}",  // a public key where a private one goes
      "{\"pub\":" + Quoted(test_keys::kEcP256SPKI) + "}",
      "{\"priv\":\"!!!!\"}",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    Holder h;
    h.Priv = PrivateKeyFromB64(test_keys::kKeyB).value();
    h.Pub = h.Priv->Public();
    auto before = h.Pub;
    // Each text names one member, so the two checks cover both the member that failed to read and
    // the one left untouched.
    EXPECT_FALSE(json::DecodeJsonInto(text, h).ok());
    EXPECT_EQ(h.Pub, before);
    EXPECT_EQ(h.Priv->ToB64(), test_keys::kKeyB);
  }
}

}  // namespace
}  // namespace voxil::asymkey
