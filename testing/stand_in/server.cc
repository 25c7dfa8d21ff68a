#include "stand_in/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace voxil::testing {
namespace {

// Empty segments are kept, so a leading or trailing slash counts: "/a/b" gives {"", "a", "b"},
// "/a/" gives {"", "a", ""} and "" gives {""}.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool MatchSegments(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                   std::vector<std::string>* params) {
  if (pattern.size() != path.size()) return false;
  std::vector<std::string> captured;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "*") {
      if (path[i].empty()) return false;
      captured.push_back(path[i]);
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  *params = std::move(captured);
  return true;
}

bool WantsClose(const RecordedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "Connection") && EqualsIgnoreCase(value, "close")) return true;
  }
  return false;
}

}  // namespace

Response Response::Json(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::Error(int status, std::string_view code, std::string_view detail) {
  nlohmann::ordered_json body = {
      {"error_code", code}, {"error_id", RandomHex(8)}, {"detail", detail}};
  return Json(status, body.dump());
}

Response Response::NotAuthenticated() {
  return Error(403, "NOT_AUTHENTICATED", "Authentication credentials were not provided.");
}

Response& Response::WithSession(const Session& session) {
  headers.emplace_back("X-HDR-Session-Id", session.id);
  headers.emplace_back("X-HDR-CSRF-Token", session.csrfToken);
  return *this;
}

Response& Response::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Fault Fault::Status(int status, std::string body) {
  Fault f;
  f.kind = Kind::kAnswer;
  f.answer = Response::Json(status, std::move(body));
  return f;
}

Fault Fault::MalformedBody(int status) { return Status(status, "{\"error_code\": \"TRUNC"); }

Fault Fault::CutBody(Response head, size_t announcedLength) {
  Fault f;
  f.kind = Kind::kCutBody;
  f.answer = std::move(head);
  f.announcedLength = announcedLength;
  return f;
}

Fault Fault::DropConnection() {
  Fault f;
  f.kind = Kind::kDropConnection;
  return f;
}

Fault Fault::Delay(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = Kind::kDelay;
  f.delay = delay;
  return f;
}

Fault Fault::NotAuthenticated() {
  Fault f;
  f.kind = Kind::kAnswer;
  f.answer = Response::NotAuthenticated();
  return f;
}

Fault Fault::Stall(std::chrono::milliseconds upTo) {
  Fault f;
  f.kind = Kind::kStall;
  f.delay = upTo;
  return f;
}

Fault Fault::StallBody(Response head, size_t announcedLength, std::chrono::milliseconds upTo) {
  Fault f;
  f.kind = Kind::kStall;
  f.answer = std::move(head);
  f.announcedLength = announcedLength;
  f.delay = upTo;
  return f;
}

Fault Fault::Trickle(int pieces, std::chrono::milliseconds gap) {
  Fault f;
  f.kind = Kind::kTrickle;
  // At least one piece is kept, which keeps the division in Answer away from zero.
  f.pieces = pieces < 1 ? 1 : pieces;
  f.delay = gap;
  return f;
}

Fault& Fault::Times(int n) {
  times = n;
  return *this;
}

Fault& Fault::After(int n) {
  after = n;
  return *this;
}

Server::Server() : Server(0) {}

Server::Server(int port)
    : listener_(
          "stand-in", [this](int fd, int connection) { Serve(fd, connection); }, port) {}

Server::~Server() { Stop(); }

std::string Server::BaseURL(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(Port());
}

void Server::Route(std::string method, std::string pattern, Handler handler, Access access) {
  std::vector<std::string> segments = SplitPath(pattern);
  // Two patterns are the same when their segment lists are equal, so a repeated registration
  // replaces the handler and access in place and keeps its position in the match order.
  std::lock_guard lock(mu_);
  for (auto& r : routes_) {
    if (r.method == method && r.segments == segments) {
      r.handler = std::move(handler);
      r.access = access;
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(segments), std::move(handler), access});
}

void Server::InjectFault(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back({std::move(method), std::move(path), std::move(fault)});
}

void Server::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> Server::RequestsTo(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void Server::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void Server::Stop() { listener_.Stop(); }

void Server::PaceBodyReads(ReadPace pace) {
  std::lock_guard lock(mu_);
  pace_ = pace;
}

void Server::Serve(int fd, int connection) {
  std::string buffer;
  // buffer lives across iterations, so whatever ReadRequest leaves in it after one request stays
  // there for the next request on this connection.
  for (;;) {
    // The pace is read under mu_ through this callback, so a PaceBodyReads call takes effect for
    // the requests read after it.
    std::optional<RecordedRequest> request = ReadRequest(fd, buffer, [this] {
      std::lock_guard lock(mu_);
      return pace_;
    });
    if (!request) break;
    request->connection = connection;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
    }
    if (!Answer(fd, *request)) break;
  }
}

bool Server::TakeFault(const RecordedRequest& request, Fault* out) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order they were injected; a path that is equal as text, or that
    // matches segment by segment through "*", counts as a match.
    if (it->method != request.method) continue;
    std::vector<std::string> ignored;
    if (it->path != request.path &&
        !MatchSegments(SplitPath(it->path), SplitPath(request.path), &ignored)) {
      continue;
    }
    // While after is positive, each matching request only decrements it and the search moves on to
    // later faults; for example, After(2) lets two requests through and applies to the third.
    if (it->fault.after > 0) {
      --it->fault.after;
      continue;
    }
    *out = it->fault;
    // A copy is handed out and times counts down, with the entry removed when it reaches zero. A
    // negative times never reaches zero, so that entry stays until ClearFaults. The iterator is
    // not used after erase because the function returns at once.
    if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

bool Server::Answer(int fd, const RecordedRequest& request) {
  bool close = WantsClose(request);
  bool headOnly = request.method == "HEAD";
  Fault fault;
  if (TakeFault(request, &fault)) {
    switch (fault.kind) {
      case Fault::Kind::kAnswer:
        // A true result keeps the connection open for the next request, unless the client sent
        // Connection: close.
        return SendResponse(fd, fault.answer, close, headOnly) && !close;
      case Fault::Kind::kCutBody: {
        Response head = fault.answer;
        // Wire finds this Content-Length and adds none of its own, so the head announces more
        // bytes than the body sends, and then the connection closes.
        head.headers.emplace_back("Content-Length", std::to_string(fault.announcedLength));
        SendResponse(fd, head, /*close=*/true, headOnly);
        return false;
      }
      case Fault::Kind::kDropConnection:
        return false;
      case Fault::Kind::kDelay:
        // A false result from SleepUnlessStopped ends the connection without an answer; otherwise
        // the switch exits to the normal dispatch below.
        if (!listener_.SleepUnlessStopped(fault.delay)) return false;
        break;
      case Fault::Kind::kStall:
        // StallBody sets announcedLength and so sends a head and part of a body, while Stall
        // leaves it at 0 and sends nothing; in both cases the connection closes after the wait.
        if (fault.announcedLength > 0) {
          Response head = fault.answer;
          head.headers.emplace_back("Content-Length", std::to_string(fault.announcedLength));
          if (!SendResponse(fd, head, /*close=*/true, headOnly)) return false;
        }
        listener_.SleepUnlessStopped(fault.delay);
        return false;
      case Fault::Kind::kTrickle: {
        // The full answer is rendered first and then cut into equal pieces: 100 bytes in 3 pieces
        // gives a piece size of 34, sent as 34, 34 and 32 bytes, with a pause before every piece
        // except the first.
        const std::string out = Wire(Dispatch(request), close, headOnly);
        const size_t piece = (out.size() + fault.pieces - 1) / fault.pieces;
        for (size_t at = 0; at < out.size(); at += piece) {
          if (at > 0 && !listener_.SleepUnlessStopped(fault.delay)) return false;
          if (!SendAll(fd, std::string_view(out).substr(at, piece))) return false;
        }
        return !close;
      }
    }
  }
  return SendResponse(fd, Dispatch(request), close, headOnly) && !close;
}

Response Server::Dispatch(const RecordedRequest& request) {
  std::vector<std::string> path = SplitPath(request.path);
  // handlerMu_ is taken before mu_, as the lock order requires, and is held through the handler
  // call so that handlers run one at a time; mu_ is held only while the route is copied.
  std::lock_guard handlerLock(handlerMu_);
  Handler handler;
  Access access = Access::kPublic;
  std::vector<std::string> params;
  bool pathKnown = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& r : routes_) {
      std::vector<std::string> captured;
      if (!MatchSegments(r.segments, path, &captured)) continue;
      // A route whose path matches but whose method differs marks the path as known, so an
      // unregistered method gets 405 instead of 404.
      pathKnown = true;
      if (r.method != request.method) continue;
      handler = r.handler;
      access = r.access;
      params = std::move(captured);
      break;
    }
  }
  if (!handler) {
    return pathKnown ? Response::Error(405, "METHOD_NOT_ALLOWED", "method not allowed")
                     : Response::Error(404, "NOT_FOUND", "no such route");
  }
  Context context{*this, std::move(params), std::nullopt};
  if (access == Access::kSession) {
    context.session = sessions_.Find(request.Header("X-HDR-Session-Id"));
    if (!context.session) return Response::NotAuthenticated();
    // GET and HEAD need only a known session; any other method also needs X-CSRFToken to equal the
    // session's token.
    if (request.method != "GET" && request.method != "HEAD" &&
        request.Header("X-CSRFToken") != context.session->csrfToken) {
      return Response::Error(403, "CSRF_FAILED", "CSRF token missing or incorrect.");
    }
  }
  return handler(request, context);
}

bool Server::SendResponse(int fd, const Response& response, bool close, bool headOnly) {
  return SendAll(fd, Wire(response, close, headOnly));
}

std::string Server::Wire(const Response& response, bool close, bool headOnly) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(ReasonPhrase(response.status)) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) {
      hasLength = true;  // the body is framed as the handler says
    }
    out += name + ": " + value + "\r\n";
  }
  // For HEAD, Content-Length still counts the full body, even though the body itself is left out
  // below.
  if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!headOnly) out += response.body;
  return out;
}

ClosedPort::ClosedPort() {
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
  // back. listen is never called, so the socket holds the port while connections to it are
  // refused.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("stand-in: cannot bind a closed port");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace voxil::testing
