// Runs the C program c_tests/plugins_test.c against a key-storage stand-in served here: the
// program cannot host the service itself, so this test starts it, prepares the two-man-rule
// sessions and challenges the program needs, runs it, and then looks at what reached the
// service and what the plugins wrote to standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "c_sdk/run_program_test_support.h"
#include "stand_in/key_storage.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::c_sdk {
namespace {

using testing::KeyStorageService;

constexpr char kAppId[] = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

TEST(PluginsThroughC, ProgramPassesAgainstTheStandIn) {
  KeyStorageService service;
  const Bytes key = [] {
    Bytes k(64);
    for (int i = 0; i < 64; ++i) k[i] = static_cast<uint8_t>(i);
    return k;
  }();

  // The factor whose backup holds an empty identity, as no save through the plugin can make.
  auto symKey = symmetric_key::SymKey::Decode(key);
  ASSERT_TRUE(symKey.ok());
  auto emptyBlob = (*symKey)->Encrypt({});
  ASSERT_TRUE(emptyBlob.ok());
  service.PutTmrEntry(kAppId, "email", "empty@example.com", utils::Base64Encode(*emptyBlob));

  const std::string openSession = service.OpenSession(kAppId, "email", "alice@example.com");
  const std::string saveChallenge =
      service.SendChallenge(kAppId, "backend-save", "email", "alice@example.com");
  const std::string retrieveChallenge =
      service.SendChallenge(kAppId, "backend-retrieve", "email", "alice@example.com");
  const std::string emptySession = service.OpenSession(kAppId, "email", "empty@example.com");

  ProgramRun run =
      RunProgram({VOXIL_C_PLUGINS_TEST, service.BaseURL(), kAppId, openSession, "backend-save",
                  saveChallenge, "backend-retrieve", retrieveChallenge, emptySession});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << "; its standard output:\n"
      << run.out;

  // A factor given as two NULL texts went out as two empty ones.
  bool sawNullFactor = false;
  for (const auto& request : service.server().RequestsTo("/tmr/front/challenge_validate/")) {
    if (request.Header("X-VOXIL-SESSION") != "null-factor-session") continue;
    sawNullFactor = true;
    EXPECT_EQ(request.body, R"({"auth_factor":{"type":"","value":""},"challenge":"12345678"})");
  }
  EXPECT_TRUE(sawNullFactor);

  // The plugins log to standard output, but none of the secrets that crossed the wire.
  EXPECT_NE(run.out.find("/push/"), std::string::npos) << run.out;
  std::vector<std::string> secrets = {"p\xc3\xa4ss word", "old password", "new password",
                                      "storage-key-1",    saveChallenge,  retrieveChallenge};
  for (const char* user : {"alice", "carol", "dave"}) {
    for (const auto& [secret, blob] : service.EntriesOf(kAppId, user)) {
      secrets.push_back(secret);
      secrets.push_back(blob);
    }
  }
  for (const std::string& session : service.IssuedSessions()) secrets.push_back(session);
  if (auto blob = service.TmrEntry(kAppId, "email", "alice@example.com")) secrets.push_back(*blob);
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "logged: " << secret;
  }
}

}  // namespace
}  // namespace voxil::c_sdk
