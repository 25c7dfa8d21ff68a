// Answers that a service, or someone in its place, may send to hurt the caller: the request
// helper must return an error (or its normal result) and leave the process and the pool of
// connections as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api_helper/api_client.h"
#include "api_helper/test_support.h"
#include "stand_in/server.h"

namespace voxil::api_helper {
namespace {

using ::testing::HasSubstr;
using voxil::testing::Context;
using voxil::testing::Fault;
using voxil::testing::RecordedRequest;
using voxil::testing::Response;
using voxil::testing::Server;
using voxil::testing::Session;

class HostileAnswer : public ::testing::Test {
 protected:
  HostileAnswer() {
    server_.Route("GET", "/api/ping", [](const RecordedRequest&, Context&) {
      return Response::Json(200, R"({"status":"pong"})");
    });
  }

  ApiClient Client() { return NewApiClient(server_.BaseURL(), {}, log_.MakeLogger()); }

  ScopedProxyEnv env_;
  Server server_;
  LogCapture log_;
};

const APIError* AsAPIError(const Result<Bytes>& r) {
  return r.ok() ? nullptr : r.error().AsAPIError();
}

// Redaction of logged bodies reads them: nesting far beyond what any reader accepts must
// neither exhaust the stack nor hide the answer.
TEST_F(HostileAnswer, DeepNestingAtTrace) {
  constexpr size_t kDepth = 100'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  server_.Route("POST", "/api/deep",
                [&deep](const RecordedRequest&, Context&) { return Response::Json(200, deep); });
  ApiClient client = Client();
  ASSERT_TRUE(client.Logger().Enabled(LogLevel::kTrace));

  Result<Bytes> r = client.MakeRequest("POST", "/api/deep", AsBytes(deep), 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->size(), deep.size());
  const std::string logged = log_.All();
  EXPECT_THAT(logged, HasSubstr("Request body: [non-JSON body, 200000 bytes]"));
  EXPECT_THAT(logged, HasSubstr("Response body: [non-JSON body, 200000 bytes]"));
}

// `body` framed as HTTP/1.1 chunks of at most 1 MiB, so that no length is announced.
std::string Chunked(size_t len, char fill) {
  constexpr size_t kChunk = size_t{1} << 20;
  std::string out;
  out.reserve(len + len / kChunk * 16 + 16);
  char size[24];
  for (size_t done = 0; done < len;) {
    size_t n = std::min(kChunk, len - done);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(n, fill);
    out += "\r\n";
    done += n;
  }
  out += "0\r\n\r\n";
  return out;
}

TEST_F(HostileAnswer, OversizedBody) {
  const size_t over = kMaxAnswerBodyBytes + 1;
  server_.Route("GET", "/api/announced", [over](const RecordedRequest&, Context&) {
    return Response{200, {}, std::string(over, 'x')};
  });
  server_.Route("GET", "/api/unannounced", [over](const RecordedRequest&, Context&) {
    return Response{200, {{"Transfer-Encoding", "chunked"}}, Chunked(over, 'y')};
  });
  server_.Route("GET", "/api/headers", [](const RecordedRequest&, Context&) {
    Response r = Response::Json(200, "{}");
    for (int i = 0; i < 40; ++i) r.WithHeader("X-Pad-" + std::to_string(i), std::string(2000, 'h'));
    return r;
  });
  server_.Route("GET", "/api/at-the-cap", [](const RecordedRequest&, Context&) {
    return Response{200, {{"Transfer-Encoding", "chunked"}}, Chunked(kMaxAnswerBodyBytes, 'z')};
  });

  ApiClient client = Client();
  client.SetSessionId("sid");
  for (const char* path : {"/api/announced", "/api/unannounced", "/api/headers"}) {
    SCOPED_TRACE(path);
    Result<Bytes> r = client.MakeRequest("GET", path, {}, 200);
    const APIError* e = AsAPIError(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, 0);
    EXPECT_EQ(e->Code, "RESPONSE_READER_ERROR");
    EXPECT_THAT(e->Details, HasSubstr("larger than"));
  }
  // A body of exactly the bound is read whole.
  Result<Bytes> full = client.MakeRequest("GET", "/api/at-the-cap", {}, 200);
  ASSERT_TRUE(full.ok()) << full.error().Text();
  EXPECT_EQ(full->size(), kMaxAnswerBodyBytes);

  // The helper still serves, with the session it had.
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
  EXPECT_EQ(server_.RequestsTo("/api/ping").at(0).Header("X-HDR-Session-Id"), "sid");
}

// A redirect may lead anywhere: an answer from another origin must not replace the session
// that our service gave, while one from the same origin does.
TEST_F(HostileAnswer, CrossOriginSessionIgnored) {
  Server other;
  other.Route("POST", "/login", [](const RecordedRequest&, Context& ctx) {
    Session s = ctx.server.Sessions().Create("intruder");
    return Response::Json(200, R"({"status":"ok"})").WithSession(s);
  });
  const std::string elsewhere = other.BaseURL() + "/login";
  server_.Route("POST", "/api/away", [elsewhere](const RecordedRequest&, Context&) {
    return Response::Json(307, "").WithHeader("Location", elsewhere);
  });
  server_.Route("POST", "/login", [](const RecordedRequest&, Context& ctx) {
    Session s = ctx.server.Sessions().Create("user-1");
    return Response::Json(200, R"({"status":"ok"})").WithSession(s);
  });
  server_.Route("POST", "/api/here", [](const RecordedRequest&, Context&) {
    return Response::Json(307, "").WithHeader("Location", "/login");
  });

  ApiClient client = Client();
  client.SetSessionId("sid");
  client.SetCSRFToken("tok");
  Result<Bytes> r = client.MakeRequest("POST", "/api/away", AsBytes("{}"), 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(other.RequestsTo("/login").size(), 1u);
  EXPECT_EQ(client.SessionId(), "sid");
  EXPECT_EQ(client.CSRFToken(), "tok");
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
  EXPECT_EQ(server_.RequestsTo("/api/ping").at(0).Header("X-HDR-Session-Id"), "sid");
  EXPECT_EQ(server_.RequestsTo("/api/ping").at(0).Header("X-CSRFToken"), "tok");

  // Through a redirect on the same origin the service's session is taken.
  ASSERT_TRUE(client.MakeRequest("POST", "/api/here", AsBytes("{}"), 200).ok());
  std::optional<Session> mine = server_.Sessions().Find(client.SessionId());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->userId, "user-1");
  EXPECT_EQ(client.CSRFToken(), mine->csrfToken);
}

// A refusal with a body of megabytes keeps the whole body in the error, while its text (what
// logs and the C layer show) holds only the start of it.
TEST_F(HostileAnswer, AHugeRefusalBodyStaysOutOfTheErrorText) {
  const std::string body =
      R"({"error_code":"TOO_BAD","trace":")" + std::string(2'900'000, 'x') + R"("})";
  server_.Route("POST", "/api/refused",
                [&body](const RecordedRequest&, Context&) { return Response::Json(400, body); });
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("POST", "/api/refused", AsBytes("{}"), 200);
  const APIError* e = AsAPIError(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "TOO_BAD");
  EXPECT_EQ(e->Raw, body);
  EXPECT_LT(r.error().Text().size(), size_t{5000});
  EXPECT_THAT(r.error().Text(),
              HasSubstr("... [cut: " + std::to_string(body.size()) + " bytes in all]"));
}

// A service that stops sending, before its answer or halfway through the body, fails the
// exchange as one that gave no answer; the faults hold the connection for 30 s, so a client
// without a stall limit would end with another failure, long after.
TEST_F(HostileAnswer, StalledExchangesFailAsNoAnswer) {
  ScopedStallLimit limit(std::chrono::milliseconds(300));
  const auto upTo = std::chrono::seconds(30);
  server_.InjectFault("GET", "/api/ping", Fault::Stall(upTo));
  server_.InjectFault("GET", "/api/half",
                      Fault::StallBody(Response::Json(200, R"({"status":)"), 100, upTo));
  ApiClient client = Client();
  for (const char* path : {"/api/ping", "/api/half"}) {
    SCOPED_TRACE(path);
    Result<Bytes> r = client.MakeRequest("GET", path, {}, 200);
    const APIError* e = AsAPIError(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, 0);
    EXPECT_EQ(e->Code, "NETWORK_ERROR");
    EXPECT_THAT(e->Details, HasSubstr("the service stopped answering"));
    EXPECT_EQ(e->Raw, "");
  }
  // The helper still serves.
  ASSERT_TRUE(client.MakeRequest("GET", "/api/ping", {}, 200).ok());
}

// The limit is on silence, not on the whole exchange: an answer that keeps coming in pieces
// may take longer than the limit in all.
TEST_F(HostileAnswer, ASlowAnswerThatKeepsMovingIsRead) {
  ScopedStallLimit limit(std::chrono::seconds(1));
  server_.InjectFault("GET", "/api/ping", Fault::Trickle(8, std::chrono::milliseconds(200)));
  ApiClient client = Client();
  Result<Bytes> r = client.MakeRequest("GET", "/api/ping", {}, 200);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(AsText(*r), R"({"status":"pong"})");
}

// The limit counts bytes that leave as well as those that arrive: a body that the service
// takes slowly but steadily, for longer than the limit in all, goes out whole. The send
// buffer is kept small so that the client's sending follows the service's reading.
TEST_F(HostileAnswer, ASlowRequestThatKeepsMovingIsSent) {
  // Over loopback with buffers this small the sent count moves in bursts, up to 0.9 s apart at
  // this pace, so the limit stands well above that.
  constexpr auto kLimit = std::chrono::milliseconds(2000);
  constexpr size_t kPiece = 8 << 10;
  constexpr auto kGap = std::chrono::milliseconds(50);
  // At one piece per gap the server alone takes 96 gaps (4.8 s) to read it all; the bursts
  // make it about twice that.
  constexpr size_t kPad = size_t{768} << 10;
  static_assert(kPad / kPiece * kGap > 2 * kLimit);
  const std::string body = R"({"pad":")" + std::string(kPad, 'p') + R"("})";
  server_.Route("POST", "/api/upload", [](const RecordedRequest& r, Context&) {
    return Response::Json(200, R"({"received":)" + std::to_string(r.body.size()) + "}");
  });
  server_.PaceBodyReads({kPiece, kGap});
  ScopedSendBuffer small(static_cast<int>(kPiece));
  ScopedStallLimit limit(kLimit);
  ApiClient client = Client();
  const auto start = std::chrono::steady_clock::now();
  Result<Bytes> r = client.MakeRequest("POST", "/api/upload", AsBytes(body), 200);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(AsText(*r), R"({"received":)" + std::to_string(body.size()) + "}");
  // The pace alone makes the sending last longer than the limit: otherwise this shows nothing.
  EXPECT_GT(took, 2 * kLimit);
}

}  // namespace
}  // namespace voxil::api_helper
