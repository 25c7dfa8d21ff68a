/*
 * Tests the storage that keeps nothing through the `Database` interface, driving every operation
 * from one table. One test fills the stores and runs all ten operations before any initialisation.
 * The other walks the lifecycle and expects every operation to be refused after close.
 */
#include "sdk/memory_storage.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/errors.h"

namespace voxil::sdk {
namespace {

// One store of each kind, so any entry of `AllOps` can run against the same `Stores`.
struct Stores {
  contactsStorage contacts;
  groupsStorage groups;
  connectorsStorage connectors;
  currentDeviceStorage current;
  encryptionSessionCache cache;
};

// Every read and write of a database, by name.
std::vector<std::pair<std::string, std::function<Result<void>(Database&, Stores&)>>> AllOps() {
  // Ten entries, the five reads before the five writes. Each one calls through `Database&`, so the
  // overrides are reached virtually.
  return {
      {"readConnectors", [](Database& db, Stores& s) { return db.readConnectors(s.connectors); }},
      {"readContacts", [](Database& db, Stores& s) { return db.readContacts(s.contacts); }},
      {"readCurrentDevice", [](Database& db, Stores& s) { return db.readCurrentDevice(s.current); }},
      {"readEncryptionSessions",
       [](Database& db, Stores& s) { return db.readEncryptionSessions(s.cache); }},
      {"readGroups", [](Database& db, Stores& s) { return db.readGroups(s.groups); }},
      {"writeConnectors", [](Database& db, Stores& s) { return db.writeConnectors(s.connectors); }},
      {"writeContacts", [](Database& db, Stores& s) { return db.writeContacts(s.contacts); }},
      {"writeCurrentDevice",
       [](Database& db, Stores& s) { return db.writeCurrentDevice(s.current); }},
      {"writeEncryptionSessions",
       [](Database& db, Stores& s) { return db.writeEncryptionSessions(s.cache); }},
      {"writeGroups", [](Database& db, Stores& s) { return db.writeGroups(s.groups); }},
  };
}

// The reads run first in the loop and empty the filled stores, and the writes after them change
// nothing. The stores are therefore still empty when checked.
TEST(MemoryStorageTest, ReadsEmptyTheStoresEvenBeforeInitialize) {
  MemoryStorage db;
  Stores s;
  ASSERT_TRUE(s.connectors.set({"u", "AP", "v", "c", "VO"}).ok());
  contact c;
  c.Id = "u";
  s.contacts.set(c);
  currentDevice d;
  d.UserId = "u";
  s.current.set(d);
  // `initialize` is never called, which shows reads and writes need no initialisation.
  for (auto& [name, op] : AllOps()) EXPECT_TRUE(op(db, s).ok()) << name;
  EXPECT_TRUE(s.connectors.connectors.empty());
  EXPECT_TRUE(s.contacts.contacts.empty());
  // `get()` is dereferenced directly because the read leaves a blank record in place, not a null
  // one.
  EXPECT_TRUE(s.current.get()->UserId.empty());
}

// The order matters here: initialise, a refused second initialise, a double close, every operation
// refused, and then initialise still refused after close.
TEST(MemoryStorageTest, LifecycleAndRefusalsAfterClose) {
  MemoryStorage db;
  ASSERT_TRUE(db.initialize().ok());
  auto again = db.initialize();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(ErrorDatabaseAlreadyInitialized));
  ASSERT_TRUE(db.close().ok());
  EXPECT_TRUE(db.close().ok());
  Stores s;
  for (auto& [name, op] : AllOps()) {
    auto r = op(db, s);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error().Is(ErrorDatabaseClosed)) << name;
    // Each refusal is checked both by identity and by its text.
    EXPECT_EQ(r.error().Text(), "database closed");
  }
  EXPECT_TRUE(db.initialize().error().Is(ErrorDatabaseAlreadyInitialized));
  // A fresh instance shows that close needs no prior initialise.
  MemoryStorage neverOpened;
  EXPECT_TRUE(neverOpened.close().ok());
}

}  // namespace
}  // namespace voxil::sdk
