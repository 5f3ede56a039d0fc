#pragma once
// A small HTTPS/1.1 server on a loopback ephemeral port, for stand-ins in
// tests. One request per connection (answers carry "Connection: close").
// Unlike common embeddable servers it reads the body of any request that has
// a Content-Length, GET included, since the controller takes form bodies on
// GET requests.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;  // in the order received
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive; "" if none
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// Returns the answer, or no value to drop the connection without answering.
using HttpHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

class TlsHttpServer {
 public:
  TlsHttpServer(const std::string& certPem, const std::string& keyPem, HttpHandler handler);
  ~TlsHttpServer();
  TlsHttpServer(const TlsHttpServer&) = delete;
  TlsHttpServer& operator=(const TlsHttpServer&) = delete;

  int port() const { return port_; }
  // TLS handshakes completed so far, and how many of them resumed an earlier
  // session (one connection carries one request).
  int handshakes() const { return handshakes_; }
  int resumedHandshakes() const { return resumed_; }
  // Stops accepting and closes the listening socket; the port is then free
  // (nothing answers on it). Safe to call twice.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd);

  HttpHandler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumed_{0};
  std::thread thread_;
};

}  // namespace corvane::fakes
