/*
 * Reads HTTP/1.1 requests off a raw socket and writes bytes back, with helpers to listen on and
 * connect to loopback ports. ReadRequest waits until the blank line ending the head is in the
 * caller's buffer, parses the request line and headers into a RecordedRequest, then reads exactly
 * Content-Length body bytes, optionally at a slowed pace. The caller passes the same buffer again
 * for the next request on the connection, because bytes read past one head stay in it. Header
 * lookups on the result compare names with EqualsIgnoreCase.
 */
#include "stand_in/http_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace voxil::testing {
namespace {

// Requests beyond these sizes are refused: the stand-in answers small JSON exchanges.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Content-Length values above this are refused before any body byte is read.
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Strips spaces and tabs at both ends and carriage returns at the end only; it is applied to
// header values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Appends what the socket gives, at most `most` bytes; false at the end of the stream or on
// an error.
bool ReadMore(int fd, std::string& buffer, size_t most = 16 * 1024) {
  char chunk[16 * 1024];
  // A single recv takes at most the size of the local chunk, so a larger `most` is clamped to 16
  // KiB.
  most = std::min(most, sizeof chunk);
  for (;;) {
    ssize_t n = recv(fd, chunk, most, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    // An interrupted recv is retried; a return of 0 (the peer closed) or any other error ends with
    // false.
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

// Folds only ASCII A-Z, so other bytes must match exactly; texts of different length never match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first match wins. An absent header and one sent with an empty value both give an empty text,
// and HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoreCase(header.first, name)) return true;
  }
  return false;
}

std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) out.push_back(v);
  }
  return out;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> out;
  out.reserve(headers.size());
  for (const auto& header : headers) out.push_back(header.first);
  return out;
}

std::optional<RecordedRequest> ReadRequest(int fd, std::string& buffer,
                                           const std::function<ReadPace()>& readPace) {
  size_t end;
  // Keeps reading until the blank line ending the head is buffered; once more than kMaxHeaderBytes
  // are held without it, the request is refused.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeaderBytes || !ReadMore(fd, buffer)) return std::nullopt;
  }
  std::string_view head(buffer.data(), end);
  RecordedRequest req;

  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // The line is split at its first and last space: "GET /a?b=1 HTTP/1.1" gives method "GET",
  // target "/a?b=1", path "/a" and query "b=1". A line with a single space has sp1 == sp2 and is
  // refused.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  if (requestLine.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return std::nullopt;
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);

  size_t contentLength = 0;
  // Each pass takes the next header line. A line without a colon, or with nothing before it, fails
  // the whole request.
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(line.substr(0, colon));
    std::string value(Trim(line.substr(colon + 1)));
    if (EqualsIgnoreCase(name, "Content-Length")) {
      // The value must be all decimal digits; a repeated Content-Length overwrites the earlier
      // one.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), contentLength);
      if (ec != std::errc() || ptr != value.data() + value.size() ||
          contentLength > kMaxBodyBytes) {
        return std::nullopt;
      }
    }
    // Any Transfer-Encoding is refused, since bodies are read only by Content-Length.
    if (EqualsIgnoreCase(name, "Transfer-Encoding")) return std::nullopt;
    req.headers.emplace_back(std::move(name), std::move(value));
  }

  // Drops the head and its blank line; what remains is the start of the body and possibly of a
  // following request.
  buffer.erase(0, end + 4);
  const ReadPace pace = readPace ? readPace() : ReadPace{};
  if (pace.piece > 0 && buffer.size() < contentLength) {
    // Shrinking the receive buffer to about one piece, capped at 1 MiB, makes the sender wait;
    // this is skipped when the whole body is already buffered.
    const int bytes = static_cast<int>(std::min<size_t>(pace.piece, 1 << 20));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  while (buffer.size() < contentLength) {
    if (pace.piece > 0) std::this_thread::sleep_for(pace.gap);
    const size_t most = pace.piece > 0 ? pace.piece : 16 * 1024;
    // Each read is capped at the bytes still missing, so no byte past this body is taken from the
    // socket.
    if (!ReadMore(fd, buffer, std::min(most, contentLength - buffer.size()))) return std::nullopt;
  }
  // Bytes after the body stay in `buffer` for the next call on the same connection.
  req.body = buffer.substr(0, contentLength);
  buffer.erase(0, contentLength);
  return req;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE; a partial
    // write loops on the rest, and a return of 0 counts as failure.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 207:
      return "Multi-Status";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets a test rebind a fixed port while an earlier socket on it lingers in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof addr;
  // getsockname reads back the port the system chose when *port was 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Disables Nagle's delay so small requests go out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace voxil::testing
