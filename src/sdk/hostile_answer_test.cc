// A hostile service in front of whole operations of an instance: each must end with an error
// and leave the instance usable (its lock free, so that Close returns).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "api_helper/test_support.h"
#include "sdk/account_test_support.h"
#include "sdk/encryption_session.h"

namespace voxil::sdk {
namespace {

using account_test::Account;
using account_test::NewAccount;
using api_helper::ScopedStallLimit;
using testing::Fault;
using ::testing::HasSubstr;
using testing::MainApiService;

// The service takes the retrieval and never answers (it holds the connection for 30 s, so a
// call without a stall limit ends only then, with another error).
TEST(HostileAnswer, StalledAnswerEndsTheCall) {
  MainApiService api(testing::kAppId);
  Account alice = NewAccount(api, 0, 1);
  Account bob = NewAccount(api, 2, 3);
  ASSERT_TRUE(alice.state && bob.state);
  auto made = CreateEncryptionSession(alice.state, {bob.info.UserId}, false);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  auto envelope = made->EncryptMessage("hello Bob");
  ASSERT_TRUE(envelope.ok()) << envelope.error().Text();

  api.Server().InjectFault("GET", "/api/message/*/", Fault::Stall(std::chrono::seconds(30)));
  // Lowered around the stalled call only: the account creations above may take longer than
  // that on a loaded machine.
  auto found = [&] {
    ScopedStallLimit limit(std::chrono::milliseconds(300));
    return RetrieveEncryptionSessionFromMessage(bob.state, *envelope, false);
  }();
  ASSERT_FALSE(found.ok());
  const APIError* e = found.error().AsAPIError();
  ASSERT_NE(e, nullptr) << found.error().Text();
  EXPECT_EQ(e->Status, 0);
  EXPECT_EQ(e->Code, "NETWORK_ERROR");
  EXPECT_THAT(e->Details, HasSubstr("the service stopped answering"));

  // The instance answers again once the service does, and its lock was released.
  auto again = RetrieveEncryptionSessionFromMessage(bob.state, *envelope, false);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->Id(), made->Id());
  EXPECT_TRUE(bob.state->Close().ok());
  EXPECT_TRUE(alice.state->Close().ok());
}

}  // namespace
}  // namespace voxil::sdk
