/*
 * Runs a loopback forward proxy for tests: each connection carries one request, which is recorded
 * under mu_ and then handled in one of two ways. A refused request gets a JSON error. Any other
 * request is rewritten to origin form and sent to a loopback port, and that port's reply bytes are
 * relayed back unchanged until the upstream closes.
 */
#include "stand_in/proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "stand_in/server.h"

namespace voxil::testing {
namespace {

// Builds the answer by hand and adds Connection: close, since each connection serves only one
// request.
void Refuse(int fd, int status) {
  Response r = Response::Error(status, "PROXY_REFUSED", "the test proxy refuses this request");
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) +
                    "\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(r.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + r.body;
  SendAll(fd, out);
}

// Splits "http://host:port/rest" into host, port and "/rest"; false when it is not that form.
bool ParseAbsolute(const std::string& target, std::string* host, int* port, std::string* rest) {
  constexpr std::string_view kScheme = "http://";
  if (target.rfind(kScheme, 0) != 0) return false;
  size_t slash = target.find('/', kScheme.size());
  std::string authority = target.substr(kScheme.size(), slash - kScheme.size());
  *rest = slash == std::string::npos ? "/" : target.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  *host = authority.substr(0, colon);
  *port = std::atoi(authority.c_str() + colon + 1);
  // atoi gives 0 for a non-numeric port, which this range check rejects; an authority with no
  // colon has already failed above, so there is no default port.
  return *port > 0 && *port < 65536;
}

}  // namespace

ForwardProxy::ForwardProxy() : listener_("test proxy", [this](int fd, int) { Serve(fd); }) {}

ForwardProxy::~ForwardProxy() { Stop(); }

std::string ForwardProxy::URL() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::vector<RecordedRequest> ForwardProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ForwardProxy::Stop() { listener_.Stop(); }

void ForwardProxy::Serve(int fd) {
  std::string buffer;
  std::optional<RecordedRequest> request = ReadRequest(fd, buffer);
  if (request) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
    }
    std::string host, rest;
    int port = 0;
    // Refused requests have already been recorded above. CONNECT gets 405, and a target that is
    // not in absolute http form or that names another host gets 502.
    if (request->method == "CONNECT") {
      Refuse(fd, 405);
    } else if (!ParseAbsolute(request->target, &host, &port, &rest) ||
               (host != "127.0.0.1" && host != "localhost")) {
      Refuse(fd, 502);
    } else if (int upstream = ConnectLoopback(port); upstream < 0) {
      Refuse(fd, 502);
    } else {
      std::string out = request->method + " " + rest + " HTTP/1.1\r\n";
      for (const auto& [name, value] : request->headers) {
        if (EqualsIgnoreCase(name, "Proxy-Connection") || EqualsIgnoreCase(name, "Connection")) {
          continue;
        }
        out += name + ": " + value + "\r\n";
      }
      // Both kinds of Connection header are replaced by Connection: close, so the upstream ends
      // the stream after its answer; recv then returns 0 and the relay loop stops.
      out += "Connection: close\r\n\r\n" + request->body;
      if (SendAll(upstream, out)) {
        char chunk[16 * 1024];
        ssize_t n;
        while ((n = recv(upstream, chunk, sizeof chunk, 0)) > 0) {
          if (!SendAll(fd, std::string_view(chunk, static_cast<size_t>(n)))) break;
        }
      }
      close(upstream);
    }
  }
}

}  // namespace voxil::testing
