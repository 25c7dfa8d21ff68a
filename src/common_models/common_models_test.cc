/*
 * Tests that pin the wire forms of the common records: the JSON keys and member order of Connector
 * and AuthFactor, the constant texts of connector types and states, and the BSON keys of the file
 * header.
 */
#include <gtest/gtest.h>

#include "common_models/auth_factor.h"
#include "common_models/clear_file.h"
#include "common_models/connector.h"
#include "common_models/encrypted_file_header.h"

namespace voxil::common_models {
namespace {

// Encoding follows the order of kJsonFields, and a default Connector still writes every key with
// an empty value; decoding the text back gives an equal record.
TEST(Connector, MemberOrderAndKeys) {
  Connector c{"2b5c0a1e-4c8a-4d1e-9a52-0f5d2a7b9c31", std::string(kConnectorTypeEmail), "a@b.c",
              "5f3e", std::string(kConnectorStatePending)};
  std::string text = json::EncodeJson(c);
  EXPECT_EQ(text,
            R"({"voxil_id":"2b5c0a1e-4c8a-4d1e-9a52-0f5d2a7b9c31","type":"EM","value":"a@b.c",)"
            R"("id":"5f3e","state":"PE"})");
  auto back = json::DecodeJson<Connector>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
  EXPECT_EQ(json::EncodeJson(Connector{}),
            R"({"voxil_id":"","type":"","value":"","id":"","state":""})");
}

TEST(Connector, ConstantsAreTheWireTexts) {
  EXPECT_EQ(kConnectorTypeEmail, "EM");
  EXPECT_EQ(kConnectorTypeApp, "AP");
  EXPECT_EQ(kConnectorTypeBackend, "BE");
  EXPECT_EQ(kConnectorStateValidated, "VO");
  EXPECT_EQ(kConnectorStatePending, "PE");
}

TEST(AuthFactor, MemberOrderAndKeys) {
  AuthFactor f{"email", "a@b.c"};
  EXPECT_EQ(json::EncodeJson(f), R"({"type":"email","value":"a@b.c"})");
  // "TYPE" matches neither declared name exactly, so decoding accepts keys in any case and in any
  // order.
  auto back = json::DecodeJson<AuthFactor>(R"({"Value":"v","TYPE":"t"})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (AuthFactor{"t", "v"}));
}

TEST(EncryptedFileHeader, Keys) {
  EXPECT_EQ(EncryptedFileHeader::kVersionKey, "v");
  EXPECT_EQ(EncryptedFileHeader::kMessageIdKey, "mid");
  EXPECT_EQ((EncryptedFileHeader{"1", "x"}), (EncryptedFileHeader{"1", "x"}));
  // ClearFile equality compares the content bytes too.
  EXPECT_NE((ClearFile{"a", "s", {1}}), (ClearFile{"a", "s", {2}}));
}

}  // namespace
}  // namespace voxil::common_models
