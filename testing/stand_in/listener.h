// The accepting side shared by the stand-in services and the test proxy: a TCP socket on
// 127.0.0.1 with a port chosen by the system, one thread per accepted connection, and a stop
// that wakes every blocked read and joins every thread.
#ifndef VOXIL_TESTING_STAND_IN_LISTENER_H_
#define VOXIL_TESTING_STAND_IN_LISTENER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace voxil::testing {

class Listener {
 public:
  // Serves one connection on its own thread: `fd` is the connection (closed by the listener
  // once `serve` returns, never by `serve`), `connection` its number, from 1.
  using Serve = std::function<void(int fd, int connection)>;

  // Listens at once and accepts until Stop(). When the socket cannot be set up, prints
  // `owner` with the reason and aborts: a test cannot go on without its service.
  Listener(std::string owner, Serve serve);
  // The same on `port` (0: chosen by the system).
  Listener(std::string owner, Serve serve, int port);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }

  // Waits `d` unless Stop() begins first; false when stopping.
  bool SleepUnlessStopped(std::chrono::milliseconds d);

  // Stops accepting, shuts every open connection down (a blocked read or write returns) and
  // joins every thread. Idempotent. Must not be called from `serve`.
  void Stop();

 private:
  void AcceptLoop();
  void Run(int fd, int connection);

  const Serve serve_;
  int port_ = 0;
  int listenFd_ = -1;

  std::mutex mu_;
  std::condition_variable stopCv_;  // with mu_
  bool stopping_ = false;
  // Connections still open. A descriptor leaves the set and is closed under mu_, so Stop()
  // never shuts down a number the system has meanwhile handed to someone else.
  std::set<int> openFds_;
  int connections_ = 0;  // accepted so far
  std::vector<std::thread> threads_;
  std::thread acceptThread_;  // started last, once everything above is ready
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_LISTENER_H_
