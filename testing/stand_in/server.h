// The local stand-in for the services the library talks to: a small HTTP/1.1 server on
// 127.0.0.1 with a port chosen by the system, serving on background threads from
// construction until Stop() (or destruction).
//
// Tests register routes with handlers and read back every request that arrived (method,
// target, headers in wire order, body). The server speaks the services' conventions:
// sessions are issued from `Sessions()` and sent back in answer headers (Response::WithSession);
// routes registered with Access::kSession refuse a request without a known session with 403
// {"error_code":"NOT_AUTHENTICATED",...}, and one whose "X-CSRFToken" does not match its
// session on a method other than GET or HEAD with 403 {"error_code":"CSRF_FAILED",...};
// error bodies are {"error_code","error_id","detail"}.
//
// Faults are injected per route (method and path): a status with a body, a malformed body, a
// body cut short (announced by Content-Length, then the connection closes), a connection
// dropped without an answer, a delay before the handler, a 403 "NOT_AUTHENTICATED", a service
// that stops sending (before its answer or halfway through its body) and one that sends its
// answer in pieces with pauses between them.
#ifndef VOXIL_TESTING_STAND_IN_SERVER_H_
#define VOXIL_TESTING_STAND_IN_SERVER_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in/http_wire.h"
#include "stand_in/listener.h"
#include "stand_in/session_table.h"

namespace voxil::testing {

struct Response {
  int status = 200;
  // Written in this order; Content-Length is added unless present or the handler gives a
  // Transfer-Encoding (its body is then sent as framed, e.g. already chunked).
  HeaderList headers;
  std::string body;

  // `body` with "Content-Type: application/json".
  static Response Json(int status, std::string body);
  // The services' error body {"error_code":code,"error_id":<random>,"detail":detail}.
  static Response Error(int status, std::string_view code, std::string_view detail);
  // 403 with the code "NOT_AUTHENTICATED".
  static Response NotAuthenticated();

  // Adds "X-HDR-Session-Id" and "X-HDR-CSRF-Token" carrying `session`.
  Response& WithSession(const Session& session);
  Response& WithHeader(std::string name, std::string value);
};

struct Fault {
  enum class Kind {
    kAnswer,          // `answer` instead of the handler's
    kCutBody,         // `answer`'s head announcing `announcedLength` body bytes, then
                      // `answer.body` (shorter), then the connection closes
    kDropConnection,  // the connection closes without an answer
    kDelay,           // waits `delay`, then the handler answers as usual
    kStall,           // sends `answer`'s head and `answer.body` when `announcedLength` is not
                      // 0 (nothing otherwise), then sends nothing more for `delay` (or until
                      // the server stops) and closes the connection
    kTrickle,         // the handler's answer, in `pieces` parts `delay` apart
  };
  Kind kind = Kind::kAnswer;
  Response answer;
  size_t announcedLength = 0;
  std::chrono::milliseconds delay{0};
  int pieces = 1;
  int times = 1;  // how many requests the fault affects; -1: every one until cleared
  int after = 0;  // how many matching requests pass untouched before the fault applies

  static Fault Status(int status, std::string body);
  // A 200 (or `status`) answer whose body is not JSON.
  static Fault MalformedBody(int status = 200);
  static Fault CutBody(Response head, size_t announcedLength);
  static Fault DropConnection();
  static Fault Delay(std::chrono::milliseconds delay);
  static Fault NotAuthenticated();
  // Takes the request and never answers; the connection closes after `upTo`.
  static Fault Stall(std::chrono::milliseconds upTo);
  // `head` announcing `announcedLength` body bytes, then `head.body` (shorter), then nothing
  // for `upTo`; the connection then closes.
  static Fault StallBody(Response head, size_t announcedLength, std::chrono::milliseconds upTo);
  static Fault Trickle(int pieces, std::chrono::milliseconds gap);
  Fault& Times(int n);
  Fault& After(int n);
};

enum class Access { kPublic, kSession };

class Server;

// What a handler may use besides the request.
struct Context {
  Server& server;
  // The segments matched by "*" in the route's pattern, in order.
  std::vector<std::string> params;
  // The caller's session on Access::kSession routes (always present there); empty otherwise.
  std::optional<Session> session;
};

// Handlers run one at a time (the server holds its handler lock around each call), so the
// state a handler keeps needs no lock of its own as long as only handlers touch it. A
// handler may call any method of the server except Stop().
using Handler = std::function<Response(const RecordedRequest& request, Context& context)>;

class Server {
 public:
  Server();
  // Serves on `port` of 127.0.0.1 (0: a port chosen by the system).
  explicit Server(int port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return listener_.Port(); }
  // "http://127.0.0.1:<port>"; with `host`, "http://<host>:<port>" (e.g. "localhost").
  std::string BaseURL(std::string_view host = "127.0.0.1") const;

  // Routes `method` on `pattern`, a path without query in which a segment "*" matches any one
  // non-empty segment. A later registration of the same method and pattern replaces the
  // earlier. A request matching no route gets 404 (405 when only the method differs).
  void Route(std::string method, std::string pattern, Handler handler,
             Access access = Access::kPublic);

  // Injects `fault` for requests of `method` on `path` (without query), in which a segment
  // "*" matches any one non-empty segment, as in Route (for ids the test learns only once
  // the request is made). A fault is applied before the session check and the handler; the
  // request is still recorded.
  void InjectFault(std::string method, std::string path, Fault fault);
  void ClearFaults();

  // Takes the bodies of the requests read from now on at `pace` (see ReadPace), so that a
  // client sends them slowly but steadily; a default ReadPace reads them as they come.
  void PaceBodyReads(ReadPace pace);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // Those whose path (without query) is `path`.
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  void ClearRequests();

  SessionTable& Sessions() { return sessions_; }

  // Stops accepting, closes every connection and joins every thread. Idempotent.
  void Stop();

 private:
  struct RouteEntry {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    Access access;
  };
  struct FaultEntry {
    std::string method;
    std::string path;
    Fault fault;
  };

  void Serve(int fd, int connection);
  // Answers one request; false when the connection must close afterwards.
  bool Answer(int fd, const RecordedRequest& request);
  bool TakeFault(const RecordedRequest& request, Fault* out);
  Response Dispatch(const RecordedRequest& request);
  bool SendResponse(int fd, const Response& response, bool close, bool headOnly);
  // The answer as it goes on the wire.
  static std::string Wire(const Response& response, bool close, bool headOnly);

  SessionTable sessions_;

  // Lock order: handlerMu_ before mu_; mu_ is never held while a handler runs.
  std::mutex handlerMu_;
  mutable std::mutex mu_;
  std::vector<RouteEntry> routes_;
  std::vector<FaultEntry> faults_;
  std::vector<RecordedRequest> requests_;
  ReadPace pace_;

  // Last: it serves at once, with everything above ready, and stops first on destruction.
  Listener listener_;
};

// A local port on which nothing listens: the socket is bound (so no one else takes the port)
// but never listens, so a connection to it is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_SERVER_H_
