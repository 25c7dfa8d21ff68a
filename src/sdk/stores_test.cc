/*
 * Tests the connector index key, the connector, contact and current-device stores, and the key
 * lists and member lookups of devices and groups. Table cases check that only the exact types "EM"
 * and "AP" are accepted and that only e-mail values are lower-cased. A reader thread checks that
 * each current-device replacement is seen as one whole record.
 */
#include "sdk/stores.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asymkey/test_keys.h"
#include "sdk/errors.h"

namespace voxil::sdk {
namespace {

using common_models::Connector;
using testing::UnorderedElementsAre;

// The parse result is unwrapped without a check, so every test key used here must parse.
PrivateKeyPtr Key(std::string_view b64) { return *asymkey::PrivateKeyFromB64(b64); }

TEST(ConnectorIndexKeyTest, LowerCasesOnlyEmailValues) {
  struct Case {
    // An empty `want` marks a case that must be refused.
    std::string value, type, want;  // want empty: refused
  };
  const Case cases[] = {
      {"Alice.Smith@Example.COM", "EM", "EM/alice.smith@example.com"},
      {"ÉLODIE@ÉCOLE.FR", "EM", "EM/élodie@école.fr"},  // Unicode lower case
      {"MyApp-ID-42", "AP", "AP/MyApp-ID-42"},
      {"a@b.c", "em", ""},
      {"x", "ap", ""},
      {"x", "BE", ""},
      {"x", "", ""},
  };
  for (const Case& c : cases) {
    auto k = getConnectorIndexKey(c.value, c.type);
    if (c.want.empty()) {
      ASSERT_FALSE(k.ok()) << c.type;
      EXPECT_TRUE(k.error().Is(ErrorInvalidConnectorType));
      EXPECT_EQ(k.error().Text(), "invalid connector type");
    } else {
      ASSERT_TRUE(k.ok()) << c.value;
      EXPECT_EQ(*k, c.want);
    }
  }
}

TEST(ConnectorsStorageTest, FindsEmailInAnyCaseAndAppIdOnlyInItsOwn) {
  connectorsStorage s;
  // The first field is the VoxilId and the fourth is the connector Id that the getFromVoxilId
  // checks below compare.
  ASSERT_TRUE(s.set({"u1", "EM", "Bob@Example.com", "c1", "VO"}).ok());
  ASSERT_TRUE(s.set({"u1", "AP", "App-Id", "c2", "VO"}).ok());
  ASSERT_TRUE(s.set({"u2", "EM", "carol@example.com", "c3", "PE"}).ok());

  // The lookup finds the entry because both the stored value and the query are lower-cased into
  // the same index key.
  auto found = s.getByValue("BOB@EXAMPLE.COM", "EM");
  ASSERT_TRUE(found.ok());
  ASSERT_NE(*found, nullptr);
  EXPECT_EQ((*found)->Value, "Bob@Example.com");  // the stored value keeps its case
  EXPECT_EQ(**s.getByValue("App-Id", "AP"), (Connector{"u1", "AP", "App-Id", "c2", "VO"}));
  // App ids are not lower-cased, so a different case finds nothing, yet the call still succeeds.
  EXPECT_EQ(*s.getByValue("app-id", "AP"), nullptr);
  // A lower-case type is an error, not a missing entry.
  EXPECT_FALSE(s.getByValue("x", "ap").ok());

  std::vector<std::string> ids;
  for (const auto& c : s.getFromVoxilId("u1")) ids.push_back(c->Id);
  EXPECT_THAT(ids, UnorderedElementsAre("c1", "c2"));
  EXPECT_TRUE(s.getFromVoxilId("nobody").empty());
  EXPECT_TRUE(s.getFromVoxilId("U1").empty());  // exact match only

  // Only Type and Value form the key, so a differently cased value with empty other fields still
  // removes c1.
  ASSERT_TRUE(s.remove({"u1", "EM", "bob@EXAMPLE.com", "", ""}).ok());
  EXPECT_EQ(*s.getByValue("bob@example.com", "EM"), nullptr);
  EXPECT_FALSE(s.set({"u1", "XX", "v", "c9", "VO"}).ok());
  // Two entries remain: c1 was removed, c2 and c3 stay, and the refused "XX" store added nothing.
  EXPECT_EQ(s.connectors.size(), 2u);
}

TEST(ContactsStorageTest, GetSetDeleteReplaceWholeRecords) {
  contactsStorage s;
  EXPECT_EQ(s.get("absent"), nullptr);
  contact c;
  c.Id = "u1";
  // Null public keys are fine, because the store never looks inside a device.
  c.Devices.push_back(std::make_shared<const device>(device{"d1", nullptr, nullptr}));
  s.set(c);
  ContactPtr first = s.get("u1");
  ASSERT_NE(first, nullptr);

  contact changed = *first;  // a change is a copy, stored again
  changed.Devices.push_back(std::make_shared<const device>(device{"d2", nullptr, nullptr}));
  s.set(changed);
  // `first` still points at the old record, which the second set replaced but did not change.
  EXPECT_EQ(first->Devices.size(), 1u);  // a record handed out earlier does not change
  EXPECT_EQ(s.get("u1")->Devices.size(), 2u);
  EXPECT_EQ(s.get("u1")->getDevice("d2")->Id, "d2");
  EXPECT_EQ(s.get("u1")->getDevice("d3"), nullptr);
  s.Delete("u1");
  // Deleting an id that is already gone is no error.
  s.Delete("u1");
  EXPECT_EQ(s.get("u1"), nullptr);
}

TEST(GroupTest, KeysMembersAndAdmins) {
  group g;
  g.Id = "g1";
  g.CurrentKey = {"m3", Key(asymkey::test_keys::kKeyA), Key(asymkey::test_keys::kKeyA)};
  // "alice" appears twice with different flags, which lets the test check that the first entry
  // decides isAdmin.
  g.Members = {{"alice", true}, {"bob", false}, {"alice", false}};
  // With OldKeys empty, only the current key's encryption key is returned.
  ASSERT_EQ(g.getEncryptionKeys().size(), 1u);
  // The old keys have null signing keys, since only their encryption keys are collected.
  g.OldKeys = {{"m1", nullptr, Key(asymkey::test_keys::kKeyB)},
               {"m2", nullptr, Key(asymkey::test_keys::kKeyC)}};
  auto keys = g.getEncryptionKeys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], g.CurrentKey.EncryptionPrivateKey);
  EXPECT_EQ(keys[1], g.OldKeys[0].EncryptionPrivateKey);
  EXPECT_EQ(keys[2], g.OldKeys[1].EncryptionPrivateKey);

  EXPECT_TRUE(g.isMember("bob"));
  EXPECT_FALSE(g.isMember("carol"));
  EXPECT_TRUE(*g.isAdmin("alice"));  // the first entry wins
  auto bob = g.isAdmin("bob");
  ASSERT_TRUE(bob.ok());
  EXPECT_FALSE(*bob);
  auto carol = g.isAdmin("carol");
  ASSERT_FALSE(carol.ok());
  EXPECT_TRUE(carol.error().Is(ErrorMemberNotInGroup));
  EXPECT_EQ(carol.error().Text(), "user is not a group member");
}

TEST(CurrentDeviceTest, EncryptionKeysCurrentFirstThenOldInOrder) {
  currentDevice d;
  d.EncryptionPrivateKey = Key(asymkey::test_keys::kKeyA);
  d.OldEncryptionPrivateKeys = {Key(asymkey::test_keys::kKeyB), Key(asymkey::test_keys::kKeyC)};
  auto keys = d.getEncryptionKeys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], d.EncryptionPrivateKey);
  EXPECT_EQ(keys[1], d.OldEncryptionPrivateKeys[0]);
  EXPECT_EQ(keys[2], d.OldEncryptionPrivateKeys[1]);
}

// Readers on other threads always see one complete record while it is replaced.
TEST(CurrentDeviceStorageTest, ReadersSeeWholeRecordsWhileReplaced) {
  currentDeviceStorage s;
  // A fresh store already holds an empty record with an empty UserId.
  ASSERT_NE(s.get(), nullptr);
  EXPECT_TRUE(s.get()->UserId.empty());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      CurrentDevicePtr d = s.get();
      ASSERT_NE(d, nullptr);
      // Each stored record pairs UserId "u<i>" with DeviceId "d<i>", so a record mixed from two
      // writes would fail here. For example, DeviceId "d7" must come with UserId "u7". The initial
      // empty record compares "" with "".
      EXPECT_EQ(d->UserId.empty() ? "" : "u" + d->DeviceId.substr(1), d->UserId);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    currentDevice d;
    d.UserId = "u" + std::to_string(i);
    d.DeviceId = "d" + std::to_string(i);
    s.set(std::move(d));
  }
  done = true;
  reader.join();
  // The last write is at i = 1999.
  EXPECT_EQ(s.get()->UserId, "u1999");
}

}  // namespace
}  // namespace voxil::sdk
