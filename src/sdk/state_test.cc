/*
 * Tests Initialize and State over MemoryStorage and FileStorage. They cover the option defaults
 * and check order, clean-up interval defaults, URL trimming and the app id header, and the content
 * of the trace log. They also cover one database per instance, release of the database after a
 * failed load, the state checks and Close, a failing close, and an account surviving a restart.
 * MemoryOptions gives each test a valid base with logging off, Captured collects log lines,
 * TempDir gives file databases a directory, and StatePeer reads the private closed flag.
 */
#include "sdk/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api_client.h"
#include "sdk/errors.h"
#include "sdk/file_storage.h"
#include "sdk/memory_storage.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::sdk {

// Friend of State, so it can read closed_, which no public member exposes.
class StatePeer {
 public:
  static bool closed(const State& s) { return s.closed_; }
};

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Lowercase UUID; the uppercase form of the same id in the validation table is rejected.
constexpr const char* kAppId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

// Log lines captured from an instance.
struct Captured {
  // The writer may be called from several threads, so both appending and reading take this mutex.
  std::mutex mu;
  std::vector<std::string> lines;
  Logger::Writer Writer() {
    // Captures this: the Captured object must outlive every instance that writes to it.
    return [this](std::string_view line) {
      std::lock_guard g(mu);
      lines.emplace_back(line);
    };
  }
  std::string All() {
    std::lock_guard g(mu);
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
  }
};

// Initialize makes no network call, so a loopback URL on port 1 is enough. Disabled logging keeps
// the tests silent unless a test raises the level.
InitializeOptions MemoryOptions() {
  InitializeOptions o;
  o.ApiURL = "http://127.0.0.1:1";
  o.Database = std::make_shared<MemoryStorage>();
  o.AppId = kAppId;
  o.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
  return o;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/voxil_state_XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl with a unique suffix and creates the directory.
    path_ = ::mkdtemp(tmpl);
  }
  // remove_all also removes nested paths such as a/b/db made by a test.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::shared_ptr<const symmetric_key::SymKey> NewKey() { return *symmetric_key::SymKey::Generate(); }

TEST(InitializeOptions, ValidationOrderAndKeySizeDefault) {
  struct Case {
    std::string appId;
    int keySize;
    std::string error;  // empty: accepted
    int storedKeySize;
  };
  const Case cases[] = {
      {kAppId, 0, "", 4096},
      {kAppId, 2048, "", 2048},
      {kAppId, 1024, "", 1024},
      {kAppId, 3072, "the KeySize is invalid", 3072},
      {kAppId, 512, "the KeySize is invalid", 512},
      {"6F9619FF-8B86-4D01-B42D-00CF4FC964FF", 3072, "the AppId is invalid", 3072},
      {"not-a-uuid", 0, "the AppId is invalid", 4096},
  };
  for (const Case& c : cases) {
    InitializeOptions o = MemoryOptions();
    o.AppId = c.appId;
    o.KeySize = c.keySize;
    auto made = Initialize(o);
    // Checked for failed calls too, because defaults are written into o before validation.
    EXPECT_EQ(o.KeySize, c.storedKeySize) << c.appId << " " << c.keySize;
    if (c.error.empty()) {
      ASSERT_TRUE(made.ok()) << made.error().Text();
      EXPECT_TRUE((*made)->Close().ok());
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().Text(), c.error);
    }
  }
}

TEST(InitializeOptions, CleanupIntervalDefault) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    Duration ttl;
    Duration interval;
    Duration want;
  };
  const Case cases[] = {
      {hours(1), Duration(0), hours(1)},
      {seconds(5), Duration(0), seconds(10)},
      {Duration(0), Duration(0), seconds(10)},
      {seconds(-1), Duration(0), seconds(10)},
      {hours(1), seconds(-1), seconds(-1)},
      {hours(1), seconds(3), seconds(3)},
      {Duration::max(), Duration(0), Duration::max()},
  };
  for (const Case& c : cases) {
    InitializeOptions o = MemoryOptions();
    o.EncryptionSessionCacheTTL = c.ttl;
    o.EncryptionSessionCacheCleanupInterval = c.interval;
    auto made = Initialize(o);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(o.EncryptionSessionCacheCleanupInterval, c.want) << c.ttl.count();
    EXPECT_TRUE((*made)->Close().ok());
  }
}

TEST(InitializeOptions, OneTrailingSlashDropped) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/", "http://h"}, {"http://h//", "http://h/"}, {"http://h", "http://h"}, {"", ""}};
  for (const auto& [given, want] : cases) {
    InitializeOptions o = MemoryOptions();
    o.ApiURL = given;
    auto made = Initialize(o);
    ASSERT_TRUE(made.ok());
    auto* client = dynamic_cast<dravnApiClient*>(&(*made)->apiClient());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Helper().ApiURL(), want);
    EXPECT_EQ(o.ApiURL, given);  // the caller's record keeps its text
    // The client sends exactly one extra header, and it carries the AppId.
    ASSERT_TRUE(client->Helper().ExtraHeaders().size() == 1);
    EXPECT_EQ(client->Helper().ExtraHeaders()[0].Name, "X-VOXIL-APP-ID");
    EXPECT_EQ(client->Helper().ExtraHeaders()[0].Value, kAppId);
  }
}

TEST(InitializeOptions, TraceLogNeverShowsTheDatabaseKey) {
  TempDir dir;
  auto key = NewKey();
  std::string keyB64 = utils::Base64Encode(key->Encode());
  Captured log;
  InitializeOptions o = MemoryOptions();
  // A FileStorage built with a generated key; at trace level the options are rendered into the
  // log.
  o.Database = std::make_shared<FileStorage>(key, dir.Sub("db"));
  o.LogLevel = static_cast<int8_t>(LogLevel::kTrace);
  o.LogNoColor = true;
  o.InstanceName = "alpha";
  o.LogWriter = log.Writer();
  auto made = Initialize(o);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_TRUE((*made)->Close().ok());
  std::string all = log.All();
  EXPECT_THAT(all, HasSubstr("Initialize new instance..."));
  EXPECT_THAT(all, HasSubstr("Init options"));
  // The database directory does appear, because RenderOptionsForLog writes it for a FileStorage.
  EXPECT_THAT(all, HasSubstr(dir.Sub("db")));
  EXPECT_THAT(all, HasSubstr("instance=alpha"));
  EXPECT_THAT(all, HasSubstr("Closed"));
  EXPECT_THAT(all, Not(HasSubstr(keyB64)));
  // Neither the whole base64 key nor its first 20 characters may appear anywhere in the captured
  // lines.
  EXPECT_THAT(all, Not(HasSubstr(keyB64.substr(0, 20))));
}

TEST(InitializeOptions, EmptyInstanceNameAddsNoField) {
  Captured log;
  InitializeOptions o = MemoryOptions();
  // Debug level still writes "Initialize new instance..." but skips the trace options line.
  o.LogLevel = static_cast<int8_t>(LogLevel::kDebug);
  o.LogNoColor = true;
  o.LogWriter = log.Writer();
  auto made = Initialize(o);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE((*made)->Close().ok());
  EXPECT_THAT(log.All(), HasSubstr("Initialize new instance..."));
  EXPECT_THAT(log.All(), Not(HasSubstr("instance=")));
}

TEST(Initialize, SecondInstanceOverOneDatabase) {
  InitializeOptions first = MemoryOptions();
  auto a = Initialize(first);
  ASSERT_TRUE(a.ok());
  InitializeOptions second = MemoryOptions();
  // Both options share one MemoryStorage object, whose second initialize fails.
  second.Database = first.Database;
  auto b = Initialize(second);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(), "database already initialized");

  TempDir dir;
  auto key = NewKey();
  InitializeOptions f1 = MemoryOptions();
  f1.Database = std::make_shared<FileStorage>(key, dir.Sub("db"));
  auto fa = Initialize(f1);
  ASSERT_TRUE(fa.ok()) << fa.error().Text();
  InitializeOptions f2 = MemoryOptions();
  // A second FileStorage object on the same directory is refused while the first instance holds
  // it.
  f2.Database = std::make_shared<FileStorage>(key, dir.Sub("db"));
  auto fb = Initialize(f2);
  ASSERT_FALSE(fb.ok());
  EXPECT_EQ(fb.error().Text(), "another instance of the Voxil SDK is already using this database");
  ASSERT_TRUE((*fa)->Close().ok());
  // Once the first is closed the directory is free again.
  auto fc = Initialize(f2);
  ASSERT_TRUE(fc.ok()) << fc.error().Text();
  EXPECT_TRUE((*fc)->Close().ok());
}

TEST(Initialize, FailedLoadReleasesTheDatabase) {
  TempDir dir;
  auto key = NewKey();
  {
    InitializeOptions o = MemoryOptions();
    o.Database = std::make_shared<FileStorage>(key, dir.Sub("db"));
    auto made = Initialize(o);
    ASSERT_TRUE(made.ok());
    // Saving writes a contacts file, which a database with a different key then fails to read.
    ASSERT_TRUE((*made)->saveContacts().ok());  // an (empty) stored file to fail on
    ASSERT_TRUE((*made)->Close().ok());
  }
  InitializeOptions wrong = MemoryOptions();
  wrong.Database = std::make_shared<FileStorage>(NewKey(), dir.Sub("db"));
  auto failed = Initialize(wrong);
  ASSERT_FALSE(failed.ok());
  // The failure comes from reading contacts after initialize succeeded. Initialize closed the
  // database, so the right key can open the directory below while `wrong` still exists.
  EXPECT_EQ(failed.error().Text(), "macs do not match");

  InitializeOptions right = MemoryOptions();
  right.Database = std::make_shared<FileStorage>(key, dir.Sub("db"));
  auto made = Initialize(right);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_TRUE((*made)->Close().ok());
}

TEST(State, CheckSdkStateWithoutAccount) {
  InitializeOptions o = MemoryOptions();
  auto made = Initialize(o);
  ASSERT_TRUE(made.ok());
  State& s = **made;
  EXPECT_TRUE(s.checkSdkState(false).ok());
  auto needs = s.checkSdkState(true);
  ASSERT_FALSE(needs.ok());
  EXPECT_TRUE(needs.error().Is(ErrorRequireAccount));
  EXPECT_EQ(needs.error().Text(), "this function cannot be called before creating an account");

  currentDevice d;
  d.UserId = "0f8a3bc4-66d1-4c55-9a3e-7b2e0b9f1c11";
  // Setting a UserId in memory is enough to count as an account; nothing is saved.
  s.storage.currentDevice.set(d);
  EXPECT_TRUE(s.checkSdkState(true).ok());
  auto noAccount = s.checkSdkState(false);
  ASSERT_FALSE(noAccount.ok());
  EXPECT_EQ(noAccount.error().Text(),
            "this function cannot be called once an account has been created");

  ASSERT_TRUE(s.Close().ok());
  ASSERT_TRUE(s.Close().ok());  // the second does nothing
  for (bool requireAccount : {true, false}) {
    // After Close both variants report closed, because closed_ is tested before the account.
    auto closed = s.checkSdkState(requireAccount);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().Text(), "this SDK instance has already been closed");
  }
}

// A database whose first close fails, as a file system may.
class FailingCloseStorage final : public Database {
 public:
  Result<void> close() override {
    // Post-decrement: the first call sees 1 and fails, leaving 0; every later call delegates to
    // the inner MemoryStorage.
    if (failures_-- > 0) return Error::Plain("disk on fire");
    return inner_.close();
  }
  Result<void> initialize() override { return inner_.initialize(); }
  Result<void> readConnectors(connectorsStorage& s) override { return inner_.readConnectors(s); }
  Result<void> readContacts(contactsStorage& s) override { return inner_.readContacts(s); }
  Result<void> readCurrentDevice(currentDeviceStorage& s) override {
    return inner_.readCurrentDevice(s);
  }
  Result<void> readEncryptionSessions(encryptionSessionCache& c) override {
    return inner_.readEncryptionSessions(c);
  }
  Result<void> readGroups(groupsStorage& s) override { return inner_.readGroups(s); }
  Result<void> writeConnectors(const connectorsStorage& s) override {
    return inner_.writeConnectors(s);
  }
  Result<void> writeContacts(const contactsStorage& s) override { return inner_.writeContacts(s); }
  Result<void> writeCurrentDevice(const currentDeviceStorage& s) override {
    return inner_.writeCurrentDevice(s);
  }
  Result<void> writeEncryptionSessions(const encryptionSessionCache& c) override {
    return inner_.writeEncryptionSessions(c);
  }
  Result<void> writeGroups(const groupsStorage& s) override { return inner_.writeGroups(s); }

 private:
  MemoryStorage inner_;
  int failures_ = 1;
};

TEST(State, FailedCloseKeepsTheInstanceOpen) {
  InitializeOptions o = MemoryOptions();
  o.Database = std::make_shared<FailingCloseStorage>();
  auto made = Initialize(o);
  ASSERT_TRUE(made.ok());
  State& s = **made;
  auto failed = s.Close();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "disk on fire");
  // The failed close left closed_ false, so state checks pass and the database still accepts
  // writes.
  EXPECT_FALSE(StatePeer::closed(s));
  EXPECT_TRUE(s.checkSdkState(false).ok());
  EXPECT_TRUE(s.saveContacts().ok());
  // The retry reaches the inner close and only then sets the flag.
  ASSERT_TRUE(s.Close().ok());
  EXPECT_TRUE(StatePeer::closed(s));
}

TEST(State, AccountSurvivesARestartOfTheFileDatabase) {
  TempDir dir;
  auto key = NewKey();
  currentDevice d;
  d.UserId = "0f8a3bc4-66d1-4c55-9a3e-7b2e0b9f1c11";
  d.DeviceId = "1f8a3bc4-66d1-4c55-9a3e-7b2e0b9f1c12";
  {
    InitializeOptions o = MemoryOptions();
    // The nested a/b directories do not exist in the fresh temporary directory, yet initialization
    // succeeds.
    o.Database = std::make_shared<FileStorage>(key, dir.Sub("a/b/db"));
    auto made = Initialize(o);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    (*made)->storage.currentDevice.set(d);
    ASSERT_TRUE((*made)->saveCurrentDevice().ok());
    ASSERT_TRUE((*made)->Close().ok());
    // The instance object still exists, but its database was closed with it, so saving fails.
    auto after = (*made)->saveCurrentDevice();  // the database is closed with the instance
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().Text(), "database closed");
  }
  InitializeOptions o = MemoryOptions();
  o.Database = std::make_shared<FileStorage>(key, dir.Sub("a/b/db"));
  auto made = Initialize(o);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  // A new FileStorage object over the same directory and key loads the device saved before the
  // restart.
  EXPECT_EQ((*made)->storage.currentDevice.get()->UserId, d.UserId);
  EXPECT_EQ((*made)->storage.currentDevice.get()->DeviceId, d.DeviceId);
  EXPECT_TRUE((*made)->checkSdkState(true).ok());
  EXPECT_TRUE((*made)->Close().ok());
}

}  // namespace
}  // namespace voxil::sdk
