// The stand-in main API service over real HTTP: messages and their copies, missing keys,
// connectors and groups.
#include <gtest/gtest.h>

#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"

namespace voxil::testing {
namespace {

using nlohmann::json;

json Copy(const std::string& device, size_t encryptionFixture, const std::string& token) {
  return {{"created_for_key", device},
          {"created_for_key_hash", FixtureKey(encryptionFixture)->Public()->GetHash()},
          {"token", token}};
}

// Adds and validates a second device of `u` with the given fixture keys; its id.
std::string AddSecondDevice(TestUser& u, size_t sig, size_t enc) {
  // The server answers with the new device's id, which the following chain block has to name; the
  // device stays pending until that block is validated.
  Answer added = u.client.Call("POST", "/api/device/add_device/",
                               json{{"encryption_pub_key", PublicB64(enc)},
                                    {"signing_pub_key", PublicB64(sig)},
                                    {"device_name", "phone"}});
  EXPECT_EQ(added.status, 200) << added.body;
  std::string id = added.Json()["device_id"];
  // The creation block for the new device is built on the user's own chain and signed by the first
  // device (`u.deviceId`), pairing the id with the same fixture keys that were just uploaded.
  auto& block = u.chain.CreateDevice({id, FixtureKey(sig), FixtureKey(enc)}, u.deviceId);
  EXPECT_EQ(u.client
                .Call("POST", "/api/device/" + id + "/validate_pending_device/",
                      json{{"transaction_data", BlockJson(block)}})
                .status,
            200);
  return id;
}

// Logs a second client in as `device` of `u`.
RawClient LoginAs(const MainApiService& api, const TestUser& u, const std::string& device,
                  size_t sig) {
  // A separate client keeps `u.client`'s session untouched: it asks for a fresh challenge and then
  // signs it with the `sig` fixture of `device`, so the login only succeeds if that fixture
  // matches the key registered for the device.
  RawClient c(api.BaseURL());
  std::string ch = c.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  EXPECT_EQ(LoginWith(c, u.id, device, ch, sig).status, 200);
  return c;
}

// Each user is made from a pair of fixtures, and the second one is the encryption key that copies
// are hashed against: alice 1, bob 3, carol 5.
TEST(MainApiStandInMessages, CopiesGoToTheirDevicesAndRevocationRemovesThem) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  auto bob = NewUser(api, 2, 3);
  auto carol = NewUser(api, 4, 5);

  // Nobody unknown may receive a copy: the answer names the missing model, exactly.
  Answer unknown =
      alice->client.Call("POST", "/api/message/",
                         json{{"tokens", {Copy("00000000-0000-4000-8000-00000000dead", 1, "x")}}});
  // A recipient the service cannot find makes the whole message fail, with no message created, and
  // the body is compared byte for byte.
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"model":"DravnUser"})");

  // Alice's copy is hashed with her fixture 1 and bob's with his fixture 3, which matches the
  // pairs each user was created with.
  Answer created = alice->client.Call(
      "POST", "/api/message/",
      json{{"meta_data", "m"},
           {"tokens", {Copy(alice->deviceId, 1, "for-alice"), Copy(bob->deviceId, 3, "for-bob")}}});
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.Json()["message"];
  // An empty body is a message with no copies.
  EXPECT_EQ(alice->client.Raw("POST", "/api/message/", "{}").status, 201);

  Answer asBob = bob->client.Call("GET", "/api/message/" + id + "/");
  ASSERT_EQ(asBob.status, 200);
  // Bob sees only the copy meant for his own device, not alice's, and `group` is empty because the
  // copy was addressed to him directly.
  EXPECT_EQ(asBob.Json(), json({{"owner", alice->id},
                                {"meta_data", "m"},
                                {"token",
                                 {{{"key_id", bob->deviceId},
                                   {"token", "for-bob"},
                                   {"created_for_key_hash", FixtureKey(3)->Public()->GetHash()}}}},
                                {"group", ""}}));
  // Carol holds no copy, so reading the message is refused.
  EXPECT_EQ(carol->client.Call("GET", "/api/message/" + id + "/").status, 403);

  // add_key: 207 with one status per user; an unknown device fails alone.
  std::string addKey = "/api/message/" + id + "/add_key/";
  // add_key answers per user, so a caller must opt in with `multistatus: true`; without it the
  // request is refused before any tokens are looked at.
  EXPECT_EQ(bob->client.Call("POST", addKey, json{{"tokens", json::array()}}).Code(),
            "MULTISTATUS_REQUIRED");
  // Only someone who can already read the message may add copies, so carol is refused as a whole
  // and gets no per-user status.
  EXPECT_EQ(carol->client.Call("POST", addKey, json{{"multistatus", true}}).status, 403);
  Answer added =
      bob->client.Call("POST", addKey,
                       json{{"multistatus", true},
                            {"tokens",
                             {Copy(carol->deviceId, 5, "for-carol"),
                              Copy("00000000-0000-4000-8000-00000000dead", 5, "lost")}}});
  // The known and the unknown target are handled separately: carol's copy is stored even though
  // the other entry fails.
  ASSERT_EQ(added.status, 207) << added.body;
  json status = added.Json()["status"];
  // Carol's status is keyed by her user id, while the device that failed is keyed by the id
  // exactly as it was sent.
  EXPECT_EQ(status[carol->id], json({{"status", 200}}));
  EXPECT_EQ(status["00000000-0000-4000-8000-00000000dead"]["status"], 404);
  EXPECT_EQ(status["00000000-0000-4000-8000-00000000dead"]["error"]["code"], "DEVICE_NOT_FOUND");
  EXPECT_EQ(carol->client.Call("GET", "/api/message/" + id + "/").Json()["token"][0]["token"],
            "for-carol");

  // Revocation: "ok" per revoked user, whose copies go; a non-owner revokes only itself.
  std::string revoke = "/api/message/" + id + "/revoke/";
  // Bob is not the owner, so in the same call carol is refused and bob's own entry succeeds,
  // because a recipient may always drop himself.
  Answer notOwner = bob->client.Call("POST", revoke, json{{"user_ids", {carol->id, bob->id}}});
  EXPECT_EQ(notOwner.Json()["user_ids"], json({{carol->id, "FORBIDDEN"}, {bob->id, "ok"}}));
  EXPECT_EQ(bob->client.Call("GET", "/api/message/" + id + "/").status, 403);
  // Carol is no longer a recipient after bob's add_key was reverted by nothing, but she is still
  // not the owner, so `revoke: all` is refused as a whole.
  EXPECT_EQ(carol->client.Call("POST", revoke, json{{"revoke", "all"}}).Code(), "NOT_OWNER");
  // `others` removes every recipient but the owner. Bob has already left, so only carol appears,
  // and `user_ids` is empty because no ids were passed.
  Answer others = alice->client.Call("POST", revoke, json{{"revoke", "others"}});
  ASSERT_EQ(others.status, 200);
  EXPECT_EQ(others.Json(), json({{"user_ids", json::object()},
                                 {"revoke_all", {{"user_ids", {{carol->id, "ok"}}}}}}));
  // The service's own record confirms the effect: alice is the only recipient left, and only her
  // copy remains.
  auto message = api.Message(id);
  EXPECT_EQ(message->recipients, std::set<std::string>{alice->id});
  EXPECT_EQ(message->copies.size(), 1u);
  // Revoking someone a second time reports that they are no longer a recipient, per user, instead
  // of failing the call.
  Answer again = alice->client.Call("POST", revoke, json{{"user_ids", {carol->id}}});
  EXPECT_EQ(again.Json()["user_ids"][carol->id], "NOT_RECIPIENT");
  // Only the modes `all` and `others` are accepted, so any other value is a 400.
  EXPECT_EQ(alice->client.Call("POST", revoke, json{{"revoke", "some"}}).status, 400);
}

TEST(MainApiStandInMessages, MissingKeysAreListedPerDeviceUntilUploaded) {
  MainApiService api(kAppId);
  // With a page size of 2, the three missing copies below make two pages, as ceil(3/2) = 2.
  api.SetPageSize(2);
  auto alice = NewUser(api, 0, 1);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Answer m =
        alice->client.Call("POST", "/api/message/",
                           json{{"tokens", {Copy(alice->deviceId, 1, "t" + std::to_string(i))}}});
    ids.push_back(m.Json()["message"]);
  }
  // The phone is added after all three messages, so it lacks every copy: its count is 3, while
  // alice's first device holds all of its copies and counts 0.
  std::string phone = AddSecondDevice(*alice, 2, 3);
  Answer counts = alice->client.Call("GET", "/api/device/devices_missing_keys/");
  EXPECT_EQ(counts.Json(), json({{"devices_missing_keys",
                                  {{alice->deviceId, {{"count", 0}}}, {phone, {{"count", 3}}}}}}));

  std::string list = "/api/device/" + phone + "/missing_encrypted_message_keys/?page=";
  // The phone has neither logged in nor been listed yet, so the listing that asks for the error
  // answers 409.
  Answer early = alice->client.Call("GET", list + "1&error_if_not_provisioned=true");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.Code(), "DEVICE_NOT_PROVISIONED_YET");
  // A listing that does not ask for the error provisions the device.
  Answer page1 = alice->client.Call("GET", list + "1&error_if_not_provisioned=false");
  ASSERT_EQ(page1.status, 200) << page1.body;
  // The entries carry the copy that already exists for alice's first device (token t0, hash of
  // fixture 1), oldest message first, so another device can re-encrypt it for the phone.
  EXPECT_EQ(page1.Json()["nb_page"], 2);
  EXPECT_EQ(page1.Json()["data"][0],
            json({{"message_id", ids[0]},
                  {"token", "t0"},
                  {"created_for_key_hash", FixtureKey(1)->Public()->GetHash()}}));
  EXPECT_TRUE(api.Device(phone)->provisioned);
  // Once provisioned, the strict form of the query passes, and page 2 holds the one remaining
  // item.
  Answer page2 = alice->client.Call("GET", list + "2&error_if_not_provisioned=true");
  ASSERT_EQ(page2.status, 200);
  EXPECT_EQ(page2.Json()["data"].size(), 1u);

  // The first key is hashed with the phone's encryption fixture 3 and is accepted; the second
  // carries a hash that matches no key, so only ids[1] lands in `errors`.
  json keys = {{{"message_id", ids[0]},
                {"created_for_key_hash", FixtureKey(3)->Public()->GetHash()},
                {"token", "re0"}},
               {{"message_id", ids[1]}, {"created_for_key_hash", "wrong"}, {"token", "re1"}}};
  Answer up = alice->client.Call("POST", "/api/device/" + phone + "/add_encrypted_message_keys/",
                                 json{{"keys", keys}});
  EXPECT_EQ(up.Json(), json({{"success", {ids[0]}}, {"errors", {ids[1]}}}));
  // Copies are stored per device id, so the phone's entry sits beside the first device's copy on
  // the same message.
  EXPECT_EQ(api.Message(ids[0])->copies.at(phone), "re0");
  // The new device now reads its own copy.
  RawClient phoneClient = LoginAs(api, *alice, phone, 2);
  Answer read = phoneClient.Call("GET", "/api/message/" + ids[0] + "/");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.Json()["token"],
            json({{{"key_id", phone},
                   {"token", "re0"},
                   {"created_for_key_hash", FixtureKey(3)->Public()->GetHash()}}}));
  // One uploaded copy brings the phone's count down from 3 to 2.
  counts = alice->client.Call("GET", "/api/device/devices_missing_keys/");
  EXPECT_EQ(counts.Json()["devices_missing_keys"][phone]["count"], 2);

  // Another user's device is not the caller's to list; the control provisions at once.
  auto bob = NewUser(api, 4, 5);
  // A device of another user is answered as not found rather than forbidden, even for the
  // non-strict listing.
  EXPECT_EQ(bob->client.Call("GET", list + "1&error_if_not_provisioned=false").status, 404);
  std::string bobPhone = AddSecondDevice(*bob, 6, 7);
  // The test control marks the device as provisioned directly and reports that it did so; the
  // strict listing then succeeds without any login.
  EXPECT_TRUE(api.MarkProvisioned(bobPhone));
  EXPECT_EQ(
      bob->client
          .Call("GET", "/api/device/" + bobPhone +
                           "/missing_encrypted_message_keys/?page=1&error_if_not_provisioned=true")
          .status,
      200);
}

TEST(MainApiStandInMessages, ADeviceIsProvisionedByItsFirstLogin) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  std::string laptop = AddSecondDevice(*alice, 2, 3);
  std::string list = "/api/device/" + laptop +
                     "/missing_encrypted_message_keys/?page=1&error_if_not_provisioned=true";
  // The laptop was added and validated but has never logged in, so it is not provisioned yet.
  EXPECT_EQ(alice->client.Call("GET", list).Code(), "DEVICE_NOT_PROVISIONED_YET");
  // A refused login is not the device coming online.
  RawClient stranger(api.BaseURL());
  std::string ch = stranger.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  // Signing with fixture 0, which is the first device's key and not the laptop's, must fail
  // without provisioning the laptop.
  EXPECT_EQ(LoginWith(stranger, alice->id, laptop, ch, 0).Code(), "INVALID_SIGNATURE");
  EXPECT_FALSE(api.Device(laptop)->provisioned);
  EXPECT_EQ(alice->client.Call("GET", list).status, 409);

  // A successful login with the laptop's own signing fixture 2 is what provisions it.
  RawClient laptopClient = LoginAs(api, *alice, laptop, 2);
  EXPECT_TRUE(api.Device(laptop)->provisioned);
  Answer listed = alice->client.Call("GET", list);
  EXPECT_EQ(listed.status, 200) << listed.body;
}

TEST(MainApiStandInConnectors, PendingUntilValidatedWithTheHandedCode) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  auto bob = NewUser(api, 2, 3);
  RawClient& c = alice->client;
  Answer added = c.Call("POST", "/api/trustedconnector/add/",
                        json{{"type", "EM"}, {"value", "alice@example.com"}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.Json()["pre_validated"], false);
  json data = added.Json()["connector_data"];
  EXPECT_EQ(data["state"], "PE");
  EXPECT_EQ(data["dravnuser"], alice->id);
  std::string id = data["id"];
  std::string code = api.Connector(id)->validationCode;
  ASSERT_EQ(code.size(), 6u);

  std::string validate = "/api/trustedconnector/" + id + "/validate/";
  // Each case is a validation body that must be refused with the given error code, checked in turn
  // under its own trace name.
  struct Case {
    const char* name;
    json body;
    const char* code;
  };
  const Case cases[] = {
      {"wrong code", {{"ConnectorId", id}, {"data", "not-it"}}, "INVALID_VALIDATION_CODE"},
      {"no connector id", {{"data", code}}, "INVALID_BODY"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(c.Call("POST", validate, cs.body).Code(), cs.code);
  }
  // The right code from another user's session is answered as not found, so connectors are scoped
  // to their owner.
  EXPECT_EQ(bob->client.Call("POST", validate, json{{"ConnectorId", id}, {"data", code}}).status,
            404);
  // Not validated yet: nobody is found behind it.
  json lookup = {{"connectors", {{{"type", "EM"}, {"value", "alice@example.com"}}}}};
  // A pending connector resolves to an empty user id, which means nobody is found behind it.
  EXPECT_EQ(bob->client.Call("POST", "/api/trustedconnector/verify/", lookup)
                .Json()["results"][0]["dravnuser_id"],
            "");
  // The matching code moves the connector to `VO`, and from then on lookups resolve it to alice.
  Answer ok = c.Call("POST", validate, json{{"ConnectorId", id}, {"data", code}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json()["connector_data"]["state"], "VO");
  EXPECT_EQ(bob->client.Call("POST", "/api/trustedconnector/verify/", lookup)
                .Json()["results"][0]["dravnuser_id"],
            alice->id);
  // Once validated, the same type and value cannot be claimed again, even by a different user.
  EXPECT_EQ(bob->client
                .Call("POST", "/api/trustedconnector/add/",
                      json{{"type", "EM"}, {"value", "alice@example.com"}})
                .status,
            409);

  // A well-formed pre-validation token validates at once; a malformed one is refused.
  json pre = {{"domain_validation_key_id", "k"}, {"nonce", "n"}, {"token", "t"}};
  // A pre-validation object whose fields are all present and non-empty makes the connector
  // validated at once, without any code.
  Answer app = c.Call("POST", "/api/trustedconnector/add/",
                      json{{"type", "AP"}, {"value", "app-7"}, {"pre_validation", pre}});
  EXPECT_EQ(app.Json()["pre_validated"], true);
  EXPECT_EQ(app.Json()["connector_data"]["state"], "VO");
  // Emptying one field of the token is enough for it to count as malformed.
  pre["nonce"] = "";
  EXPECT_EQ(c.Call("POST", "/api/trustedconnector/add/",
                   json{{"type", "AP"}, {"value", "app-8"}, {"pre_validation", pre}})
                .Code(),
            "INVALID_PRE_VALIDATION");
  EXPECT_EQ(
      c.Call("POST", "/api/trustedconnector/add/", json{{"type", "XX"}, {"value", "v"}}).status,
      400);

  // Two connectors remain: the email one and `app-7`, because `app-8` and `XX` were refused. The
  // email one is listed first.
  Answer listed = c.Call("GET", "/api/trustedconnector/list/");
  ASSERT_EQ(listed.Json()["connectors"].size(), 2u);
  EXPECT_EQ(listed.Json()["connectors"][0]["id"], id);
  EXPECT_EQ(c.Call("GET", "/api/trustedconnector/" + id + "/").Json()["connector_data"]["value"],
            "alice@example.com");
  EXPECT_EQ(bob->client.Call("GET", "/api/trustedconnector/" + id + "/").status, 404);
  // Removal uses a GET; afterwards the connector is gone for its owner too, and the list shrinks
  // to one.
  EXPECT_EQ(c.Call("GET", "/api/trustedconnector/" + id + "/remove/").status, 200);
  EXPECT_EQ(c.Call("GET", "/api/trustedconnector/" + id + "/").status, 404);
  EXPECT_EQ(c.Call("GET", "/api/trustedconnector/list/").Json()["connectors"].size(), 1u);
}

TEST(MainApiStandInGroups, AdministratorsChangeMembersThroughTheGroupChain) {
  MainApiService api(kAppId);
  auto alice = NewUser(api, 0, 1);
  auto bob = NewUser(api, 2, 3);
  auto carol = NewUser(api, 4, 5);
  RawClient& c = alice->client;
  // Group keys: signing fixture 6, encryption fixture 7.
  Answer created = c.Call("POST", "/api/group/",
                          json{{"group_name", "team"},
                               {"encrypt_pubkey", PublicB64(7)},
                               {"signing_pubkey", PublicB64(6)},
                               {"encrypted_encryption_privkey", "eek"},
                               {"encrypted_signing_privkey", "esk"},
                               {"members", {alice->id, bob->id}},
                               {"admins", {alice->id}},
                               {"message_keys",
                                {{{"created_for_key", alice->deviceId},
                                  {"created_for_key_hash", FixtureKey(1)->Public()->GetHash()},
                                  {"encrypted_message_key", "gk-alice"}}}}});
  ASSERT_EQ(created.status, 200) << created.body;
  // A group is a user with one device: its id is the user id under `dravnuser`, and the key
  // message id links the creation's copies to the group's first key.
  std::string group = created.Json()["group"]["dravnuser"]["id"];
  std::string groupDevice = created.Json()["group"]["device_id"];
  std::string keyMessage = created.Json()["groupdevicekey"]["message_id"];
  EXPECT_EQ(created.Json()["group"]["is_group_initialized"], false);
  std::string base = "/api/group/" + group;

  // The group's chain gets its own builder, starting from alice's chain time, so its blocks are
  // independent of alice's chain.
  ChainBuilder chain(alice->chain.Time());
  ChainDevice gd{groupDevice, FixtureKey(6), FixtureKey(7)};
  json creation = BlockJson(chain.CreateFirstDevice(gd));
  json members = BlockJson(chain.SetMembers(groupDevice, {bob->id}));
  // The members block lists only bob, but the group has alice and bob, so it does not match the
  // current members and is refused.
  EXPECT_EQ(c.Call("POST", base + "/init_sigchain/",
                   json{{"transaction_data", creation}, {"transaction_data_members", members}})
                .Code(),
            "INVALID_TRANSACTION");
  // A fresh builder gives a new creation block, followed by a members block that lists both
  // members exactly.
  chain = ChainBuilder(alice->chain.Time());
  creation = BlockJson(chain.CreateFirstDevice(gd));
  members = BlockJson(chain.SetMembers(groupDevice, {alice->id, bob->id}));
  // Bob is a member but not an administrator, so the same valid blocks are refused for him.
  EXPECT_EQ(bob->client
                .Call("POST", base + "/init_sigchain/",
                      json{{"transaction_data", creation}, {"transaction_data_members", members}})
                .Code(),
            "NOT_GROUP_ADMIN");
  ASSERT_EQ(c.Call("POST", base + "/init_sigchain/",
                   json{{"transaction_data", creation}, {"transaction_data_members", members}})
                .status,
            200);
  EXPECT_TRUE(api.Group(group)->initialized);
  // The group user's chain now holds the two blocks: the creation block and the members block.
  EXPECT_EQ(api.User(group)->chainLength, 2u);

  // Members page one by one; the group's key pairs are for members only.
  api.SetPageSize(1);
  // Members keep their creation order, so page 2 of a one-item page holds bob. Carol is not a
  // member, yet she may still page through the members.
  Answer m2 = carol->client.Call("GET", base + "/members/?page=2");
  ASSERT_EQ(m2.status, 200);
  EXPECT_EQ(m2.Json(),
            json({{"results", {{{"display_name", "Alice"}, {"id", bob->id}, {"is_admin", false}}}},
                  {"status", "ok"},
                  {"NbPage", 2}}));
  // The group's key records are visible only to members, so carol is refused.
  EXPECT_EQ(carol->client.Call("GET", base + "/groupdevices/?page=1").status, 403);
  Answer keys = bob->client.Call("GET", base + "/groupdevices/?page=1");
  EXPECT_EQ(keys.Json()["results"][0]["message_id"], keyMessage);
  EXPECT_EQ(keys.Json()["NbPage"], 1);
  // Listing after the only key message returns nothing, because the one key is itself skipped.
  EXPECT_EQ(bob->client.Call("GET", base + "/groupdevices/?page=1&after_message=" + keyMessage)
                .Json()["results"],
            json::array());
  api.SetPageSize(100);

  // A group is never its own member.
  ChainBuilder self = chain;
  json selfAdd = {{"transaction_data_members", BlockJson(self.Advance(5).SetMembers(
                                                   groupDevice, {alice->id, bob->id, group}))}};
  EXPECT_EQ(c.Call("POST", base + "/members/", selfAdd).Code(), "GROUP_SELF_MEMBER");

  // Adding carol: a members block listing everyone, her copy of the key message.
  json add = {{"edited_dravnusers_device_messages",
               {{carol->id,
                 {{{"message_id", keyMessage},
                   {"message_keys",
                    {{{"created_for_key", carol->deviceId},
                      {"created_for_key_hash", FixtureKey(5)->Public()->GetHash()},
                      {"encrypted_message_key", "gk-carol"}}}}}}}}},
              {"transaction_data_members", BlockJson(chain.Advance(5).SetMembers(
                                               groupDevice, {alice->id, bob->id, carol->id}))},
              {"added_admins", {carol->id}}};
  EXPECT_EQ(bob->client.Call("POST", base + "/members/", add).Code(), "NOT_GROUP_ADMIN");
  Answer addOk = c.Call("POST", base + "/members/", add);
  ASSERT_EQ(addOk.status, 200) << addOk.body;
  // Carol's copy is stored on the key message itself under her device id, so she can read the
  // group key from now on.
  EXPECT_EQ(api.Message(keyMessage)->copies.at(carol->deviceId), "gk-carol");
  auto view = api.Group(group);
  ASSERT_EQ(view->members.size(), 3u);
  // New members are appended, so carol is at index 2, and her `added_admins` entry makes her an
  // administrator.
  EXPECT_TRUE(view->members[2].isAdmin);

  // Removing bob: the block must list exactly who remains.
  ChainBuilder wrong = chain;
  // The `wrong` builder's block leaves out carol while only bob is removed, so the members it
  // lists differ from those who remain.
  json removeBody = {{"dravnusers_id", {bob->id}},
                     {"transaction_data_members",
                      BlockJson(wrong.Advance(5).SetMembers(groupDevice, {alice->id}))}};
  EXPECT_EQ(c.Call("DELETE", base + "/members/", removeBody).Code(), "INVALID_TRANSACTION");
  removeBody["transaction_data_members"] =
      BlockJson(chain.Advance(5).SetMembers(groupDevice, {alice->id, carol->id}));
  ASSERT_EQ(c.Call("DELETE", base + "/members/", removeBody).status, 200);
  // Bob is no longer a member, so he loses access to the group's keys.
  EXPECT_EQ(bob->client.Call("GET", base + "/groupdevices/?page=1").status, 403);

  // Administrators change without a block.
  EXPECT_EQ(c.Call("PATCH", base + "/members/",
                   json{{"members", {{{"dravnuser_id", bob->id}, {"is_admin", true}}}}})
                .Code(),
            "NOT_GROUP_MEMBER");
  ASSERT_EQ(c.Call("PATCH", base + "/members/",
                   json{{"members", {{{"dravnuser_id", carol->id}, {"is_admin", false}}}}})
                .status,
            200);
  // After bob's removal the members are alice then carol, so index 1 is carol, now without the
  // administrator flag.
  EXPECT_FALSE(api.Group(group)->members[1].isAdmin);

  // A session shared with the group reaches its members through the group's copy.
  Answer shared =
      c.Call("POST", "/api/message/", json{{"tokens", {Copy(groupDevice, 7, "for-group")}}});
  std::string sharedId = shared.Json()["message"];
  Answer viaGroup = carol->client.Call("GET", "/api/message/" + sharedId + "/");
  ASSERT_EQ(viaGroup.status, 200) << viaGroup.body;
  EXPECT_EQ(viaGroup.Json()["group"], group);
  EXPECT_EQ(viaGroup.Json()["token"][0]["key_id"], groupDevice);
  // Bob left the group before this message existed, so he cannot reach it through the group's
  // copy.
  EXPECT_EQ(bob->client.Call("GET", "/api/message/" + sharedId + "/").status, 403);

  // Renewal: a "renewal" block of the group device to the new keys, signed with the old.
  auto& renewal = chain.Advance(5).Renew(groupDevice, 8, 9);
  json renew = {{"transaction_data", BlockJson(renewal)}, {"encrypt_pubkey", PublicB64(9)},
                {"signing_pubkey", PublicB64(8)},         {"encrypted_encryption_privkey", "eek2"},
                {"encrypted_signing_privkey", "esk2"},    {"message_keys", json::array()}};
  Answer renewed = c.Call("POST", base + "/renew/", renew);
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  // The renewal answer spells the device field `deviceId`, unlike `device_id` in the creation
  // answer.
  EXPECT_EQ(renewed.Json()["group"]["deviceId"], groupDevice);
  EXPECT_EQ(api.Group(group)->keyMessageIds.size(), 2u);
  // Each renewal adds a key record, so listing after the first key message returns only the
  // renewed one.
  Answer after =
      carol->client.Call("GET", base + "/groupdevices/?page=1&after_message=" + keyMessage);
  EXPECT_EQ(after.Json()["results"].size(), 1u);
  EXPECT_EQ(c.Call("POST", base + "/renew/", renew).status, 409);  // the same block again
}

}  // namespace
}  // namespace voxil::testing
