// The paged listings of the main API client against a stand-in that serves numbered pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/api_client.h"
#include "sdk/api_test_support.h"
#include "sdk/errors.h"
#include "stand_in/server.h"

namespace voxil::sdk {
namespace {

using api_test::HandBlockJson;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using voxil::testing::Context;
using voxil::testing::RecordedRequest;
using voxil::testing::Response;

struct Page {
  int status = 200;
  std::string body;
};

// The client fixture supplies server_ and NewClient(); every helper here reads or changes the
// routes and recorded requests of that one server, which the tests share across their cases.
class ApiPagingTest : public ::testing::Test, protected api_test::ApiClientFixture {
 protected:
  // `path` answers the query's page=N with pages[N-1], and with 404 past the last one.
  void ServePages(const std::string& path, std::vector<Page> pages) {
    // The route captures `pages` by value, so the caller's vector may change or go away once the
    // route is set.
    server_.Route("GET", path, [pages](const RecordedRequest& req, Context&) {
      size_t at = req.query.find("page=");
      // stoul stops at the first non-digit, so "page=2&from=5" yields 2; a query without "page="
      // yields 0, which the next line answers with 404.
      size_t n = at == std::string::npos ? 0 : std::stoul(req.query.substr(at + 5));
      // Pages count from 1: a page number of 0 or past the last page gets 404 with the query as
      // detail, so a listing that asks for one page too many fails instead of quietly getting
      // data.
      if (n == 0 || n > pages.size()) return Response::Error(404, "NO_SUCH_PAGE", req.query);
      return Response::Json(pages[n - 1].status, pages[n - 1].body);
    });
  }

  // Besides returning each request's target in order, this checks that every paged GET went out
  // with no body and no Content-Length header.
  std::vector<std::string> Targets(const std::string& path) {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server_.RequestsTo(path)) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.HasHeader("Content-Length"));
      out.push_back(r.target);
    }
    return out;
  }
};

// A chain page: `count` is the members spelling the page count ("" for none).
std::string ChainPage(const std::string& count, std::vector<int> positions) {
  // The count members come first and take a comma only when present: ChainPage("", {0}) starts
  // {"status":"ok","Results":[, and ChainPage(R"("NbPage":3)", {0}) starts
  // {"NbPage":3,"status":...
  std::string out = "{" + count + (count.empty() ? "" : ",") + R"("status":"ok","Results":[)";
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i) out += ",";
    // Each entry's transaction is the block HandBlockJson builds for that position, which is what
    // Positions later reads back to check order.
    out += R"({"created":"2024-01-01T00:00:00Z","hash":"h","position":)" +
           std::to_string(positions[i]) + R"(,"transaction":)" + HandBlockJson(positions[i]) + "}";
  }
  return out + "]}";
}

std::vector<int64_t> Positions(const retrieveSigchainResponse& r) {
  std::vector<int64_t> out;
  // A null block is recorded as -1, so a missing transaction shows up as a mismatch instead of a
  // crash.
  for (const BlockPtr& b : r.Blocks) out.push_back(b ? b->Transaction.Position : -1);
  return out;
}

// Each case serves more pages than it expects fetched, so a stop must come from the page count and
// never from a 404: "three pages announced" serves four and wants three requests; in "a later,
// smaller count", page 2's NbPage of 2 becomes the bound and page 3 is never asked for, though
// page 1 announced 5.
TEST_F(ApiPagingTest, ThePageCountOfEachPageBoundsTheListing) {
  struct Case {
    std::string name;
    std::vector<Page> pages;
    size_t fetched;
    std::vector<int64_t> positions;
  };
  const std::vector<Case> cases = {
      {"three pages announced",
       {{200, ChainPage(R"("NbPage":3)", {0, 1})},
        {200, ChainPage(R"("NbPage":3)", {2})},
        {200, ChainPage(R"("NbPage":3)", {3})},
        {200, ChainPage(R"("NbPage":3)", {4})}},
       3,
       {0, 1, 2, 3}},
      {"the count in any letter case",
       {{200, ChainPage(R"("nbpage":2)", {0})}, {200, ChainPage(R"("NBPAGE":2)", {1})}},
       2,
       {0, 1}},
      {"no count: one page", {{200, ChainPage("", {0})}, {200, ChainPage("", {1})}}, 1, {0}},
      {"nb_page is not the count",
       {{200, ChainPage(R"("nb_page":3)", {0})}, {200, ChainPage(R"("nb_page":3)", {1})}},
       1,
       {0}},
      {"a later, smaller count ends the listing",
       {{200, ChainPage(R"("NbPage":5)", {0})},
        {200, ChainPage(R"("NbPage":2)", {1})},
        {200, ChainPage(R"("NbPage":5)", {2})}},
       2,
       {0, 1}},
      {"an empty chain", {{200, R"({"NbPage":1,"Results":[]})"}}, 1, {}},
  };
  dravnApiClient client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same client serves every case; clearing the recorded requests keeps Targets to this
    // case's fetches.
    server_.ClearRequests();
    ServePages("/api/sigchain/u1/", c.pages);
    auto r = client.retrieveSigchain({"u1", 0});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_THAT(Positions(*r), ElementsAreArray(c.positions));
    std::vector<std::string> expected;
    // With FromTransaction 0 the query holds only the page number, so targets run page=1 up to
    // page=fetched.
    for (size_t p = 1; p <= c.fetched; ++p)
      expected.push_back("/api/sigchain/u1/?page=" + std::to_string(p));
    EXPECT_THAT(Targets("/api/sigchain/u1/"), ElementsAreArray(expected));
  }
}

// A non-zero start position goes into the query after the page number, as "&from=5", on the second
// page as well as the first.
TEST_F(ApiPagingTest, TheStartPositionGoesWithEveryPage) {
  ServePages("/api/sigchain/u1/",
             {{200, ChainPage(R"("NbPage":2)", {5})}, {200, ChainPage(R"("NbPage":2)", {6})}});
  dravnApiClient client = NewClient();
  auto r = client.retrieveSigchain({"u1", 5});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_THAT(Positions(*r), ElementsAre(5, 6));
  EXPECT_THAT(Targets("/api/sigchain/u1/"),
              ElementsAre("/api/sigchain/u1/?page=1&from=5", "/api/sigchain/u1/?page=2&from=5"));
}

// The second page fails either as a 500 with an error body, which surfaces as an APIError, or as a
// 200 whose Results is an object, a decoding failure that is not an APIError.
TEST_F(ApiPagingTest, AFailingPageDropsEverythingCollected) {
  struct Case {
    std::string name;
    Page second;
    bool apiError;
  };
  const std::vector<Case> cases = {
      {"a service error", {500, R"({"error_code":"BOOM","error_id":"e","detail":"d"})"}, true},
      {"a page of the wrong shape", {200, R"({"NbPage":3,"Results":{},"data":{}})"}, false},
  };
  dravnApiClient client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    ServePages(
        "/api/sigchain/u1/",
        {{200, ChainPage(R"("NbPage":3)", {0})}, c.second, {200, ChainPage(R"("NbPage":3)", {2})}});
    auto chain = client.retrieveSigchain({"u1", 0});
    // Either failure fails the whole listing: page 1's entries are not returned.
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error().AsAPIError() != nullptr, c.apiError) << chain.error().Text();
    // Only two requests: the third page is never fetched once the second fails.
    EXPECT_EQ(server_.RequestsTo("/api/sigchain/u1/").size(), 2u);

    // The same failing second page ends the group member, group device and missing-key listings
    // too; the missing keys spell their count "nb_page" and their list "data".
    ServePages("/api/group/g1/members/",
               {{200, R"({"NbPage":3,"results":[{"id":"u1"}]})"}, c.second});
    EXPECT_FALSE(client.listGroupMembers({"g1"}).ok());
    ServePages("/api/group/g1/groupdevices/",
               {{200, R"({"NbPage":3,"results":[{"message_id":"m1"}]})"}, c.second});
    EXPECT_FALSE(client.listGroupDevices({"g1", ""}).ok());
    ServePages("/api/device/d1/missing_encrypted_message_keys/",
               {{200, R"({"nb_page":3,"data":[{"message_id":"m1"}]})"}, c.second});
    EXPECT_FALSE(client.missingMessageKeys({"d1", 100, false}).ok());
  }
}

// The device pages spell the count "nbPage" and "NbPage" and the list "results" and "Results", and
// still give m1, m2, m3 in order, with after_message=m0 carried on both pages.
TEST_F(ApiPagingTest, GroupListingsPageTheSameWay) {
  ServePages(
      "/api/group/g1/groupdevices/",
      {{200, R"({"nbPage":2,"status":"ok","results":[{"message_id":"m1"},{"message_id":"m2"}]})"},
       {200, R"({"NbPage":2,"Results":[{"message_id":"m3","created":"2024-01-01T00:00:00Z"}]})"}});
  ServePages("/api/group/g1/members/",
             {{200, R"({"NbPage":2,"results":[{"id":"u1","is_admin":true}]})"},
              {200, R"({"NbPage":2,"results":[{"id":"u2","display_name":"Bo"}]})"}});
  dravnApiClient client = NewClient();

  auto devices = client.listGroupDevices({"g1", "m0"});
  ASSERT_TRUE(devices.ok()) << devices.error().Text();
  std::vector<std::string> ids;
  for (const groupDeviceKey& k : devices->DeviceKeys) ids.push_back(k.MessageId);
  EXPECT_THAT(ids, ElementsAre("m1", "m2", "m3"));
  EXPECT_THAT(Targets("/api/group/g1/groupdevices/"),
              ElementsAre("/api/group/g1/groupdevices/?page=1&after_message=m0",
                          "/api/group/g1/groupdevices/?page=2&after_message=m0"));

  auto members = client.listGroupMembers({"g1"});
  ASSERT_TRUE(members.ok()) << members.error().Text();
  ASSERT_EQ(members->GroupMember.size(), 2u);
  EXPECT_EQ(members->GroupMember[0].Id, "u1");
  EXPECT_TRUE(members->GroupMember[0].IsAdmin);
  EXPECT_EQ(members->GroupMember[1].DisplayName, "Bo");
  EXPECT_THAT(Targets("/api/group/g1/members/"),
              ElementsAre("/api/group/g1/members/?page=1", "/api/group/g1/members/?page=2"));
}

// A page of `n` missing keys, counted on from `first`, with `count` spelling the page count.
std::string MissingPage(const std::string& count, int first, int n) {
  // Unlike ChainPage, the count is always followed by a comma, so `count` must not be empty; ids
  // run "m" + (first + i), so pages starting at p * 400 give one unbroken run m0, m1, ...
  std::string out = "{" + count + R"(,"data":[)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"message_id":"m)" + std::to_string(first + i) + R"(","token":"t"})";
  }
  return out + "]}";
}

// Five pages of 400 keys each. With a maximum of 1000, pages 1 and 2 hold 800, page 3 brings 1200
// and fetching stops at three; with 401, page 2 brings 800 and stops there. A maximum of 0 or
// below fetches page 1 only, as does a count spelled "NbPage", which this listing does not read.
TEST_F(ApiPagingTest, MissingKeysStopAtTheirCountOrOnceEnoughAreCollected) {
  struct Case {
    std::string name;
    std::string count;
    int64_t maxResults;
    bool errorIfNotProvisioned;
    size_t fetched;
  };
  const std::vector<Case> cases = {
      {"enough after three pages of 400", R"("nb_page":5)", 1000, true, 3},
      {"one page announced", R"("nb_page":1)", 1000, false, 1},
      {"the count in another letter case", R"("NB_PAGE":2)", 1000, false, 2},
      {"NbPage is not this listing's count", R"("NbPage":5)", 1000, false, 1},
      {"no maximum fetches one page", R"("nb_page":5)", 0, false, 1},
      {"a negative maximum fetches one page", R"("nb_page":5)", -3, false, 1},
      {"the last page comes back whole", R"("nb_page":5)", 401, false, 2},
  };
  std::vector<Page> pages;
  // Only the statuses are set here; each case fills in its own bodies.
  for (int p = 0; p < 5; ++p) pages.push_back({200, ""});
  dravnApiClient client = NewClient();
  const std::string path = "/api/device/d1/missing_encrypted_message_keys/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    for (int p = 0; p < 5; ++p) pages[p].body = MissingPage(c.count, p * 400, 400);
    ServePages(path, pages);
    auto r = client.missingMessageKeys({"d1", c.maxResults, c.errorIfNotProvisioned});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // Every key of every fetched page is kept (1200 for a maximum of 1000), none trimmed to the
    // maximum.
    ASSERT_EQ(r->MissingMessageKey.size(), 400 * c.fetched);
    for (size_t i = 0; i < r->MissingMessageKey.size(); ++i)
      ASSERT_EQ(r->MissingMessageKey[i].MessageId, "m" + std::to_string(i));
    std::vector<std::string> expected;
    for (size_t p = 1; p <= c.fetched; ++p) {
      // error_if_not_provisioned goes on every page as "true" or "false"; the maximum itself never
      // appears in the query.
      expected.push_back(path + "?page=" + std::to_string(p) + "&error_if_not_provisioned=" +
                         (c.errorIfNotProvisioned ? "true" : "false"));
    }
    EXPECT_THAT(Targets(path), ElementsAreArray(expected));
  }
}

// Adds a route that serves one body for any number of pages, for the tests of the listing bounds.
class ApiPaging : public ApiPagingTest {
 protected:
  // `path` answers every page up to `last` with `body` (whatever page count it announces),
  // and 404 after it: a listing that is not bounded ends there with that error, instead of
  // running for ever.
  void ServeUpTo(const std::string& path, int64_t last, std::string body) {
    server_.Route("GET", path,
                  [last, body = std::move(body)](const RecordedRequest& req, Context&) {
                    size_t at = req.query.find("page=");
                    // Parsed the same way as in ServePages; page numbers below 1 or above `last`
                    // get 404.
                    int64_t n = at == std::string::npos ? 0 : std::stoll(req.query.substr(at + 5));
                    if (n < 1 || n > last) return Response::Error(404, "NO_SUCH_PAGE", req.query);
                    return Response::Json(200, body);
                  });
  }
};

// `count` members, then a padding member that brings the body to exactly `size` bytes.
std::string PaddedPage(const std::string& count, size_t size) {
  // Two bytes are left for the closing quote and brace, so the result is exactly `size` bytes;
  // `size` must exceed the prefix's length plus 2.
  std::string out = "{" + count + R"(,"pad":")";
  out.append(size - out.size() - 2, 'p');
  return out + "\"}";
}

// A service that announces a billion pages never ends a listing by itself: the library
// stops after a bounded number of pages, or of bytes, and returns nothing it collected.
TEST_F(ApiPaging, EndlessPagesEndWithAnError) {
  dravnApiClient client = NewClient();
  const std::string chain = "/api/sigchain/u1/";
  // Serving one page past kMaxListingPages means no 404 can end the listing first: it must fail
  // with TooManyPages after exactly 10,000 requests, the last for page=10000.
  ServeUpTo(chain, kMaxListingPages + 1, ChainPage(R"("NbPage":1000000000)", {0, 1}));
  auto endless = client.retrieveSigchain({"u1", 0});
  ASSERT_FALSE(endless.ok());
  EXPECT_TRUE(endless.error().Is(ErrorListingTooManyPages)) << endless.error().Text();
  EXPECT_EQ(server_.RequestsTo(chain).size(), static_cast<size_t>(kMaxListingPages));
  EXPECT_EQ(server_.RequestsTo(chain).back().target,
            chain + "?page=" + std::to_string(kMaxListingPages));

  // Bodies of 16 MiB: sixteen of them are the most a listing may bring.
  constexpr size_t kPage = size_t{16} << 20;
  // 256 MiB / 16 MiB = 16 whole pages, so sixteen pages reach the byte bound exactly.
  static_assert(kMaxListingBodyBytes % kPage == 0);
  constexpr int64_t kPagesAtTheBound = kMaxListingBodyBytes / kPage;
  server_.ClearRequests();
  // Sixteen pages of exactly 16 MiB, announcing 16 pages, total the bound itself; the bound is
  // passed only when exceeded, so this listing succeeds.
  ServeUpTo(chain, kPagesAtTheBound,
            PaddedPage(R"("NbPage":)" + std::to_string(kPagesAtTheBound), kPage));
  auto atTheBound = client.retrieveSigchain({"u1", 0});
  ASSERT_TRUE(atTheBound.ok()) << atTheBound.error().Text();
  EXPECT_EQ(server_.RequestsTo(chain).size(), static_cast<size_t>(kPagesAtTheBound));

  // One byte more ends a listing with an error, on the page that passes the bound: the
  // chain, and the missing keys, whose listing also ends early once enough keys are
  // collected. (The group listings go through the same loop and page fetch.)
  const std::string missing = "/api/device/d1/missing_encrypted_message_keys/";
  // At 16 MiB + 1 per page, sixteen pages total 256 MiB + 16 bytes, so the sixteenth fails with
  // TooLarge and the seventeenth is never requested.
  ServeUpTo(chain, kPagesAtTheBound + 1, PaddedPage(R"("NbPage":1000000000)", kPage + 1));
  ServeUpTo(missing, kPagesAtTheBound + 1, PaddedPage(R"("nb_page":1000000000)", kPage + 1));
  server_.ClearRequests();
  auto chainOver = client.retrieveSigchain({"u1", 0});
  ASSERT_FALSE(chainOver.ok());
  EXPECT_TRUE(chainOver.error().Is(ErrorListingTooLarge)) << chainOver.error().Text();
  // These pages hold no "data", so no keys are ever collected and the large maximum never ends the
  // listing before the byte bound does.
  auto missingOver = client.missingMessageKeys({"d1", 1'000'000, false});
  ASSERT_FALSE(missingOver.ok());
  EXPECT_TRUE(missingOver.error().Is(ErrorListingTooLarge)) << missingOver.error().Text();
  for (const std::string& path : {chain, missing}) {
    EXPECT_EQ(server_.RequestsTo(path).size(), static_cast<size_t>(kPagesAtTheBound)) << path;
  }
}

// Pages that each stay within the value budget of one answer but together pass it end a
// listing on the page that passes it: a few hundred pages of empty records would otherwise
// collect far more records than their bytes suggest.
TEST_F(ApiPaging, PagesTogetherPastTheValueBudgetEndWithAnError) {
  dravnApiClient client = NewClient();
  constexpr size_t kBudget = 1000;
  // Within this scope one answer's value budget is 1000, and ListingValueBound() follows it.
  json::ScopedValueBudgetForTesting lowered(kBudget);
  // 4 values of the page itself and 300 of padding: the fourth page passes the budget.
  std::string pad = R"(,"pad":[0)";
  for (int i = 1; i < 300; ++i) pad += ",0";
  pad += "]}";
  constexpr size_t kPageValues = 304;
  // At 304 values a page, three pages make 912, within the budget, and four make 1216, past it.
  static_assert(3 * kPageValues <= kBudget && 4 * kPageValues > kBudget);

  const std::string chain = "/api/sigchain/u1/";
  const std::string missing = "/api/device/d1/missing_encrypted_message_keys/";
  // Each page is only a few hundred bytes, so the byte bound stays far off and only the value
  // bound can end the listing.
  ServeUpTo(chain, 100, R"({"NbPage":1000000000,"Results":[])" + pad);
  ServeUpTo(missing, 100, R"({"nb_page":1000000000,"data":[])" + pad);
  auto chainOver = client.retrieveSigchain({"u1", 0});
  ASSERT_FALSE(chainOver.ok());
  EXPECT_TRUE(chainOver.error().Is(ErrorListingTooManyValues)) << chainOver.error().Text();
  auto missingOver = client.missingMessageKeys({"d1", 1'000'000, false});
  ASSERT_FALSE(missingOver.ok());
  EXPECT_TRUE(missingOver.error().Is(ErrorListingTooManyValues)) << missingOver.error().Text();
  for (const std::string& path : {chain, missing}) {
    // Four requests each: the fourth page passes the value budget and the fifth is never fetched.
    EXPECT_EQ(server_.RequestsTo(path).size(), 4u) << path;
  }
}

}  // namespace
}  // namespace voxil::sdk
