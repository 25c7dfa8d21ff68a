// Shared by the connector tests: an instance over a file database (whose connector writes are
// counted) whose current device is a user registered on a stand-in main API service, next to
// two other users of that service.
#ifndef VOXIL_SDK_CONNECTORS_TEST_SUPPORT_H_
#define VOXIL_SDK_CONNECTORS_TEST_SUPPORT_H_

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "chain_builder/fixture_keys.h"
#include "sdk/connectors.h"
#include "sdk/file_storage.h"
#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"
#include "symmetric_key/sym_key.h"

namespace voxil::sdk::connectors_test {

inline constexpr const char* kVerifyPath = "/api/trustedconnector/verify/";
inline constexpr const char* kAddPath = "/api/trustedconnector/add/";

// A file database that counts the writes of the connectors file and can be made to refuse
// them; everything else goes to the file database as it is.
class CountingDatabase final : public Database {
 public:
  explicit CountingDatabase(std::shared_ptr<Database> inner) : inner_(std::move(inner)) {}

  Result<void> close() override { return inner_->close(); }
  Result<void> initialize() override { return inner_->initialize(); }
  Result<void> readConnectors(connectorsStorage& s) override { return inner_->readConnectors(s); }
  Result<void> readContacts(contactsStorage& s) override { return inner_->readContacts(s); }
  Result<void> readCurrentDevice(currentDeviceStorage& s) override {
    return inner_->readCurrentDevice(s);
  }
  Result<void> readEncryptionSessions(encryptionSessionCache& c) override {
    return inner_->readEncryptionSessions(c);
  }
  Result<void> readGroups(groupsStorage& s) override { return inner_->readGroups(s); }
  Result<void> writeConnectors(const connectorsStorage& s) override {
    ++connectorWrites;
    if (refuseWrites) return DiskFull();
    return inner_->writeConnectors(s);
  }
  Result<void> writeContacts(const contactsStorage& s) override { return inner_->writeContacts(s); }
  Result<void> writeCurrentDevice(const currentDeviceStorage& s) override {
    return inner_->writeCurrentDevice(s);
  }
  Result<void> writeEncryptionSessions(const encryptionSessionCache& c) override {
    return inner_->writeEncryptionSessions(c);
  }
  Result<void> writeGroups(const groupsStorage& s) override { return inner_->writeGroups(s); }

  static const Error& DiskFull() {
    static const Error kError = Error::Plain("disk full");
    return kError;
  }

  std::atomic<int> connectorWrites{0};
  std::atomic<bool> refuseWrites{false};

 private:
  std::shared_ptr<Database> inner_;
};

class ConnectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    char tmpl[] = "/tmp/voxil_connectors_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    key_ = *symmetric_key::SymKey::Generate();
    me_ = testing::NewUser(api_, 0, 1);
    bob_ = testing::NewUser(api_, 2, 3);
    carol_ = testing::NewUser(api_, 4, 5);
    ASSERT_NO_FATAL_FAILURE(Open());
    currentDevice d;
    d.UserId = me_->id;
    d.DeviceId = me_->deviceId;
    d.SigningPrivateKey = testing::FixtureKey(0);
    d.EncryptionPrivateKey = testing::FixtureKey(1);
    state_->storage.currentDevice.set(d);
    ASSERT_TRUE(state_->saveCurrentDevice().ok());
    api_.Server().ClearRequests();
  }

  void TearDown() override {
    if (state_) {
      EXPECT_TRUE(state_->Close().ok());
    }
    std::filesystem::remove_all(dir_);
  }

  // A new instance over the database directory (the previous one must be closed).
  void Open() {
    db_ = std::make_shared<CountingDatabase>(std::make_shared<FileStorage>(key_, dir_ + "/db"));
    InitializeOptions o;
    o.ApiURL = api_.BaseURL();
    o.Database = db_;
    o.AppId = testing::kAppId;
    o.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
    auto made = Initialize(o);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    state_ = *made;
  }

  void Restart() {
    ASSERT_TRUE(state_->Close().ok());
    state_.reset();
    ASSERT_NO_FATAL_FAILURE(Open());
  }

  // A connector of `owner` added over the service's own interface, validated unless told
  // otherwise; its id.
  std::string AddOnService(testing::TestUser& owner, const std::string& type,
                           const std::string& value, bool validate = true) {
    auto added =
        owner.client.Call("POST", kAddPath, nlohmann::json{{"type", type}, {"value", value}});
    EXPECT_EQ(added.status, 200) << added.body;
    std::string id = added.Json()["connector_data"]["id"];
    if (validate) {
      std::string code = api_.Connector(id)->validationCode;
      auto validated = owner.client.Call("POST", "/api/trustedconnector/" + id + "/validate/",
                                         nlohmann::json{{"ConnectorId", id}, {"data", code}});
      EXPECT_EQ(validated.status, 200) << validated.body;
    }
    return id;
  }

  // The connectors asked by each verification request, in order.
  std::vector<std::vector<ConnectorTypeValue>> VerifyRequests() {
    std::vector<std::vector<ConnectorTypeValue>> out;
    for (const auto& r : api_.Server().RequestsTo(kVerifyPath)) {
      auto body = nlohmann::json::parse(r.body);
      std::vector<ConnectorTypeValue> asked;
      for (const auto& c : body["connectors"])
        asked.push_back({c["type"].get<std::string>(), c["value"].get<std::string>()});
      out.push_back(std::move(asked));
    }
    return out;
  }

  // The stored connector under (value, type), or an empty record.
  common_models::Connector Stored(const std::string& value, const std::string& type) {
    auto c = state_->storage.connectors.getByValue(value, type);
    EXPECT_TRUE(c.ok());
    return c.ok() && *c ? **c : common_models::Connector{};
  }

  size_t KnownOf(const std::string& userId) {
    auto known = GetConnectorsFromVoxilId(*state_, userId);
    EXPECT_TRUE(known.ok()) << known.error().Text();
    return known.ok() ? known->size() : 0;
  }

  testing::MainApiService api_{testing::kAppId};
  std::string dir_;
  std::shared_ptr<const symmetric_key::SymKey> key_;
  std::unique_ptr<testing::TestUser> me_, bob_, carol_;
  std::shared_ptr<CountingDatabase> db_;
  std::shared_ptr<State> state_;
};

}  // namespace voxil::sdk::connectors_test

#endif  // VOXIL_SDK_CONNECTORS_TEST_SUPPORT_H_
