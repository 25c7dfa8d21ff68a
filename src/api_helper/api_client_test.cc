/*
 * Drives ApiClient::MakeRequest end to end against a local test server whose routes the fixture
 * sets and whose faults each test injects: the server's recorded requests show which methods,
 * headers and bodies left the client, and the returned Result shows how each answer or failure
 * maps onto an APIError. Every client of the fixture comes from NewApiClient with a trailing "/"
 * on the base URL, so the tests also rely on that slash being dropped. The cases cover session and
 * CSRF capture, redirects across and within an origin, proxy variables, log redaction, shared
 * connections and one client used by many threads.
 */
#include "api_helper/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_helper/test_support.h"
#include "stand_in/proxy.h"
#include "stand_in/server.h"

namespace voxil::api_helper {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using voxil::testing::Access;
using voxil::testing::ClosedPort;
using voxil::testing::Context;
using voxil::testing::Fault;
using voxil::testing::ForwardProxy;
using voxil::testing::RecordedRequest;
using voxil::testing::Response;
using voxil::testing::Server;
using voxil::testing::Session;

// Gives a sentinel with status -1 for a success or for a failure that carries no APIError, so
// field checks fail with a readable value instead of dereferencing null; a test that expects an
// error but gets a success sees Status -1 and Code "<no APIError>".
const APIError& AsAPIError(const Result<Bytes>& r) {
  // Static so the returned reference stays valid after the call, like the reference into the
  // Result in the other branch.
  static const APIError kNone{-1, "<no APIError>", "", "", ""};
  if (r.ok() || r.error().AsAPIError() == nullptr) return kNone;
  return *r.error().AsAPIError();
}

// Reads the body through value() with no check, so callers assert ok() first.
std::string Text(const Result<Bytes>& r) { return std::string(AsText(r.value())); }

// Each test gets its own proxy environment scope, server and log capture; members are built in
// declaration order, so the proxy scope is set first and undone last, around the server and the
// log.
class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() {
    // Creates a server session for "user-1" and puts it on the answer; the tests read its id and
    // token back from the client after this call, which shows the client takes them from the
    // answer headers.
    server_.Route("POST", "/login", [](const RecordedRequest&, Context& ctx) {
      Session s = ctx.server.Sessions().Create("user-1");
      return Response::Json(200, R"({"status":"ok"})").WithSession(s);
    });
    server_.Route("GET", "/api/ping", [](const RecordedRequest&, Context&) {
      return Response::Json(200, R"({"status":"pong"})");
    });
    // Echoes the request body as the answer, so tests can compare what was sent with what came
    // back: the 2 MiB body, the redirected bodies and the log lines for both directions.
    server_.Route("POST", "/api/echo", [](const RecordedRequest& req, Context&) {
      return Response::Json(200, req.body);
    });
    // Access::kSession makes the server refuse a request without a valid session with 403
    // "NOT_AUTHENTICATED", so the handler reads ctx.session only once access has passed.
    server_.Route(
        "POST", "/api/protected",
        [](const RecordedRequest&, Context& ctx) {
          return Response::Json(200, R"({"user":")" + ctx.session->userId + R"("})");
        },
        Access::kSession);
  }

  // The default extra header "X-VOXIL-APP-ID: app-1" is the one later tests follow through
  // redirects and proxies; the appended "/" is removed by NewApiClient, so "/api/ping" joins to a
  // single slash.
  ApiClient Client(std::vector<Header> extra = {{"X-VOXIL-APP-ID", "app-1"}}) {
    return NewApiClient(server_.BaseURL() + "/", std::move(extra), log_.MakeLogger());
  }

  ScopedProxyEnv env_;
  Server server_;
  LogCapture log_;
};

TEST_F(ApiClientTest, HeadersGoOutInOrderWithTheSessionOnceKnown) {
  // A second "Accept" among the extra headers shows the client adds it after its own and does not
  // merge the two.
  ApiClient client = Client({{"X-VOXIL-APP-ID", "app-1"}, {"Accept", "text/plain"}});
  ASSERT_TRUE(client.MakeRequest("POST", "/login", AsBytes("{}"), 200).ok());
  const std::string sessionId = client.SessionId();
  const std::string csrf = client.CSRFToken();
  ASSERT_FALSE(sessionId.empty());
  ASSERT_FALSE(csrf.empty());
  ASSERT_TRUE(
      client.MakeRequest("POST", "/api/echo", AsBytes(R"({"a":1})"), 200, {{"X-Call", "c1"}}).ok());

  // Two requests: the login with no session yet and the echo sent after the login stored one.
  std::vector<RecordedRequest> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first request of a new client carries no session.
  EXPECT_FALSE(reqs[0].HasHeader("X-HDR-Session-Id"));
  EXPECT_FALSE(reqs[0].HasHeader("X-CSRFToken"));

  const RecordedRequest& r = reqs[1];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/echo");
  EXPECT_EQ(r.body, R"({"a":1})");
  // Order on the wire: Host, the helper's own Accept and Content-Type, the extra headers in
  // construction order, the per-call headers, the session id and CSRF token, X-HDR-Method, then
  // Content-Length; "7" is the byte length of {"a":1}.
  EXPECT_THAT(r.HeaderNames(),
              ElementsAre("Host", "Accept", "Content-Type", "X-VOXIL-APP-ID", "Accept", "X-Call",
                          "X-HDR-Session-Id", "X-CSRFToken", "X-HDR-Method", "Content-Length"));
  EXPECT_THAT(r.HeaderValues("Accept"), ElementsAre("application/json", "text/plain"));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("X-VOXIL-APP-ID"), "app-1");
  EXPECT_EQ(r.Header("X-Call"), "c1");
  EXPECT_EQ(r.Header("X-HDR-Session-Id"), sessionId);
  EXPECT_EQ(r.Header("X-CSRFToken"), csrf);
  EXPECT_EQ(r.Header("X-HDR-Method"), "HDR");
  EXPECT_EQ(r.Header("Content-Length"), "7");
}

// A request with no body still names JSON as its type, but announces no length and sends nothing.
TEST_F(ApiClientTest, RequestWithoutBodyStillNamesJsonAndSendsNoBody) {
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Text(r), R"({"status":"pong"})");
  RecordedRequest req = server_.Requests().at(0);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_FALSE(req.HasHeader("Content-Length"));
  EXPECT_FALSE(req.HasHeader("Expect"));
  EXPECT_EQ(req.body, "");
}

TEST_F(ApiClientTest, LargeBodyGoesWithoutExpectContinue) {
  ApiClient client = Client();
  // Two quotes around 2 * 1024 * 1024 "x" make 2,097,154 bytes of valid JSON, which the echo route
  // returns whole.
  std::string big = "\"" + std::string(2 * 1024 * 1024, 'x') + "\"";
  Result<Bytes> r = client.MakeRequest("POST", "/api/echo", AsBytes(big), 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->size(), big.size());
  RecordedRequest req = server_.Requests().at(0);
  EXPECT_FALSE(req.HasHeader("Expect"));
  EXPECT_EQ(req.body, big);
}

// An empty header value is sent with its name and not dropped; this header name is not one of the
// session headers the client manages.
TEST_F(ApiClientTest, EmptyHeaderValueReachesTheServer) {
  ApiClient client = Client();
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200, {{"X-VOXIL-SESSION", ""}}).ok());
  RecordedRequest req = server_.Requests().at(0);
  ASSERT_TRUE(req.HasHeader("X-VOXIL-SESSION"));
  EXPECT_EQ(req.Header("X-VOXIL-SESSION"), "");
}

TEST_F(ApiClientTest, ExpectedStatusWithEmptyBodyReturnsEmptyBody) {
  // Replaces the ping route's answer with status 204 and an empty body; with 204 expected, the
  // result is ok and its body empty rather than an error.
  server_.InjectFault("GET", "/api/ping", Fault::Status(204, ""));
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, 204);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->empty());
}

// Only one trailing "/" is removed: "//" keeps one, and an empty base stays empty.
TEST_F(ApiClientTest, BaseURLLosesOneTrailingSlash) {
  Logger logger = log_.MakeLogger();
  EXPECT_EQ(NewApiClient("https://a.example/", {}, logger).ApiURL(), "https://a.example");
  EXPECT_EQ(NewApiClient("https://a.example//", {}, logger).ApiURL(), "https://a.example/");
  EXPECT_EQ(NewApiClient("https://a.example", {}, logger).ApiURL(), "https://a.example");
  EXPECT_EQ(NewApiClient("", {}, logger).ApiURL(), "");

  // Base and path are joined as they are: a doubled slash reaches the server.
  ApiClient doubled = NewApiClient(server_.BaseURL() + "//", {}, logger);
  (void)doubled.MakeRequest("GET", "/api/ping", {}, 200);
  // Base and path are joined as they are, so the target starts with two slashes.
  EXPECT_EQ(server_.Requests().at(0).target, "//api/ping");
}

// Each case answers with a status other than the expected one, so every result is an APIError
// carrying that status and the whole body as Raw.
TEST_F(ApiClientTest, UnexpectedStatusesBecomeAPIErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int64_t expected;
    std::string code, id, details;
    std::string rendering;
  };
  const std::string full = R"({"error_code":"NOT_FOUND","error_id":"e-1","detail":"no user"})";
  // Id and Details are kept only when "error_code" is a non-empty string: the "empty error_code"
  // case carries "detail":"d" yet its Details stay empty. The text leaves out empty id and
  // details, and leaves out "raw" when the body is empty, as in the 500 case.
  const std::vector<Case> cases = {
      {"full error body", 404, full, 200, "NOT_FOUND", "e-1", "no user",
       "API Error: status: 404; code: NOT_FOUND; id: e-1; details: no user; raw: " + full},
      {"201 where 200 expected", 201, R"({"id":"x"})", 200, "UNKNOWN", "", "",
       R"(API Error: status: 201; code: UNKNOWN; raw: {"id":"x"})"},
      {"200 where 201 expected", 200, "{}", 201, "UNKNOWN", "", "",
       "API Error: status: 200; code: UNKNOWN; raw: {}"},
      {"empty body", 500, "", 200, "UNKNOWN", "", "", "API Error: status: 500; code: UNKNOWN"},
      {"empty error_code", 400, R"({"error_code":"","detail":"d"})", 200, "UNKNOWN", "", "",
       R"(API Error: status: 400; code: UNKNOWN; raw: {"error_code":"","detail":"d"})"},
      {"not JSON", 502, "<html>bad gateway</html>", 200, "UNKNOWN", "", "",
       "API Error: status: 502; code: UNKNOWN; raw: <html>bad gateway</html>"},
      {"JSON array", 400, "[1,2]", 200, "UNKNOWN", "", "",
       "API Error: status: 400; code: UNKNOWN; raw: [1,2]"},
      {"code of the wrong type", 400, R"({"error_code":7})", 200, "UNKNOWN", "", "",
       R"(API Error: status: 400; code: UNKNOWN; raw: {"error_code":7})"},
  };
  ApiClient client = Client();
  // One client serves every case, so each fault is injected just before its own request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.InjectFault("GET", "/api/ping", Fault::Status(c.status, c.body));
    Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, c.expected);
    ASSERT_FALSE(r.ok());
    const APIError& e = AsAPIError(r);
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Id, c.id);
    EXPECT_EQ(e.Details, c.details);
    EXPECT_EQ(e.Raw, c.body);
    EXPECT_EQ(r.error().Text(), c.rendering);
    // Returned as it is: no frame recorded here.
    EXPECT_TRUE(r.error().Frames().empty());
  }
}

// The refusal carries a new CSRF token but no session header: only the header that is present
// replaces its value.
TEST_F(ApiClientTest, SessionIsTakenFromAnErrorAnswerToo) {
  ApiClient client = Client();
  client.SetSessionId("old-session");
  client.SetCSRFToken("old-token");
  // The injected 403 replaces the echo route's answer, and the client's session is sent but not
  // checked here.
  Fault f = Fault::NotAuthenticated();
  f.answer.WithHeader("X-HDR-CSRF-Token", "new-token");
  server_.InjectFault("POST", "/api/echo", f);
  Result<Bytes> r = client.MakeRequest("POST", "/api/echo", AsBytes("{}"), 200);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(Error(APIError{403, "NOT_AUTHENTICATED", "", "", ""})));
  EXPECT_EQ(client.CSRFToken(), "new-token");
  EXPECT_EQ(client.SessionId(), "old-session");  // no session header: kept as it was
  EXPECT_THAT(log_.All(), HasSubstr("New CSRF token set"));
}

// Without a session the protected route refuses with 403 and an error id; after /login the same
// client is served as "user-1".
TEST_F(ApiClientTest, ProtectedRouteRefusesWithoutSessionAndServesWithIt) {
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("POST", "/api/protected", AsBytes("{}"), 200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(AsAPIError(r).Status, 403);
  EXPECT_EQ(AsAPIError(r).Code, "NOT_AUTHENTICATED");
  EXPECT_FALSE(AsAPIError(r).Id.empty());

  ASSERT_TRUE(client.MakeRequest("POST", "/login", AsBytes("{}"), 200).ok());
  EXPECT_TRUE(client.HasSession());
  r = client.MakeRequest("POST", "/api/protected", AsBytes("{}"), 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Text(r), R"({"user":"user-1"})");

  // An expired session is refused again; a forgotten one is not sent.
  server_.Sessions().ExpireAll();
  // After the server expires every session the client still sends its stored id and is refused
  // again; only ClearSession stops it being sent.
  EXPECT_EQ(AsAPIError(client.MakeRequest("POST", "/api/protected", AsBytes("{}"), 200)).Code,
            "NOT_AUTHENTICATED");
  client.ClearSession();
  EXPECT_FALSE(client.HasSession());
  (void)client.MakeRequest("POST", "/api/protected", AsBytes("{}"), 200);
  EXPECT_FALSE(server_.Requests().back().HasHeader("X-HDR-Session-Id"));
}

// The answer headers carry a new session and token, but the body never arrives whole, so the read
// fails with status 0 and no raw body, and both stored values stay as they were.
TEST_F(ApiClientTest, CutBodyFailsToReadAndChangesNoSession) {
  ApiClient client = Client();
  client.SetSessionId("kept-session");
  client.SetCSRFToken("kept-token");
  Response head = Response::Json(200, R"({"status":)");
  head.WithHeader("X-HDR-Session-Id", "cut-session").WithHeader("X-HDR-CSRF-Token", "cut-token");
  server_.InjectFault("GET", "/api/ping", Fault::CutBody(head, 100));
  Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, 200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(AsAPIError(r).Status, 0);
  EXPECT_EQ(AsAPIError(r).Code, "RESPONSE_READER_ERROR");
  EXPECT_FALSE(AsAPIError(r).Details.empty());
  EXPECT_TRUE(AsAPIError(r).Raw.empty());
  EXPECT_EQ(client.SessionId(), "kept-session");
  EXPECT_EQ(client.CSRFToken(), "kept-token");
}

// A refused connection gives status 0, "NETWORK_ERROR", and details that name the port tried.
TEST_F(ApiClientTest, NoAnswerIsANetworkError) {
  ClosedPort closed;
  ApiClient refused =
      NewApiClient("http://127.0.0.1:" + std::to_string(closed.Port()), {}, log_.MakeLogger());
  Result<Bytes> r = refused.MakeRequest("GET", "/api/ping", {}, 200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(AsAPIError(r).Status, 0);
  EXPECT_EQ(AsAPIError(r).Code, "NETWORK_ERROR");
  EXPECT_THAT(AsAPIError(r).Details, HasSubstr(std::to_string(closed.Port())));

  // A connection closed without an answer. libcurl retries once on a fresh connection when a
  // reused one dies, so the fault stays for every attempt.
  ApiClient client = Client();
  server_.InjectFault("POST", "/api/echo", Fault::DropConnection().Times(-1));
  r = client.MakeRequest("POST", "/api/echo", AsBytes("{}"), 200);
  EXPECT_EQ(AsAPIError(r).Code, "NETWORK_ERROR");
}

// Each case fails while the request is built: status 0, "REQUEST_ERROR", and details starting with
// the given text. The URL in the text is base and path already joined, as in "not a url/x"; port
// 99999 is out of range, and a CR LF inside a header value is refused instead of being sent as a
// second header.
TEST_F(ApiClientTest, RequestThatCannotBeBuiltIsARequestError) {
  struct Case {
    std::string base, method, path;
    std::vector<Header> headers;
    std::string details;  // the start of the failure's text
  };
  const std::string ok = server_.BaseURL();
  const std::vector<Case> cases = {
      {ok, "GE T", "/api/ping", {}, "invalid method \"GE T\""},
      {ok, "", "/api/ping", {}, "invalid method \"\""},
      {ok, "GET\r\n", "/api/ping", {}, "invalid method"},
      {"http://bad host", "GET", "/", {}, "parse \"http://bad host/\""},
      {ok, "GET", "/api/ping x", {}, "parse \"" + ok + "/api/ping x\""},
      {"ftp://127.0.0.1", "GET", "/x", {}, "unsupported protocol scheme \"ftp\""},
      {"not a url", "GET", "/x", {}, "parse \"not a url/x\""},
      {"http://127.0.0.1:99999", "GET", "/x", {}, "parse \"http://127.0.0.1:99999/x\""},
      {ok, "GET", "/api/ping", {{"X-Bad", "a\r\nX-In: 1"}}, "invalid header field value for"},
      {ok, "GET", "/api/ping", {{"Bad Name", "v"}}, "invalid header field name \"Bad Name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.method + " " + c.path);
    ApiClient client = NewApiClient(c.base, {}, log_.MakeLogger());
    Result<Bytes> r = client.MakeRequest(c.method, c.path, {}, 200, c.headers);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(AsAPIError(r).Status, 0);
    EXPECT_EQ(AsAPIError(r).Code, "REQUEST_ERROR");
    EXPECT_THAT(AsAPIError(r).Details, ::testing::StartsWith(c.details));
  }
  // None of the cases reached the server.
  EXPECT_TRUE(server_.Requests().empty());
}

// BaseURL("localhost") names the same server under another host name, and so another origin. The
// 307 keeps the method and the body, but the session, the CSRF token and the per-call "X-Call" are
// dropped; the extra header and X-HDR-Method still go.
TEST_F(ApiClientTest, RedirectToAnotherHostDropsTheSession) {
  const std::string otherHost = server_.BaseURL("localhost");
  server_.Route("POST", "/api/away", [otherHost](const RecordedRequest&, Context&) {
    return Response::Json(307, "").WithHeader("Location", otherHost + "/api/echo");
  });
  server_.Route("POST", "/api/here", [](const RecordedRequest&, Context&) {
    return Response::Json(308, "").WithHeader("Location", "/api/echo");
  });
  ApiClient client = Client();
  client.SetSessionId("sid");
  client.SetCSRFToken("tok");

  Result<Bytes> r =
      client.MakeRequest("POST", "/api/away", AsBytes(R"({"b":2})"), 200, {{"X-Call", "c"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Text(r), R"({"b":2})");
  RecordedRequest moved = server_.RequestsTo("/api/echo").at(0);
  EXPECT_THAT(moved.Header("Host"), HasSubstr("localhost"));
  EXPECT_FALSE(moved.HasHeader("X-HDR-Session-Id"));
  EXPECT_FALSE(moved.HasHeader("X-CSRFToken"));
  EXPECT_FALSE(moved.HasHeader("X-Call"));
  EXPECT_EQ(moved.Header("X-VOXIL-APP-ID"), "app-1");
  EXPECT_EQ(moved.Header("X-HDR-Method"), "HDR");

  // On the same origin everything follows, and 308 keeps the method and the body.
  ASSERT_TRUE(
      client.MakeRequest("POST", "/api/here", AsBytes(R"({"c":3})"), 200, {{"X-Call", "c"}}).ok());
  RecordedRequest same = server_.RequestsTo("/api/echo").at(1);
  EXPECT_EQ(same.method, "POST");
  EXPECT_EQ(same.body, R"({"c":3})");
  EXPECT_EQ(same.Header("X-HDR-Session-Id"), "sid");
  EXPECT_EQ(same.Header("X-CSRFToken"), "tok");
  EXPECT_EQ(same.Header("X-Call"), "c");
}

// A 303 is followed as GET without the body, even though the first request was a POST with one.
TEST_F(ApiClientTest, SeeOtherTurnsIntoGetWithoutBody) {
  server_.Route("POST", "/api/created", [](const RecordedRequest&, Context&) {
    return Response::Json(303, "").WithHeader("Location", "/api/ping");
  });
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("POST", "/api/created", AsBytes("{\"x\":1}"), 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  RecordedRequest followed = server_.RequestsTo("/api/ping").at(0);
  EXPECT_EQ(followed.method, "GET");
  EXPECT_EQ(followed.body, "");
}

// A redirect to itself is followed ten times before the client stops: 11 requests in all, then
// "NETWORK_ERROR". A redirect to an ftp URL is refused the same way.
TEST_F(ApiClientTest, RedirectsStopAfterTenAndOnlyFollowHttp) {
  server_.Route("GET", "/loop", [](const RecordedRequest&, Context&) {
    return Response::Json(302, "").WithHeader("Location", "/loop");
  });
  server_.Route("GET", "/ftp", [](const RecordedRequest&, Context&) {
    return Response::Json(302, "").WithHeader("Location", "ftp://127.0.0.1/file");
  });
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("GET", "/loop", {}, 200);
  EXPECT_EQ(AsAPIError(r).Code, "NETWORK_ERROR");
  EXPECT_THAT(AsAPIError(r).Details, HasSubstr("stopped after 10 redirects"));
  EXPECT_EQ(server_.RequestsTo("/loop").size(), 11u);

  r = client.MakeRequest("GET", "/ftp", {}, 200);
  EXPECT_EQ(AsAPIError(r).Code, "NETWORK_ERROR");

  // A redirect without a Location is an answer like any other.
  server_.InjectFault("GET", "/api/ping", Fault::Status(302, ""));
  // With no Location to follow, the 302 is the answer, and it becomes an APIError because 200 was
  // expected.
  EXPECT_EQ(AsAPIError(client.MakeRequest("GET", "/api/ping", {}, 200)).Status, 302);
}

// The upper-case variable sends the request through the proxy, whose target is the full absolute
// URL; the proxy forwards it, so the server still records exactly one request.
TEST_F(ApiClientTest, UpperCaseProxyVariableIsHonoured) {
  ForwardProxy proxy;
  env_.Set("HTTP_PROXY", proxy.URL());
  env_.Set("NO_PROXY", "");  // libcurl bypasses no host by default; nothing is excluded
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Text(r), R"({"status":"pong"})");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, server_.BaseURL() + "/api/ping");
  EXPECT_EQ(proxy.Requests()[0].Header("X-VOXIL-APP-ID"), "app-1");
  EXPECT_EQ(server_.Requests().size(), 1u);

  // NO_PROXY naming the host sends the request directly.
  env_.Set("NO_PROXY", "127.0.0.1");
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests().size(), 2u);

  // https goes through HTTPS_PROXY as a tunnel; a refused tunnel is no answer at all.
  env_.Set("NO_PROXY", "");
  env_.Set("HTTPS_PROXY", proxy.URL());
  ApiClient secure =
      NewApiClient("https://127.0.0.1:" + std::to_string(server_.Port()), {}, log_.MakeLogger());
  // The https client opens a CONNECT tunnel through HTTPS_PROXY; the proxy records it, and the
  // result is a network failure with no answer status.
  Result<Bytes> r2 = secure.MakeRequest("GET", "/api/ping", {}, 200);
  EXPECT_EQ(AsAPIError(r2).Code, "NETWORK_ERROR");
  ASSERT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(proxy.Requests()[1].method, "CONNECT");
  EXPECT_EQ(proxy.Requests()[1].target, "127.0.0.1:" + std::to_string(server_.Port()));
}

// The lower-case spelling works alone, with no NO_PROXY set.
TEST_F(ApiClientTest, LowerCaseProxyVariableIsHonouredToo) {
  ForwardProxy proxy;
  env_.Set("http_proxy", proxy.URL());
  ApiClient client = Client();
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// Logging redacts the values under "secret", "jwt" and "data_b64" at any depth, in requests and
// answers alike, keeps other fields such as "user_id", and logs a body that is not JSON only by
// its length: "plain text" is 10 bytes.
TEST_F(ApiClientTest, LogsTheExchangeWithoutSecrets) {
  server_.Route("POST", "/api/secret", [](const RecordedRequest&, Context& ctx) {
    Session s = ctx.server.Sessions().Create("u");
    return Response::Json(200, R"({"data_b64":"BLOB-SECRET","status":"ok"})").WithSession(s);
  });
  ApiClient client = Client();
  std::string body = R"({"secret":"DERIVED-SECRET","user_id":"user-7","nested":[{"jwt":"JWT-X"}]})";
  ASSERT_TRUE(client.MakeRequest("POST", "/api/secret", AsBytes(body), 200).ok());
  ASSERT_TRUE(client.MakeRequest("POST", "/api/echo", AsBytes("plain text"), 200).ok());

  const std::string log = log_.All();
  EXPECT_THAT(log, HasSubstr("API call: POST " + server_.BaseURL() + "/api/secret"));
  EXPECT_THAT(log, HasSubstr("Received response, status code: 200"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(Request body: {"secret":"[REDACTED]","user_id":"user-7","nested":[{"jwt":"[REDACTED]"}]})"));
  EXPECT_THAT(log, HasSubstr(R"(Response body: {"data_b64":"[REDACTED]","status":"ok"})"));
  EXPECT_THAT(log, HasSubstr("Request body: [non-JSON body, 10 bytes]"));
  EXPECT_THAT(log, HasSubstr("component=testApiClient"));
  // The stored session id and token must not show in the log either, though they travel in headers
  // of both requests.
  for (const std::string& secret :
       {std::string("DERIVED-SECRET"), std::string("BLOB-SECRET"), std::string("JWT-X"),
        std::string("plain text"), client.SessionId(), client.CSRFToken()}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

// At debug level the call line is logged, but no body line at all: the word "body" never appears.
TEST_F(ApiClientTest, BodiesAreNotLoggedBelowTrace) {
  LogCapture debugLog;
  ApiClient client = NewApiClient(server_.BaseURL(), {}, debugLog.MakeLogger(LogLevel::kDebug));
  ASSERT_TRUE(client.MakeRequest("POST", "/api/echo", AsBytes(R"({"a":1})"), 200).ok());
  EXPECT_THAT(debugLog.All(), HasSubstr("API call: POST"));
  EXPECT_THAT(debugLog.All(), Not(HasSubstr("body")));
}

// Two clients, three requests, all on the server's first connection: clients built without their
// own HTTP client share the process-wide one and its pool.
TEST_F(ApiClientTest, ClientsOfTheProcessShareConnections) {
  ApiClient first = Client();
  ApiClient second = Client();
  ASSERT_TRUE(first.MakeRequest("GET", "/api/ping", {}, 200).ok());
  ASSERT_TRUE(second.MakeRequest("POST", "/api/echo", AsBytes("{}"), 200).ok());
  ASSERT_TRUE(first.MakeRequest("GET", "/api/ping", {}, 200).ok());
  for (const RecordedRequest& r : server_.Requests()) EXPECT_EQ(r.connection, 1);
}

// The origin of the last URL is remembered per thread: alternating services must still reach
// each its own, and a bad URL behind a remembered origin is still refused.
TEST_F(ApiClientTest, AlternatingServicesEachGetTheirOwnRequests) {
  Server other;
  other.Route("GET", "/api/ping", [](const RecordedRequest&, Context&) {
    return Response::Json(200, R"({"status":"other"})");
  });
  ApiClient first = Client();
  ApiClient second = NewApiClient(other.BaseURL(), {}, log_.MakeLogger());
  for (int i = 0; i < 3; ++i) {
    Result<Bytes> a = first.MakeRequest("GET", "/api/ping", {}, 200);
    Result<Bytes> b = second.MakeRequest("GET", "/api/ping", {}, 200);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(Text(a), R"({"status":"pong"})");
    EXPECT_EQ(Text(b), R"({"status":"other"})");
  }
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(other.Requests().size(), 3u);

  // A DEL character in the path is refused while the request is built, even after this origin was
  // used just before.
  Result<Bytes> bad = first.MakeRequest("GET", "/api/ping\x7f", {}, 200);
  EXPECT_EQ(AsAPIError(bad).Code, "REQUEST_ERROR");
  // Appending "0" to the base URL changes the port, so the request cannot reach server_; its count
  // stays at three.
  ApiClient otherPort = NewApiClient(server_.BaseURL() + "0", {}, log_.MakeLogger());
  EXPECT_FALSE(otherPort.MakeRequest("GET", "/api/ping", {}, 200).ok());
  EXPECT_EQ(server_.Requests().size(), 3u);
}

// A 300 ms delay before the answer is waited for and not treated as a failure.
TEST_F(ApiClientTest, SlowAnswerIsAwaited) {
  server_.InjectFault("GET", "/api/ping", Fault::Delay(std::chrono::milliseconds(300)));
  ApiClient client = Client();
  EXPECT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
}

// Several threads share one client while every answer hands out a new session: each request
// sends an id and a token that one answer issued together, never a mix of two answers.
TEST_F(ApiClientTest, ThreadsShareOneClient) {
  std::mutex mu;
  std::map<std::string, std::string> issued;  // session id -> its token
  server_.Route("POST", "/api/rotate", [&](const RecordedRequest&, Context& ctx) {
    Session s = ctx.server.Sessions().Create("u");
    std::lock_guard lock(mu);
    issued[s.id] = s.csrfToken;
    return Response::Json(200, "{}").WithSession(s);
  });
  ApiClient client = Client();
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!client.MakeRequest("POST", "/api/rotate", AsBytes("{}"), 200).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // A request without a session header was sent before any answer had stored one; each other
  // request must carry a token that matches its id in the map.
  std::vector<RecordedRequest> reqs = server_.RequestsTo("/api/rotate");
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kThreads * kEach));
  std::lock_guard lock(mu);
  for (const RecordedRequest& r : reqs) {
    if (!r.HasHeader("X-HDR-Session-Id")) continue;
    auto it = issued.find(r.Header("X-HDR-Session-Id"));
    ASSERT_NE(it, issued.end());
    EXPECT_EQ(r.Header("X-CSRFToken"), it->second);
  }
  // After all threads finish, the client holds a pair that one answer issued together, not an id
  // from one answer and a token from another.
  EXPECT_EQ(issued.count(client.SessionId()), 1u);
  EXPECT_EQ(issued[client.SessionId()], client.CSRFToken());
}

}  // namespace
}  // namespace voxil::api_helper
