/*
 * Tests the log filter with two tables, member names against IsSecretMemberName and whole bodies
 * against the exact text RedactBodyForLog must give, so that a change to the name rule or to the
 * writer shows up as a named failing case.
 */
#include "api_helper/redact.h"

#include <gtest/gtest.h>

namespace voxil::api_helper {
namespace {

TEST(RedactTest, MemberNames) {
  struct Case {
    const char* key;
    bool secret;
  };
  // Each verdict follows the rule: "keys" and "groupdevicekey" contain "key" with no "pub" and no
  // "_id" or "_hash" ending, so they are hidden; "key_id" ends in "_id" and "signing_pubkey_hash"
  // contains "pub", so they stay; "user_id" holds no secret part and no "key".
  const Case cases[] = {
      // Secrets of the services' bodies.
      {"secret", true},
      {"signed_challenge", true},
      {"next_chall", true},
      {"challenge", true},
      {"additional_jwt", true},
      {"jwt", true},
      {"token", true},
      {"tokens", true},
      {"encrypted_encryption_privkey", true},
      {"encrypted_message_key", true},
      {"groupdevicekey", true},
      {"data_b64", true},
      {"new_id", true},
      {"signature", true},
      {"Password", true},
      {"salt", true},
      {"SessionId", true},
      {"keys", true},
      // Public keys, references to keys and ordinary members.
      {"encryption_pub_key", false},
      {"signing_pubkey_hash", false},
      {"key_id", false},
      {"created_for_key_hash", false},
      {"user_id", false},
      {"device_name", false},
      {"status", false},
      {"error_code", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSecretMemberName(c.key), c.secret) << c.key;
  }
}

TEST(RedactTest, Bodies) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Outputs are exact, so the writer must stay compact (the spaces of the second input go); the
  // byte counts are those of the input: the cut document is 14 bytes, and so is the one whose lone
  // 0xFF byte makes the reader refuse it.
  const Case cases[] = {
      {"", ""},
      {R"({ "uid" : "u1", "signed_challenge" : "c2lnbg==" })",
       R"({"uid":"u1","signed_challenge":"[REDACTED]"})"},
      // Any depth; a secret member's whole value goes, whatever its type.
      {R"({"a":[{"token":{"x":1}},{"b":{"password":42}}]})",
       R"({"a":[{"token":"[REDACTED]"},{"b":{"password":"[REDACTED]"}}]})"},
      {R"([{"secret":"s"}])", R"([{"secret":"[REDACTED]"}])"},
      // Order of members is kept; non-ASCII text survives.
      {R"({"z":"é","a":1})", R"({"z":"é","a":1})"},
      {"not json", "[non-JSON body, 8 bytes]"},
      {R"({"secret":"cut)", "[non-JSON body, 14 bytes]"},
      {"{\"secret\":\"\xff\"}", "[non-JSON body, 14 bytes]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactBodyForLog(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace voxil::api_helper
