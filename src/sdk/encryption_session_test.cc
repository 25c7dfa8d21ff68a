/*
 * Tests of encryption sessions run three library accounts against one in-process test service,
 * checking results together with the requests the service received and the cache-file writes each
 * account's db counted. SessionTest builds the accounts in SetUp and closes every live one in
 * TearDown; GroupSessionTest adds a group made over HTTP by an administrator with Alice and Bob as
 * members. The cases cover every way a recipient retrieves a session, cache lifetimes, input
 * refused before any request, the service's refusals, adding and revoking recipients with the
 * cache upkeep that follows, content operations after the instance closes, trace lines, and group
 * key renewal under concurrent retrievals.
 */
#include "sdk/encryption_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "encrypt_decrypt_file/errors.h"
#include "messages/errors.h"
#include "sdk/account_test_support.h"
#include "sdk/admin_group_test_support.h"
#include "sdk/errors.h"
#include "sdk/group_keys.h"
#include "sdk/search.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::NewAccount;
using nlohmann::json;
using testing::FixtureKey;
using testing::MainApiService;
using testing::TestUser;

using Pair = testing::FixturePair;
using testing::kPair1;
using testing::kPair2;
using testing::kPair3;

using testing::FixtureKeyHash;

// Three accounts of the library (Alice, Bob, Carol) against one stand-in service.
class SessionTest : public ::testing::Test {
 protected:
  // Each account gets its own two fixture indices; Bob's second one, 3, is the key his device's
  // token is checked against further down.
  void SetUp() override {
    alice_ = NewAccount(api_, 0, 1);
    bob_ = NewAccount(api_, 2, 3);
    carol_ = NewAccount(api_, 4, 5);
    ASSERT_TRUE(alice_.state && bob_.state && carol_.state);
  }
  // Only states still held are closed, since one test resets Alice's state; each Close must
  // succeed.
  void TearDown() override {
    for (Account* a : {&alice_, &bob_, &carol_}) {
      if (a->state) {
        EXPECT_TRUE(a->state->Close().ok());
      }
    }
  }

  // Counts requests to the exact path; MessagePath keeps the trailing slash the service paths use.
  size_t RequestsTo(const std::string& path) { return api_.Server().RequestsTo(path).size(); }
  static std::string MessagePath(const std::string& id) { return "/api/message/" + id + "/"; }

  MainApiService api_{testing::kAppId};
  Account alice_, bob_, carol_;
};

TEST_F(SessionTest, ARecipientFindsTheSessionEveryWayOthersAreRefused) {
  auto made = CreateEncryptionSession(alice_.state, {bob_.info.UserId}, true);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  const EncryptionSession& sent = *made;
  // Alice is not a recipient: one copy, for Bob's device, "not_for_me", and nothing cached.
  auto creations = api_.Server().RequestsTo("/api/message/");
  // Exactly one creation request, and its only token is for Bob's device under his fixture key 3.
  ASSERT_EQ(creations.size(), 1u);
  json body = json::parse(creations[0].body);
  EXPECT_EQ(body["not_for_me"], true);
  ASSERT_EQ(body["tokens"].size(), 1u);
  EXPECT_EQ(body["tokens"][0]["created_for_key"], bob_.info.DeviceId);
  EXPECT_EQ(body["tokens"][0]["created_for_key_hash"], FixtureKeyHash(3));
  // No session write on Alice's side shows nothing was cached for the creator.
  EXPECT_EQ(alice_.db->Writes().sessions, 0);

  auto envelope = sent.EncryptMessage("hello Bob");
  ASSERT_TRUE(envelope.ok());
  auto container = sent.EncryptFile(AsBytes(std::string_view("file body")), "notes.txt");
  ASSERT_TRUE(container.ok());
  // The process id keeps parallel runs from sharing the file.
  std::string path = ::testing::TempDir() + "/session_test_" + std::to_string(::getpid());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(container->data()),
              static_cast<std::streamsize>(container->size()));
  }

  // Four retrieval routes, from an envelope, an in-memory container, a file on disk and a bare id,
  // must each yield the same session id and open both the envelope and the container.
  std::vector<Result<EncryptionSession>> found;
  found.push_back(RetrieveEncryptionSessionFromMessage(bob_.state, *envelope, false));
  found.push_back(RetrieveEncryptionSessionFromBytes(bob_.state, *container, false));
  found.push_back(RetrieveEncryptionSessionFromFile(bob_.state, path, false));
  found.push_back(RetrieveEncryptionSession(bob_.state, sent.Id(), false));
  // The file is removed before the assertions, which may return early.
  std::remove(path.c_str());
  for (auto& r : found) {
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->Id(), sent.Id());
    auto clear = r->DecryptMessage(*envelope);
    ASSERT_TRUE(clear.ok()) << clear.error().Text();
    EXPECT_EQ(*clear, "hello Bob");
    auto file = r->DecryptFile(*container);
    ASSERT_TRUE(file.ok()) << file.error().Text();
    EXPECT_EQ(file->Filename, "notes.txt");
  }

  // Carol is no recipient: the service refuses her.
  auto carol = RetrieveEncryptionSession(carol_.state, sent.Id(), false);
  ASSERT_FALSE(carol.ok());
  // The service's 403 reaches the caller as an API error.
  ASSERT_NE(carol.error().AsAPIError(), nullptr) << carol.error().Text();
  EXPECT_EQ(carol.error().AsAPIError()->Status, 403);
  // Alice owns it but holds no copy.
  auto alice = RetrieveEncryptionSession(alice_.state, sent.Id(), false);
  ASSERT_FALSE(alice.ok());
  // Alice created the session but holds no copy, so retrieval fails on the count of copies
  // returned.
  EXPECT_TRUE(alice.error().Is(ErrorSessionRetrievedUnexpectedNumEncMK));
}

TEST_F(SessionTest, TheCacheSavesRequestsAndExpires) {
  // An hour's lifetime keeps entries alive across the retrievals below.
  bob_.state->storage.encryptionSessionsCache.setTTL(std::chrono::hours(1));
  alice_.state->storage.encryptionSessionsCache.setTTL(std::chrono::hours(1));
  auto made = CreateEncryptionSession(alice_.state, {alice_.info.UserId, bob_.info.UserId}, true);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  // Alice is a recipient: her key is cached (no access group) and the cache file written.
  EXPECT_EQ(alice_.db->Writes().sessions, 1);
  auto mine = alice_.state->storage.encryptionSessionsCache.get(made->Id());
  ASSERT_TRUE(mine.ok() && *mine);
  EXPECT_EQ((*mine)->AccessViaGroup, "");
  json body = json::parse(api_.Server().RequestsTo("/api/message/")[0].body);
  // With the creator among the recipients there is no not_for_me field and one token for each of
  // the two devices.
  EXPECT_FALSE(body.contains("not_for_me"));
  EXPECT_EQ(body["tokens"].size(), 2u);

  const std::string path = MessagePath(made->Id());
  // Two retrievals by Bob with caching on: only the first reaches the service, and one cache write
  // results.
  for (int i = 0; i < 2; ++i) {
    auto r = RetrieveEncryptionSession(bob_.state, made->Id(), true);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->Key()->Encode(), made->Key()->Encode());
  }
  EXPECT_EQ(RequestsTo(path), 1u);  // the second one came from the cache
  EXPECT_EQ(bob_.db->Writes().sessions, 1);

  // An expired entry goes back to the service.
  bob_.state->storage.encryptionSessionsCache.setTTL(std::chrono::nanoseconds(1));
  ASSERT_TRUE(RetrieveEncryptionSession(bob_.state, made->Id(), true).ok());
  EXPECT_EQ(RequestsTo(path), 2u);

  // A lifetime of 0: every retrieval asks, nothing is kept, the file is still written.
  carol_.state->storage.encryptionSessionsCache.setTTL(Duration::zero());
  ASSERT_TRUE(made->AddRecipients({carol_.info.UserId}).ok());
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(RetrieveEncryptionSession(carol_.state, made->Id(), true).ok());
    EXPECT_EQ(carol_.db->Writes().sessions, i);
  }
  EXPECT_EQ(RequestsTo(path), 4u);
  // The map is read directly, so the cache's own lock is taken first.
  std::shared_lock lock(carol_.state->storage.encryptionSessionsCache.lock);
  EXPECT_TRUE(carol_.state->storage.encryptionSessionsCache.encryptionSessions.empty());
}

TEST_F(SessionTest, BadInputIsRefusedBeforeAnyRequest) {
  // The id is a lowercase UUID; its uppercase copy must be refused as an invalid message id.
  const std::string id = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "VOXILENC_", then a header length of 1 GiB before a few bytes.
  Bytes hugeHeader = {'V', 'O', 'X', 'I', 'L', 'E', 'N', 'C', '_', 0, 0, 0, 0x40, 1, 2, 3};
  // A length within the limit but beyond the bytes present.
  Bytes shortHeader = {'V', 'O', 'X', 'I', 'L', 'E', 'N', 'C', '_', 0x00, 0x10, 0, 0, 1, 2, 3};

  // One directory per process holds the files written by the on-disk cases.
  std::string dir = ::testing::TempDir() + "/session_bad_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  auto writeFile = [&](const std::string& name, const Bytes& b) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return dir + "/" + name;
  };

  // Clearing first lets the check after the loop cover only these cases.
  api_.Server().ClearRequests();
  // A case either names an error kind for Is, or leaves want default and gives a text the message
  // must contain.
  struct Case {
    const char* name;
    std::function<Result<EncryptionSession>()> call;
    Error want;  // empty: checked by text below
    const char* text = "";
  };
  std::vector<Case> cases = {
      {"uppercase id", [&] { return RetrieveEncryptionSession(bob_.state, upper, true); },
       ErrorRetrieveEncryptionSessionInvalidMessageId},
      {"envelope id not a UUID",
       [&] {
         return RetrieveEncryptionSessionFromMessage(bob_.state, R"({"data":"","sessionId":"x"})",
                                                     true);
       },
       ErrorRetrieveEncryptionSessionInvalidMessageId},
      {"no magic",
       [&] { return RetrieveEncryptionSessionFromBytes(bob_.state, AsBytes("plain"), true); },
       encrypt_decrypt_file::ErrorParseFileHeaderNoHeader},
      {"huge header in memory",
       [&] { return RetrieveEncryptionSessionFromBytes(bob_.state, hugeHeader, true); },
       encrypt_decrypt_file::ErrorParseFileHeaderIncorrectHeaderLength},
      {"short header in memory",
       [&] { return RetrieveEncryptionSessionFromBytes(bob_.state, shortHeader, true); },
       encrypt_decrypt_file::ErrorParseFileHeaderIncorrectHeaderLength},
      {"huge header on disk",
       [&] {
         return RetrieveEncryptionSessionFromFile(bob_.state, writeFile("huge", hugeHeader), true);
       },
       encrypt_decrypt_file::ErrorParseFileHeaderIncorrectHeaderLength},
      {"short header on disk",
       [&] {
         return RetrieveEncryptionSessionFromFile(bob_.state, writeFile("short", shortHeader),
                                                  true);
       },
       encrypt_decrypt_file::ErrorParseFileHeaderIncorrectHeaderLength},
      {"missing file",
       [&] { return RetrieveEncryptionSessionFromFile(bob_.state, dir + "/absent", true); },
       Error(), "no such file or directory"},
      {"envelope not JSON",
       [&] { return RetrieveEncryptionSessionFromMessage(bob_.state, "not json", true); }, Error(),
       ""},
      {"recipient not a UUID", [&] { return CreateEncryptionSession(alice_.state, {"bob"}, true); },
       Error(), "invalid UUID in slice"},
      {"recipient repeated",
       [&] {
         return CreateEncryptionSession(alice_.state, {bob_.info.UserId, bob_.info.UserId}, true);
       },
       Error(), "not unique"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    ASSERT_FALSE(r.ok());
    // A default Error tests false, which selects the text check.
    if (c.want) {
      EXPECT_TRUE(r.error().Is(c.want)) << r.error().Text();
    } else {
      EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << r.error().Text();
      // The JSON decoder's own error, not the envelope decryption's.
      EXPECT_FALSE(r.error().Is(messages::ErrorDecryptMessageCannotUnmarshal));
    }
  }
  // No request at all: every refusal happens locally.
  EXPECT_TRUE(api_.Server().Requests().empty());
  std::filesystem::remove_all(dir);

  // A recipient the service does not know.
  auto unknown = CreateEncryptionSession(alice_.state, {id}, true);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().Is(ErrorUnknownUserId)) << unknown.error().Text();
  EXPECT_TRUE(api_.Server().RequestsTo("/api/message/").empty());
}

// The service's refusals of a creation: an unknown user, whether it is found while the
// recipients' keys are resolved or when the session is created, is reported as such; any
// other refusal comes back as the service's error.
TEST_F(SessionTest, RefusedCreationsByTheService) {
  const std::string unknownId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";
  // Only a 404 with exactly this body maps to ErrorUnknownUserId; a trailing newline or a 400
  // keeps the service's API error and its status.
  const std::string unknownUser = R"({"model":"DravnUser"})";
  struct Case {
    const char* name;
    std::string recipient;
    std::optional<testing::Fault> creationFault;
    bool unknownUserId;
    int64_t status;        // of the APIError otherwise
    size_t creationsSent;  // requests to create the session
  };
  const Case cases[] = {
      {"unknown while resolving keys", unknownId, std::nullopt, true, 0, 0},
      {"unknown when creating", bob_.info.UserId, testing::Fault::Status(404, unknownUser), true, 0,
       1},
      {"another 404 body when creating", bob_.info.UserId,
       testing::Fault::Status(404, unknownUser + "\n"), false, 404, 1},
      {"another status with that body", bob_.info.UserId, testing::Fault::Status(400, unknownUser),
       false, 400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and faults are cleared on each case so that one case's fault does not reach the
    // next.
    api_.Server().ClearRequests();
    api_.Server().ClearFaults();
    if (c.creationFault) api_.Server().InjectFault("POST", "/api/message/", *c.creationFault);
    auto made = CreateEncryptionSession(alice_.state, {c.recipient}, true);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().Is(ErrorUnknownUserId), c.unknownUserId) << made.error().Text();
    if (!c.unknownUserId) {
      ASSERT_NE(made.error().AsAPIError(), nullptr) << made.error().Text();
      EXPECT_EQ(made.error().AsAPIError()->Status, c.status);
    }
    EXPECT_EQ(RequestsTo("/api/message/"), c.creationsSent);
    // No refused creation writes a session.
    EXPECT_EQ(alice_.db->Writes().sessions, 0);
  }
}

TEST_F(SessionTest, RecipientsAreAddedAndRevoked) {
  alice_.state->storage.encryptionSessionsCache.setTTL(std::chrono::hours(1));
  auto made = CreateEncryptionSession(alice_.state, {alice_.info.UserId}, true);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  const EncryptionSession& s = *made;
  // True only when the read succeeds and an entry exists.
  auto cached = [&] {
    auto r = alice_.state->storage.encryptionSessionsCache.get(s.Id());
    return r.ok() && r->has_value();
  };

  auto added = s.AddRecipients({bob_.info.UserId, carol_.info.UserId});
  ASSERT_TRUE(added.ok()) << added.error().Text();
  // The multi-status answer gives a status code per added user.
  EXPECT_EQ(added->Status.at(bob_.info.UserId).StatusCode, 200);
  ASSERT_TRUE(RetrieveEncryptionSession(bob_.state, s.Id(), false).ok());
  ASSERT_TRUE(RetrieveEncryptionSession(carol_.state, s.Id(), false).ok());

  // Revoking Bob: he loses his copy; Alice keeps her cached key.
  int writes = alice_.db->Writes().sessions;
  auto revoked = s.RevokeRecipients({bob_.info.UserId});
  ASSERT_TRUE(revoked.ok()) << revoked.error().Text();
  EXPECT_EQ(revoked->UserIds.at(bob_.info.UserId), "ok");
  EXPECT_FALSE(RetrieveEncryptionSession(bob_.state, s.Id(), false).ok());
  EXPECT_TRUE(cached());
  // Alice kept access, so no rewrite.
  EXPECT_EQ(alice_.db->Writes().sessions, writes);

  // Others: Carol goes, the cache stays.
  auto others = s.RevokeOthers();
  ASSERT_TRUE(others.ok()) << others.error().Text();
  // The per-user results of RevokeOthers come nested under RevokeAll.
  EXPECT_EQ(others->RevokeAll.UserIds.at(carol_.info.UserId), "ok");
  EXPECT_FALSE(RetrieveEncryptionSession(carol_.state, s.Id(), false).ok());
  EXPECT_TRUE(cached());

  // Revoking herself drops the entry and rewrites the cache file.
  ASSERT_TRUE(s.RevokeRecipients({alice_.info.UserId}).ok());
  EXPECT_FALSE(cached());
  EXPECT_EQ(alice_.db->Writes().sessions, writes + 1);

  // All: the cache file is written even with nothing cached.
  ASSERT_TRUE(s.AddRecipients({bob_.info.UserId}).ok());
  auto all = s.RevokeAll();
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(all->RevokeAll.UserIds.at(bob_.info.UserId), "ok");
  EXPECT_EQ(alice_.db->Writes().sessions, writes + 2);
  EXPECT_FALSE(RetrieveEncryptionSession(bob_.state, s.Id(), false).ok());
}

TEST_F(SessionTest, AFailedUserInsideTheMultiStatusIsNoError) {
  auto made = CreateEncryptionSession(alice_.state, {bob_.info.UserId}, false);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  // Carol is looked up before her device's state is changed on the service.
  ASSERT_TRUE(search(*alice_.state, carol_.info.UserId, false).ok());
  // The service lists Carol's device as revoked while her chain has not moved.
  ASSERT_TRUE(api_.SetDeviceState(carol_.info.DeviceId, "R"));
  // The call succeeds despite Carol's 403 entry; Alice, added with 200, can then retrieve.
  auto added = made->AddRecipients({alice_.info.UserId, carol_.info.UserId});
  ASSERT_TRUE(added.ok()) << added.error().Text();
  EXPECT_EQ(added->Status.at(alice_.info.UserId).StatusCode, 200);
  const AddKeysResponse& carol = added->Status.at(carol_.info.UserId);
  EXPECT_EQ(carol.StatusCode, 403);
  ASSERT_TRUE(carol.Error);
  EXPECT_EQ(carol.Error->Code, "DEVICE_REVOKED");
  EXPECT_FALSE(carol.Error->Id.empty());
  EXPECT_TRUE(RetrieveEncryptionSession(alice_.state, made->Id(), false).ok());
}

TEST_F(SessionTest, ContentOperationsOutliveTheInstance) {
  auto made = CreateEncryptionSession(alice_.state, {alice_.info.UserId}, false);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  auto other = CreateEncryptionSession(alice_.state, {alice_.info.UserId}, false);
  ASSERT_TRUE(other.ok());
  // Closing makes the service operations fail with ErrorSdkClosed, while the content operations
  // must keep working.
  ASSERT_TRUE(alice_.state->Close().ok());
  EncryptionSession s = *made;
  alice_.state.reset();  // the session keeps the instance alive

  auto envelope = s.EncryptMessage("still here");
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(*s.DecryptMessage(*envelope), "still here");
  // The other session refuses the envelope on its session id.
  auto wrongSession = other->DecryptMessage(*envelope);
  ASSERT_FALSE(wrongSession.ok());
  EXPECT_TRUE(wrongSession.error().Is(messages::ErrorDecryptMessageInvalidSessionId));
  auto container = s.EncryptFile(AsBytes(std::string_view("data")), "a.bin");
  ASSERT_TRUE(container.ok());
  EXPECT_EQ(s.DecryptFile(*container)->SessionId, s.Id());
  EXPECT_FALSE(other->DecryptFile(*container).ok());  // another key: the MAC fails

  std::string dir = ::testing::TempDir() + "/session_paths_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  { std::ofstream(dir + "/report.txt") << "quarterly"; }
  auto encrypted = s.EncryptFileFromPath(dir + "/report.txt");
  ASSERT_TRUE(encrypted.ok()) << encrypted.error().Text();
  // The clear file is removed so the later read must come from what decryption wrote.
  std::filesystem::remove(dir + "/report.txt");
  auto decrypted = s.DecryptFileFromPath(*encrypted);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error().Text();
  std::ifstream in(*decrypted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "quarterly");
  std::filesystem::remove_all(dir);

  // Adding needs the closed instance, so it fails with ErrorSdkClosed.
  auto add = s.AddRecipients({bob_.info.UserId});
  ASSERT_FALSE(add.ok());
  EXPECT_TRUE(add.error().Is(ErrorSdkClosed)) << add.error().Text();
}

TEST_F(SessionTest, TheTraceLinesNeverShowTheKey) {
  std::vector<std::string> lines;
  // This instance records its trace lines; they are cleared after account creation so only the
  // session creation's lines are checked.
  auto traced = account_test::NewInstance(api_, &lines);
  ASSERT_TRUE(traced);
  ASSERT_TRUE(CreateAccount(*traced, account_test::FixtureAccount(10, 11)).ok());
  lines.clear();
  auto made = CreateEncryptionSession(traced, {bob_.info.UserId}, false);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  auto encoded = made->Key()->Encode();
  // The key's base64 form must appear in no line, while the call line names Bob and the response
  // line the session id.
  std::string b64 = utils::Base64Encode(ByteView(encoded.data(), encoded.size()));
  bool calling = false, response = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(b64), std::string::npos) << l;
    if (l.find("Calling CreateEncryptionSession") != std::string::npos) {
      calling = l.find(bob_.info.UserId) != std::string::npos;
    }
    if (l.find("Response from CreateEncryptionSession") != std::string::npos) {
      response = l.find(made->Id()) != std::string::npos;
    }
  }
  EXPECT_TRUE(calling && response);
  EXPECT_TRUE(traced->Close().ok());
}

// A group made over HTTP by an administrator who is no library user, with Alice and Bob as
// members: each key pair goes under a fresh message key whose copies reach every member device.
class GroupSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Each member device is paired with its owner's second fixture index: 11 for the
    // administrator, 1 for Alice, 3 for Bob.
    admin_ = testing::NewUser(api_, 10, 11);
    ASSERT_NO_FATAL_FAILURE(group_.Create(
        *admin_, {admin_->id, alice_.info.UserId, bob_.info.UserId},
        {{admin_->deviceId, 11}, {alice_.info.DeviceId, 1}, {bob_.info.DeviceId, 3}}));
    groupId_ = group_.groupId;
    deviceId_ = group_.deviceId;
  }

  void Renew(Pair pair) { group_.Renew(pair); }

  // A session of the group's made directly on the service, its copy under `fixture`'s key.
  std::string RawGroupSession(size_t fixture) {
    // A fresh key is wrapped for the given fixture's public key and posted by the administrator as
    // a copy for the group's device; the new message id is returned.
    auto key = symmetric_key::SymKey::Generate();
    auto token = makeToken(**key, *FixtureKey(fixture)->Public());
    auto message = admin_->client.Call("POST", "/api/message/",
                                       json{{"tokens",
                                             {{{"created_for_key", deviceId_},
                                               {"created_for_key_hash", FixtureKeyHash(fixture)},
                                               {"token", *token}}}}});
    EXPECT_EQ(message.status, 201) << message.body;
    return message.Json()["message"];
  }

  // Counts Alice's refreshes of the group's devices.
  size_t GroupRefreshes() { return RequestsTo("/api/group/" + groupId_ + "/groupdevices/"); }

  std::unique_ptr<TestUser> admin_;
  groups_test::AdminGroup group_;
  std::string groupId_;
  std::string deviceId_;
};

TEST_F(GroupSessionTest, MembersReachTheSessionThroughTheGroupKey) {
  alice_.state->storage.encryptionSessionsCache.setTTL(std::chrono::hours(1));
  // Bob's session for the group sends one token, for the group's device.
  auto made = CreateEncryptionSession(bob_.state, {groupId_}, false);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  json body = json::parse(api_.Server().RequestsTo("/api/message/").back().body);
  ASSERT_EQ(body["tokens"].size(), 1u);  // one copy, for the group's device
  EXPECT_EQ(body["tokens"][0]["created_for_key"], deviceId_);

  // Alice does not know the group yet: one refresh, then the group's key opens the copy.
  api_.Server().ClearRequests();
  auto r = RetrieveEncryptionSession(alice_.state, made->Id(), true);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Key()->Encode(), made->Key()->Encode());
  EXPECT_EQ(GroupRefreshes(), 1u);
  auto entry = alice_.state->storage.encryptionSessionsCache.get(made->Id());
  ASSERT_TRUE(entry.ok() && *entry);
  // The entry reached through the group records the group id, which RevokeRecipients later
  // matches.
  EXPECT_EQ((*entry)->AccessViaGroup, groupId_);

  // Alice's own session for the group reaches her through the group too; cached that way,
  // revoking another user keeps it, revoking the group drops it and rewrites the cache file.
  auto own = CreateEncryptionSession(alice_.state, {groupId_}, true);
  ASSERT_TRUE(own.ok()) << own.error().Text();
  // Creating the session leaves nothing cached; the retrieval that follows caches it through the
  // group.
  EXPECT_FALSE(alice_.state->storage.encryptionSessionsCache.get(own->Id())->has_value());
  ASSERT_TRUE(RetrieveEncryptionSession(alice_.state, own->Id(), true).ok());
  auto cached = [&] {
    auto e = alice_.state->storage.encryptionSessionsCache.get(own->Id());
    return e.ok() && e->has_value() && (*e)->AccessViaGroup == groupId_;
  };
  ASSERT_TRUE(cached());
  // Revoking Carol leaves the entry; revoking the group drops it, adds one write, and retrieval
  // then fails.
  ASSERT_TRUE(own->RevokeRecipients({carol_.info.UserId}).ok());
  EXPECT_TRUE(cached());
  int writes = alice_.db->Writes().sessions;
  ASSERT_TRUE(own->RevokeRecipients({groupId_}).ok());
  EXPECT_FALSE(cached());
  EXPECT_EQ(alice_.db->Writes().sessions, writes + 1);
  EXPECT_FALSE(RetrieveEncryptionSession(alice_.state, own->Id(), false).ok());
}

TEST_F(GroupSessionTest, AnOldGroupKeyOpensASessionMadeBeforeARenewal) {
  // Alice stores the group before the renewal, so her copy lacks kPair2.
  ASSERT_TRUE(search(*alice_.state, groupId_, false).ok());
  auto before = CreateEncryptionSession(bob_.state, {groupId_}, false);
  ASSERT_TRUE(before.ok()) << before.error().Text();
  Renew(kPair2);
  auto after = CreateEncryptionSession(bob_.state, {groupId_}, false);  // the chain moved
  ASSERT_TRUE(after.ok()) << after.error().Text();
  json body = json::parse(api_.Server().RequestsTo("/api/message/").back().body);
  EXPECT_EQ(body["tokens"][0]["created_for_key_hash"], FixtureKeyHash(kPair2.encryption));

  // Alice's stored group lacks the new pair: one forced refresh.
  api_.Server().ClearRequests();
  // The session under the new key forces one group refresh; the older session then opens with the
  // stored old key, leaving the count at 1.
  auto r = RetrieveEncryptionSession(alice_.state, after->Id(), false);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(GroupRefreshes(), 1u);
  // The session made before names the old key, which opens it without a refresh.
  auto old = RetrieveEncryptionSession(alice_.state, before->Id(), false);
  ASSERT_TRUE(old.ok()) << old.error().Text();
  EXPECT_EQ(old->Key()->Encode(), before->Key()->Encode());
  EXPECT_EQ(GroupRefreshes(), 1u);

  // A copy no group key opens: one forced refresh (its chain has not moved, so only the
  // check), then the group's own error.
  std::string foreign = RawGroupSession(0);
  api_.Server().ClearRequests();
  auto bad = RetrieveEncryptionSession(alice_.state, foreign, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrorSessionCannotDecryptEncMKWithGroup)) << bad.error().Text();
  EXPECT_EQ(RequestsTo("/api/sigchain/check_users/"), 1u);
}

TEST_F(GroupSessionTest, ConcurrentRetrievalsRefreshingTheGroupStayConsistent) {
  ASSERT_TRUE(search(*alice_.state, groupId_, false).ok());
  Renew(kPair2);
  // Sessions under the new key, which Alice's stored group lacks: every retrieval asks for
  // the group refresh.
  constexpr int kThreads = 8;
  std::vector<EncryptionSession> sessions;
  for (int i = 0; i < kThreads; ++i) {
    auto made = CreateEncryptionSession(bob_.state, {groupId_}, false);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    sessions.push_back(*made);
  }
  std::atomic<int> opened{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      auto r = RetrieveEncryptionSession(alice_.state, sessions[i].Id(), false);
      if (r.ok() && r->Key()->Encode() == sessions[i].Key()->Encode()) ++opened;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Every thread opens its session, and the group ends with kPair2 current and kPair1 as its only
  // old key, with neither pair stored twice.
  EXPECT_EQ(opened.load(), kThreads);
  GroupPtr g = alice_.state->storage.groups.get(groupId_);
  ASSERT_TRUE(g);
  // Each pair stored once whatever the interleaving.
  EXPECT_EQ(g->CurrentKey.EncryptionPrivateKey->Encode(), FixtureKey(kPair2.encryption)->Encode());
  ASSERT_EQ(g->OldKeys.size(), 1u);
  EXPECT_EQ(g->OldKeys[0].EncryptionPrivateKey->Encode(), FixtureKey(kPair1.encryption)->Encode());
}

}  // namespace
}  // namespace voxil::sdk
