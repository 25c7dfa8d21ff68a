#include "sdk/file_storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>

#include "asymkey/test_keys.h"
#include "sdk/errors.h"
#include "sdk/state.h"
#include "symmetric_key/errors.h"
#include "utils/base64.h"

namespace voxil::sdk {

class FileStorageTestPeer {
 public:
  // The lock file is closed, and then the close reports a failure, as an NFS server may.
  static void FailLockClose(FileStorage& db) {
    db.closeLockFile_ = [](int fd) {
      ::close(fd);
      errno = EIO;
      return -1;
    };
  }
  static void FailFolderFlush(FileStorage& db) {
    db.syncDirectory_ = [](int) {
      errno = EIO;
      return -1;
    };
  }
  // Every save stamps its temporary name with this instant, so the name is known beforehand.
  static constexpr json::Time kFixedNow{std::chrono::milliseconds(1'700'000'000'123)};
  static void FixClock(FileStorage& db) {
    db.now_ = [] { return kFixedNow; };
  }
};

namespace {

namespace fs = std::filesystem;
using symmetric_key::SymKey;

std::shared_ptr<const SymKey> NewKey() { return *SymKey::Generate(); }
PrivateKeyPtr Key(std::string_view b64) { return *asymkey::PrivateKeyFromB64(b64); }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::path(testing::TempDir()) / "voxil-db-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Stores {
  contactsStorage contacts;
  groupsStorage groups;
  connectorsStorage connectors;
  currentDeviceStorage current;
  encryptionSessionCache cache;
};

void Fill(Stores& s) {
  currentDevice d;
  d.UserId = "user-1";
  d.DeviceId = "device-1";
  d.SigningPrivateKey = Key(asymkey::test_keys::kKeyA);
  d.EncryptionPrivateKey = Key(asymkey::test_keys::kKeyB);
  d.OldEncryptionPrivateKeys = {Key(asymkey::test_keys::kKeyC)};
  d.DeviceExpires = json::Time(std::chrono::milliseconds(1'800'000'000'500));
  s.current.set(std::move(d));

  contact c;
  c.Id = "user-2";
  c.Devices = {
      std::make_shared<const device>(device{"device-2", Key(asymkey::test_keys::kKeyA)->Public(),
                                            Key(asymkey::test_keys::kKeyB)->Public()})};
  s.contacts.set(std::move(c));

  group g;
  g.Id = "group-1";
  g.DeviceId = "group-device-1";
  g.CurrentKey = {"m2", Key(asymkey::test_keys::kKeyA), Key(asymkey::test_keys::kKeyB)};
  g.OldKeys = {{"m1", Key(asymkey::test_keys::kKeyC), Key(asymkey::test_keys::kKeyC)}};
  g.Members = {{"user-1", true}, {"user-2", false}};
  s.groups.set(std::move(g));

  ASSERT_TRUE(s.connectors.set({"user-1", "EM", "Me@Example.com", "c1", "VO"}).ok());
  s.cache.setTTL(Duration(-1));
  s.cache.Set("session-1", NewKey(), "group-1");
}

// An instance over `db`, as an application opens one, logging warnings into `log` when given.
InitializeOptions InstanceOptions(std::shared_ptr<Database> db, std::string* log = nullptr) {
  InitializeOptions o;
  o.ApiURL = "http://127.0.0.1:1";  // never called: opening and closing make no request
  o.Database = std::move(db);
  o.AppId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";
  o.LogLevel = static_cast<int8_t>(log != nullptr ? LogLevel::kWarn : LogLevel::kDisabled);
  o.LogNoColor = true;
  // Only the calling thread logs in these tests.
  if (log != nullptr) o.LogWriter = [log](std::string_view line) { *log += line; };
  return o;
}

Result<void> WriteAll(Database& db, Stores& s) {
  VOXIL_TRY(db.writeCurrentDevice(s.current));
  VOXIL_TRY(db.writeContacts(s.contacts));
  VOXIL_TRY(db.writeGroups(s.groups));
  VOXIL_TRY(db.writeConnectors(s.connectors));
  VOXIL_TRY(db.writeEncryptionSessions(s.cache));
  return Ok();
}

Result<void> ReadAll(Database& db, Stores& s) {
  VOXIL_TRY(db.readCurrentDevice(s.current));
  VOXIL_TRY(db.readContacts(s.contacts));
  VOXIL_TRY(db.readGroups(s.groups));
  VOXIL_TRY(db.readConnectors(s.connectors));
  VOXIL_TRY(db.readEncryptionSessions(s.cache));
  return Ok();
}

// Fills `in` and saves all of it in a database in `dir`, closed again.
void SaveFilled(const std::shared_ptr<const SymKey>& key, const std::string& dir, Stores& in) {
  Fill(in);
  FileStorage db(key, dir);
  ASSERT_TRUE(db.initialize().ok());
  auto w = WriteAll(db, in);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  ASSERT_TRUE(db.close().ok());
}

TEST(FileStorageTest, CreatesMissingParentsPrivateAndHoldsThePid) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/a/b/c";
  FileStorage db(NewKey(), dir);
  ASSERT_TRUE(db.initialize().ok());
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(Mode(tmp.path() + sub), 0700u) << sub;
  EXPECT_EQ(ReadText(dir + "/lock"), std::to_string(::getpid()));
  EXPECT_EQ(Mode(dir + "/lock"), 0600u);
  EXPECT_THAT(Names(dir), testing::ElementsAre("lock"));  // data files appear when saved
  ASSERT_TRUE(db.close().ok());
}

TEST(FileStorageTest, SavedStoresLoadWholeInANewInstance) {
  TempDir tmp;
  auto key = NewKey();
  Stores in;
  ASSERT_NO_FATAL_FAILURE(SaveFilled(key, tmp.path(), in));
  EXPECT_THAT(
      Names(tmp.path()),
      testing::ElementsAre("connectors_storage", "contacts_storage", "current_device_storage",
                           "encryption_session_storage", "groups_storage", "lock"));
  for (const auto& name : Names(tmp.path())) EXPECT_EQ(Mode(tmp.path() + "/" + name), 0600u);

  FileStorage db(key, tmp.path());
  ASSERT_TRUE(db.initialize().ok());
  Stores out;
  auto r = ReadAll(db, out);
  ASSERT_TRUE(r.ok()) << r.error().Text();

  const auto d = out.current.get();
  EXPECT_EQ(d->UserId, "user-1");
  EXPECT_EQ(d->DeviceId, "device-1");
  EXPECT_EQ(d->SigningPrivateKey->ToB64(), Key(asymkey::test_keys::kKeyA)->ToB64());
  ASSERT_EQ(d->OldEncryptionPrivateKeys.size(), 1u);
  EXPECT_TRUE(d->OldSigningPrivateKeys.empty());
  EXPECT_EQ(d->DeviceExpires, in.current.get()->DeviceExpires);

  const auto c = out.contacts.get("user-2");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->getDevice("device-2"), nullptr);
  EXPECT_EQ(c->getDevice("device-2")->EncryptionKey->ToB64(),
            Key(asymkey::test_keys::kKeyB)->Public()->ToB64());

  const auto g = out.groups.get("group-1");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getEncryptionKeys().size(), 2u);
  EXPECT_EQ(g->Members, in.groups.get("group-1")->Members);

  EXPECT_NE(*out.connectors.getByValue("me@example.com", "EM"), nullptr);

  out.cache.setTTL(Duration(-1));
  auto hit = out.cache.get("session-1");
  ASSERT_TRUE(hit.ok());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->Symkey->Encode(), (*in.cache.get("session-1"))->Symkey->Encode());
  EXPECT_EQ((*hit)->AccessViaGroup, "group-1");
  ASSERT_TRUE(db.close().ok());
}

// The files are the library's own writing and have no value budget: with the budget of the
// documents that come from outside lowered below what any of them holds, an instance still
// opens with everything that was stored.
TEST(FileStorageTest, StoredFilesOverTheValueBudgetOfAnswersStillOpen) {
  TempDir tmp;
  auto key = NewKey();
  Stores in;
  ASSERT_NO_FATAL_FAILURE(SaveFilled(key, tmp.path(), in));

  json::ScopedValueBudgetForTesting lowered(2);
  InitializeOptions options = InstanceOptions(std::make_shared<FileStorage>(key, tmp.path()));
  auto made = Initialize(options);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  storage& loaded = (*made)->storage;
  EXPECT_EQ(loaded.currentDevice.get()->DeviceId, "device-1");
  EXPECT_NE(loaded.contacts.get("user-2"), nullptr);
  EXPECT_NE(loaded.groups.get("group-1"), nullptr);
  EXPECT_NE(*loaded.connectors.getByValue("me@example.com", "EM"), nullptr);
  loaded.encryptionSessionsCache.setTTL(Duration(-1));
  auto hit = loaded.encryptionSessionsCache.get("session-1");
  ASSERT_TRUE(hit.ok());
  EXPECT_TRUE(hit->has_value());
  ASSERT_TRUE((*made)->Close().ok());
}

TEST(FileStorageTest, ReadsReplaceWhatTheStoresHeld) {
  TempDir tmp;
  FileStorage db(NewKey(), tmp.path());
  ASSERT_TRUE(db.initialize().ok());
  Stores s;
  Fill(s);
  ASSERT_TRUE(ReadAll(db, s).ok());  // nothing stored yet
  EXPECT_TRUE(s.contacts.contacts.empty());
  EXPECT_TRUE(s.groups.groups.empty());
  EXPECT_TRUE(s.connectors.connectors.empty());
  EXPECT_TRUE(s.cache.encryptionSessions.empty());
  EXPECT_TRUE(s.current.get()->UserId.empty());
  ASSERT_TRUE(db.close().ok());
}

TEST(FileStorageTest, EmptyFilesReadAsEmptyStores) {
  TempDir tmp;
  for (auto name :
       {kCurrentDeviceFile, kContactsFile, kConnectorsFile, kGroupsFile, kEncryptionSessionsFile}) {
    std::ofstream(tmp.path() + "/" + std::string(name)).close();
  }
  FileStorage db(NewKey(), tmp.path());
  ASSERT_TRUE(db.initialize().ok());
  Stores s;
  Fill(s);
  auto r = ReadAll(db, s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(s.contacts.contacts.empty());
  EXPECT_TRUE(s.current.get()->UserId.empty());
  ASSERT_TRUE(db.close().ok());
}

TEST(FileStorageTest, WrongKeyOrDamagedFileFailsTheRead) {
  TempDir tmp;
  Stores s;
  Fill(s);
  {
    FileStorage db(NewKey(), tmp.path());
    ASSERT_TRUE(db.initialize().ok());
    ASSERT_TRUE(WriteAll(db, s).ok());
    ASSERT_TRUE(db.close().ok());
  }
  FileStorage wrong(NewKey(), tmp.path());
  ASSERT_TRUE(wrong.initialize().ok());
  auto r = wrong.readCurrentDevice(s.current);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(symmetric_key::ErrorDecryptMacMismatch));
  EXPECT_EQ(r.error().Text(), "macs do not match");

  std::ofstream(tmp.path() + "/contacts_storage", std::ios::binary) << "short";
  auto c = wrong.readContacts(s.contacts);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().Is(symmetric_key::ErrorDecryptCipherTooShort));
  ASSERT_TRUE(wrong.close().ok());
}

TEST(FileStorageTest, SecondHolderInThisProcessIsRefusedUntilTheFirstCloses) {
  TempDir tmp;
  FileStorage first(NewKey(), tmp.path());
  FileStorage second(NewKey(), tmp.path());
  ASSERT_TRUE(first.initialize().ok());
  auto r = second.initialize();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorDatabaseLocked));
  EXPECT_EQ(r.error().Text(), "another instance of the Voxil SDK is already using this database");
  auto again = first.initialize();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(ErrorDatabaseAlreadyInitialized));

  ASSERT_TRUE(first.close().ok());
  ASSERT_TRUE(second.initialize().ok());
  ASSERT_TRUE(second.close().ok());
}

// A child process opens the directory while this one holds it, and again after the close; its
// exit status tells what it got.
TEST(FileStorageTest, AnotherProcessIsRefusedAndThenWritesItsPid) {
  TempDir tmp;
  auto key = NewKey();
  auto tryInChild = [&]() -> std::pair<int, pid_t> {
    pid_t pid = ::fork();
    if (pid == 0) {
      FileStorage db(key, tmp.path());
      auto r = db.initialize();
      if (r.ok()) _exit(0);
      _exit(r.error().Is(ErrorDatabaseLocked) ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, pid};
  };
  FileStorage db(key, tmp.path());
  ASSERT_TRUE(db.initialize().ok());
  EXPECT_EQ(tryInChild().first, 1);
  EXPECT_EQ(ReadText(tmp.path() + "/lock"), std::to_string(::getpid()));
  ASSERT_TRUE(db.close().ok());
  auto [code, child] = tryInChild();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(tmp.path() + "/lock"), std::to_string(child));
}

TEST(FileStorageTest, ClosedDatabaseRefusesEverythingAndOpensAgain) {
  TempDir tmp;
  FileStorage db(NewKey(), tmp.path());
  Stores s;
  Fill(s);
  // Before the first initialize too.
  EXPECT_TRUE(db.readContacts(s.contacts).error().Is(ErrorDatabaseClosed));
  EXPECT_FALSE(db.close().ok());
  ASSERT_TRUE(db.initialize().ok());
  ASSERT_TRUE(db.close().ok());
  auto second = db.close();
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().Text(), testing::HasSubstr("nvalid argument"));

  const std::vector<std::pair<const char*, Result<void>>> results = {
      {"readCurrentDevice", db.readCurrentDevice(s.current)},
      {"readContacts", db.readContacts(s.contacts)},
      {"readGroups", db.readGroups(s.groups)},
      {"readConnectors", db.readConnectors(s.connectors)},
      {"readEncryptionSessions", db.readEncryptionSessions(s.cache)},
      {"writeCurrentDevice", db.writeCurrentDevice(s.current)},
      {"writeContacts", db.writeContacts(s.contacts)},
      {"writeGroups", db.writeGroups(s.groups)},
      {"writeConnectors", db.writeConnectors(s.connectors)},
      {"writeEncryptionSessions", db.writeEncryptionSessions(s.cache)},
  };
  for (const auto& [name, r] : results) {
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().Text(), "database closed") << name;
  }
  EXPECT_THAT(Names(tmp.path()), testing::ElementsAre("lock"));  // nothing written; lock stays

  ASSERT_TRUE(db.initialize().ok());
  ASSERT_TRUE(WriteAll(db, s).ok());
  Stores out;
  ASSERT_TRUE(ReadAll(db, out).ok());
  EXPECT_EQ(out.current.get()->UserId, "user-1");
  ASSERT_TRUE(db.close().ok());
}

TEST(FileStorageTest, TemporaryNameIsThePathAndA17DigitLocalStamp) {
  const json::Time t =
      json::Time(std::chrono::milliseconds(1'700'000'000'123)) + std::chrono::microseconds(999);
  const std::string name = temporaryPath("/db/contacts_storage", t);
  EXPECT_THAT(name, testing::MatchesRegex("/db/contacts_storage_temp_[0-9]{17}"));
  EXPECT_EQ(name.substr(name.size() - 3), "123");  // milliseconds, truncated
  // The stamp is local time: its seconds are those of the instant in any time zone with
  // whole-minute offsets.
  EXPECT_EQ(name.substr(name.size() - 5, 2), "20");  // 1700000000 s is hh:mm:20
}

TEST(FileStorageTest, SavesRunInParallelWithReadsAndClose) {
  TempDir tmp;
  FileStorage db(NewKey(), tmp.path());
  ASSERT_TRUE(db.initialize().ok());
  Stores s;
  Fill(s);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        contact c;
        c.Id = "c" + std::to_string(t) + "-" + std::to_string(i);
        s.contacts.set(std::move(c));
        auto w = db.writeContacts(s.contacts);
        auto g = db.writeEncryptionSessions(s.cache);
        // Saves after the close fail cleanly; none lands after it.
        if (!w.ok()) {
          EXPECT_TRUE(w.error().Is(ErrorDatabaseClosed));
        }
        if (!g.ok()) {
          EXPECT_TRUE(g.error().Is(ErrorDatabaseClosed));
        }
      }
    });
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(db.writeCurrentDevice(s.current).ok());
  ASSERT_TRUE(db.close().ok());
  const auto afterClose = Names(tmp.path());
  for (auto& th : threads) th.join();
  EXPECT_EQ(Names(tmp.path()), afterClose);
  for (const auto& n : afterClose) EXPECT_EQ(n.find("_temp_"), std::string::npos) << n;
}

// A process killed at any moment of its saves leaves a database that opens and holds one
// complete state, never an empty or unreadable one, and no temporary file once reopened.
TEST(FileStorage, SurvivesKillDuringSave) {
  TempDir tmp;
  auto key = NewKey();
  const std::string dir = tmp.path() + "/db";
  {
    FileStorage db(key, dir);
    ASSERT_TRUE(db.initialize().ok());
    Stores s;
    currentDevice d;
    d.UserId = "generation-0";
    d.SigningPrivateKey = Key(asymkey::test_keys::kKeyA);
    s.current.set(std::move(d));
    ASSERT_TRUE(db.writeCurrentDevice(s.current).ok());
    ASSERT_TRUE(db.writeContacts(s.contacts).ok());
    ASSERT_TRUE(db.close().ok());
  }
  // The child continues from the stored generation and saves the next ones, both kinds each
  // time, until it is killed.
  // It tells the parent through `ready` when it enters its save loop, so that the kills land
  // in the saves however slowly the process starts.
  auto child = [&](int ready) {
    FileStorage db(key, dir);
    if (!db.initialize().ok()) _exit(3);
    Stores s;
    if (!db.readCurrentDevice(s.current).ok()) _exit(4);
    if (::write(ready, "r", 1) != 1) _exit(7);
    long gen = std::stol(s.current.get()->UserId.substr(11));
    for (;;) {
      ++gen;
      currentDevice d = *s.current.get();
      d.UserId = "generation-" + std::to_string(gen);
      s.current.set(std::move(d));
      for (int i = 0; i < 50; ++i) {
        contact c;
        c.Id = "c" + std::to_string(i);
        c.Devices = {std::make_shared<const device>(device{std::to_string(gen), nullptr, nullptr})};
        s.contacts.set(std::move(c));
      }
      if (!db.writeCurrentDevice(s.current).ok()) _exit(5);
      if (!db.writeContacts(s.contacts).ok()) _exit(6);
    }
  };
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 4000);
  long last = 0;
  long lastContacts = 0;
  int killedWhileSaving = 0;
  int roundsLeavingTemporaries = 0;
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& n : Names(dir)) {
      if (n.find("_temp_") != std::string::npos) found.push_back(n);
    }
    return found;
  };
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(ready[1]);
    ::close(ready[1]);
    char byte;
    const bool entered = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (entered) ::usleep(static_cast<useconds_t>(delayUs(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " exit " << WEXITSTATUS(status);
    if (!temporaries().empty()) ++roundsLeavingTemporaries;

    FileStorage db(key, dir);
    auto init = db.initialize();
    ASSERT_TRUE(init.ok()) << init.error().Text();
    ASSERT_THAT(temporaries(), testing::IsEmpty()) << "round " << round;
    Stores s;
    auto r = db.readCurrentDevice(s.current);
    ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error().Text();
    const auto d = s.current.get();
    ASSERT_THAT(d->UserId, testing::StartsWith("generation-")) << "round " << round;
    ASSERT_NE(d->SigningPrivateKey, nullptr);
    const long gen = std::stol(d->UserId.substr(11));
    EXPECT_GE(gen, last);  // never back to an earlier state
    if (gen > last) ++killedWhileSaving;
    last = gen;

    auto c = db.readContacts(s.contacts);
    ASSERT_TRUE(c.ok()) << "round " << round << ": " << c.error().Text();
    // One generation throughout the contacts file (0: the empty store written first), never
    // older than before and never ahead of the current device, which is saved first. The two
    // files are separate saves: nothing ties them closer.
    long contactsGen = 0;
    if (!s.contacts.contacts.empty()) {
      ASSERT_EQ(s.contacts.contacts.size(), 50u) << "round " << round;
      contactsGen = std::stol(s.contacts.contacts.begin()->second->Devices[0]->Id);
      for (const auto& [id, ct] : s.contacts.contacts) {
        ASSERT_EQ(ct->Devices[0]->Id, std::to_string(contactsGen));
      }
    }
    EXPECT_GE(contactsGen, lastContacts);
    EXPECT_LE(contactsGen, gen);
    lastContacts = contactsGen;
    ASSERT_TRUE(db.close().ok());
  }
  EXPECT_GT(killedWhileSaving, 0);         // the kills did land during the save loops
  EXPECT_GT(roundsLeavingTemporaries, 0);  // and some in the middle of a save
}

// What a local user may put in the folder under a name the database uses.
using Maker = std::function<void(const std::string&)>;
void MakeFifo(const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }
void MakeDirectory(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }
Maker SymlinkTo(std::string target) {
  return [target](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); };
}
Maker HardLinkTo(std::string target) {
  return [target](const std::string& p) { ASSERT_EQ(::link(target.c_str(), p.c_str()), 0); };
}

// Whatever a local user puts in the folder in place of a stored file or of the lock file,
// opening an instance over it fails at once with an error that names the file, touches
// nothing outside the folder, and leaves the folder free for an instance once it is mended.
TEST(FileStorage, StrangeFilesGiveACleanError) {
  TempDir tmp;
  const std::string outside = tmp.path() + "/outside";
  auto sparse = [](const std::string& p) {
    std::ofstream(p).close();
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kMaxStoredFileSize + 1)), 0);
  };
  struct Case {
    std::string_view file;
    const char* what;
    Maker make;
    const char* error;
  };
  const Case cases[] = {
      {kGroupsFile, "FIFO", MakeFifo, "not a regular file"},
      {kGroupsFile, "link to /dev/zero", SymlinkTo("/dev/zero"), "not a regular file"},
      {kGroupsFile, "directory", MakeDirectory, "not a regular file"},
      {kGroupsFile, "sparse file over the bound", sparse, "larger than the 1 GiB"},
      {kCurrentDeviceFile, "link to a file outside", SymlinkTo(outside), "not a regular file"},
      {kLockFile, "FIFO", MakeFifo, "not a regular file"},
      {kLockFile, "link to a file outside", SymlinkTo(outside), "not a regular file"},
      {kLockFile, "directory", MakeDirectory, "not a regular file"},
      {kLockFile, "hard link to a file outside", HardLinkTo(outside), "a hard link"},
  };
  auto key = NewKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as a " + c.what);
    const std::string dir = tmp.path() + "/db";
    fs::remove_all(dir);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::ofstream(outside) << "not the database's";
    const std::string path = dir + "/" + std::string(c.file);
    c.make(path);

    InitializeOptions o = InstanceOptions(std::make_shared<FileStorage>(key, dir));
    auto opening = std::async(std::launch::async, [&o] { return Initialize(o); });
    // Only a guard against a test run that would hang: a FIFO opened with both ends lets a
    // blocked open or read go on.
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "Initialize waits on the file";
      ::close(::open(path.c_str(), O_RDWR | O_NONBLOCK));
    }
    auto made = opening.get();
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.error().Text(), testing::HasSubstr(c.error));
    EXPECT_THAT(made.error().Text(), testing::HasSubstr(path));
    EXPECT_EQ(ReadText(outside), "not the database's");
    // Nor locked: the refused instance still exists (`o` holds it), and its lock would be kept.
    const int probe = ::open(outside.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the file outside is locked";
    ::close(probe);

    fs::remove(path);
    InitializeOptions again = InstanceOptions(std::make_shared<FileStorage>(key, dir));
    auto mended = Initialize(again);
    ASSERT_TRUE(mended.ok()) << mended.error().Text();
    ASSERT_TRUE((*mended)->Close().ok());
  }
}

// Whatever stands under the name a save gives its temporary file, the save never writes
// through it: a link's file keeps its bytes and the save goes on with a file of its own; a
// name that cannot be taken fails the save, and the stored file keeps its content.
TEST(FileStorage, NothingAtTheTemporaryNameIsWrittenThrough) {
  TempDir tmp;
  const std::string outside = tmp.path() + "/outside";
  const std::string dir = tmp.path() + "/db";
  const std::string tempName =
      temporaryPath(dir + "/" + std::string(kContactsFile), FileStorageTestPeer::kFixedNow);
  struct Case {
    const char* what;
    Maker make;
    const char* error;  // null: the save succeeds
  };
  const Case cases[] = {
      {"hard link to a file outside", HardLinkTo(outside), nullptr},
      {"link to a file outside", SymlinkTo(outside), nullptr},
      {"link to nowhere", SymlinkTo(tmp.path() + "/nowhere"), nullptr},
      {"FIFO", MakeFifo, nullptr},
      {"directory", MakeDirectory, "Is a directory"},
  };
  auto key = NewKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    std::ofstream(outside) << "not the database's";
    FileStorage db(key, dir);
    FileStorageTestPeer::FixClock(db);
    ASSERT_TRUE(db.initialize().ok());
    Stores s;
    contact first;
    first.Id = "user-1";
    s.contacts.set(std::move(first));
    ASSERT_TRUE(db.writeContacts(s.contacts).ok());  // through the same name, renamed away
    ASSERT_FALSE(fs::exists(fs::symlink_status(tempName)));
    c.make(tempName);

    contact second;
    second.Id = "user-2";
    s.contacts.set(std::move(second));
    auto saved = db.writeContacts(s.contacts);
    EXPECT_EQ(ReadText(outside), "not the database's");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    Stores out;
    ASSERT_TRUE(db.readContacts(out.contacts).ok());
    if (c.error == nullptr) {
      ASSERT_TRUE(saved.ok()) << saved.error().Text();
      EXPECT_EQ(out.contacts.contacts.size(), 2u);
      EXPECT_EQ(Mode(dir + "/" + std::string(kContactsFile)), 0600u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(tempName)));
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_THAT(saved.error().Text(), testing::HasSubstr(tempName));
      EXPECT_THAT(saved.error().Text(), testing::HasSubstr(c.error));
      EXPECT_EQ(out.contacts.contacts.size(), 1u);  // the stored file as it was
    }
    ASSERT_TRUE(db.close().ok());
  }
}

// The open removes the temporary files that killed saves left, and nothing else: a name that
// only resembles one stays, and so does a symbolic link under a temporary file's very name;
// removing a hard-linked one leaves the other name's file as it was.
TEST(FileStorage, OpenRemovesOnlyLeftoverTemporaryFiles) {
  TempDir tmp;
  const std::string outside = tmp.path() + "/outside";
  const std::string dir = tmp.path() + "/db";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::ofstream(outside) << "not the database's";
  enum Make { kFile, kHardLink, kLink };
  struct Case {
    const char* name;
    Make make;
    bool removed;
  };
  const Case cases[] = {
      {"contacts_storage_temp_20240102030405678", kFile, true},
      {"encryption_session_storage_temp_20241231235959999", kFile, true},
      {"groups_storage_temp_20240102030405678", kHardLink, true},
      {"contacts_storage_temp_2024010203040567", kFile, false},    // 16 digits
      {"contacts_storage_temp_202401020304056789", kFile, false},  // 18 digits
      {"contacts_storage_temp_2024010203040567x", kFile, false},
      {"contacts_storage_temp_+2024010203040567", kFile, false},
      {"contact_storage_temp_20240102030405678", kFile, false},  // not a stored file's name
      {"lock_temp_20240102030405678", kFile, false},
      {"xcontacts_storage_temp_20240102030405678", kFile, false},
      {"contacts_storage_tmp_20240102030405678", kFile, false},
      {"connectors_storage_temp_20240102030405678", kLink, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    switch (c.make) {
      case kFile:
        std::ofstream(path) << c.name;
        break;
      case kHardLink:
        ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
        break;
      case kLink:
        ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        break;
    }
  }
  FileStorage db(NewKey(), dir);
  ASSERT_TRUE(db.initialize().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
    if (!c.removed && c.make == kFile) {
      EXPECT_EQ(ReadText(path), c.name);
    }
    if (!c.removed && c.make == kLink) {
      EXPECT_TRUE(fs::is_symlink(path));
    }
  }
  EXPECT_EQ(ReadText(outside), "not the database's");
  ASSERT_TRUE(db.close().ok());
}

// An instance over a file database in `dir` whose system call `fault` breaks, with its warnings
// in `log`; null (and a test failure) when it does not open.
std::shared_ptr<State> OpenWithFault(const std::string& dir, std::shared_ptr<const SymKey> key,
                                     void (*fault)(FileStorage&), std::string& log) {
  auto db = std::make_shared<FileStorage>(std::move(key), dir);
  fault(*db);
  InitializeOptions options = InstanceOptions(db, &log);
  auto made = Initialize(options);
  if (!made.ok()) {
    ADD_FAILURE() << made.error().Text();
    return nullptr;
  }
  return *made;
}

// The descriptor of the lock file is gone whatever close reports: the instance closes, and
// the folder is free for the next one.
TEST(FileStorage, FailedLockCloseStillClosesTheInstance) {
  TempDir tmp;
  auto key = NewKey();
  std::string log;
  auto made = OpenWithFault(tmp.path(), key, FileStorageTestPeer::FailLockClose, log);
  ASSERT_NE(made, nullptr);
  auto closed = made->Close();
  ASSERT_TRUE(closed.ok()) << closed.error().Text();
  EXPECT_THAT(log, testing::HasSubstr("WRN Closing the database's lock file failed"));
  EXPECT_THAT(log, testing::HasSubstr("Input/output error"));
  EXPECT_TRUE(made->Close().ok());
  EXPECT_TRUE(made->checkSdkState(false).error().Is(ErrorSdkClosed));
  EXPECT_TRUE(made->saveContacts().error().Is(ErrorDatabaseClosed));

  FileStorage next(key, tmp.path());
  ASSERT_TRUE(next.initialize().ok());
  ASSERT_TRUE(next.close().ok());
}

// A save whose rename is done holds its new content: a failed flush of the folder after it is
// a warning, not a failed save that the caller would undo in memory.
TEST(FileStorage, FailedFolderFlushAfterTheRenameIsASaveDone) {
  TempDir tmp;
  auto key = NewKey();
  std::string log;
  auto made = OpenWithFault(tmp.path(), key, FileStorageTestPeer::FailFolderFlush, log);
  ASSERT_NE(made, nullptr);
  currentDevice d;
  d.UserId = "user-1";
  made->storage.currentDevice.set(std::move(d));
  auto saved = made->saveCurrentDevice();
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_THAT(log, testing::HasSubstr("WRN Flushing the database folder after a save failed"));
  EXPECT_THAT(log, testing::HasSubstr("fsync " + tmp.path()));
  ASSERT_TRUE(made->Close().ok());

  FileStorage again(key, tmp.path());
  ASSERT_TRUE(again.initialize().ok());
  Stores s;
  ASSERT_TRUE(again.readCurrentDevice(s.current).ok());
  EXPECT_EQ(s.current.get()->UserId, "user-1");
  ASSERT_TRUE(again.close().ok());
}

}  // namespace
}  // namespace voxil::sdk
