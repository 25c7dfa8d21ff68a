// A tiny HTTP forward proxy on 127.0.0.1 for tests of the proxy settings: it takes requests in
// absolute form ("GET http://127.0.0.1:port/path HTTP/1.1"), records them, forwards each to
// the named loopback server and relays the answer, one request per connection. It refuses
// CONNECT (405) and any host other than 127.0.0.1 or localhost (502).
#ifndef VOXIL_TESTING_STAND_IN_PROXY_H_
#define VOXIL_TESTING_STAND_IN_PROXY_H_

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stand_in/http_wire.h"

namespace voxil::testing {

class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string URL() const;
  // Every request the proxy received, with its target in absolute form.
  std::vector<RecordedRequest> Requests() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  int port_ = 0;
  int listenFd_ = -1;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::set<int> openFds_;
  std::vector<std::thread> threads_;
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_PROXY_H_
