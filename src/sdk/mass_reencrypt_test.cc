#include "sdk/mass_reencrypt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/api_paging.h"
#include "sdk/errors.h"
#include "sdk/mass_reencrypt_test_support.h"
#include "sdk/search.h"
#include "sdk/tokens.h"
#include "stand_in/main_api.h"
#include "stand_in/main_api_test_util.h"
#include "utils/base64.h"
#include "utils/ids.h"
#include "utils/scoped_test_setting.h"

namespace voxil::sdk {
namespace {

using mass_reencrypt_test::Fixtures;
using std::chrono::milliseconds;

// Fixture keys: the first device signs with 0 and decrypts with 1 (5 is an older key of it);
// the second device uses 2 and 3; 4 is nobody's key.
constexpr size_t kFirstEncryption = 1;
constexpr size_t kOldEncryption = 5;
constexpr size_t kSecondEncryption = 3;
constexpr size_t kStranger = 4;

using testing::FixtureKeyHash;

class MassReencryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user = mass_reencrypt_test::NewUser(api, Fixtures(0, kFirstEncryption));
    ASSERT_TRUE(user);
  }

  // A session whose key only the first device holds (sealed for `sealFor` and labelled as
  // NewSession does); its key is kept to check the target's copy against.
  void AddSession(size_t sealFor = kFirstEncryption,
                  std::optional<std::string> label = std::nullopt, std::string token = "") {
    auto key = symmetric_key::SymKey::Generate();
    ASSERT_TRUE(key.ok());
    std::string id =
        mass_reencrypt_test::NewSession(*user, **key, testing::FixtureKey(sealFor)->Public().get(),
                                        std::move(label), std::move(token));
    ASSERT_FALSE(id.empty());
    sessions.emplace_back(id, *key);
  }
  void AddSessions(int n) {
    for (int i = 0; i < n; ++i) AddSession();
  }
  // Copies the first device cannot open: sealed for a stranger's key but labelled with the
  // first device's key hash.
  void AddUnopenableSessions(int n) {
    for (int i = 0; i < n; ++i) AddSession(kStranger, FixtureKeyHash(kFirstEncryption));
  }

  void AddSecondDevice(bool provisioned = true) {
    second = mass_reencrypt_test::AddDevice(*user, Fixtures(2, kSecondEncryption));
    ASSERT_FALSE(second.empty());
    if (provisioned) {
      ASSERT_TRUE(api.MarkProvisioned(second));
    }
  }

  void StartInstance() {
    state = mass_reencrypt_test::InstanceAsFirstDevice(api, *user);
    ASSERT_TRUE(state);
  }

  MassReencryptResult Run(const MassReencryptOptions& options) {
    return MassReencrypt(*state, second, options, sleeper);
  }

  MassReencryptResult RunWithoutRetries() {
    MassReencryptOptions options = kDefaultMassReencryptOptions;
    options.Retries = 0;
    return Run(options);
  }

  // One run without retries ends with an error, counts nothing and uploads nothing.
  void ExpectAFailureWithNothingUploaded() {
    MassReencryptResult r = RunWithoutRetries();
    EXPECT_FALSE(r.Status.ok());
    EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
    EXPECT_TRUE(api.Server().RequestsTo(UploadPath()).empty());
  }

  // The service answers every page of the listing with `page`: a run with retries ends with
  // `error` after one listing of `requests` pages, counting nothing, uploading nothing and
  // never pausing to run the listing again.
  void ExpectOneListingEndingWith(const std::string& page, const Error& error, size_t requests) {
    api.Server().InjectFault("GET", ListingPath(), testing::Fault::Status(200, page).Times(-1));
    MassReencryptOptions options = kDefaultMassReencryptOptions;
    ASSERT_GT(options.Retries, 0);
    MassReencryptResult r = Run(options);
    ASSERT_FALSE(r.Status.ok());
    EXPECT_TRUE(r.Status.error().Is(error)) << r.Status.error().Text();
    EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
    EXPECT_EQ(api.Server().RequestsTo(ListingPath()).size(), requests);
    EXPECT_TRUE(api.Server().RequestsTo(UploadPath()).empty());
    EXPECT_TRUE(pauses.empty());
  }

  // Every copy the second device holds on the service is labelled with its key's hash and
  // opens with its key to the session's key; returns how many there are.
  size_t CheckSecondDeviceCopies() {
    currentDevice phone;
    phone.EncryptionPrivateKey = testing::FixtureKey(kSecondEncryption);
    size_t held = 0;
    for (const auto& [id, key] : sessions) {
      auto m = api.Message(id);
      if (!m || m->copies.count(second) == 0) continue;
      ++held;
      tokenRetrieved copy{second, m->copies.at(second), FixtureKeyHash(kSecondEncryption)};
      auto opened = decryptMessageKey(copy, phone);
      EXPECT_TRUE(opened.ok()) << id << ": " << opened.error().Text();
      if (opened.ok()) {
        EXPECT_EQ((*opened)->Encode(), key->Encode()) << id;
      }
    }
    return held;
  }

  // The listings of the second device's missing keys, as "page:flag".
  std::vector<std::string> Listings() {
    std::vector<std::string> out;
    for (const auto& r : api.Server().RequestsTo(ListingPath())) {
      out.push_back(testing::QueryParam(r.query, "page").value_or("") + ":" +
                    testing::QueryParam(r.query, "error_if_not_provisioned").value_or(""));
    }
    return out;
  }
  std::string ListingPath() const {
    return "/api/device/" + second + "/missing_encrypted_message_keys/";
  }
  std::string UploadPath() const {
    return "/api/device/" + second + "/add_encrypted_message_keys/";
  }

  testing::MainApiService api{testing::kAppId};
  std::unique_ptr<mass_reencrypt_test::User> user;
  std::string second;
  std::shared_ptr<State> state;
  std::vector<std::pair<std::string, SymKeyPtr>> sessions;
  std::vector<Duration> pauses;
  Sleeper sleeper = [this](Duration d) { pauses.push_back(d); };
};

std::vector<std::string> Pages(int from, int to, const std::string& flag) {
  std::vector<std::string> out;
  for (int p = from; p <= to; ++p) out.push_back(std::to_string(p) + ":" + flag);
  return out;
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MassReencryptTest, TheNewDeviceOpensEveryCopyItReceives) {
  // Copies for the current key, for an older key of this device, and one without a label
  // (opened by trying every key).
  AddSessions(20);
  AddSession(kOldEncryption);
  AddSession(kOldEncryption, "");
  AddSession(kFirstEncryption, "");
  AddSecondDevice();
  StartInstance();
  currentDevice me = *state->storage.currentDevice.get();
  me.OldEncryptionPrivateKeys.push_back(testing::FixtureKey(kOldEncryption));
  state->storage.currentDevice.set(std::move(me));
  api.SetPageSize(7);

  MassReencryptOptions options = kDefaultMassReencryptOptions;
  options.RetrieveBatchSize = 10;
  MassReencryptResult r = Run(options);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{23, 0}));
  EXPECT_EQ(CheckSecondDeviceCopies(), sessions.size());
  // Batches of 10 in pages of 7: 14 copies, then the 9 left, which end the run.
  EXPECT_EQ(Listings(), Concat({Pages(1, 2, "true"), Pages(1, 2, "false")}));
  EXPECT_TRUE(pauses.empty());

  // Nothing is missing any more: one empty listing.
  r = Run(options);
  EXPECT_TRUE(r.Status.ok());
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
}

TEST_F(MassReencryptTest, EachBatchAsksForItsSizePlusTheFailuresSoFar) {
  AddUnopenableSessions(5);
  AddSessions(2000);
  AddSecondDevice();
  StartInstance();
  // Pages of 5 make the size each batch asks for visible in the pages it fetches.
  api.SetPageSize(5);

  MassReencryptResult r = Run(kDefaultMassReencryptOptions);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  // 1000 (5 fail), then 1005 asked for and got (5 fail again), then 1010 asked for and the
  // last 10 got, which ends the loop.
  EXPECT_EQ(Listings(),
            Concat({Pages(1, 200, "true"), Pages(1, 201, "false"), Pages(1, 2, "false")}));
  EXPECT_EQ(r.Counts, (MassReencryptCounts{2000, 15}));

  // A first batch of 999 (994 open, 5 fail) ends the loop at once.
  AddSessions(994);
  size_t before = Listings().size();
  r = Run(kDefaultMassReencryptOptions);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{994, 5}));
  EXPECT_EQ(Listings().size() - before, 200u);
  EXPECT_EQ(CheckSecondDeviceCopies(), sessions.size() - 5);
}

TEST_F(MassReencryptTest, WaitsForProvisioningOnlyInTheFirstBatchOfEachRun) {
  AddSessions(3);
  AddSecondDevice(/*provisioned=*/false);
  StartInstance();
  api.SetPageSize(2);
  MassReencryptOptions options = kDefaultMassReencryptOptions;
  options.RetrieveBatchSize = 2;
  // The device turns provisioned during the seventh pause.
  sleeper = [this](Duration d) {
    pauses.push_back(d);
    if (pauses.size() == 7) api.MarkProvisioned(second);
  };
  MassReencryptResult r = Run(options);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{3, 0}));
  EXPECT_EQ(pauses, (std::vector<Duration>{milliseconds(5), milliseconds(6), milliseconds(7),
                                           milliseconds(8), milliseconds(9), milliseconds(10),
                                           milliseconds(10)}));
  EXPECT_EQ(Listings(), Concat({std::vector<std::string>(8, "1:true"), Pages(1, 1, "false")}));
}

TEST_F(MassReencryptTest, ProvisioningWaitsEndWithTheServiceErrorAndRepeatPerRun) {
  AddSessions(1);
  AddSecondDevice(/*provisioned=*/false);
  StartInstance();
  MassReencryptOptions options = kDefaultMassReencryptOptions;
  options.Retries = 1;
  options.WaitProvisioningRetries = 3;
  MassReencryptResult r = Run(options);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_NE(r.Status.error().Text().find("DEVICE_NOT_PROVISIONED_YET"), std::string::npos)
      << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
  EXPECT_EQ(pauses, (std::vector<Duration>{milliseconds(5), milliseconds(6), milliseconds(7),
                                           milliseconds(3), milliseconds(5), milliseconds(6),
                                           milliseconds(7)}));
  EXPECT_EQ(Listings(), std::vector<std::string>(8, "1:true"));
  EXPECT_EQ(CheckSecondDeviceCopies(), 0u);

  // A caller who does not wait neither asks for the error nor pauses.
  pauses.clear();
  options.WaitProvisioning = false;
  r = Run(options);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{1, 0}));
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(Listings().back(), "1:false");
}

TEST_F(MassReencryptTest, RetriesRunTheBatchLoopAgainAfterAPause) {
  AddSessions(1);
  AddSecondDevice();
  StartInstance();
  struct Case {
    int64_t retries;
    size_t runs;
  };
  for (Case c : {Case{0, 1}, Case{3, 4}, Case{-1, 1}}) {
    SCOPED_TRACE(c.retries);
    pauses.clear();
    size_t before = Listings().size();
    api.Server().InjectFault("GET", ListingPath(),
                             testing::Fault::Status(500, R"({"error_code":"BOOM"})").Times(-1));
    MassReencryptOptions options = kDefaultMassReencryptOptions;
    options.Retries = c.retries;
    MassReencryptResult r = Run(options);
    api.Server().ClearFaults();
    ASSERT_FALSE(r.Status.ok());
    EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
    EXPECT_EQ(Listings().size() - before, c.runs);
    EXPECT_EQ(pauses, std::vector<Duration>(c.runs - 1, milliseconds(3)));
  }
}

TEST_F(MassReencryptTest, AnUploadFailureCountsItsChunkAsFailed) {
  AddSessions(350);
  AddSecondDevice();
  StartInstance();
  api.Server().InjectFault("POST", UploadPath(),
                           testing::Fault::Status(500, R"({"error_code":"BOOM"})").After(2));
  MassReencryptResult r = RunWithoutRetries();
  ASSERT_FALSE(r.Status.ok());
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 100}));
  // The two chunks before it were uploaded all the same, 100 copies each, in batch order.
  auto uploads = api.Server().RequestsTo(UploadPath());
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& u : uploads) {
    auto keys = nlohmann::json::parse(u.body)["keys"];
    EXPECT_EQ(keys.size(), 100u);
  }
  EXPECT_EQ(nlohmann::json::parse(uploads[0].body)["keys"][0]["message_id"], sessions[0].first);
  EXPECT_EQ(CheckSecondDeviceCopies(), 200u);

  // The next run picks up the rest, in chunks of at most 100.
  r = RunWithoutRetries();
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{150, 0}));
  uploads = api.Server().RequestsTo(UploadPath());
  ASSERT_EQ(uploads.size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(uploads[4].body)["keys"].size(), 50u);
  EXPECT_EQ(CheckSecondDeviceCopies(), 350u);
}

TEST_F(MassReencryptTest, CopiesTheServiceRefusesCountAsFailedAndTheRunEnds) {
  AddSessions(1000);
  AddSecondDevice();
  StartInstance();
  // This instance knows the second device's keys; then the device renews them, so every copy
  // made for the key it knows is refused.
  ASSERT_TRUE(searchHoldingInstanceLock(*state, user->id, false).ok());
  testing::RawClient phone(api.BaseURL());
  std::string challenge =
      phone.Raw("POST", "/api/user/create_challenge/", "{}").Json()["next_chall"];
  ASSERT_TRUE(
      mass_reencrypt_test::LogIn(phone, user->id, second, challenge, *testing::FixtureKey(2)));
  auto& renewal = user->chain.Advance(1).Renew(second, 6, 7);
  ASSERT_EQ(phone
                .Call("POST", "/api/device/" + second + "/renew/",
                      nlohmann::json{{"DeviceId", second},
                                     {"encryption_pub_key", testing::PublicB64(7)},
                                     {"signing_pub_key", testing::PublicB64(6)},
                                     {"transaction", testing::BlockJson(renewal)}})
                .status,
            200);

  MassReencryptResult r = Run(kDefaultMassReencryptOptions);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  // 1000 refused; the next batch asks for 2000, gets the same 1000 and ends the run.
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 2000}));
  EXPECT_EQ(Listings(), Concat({Pages(1, 10, "true"), Pages(1, 10, "false")}));
  EXPECT_EQ(CheckSecondDeviceCopies(), 0u);
}

// A suite named after the operation, in a namespace of its own so that it hides no call of
// the function.
namespace stores_nothing {
using MassReencrypt = MassReencryptTest;

// A service that answers uploads with success (both lists empty) but stores nothing lists the
// same copies again. The run ends at the first batch listing only copies it has had accepted:
// they count as failed, not as re-encrypted, and the error is not retried.
TEST_F(MassReencrypt, AServiceThatStoresNothingEndsTheRun) {
  AddSessions(3);
  AddSecondDevice();
  StartInstance();
  // Ten uploads are lost, then the service stores again: a run that did not end would count
  // the same three copies re-encrypted ten times over.
  api.AcceptUploadsWithoutStoring(10);
  MassReencryptOptions options = kDefaultMassReencryptOptions;  // with retries
  options.RetrieveBatchSize = 3;
  MassReencryptResult r = Run(options);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(r.Status.error().Is(ErrorMassReencryptCopiesListedAgain)) << r.Status.error().Text();
  EXPECT_EQ(r.Status.error().Text(), "the service keeps listing copies it accepted");
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 3}));
  EXPECT_EQ(Listings(), (std::vector<std::string>{"1:true", "1:false"}));
  EXPECT_EQ(api.Server().RequestsTo(UploadPath()).size(), 1u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(CheckSecondDeviceCopies(), 0u);

  // Only the first of three chunks is lost: the next batch lists its 100 copies alone, which
  // count as failed; the two chunks stored stay counted.
  AddSessions(247);
  api.AcceptUploadsWithoutStoring(1);
  options.RetrieveBatchSize = 250;
  r = Run(options);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(r.Status.error().Is(ErrorMassReencryptCopiesListedAgain)) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{150, 100}));
  EXPECT_EQ(api.Server().RequestsTo(UploadPath()).size(), 4u);
  EXPECT_EQ(CheckSecondDeviceCopies(), 150u);
  EXPECT_TRUE(pauses.empty());

  // A new run starts afresh: it uploads the copies the service now stores.
  r = Run(options);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{100, 0}));
  EXPECT_EQ(CheckSecondDeviceCopies(), 250u);
}

}  // namespace stores_nothing

// Each page is re-encrypted while the next is listed, but a listing that fails on a later
// page still ends the batch with nothing uploaded and nothing counted; the next run does it
// all.
TEST_F(MassReencryptTest, AListingThatFailsOnALaterPageUploadsNothing) {
  AddSessions(250);
  AddSecondDevice();
  StartInstance();
  api.SetPageSize(100);
  api.Server().InjectFault("GET", ListingPath(),
                           testing::Fault::Status(500, R"({"error_code":"BOOM"})").After(1));
  MassReencryptResult r = RunWithoutRetries();
  ASSERT_FALSE(r.Status.ok());
  EXPECT_NE(r.Status.error().Text().find("BOOM"), std::string::npos) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
  EXPECT_EQ(Listings(), (std::vector<std::string>{"1:true", "2:true"}));
  EXPECT_TRUE(api.Server().RequestsTo(UploadPath()).empty());

  api.Server().ClearFaults();
  r = RunWithoutRetries();
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{250, 0}));
  EXPECT_EQ(CheckSecondDeviceCopies(), 250u);
}

// The listing that passed its page bound is not run again either, whatever the retries.
TEST_F(MassReencryptTest, EndlessEmptyPagesEndTheListingWithAnError) {
  AddSessions(1);
  AddSecondDevice();
  StartInstance();
  ExpectOneListingEndingWith(R"({"nb_page":1000000000,"data":[]})", ErrorListingTooManyPages,
                             static_cast<size_t>(kMaxListingPages));
}

// Lowers the byte bound of every listing for the life of the guard.
using ScopedListingBodyBound = utils::ScopedTestSetting<size_t, SetListingBodyBoundForTesting>;

// A service that answers every page with one copy carrying a huge token (valid base64 that
// opens nothing) would keep the batch growing until it holds the size asked: the copies kept
// are bounded in bytes like every listing, the run ends on the page that passes the bound,
// nothing is uploaded, and a listing that passed its bound is not run again.
TEST_F(MassReencryptTest, AHugeBatchEndsTheRunAfterOneListing) {
  AddSecondDevice();
  StartInstance();
  constexpr size_t kBound = size_t{1} << 20;
  ScopedListingBodyBound lowered(kBound);
  const std::string page =
      R"({"nb_page":1000000000,"data":[{"message_id":")" + std::string(testing::kAppId) +
      R"(","token":")" + std::string(size_t{64} << 10, 'A') + R"(","created_for_key_hash":"x"}]})";
  const size_t pagesToPassTheBound = kBound / page.size() + 1;
  ASSERT_GT(pagesToPassTheBound, 2u);

  ExpectOneListingEndingWith(page, ErrorListingTooLarge, pagesToPassTheBound);
}

// `n` empty records: each decodes, every member missing, into a copy that opens nothing.
std::string EmptyRecords(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "{}" : ",{}";
  return out;
}

// A page of far more empty records than one answer may hold fails while it is decoded,
// before its records are built: the run ends with the decoding error (retried like any answer
// that does not decode) and uploads nothing, and the next run, against a service that
// behaves, re-encrypts what is missing.
TEST_F(MassReencryptTest, APageOverTheValueBudgetEndsTheRunWithNothingUploaded) {
  AddSessions(5);
  AddSecondDevice();
  StartInstance();
  json::ScopedValueBudgetForTesting lowered(1000);
  api.Server().InjectFault(
      "GET", ListingPath(),
      testing::Fault::Status(200, R"({"nb_page":1,"data":[)" + EmptyRecords(200'000) + "]}")
          .Times(-1));
  const MassReencryptOptions options = kDefaultMassReencryptOptions;
  MassReencryptResult r = Run(options);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_NE(r.Status.error().Text().find("more than 1000 values in one document"),
            std::string::npos)
      << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
  EXPECT_EQ(Listings(), std::vector<std::string>(options.Retries + 1, "1:true"));
  EXPECT_EQ(pauses.size(), static_cast<size_t>(options.Retries));
  EXPECT_TRUE(api.Server().RequestsTo(UploadPath()).empty());

  api.Server().ClearFaults();
  r = Run(options);
  ASSERT_TRUE(r.Status.ok()) << r.Status.error().Text();
  EXPECT_EQ(r.Counts, (MassReencryptCounts{5, 0}));
  EXPECT_EQ(CheckSecondDeviceCopies(), 5u);
}

// Pages that each stay within the budget but together pass it end the batch on the page that
// passes it, and the run with it: a listing that passed its value bound would pass it again.
TEST_F(MassReencryptTest, PagesTogetherOverTheValueBudgetEndTheRunAfterOneListing) {
  AddSecondDevice();
  StartInstance();
  json::ScopedValueBudgetForTesting lowered(500);
  // 203 values a page, 200 of them copies: the batch of 1000 is far from full on page 3.
  ExpectOneListingEndingWith(R"({"nb_page":1000000000,"data":[)" + EmptyRecords(200) + "]}",
                             ErrorListingTooManyValues, 3);
}

TEST_F(MassReencryptTest, ATokenThatIsNotBase64EndsTheBatchBeforeAnyUpload) {
  AddSessions(3);
  AddSession(kFirstEncryption, std::nullopt, "not*base64");
  AddSecondDevice();
  StartInstance();
  ExpectAFailureWithNothingUploaded();
}

// With a target key shorter than this device's, a copy can be too long to seal for it: the
// whole batch is then re-encrypted before anything goes out, and such a copy, even the last
// of several chunks, fails the batch with no upload at all.
TEST_F(MassReencryptTest, ACopyTooLongForTheTargetFailsTheBatchBeforeAnyUpload) {
  auto big = asymkey::Generate(2048);
  ASSERT_TRUE(big.ok());
  user = mass_reencrypt_test::NewUser(api, {testing::FixtureKey(0), *big});
  ASSERT_TRUE(user);
  auto key = symmetric_key::SymKey::Generate();
  ASSERT_TRUE(key.ok());
  for (int i = 0; i < 250; ++i) ASSERT_FALSE(mass_reencrypt_test::NewSession(*user, **key).empty());
  auto sealed = (*big)->Public()->Encrypt(Bytes(100, 0x5a));  // 100 clear bytes: too many
  ASSERT_TRUE(sealed.ok());
  ASSERT_FALSE(mass_reencrypt_test::NewSession(*user, **key, nullptr, std::nullopt,
                                               utils::Base64Encode(*sealed))
                   .empty());
  AddSecondDevice();
  StartInstance();
  ExpectAFailureWithNothingUploaded();
}

TEST_F(MassReencryptTest, RefusesTargetsThatAreNotActiveDevicesOfTheUser) {
  AddSecondDevice();
  auto other = mass_reencrypt_test::NewUser(api, Fixtures(6, 7));
  ASSERT_TRUE(other);
  std::string third = mass_reencrypt_test::AddDevice(*user, Fixtures(8, 9));
  ASSERT_FALSE(third.empty());
  ASSERT_TRUE(api.RevokeDevice(third));
  StartInstance();
  struct Case {
    std::string device;
    const Error* error;
  };
  for (const Case& c :
       {Case{"not-a-uuid", &ErrorInvalidDeviceId},
        Case{"00000000-0000-4000-8000-00000000dead", &ErrorUnknownDevice},
        Case{other->first, &ErrorUnknownDevice}, Case{third, &ErrorUnknownDevice}}) {
    SCOPED_TRACE(c.device);
    MassReencryptOptions options = kDefaultMassReencryptOptions;
    options.ForceLocalAccountUpdate = true;
    MassReencryptResult r = MassReencrypt(*state, c.device, options, sleeper);
    ASSERT_FALSE(r.Status.ok());
    EXPECT_TRUE(r.Status.error().Is(*c.error)) << r.Status.error().Text();
    EXPECT_EQ(r.Counts, (MassReencryptCounts{0, 0}));
  }
  EXPECT_TRUE(api.Server()
                  .RequestsTo("/api/device/" + other->first + "/missing_encrypted_message_keys/")
                  .empty());
  ASSERT_TRUE(state->Close().ok());
  MassReencryptResult closed = Run(kDefaultMassReencryptOptions);
  ASSERT_FALSE(closed.Status.ok());
  EXPECT_TRUE(closed.Status.error().Is(ErrorSdkClosed));
}

TEST_F(MassReencryptTest, CloseWaitsUntilARunHasEnded) {
  AddSessions(2);
  AddSecondDevice(/*provisioned=*/false);
  StartInstance();
  std::atomic<bool> closed{false};
  std::thread closer;
  sleeper = [&](Duration) {
    if (closer.joinable()) return;
    closer = std::thread([&] {
      EXPECT_TRUE(state->Close().ok());
      closed = true;
    });
    // The run is holding the instance: Close must still be waiting after a while.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(closed.load());
    api.MarkProvisioned(second);
  };
  MassReencryptResult r = Run(kDefaultMassReencryptOptions);
  EXPECT_TRUE(r.Status.ok());
  EXPECT_EQ(r.Counts, (MassReencryptCounts{2, 0}));
  ASSERT_TRUE(closer.joinable());
  closer.join();
  EXPECT_TRUE(closed.load());
}

TEST_F(MassReencryptTest, DevicesMissingKeysAsksOnlyWhenTheUserHasSeveralDevices) {
  AddSessions(3);
  StartInstance();
  auto alone = DevicesMissingKeys(*state, false);
  ASSERT_TRUE(alone.ok()) << alone.error().Text();
  EXPECT_TRUE(alone->empty());
  EXPECT_TRUE(api.Server().RequestsTo("/api/device/devices_missing_keys/").empty());

  AddSecondDevice();
  auto listed = DevicesMissingKeys(*state, /*forceLocalAccountUpdate=*/true);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  std::map<std::string, int64_t> counts;
  for (const auto& d : *listed) counts[d.DeviceId] = d.Count;
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{user->first, 0}, {second, 3}}));
}

// Without the service: the batch keeps its order whatever the number of workers, and the
// first bad token in batch order gives the error.
TEST(ReencryptMissingKeyBatch, KeepsTheBatchOrderOnAnyNumberOfWorkers) {
  currentDevice me;
  me.EncryptionPrivateKey = testing::FixtureKey(kFirstEncryption);
  KeysByHash keys = keysByHash(me);
  const asymkey::PublicKey& target = *testing::FixtureKey(kSecondEncryption)->Public();
  std::vector<missingMessageKey> batch;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    auto key = symmetric_key::SymKey::Generate();
    ASSERT_TRUE(key.ok());
    bool opens = i % 7 != 3;
    auto token =
        makeToken(**key, *testing::FixtureKey(opens ? kFirstEncryption : kStranger)->Public());
    ASSERT_TRUE(token.ok());
    std::string id = "m" + std::to_string(i);
    batch.push_back({id, *token, i % 2 == 0 ? FixtureKeyHash(kFirstEncryption) : ""});
    if (opens) expected.push_back(id);
  }
  for (unsigned workers : {1U, 4U, 0U}) {
    SCOPED_TRACE(workers);
    auto out = reencryptMissingKeyBatch(keys, batch, target, workers);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    EXPECT_EQ(out->failed, static_cast<int64_t>(batch.size() - expected.size()));
    std::vector<std::string> ids;
    for (const auto& k : out->keys) {
      ids.push_back(k.MessageId);
      EXPECT_EQ(k.CreatedForKeyHash, FixtureKeyHash(kSecondEncryption));
    }
    EXPECT_EQ(ids, expected);
  }

  std::vector<missingMessageKey> bad = batch;
  bad[30].Token = "!!!!";
  bad[12].Token = "A";  // a group cut short
  auto laterError = utils::Base64Decode(utils::S64toB64(bad[30].Token));
  auto firstError = utils::Base64Decode(utils::S64toB64(bad[12].Token));
  ASSERT_FALSE(laterError.ok());
  ASSERT_FALSE(firstError.ok());
  ASSERT_NE(laterError.error().Text(), firstError.error().Text());
  auto refused = reencryptMissingKeyBatch(keys, bad, target, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), firstError.error().Text());
}

}  // namespace
}  // namespace voxil::sdk
