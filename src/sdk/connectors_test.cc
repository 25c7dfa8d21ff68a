// Adding, validating, removing, listing and retrieving the current user's connectors, and the
// checks every connector operation makes first.
#include "sdk/connectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/connectors_test_support.h"
#include "sdk/errors.h"
#include "sdk/memory_storage.h"
#include "utils/errors.h"

namespace voxil::sdk::connectors_test {
namespace {

using common_models::Connector;
using testing::Fault;

// A well-formed lower-case UUID, used wherever an operation only needs its id to pass the format
// check. The upper-case form of the same id is rejected in IdsAreCheckedBeforeAnyRequest, so the
// case matters.
constexpr const char* kUuid = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

// Every operation, called with arguments that pass its own checks.
std::vector<std::pair<std::string, std::function<Result<void>(State&)>>> AllOperations() {
  // Turns any Result<T> into Result<void> by keeping only the error, so operations with different
  // result types fit in one vector of std::function<Result<void>(State&)>.
  auto drop = [](auto r) -> Result<void> {
    if (!r.ok()) return std::move(r).error();
    return Ok();
  };
  return {
      {"GetVoxilIdsFromConnectors",
       [=](State& s) {
         return drop(GetVoxilIdsFromConnectors(s, {{"EM", "a@b.c"}}));
       }},
      {"GetConnectorsFromVoxilId",
       [=](State& s) { return drop(GetConnectorsFromVoxilId(s, kUuid)); }},
      {"AddConnector",
       [=](State& s) { return drop(AddConnector(s, "a@b.c", "EM", std::nullopt)); }},
      {"ValidateConnector", [=](State& s) { return drop(ValidateConnector(s, kUuid, "123456")); }},
      {"RemoveConnector", [=](State& s) { return drop(RemoveConnector(s, kUuid)); }},
      {"ListConnectors", [=](State& s) { return drop(ListConnectors(s)); }},
      {"RetrieveConnector", [=](State& s) { return drop(RetrieveConnector(s, kUuid)); }},
  };
}

// Each operation must fail with ErrorSdkClosed on the closed fixture instance, and with
// ErrorRequireAccount on a second, open instance that has no account. Neither instance may send
// anything to the service.
TEST_F(ConnectorsTest, EveryOperationNeedsAnOpenInstanceWithAnAccount) {
  InitializeOptions o;
  o.ApiURL = api_.BaseURL();
  o.Database = std::make_shared<MemoryStorage>();
  o.AppId = testing::kAppId;
  o.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
  // Unlike Open(), no current device is set or saved here, so this instance is open but has no
  // account. Its MemoryStorage keeps it apart from the fixture's file database.
  auto accountless = Initialize(o);
  ASSERT_TRUE(accountless.ok());
  ASSERT_TRUE(state_->Close().ok());

  for (const auto& [name, op] : AllOperations()) {
    SCOPED_TRACE(name);
    // The closed check must win over every argument check. kUuid and the other arguments are
    // valid, so only the instance state can cause the error.
    auto closed = op(*state_);
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().Is(ErrorSdkClosed));
    auto noAccount = op(**accountless);
    ASSERT_FALSE(noAccount.ok());
    EXPECT_TRUE(noAccount.error().Is(ErrorRequireAccount));
  }
  // SetUp cleared the request log, so an empty log means no operation reached the service, not
  // even to log in.
  EXPECT_TRUE(api_.Server().Requests().empty());
  EXPECT_TRUE((*accountless)->Close().ok());
}

// The bad ids are the empty string, upper-case hex, non-UUID text, a trailing newline, and a valid
// id followed by a path suffix. Every id-taking operation must reject each one locally with
// ErrorInvalidUUID.
TEST_F(ConnectorsTest, IdsAreCheckedBeforeAnyRequest) {
  const std::string bad[] = {"", "6F9619FF-8B86-4D01-B42D-00CF4FC964FF", "not-a-uuid",
                             std::string(kUuid) + "\n", std::string(kUuid) + "/../list"};
  for (const std::string& id : bad) {
    SCOPED_TRACE(id);
    std::vector<Result<void>> results;
    auto drop = [](auto r) -> Result<void> {
      if (!r.ok()) return std::move(r).error();
      return Ok();
    };
    results.push_back(drop(GetConnectorsFromVoxilId(*state_, id)));
    // An empty challenge alone fails with ErrorValidateConnectorInvalidChallenge, as
    // ValidationChangesTheStoreInMemoryOnly shows. Getting ErrorInvalidUUID here is what proves
    // the order.
    results.push_back(drop(ValidateConnector(*state_, id, "")));  // the id is checked first
    results.push_back(drop(RemoveConnector(*state_, id)));
    results.push_back(drop(RetrieveConnector(*state_, id)));
    for (const auto& r : results) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(utils::ErrorInvalidUUID));
      // The id is appended after " : " only when it is non-empty. For example, "not-a-uuid" gives
      // "invalid UUID : not-a-uuid", while "" gives just "invalid UUID".
      EXPECT_EQ(r.error().Text(), id.empty() ? "invalid UUID" : "invalid UUID : " + id);
    }
  }
  EXPECT_TRUE(api_.Server().Requests().empty());
}

// The cases pin the order of the checks. An empty value is reported before a bad type ("" with
// "XX"). The type must be exactly "EM" or "AP": "em", "ap", "" and "EM " all fail. The type is
// checked before the value format ("not an address" with "em" reports the type). Only then is the
// value checked against its type.
TEST_F(ConnectorsTest, AddConnectorChecksInOrderBeforeAnyRequest) {
  const std::string kBadType = "invalid connector type. Type must be \"EM\" or \"AP\"";
  struct Case {
    std::string value;
    std::string type;
    const Error* error;
    std::string text;
  };
  const Case cases[] = {
      {"", "XX", &ErrorAddConnectorEmptyValue, "connector value cannot be empty"},
      {"", "EM", &ErrorAddConnectorEmptyValue, "connector value cannot be empty"},
      {"not an address", "em", &ErrorAddConnectorInvalidType, kBadType},
      {"a@b.c", "ap", &ErrorAddConnectorInvalidType, kBadType},
      {"a@b.c", "", &ErrorAddConnectorInvalidType, kBadType},
      {"a@b.c", "EM ", &ErrorAddConnectorInvalidType, kBadType},
      {"alice", "EM", &ErrorAddConnectorInvalidValueEmail, "value must be a valid email : alice"},
      {"a@b.c, d@e.f", "EM", &ErrorAddConnectorInvalidValueEmail,
       "value must be a valid email : a@b.c, d@e.f"},
      {"Alice <a@b.c> x", "EM", &ErrorAddConnectorInvalidValueEmail,
       "value must be a valid email : Alice <a@b.c> x"},
      {"myapp", "AP", &ErrorAddConnectorInvalidValueAP, "value must be a valid app id : myapp"},
      {"a\xef\xbc\xa0"
       "b",
       "AP", &ErrorAddConnectorInvalidValueAP,  // a full-width at sign
       "value must be a valid app id : a\xef\xbc\xa0"
       "b"},
  };
  // For EM, a list of addresses or a display name followed by trailing text is refused, so the
  // value must hold one address. For AP, "myapp" and a value with a look-alike full-width at sign
  // are both refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    auto added = AddConnector(*state_, c.value, c.type, std::nullopt);
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(added.error().Is(*c.error));
    EXPECT_EQ(added.error().Text(), c.text);
  }
  EXPECT_TRUE(api_.Server().Requests().empty());
  // writeConnectors counts every call, refused or not, so zero means no write was even attempted.
  EXPECT_EQ(db_->connectorWrites, 0);
}

TEST_F(ConnectorsTest, AddEmailSendsTheWholeTextLowerCasedAndStoresTheAnswer) {
  // Unicode lower-casing: "É" becomes "é", as in the store's keys.
  const std::string given = "\xc3\x89mile Zola <\xc3\x89mile.Zola@Example.COM>";
  // É (bytes C3 89) becomes é (C3 A9), and the ASCII letters are lowered as well. The display name
  // and the angle brackets are kept.
  const std::string sent = "\xc3\xa9mile zola <\xc3\xa9mile.zola@example.com>";
  auto added = AddConnector(*state_, given, "EM", std::nullopt);
  ASSERT_TRUE(added.ok()) << added.error().Text();

  auto requests = api_.Server().RequestsTo(kAddPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "{\"type\":\"EM\",\"value\":\"\xc3\xa9mile zola "
            "\\u003c\xc3\xa9mile.zola@example.com\\u003e\"}");
  auto onService = api_.ConnectorsOf(me_->id);
  ASSERT_EQ(onService.size(), 1u);
  EXPECT_EQ(
      *added,
      (Connector{
          .VoxilId = me_->id, .Type = "EM", .Value = sent, .Id = onService[0].id, .State = "PE"}));
  // Looking up the mixed-case value as given finds the record whose Value is lower-cased, so
  // in-memory lookups of EM values match on the lower-cased form.
  EXPECT_EQ(Stored(given, "EM"), *added);
  EXPECT_EQ(db_->connectorWrites, 1);
  // The new instance rereads the file database. Finding the record again shows that the single
  // counted write really persisted it.
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Stored(sent, "EM"), *added);
}

// With a pre-validation token, the service answers with state "VO" straight away. The token goes
// in a nested "pre_validation" object with snake_case keys, and the angle brackets in its nonce
// are escaped.
TEST_F(ConnectorsTest, AddAppIdSendsTheValueUnchangedWithThePreValidationToken) {
  utils::PreValidationToken token{.DomainValidationKeyId = "key-1", .Nonce = "n<1>", .Token = "t"};
  auto added = AddConnector(*state_, "User42@MyApp", "AP", token);
  ASSERT_TRUE(added.ok()) << added.error().Text();
  auto requests = api_.Server().RequestsTo(kAddPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"type":"AP","value":"User42@MyApp","pre_validation":)"
            R"({"domain_validation_key_id":"key-1","nonce":"n\u003c1\u003e","token":"t"}})");
  EXPECT_EQ(added->State, "VO");
  EXPECT_EQ(added->Value, "User42@MyApp");
  EXPECT_EQ(Stored("User42@MyApp", "AP"), *added);
  // Stored returns an empty Connector when nothing is found. So AP values are neither lower-cased
  // when sent nor matched case-insensitively in the store.
  EXPECT_EQ(Stored("user42@myapp", "AP"), Connector{});
}

// add, validate, remove and retrieve all need the connector the answer names.
TEST_F(ConnectorsTest, AnAnswerWithoutConnectorDataIsAnError) {
  // This connector is created unvalidated directly on the service, and its id builds the validate,
  // remove and retrieve paths. Note that remove and retrieve are GET requests.
  const std::string id = AddOnService(*me_, "AP", "m@App", /*validate=*/false);
  const std::string base = "/api/trustedconnector/" + id + "/";
  struct Case {
    std::string method;
    std::string path;
    std::function<Result<void>()> call;
  };
  auto drop = [](auto r) -> Result<void> {
    if (!r.ok()) return std::move(r).error();
    return Ok();
  };
  const Case cases[] = {
      {"POST", kAddPath, [&] { return drop(AddConnector(*state_, "n@App", "AP", std::nullopt)); }},
      {"POST", base + "validate/", [&] { return drop(ValidateConnector(*state_, id, "1")); }},
      {"GET", base + "remove/", [&] { return drop(RemoveConnector(*state_, id)); }},
      {"GET", base, [&] { return drop(RetrieveConnector(*state_, id)); }},
  };
  // Three answers with status 200 that carry no usable connector: the key is missing (an unrelated
  // pre_validated field is present), the key is null, or it holds an empty object. Each body is
  // tried on all four endpoints.
  for (const char* body :
       {R"({"status":"ok","pre_validated":false})", R"({"status":"ok","connector_data":null})",
        R"({"status":"ok","connector_data":{}})"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + " " + body);
      api_.Server().InjectFault(c.method, c.path, Fault::Status(200, body));
      auto r = c.call();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), "the service's answer holds no connector data");
    }
  }
  // No operation stored anything or attempted a write. The service still holds only the connector
  // from AddOnService, so the injected answers took the place of real handling of the add and the
  // remove.
  EXPECT_TRUE(state_->storage.connectors.connectors.empty());
  EXPECT_EQ(db_->connectorWrites, 0);
  EXPECT_EQ(api_.ConnectorsOf(me_->id).size(), 1u);  // the service kept it
}

// When writeConnectors refuses, AddConnector returns that disk-full error. Yet the service has the
// connector and the in-memory store holds it under the service's id, so this error does not mean
// the add was undone.
TEST_F(ConnectorsTest, AFailedWriteAfterAddingIsReturnedTheConnectorStaysAdded) {
  db_->refuseWrites = true;
  auto added = AddConnector(*state_, "alice@example.com", "EM", std::nullopt);
  ASSERT_FALSE(added.ok());
  // Is() is compared against the single static Error instance that CountingDatabase::DiskFull()
  // returns.
  EXPECT_TRUE(added.error().Is(CountingDatabase::DiskFull()));
  ASSERT_EQ(api_.ConnectorsOf(me_->id).size(), 1u);
  EXPECT_EQ(Stored("alice@example.com", "EM").Id, api_.ConnectorsOf(me_->id)[0].id);
}

TEST_F(ConnectorsTest, ValidationChangesTheStoreInMemoryOnly) {
  auto added = AddConnector(*state_, "alice@example.com", "EM", std::nullopt);
  ASSERT_TRUE(added.ok()) << added.error().Text();
  const std::string code = api_.Connector(added->Id)->validationCode;
  api_.Server().ClearRequests();

  // An empty challenge is refused before any request is made, with its own error and text.
  auto empty = ValidateConnector(*state_, added->Id, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().Is(ErrorValidateConnectorInvalidChallenge));
  EXPECT_EQ(empty.error().Text(), "no validation challenge given");
  EXPECT_TRUE(api_.Server().Requests().empty());

  // The wrong code is whichever of "000000" and "000001" differs from the real one, so it is wrong
  // whatever code the service generated.
  auto wrong = ValidateConnector(*state_, added->Id, code == "000000" ? "000001" : "000000");
  ASSERT_FALSE(wrong.ok());
  ASSERT_NE(wrong.error().AsAPIError(), nullptr);
  EXPECT_EQ(wrong.error().AsAPIError()->Code, "INVALID_VALIDATION_CODE");
  EXPECT_EQ(Stored("alice@example.com", "EM").State, "PE");

  auto validated = ValidateConnector(*state_, added->Id, code);
  ASSERT_TRUE(validated.ok()) << validated.error().Text();
  EXPECT_EQ(validated->State, "VO");
  auto requests = api_.Server().RequestsTo("/api/trustedconnector/" + added->Id + "/validate/");
  // The log holds two requests, the wrong attempt and then the right one; the empty challenge
  // never left. The body carries the id under "ConnectorId" and the code under "data".
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"ConnectorId":")" + added->Id + R"(","data":")" + code + "\"}");
  EXPECT_EQ(Stored("alice@example.com", "EM"), *validated);
  // The in-memory record turned "VO", yet no second write happened. After the restart the file's
  // copy still shows "PE" from the add.
  EXPECT_EQ(db_->connectorWrites, 1);  // the add's write only

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Stored("alice@example.com", "EM").State, "PE");
}

TEST_F(ConnectorsTest, RemovalChangesTheStoreInMemoryOnly) {
  utils::PreValidationToken token{.DomainValidationKeyId = "k", .Nonce = "n", .Token = "t"};
  // The token makes the connector "VO" at once, which is what lets GetConnectorsFromVoxilId count
  // it; the listing test shows only validated connectors are known there.
  auto added = AddConnector(*state_, "Alice@Example.com", "EM", token);
  ASSERT_TRUE(added.ok()) << added.error().Text();
  ASSERT_EQ(KnownOf(me_->id), 1u);

  auto removed = RemoveConnector(*state_, added->Id);
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_EQ(*removed, *added);
  EXPECT_TRUE(api_.ConnectorsOf(me_->id).empty());
  // The removal deleted the connector on the service and from the in-memory store, but no write
  // followed. The restart below brings the connector back from the file.
  EXPECT_EQ(KnownOf(me_->id), 0u);
  EXPECT_EQ(db_->connectorWrites, 1);

  // Removing it again: the service no longer knows it.
  auto again = RemoveConnector(*state_, added->Id);
  ASSERT_FALSE(again.ok());
  ASSERT_NE(again.error().AsAPIError(), nullptr);
  // The second remove was sent even though the connector was already gone locally, and the service
  // answered 404.
  EXPECT_EQ(again.error().AsAPIError()->Status, 404);

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(KnownOf(me_->id), 1u);
}

// The setup holds a validated EM of mine, a pending AP of mine, an AP of mine moved to "EX", and a
// connector of bob's. Listing must return only my "VO" and "PE" connectors, in that order.
TEST_F(ConnectorsTest, ListingReturnsValidatedAndPendingAndStoresOnlyValidated) {
  const std::string validated = AddOnService(*me_, "EM", "v@example.com");
  const std::string pending = AddOnService(*me_, "AP", "p@App", /*validate=*/false);
  const std::string other = AddOnService(*me_, "AP", "o@App");
  ASSERT_TRUE(api_.SetConnectorState(other, "EX"));
  AddOnService(*bob_, "EM", "bob@example.com");

  auto listed = ListConnectors(*state_);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (Connector{.VoxilId = me_->id,
                                     .Type = "EM",
                                     .Value = "v@example.com",
                                     .Id = validated,
                                     .State = "VO"}));
  EXPECT_EQ((*listed)[1],
            (Connector{
                .VoxilId = me_->id, .Type = "AP", .Value = "p@App", .Id = pending, .State = "PE"}));
  auto known = GetConnectorsFromVoxilId(*state_, me_->id);
  ASSERT_TRUE(known.ok());
  // Only the validated entry becomes known to GetConnectorsFromVoxilId. The pending one is
  // returned by the listing but not kept, and no file write happens.
  EXPECT_THAT(*known, ::testing::ElementsAre((*listed)[0]));
  EXPECT_EQ(db_->connectorWrites, 0);
}

TEST_F(ConnectorsTest, RetrievalStoresTheConnectorWhateverItsState) {
  const std::string mine = AddOnService(*me_, "AP", "p@App", /*validate=*/false);
  const std::string bobs = AddOnService(*bob_, "AP", "b@App");
  // With the sessions expired, the retrieval still succeeds, which shows that it logs in again and
  // retries by itself.
  api_.ExpireSessions();  // the call logs in again by itself

  auto retrieved = RetrieveConnector(*state_, mine);
  ASSERT_TRUE(retrieved.ok()) << retrieved.error().Text();
  EXPECT_EQ(
      *retrieved,
      (Connector{.VoxilId = me_->id, .Type = "AP", .Value = "p@App", .Id = mine, .State = "PE"}));
  // A pending connector is stored in memory on retrieval, unlike with listing. connectorWrites
  // stays 0, so the file is not written.
  EXPECT_EQ(Stored("p@App", "AP"), *retrieved);

  auto foreign = RetrieveConnector(*state_, bobs);
  ASSERT_FALSE(foreign.ok());
  ASSERT_NE(foreign.error().AsAPIError(), nullptr);
  EXPECT_EQ(foreign.error().AsAPIError()->Status, 404);
  // bob's connector answered 404 to me, and the empty record shows nothing was stored under its
  // value.
  EXPECT_EQ(Stored("b@App", "AP"), Connector{});
  EXPECT_EQ(db_->connectorWrites, 0);
}

}  // namespace
}  // namespace voxil::sdk::connectors_test
