// The stored files against an independent reader and writer: raw AES-256-CBC and
// HMAC-SHA-256 through OpenSSL with the key's 64 bytes alone, and nlohmann-json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "asymkey/test_keys.h"
#include "sdk/file_storage.h"
#include "utils/base64.h"
#include "utils/json.h"

namespace voxil::sdk {
namespace {

namespace fs = std::filesystem;
using symmetric_key::SymKey;

// IV | AES-256-CBC(PKCS#7) | HMAC-SHA-256(IV | body); the key is the HMAC key then the AES key.
Bytes RawEncrypt(ByteView key64, std::string_view clear) {
  // The file starts with a fresh random 16-byte IV, which stays in front of the body and also
  // serves as the cipher's IV.
  Bytes out(16);
  EXPECT_EQ(RAND_bytes(out.data(), 16), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The AES key is the second half of the 64-byte key (bytes 32 to 63); the first half is kept for
  // the HMAC at the end.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key64.data() + 32, out.data()), 1);
  // Room for the worst padding: PKCS#7 always adds 1 to 16 bytes. A 20-byte text becomes 32 bytes,
  // and so does a 16-byte text, so the body is never more than clear.size() + 16.
  out.resize(16 + clear.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(
      EVP_EncryptUpdate(ctx, out.data() + 16, &n, reinterpret_cast<const uint8_t*>(clear.data()),
                        static_cast<int>(clear.size())),
      1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + 16 + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  // Cut back to the IV plus what Update and Final produced, for example 16 + 32 bytes for a
  // 20-byte text.
  out.resize(16 + static_cast<size_t>(n + m));
  uint8_t mac[32];
  unsigned macLen = 0;
  // The tag covers the IV and body together and uses the first 32 key bytes; once appended, it
  // gives the layout that RawDecrypt and the library read.
  HMAC(EVP_sha256(), key64.data(), 32, out.data(), out.size(), mac, &macLen);
  out.insert(out.end(), mac, mac + 32);
  return out;
}

std::string RawDecrypt(ByteView key64, const Bytes& file) {
  // This is the least a valid file holds: a 16-byte IV, one 16-byte padded block and the 32-byte
  // tag.
  EXPECT_GE(file.size(), 64u);
  const size_t bodyEnd = file.size() - 32;
  uint8_t mac[32];
  unsigned macLen = 0;
  // The tag is recomputed over everything but the last 32 bytes and compared before decrypting, so
  // a file written with another key or layout shows up here first.
  HMAC(EVP_sha256(), key64.data(), 32, file.data(), bodyEnd, mac, &macLen);
  EXPECT_EQ(Bytes(mac, mac + 32), Bytes(file.begin() + static_cast<long>(bodyEnd), file.end()));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key64.data() + 32, file.data()), 1);
  // Sized to the whole IV-and-body length, which is more than the plaintext can be; the resize
  // after Final keeps n + m bytes and drops the padding.
  std::string out(bodyEnd, '\0');
  int n = 0, m = 0;
  EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n, file.data() + 16,
                              static_cast<int>(bodyEnd - 16)),
            1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty vector, which RawDecrypt then
  // reports through its size check.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FileFormatTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a mutable string; each test
    // gets a fresh folder in dir_.
    std::string tmpl = (fs::path(testing::TempDir()) / "voxil-fmt-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    key_ = *SymKey::Generate();
    // The encoded key serves as key64 for the raw helpers, HMAC half first and AES half second, so
    // the test relies on the library using the same 64 bytes in that order.
    const SecureBytes k = key_->Encode();
    key64_.assign(k.begin(), k.end());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Decrypts a stored file by name with the raw primitives alone, so each check sees the bytes as
  // an outside reader would.
  std::string Clear(std::string_view name) {
    return RawDecrypt(key64_, ReadFile(dir_ + "/" + std::string(name)));
  }

  std::string dir_;
  std::shared_ptr<const SymKey> key_;
  Bytes key64_;
};

const std::string kA(asymkey::test_keys::kKeyA);
const std::string kB(asymkey::test_keys::kKeyB);

TEST_F(FileFormatTest, LibraryFilesDecryptWithTheKeyAloneToTheExactJson) {
  const auto a = *asymkey::PrivateKeyFromB64(kA);
  const auto b = *asymkey::PrivateKeyFromB64(kB);
  contactsStorage contacts;
  groupsStorage groups;
  connectorsStorage connectors;
  currentDeviceStorage current;
  encryptionSessionCache cache;

  currentDevice d;
  d.UserId = "u<1>";  // escaped as the writer must
  d.DeviceId = "d1";
  d.SigningPrivateKey = a;
  d.EncryptionPrivateKey = b;
  d.OldEncryptionPrivateKeys = {a};
  // This is 500 ms past a whole second and is expected as the fraction .5, with the trailing zeros
  // of the fraction dropped.
  d.DeviceExpires = json::Time(std::chrono::milliseconds(1'767'323'045'500));
  current.set(std::move(d));

  contact c;
  c.Id = "u2";
  c.Devices = {std::make_shared<const device>(device{"d2", a->Public(), b->Public()})};
  contacts.set(std::move(c));

  group g;
  g.Id = "g1";
  g.DeviceId = "gd1";
  g.CurrentKey = {"m1", a, b};
  g.Members = {{"u1", true}};
  groups.set(std::move(g));

  ASSERT_TRUE(connectors.set({"u1", "EM", "Me@X.com", "c1", "VO"}).ok());
  ASSERT_TRUE(connectors.set({"u1", "AP", "app", "c2", "PE"}).ok());

  const std::string sessionKey = utils::Base64Encode(Bytes(64, 0x41));
  // s2 goes in first but comes out second, because the file lists sessions in id order. Its 120 ms
  // are written as .12, and s1's whole second gets no fraction.
  cache.encryptionSessions.emplace(
      "s2", encryptionSessionCacheEntry(
                sessionKey, json::Time(std::chrono::microseconds(1'767'323'045'120'000)), ""));
  cache.encryptionSessions.emplace(
      "s1", encryptionSessionCacheEntry(sessionKey, json::Time(std::chrono::seconds(1'767'323'045)),
                                        "g1"));

  FileStorage db(key_, dir_);
  // The writes need initialize first, because without the lock file they return
  // ErrorDatabaseClosed; close then releases the lock.
  ASSERT_TRUE(db.initialize().ok());
  ASSERT_TRUE(db.writeCurrentDevice(current).ok());
  ASSERT_TRUE(db.writeContacts(contacts).ok());
  ASSERT_TRUE(db.writeGroups(groups).ok());
  ASSERT_TRUE(db.writeConnectors(connectors).ok());
  ASSERT_TRUE(db.writeEncryptionSessions(cache).ok());
  ASSERT_TRUE(db.close().ok());

  const std::string pubA = a->Public()->ToB64(), pubB = b->Public()->ToB64();
  // The device never set OldSigningPrivateKeys, and the file must show null for it, whereas the
  // group's empty oldKeys must come out as []. A contact without a sigchain still writes an empty
  // Blocks list.
  EXPECT_EQ(Clear("current_device_storage"),
            R"({"userId":"u\u003c1\u003e","deviceId":"d1","signingPrivateKey":")" + kA +
                R"(","encryptionPrivateKey":")" + kB +
                R"(","oldSigningPrivateKeys":null,"oldEncryptionPrivateKeys":[")" + kA +
                R"("],"deviceExpires":"2026-01-02T03:04:05.5Z"})");
  EXPECT_EQ(
      Clear("contacts_storage"),
      R"({"u2":{"id":"u2","isGroup":false,"sigchain":{"Blocks":[]},"devices":[{"id":"d2","signingKey":")" +
          pubA + R"(","encryptionKey":")" + pubB + R"("}]}})");
  EXPECT_EQ(
      Clear("groups_storage"),
      R"({"g1":{"id":"g1","deviceId":"gd1","currentKey":{"messageId":"m1","signingPrivateKey":")" +
          kA + R"(","encryptionPrivateKey":")" + kB +
          R"("},"oldKeys":[],"members":[{"id":"u1","isAdmin":true}]}})");
  EXPECT_EQ(
      Clear("connectors_storage"),
      R"({"AP/app":{"voxil_id":"u1","type":"AP","value":"app","id":"c2","state":"PE"},)"
      R"("EM/me@x.com":{"voxil_id":"u1","type":"EM","value":"Me@X.com","id":"c1","state":"VO"}})");
  EXPECT_EQ(Clear("encryption_session_storage"),
            R"({"s1":{"b64SerializedSymKey":")" + sessionKey +
                R"(","serializationDate":"2026-01-02T03:04:05Z","accessViaGroup":"g1"},)"
                R"("s2":{"b64SerializedSymKey":")" +
                sessionKey +
                R"(","serializationDate":"2026-01-02T03:04:05.12Z","accessViaGroup":""}})");
  // And every file parses as JSON for an independent reader.
  for (auto name :
       {kCurrentDeviceFile, kContactsFile, kConnectorsFile, kGroupsFile, kEncryptionSessionsFile}) {
    // nlohmann::json::accept only checks the syntax, with a parser that shares no code with the
    // library's.
    EXPECT_TRUE(nlohmann::json::accept(Clear(name))) << name;
  }
}

// Stored maps come out in ascending byte order of their keys, whatever the keys share.
TEST_F(FileFormatTest, CacheEntriesAreWrittenInByteOrderOfTheirIds) {
  encryptionSessionCache cache;
  cache.setTTL(Duration(-1));
  // These ids share a prefix and differ in length, case and a two-byte UTF-8 letter. The 0xC3 byte
  // compares above every ASCII byte, so the é id sorts after Z, and same-prefix- alone sorts
  // first.
  std::vector<std::string> ids = {"same-prefix-0123456789-b",
                                  "same-prefix-0123456789-a",
                                  "same-prefix-0123456789",
                                  "same-prefix-01234567",
                                  "same-prefix-\xc3\xa9",
                                  "same-prefix-Z",
                                  "same-prefix-",
                                  "same-prefix-0123456789-aa"};
  // i * 7919 mod 1000 equals i * 919 mod 1000, which gives 300 distinct numbers, such as 919 for i
  // = 1 and 838 for i = 2; unpadded, 100 sorts before 19. With the eight above that makes 308
  // entries, below the 2048 from which a save is written in parts.
  for (int i = 0; i < 300; ++i) ids.push_back("same-prefix-" + std::to_string(i * 7919 % 1000));
  auto key = *SymKey::Generate();
  for (const auto& id : ids) cache.Set(id, key, "");
  FileStorage db(key_, dir_);
  ASSERT_TRUE(db.initialize().ok());
  ASSERT_TRUE(db.writeEncryptionSessions(cache).ok());
  ASSERT_TRUE(db.close().ok());

  std::vector<std::string> written;
  const auto doc = nlohmann::ordered_json::parse(Clear(kEncryptionSessionsFile));
  for (auto it = doc.begin(); it != doc.end(); ++it) written.push_back(it.key());
  // std::string compares bytes as unsigned char, which is the order the file must use; the dedupe
  // matches the map, which stores a repeated id once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(written, ids);
}

// The session store is written by a path of its own; its bytes must be those of the generic
// JSON codec, also for texts that need escapes (ids and groups come from outside, and a damaged
// key text is stored as it was read) and for dates of every shape.
TEST_F(FileFormatTest, CacheEntriesAreWrittenAsTheGenericCodecWritesThem) {
  // The only character that needs escaping comes after 300 plain bytes, so the check for
  // escape-free text must scan past that point before choosing the plain copy.
  const std::string longText = std::string(300, 'k') + "<" + std::string(40, 'k');
  // Each text needs its own handling: the empty text, a quote, a backslash, HTML characters,
  // control characters, a lone 0xFF byte, the U+2028 separator and valid two-byte UTF-8.
  const std::string texts[] = {
      "",     "plain",           "quote\"in",   "back\\slash", "<tag>&amp", "ctl\x01\n\t",
      "\xff", "\xe2\x80\xa8sep", "caf\xc3\xa9", longText,
  };
  // A whole second, one nanosecond past a second, and 1.5 s before the epoch, so the session
  // path's date formatting meets each shape.
  const json::Time dates[] = {
      json::Time(std::chrono::seconds(1'767'323'045)),
      json::Time(std::chrono::nanoseconds(1'767'323'045'000'000'001)),
      json::Time(std::chrono::milliseconds(-1'500)),
  };
  encryptionSessionCache cache;
  std::map<std::string, encryptionSessionCacheEntry> expected;
  size_t n = 0;
  for (const std::string& t : texts) {
    // The index suffix keeps every id unique, even for the empty text, and n % 3 picks the date.
    const std::string id = t + "#" + std::to_string(n);
    encryptionSessionCacheEntry e(t, dates[n % 3], t);
    expected.emplace(id, e);
    cache.encryptionSessions.emplace(id, std::move(e));
    ++n;
  }
  FileStorage db(key_, dir_);
  ASSERT_TRUE(db.initialize().ok());
  ASSERT_TRUE(db.writeEncryptionSessions(cache).ok());
  ASSERT_TRUE(db.close().ok());
  // json::EncodeJson on a std::map of the same entries is the reference the session path must
  // equal, byte for byte.
  EXPECT_EQ(Clear(kEncryptionSessionsFile), json::EncodeJson(expected));

  // And an empty cache is an empty object.
  cache.encryptionSessions.clear();
  // A new storage on the same folder: the first one's close released the lock, so initialize takes
  // it again. With zero entries there is one empty part, which is skipped, leaving only the
  // braces.
  FileStorage again(key_, dir_);
  ASSERT_TRUE(again.initialize().ok());
  ASSERT_TRUE(again.writeEncryptionSessions(cache).ok());
  ASSERT_TRUE(again.close().ok());
  EXPECT_EQ(Clear(kEncryptionSessionsFile), "{}");
}

// A large cache is written in parts on several threads; the parts must join into the very
// bytes a single pass writes, whatever the ids: spread evenly, all in one part, some parts
// empty, and ids that sit exactly on the points where the parts are cut.
TEST_F(FileFormatTest, LargeCacheWrittenInPartsGivesTheGenericCodecBytes) {
  struct Case {
    const char* name;
    std::function<std::string(int)> id;
  };
  const auto hex = [](int i) {
    char buf[40];
    // The unsigned product wraps, which spreads the first two hex digits over their 256 values and
    // so over every part; the decimal tail keeps each id unique.
    std::snprintf(buf, sizeof buf, "%08x-9b4d-4e5f-a1b2-%012d",
                  static_cast<unsigned>(i) * 2654435761U, i);
    return std::string(buf);
  };
  const Case cases[] = {
      {"uuids spread over every part", hex},
      {"all in the last part", [](int i) { return "f" + std::to_string(i); }},
      {"first and last parts only", [](int i) { return (i % 2 ? "0" : "d") + std::to_string(i); }},
      {"ids on the cuts",
       [](int i) {
         // These ids equal a cut (08, 10, f8), sit just below one (07~, or 7 followed by byte
         // 0xFF) or just above one (080, f8~), plus the empty id. lower_bound must place each in
         // the part and position that a single pass gives.
         static const char* const edge[] = {"",  "07~", "08", "080",   "1",  "10",    "2",
                                            "4", "40",  "7",  "7\xff", "8",  "a",     "c0",
                                            "e", "f7",  "f8", "f8~",   "f~", "f8\xff"};
         constexpr int kEdges = sizeof edge / sizeof edge[0];
         // The first 20 ids are the bare edges; later ones repeat them with #i to stay distinct,
         // so i = 23 gives 080#23.
         return std::string(edge[i % kEdges]) + (i < kEdges ? "" : "#" + std::to_string(i));
       }},
  };
  const json::Time date(std::chrono::seconds(1'767'323'045));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encryptionSessionCache cache;
    std::map<std::string, encryptionSessionCacheEntry> expected;
    // 3000 entries reach the 2048 from which writeEncryptionSessions cuts the cache into 32 parts
    // written by helper threads.
    for (int i = 0; i < 3000; ++i) {
      // Every seventh entry gets a group containing a quote, so the parts mix escaped and plain
      // texts.
      encryptionSessionCacheEntry e("key" + std::to_string(i), date,
                                    i % 7 ? "" : "g\"" + std::to_string(i));
      expected.emplace(c.id(i), e);
      cache.encryptionSessions.emplace(c.id(i), std::move(e));
    }
    FileStorage db(key_, dir_);
    ASSERT_TRUE(db.initialize().ok());
    ASSERT_TRUE(db.writeEncryptionSessions(cache).ok());
    // The first save cut at the fixed hex cuts. This one cuts at the ids the first save recorded
    // and sizes its buffers from the first save's size; the file compared below is this save's.
    ASSERT_TRUE(db.writeEncryptionSessions(cache).ok());  // again, with a size hint
    ASSERT_TRUE(db.close().ok());
    EXPECT_EQ(Clear(kEncryptionSessionsFile), json::EncodeJson(expected));
  }
}

TEST_F(FileFormatTest, FilesWrittenWithRawPrimitivesLoad) {
  auto put = [&](std::string_view name, const std::string& json) {
    const Bytes enc = RawEncrypt(key64_, json);
    std::ofstream(dir_ + "/" + std::string(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(enc.data()), static_cast<long>(enc.size()));
  };
  const std::string sessionKey = utils::Base64Encode(Bytes(64, 0x42));
  // Keys in other letter cases, unknown members, nulls and time zones as other writers make.
  put(kCurrentDeviceFile, R"({"UserId":"u1","deviceId":"d1","signingPrivateKey":")" + kA +
                              R"(","encryptionPrivateKey":null,"oldSigningPrivateKeys":[")" + kB +
                              R"("],"oldEncryptionPrivateKeys":null,)"
                              R"("deviceExpires":"2026-01-02T05:04:05.25+02:00","extra":1})");
  put(kContactsFile,
      R"({"u2":{"id":"u2","isGroup":true,"sigchain":{"Blocks":null},"devices":null}})");
  put(kGroupsFile, R"({"g1":{"id":"g1","deviceId":"gd","currentKey":{"messageId":"m",)"
                   R"("encryptionPrivateKey":")" +
                       kA + R"("},"oldKeys":null,"members":[{"id":"u1","isAdmin":false}]}})");
  put(kConnectorsFile,
      R"({"EM/a@b.c":{"voxil_id":"u1","type":"EM","value":"A@b.c","id":"c1","state":"VO"}})");
  put(kEncryptionSessionsFile, R"({"s1":{"b64SerializedSymKey":")" + sessionKey +
                                   R"(","serializationDate":"2026-01-02T03:04:05.123456789Z",)"
                                   R"("accessViaGroup":"g1"}})");

  FileStorage db(key_, dir_);
  ASSERT_TRUE(db.initialize().ok());
  contactsStorage contacts;
  groupsStorage groups;
  connectorsStorage connectors;
  currentDeviceStorage current;
  encryptionSessionCache cache;
  ASSERT_TRUE(db.readCurrentDevice(current).ok());
  ASSERT_TRUE(db.readContacts(contacts).ok());
  ASSERT_TRUE(db.readGroups(groups).ok());
  ASSERT_TRUE(db.readConnectors(connectors).ok());
  ASSERT_TRUE(db.readEncryptionSessions(cache).ok());
  ASSERT_TRUE(db.close().ok());

  // The raw current-device file spelled UserId in another case, stored a null encryption key, had
  // an extra member and used a +02:00 offset. 05:04:05.25 at +02:00 must read as 03:04:05.25 UTC,
  // the 1'767'323'045'250 ms checked below.
  const auto d = current.get();
  EXPECT_EQ(d->UserId, "u1");
  EXPECT_EQ(d->SigningPrivateKey->ToB64(), kA);
  EXPECT_EQ(d->EncryptionPrivateKey, nullptr);
  ASSERT_EQ(d->OldSigningPrivateKeys.size(), 1u);
  EXPECT_EQ(*d->DeviceExpires, json::Time(std::chrono::milliseconds(1'767'323'045'250)));
  EXPECT_TRUE(contacts.get("u2")->IsGroup);
  EXPECT_TRUE(contacts.get("u2")->Devices.empty());
  EXPECT_FALSE(*groups.get("g1")->isAdmin("u1"));
  EXPECT_EQ((*connectors.getByValue("a@B.C", "EM"))->Value, "A@b.c");
  cache.setTTL(Duration(-1));
  auto hit = cache.get("s1");
  ASSERT_TRUE(hit.ok());
  ASSERT_TRUE(hit->has_value());
  // The base64 key text decodes back to the 64 bytes of 0x42 it was made from, and the nine-digit
  // date fraction checked next survives to the nanosecond.
  EXPECT_EQ((*hit)->Symkey->Encode(), SecureBytes(64, 0x42));
  EXPECT_EQ(cache.encryptionSessions.at("s1").SerializationDate,
            json::Time(std::chrono::nanoseconds(1'767'323'045'123'456'789)));
}

}  // namespace
}  // namespace voxil::sdk
