/*
 * Tests the plugin against an in-process key-storage service that records every request. Each test
 * drives SaveIdentity or RetrieveIdentity and then checks the request paths, the session and
 * app-id headers, the JSON bodies, the stored blob and the captured log. Helpers on the fixture
 * open sessions, send challenges and plant entries that are encrypted with the same test key. The
 * log writer appends under a mutex because the plugin may log from any thread.
 */
#include "quvo_tmr/plugin_tmr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "stand_in/key_storage.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::quvo_tmr {
namespace {

using common_models::AuthFactor;
using ::testing::HasSubstr;
using ::testing::Not;
using voxil::symmetric_key::SymKey;
using voxil::testing::KeyStorageService;

constexpr std::string_view kApp = "app-1";

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds an n-byte key whose bytes are i*5+3 truncated to uint8_t (3, 8, 13, …). The default of 64
// is the only length SymKey::Decode accepts, so 63 and 65 provoke decode errors.
Bytes TmrKey(size_t n = 64) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(i * 5 + 3);
  return k;
}

// Declaration order matters: service_ is constructed before plugin_, which needs its BaseURL.
// logMu_ and log_ also exist before the writer lambda can run.
class PluginTMRTest : public ::testing::Test {
 protected:
  PluginTMRTest()
      : plugin_(service_.BaseURL(), std::string(kApp), [this](std::string_view line) {
          std::lock_guard lock(logMu_);
          log_.append(line);
        }) {}

  std::vector<voxil::testing::RecordedRequest> Requests() { return service_.server().Requests(); }
  // A session the service has authenticated for `factor_`, as an earlier retrieval leaves.
  std::string OpenSession() {
    return service_.OpenSession(std::string(kApp), factor_.Type, factor_.Value);
  }
  std::string SendChallenge(const std::string& sessionId) {
    return service_.SendChallenge(std::string(kApp), sessionId, factor_.Type, factor_.Value);
  }
  // Encrypts with the same TmrKey the tests pass to the plugin, so a retrieval decrypts the entry
  // exactly as if SaveIdentity had stored it.
  void StoreIdentity(ByteView identity) {
    auto key = *SymKey::Decode(TmrKey());
    service_.PutTmrEntry(std::string(kApp), factor_.Type, factor_.Value,
                         utils::Base64Encode(*key->Encrypt(identity)));
  }
  std::string Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  KeyStorageService service_;
  std::mutex logMu_;
  std::string log_;
  PluginTMR plugin_;
  AuthFactor factor_{"email", "a<b>@x&y.example"};
};

// With an empty challenge no validation is sent, so the push is the only request, and it carries
// the caller's session unchanged.
TEST_F(PluginTMRTest, SaveWithoutChallengePushesOnceUnderTheGivenSession) {
  const std::string session = OpenSession();
  ASSERT_TRUE(plugin_.SaveIdentity(session, &factor_, "", TmrKey(), B("identity")).ok());
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/tmr/front/push/");
  EXPECT_EQ(requests[0].Header("X-VOXIL-SESSION"), session);
  EXPECT_EQ(requests[0].Header("X-VOXIL-APPID"), kApp);
  auto stored = service_.TmrEntry(kApp, factor_.Type, factor_.Value);
  ASSERT_TRUE(stored.has_value());
  // Checks that the pushed body is exactly {"data_b64":"<stored>"} and that the stored text
  // decrypts back to the identity with the test key.
  EXPECT_EQ(requests[0].body, R"({"data_b64":")" + *stored + R"("})");
  auto blob = utils::Base64Decode(*stored);
  EXPECT_EQ(*(*SymKey::Decode(TmrKey()))->Decrypt(*blob), B("identity"));
}

TEST_F(PluginTMRTest, SaveWithChallengeValidatesThenPushesUnderTheNewSession) {
  const std::string challenge = SendChallenge("pre-session");
  ASSERT_TRUE(plugin_.SaveIdentity("pre-session", &factor_, challenge, TmrKey(), B("id")).ok());
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/tmr/front/challenge_validate/");
  EXPECT_EQ(requests[0].Header("X-VOXIL-SESSION"), "pre-session");
  EXPECT_EQ(requests[0].body,
            R"({"auth_factor":{"type":"email","value":"a\u003cb\u003e@x\u0026y.example"},)"
            R"("challenge":")" +
                challenge + R"("})");
  EXPECT_EQ(requests[1].path, "/tmr/front/push/");
  ASSERT_EQ(service_.IssuedSessions().size(), 1u);
  // The push must use the single session the service issued on validation, not "pre-session".
  EXPECT_EQ(requests[1].Header("X-VOXIL-SESSION"), service_.IssuedSessions()[0]);
  EXPECT_TRUE(service_.TmrEntry(kApp, factor_.Type, factor_.Value).has_value());
}

// The header is present with an empty value, and the service answers 401. The failure surfaces as
// an APIError carrying that status.
TEST_F(PluginTMRTest, SessionHeaderIsSentEvenWhenEmpty) {
  auto r = plugin_.SaveIdentity("", &factor_, "", TmrKey(), B("id"));
  ASSERT_FALSE(r.ok());  // the service knows no empty session
  ASSERT_NE(r.error().AsAPIError(), nullptr);
  EXPECT_EQ(r.error().AsAPIError()->Status, 401);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].HasHeader("X-VOXIL-SESSION"));
  EXPECT_EQ(requests[0].Header("X-VOXIL-SESSION"), "");
}

TEST_F(PluginTMRTest, RetrieveValidatesThenSearchesWithoutBody) {
  StoreIdentity(B("identity"));
  const std::string challenge = SendChallenge("pre-session");
  auto got = plugin_.RetrieveIdentity("pre-session", &factor_, challenge, TmrKey());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Identity, B("identity"));
  EXPECT_FALSE(got->ShouldRenewKey);  // a challenge was answered
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/tmr/front/challenge_validate/");
  EXPECT_EQ(requests[1].path, "/tmr/front/search/");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].Header("X-VOXIL-SESSION"), got->AuthenticatedSessionId);
  EXPECT_EQ(service_.IssuedSessions(), std::vector<std::string>{got->AuthenticatedSessionId});

  // Carrying the session on with no challenge still validates first, and the service then
  // reports the session as not freshly authenticated.
  service_.server().ClearRequests();
  // Passes the session from the first retrieval with no challenge. Validation is still sent with
  // "challenge":"", and the service issues yet another session.
  auto again = plugin_.RetrieveIdentity(got->AuthenticatedSessionId, &factor_, "", TmrKey());
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE(again->ShouldRenewKey);
  EXPECT_NE(again->AuthenticatedSessionId, got->AuthenticatedSessionId);
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("X-VOXIL-SESSION"), got->AuthenticatedSessionId);
  EXPECT_EQ(requests[0].body,
            R"({"auth_factor":{"type":"email","value":"a\u003cb\u003e@x\u0026y.example"},)"
            R"("challenge":""})");
  EXPECT_EQ(requests[1].Header("X-VOXIL-SESSION"), again->AuthenticatedSessionId);
}

// Each answer from the service maps to a renew flag. With kMissing the field is absent, so
// Authenticated stays false and the flag is true.
TEST_F(PluginTMRTest, RenewFlagIsTheNegationOfAuthenticated) {
  StoreIdentity(B("identity"));
  using Answer = KeyStorageService::AuthenticatedAnswer;
  const std::pair<Answer, bool> cases[] = {
      {Answer::kTrue, false}, {Answer::kFalse, true}, {Answer::kMissing, true}};
  for (const auto& [answer, renew] : cases) {
    service_.SetAuthenticatedAnswer(answer);
    auto got = plugin_.RetrieveIdentity("pre", &factor_, SendChallenge("pre"), TmrKey());
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->ShouldRenewKey, renew);
    EXPECT_EQ(got->Identity, B("identity"));
  }
}

// An empty identity encrypts to a non-empty blob that decrypts to zero bytes, and the retrieval
// treats that as success.
TEST_F(PluginTMRTest, EmptyStoredIdentityComesBackEmpty) {
  StoreIdentity({});
  auto got = plugin_.RetrieveIdentity("pre", &factor_, SendChallenge("pre"), TmrKey());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(got->Identity.empty());
}

// Each case sets one or more bad inputs to show which check wins. Save tests the factor before the
// key, while retrieve tests the key before the factor: {false,false,63} reports the key and
// {true,false,63} reports the factor. The challenge is non-empty, so the absence of requests at
// the end shows that each check fails before validation.
TEST_F(PluginTMRTest, ChecksComeInOrderBeforeAnyRequest) {
  struct Case {
    bool save;
    bool withFactor;
    size_t keyLen;
    std::string_view identity;
    std::string want;
  };
  const Case cases[] = {
      {true, false, 63, "id", "save authentication factor cannot be nil"},
      {true, true, 63, "id", "can't decode SymKey, invalid length"},
      {true, true, 65, "", "can't decode SymKey, invalid length"},
      {true, true, 64, "", "tmr identity was not provided"},
      {false, false, 63, "", "can't decode SymKey, invalid length"},
      {false, true, 65, "", "can't decode SymKey, invalid length"},
      {false, false, 64, "", "retrieve authentication factor cannot be nil"},
  };
  for (const Case& c : cases) {
    const AuthFactor* factor = c.withFactor ? &factor_ : nullptr;
    Error err;
    if (c.save) {
      auto r = plugin_.SaveIdentity("s", factor, "challenge", TmrKey(c.keyLen), B(c.identity));
      ASSERT_FALSE(r.ok());
      err = r.error();
    } else {
      auto r = plugin_.RetrieveIdentity("s", factor, "challenge", TmrKey(c.keyLen));
      ASSERT_FALSE(r.ok());
      err = r.error();
    }
    EXPECT_EQ(err.Text(), c.want);
  }
  EXPECT_TRUE(Requests().empty());
}

// Each bad blob reaches a different failure path. "AAAA!AAA" fails base64 at byte 4, where the '!'
// sits. 80 bytes decode but fail the MAC check, and 10 bytes are too short to decrypt. The error
// must match the registered value through Is and carry the detail text after " : ".
TEST_F(PluginTMRTest, UnreadableBlobsFailWithRegisteredErrorsAndDetails) {
  struct Case {
    std::string dataB64;
    Error* want;
    std::string text;
  };
  const Case cases[] = {
      {"AAAA!AAA", &ErrorRetrieveIdentityCannotUnb64Data,
       "cannot unb64 returned value : illegal base64 data at input byte 4"},
      {utils::Base64Encode(Bytes(80, 1)), &ErrorRetrieveIdentityCannotDecryptData,
       "cannot decrypt returned value : macs do not match"},
      {utils::Base64Encode(Bytes(10, 1)), &ErrorRetrieveIdentityCannotDecryptData,
       "cannot decrypt returned value : ciphertext is too short"},
  };
  for (const Case& c : cases) {
    service_.PutTmrEntry(std::string(kApp), factor_.Type, factor_.Value, c.dataB64);
    // Opens a fresh authenticated session for each case, because every retrieval validates and
    // moves on to a new session.
    auto got = plugin_.RetrieveIdentity(OpenSession(), &factor_, "", TmrKey());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(*c.want));
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// A wrong challenge gives 403 from validation, and neither operation goes on to push or search.
TEST_F(PluginTMRTest, FailedValidationEndsTheOperation) {
  SendChallenge("pre");
  auto save = plugin_.SaveIdentity("pre", &factor_, "wrong", TmrKey(), B("id"));
  ASSERT_FALSE(save.ok());
  ASSERT_NE(save.error().AsAPIError(), nullptr);
  EXPECT_EQ(save.error().AsAPIError()->Status, 403);
  auto get = plugin_.RetrieveIdentity("pre", &factor_, "wrong", TmrKey());
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().AsAPIError()->Status, 403);
  EXPECT_TRUE(service_.server().RequestsTo("/tmr/front/push/").empty());
  EXPECT_TRUE(service_.server().RequestsTo("/tmr/front/search/").empty());
}

// Checks that the exchange is logged under the client component while the challenge, the stored
// blob and every issued session id are absent from the log text.
TEST_F(PluginTMRTest, LogShowsTheExchangeButNoBlobChallengeOrSession) {
  const std::string challenge = SendChallenge("pre-session");
  ASSERT_TRUE(plugin_.SaveIdentity("pre-session", &factor_, challenge, TmrKey(), B("id")).ok());
  auto got = plugin_.RetrieveIdentity(service_.IssuedSessions()[0], &factor_, "", TmrKey());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("/tmr/front/challenge_validate/"));
  EXPECT_THAT(log, HasSubstr("quvoTMRApiClient"));
  EXPECT_THAT(log, Not(HasSubstr(challenge)));
  EXPECT_THAT(log, Not(HasSubstr(*service_.TmrEntry(kApp, factor_.Type, factor_.Value))));
  for (const std::string& id : service_.IssuedSessions()) EXPECT_THAT(log, Not(HasSubstr(id)));
}

}  // namespace
}  // namespace voxil::quvo_tmr
