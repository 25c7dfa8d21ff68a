// HTTP/1.1 as it travels on a socket, for the stand-in services and the test proxy. The
// stand-in reads and writes the bytes itself (instead of leaving it to an HTTP library) so
// that it can record headers in wire order and break an answer on purpose: announce a body
// and close early, or close without answering.
#ifndef VOXIL_TESTING_STAND_IN_HTTP_WIRE_H_
#define VOXIL_TESTING_STAND_IN_HTTP_WIRE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxil::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent: path with query (or absolute-form at a proxy)
  std::string path;    // the target up to '?'
  std::string query;   // after '?', without it; empty when there is none
  HeaderList headers;  // in wire order, names as sent, values without surrounding blanks
  std::string body;
  int connection = 0;  // the server's number for the connection it came on (from 1)

  // The first value of the header `name` (compared without regard to case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of the header `name`, in wire order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
  // The header names in wire order.
  std::vector<std::string> HeaderNames() const;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// How a request body is taken from the socket: at most `piece` bytes at a time, `gap` apart,
// through a receive buffer of about `piece` bytes, so that the client's sending is held to
// that pace. A `piece` of 0 reads as fast as the bytes come.
struct ReadPace {
  size_t piece = 0;
  std::chrono::milliseconds gap{0};
};

// Reads one request from `fd`. `buffer` carries bytes read past the previous request on a
// kept-alive connection. Returns nullopt at the end of the stream, on a read error or on a
// request this small server does not understand (chunked bodies among them); the caller then
// closes the connection.
// `pace`, when given, is asked once the request's head has arrived how to read its body.
std::optional<RecordedRequest> ReadRequest(int fd, std::string& buffer,
                                           const std::function<ReadPace()>& pace = nullptr);

// Writes all of `data`; false when the peer is gone.
bool SendAll(int fd, std::string_view data);

// The reason phrase of common statuses ("OK", "Not Found"...), "Status" for the others.
std::string_view ReasonPhrase(int status);

// A listening TCP socket on 127.0.0.1 on `*port`, or when it is 0 on a port chosen by the
// system, which is written back to `*port`; -1 on failure.
int ListenLoopback(int* port);

// A TCP connection to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_HTTP_WIRE_H_
