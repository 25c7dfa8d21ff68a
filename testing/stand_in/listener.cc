#include "stand_in/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "stand_in/http_wire.h"

namespace voxil::testing {

Listener::Listener(std::string owner, Serve serve)
    : Listener(std::move(owner), std::move(serve), 0) {}

// port_ is passed by address, so Port() reports whatever ListenLoopback leaves there.
Listener::Listener(std::string owner, Serve serve, int port)
    : serve_(std::move(serve)), port_(port) {
  listenFd_ = ListenLoopback(&port_);
  if (listenFd_ < 0) {
    std::perror((owner + ": cannot listen on 127.0.0.1").c_str());
    std::abort();
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

Listener::~Listener() { Stop(); }

bool Listener::SleepUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, d, [this] { return stopping_; });
}

void Listener::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every blocked recv(); each connection thread closes its own descriptor.
    shutdown(listenFd_, SHUT_RDWR);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  // The accept thread is joined before threads_ is taken, so no connection thread can be added
  // after the swap.
  acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  // Closed only after every join, so accept never runs on a closed or reused descriptor.
  close(listenFd_);
}

void Listener::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    // A failed accept while still running is simply retried.
    if (fd < 0) continue;
    openFds_.insert(fd);
    int connection = ++connections_;
    threads_.emplace_back([this, fd, connection] { Run(fd, connection); });
  }
}

void Listener::Run(int fd, int connection) {
  serve_(fd, connection);
  std::lock_guard lock(mu_);
  openFds_.erase(fd);
  close(fd);
}

}  // namespace voxil::testing
