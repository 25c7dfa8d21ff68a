/* A service address that no request may reach: a socket that listens and never answers, and
 * the count of the connections that reached it. For the C programs that check that a refused
 * call sends nothing. */
#ifndef VOXIL_C_SDK_C_TESTS_SILENT_SERVICE_H_
#define VOXIL_C_SDK_C_TESTS_SILENT_SERVICE_H_

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check.h"

/* Listens on 127.0.0.1 at a port of the system's choice, writes its URL to `url`, and returns
 * the socket. */
static inline int silent_service(char* url, size_t size) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) abort();
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &length) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    abort();
  }
  snprintf(url, size, "http://127.0.0.1:%u/", (unsigned)ntohs(address.sin_port));
  return fd;
}

/* How many connections reached the silent service since the last count. */
static inline int connections_to(int fd) {
  int n = 0;
  for (;;) {
    int c = accept(fd, NULL, NULL);
    if (c < 0) break;
    close(c);
    ++n;
  }
  CHECK(errno == EAGAIN || errno == EWOULDBLOCK);
  return n;
}

#endif /* VOXIL_C_SDK_C_TESTS_SILENT_SERVICE_H_ */
