#pragma once
// Loopback sockets on ephemeral ports, for test servers and for addresses
// where nothing answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::fakes {

struct LoopbackSocket {
  int fd;
  int port;
};

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; listening with
// `backlog` when it is not negative. The caller closes `fd`.
inline LoopbackSocket bindLoopback(int backlog = -1) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (backlog >= 0) ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

// A loopback port that was free a moment ago and that nothing listens on: a
// server may take it, a client is refused there.
inline int unusedLoopbackPort() {
  LoopbackSocket s = bindLoopback();
  ::close(s.fd);
  return s.port;
}

}  // namespace corvane::fakes
