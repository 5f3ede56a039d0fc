#include "fakes/controller/tls_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace corvane::fakes {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips blanks around a header value. An empty or all-blank string has no first character to
// keep, so npos is tested before the substr.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Repeats SSL_write until all is taken. A closed peer, a TLS error or the send timeout set in
// serve() gives false.
bool writeAll(SSL* ssl, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request; false when the peer closed or sent something unreadable.
bool readRequest(SSL* ssl, HttpRequest& req) {
  std::string buf;
  char chunk[4096];
  size_t headerEnd;
  while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return false;
  }
  std::string head = buf.substr(0, headerEnd);
  // The last read may have run past the blank line, so the first body bytes can already be here.
  std::string rest = buf.substr(headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = requestLine.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4.
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  // A client that sent Expect may hold its body back until this interim answer, so it must go out
  // before the body is read.
  if (iequals(req.header("Expect"), "100-continue") &&
      !writeAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  size_t length = 0;
  std::string cl = req.header("Content-Length");
  if (!cl.empty()) length = std::stoul(cl);
  while (rest.size() < length) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    rest.append(chunk, static_cast<size_t>(n));
  }
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

TlsHttpServer::TlsHttpServer(const std::string& certPem, const std::string& keyPem,
                             HttpHandler handler)
    : handler_(std::move(handler)) {
  // A client that goes away mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
  ctx_ = ctx;
  BIO* cb = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    // The destructor does not run when a constructor throws, so the context is freed by hand here
    // and when listening fails.
    SSL_CTX_free(ctx);
    throw std::runtime_error("server certificate or key not usable");
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { acceptLoop(); });
}

TlsHttpServer::~TlsHttpServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsHttpServer::stop() {
  if (stopping_.exchange(true)) return;
  // The thread is joined before the descriptor is closed, since acceptLoop() still polls it. The
  // wait covers the current 50 ms poll or the connection being served.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void TlsHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
  }
}

void TlsHttpServer::serve(int fd) {
  // Connections are served one at a time, so a silent client would hold up all later ones and
  // stop() too; a blocked read or write gives up after 5 seconds.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  HttpRequest req;
  const bool accepted = SSL_accept(ssl) == 1;
  if (accepted) {
    ++handshakes_;
    if (SSL_session_reused(ssl)) ++resumed_;
  }
  if (accepted && readRequest(ssl, req)) {
    // When the handler returns no value, the connection is closed with no HTTP answer and no TLS
    // close notice; an exception becomes a 500 answer instead.
    std::optional<HttpResponse> res;
    try {
      res = handler_(req);
    } catch (const std::exception& e) {
      res = HttpResponse{500, "text/plain", std::string("stand-in failure: ") + e.what()};
    }
    if (res) {
      std::string out = "HTTP/1.1 " + std::to_string(res->status) + " " + reason(res->status) +
                        "\r\nContent-Type: " + res->contentType +
                        "\r\nContent-Length: " + std::to_string(res->body.size()) +
                        "\r\nConnection: close\r\n\r\n" + res->body;
      writeAll(ssl, out);
      SSL_shutdown(ssl);
    }
  }
  // OpenSSL's error queue belongs to the thread, so what a failed connection left there would
  // otherwise be seen by the next one.
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace corvane::fakes
