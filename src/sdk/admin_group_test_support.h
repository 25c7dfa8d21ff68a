// A group made over HTTP by an administrator who is no library user, written as a group's
// creator and its key renewals write it: each key pair goes under a fresh message key whose
// copies reach the devices given.
#ifndef VOXIL_SDK_ADMIN_GROUP_TEST_SUPPORT_H_
#define VOXIL_SDK_ADMIN_GROUP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "chain_builder/chain_builder.h"
#include "chain_builder/fixture_keys.h"
#include "sdk/group_keys.h"
#include "sdk/tokens.h"
#include "stand_in/main_api_test_util.h"
#include "symmetric_key/sym_key.h"

namespace voxil::sdk::groups_test {

// A device that receives the copies of a group's message keys: its id and the fixture index
// of its encryption key.
struct KeyHolder {
  std::string deviceId;
  size_t encryptionKey;
};

class AdminGroup {
 public:
  // Creates the group as `admin`, its only administrator, with `members` and the key pair
  // kPair1, then starts its chain: the first device, then the members. A refusal fails the
  // test (wrap the call in ASSERT_NO_FATAL_FAILURE).
  void Create(testing::TestUser& admin, const std::vector<std::string>& members,
              std::vector<KeyHolder> holders) {
    admin_ = &admin;
    holders_ = std::move(holders);
    nlohmann::json body = keyPairBody(testing::kPair1);
    body["group_name"] = "team";
    body["members"] = members;
    body["admins"] = {admin.id};
    auto created = admin.client.Call("POST", "/api/group/", body);
    ASSERT_EQ(created.status, 200) << created.body;
    groupId = created.Json()["group"]["dravnuser"]["id"];
    deviceId = created.Json()["group"]["device_id"];

    auto& first = chain.CreateFirstDevice(
        testing::ChainDevice{deviceId, testing::FixtureKey(testing::kPair1.signing),
                             testing::FixtureKey(testing::kPair1.encryption)});
    auto& memberBlock = chain.Advance(10).SetMembers(deviceId, members);
    auto init = admin.client.Call(
        "POST", "/api/group/" + groupId + "/init_sigchain/",
        nlohmann::json{{"transaction_data", testing::BlockJson(first)},
                       {"transaction_data_members", testing::BlockJson(memberBlock)}});
    ASSERT_EQ(init.status, 200) << init.body;
  }

  // Renews the group's key pair to `pair`, one chain block after the last.
  void Renew(testing::FixturePair pair) {
    nlohmann::json body = keyPairBody(pair);
    auto& block = chain.Advance(10).Renew(deviceId, pair.signing, pair.encryption);
    body["transaction_data"] = testing::BlockJson(block);
    auto renewed = admin_->client.Call("POST", "/api/group/" + groupId + "/renew/", body);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
  }

  testing::ChainBuilder chain{static_cast<int64_t>(std::time(nullptr)) - 600};
  std::string groupId;
  std::string deviceId;

 private:
  // The request members of a new key pair: public keys, encrypted private keys, copies.
  nlohmann::json keyPairBody(testing::FixturePair pair) const {
    auto messageKey = symmetric_key::SymKey::Generate();
    EXPECT_TRUE(messageKey.ok());
    nlohmann::json copies = nlohmann::json::array();
    for (const KeyHolder& holder : holders_) {
      auto token = makeToken(**messageKey, *testing::FixtureKey(holder.encryptionKey)->Public());
      EXPECT_TRUE(token.ok());
      copies.push_back({{"created_for_key", holder.deviceId},
                        {"created_for_key_hash", testing::FixtureKeyHash(holder.encryptionKey)},
                        {"encrypted_message_key", *token}});
    }
    auto enc = encryptPrivateKey(**messageKey, *testing::FixtureKey(pair.encryption));
    auto sig = encryptPrivateKey(**messageKey, *testing::FixtureKey(pair.signing));
    EXPECT_TRUE(enc.ok() && sig.ok());
    return {{"encrypt_pubkey", testing::PublicB64(pair.encryption)},
            {"signing_pubkey", testing::PublicB64(pair.signing)},
            {"encrypted_encryption_privkey", *enc},
            {"encrypted_signing_privkey", *sig},
            {"message_keys", copies}};
  }

  testing::TestUser* admin_ = nullptr;
  std::vector<KeyHolder> holders_;
};

}  // namespace voxil::sdk::groups_test

#endif  // VOXIL_SDK_ADMIN_GROUP_TEST_SUPPORT_H_
