/*
 * Drives KeyStorageService end to end over raw loopback HTTP. Each test gets a fresh service from
 * the fixture, sends POSTs through a hand-written client, and checks status codes and JSON bodies,
 * mixing wire calls with the service's direct seeding and inspection methods. The password tests
 * cover keying by application, user and secret, and the refusal of malformed or misaddressed
 * requests. The two-man-rule tests follow a challenge from sending through validation to the
 * session it opens, wrong answers using up a challenge, an empty challenge carrying a session on,
 * and the queue of fixed session ids.
 */
#include "stand_in/key_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "stand_in/http_wire.h"

namespace voxil::testing {
namespace {

using Json = nlohmann::json;

// Status stays 0 when the reply is too short to hold a status line, and body stays empty when no
// header end is found.
struct Answer {
  int status = 0;
  std::string body;
};

// One POST over a fresh connection, read to its end; independent of the library's client.
Answer Post(int port, const std::string& path, const std::string& body, const HeaderList& headers) {
  int fd = ConnectLoopback(port);
  EXPECT_GE(fd, 0);
  // Connection: close lets the read loop below run until the server closes. Content-Length is sent
  // every time, also for an empty body.
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_TRUE(SendAll(fd, request));
  std::string raw;
  char buf[4096];
  // recv returns 0 once the server closes its side, which ends the read. A negative return ends it
  // too.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  Answer a;
  // In a status line such as "HTTP/1.1 200 OK", the three-digit code comes right after the 9 bytes
  // of "HTTP/1.1 ".
  if (raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
  if (auto end = raw.find("\r\n\r\n"); end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

class KeyStorageTest : public ::testing::Test {
 protected:
  // An empty app or session leaves its header out, which is how tests send requests without an
  // application or outside any session.
  Answer Call(const std::string& path, const std::string& body, std::string app = "app",
              std::string session = "") {
    HeaderList headers;
    if (!app.empty()) headers.emplace_back("X-VOXIL-APPID", app);
    if (!session.empty()) headers.emplace_back("X-VOXIL-SESSION", session);
    return Post(service_.server().Port(), path, body, headers);
  }
  // Built fresh for each test, so no entries, challenges or sessions carry over between tests.
  KeyStorageService service_;
};

TEST_F(KeyStorageTest, PasswordEntriesAreKeyedByAppUserAndSecret) {
  const std::string entry = R"({"app_id":"app","data_b64":"AAAA","secret":"s1","user_id":"u"})";
  EXPECT_EQ(Call("/push/", entry).status, 200);
  Answer found = Call("/search/", R"({"app_id":"app","secret":"s1","user_id":"u"})");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(Json::parse(found.body)["data_b64"], "AAAA");
  // A different secret or a different user id misses with 404 and the fixed kNotFoundBody text.
  for (const char* miss : {R"({"app_id":"app","secret":"s2","user_id":"u"})",
                           R"({"app_id":"app","secret":"s1","user_id":"v"})"}) {
    Answer a = Call("/search/", miss);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, R"({"model":"StrictUser"})");
  }
  // The same user and secret under another application is a separate key.
  Answer otherApp = Call("/search/", R"({"app_id":"other","secret":"s1","user_id":"u"})", "other");
  EXPECT_EQ(otherApp.status, 404);
}

TEST_F(KeyStorageTest, RefusesWhatTheServiceWould) {
  struct Case {
    std::string path, body, app;
    int status;
  };
  // A missing application header gives 400, while a header naming another application than the
  // body gives 403. The rest are malformed bodies: a data_b64 whose length is not a multiple of
  // four, an empty or non-text secret, a missing user_id, and bodies that are not a JSON object.
  // Two-man-rule calls without a session give 401.
  const Case cases[] = {
      {"/push/", R"({"app_id":"app","data_b64":"AAAA","secret":"s","user_id":"u"})", "", 400},
      {"/push/", R"({"app_id":"app","data_b64":"AAAA","secret":"s","user_id":"u"})", "x", 403},
      {"/push/", R"({"app_id":"app","data_b64":"AAA","secret":"s","user_id":"u"})", "app", 400},
      {"/push/", R"({"app_id":"app","data_b64":"AAAA","secret":"","user_id":"u"})", "app", 400},
      {"/push/", R"({"app_id":"app","data_b64":"AAAA","secret":1,"user_id":"u"})", "app", 400},
      {"/push/", R"({"app_id":"app","data_b64":"AAAA","secret":"s"})", "app", 400},
      {"/search/", "not json", "app", 400},
      {"/search/", "[]", "app", 400},
      {"/tmr/front/push/", R"({"data_b64":"AAAA"})", "app", 401},  // no session
      {"/tmr/front/search/", "", "app", 401},
      {"/tmr/front/challenge_send/", R"({"auth_factor":{"type":"email","value":"a@b"}})", "app",
       401},  // no session to send it under
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.path, c.body, c.app).status, c.status) << c.path << " " << c.body;
  }
  // None of the refused pushes stored anything.
  EXPECT_TRUE(service_.EntriesOf("app", "u").empty());
}

TEST_F(KeyStorageTest, ChallengeOpensOneSessionForItsFactorAndApplication) {
  const std::string factor = R"("auth_factor":{"type":"email","value":"a@b"})";
  // The challenge is filed under application "app" and session "pre", and validation must repeat
  // both.
  EXPECT_EQ(Call("/tmr/front/challenge_send/", "{" + factor + "}", "app", "pre").status, 200);
  ASSERT_EQ(service_.SentChallenges().size(), 1u);
  const std::string challenge = service_.LastChallenge("email", "a@b");
  ASSERT_FALSE(challenge.empty());
  const std::string validate = "{" + factor + R"(,"challenge":")" + challenge + "\"}";

  // Another application, session or factor does not match the challenge.
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", validate, "other", "pre").status, 403);
  // The right answer under the right application but under session "post" is refused as well.
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", validate, "app", "post").status, 403);
  EXPECT_EQ(
      Call("/tmr/front/challenge_validate/",
           R"({"auth_factor":{"type":"email","value":"c@d"},"challenge":")" + challenge + "\"}",
           "app", "pre")
          .status,
      403);

  // Success returns the id of the newly opened session in "new_id" and consumes the challenge.
  Answer ok = Call("/tmr/front/challenge_validate/", validate, "app", "pre");
  ASSERT_EQ(ok.status, 200);
  const std::string session = Json::parse(ok.body)["new_id"];
  // Single use.
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", validate, "app", "pre").status, 403);

  EXPECT_EQ(Call("/tmr/front/push/", R"({"data_b64":"AAAA"})", "app", session).status, 200);
  // The session is bound to its application: the same id sent with "other" counts as no session
  // (401), not as forbidden.
  EXPECT_EQ(Call("/tmr/front/push/", R"({"data_b64":"AAAA"})", "other", session).status, 401);
  Answer found = Call("/tmr/front/search/", "", "app", session);
  ASSERT_EQ(found.status, 200);
  // authenticated is true because the session was opened by answering a challenge and the answer
  // mode is the default kBySession.
  EXPECT_EQ(Json::parse(found.body), Json::parse(R"({"authenticated":true,"data_b64":"AAAA"})"));

  // After expiry the id is unknown, so even its own application gets 401.
  service_.ExpireSession(session);
  EXPECT_EQ(Call("/tmr/front/search/", "", "app", session).status, 401);
}

TEST_F(KeyStorageTest, WrongAnswersUseUpTheChallenge) {
  // Seeds the challenge directly instead of over the wire. The returned text is what the factor
  // would receive.
  const std::string challenge = service_.SendChallenge("app", "pre", "sms", "+100");
  const std::string wrong = R"({"auth_factor":{"type":"sms","value":"+100"},"challenge":"nope"})";
  // Each of the kChallengeAttempts wrong answers is refused with 403.
  for (int i = 0; i < KeyStorageService::kChallengeAttempts; ++i) {
    EXPECT_EQ(Call("/tmr/front/challenge_validate/", wrong, "app", "pre").status, 403);
  }
  const std::string right =
      R"({"auth_factor":{"type":"sms","value":"+100"},"challenge":")" + challenge + "\"}";
  // Once the wrong answers are used up, even the correct answer is refused, because the challenge
  // is gone.
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", right, "app", "pre").status, 403);
}

TEST_F(KeyStorageTest, EmptyChallengeCarriesAnAuthenticatedSessionOnAndRetiresIt) {
  // OpenSession gives an authenticated session without any challenge, the starting point for
  // carrying a session on.
  const std::string session = service_.OpenSession("app", "email", "a@b");
  const std::string carry = R"({"auth_factor":{"type":"email","value":"a@b"},"challenge":""})";
  // An empty challenge needs a known session of the same application and factor. An unknown
  // session or another factor gives 401.
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", carry, "app", "unknown").status, 401);
  EXPECT_EQ(Call("/tmr/front/challenge_validate/",
                 R"({"auth_factor":{"type":"email","value":"x@y"},"challenge":""})", "app", session)
                .status,
            401);
  // Carrying on hands out a new id and retires the old one, so repeating the call with the old id
  // gives 401.
  Answer next = Call("/tmr/front/challenge_validate/", carry, "app", session);
  ASSERT_EQ(next.status, 200);
  const std::string nextId = Json::parse(next.body)["new_id"];
  EXPECT_NE(nextId, session);
  EXPECT_EQ(Call("/tmr/front/challenge_validate/", carry, "app", session).status, 401);
  // Seeded so that search has data to return along with its authenticated flag.
  service_.PutTmrEntry("app", "email", "a@b", "AAAA");
  Answer found = Call("/tmr/front/search/", "", "app", nextId);
  // Under kBySession a carried-on session reports false, since it was not opened by answering a
  // challenge.
  EXPECT_EQ(Json::parse(found.body)["authenticated"], false);
}

TEST_F(KeyStorageTest, FixedSessionIdsAreHandedOutInOrderAndStayUnique) {
  // opened is handed out first so the test can check that an issued id cannot be fixed.
  const std::string opened = service_.OpenSession("app", "email", "a@b");
  EXPECT_FALSE(service_.FixNextSessionId(""));
  EXPECT_FALSE(service_.FixNextSessionId(opened));  // already handed out
  ASSERT_TRUE(service_.FixNextSessionId("fixed-one"));
  EXPECT_FALSE(service_.FixNextSessionId("fixed-one"));  // already fixed
  ASSERT_TRUE(service_.FixNextSessionId("fixed-two"));

  // Fixing opens nothing: the session exists once a validation hands it out.
  EXPECT_EQ(Call("/tmr/front/search/", "", "app", "fixed-one").status, 401);
  // Carrying on from opened hands out the next session, so it takes the first fixed id.
  const std::string carry = R"({"auth_factor":{"type":"email","value":"a@b"},"challenge":""})";
  Answer first = Call("/tmr/front/challenge_validate/", carry, "app", opened);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Json::parse(first.body)["new_id"], "fixed-one");
  // A fixed id then behaves like any other session, bound to its application.
  EXPECT_EQ(Call("/tmr/front/push/", R"({"data_b64":"AAAA"})", "app", "fixed-one").status, 200);
  EXPECT_EQ(Call("/tmr/front/push/", R"({"data_b64":"AAAA"})", "other", "fixed-one").status, 401);

  // Validating through a challenge takes the next fixed id in the queue. Search then reports
  // authenticated, since a challenge opened the session.
  const std::string challenge = service_.SendChallenge("app", "pre", "email", "a@b");
  Answer second =
      Call("/tmr/front/challenge_validate/",
           R"({"auth_factor":{"type":"email","value":"a@b"},"challenge":")" + challenge + "\"}",
           "app", "pre");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(Json::parse(second.body)["new_id"], "fixed-two");
  Answer found = Call("/tmr/front/search/", "", "app", "fixed-two");
  EXPECT_EQ(Json::parse(found.body)["authenticated"], true);

  // Once the fixed ids are used up, sessions get random ids again.
  const std::string third = service_.OpenSession("app", "email", "a@b");
  // A random id is 32 characters long.
  EXPECT_EQ(third.size(), 32u);
  // IssuedSessions lists ids from OpenSession and from validation alike, in the order they were
  // handed out.
  EXPECT_THAT(service_.IssuedSessions(),
              ::testing::ElementsAre(opened, "fixed-one", "fixed-two", third));
  // A used fixed id is still refused, because it was handed out.
  EXPECT_FALSE(service_.FixNextSessionId("fixed-two"));
}

}  // namespace
}  // namespace voxil::testing
