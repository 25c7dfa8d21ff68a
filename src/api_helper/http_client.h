// The process-wide HTTP client under every service client, over libcurl.
//
// Limits: connections are made within 30 s (TLS handshake included: libcurl has no separate
// handshake limit), TCP keep-alive probes every 30 s, an idle connection is not reused after
// 90 s, at most 100 idle connections are kept and at most 2 per origin; requests have no
// overall time limit, but one during which no byte goes either way for kStallLimit fails (a
// service that accepts a request and never answers would otherwise hold its caller for
// ever, while a slow transfer that keeps moving may take as long as it needs). HTTP/2 is
// used when a TLS server offers it. At most 10 redirects are followed, only to http and https.
// Proxies come from HTTP_PROXY / HTTPS_PROXY / NO_PROXY (each also in lower case; the
// upper-case name wins), read at every request. No cookies are kept.
//
// Pooling: DNS answers and TLS sessions are shared through one libcurl share handle (with
// lock callbacks). Connections live in the easy handles themselves: libcurl does not support
// sharing one connection cache between threads that transfer at the same time, so each idle
// easy handle keeps the one connection it last used and is handed out again for the same
// origin. That is how the idle limits above are kept (one connection per idle handle).
//
// The client is a process-lifetime singleton that is never destroyed: a library inside an
// application cannot know when the last request of another thread ends, and freeing libcurl
// state under a running transfer at exit would crash. Everything it holds stays reachable
// from a global, so leak checkers stay quiet.
#ifndef VOXIL_API_HELPER_HTTP_CLIENT_H_
#define VOXIL_API_HELPER_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/bytes.h"

namespace voxil::api_helper {

struct OutgoingHeader {
  std::string name;
  std::string value;  // an empty value is sent as an empty value, not left out
  // Dropped when a redirect leads to another origin (scheme, host or port): the header
  // carries a credential of the original service.
  bool credential = false;
};

struct HttpRequest {
  std::string_view method;
  std::string_view url;
  ByteView body;  // empty: no body (POST, PUT and PATCH then send Content-Length: 0)
  std::vector<OutgoingHeader> headers;  // sent in this order
};

// Bounds on what one answer may bring (the services' answers are small JSON documents): a
// body or a header block beyond them ends the transfer with a kResponseReader failure.
inline constexpr size_t kMaxAnswerBodyBytes = size_t{64} << 20;
inline constexpr size_t kMaxAnswerHeaderBytes = size_t{64} << 10;

// A request during which no byte arrives or leaves for this long fails with a kNetwork
// failure saying that the service stopped answering.
inline constexpr std::chrono::seconds kStallLimit{60};

// For tests only: the stall limit of the requests that start afterwards, so that no test
// waits a minute; zero or less puts kStallLimit back.
void SetStallLimitForTesting(std::chrono::milliseconds limit);

// For tests only: the socket send buffer, in bytes, of the connections opened afterwards, so
// that a test can hold a request's sending to the pace at which the service reads (the
// system's buffer grows to megabytes and would take the whole body at once); zero or less
// puts the system's buffer back.
void SetSendBufferForTesting(int bytes);

struct HttpResponse {
  int64_t status = 0;
  // Whether the answer came from the origin (scheme, host, port) of the request made, that is
  // no redirect led elsewhere; an answer of another origin must not set our session.
  bool fromRequestOrigin = true;
  // The final answer's headers in arrival order (those of redirects are not kept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of header `name`, compared without regard to case; empty when absent.
  std::string_view Header(std::string_view name) const;
};

enum class FailureKind {
  kRequest,         // the request cannot be built: invalid method, URL or header
  kNetwork,         // no answer: resolution, connection, TLS, proxy, redirects, or the
                    // service stopped sending for kStallLimit
  kResponseReader,  // an answer began but could not be read whole, or was over the bounds
};

struct HttpFailure {
  FailureKind kind;
  std::string text;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// Why `request` cannot be sent (a method that is not an HTTP token, a URL that does not parse
// or is not http/https with a host, a header name that is not a token or a value with control
// bytes), or nullopt when it can.
std::optional<std::string> CheckRequest(const HttpRequest& request);

class HttpClient {
 public:
  // The process-wide client (created on first use, never destroyed).
  static HttpClient& Shared();

  // Sends `request` and reads the whole answer. Safe on any number of threads at once; never
  // throws (running out of memory is a failure like any other).
  HttpOutcome Do(const HttpRequest& request) noexcept;

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  struct Impl;
  HttpClient();
  ~HttpClient() = default;
  HttpOutcome DoOrThrow(const HttpRequest& request);  // never called: see the file comment
  Impl* impl_;
};

}  // namespace voxil::api_helper

#endif  // VOXIL_API_HELPER_HTTP_CLIENT_H_
