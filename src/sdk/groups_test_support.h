// Shared by the tests of group creation and group changes: three accounts on one stand-in
// service (S, who makes the groups, A and B), group key pairs from fixture keys, and
// sessions shared with a group at the level of their key copies.
#ifndef VOXIL_SDK_GROUPS_TEST_SUPPORT_H_
#define VOXIL_SDK_GROUPS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/account_test_support.h"
#include "sdk/errors.h"
#include "sdk/group_keys.h"
#include "sdk/groups.h"
#include "sdk/login.h"
#include "sdk/search.h"

namespace voxil::sdk::groups_test {

// A group key pair made of two fixture keys.
using Pair = testing::FixturePair;
inline constexpr Pair kK1 = testing::kPair1;
inline constexpr Pair kK2 = testing::kPair2;
inline constexpr Pair kK3 = testing::kPair3;

inline PreGeneratedKeys Keys(Pair p) {
  return PreGeneratedKeys{testing::FixtureKey(p.encryption), testing::FixtureKey(p.signing)};
}

inline void ExpectPair(const groupKey& k, Pair p) {
  ASSERT_TRUE(k.EncryptionPrivateKey && k.SigningPrivateKey);
  EXPECT_EQ(k.EncryptionPrivateKey->Encode(), testing::FixtureKey(p.encryption)->Encode());
  EXPECT_EQ(k.SigningPrivateKey->Encode(), testing::FixtureKey(p.signing)->Encode());
}

// A session key shared with a group: the message on the service and the key.
struct Shared {
  std::string messageId;
  SymKeyPtr key;
};

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = account_test::NewAccount(api_, 0, 1);
    a_ = account_test::NewAccount(api_, 2, 3);
    b_ = account_test::NewAccount(api_, 4, 5);
    ASSERT_TRUE(s_.state && a_.state && b_.state);
  }
  void TearDown() override {
    for (account_test::Account* acc : {&s_, &a_, &b_}) {
      if (acc->state) {
        EXPECT_TRUE(acc->state->Close().ok());
      }
    }
  }

  State& S() { return *s_.state; }
  State& A() { return *a_.state; }
  State& B() { return *b_.state; }
  const std::string& SId() const { return s_.info.UserId; }
  const std::string& AId() const { return a_.info.UserId; }
  const std::string& BId() const { return b_.info.UserId; }

  // A group made by S with pre-generated keys; fails the test when refused.
  std::string NewGroup(const std::vector<std::string>& members,
                       const std::vector<std::string>& admins, Pair keys = kK1) {
    Result<std::string> made = CreateGroup(S(), "team", members, admins, Keys(keys));
    EXPECT_TRUE(made.ok()) << made.error().Text();
    return made.ok() ? *made : std::string();
  }

  // A fresh session key whose one copy is made for the group's device with its current
  // encryption key, created by `owner` (a member that knows the group's contact).
  Shared ShareWithGroup(State& owner, const std::string& groupId) {
    Result<ContactPtr> groupContact = search(owner, groupId, /*forceUpdate=*/true);
    EXPECT_TRUE(groupContact.ok()) << groupContact.error().Text();
    if (!groupContact.ok() || !*groupContact || (*groupContact)->Devices.empty()) return {};
    auto key = symmetric_key::SymKey::Generate();
    EXPECT_TRUE(key.ok());
    auto copy = makeEncryptedMessageKey(**key, *(*groupContact)->Devices.front());
    EXPECT_TRUE(copy.ok());
    createMessageRequest request;
    request.NotForMe = true;
    request.Tokens = {*copy};
    auto created = autoLogin(owner, &dravnApiClientInterface::createMessage)(request);
    EXPECT_TRUE(created.ok()) << created.error().Text();
    return created.ok() ? Shared{created->Message, *key} : Shared{};
  }

  // The key of `messageId` as `member` reads it through its stored group: the group's copy
  // fetched from the service and opened with the group's keys. With `refresh`, the group is
  // searched first (which fetches new key pairs and members when its chain moved).
  Result<SymKeyPtr> OpenThroughGroup(State& member, const std::string& groupId,
                                     const std::string& messageId, bool refresh) {
    if (refresh) VOXIL_TRY(search(member, groupId, /*forceUpdate=*/true));
    VOXIL_ASSIGN_OR_RETURN(
        retrieveMessageResponse answer,
        autoLogin(member, &dravnApiClientInterface::retrieveMessage)({messageId}));
    if (answer.GroupId != groupId || answer.Token.size() != 1) {
      return Error::Plain("not one copy of the group's");
    }
    GroupPtr g = member.storage.groups.get(groupId);
    if (!g) return ErrorGroupsNotMember.Wrap();
    VOXIL_ASSIGN_OR_RETURN(SymKeyPtr key, decryptMessageKey(answer.Token.front(), *g));
    return key;
  }

  void ExpectOpens(State& member, const std::string& groupId, const Shared& shared,
                   bool refresh = true) {
    Result<SymKeyPtr> opened = OpenThroughGroup(member, groupId, shared.messageId, refresh);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ((*opened)->Encode(), shared.key->Encode());
  }

  // The body of the last request of `method` to `path`, parsed independently.
  nlohmann::json LastBody(const std::string& method, const std::string& path) {
    nlohmann::json body;
    for (const auto& r : api_.Server().RequestsTo(path)) {
      if (r.method == method) body = nlohmann::json::parse(r.body, nullptr, false);
    }
    return body;
  }
  // How many requests changed the group on the service.
  size_t GroupChanges(const std::string& groupId) {
    size_t n = 0;
    for (const auto& r : api_.Server().Requests()) {
      if (r.method != "GET" && r.path.rfind("/api/group/" + groupId + "/", 0) == 0) ++n;
    }
    return n;
  }

  testing::MainApiService api_{testing::kAppId};
  account_test::Account s_, a_, b_;
};

}  // namespace voxil::sdk::groups_test

#endif  // VOXIL_SDK_GROUPS_TEST_SUPPORT_H_
