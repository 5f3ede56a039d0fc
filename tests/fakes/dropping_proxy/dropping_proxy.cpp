/*
 * Stands between a client and a server on loopback and decides for each request whether the
 * server's reply gets back. One thread accepts connections and starts a worker for each; the
 * worker's loop in serve() reads a request, lets fateOf() record it and pick its fate, and then
 * answers with refusal() or with the server's reply, fetched by forward() and rewritten by
 * keptAlive(). The marker lists, the request log and the client list are shared under one mutex,
 * which is not held while a request is read or forwarded.
 */
#include "fakes/dropping_proxy/dropping_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "fakes/loopback.hpp"

namespace corvane::fakes {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of header `name` in `head` (lines after the first), or "".
std::string headerOf(const std::string& head, const std::string& name) {
  // The colon is part of the match, which is made at the start of a line, so a longer name or a
  // value holding the name does not count.
  const std::string wanted = lower(name) + ":";
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (lower(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
    pos = end;
  }
  return "";
}

bool sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE
    // that could end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request (head up to the blank line, then Content-Length bytes)
// from `fd`, keeping what follows in `buffer`. False when the peer closed.
bool readRequest(int fd, std::string& buffer, std::string& request) {
  char chunk[8192];
  while (true) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string head = buffer.substr(0, headEnd + 4);
      const std::string length = headerOf(head, "Content-Length");
      // With a head of 120 bytes and Content-Length 30 the total is 150; from a buffer of 200
      // bytes the request takes 150 and 50 stay for the next call.
      const size_t total = head.size() + (length.empty() ? 0 : std::stoul(length));
      if (buffer.size() >= total) {
        request = buffer.substr(0, total);
        buffer.erase(0, total);
        return true;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// The reply of the server at `port` to `request`, sent on a connection of
// its own that the server closes after answering; "" when none came.
std::string forward(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const size_t lineEnd = request.find("\r\n");
    // The header goes in right after the request line. It asks the server to close when done, and
    // that close is what ends the receive loop below.
    const std::string closing =
        request.substr(0, lineEnd + 2) + "Connection: close\r\n" + request.substr(lineEnd + 2);
    if (sendAll(fd, closing)) {
      char chunk[8192];
      ssize_t n;
      while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

// The server's reply made fit for a kept-alive connection: HTTP/1.1, no
// Connection header, and a Content-Length when it was ended by the close.
std::string keptAlive(const std::string& reply) {
  const size_t headEnd = reply.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  // Keeping the last header's line end means each find below succeeds, so end is never npos.
  const std::string head = reply.substr(0, headEnd + 2);
  const std::string body = reply.substr(headEnd + 4);
  std::string out;
  size_t pos = 0;
  bool first = true, hasLength = false, chunked = false;
  while (pos < head.size()) {
    const size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (first) {
      first = false;
      const size_t space = line.find(' ');
      // "HTTP/1.0 200 OK" has its first space at 8 and becomes "HTTP/1.1 200 OK".
      out += "HTTP/1.1" + line.substr(space) + "\r\n";
      continue;
    }
    const std::string l = lower(line);
    if (l.rfind("connection:", 0) == 0 || l.rfind("keep-alive:", 0) == 0) continue;
    if (l.rfind("content-length:", 0) == 0) hasLength = true;
    if (l.rfind("transfer-encoding:", 0) == 0) chunked = true;
    out += line + "\r\n";
  }
  // On a connection that stays open the client cannot take the close as the end of the body, so a
  // reply with neither a length nor chunks is given a length.
  if (!hasLength && !chunked) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// S3's answer to a request the caller may not make.
std::string refusal() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code>"
      "<Message>Access Denied (refused by the test)</Message><RequestId>refused</RequestId></Error>";
  return "HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

DroppingProxy::DroppingProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  const LoopbackSocket s = bindLoopback(16);
  listenFd_ = s.fd;
  port_ = s.port;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DroppingProxy::~DroppingProxy() {
  // The order matters. Shutting the listening socket down wakes the blocked accept(), and once the
  // acceptor has ended no client or worker can be added. Shutting the clients down then wakes
  // workers waiting in recv(). The lock is released before the joins because a worker may still
  // need it in fateOf().
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  for (int fd : clients_) ::close(fd);
  ::close(listenFd_);
}

std::string DroppingProxy::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void DroppingProxy::dropAfterForwarding(const std::string& marker, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  drops_.emplace_back(marker, times);
}

void DroppingProxy::refuse(const std::string& marker, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusals_.emplace_back(marker, times);
}

std::vector<std::string> DroppingProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int DroppingProxy::count(const std::string& marker) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const std::string& r) {
    return r.find(marker) != std::string::npos;
  }));
}

DroppingProxy::Fate DroppingProxy::fateOf(const std::string& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before its fate is known, so refused and dropped requests are counted too.
  requests_.push_back(request);
  // Refusals come first: a request matching both lists is refused and uses up no drop. Within a
  // list the first matching entry with uses left is charged, so two entries for one marker with 1
  // and 2 uses cover three requests.
  for (auto& [marker, times] : refusals_) {
    if (times > 0 && request.find(marker) != std::string::npos) {
      --times;
      return Fate::kRefuse;
    }
  }
  for (auto& [marker, times] : drops_) {
    if (times > 0 && request.find(marker) != std::string::npos) {
      --times;
      return Fate::kDrop;
    }
  }
  return Fate::kPass;
}

void DroppingProxy::acceptLoop() {
  while (!stopping_) {
    const int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) return;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void DroppingProxy::serve(int client) {
  std::string buffer, request;
  while (!stopping_ && readRequest(client, buffer, request)) {
    const Fate fate = fateOf(request);
    if (fate == Fate::kRefuse) {
      if (!sendAll(client, refusal())) break;
      continue;
    }
    const std::string reply = forward(upstreamPort_, request);
    // The server has already been sent the request by now, so a drop loses only the reply. An
    // empty reply or a failed send ends the connection the same way.
    if (fate == Fate::kDrop || reply.empty() || !sendAll(client, keptAlive(reply))) break;
  }
  ::shutdown(client, SHUT_RDWR);
  // The descriptor is closed with the proxy, so that it is never reused
  // while the destructor may still shut it down.
}

}  // namespace corvane::fakes
