// A tiny HTTP forward proxy on 127.0.0.1 for tests of the proxy settings: it takes requests in
// absolute form ("GET http://127.0.0.1:port/path HTTP/1.1"), records them, forwards each to
// the named loopback server and relays the answer, one request per connection. It refuses
// CONNECT (405) and any host other than 127.0.0.1 or localhost (502).
#ifndef VOXIL_TESTING_STAND_IN_PROXY_H_
#define VOXIL_TESTING_STAND_IN_PROXY_H_

#include <mutex>
#include <string>
#include <vector>

#include "stand_in/http_wire.h"
#include "stand_in/listener.h"

namespace voxil::testing {

class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int Port() const { return listener_.Port(); }
  // "http://127.0.0.1:<port>"
  std::string URL() const;
  // Every request the proxy received, with its target in absolute form.
  std::vector<RecordedRequest> Requests() const;
  void Stop();

 private:
  void Serve(int fd);

  mutable std::mutex mu_;  // guards requests_
  std::vector<RecordedRequest> requests_;
  // Last: it serves at once, with everything above ready, and stops first on destruction.
  Listener listener_;
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_PROXY_H_
