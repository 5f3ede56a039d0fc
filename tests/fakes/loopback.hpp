#pragma once
// Loopback sockets on ephemeral ports, for test servers and for addresses
// where nothing answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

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

// A loopback port that counts the connections made to it and closes each
// at once, unanswered: where a run that must stop before any request is
// pointed (AWS endpoints, instance metadata, the controller), so that a
// test sees whether it tried to connect, and a run that does try fails at
// once instead of waiting for an answer.
class Tripwire {
 public:
  Tripwire() : socket_(nonBlocking(bindLoopback(64))), thread_([this] { watch(); }) {}
  ~Tripwire() {
    stopping_ = true;
    thread_.join();
    ::close(socket_.fd);
  }
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;

  int port() const { return socket_.port; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  // "http://127.0.0.1:<port>"
  std::string endpoint() const { return "http://" + address(); }
  // The connections made so far, those still waiting in the backlog
  // included.
  int connections() {
    drain();
    return connections_;
  }

 private:
  // Both the watcher and connections() take what waits, neither blocks.
  static LoopbackSocket nonBlocking(LoopbackSocket s) {
    ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    return s;
  }
  void watch() {
    while (!stopping_) {
      pollfd p{socket_.fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) drain();
    }
  }
  void drain() {
    for (int c; (c = ::accept4(socket_.fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
      ++connections_;
      ::close(c);
    }
  }

  LoopbackSocket socket_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace corvane::fakes
