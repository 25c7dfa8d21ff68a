// Runs the C program c_tests/secrets_wiped_test.c, which looks inside every block freed while
// the key-storage plugins run, once per row of its table, each against a fresh key-storage
// stand-in served here: the program cannot host the service itself. The program names its
// rows and the refusal each one needs; this side prepares the two-man-rule session and
// challenge, fixes the id of the next session the stand-in hands out (so that the program
// watches for it before the library receives it), makes the stand-in refuse what the row asks,
// and runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "c_sdk/run_program_test_support.h"
#include "stand_in/key_storage.h"

namespace voxil::c_sdk {
namespace {

using testing::Fault;
using testing::KeyStorageService;

constexpr char kAppId[] = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

bool Succeeded(const ProgramRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

struct Row {
  std::string name;
  std::string refusedPath;  // "-": none
  int letThrough = 0;
  int issuesSession = 0;  // 1: the row leads the stand-in to hand out a session
};

TEST(SecretsWiped, NoFreedBlockHoldsASecret) {
#ifdef VOXIL_SECRETS_WIPED_SKIP
  GTEST_SKIP() << "ThreadSanitizer's allocator cannot be watched this way (see CMakeLists.txt); "
                  "the plain and AddressSanitizer builds run this test";
#endif
  ProgramRun list = RunProgram({VOXIL_C_SECRETS_WIPED_TEST, "--rows"});
  ASSERT_TRUE(Succeeded(list)) << list.out;
  std::vector<Row> rows;
  std::istringstream lines(list.out);
  Row row;
  while (lines >> row.name >> row.refusedPath >> row.letThrough >> row.issuesSession) {
    rows.push_back(row);
  }
  ASSERT_FALSE(rows.empty()) << list.out;

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    KeyStorageService service;
    const std::string backendSession = "back-end-session-of-" + r.name;
    const std::string openSession = service.OpenSession(kAppId, "email", "alice@example.com");
    const std::string challenge =
        service.SendChallenge(kAppId, backendSession, "email", "alice@example.com");
    const std::string issuedSession = "issued-session-id-of-" + r.name;
    ASSERT_TRUE(service.FixNextSessionId(issuedSession));
    if (r.refusedPath != "-") {
      service.server().InjectFault(
          "POST", r.refusedPath,
          Fault::Status(503, R"({"error_code":"UNAVAILABLE"})").After(r.letThrough));
    }
    ProgramRun run = RunProgram({VOXIL_C_SECRETS_WIPED_TEST, r.name, service.BaseURL(), kAppId,
                                 openSession, backendSession, challenge, issuedSession});
    EXPECT_TRUE(Succeeded(run)) << "status " << run.status << "; its standard output ends:\n"
                                << run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000
                                                                        : 0);
    if (r.refusedPath != "-") {
      // The refusal took place where the row meant it to.
      EXPECT_EQ(service.server().RequestsTo(r.refusedPath).size(),
                static_cast<size_t>(r.letThrough) + 1);
    }
    // The id the program watched for is the one the library received, and the only one.
    std::vector<std::string> issued = {openSession};
    if (r.issuesSession != 0) issued.push_back(issuedSession);
    EXPECT_EQ(service.IssuedSessions(), issued);
  }
}

}  // namespace
}  // namespace voxil::c_sdk
