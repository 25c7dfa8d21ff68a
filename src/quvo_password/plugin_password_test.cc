/*
 * Tests the password plugin against a KeyStorageService fixture whose server records every request
 * and can inject faults. The tests check request bodies and headers, stored entries, and retrieval
 * of entries written by push or placed with PutEntry. They also check error kinds and texts, and
 * that the log holds no secret. Each fixture test builds plugins through Plugin(), which points
 * them at the service's base URL and collects their log lines in log_. Several tests end with
 * RequestCount() to prove that argument checks fail before any request is sent.
 */
#include "quvo_password/plugin_password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quvo_password/derive.h"
#include "stand_in/key_storage.h"
#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::quvo_password {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using voxil::symmetric_key::SymKey;
using voxil::testing::Fault;
using voxil::testing::KeyStorageService;

// The app id under which OnlyEntry and PutEntry look up and place entries.
constexpr std::string_view kApp = "app-1";

// Copies the characters of s as bytes, so identities can be written as text.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds a deterministic n-byte key whose byte i is (i*7+1) mod 256; for example byte 40 is 281
// mod 256 = 25. The default 64 is the length SymKey::Decode accepts, and other sizes feed the
// bad-length test.
Bytes RawKey(size_t n = 64) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

// Collects every log line into one string. The mutex is needed because lines arrive from several
// threads at once in the concurrent test.
class LogLines {
 public:
  Logger::Writer Writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      all_.append(line);
    };
  }
  // Returns a copy taken under the lock, so callers never race later writers.
  std::string All() const {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  mutable std::mutex mu_;
  std::string all_;
};

class PluginPasswordTest : public ::testing::Test {
 protected:
  PluginPassword Plugin(std::string appId = std::string(kApp)) {
    return PluginPassword(service_.BaseURL(), std::move(appId), log_.Writer());
  }
  // Counts every request the server received, on any path.
  size_t RequestCount() { return service_.server().Requests().size(); }
  // The single entry of `userId`: (secret, data_b64).
  std::pair<std::string, std::string> OnlyEntry(std::string_view userId) {
    auto entries = service_.EntriesOf(kApp, userId);
    EXPECT_EQ(entries.size(), 1u);
    // An empty pair on a missing entry lets the test go on and report the failed count instead of
    // indexing an empty list.
    return entries.empty() ? std::pair<std::string, std::string>{} : entries[0];
  }

  KeyStorageService service_;
  LogLines log_;
};

TEST_F(PluginPasswordTest, PasswordSaveSendsSortedEscapedBodyAndRoundTrips) {
  PluginPassword plugin = Plugin();
  const std::string user = "u<&>1";
  const Bytes identity = B("exported identity bytes");
  ASSERT_TRUE(plugin.SaveIdentityFromPassword(user, "hunter2", identity).ok());

  auto pushes = service_.server().RequestsTo("/push/");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].method, "POST");
  EXPECT_EQ(pushes[0].Header("X-VOXIL-APPID"), kApp);
  auto [secret, blob] = OnlyEntry(user);
  EXPECT_EQ(secret, deriveSecret(kApp, user, "hunter2")->view());
  EXPECT_EQ(pushes[0].body, R"({"app_id":"app-1","data_b64":")" + blob + R"(","secret":")" +
                                secret + R"(","user_id":"u\u003c\u0026\u003e1"})");
  // Salt, then the ciphertext of the identity.
  EXPECT_EQ(utils::Base64Decode(blob)->size(), kSaltLen + SymKey::CiphertextLen(identity.size()));

  auto back = plugin.RetrieveIdentityFromPassword(user, "hunter2");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, identity);
  // The search body is the push body without data_b64, in the same member order.
  auto searches = service_.server().RequestsTo("/search/");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].body,
            R"({"app_id":"app-1","secret":")" + secret + R"(","user_id":"u\u003c\u0026\u003e1"})");
}

TEST_F(PluginPasswordTest, OpensABlobMadeOutsideThisCode) {
  // Made with python3 (hashlib.scrypt, hmac) and the openssl command line: salt 00..1f, the
  // key from scrypt over "p\u00e2ss", IV 64..73, AES-256-CBC of the clear text with the key's
  // last 32 bytes, HMAC-SHA-256 of IV and ciphertext with its first 32, filed under the secret.
  const std::string secret =
      "8eeda96a57ccbfd2ec413c14e249adb822fd100de8f35f7c9136daddf04d8ddf"
      "a212943868d25c1dde31027a0b180ab200b3782fa5704f809275d504e8fc8e96";
  // The entry is placed straight into storage, so retrieval must open a blob this plugin never
  // wrote, with the salt at its front.
  service_.PutEntry(std::string(kApp), "kat-user", secret,
                    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9kZWZnaGlqa2xtbm9wcXJzxTUCBpSF5/Lu"
                    "ZowwoJx+zawLo4MLhCydmz7qPDHoe0fH0JiOLmkPcayZc/eVkncaM8pZW6cQs66qIlaZN89ojg==");
  PluginPassword plugin = Plugin();
  auto back = plugin.RetrieveIdentityFromPassword("kat-user", "p\xC3\xA2ss");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, B("identity made outside"));
}

TEST_F(PluginPasswordTest, SecondSaveKeepsTheSecretAndDrawsAFreshSalt) {
  PluginPassword plugin = Plugin();
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "pw", B("id")).ok());
  auto first = OnlyEntry("u");
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "pw", B("id")).ok());
  auto second = OnlyEntry("u");
  EXPECT_EQ(first.first, second.first);
  // The secret is 128 lowercase hex characters and is equal across both saves. The blobs differ
  // because each save draws a new salt.
  EXPECT_EQ(first.first.size(), 128u);
  EXPECT_EQ(first.first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.second, second.second);
}

TEST_F(PluginPasswordTest, NfkcEqualPasswordsOpenTheSameBackup) {
  PluginPassword plugin = Plugin();
  // "café" with a precomposed letter, then with "e" and a combining acute accent.
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "caf\xC3\xA9", B("identity")).ok());
  auto back = plugin.RetrieveIdentityFromPassword("u", "cafe\xCC\x81");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, B("identity"));
}

TEST_F(PluginPasswordTest, RawKeysRoundTripWithTheStorageKeySentAsSecret) {
  PluginPassword plugin = Plugin();
  const Bytes identity = B("raw identity");
  ASSERT_TRUE(plugin.SaveIdentityFromRawKeys("u", "my raw-key@1", RawKey(), identity).ok());
  auto [secret, blob] = OnlyEntry("u");
  // In raw-keys mode the storage key is filed verbatim as the secret, spaces included.
  EXPECT_EQ(secret, "my raw-key@1");
  // No salt in raw-keys mode.
  EXPECT_EQ(utils::Base64Decode(blob)->size(), SymKey::CiphertextLen(identity.size()));
  auto back = plugin.RetrieveIdentityFromRawKeys("u", "my raw-key@1", RawKey());
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, identity);
  // Another key reads the entry but cannot open it.
  Bytes other = RawKey();
  // Flipping one bit of byte 0 (1 becomes 0) keeps a valid 64-byte key. It therefore fails the MAC
  // check, not the length check.
  other[0] ^= 1;
  auto wrong = plugin.RetrieveIdentityFromRawKeys("u", "my raw-key@1", other);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "cannot decrypt returned value: macs do not match");
}

TEST(RawStorageKeyFormatTest, NeedsOneCharacterOfTheSetAnywhere) {
  // A 300-character key with only "k" in the set still passes, since length and the other
  // characters are never checked.
  const std::string longKey = std::string(150, '-') + "k" + std::string(149, ' ');
  struct Case {
    std::string key;
    bool ok;
  };
  // "\" (0x5C) lies inside "=" (0x3D) through "_" (0x5F), while "<" (0x3C) is just below that
  // range. The UTF-8 bytes of non-ASCII letters are above "z".
  const Case cases[] = {
      {"", false},
      {"----", false},
      {"   ", false},
      {"\xC3\xA9\xC3\xA8", false},  // letters outside ASCII
      {"!#$%&*(),;:<", false},      // ASCII outside the set ("<" is below "=")
      {"a", true},
      {" - 7 - ", true},
      {"\xC3\xA9x", true},
      {"=", true},
      {"_", true},
      {"\\", true},  // inside the range "=" through "_"
      {"+", true},
      {".", true},
      {"/", true},
      {longKey, true},
  };
  for (const Case& c : cases) {
    auto r = checkRawStorageKeyFormat(c.key);
    EXPECT_EQ(r.ok(), c.ok) << "'" << c.key << "'";
    if (!r.ok()) {
      EXPECT_TRUE(r.error().Is(ErrorInvalidRawStorageKeyFormat));
    }
  }
}

TEST_F(PluginPasswordTest, BadRawKeysFailBeforeAnyRequest) {
  PluginPassword plugin = Plugin();
  // Lengths just under, just over and zero are tried. The storage key "key" passes the format
  // check, so the failure comes from SymKey::Decode in both calls, before any search or push.
  for (size_t n : {63u, 65u, 0u}) {
    auto save = plugin.SaveIdentityFromRawKeys("u", "key", RawKey(n), B("id"));
    ASSERT_FALSE(save.ok());
    EXPECT_TRUE(save.error().Is(symmetric_key::ErrorDecodeInvalidLength)) << n;
    auto get = plugin.RetrieveIdentityFromRawKeys("u", "key", RawKey(n));
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(get.error().Text(), "can't decode SymKey, invalid length");
  }
  // A storage key with no character of the set fails before the encryption key is decoded; ""
  // fails the same way on retrieval.
  auto badKey = plugin.SaveIdentityFromRawKeys("u", "---", RawKey(), B("id"));
  ASSERT_FALSE(badKey.ok());
  EXPECT_EQ(badKey.error().Text(), "invalid rawStorageKey format");
  EXPECT_FALSE(plugin.RetrieveIdentityFromRawKeys("u", "", RawKey()).ok());
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(PluginPasswordTest, MissingEntryIsNotFoundOnlyInPasswordModeAndOnlyForTheExactBody) {
  PluginPassword plugin = Plugin();
  auto byPassword = plugin.RetrieveIdentityFromPassword("nobody", "pw");
  ASSERT_FALSE(byPassword.ok());
  EXPECT_TRUE(byPassword.error().Is(ErrorCannotFindIdentity));

  // Raw-keys mode returns the service's 404 itself, with its raw body, instead of
  // ErrorCannotFindIdentity.
  auto byRawKeys = plugin.RetrieveIdentityFromRawKeys("nobody", "key", RawKey());
  ASSERT_FALSE(byRawKeys.ok());
  const APIError* api = byRawKeys.error().AsAPIError();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 404);
  EXPECT_EQ(api->Raw, R"({"model":"StrictUser"})");

  // One added space makes the body differ byte for byte from the expected text, so this 404 is no
  // longer read as not found.
  service_.server().InjectFault("POST", "/search/",
                                Fault::Status(404, R"({"model": "StrictUser"})"));
  auto spaced = plugin.RetrieveIdentityFromPassword("nobody", "pw");
  ASSERT_FALSE(spaced.ok());
  ASSERT_NE(spaced.error().AsAPIError(), nullptr);
  EXPECT_EQ(spaced.error().AsAPIError()->Status, 404);
  EXPECT_FALSE(spaced.error().Is(ErrorCannotFindIdentity));
}

TEST_F(PluginPasswordTest, ChangePasswordMovesTheBackup) {
  PluginPassword plugin = Plugin();
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "old", B("identity")).ok());
  auto changed = plugin.ChangeIdentityPassword("u", "old", "new");
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  // The old entry still exists but holds an empty identity, which reads back as the not-found
  // error with its registered text.
  auto old = plugin.RetrieveIdentityFromPassword("u", "old");
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().Text(),
            "quvo password cannot find identity with this id/password combination");
  auto fresh = plugin.RetrieveIdentityFromPassword("u", "new");
  ASSERT_TRUE(fresh.ok()) << fresh.error().Text();
  EXPECT_EQ(*fresh, B("identity"));
}

TEST_F(PluginPasswordTest, ChangeChecksPasswordsInOrderBeforeAnyRequest) {
  PluginPassword plugin = Plugin();
  struct Case {
    std::string_view current, next;
    Error* want;
  };
  // Cases fail in check order: an empty current password wins over an empty new one. The last two
  // pairs differ in bytes but share an NFKC form; the final one pairs a single code point with the
  // letters "fi".
  const Case cases[] = {
      {"", "", &ErrorChangeIdentityNoPassword},
      {"a", "", &ErrorChangeIdentityNoNewPassword},
      {"same", "same", &ErrorChangeIdentitySamePassword},
      // Byte-different, one NFKC form: they derive one secret, so they are the same password.
      {"caf\xC3\xA9", "cafe\xCC\x81", &ErrorChangeIdentitySamePassword},
      {"\xEF\xAC\x81", "fi", &ErrorChangeIdentitySamePassword},
  };
  for (const Case& c : cases) {
    auto r = plugin.ChangeIdentityPassword("u", c.current, c.next);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(*c.want)) << r.error().Text();
  }
  // Every case failed on the passwords alone, before any derivation or request.
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(PluginPasswordTest, FailedPushDuringChangeLeavesTheCurrentEntry) {
  PluginPassword plugin = Plugin();
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "old", B("identity")).ok());
  // The change's first push, the save under "new", fails with 500, so the entry of "old" is never
  // overwritten and still opens.
  service_.server().InjectFault("POST", "/push/", Fault::Status(500, "{}"));
  auto changed = plugin.ChangeIdentityPassword("u", "old", "new");
  ASSERT_FALSE(changed.ok());
  ASSERT_NE(changed.error().AsAPIError(), nullptr);
  EXPECT_EQ(changed.error().AsAPIError()->Status, 500);
  auto back = plugin.RetrieveIdentityFromPassword("u", "old");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, B("identity"));

  // Every connection dropped (a client may retry once on a kept-alive connection).
  service_.server().InjectFault("POST", "/push/", Fault::DropConnection().Times(-1));
  auto dropped = plugin.SaveIdentityFromPassword("u", "other", B("x"));
  ASSERT_FALSE(dropped.ok());
  ASSERT_NE(dropped.error().AsAPIError(), nullptr);
  // When no attempt gets an answer, the error carries the network code instead of an HTTP status.
  EXPECT_EQ(dropped.error().AsAPIError()->Code, "NETWORK_ERROR");
}

TEST_F(PluginPasswordTest, UnreadableStoredBlobsFailWithTheirTexts) {
  PluginPassword plugin = Plugin();
  const std::string secret(deriveSecret(kApp, "u", "pw")->view());
  struct Case {
    std::string dataB64;
    std::string want;  // the error text, or a prefix of it
  };
  // Each case replaces the entry under the secret of "pw". The empty text decodes to zero bytes
  // and fails the salt-length check, 32 bytes leave an empty ciphertext, and 96 bytes give a
  // ciphertext whose MAC does not match. In "AAAA!AAA", the "!" at offset 4 is outside the base64
  // alphabet.
  const Case cases[] = {
      // Shorter than the salt: nothing beyond the 31 bytes may be read.
      {utils::Base64Encode(Bytes(31, 7)), "cannot decrypt returned value: "},
      {"", "cannot decrypt returned value: "},
      // The salt alone: no ciphertext.
      {utils::Base64Encode(Bytes(32, 7)), "cannot decrypt returned value: ciphertext is too short"},
      {utils::Base64Encode(Bytes(32 + 64, 7)), "cannot decrypt returned value: macs do not match"},
      {"AAAA!AAA", "cannot unb64 returned value: illegal base64 data at input byte 4"},
      {"AAAAAA", "cannot unb64 returned value: "},  // padding is required
  };
  for (const Case& c : cases) {
    service_.PutEntry(std::string(kApp), "u", secret, c.dataB64);
    auto r = plugin.RetrieveIdentityFromPassword("u", "pw");
    ASSERT_FALSE(r.ok()) << c.dataB64;
    EXPECT_THAT(r.error().Text(), StartsWith(c.want));
    EXPECT_EQ(r.error().AsVoxilError(), nullptr);  // plain errors, not registered names
  }
}

TEST_F(PluginPasswordTest, StoredBlobWrappedIntoLinesStillOpens) {
  PluginPassword plugin = Plugin();
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "pw", B("identity")).ok());
  auto [secret, blob] = OnlyEntry("u");
  std::string wrapped;
  // Breaks the stored blob every 40 characters with CRLF. DecodeBlob skips line ends, so retrieval
  // still opens it.
  for (size_t i = 0; i < blob.size(); i += 40) wrapped += blob.substr(i, 40) + "\r\n";
  service_.PutEntry(std::string(kApp), "u", secret, wrapped);
  auto back = plugin.RetrieveIdentityFromPassword("u", "pw");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, B("identity"));
}

TEST_F(PluginPasswordTest, EmptyIdentityIsSavedAndReadsAsNotFound) {
  PluginPassword plugin = Plugin();
  // An empty identity is accepted on save but reads back as not found in both modes, the same way
  // a retired entry does.
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "pw", {}).ok());
  auto r = plugin.RetrieveIdentityFromPassword("u", "pw");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorCannotFindIdentity));

  ASSERT_TRUE(plugin.SaveIdentityFromRawKeys("u", "key", RawKey(), {}).ok());
  auto raw = plugin.RetrieveIdentityFromRawKeys("u", "key", RawKey());
  ASSERT_FALSE(raw.ok());
  EXPECT_TRUE(raw.error().Is(ErrorCannotFindIdentity));
}

TEST_F(PluginPasswordTest, EmptyPasswordsFailBeforeAnyRequest) {
  PluginPassword plugin = Plugin();
  auto save = plugin.SaveIdentityFromPassword("u", "", B("id"));
  ASSERT_FALSE(save.ok());
  EXPECT_TRUE(save.error().Is(ErrorSaveIdentityPasswordNoPassword));
  auto get = plugin.RetrieveIdentityFromPassword("u", "");
  ASSERT_FALSE(get.ok());
  EXPECT_TRUE(get.error().Is(ErrorRetrieveIdentityPasswordNoPassword));
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(PluginPasswordTest, MalformedSearchAnswerFailsWithTheDecoderError) {
  PluginPassword plugin = Plugin();
  // A body that is not JSON fails in the decoder, so the error is not an APIError.
  service_.server().InjectFault("POST", "/search/", Fault::MalformedBody());
  auto r = plugin.RetrieveIdentityFromRawKeys("u", "key", RawKey());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().AsAPIError(), nullptr);
  // A data_b64 of the wrong JSON type fails decoding as well.
  service_.server().InjectFault("POST", "/search/", Fault::Status(200, R"({"data_b64":5})"));
  EXPECT_FALSE(plugin.RetrieveIdentityFromRawKeys("u", "key", RawKey()).ok());
}

TEST_F(PluginPasswordTest, ServiceUrlLosesOneTrailingSlash) {
  const std::string base = service_.BaseURL();
  // With or without one trailing slash, both saves reach /push/.
  for (const std::string& url : {base, base + "/"}) {
    PluginPassword plugin(url, std::string(kApp), log_.Writer());
    ASSERT_TRUE(plugin.SaveIdentityFromRawKeys("u", "key", RawKey(), B("id")).ok()) << url;
  }
  EXPECT_EQ(service_.server().RequestsTo("/push/").size(), 2u);
  // Of two slashes only one is dropped, so the save goes to //push/, which the server records and
  // the save fails.
  PluginPassword doubled(base + "//", std::string(kApp), log_.Writer());
  EXPECT_FALSE(doubled.SaveIdentityFromRawKeys("u", "key", RawKey(), B("id")).ok());
  EXPECT_EQ(service_.server().RequestsTo("//push/").size(), 1u);

  // No URL at all: the request goes to the path alone and the helper refuses to build it.
  PluginPassword nowhere("", std::string(kApp), log_.Writer());
  auto r = nowhere.SaveIdentityFromRawKeys("u", "key", RawKey(), B("id"));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().AsAPIError(), nullptr);
  EXPECT_EQ(r.error().AsAPIError()->Code, "REQUEST_ERROR");
}

TEST_F(PluginPasswordTest, ServiceRefusesRequestsWithoutAnApplication) {
  // The plugin does not reject an empty app id. The header is sent empty and the service answers
  // 400.
  PluginPassword plugin = Plugin("");
  auto r = plugin.SaveIdentityFromRawKeys("u", "key", RawKey(), B("id"));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().AsAPIError(), nullptr);
  EXPECT_EQ(r.error().AsAPIError()->Status, 400);
  auto pushes = service_.server().RequestsTo("/push/");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(pushes[0].HasHeader("X-VOXIL-APPID"));  // sent, empty
}

TEST_F(PluginPasswordTest, LogShowsTheExchangeButNoSecretBlobOrPassword) {
  PluginPassword plugin = Plugin();
  ASSERT_TRUE(plugin.SaveIdentityFromPassword("u", "pw-secret-text", B("identity")).ok());
  ASSERT_TRUE(plugin.RetrieveIdentityFromPassword("u", "pw-secret-text").ok());
  ASSERT_TRUE(plugin.SaveIdentityFromRawKeys("u", "raw-storage-key", RawKey(), B("id")).ok());
  ASSERT_TRUE(plugin.RetrieveIdentityFromRawKeys("u", "raw-storage-key", RawKey()).ok());
  const std::string log = log_.All();
  EXPECT_THAT(log, HasSubstr("API call: POST " + service_.BaseURL() + "/push/"));
  EXPECT_THAT(log, HasSubstr("quvoPasswordApiClient"));
  EXPECT_THAT(log, HasSubstr("Request body: "));
  // Neither the secret of any stored entry nor the first 24 characters of its blob may appear in
  // the log. The password and the raw storage key are checked as plain text below.
  for (const auto& [secret, blob] : service_.EntriesOf(kApp, "u")) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(log, Not(HasSubstr(blob.substr(0, 24))));
  }
  EXPECT_THAT(log, Not(HasSubstr("pw-secret-text")));
  EXPECT_THAT(log, Not(HasSubstr("raw-storage-key")));
}

TEST_F(PluginPasswordTest, ConcurrentSavesAndRetrievalsOnOnePlugin) {
  PluginPassword plugin = Plugin();
  std::vector<std::thread> threads;
  // The flags are int, not bool, because each thread writes its own element, and std::vector<bool>
  // would pack the flags into shared words.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own user, so the entries never collide and each save must round trip on
    // retrieval.
    threads.emplace_back([&, t] {
      const std::string user = "user-" + std::to_string(t);
      const Bytes identity = B("identity of " + user);
      if (!plugin.SaveIdentityFromPassword(user, "pw", identity).ok()) return;
      auto back = plugin.RetrieveIdentityFromPassword(user, "pw");
      ok[t] = back.ok() && *back == identity;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace voxil::quvo_password
