// Shared by the tests of the account, search and group operations: instances over a memory
// database aimed at a stand-in main API service, with accounts made through CreateAccount
// on fixture keys.
#ifndef VOXIL_SDK_ACCOUNT_TEST_SUPPORT_H_
#define VOXIL_SDK_ACCOUNT_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chain_builder/fixture_keys.h"
#include "sdk/account.h"
#include "sdk/device_keys.h"
#include "sdk/memory_storage.h"
#include "sdk/state.h"
#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"
#include "utils/base64.h"

namespace voxil::sdk::account_test {

// A JWT whose payload holds `claims` (the stand-in reads "join_team" and "connector").
inline std::string Jwt(const nlohmann::json& claims) {
  auto part = [](const std::string& text) {
    std::string b = utils::Base64Encode(AsBytes(text));
    for (char& c : b) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
  };
  return part(R"({"alg":"HS256"})") + "." + part(claims.dump()) + ".c2lnbmF0dXJl";
}

// A memory database that counts the writes of each kind, and fails the writes of the kinds
// named in `failing`.
class CountingDatabase final : public Database {
 public:
  struct Counts {
    int currentDevice = 0, contacts = 0, groups = 0, connectors = 0, sessions = 0;
  };
  Counts Writes() const {
    std::lock_guard lock(mu_);
    return counts_;
  }
  void FailWrites(std::string kind) {
    std::lock_guard lock(mu_);
    failing_ = std::move(kind);
  }

  Result<void> close() override { return inner_.close(); }
  Result<void> initialize() override { return inner_.initialize(); }
  Result<void> readConnectors(connectorsStorage& s) override { return inner_.readConnectors(s); }
  Result<void> readContacts(contactsStorage& s) override { return inner_.readContacts(s); }
  Result<void> readCurrentDevice(currentDeviceStorage& s) override {
    return inner_.readCurrentDevice(s);
  }
  Result<void> readEncryptionSessions(encryptionSessionCache& c) override {
    return inner_.readEncryptionSessions(c);
  }
  Result<void> readGroups(groupsStorage& s) override { return inner_.readGroups(s); }
  Result<void> writeConnectors(const connectorsStorage&) override {
    return Count("connectors", &Counts::connectors);
  }
  Result<void> writeContacts(const contactsStorage&) override {
    return Count("contacts", &Counts::contacts);
  }
  Result<void> writeCurrentDevice(const currentDeviceStorage&) override {
    return Count("currentDevice", &Counts::currentDevice);
  }
  Result<void> writeEncryptionSessions(const encryptionSessionCache&) override {
    return Count("sessions", &Counts::sessions);
  }
  Result<void> writeGroups(const groupsStorage&) override {
    return Count("groups", &Counts::groups);
  }

 private:
  Result<void> Count(const std::string& kind, int Counts::*field) {
    std::lock_guard lock(mu_);
    if (failing_ == kind) return Error::Plain("disk full");
    ++(counts_.*field);
    return Ok();
  }
  MemoryStorage inner_;
  mutable std::mutex mu_;
  Counts counts_;
  std::string failing_;
};

// An instance of the library against `api`; its log goes to `logSink` when given.
inline std::shared_ptr<State> NewInstance(const testing::MainApiService& api,
                                          std::vector<std::string>* logSink = nullptr,
                                          std::shared_ptr<Database> database = nullptr) {
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
  InitializeOptions options;
  options.ApiURL = api.BaseURL();
  options.Database = database ? database : std::make_shared<CountingDatabase>();
  options.AppId = testing::kAppId;
  options.KeySize = 1024;
  if (logSink != nullptr) {
    options.LogLevel = static_cast<int8_t>(LogLevel::kTrace);
    options.LogNoColor = true;
    options.LogWriter = [logSink](std::string_view line) { logSink->emplace_back(line); };
  } else {
    options.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
  }
  auto made = Initialize(options);
  EXPECT_TRUE(made.ok()) << made.error().Text();
  return made.ok() ? *made : nullptr;
}

// The fixture keys of the account most tests make first.
inline constexpr size_t kSigning = 0;
inline constexpr size_t kEncryption = 1;

// A key renewal to two fixture keys, the old keys kept for `expireAfter`.
inline RenewKeysOptions RenewTo(
    size_t encryption, size_t signing,
    std::chrono::nanoseconds expireAfter = std::chrono::nanoseconds(0)) {
  RenewKeysOptions o;
  o.ExpireAfter = expireAfter;
  o.PreGeneratedKeys =
      PreGeneratedKeys{testing::FixtureKey(encryption), testing::FixtureKey(signing)};
  return o;
}

inline CreateAccountOptions FixtureAccount(size_t signingKey, size_t encryptionKey) {
  CreateAccountOptions o;
  o.DisplayName = "Alice";
  o.DeviceName = "laptop";
  o.SignupJWT = Jwt({{"sub", "t"}});
  o.PreGeneratedKeys =
      PreGeneratedKeys{testing::FixtureKey(encryptionKey), testing::FixtureKey(signingKey)};
  return o;
}

// An instance with an account on fixture keys.
struct Account {
  std::shared_ptr<CountingDatabase> db;
  std::shared_ptr<State> state;
  AccountInfo info;
};

inline Account NewAccount(const testing::MainApiService& api, size_t signingKey,
                          size_t encryptionKey) {
  Account a;
  a.db = std::make_shared<CountingDatabase>();
  a.state = NewInstance(api, nullptr, a.db);
  if (!a.state) return a;
  auto created = CreateAccount(*a.state, FixtureAccount(signingKey, encryptionKey));
  EXPECT_TRUE(created.ok()) << created.error().Text();
  if (created.ok()) a.info = *created;
  return a;
}

inline std::vector<std::string> Paths(testing::MainApiService& api) {
  std::vector<std::string> paths;
  for (const auto& r : api.Server().Requests()) paths.push_back(r.method + " " + r.path);
  return paths;
}

}  // namespace voxil::sdk::account_test

#endif  // VOXIL_SDK_ACCOUNT_TEST_SUPPORT_H_
