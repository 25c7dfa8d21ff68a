// Shared by the mass re-encryption tests and benchmark: a user made over HTTP on the stand-in
// with a first device, a second device added later through the service's add and validate
// flow, sessions whose key only the first device received, and an instance of the library
// acting as the first device.
#ifndef VOXIL_SDK_MASS_REENCRYPT_TEST_SUPPORT_H_
#define VOXIL_SDK_MASS_REENCRYPT_TEST_SUPPORT_H_

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "asymkey/private_key.h"
#include "chain_builder/chain_builder.h"
#include "sdk/account_test_support.h"
#include "sdk/state.h"
#include "sdk/stored_records.h"
#include "sdk/tokens.h"
#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::sdk::mass_reencrypt_test {

struct DeviceKeys {
  PrivateKeyPtr signing;
  PrivateKeyPtr encryption;
};

inline DeviceKeys Fixtures(size_t signing, size_t encryption) {
  return {testing::FixtureKey(signing), testing::FixtureKey(encryption)};
}

// A user of the stand-in; `client` is logged in as its first device.
struct User {
  explicit User(const testing::MainApiService& api)
      : client(api.BaseURL()), chain(static_cast<int64_t>(std::time(nullptr)) - 600) {}
  std::string id;
  std::string first;
  DeviceKeys firstKeys;
  testing::RawClient client;
  testing::ChainBuilder chain;
};

inline std::string SignedB64(const asymkey::PrivateKey& key, std::string_view text) {
  auto sig = key.Sign(AsBytes(text));
  return sig.ok() ? utils::Base64Encode(*sig) : "";
}

inline bool LogIn(testing::RawClient& client, const std::string& userId,
                  const std::string& deviceId, const std::string& challenge,
                  const asymkey::PrivateKey& signing) {
  return client
             .Call("POST", "/api/user/login/",
                   nlohmann::json{{"device_id", deviceId},
                                  {"key_id", deviceId},
                                  {"signed_challenge", SignedB64(signing, challenge)},
                                  {"uid", userId}})
             .status == 200;
}

// The account with its first device, logged in, with the chain's first block. Null on any
// refusal.
inline std::unique_ptr<User> NewUser(const testing::MainApiService& api, DeviceKeys keys) {
  auto u = std::make_unique<User>(api);
  u->firstKeys = keys;
  testing::Answer created =
      u->client.Call("POST", "/api/user/",
                     nlohmann::json{{"additional_jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0In0.c2ln"},
                                    {"device_name", "laptop"},
                                    {"display_name", "Alice"},
                                    {"encryption_pub_key", keys.encryption->Public()->ToB64()},
                                    {"signing_pub_key", keys.signing->Public()->ToB64()}});
  if (created.status != 201) return nullptr;
  auto j = created.Json();
  u->id = j["user"]["id"];
  u->first = j["device_id"];
  if (!LogIn(u->client, u->id, u->first, j["challenge"], *keys.signing)) return nullptr;
  auto& block = u->chain.CreateFirstDevice({u->first, keys.signing, keys.encryption});
  testing::Answer added = u->client.Call(
      "POST", "/api/sigchain/add_transaction/",
      nlohmann::json{{"integrity_check", true}, {"transaction_data", testing::BlockJson(block)}});
  return added.status == 200 ? std::move(u) : nullptr;
}

// Adds a device to `u` with `keys`, created in the chain by the first device; its id, or
// empty on a refusal.
inline std::string AddDevice(User& u, DeviceKeys keys) {
  testing::Answer added =
      u.client.Call("POST", "/api/device/add_device/",
                    nlohmann::json{{"encryption_pub_key", keys.encryption->Public()->ToB64()},
                                   {"signing_pub_key", keys.signing->Public()->ToB64()},
                                   {"device_name", "phone"}});
  if (added.status != 200) return "";
  std::string id = added.Json()["device_id"];
  auto& block = u.chain.Advance(1).CreateDevice({id, keys.signing, keys.encryption}, u.first);
  testing::Answer valid =
      u.client.Call("POST", "/api/device/" + id + "/validate_pending_device/",
                    nlohmann::json{{"transaction_data", testing::BlockJson(block)}});
  return valid.status == 200 ? id : "";
}

// A session whose key only the first device receives: `key` sealed for `sealFor` (by default
// the first device's encryption key) labelled with `keyHash` (by default the hash of the key
// it is sealed for; "" sends no label), or `token` as given when not empty. Its id, or empty
// on a refusal.
inline std::string NewSession(User& u, const symmetric_key::SymKey& key,
                              const asymkey::PublicKey* sealFor = nullptr,
                              std::optional<std::string> keyHash = std::nullopt,
                              std::string token = "") {
  if (sealFor == nullptr) sealFor = u.firstKeys.encryption->Public().get();
  if (token.empty()) {
    auto made = makeToken(key, *sealFor);
    if (!made.ok()) return "";
    token = *made;
  }
  if (!keyHash) keyHash = sealFor->GetHash();
  testing::Answer m = u.client.Call(
      "POST", "/api/message/",
      nlohmann::json{{"tokens", nlohmann::json::array({{{"created_for_key", u.first},
                                                        {"created_for_key_hash", *keyHash},
                                                        {"token", token}}})}});
  return m.status == 201 ? m.Json()["message"].get<std::string>() : "";
}

// An instance of the library acting as the first device of `u` (its record put in place as
// an imported identity would leave it).
inline std::shared_ptr<State> InstanceAsFirstDevice(const testing::MainApiService& api,
                                                    const User& u) {
  std::shared_ptr<State> state = account_test::NewInstance(api);
  if (!state) return nullptr;
  currentDevice me;
  me.UserId = u.id;
  me.DeviceId = u.first;
  me.SigningPrivateKey = u.firstKeys.signing;
  me.EncryptionPrivateKey = u.firstKeys.encryption;
  state->storage.currentDevice.set(std::move(me));
  return state;
}

}  // namespace voxil::sdk::mass_reencrypt_test

#endif  // VOXIL_SDK_MASS_REENCRYPT_TEST_SUPPORT_H_
