/*
 * Checks the JSON form of PreValidationToken: an empty token still writes all three members as
 * empty strings in a fixed order, and a filled one decodes back to an equal value.
 */
#include "utils/pre_validation_token.h"

#include <gtest/gtest.h>

namespace voxil::utils {
namespace {

TEST(PreValidationToken, EmptyTokenWritesEveryMember) {
  EXPECT_EQ(json::EncodeJson(PreValidationToken{}),
            R"({"domain_validation_key_id":"","nonce":"","token":""})");
}

TEST(PreValidationToken, RoundTrip) {
  PreValidationToken t{"key-1", "n<1>", "tok"};
  std::string text = json::EncodeJson(t);
  EXPECT_EQ(text, R"({"domain_validation_key_id":"key-1","nonce":"n\u003c1\u003e","token":"tok"})");
  auto back = json::DecodeJson<PreValidationToken>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace voxil::utils
