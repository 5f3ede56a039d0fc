/*
 * Exercises the HTTP client transport over real sockets on the loopback address. Most tests
 * register handlers on an httplib server, start it on its own thread and compare what arrived with
 * what was sent; where the exact bytes or a dropped connection matter, a small raw socket server
 * takes its place. Failures are judged by the kind of the TransportError, by whether the request
 * may have reached the server, and by the message, which must not reveal secrets. The TLS tests
 * make their own certificates and set the trusted ones through a bundle argument or through
 * SSL_CERT_FILE.
 */
#include "platform/http/curl_transport.hpp"

#include "fakes/loopback.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace corvane::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// An httplib server on a loopback port, answered by `setup`'s handlers, run on
// its own thread for the life of the object.
template <class S>
class Served {
 public:
  template <class... A>
  explicit Served(A&&... args) : server_(std::forward<A>(args)...) {}
  S& server() { return server_; }
  // Binds to a free port first, so parallel test runs do not collide, and returns only once the
  // server is running, so the caller can connect at once. Handlers are registered before this
  // call, because the server thread reads them from then on.
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }
  // stop has to come before join, since the thread sits in listen_after_bind until then. Without
  // the join, destroying a running std::thread would terminate the program.
  ~Served() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  S server_;
  int port_ = 0;
  std::thread thread_;
};

// Sets only the four common fields; the time limit and the reply limit keep Request's defaults
// until a test changes them.
Request req(std::string method, std::string url, Headers headers = {}, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Echoes what arrived: method, body and a few headers, one per line.
void echo(const httplib::Request& req, httplib::Response& res) {
  std::string out = "method=" + req.method + "\nbody=" + req.body + "\n";
  // A header that did not arrive is shown as "-", which keeps it apart from one that arrived
  // empty.
  for (const char* name : {"Content-Type", "Expect", "X-Test", "Host"})
    out +=
        std::string(name) + "=" + (req.has_header(name) ? req.get_header_value(name) : "-") + "\n";
  res.set_header("X-Answer", "yes");
  res.set_content(out, "text/plain");
}

TEST(CurlTransport, SendsEveryMethodWithItsBodyAndNoDefaultContentType) {
  Served<httplib::Server> s;
  for (const char* p : {"/echo"}) {
    s.server().Get(p, echo);
    s.server().Post(p, echo);
    s.server().Put(p, echo);
    s.server().Delete(p, echo);
  }
  s.server().Options("/echo", echo);
  int port = s.start();
  auto t = makeCurlTransport();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/echo";

  struct Case {
    const char* name;
    std::string method, body;
    Headers headers;
    std::string expected;
  };
  // The port is known only at run time, so the Host line is built here and appended to each
  // expected text.
  std::string host = "Host=127.0.0.1:" + std::to_string(port) + "\n";
  // libcurl by itself labels posted data as application/x-www-form-urlencoded. "Content-Type=-" in
  // the cases that give no such header shows that this default is held back.
  const Case cases[] = {
      {"plain GET",
       "GET",
       "",
       {},
       "method=GET\nbody=\nContent-Type=-\nExpect=-\nX-Test=-\n" + host},
      {"form POST",
       "POST",
       "a=1&b=2",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Test", "v"}},
       "method=POST\nbody=a=1&b=2\nContent-Type=application/x-www-form-urlencoded\nExpect=-\n"
       "X-Test=v\n" +
           host},
      {"POST without content type",
       "POST",
       "raw",
       {},
       "method=POST\nbody=raw\nContent-Type=-\nExpect=-\nX-Test=-\n" + host},
      {"empty POST",
       "POST",
       "",
       {},
       "method=POST\nbody=\nContent-Type=-\nExpect=-\nX-Test=-\n" + host},
      {"PUT",
       "PUT",
       "content",
       {},
       "method=PUT\nbody=content\nContent-Type=-\nExpect=-\nX-Test=-\n" + host},
      {"DELETE",
       "DELETE",
       "",
       {},
       "method=DELETE\nbody=\nContent-Type=-\nExpect=-\nX-Test=-\n" + host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields are given by position, so this line depends on the order in which Request
    // declares them.
    Request r{c.method, url, c.headers, c.body, {}, {}, {}};
    Response res = t->send(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.expected);
    // The server sent "X-Answer"; a lookup in lower case must find it all the same.
    EXPECT_EQ(res.header("x-answer"), "yes");
  }

  // A large upload goes in one go, without waiting for "100 Continue".
  std::string big(3 * 1024 * 1024, 'x');
  Response res = t->send(req("PUT", url, {}, big));
  // For uploads of this size libcurl adds "Expect: 100-continue" unless told not to, so the small
  // bodies above could not show that it is suppressed.
  EXPECT_THAT(res.body, HasSubstr("Expect=-\n"));
  // The echo consists of the upload, the fixed labels and the Host line, so the sizes agree only
  // if all 3 MiB arrived. A failed comparison prints two numbers and not the whole body.
  EXPECT_EQ(res.body.size(),
            big.size() +
                std::string("method=PUT\nbody=\nContent-Type=-\nExpect=-\nX-Test=-\n").size() +
                host.size());
}

TEST(CurlTransport, HeadAndErrorStatusesAreResponses) {
  Served<httplib::Server> s;
  s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<Error/>", "application/xml");
  });
  s.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "1");
  });
  int port = s.start();
  auto t = makeCurlTransport();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // An error status is still an answer: send returns it and leaves the decision to the caller. It
  // throws only when no complete answer could be had.
  Response r = t->send(req("GET", base + "/missing"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<Error/>");
  r = t->send(req("GET", base + "/busy"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header("retry-after"), "1");
  // httplib answers HEAD through the Get handler. Such a reply may announce the length of a body
  // that is not sent, so the client must not wait for one.
  r = t->send(req("HEAD", base + "/missing"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
}

// Reply bodies are capped (64 MiB unless the request says otherwise): a
// longer one ends the request with an error naming method, host and path,
// never the query; one that announces its length is refused before it is
// read, one sent in chunks as soon as it passes the limit.
TEST(CurlTransport, ReplyBodiesLargerThanTheLimitAreRefused) {
  Served<httplib::Server> s;
  // Announces the whole size in Content-Length and then hands out the body in blocks of at most 1
  // MiB, so the server needs no buffer of 64 MiB. The min also covers the tail: at offset 64 MiB
  // of a reply one byte longer, a single byte is left to write.
  auto sized = [](std::size_t size) {
    return [size](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/json",
                               [size](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(1 << 20, ' ');
                                 const size_t n = std::min({length, chunk.size(), size - offset});
                                 return sink.write(chunk.data(), n);
                               });
    };
  };
  // Announces no length, so the client can notice the excess only by counting what arrives.
  auto chunked = [](std::size_t size) {
    return [size](const httplib::Request&, httplib::Response& res) {
      // The provider runs after the handler has returned, so the count of bytes sent cannot be a
      // local variable; the lambda shares ownership of it. The provider is called again until it
      // reports done, which happens once size bytes have gone out.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/json", [size, sent](size_t, httplib::DataSink& sink) {
        static const std::string chunk(1 << 20, ' ');
        if (*sent >= size) {
          sink.done();
          return true;
        }
        const size_t n = std::min(chunk.size(), size - *sent);
        *sent += n;
        return sink.write(chunk.data(), n);
      });
    };
  };
  // Both the default limit and the request's own are tried at the limit, which must pass, and one
  // byte above it, which must fail.
  s.server().Get("/announced-over", sized(kMaxReplyBodyBytes + 1));
  s.server().Get("/announced-at", sized(kMaxReplyBodyBytes));
  s.server().Get("/chunked-over", chunked(kMaxReplyBodyBytes + 1));
  s.server().Post("/small-over", chunked(1001));
  s.server().Post("/small-at", chunked(1000));
  const std::string base = "http://127.0.0.1:" + std::to_string(s.start());
  auto t = makeCurlTransport();
  struct Case {
    const char* name;
    Request request;
    std::string error;  // "" when answered
    std::size_t size;
  };
  // The query and the body carry markers. The error text is compared in full below, so either one
  // would show up there if it leaked.
  Request small = req("POST", base + "/small-over?token=secret-1", {}, "password=secret-2");
  small.maxReplyBytes = 1000;
  Request smallAt = req("POST", base + "/small-at");
  smallAt.maxReplyBytes = 1000;
  const Case cases[] = {
      {"announced, over", req("GET", base + "/announced-over?token=secret-1"),
       "GET " + base + "/announced-over: reply larger than 64 MiB", 0},
      {"announced, at the limit", req("GET", base + "/announced-at"), "", kMaxReplyBodyBytes},
      {"chunked, over", req("GET", base + "/chunked-over?token=secret-1"),
       "GET " + base + "/chunked-over: reply larger than 64 MiB", 0},
      {"a limit of the request's own", small, "POST " + base + "/small-over: reply larger than 1000 bytes", 0},
      {"at that limit", smallAt, "", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Response r = t->send(c.request);
      // Reaching this line means the request was answered, so it fails for a case that expects an
      // error.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(r.body.size(), c.size);
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.kind(), TransportError::Kind::Other) << "not retried";
      // The server was already replying, so the request had arrived and may have taken effect.
      EXPECT_TRUE(e.mayHaveBeenSent());
    }
  }
}

// libcurl normally resolves dot segments, which would turn /b/a/../x%2Fy into /b/x%2Fy and so ask
// for something else. The server answers with the raw request target, in which neither the ".."
// nor the "%2F" may have changed.
TEST(CurlTransport, PathIsSentAsGiven) {
  Served<httplib::Server> s;
  s.server().Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.target, "text/plain");
  });
  int port = s.start();
  auto t = makeCurlTransport();
  Response r =
      t->send(req("GET", "http://127.0.0.1:" + std::to_string(port) + "/b/a/../x%2Fy?list-type=2"));
  EXPECT_EQ(r.body, "/b/a/../x%2Fy?list-type=2");
}

TEST(CurlTransport, TimeoutAfterSendingMayHaveReachedTheServerAndHidesSecrets) {
  Served<httplib::Server> s;
  s.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Sleeps four times as long as the client's limit of 150 ms, so the timeout strikes after the
    // request has arrived and before any answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    res.set_content("late", "text/plain");
  });
  int port = s.start();
  auto t = makeCurlTransport();
  // A secret sits in each place that can hold one: the user part of the URL, the query, a header
  // and the body. The message may name only the method, scheme, host, port and path.
  Request r =
      req("POST", "http://user:pw@127.0.0.1:" + std::to_string(port) + "/slow?token=QUERYSECRET",
          {{"Authorization", "HEADERSECRET"}}, "password=BODYSECRET");
  r.totalTimeout = std::chrono::milliseconds(150);
  try {
    t->send(r);
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
    EXPECT_TRUE(e.mayHaveBeenSent());
    std::string text = e.what();
    EXPECT_THAT(text,
                HasSubstr("POST http://127.0.0.1:" + std::to_string(port) + "/slow: timed out"));
    // "token" is on the list as well, so even the name of a query parameter counts as a leak.
    for (const char* secret : {"QUERYSECRET", "HEADERSECRET", "BODYSECRET", "pw@", "token"})
      EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

// A loopback socket that takes one request, keeps its bytes and answers 200.
class RawServer {
 public:
  RawServer() {
    const fakes::LoopbackSocket s = fakes::bindLoopback(1);
    fd_ = s.fd;
    port_ = s.port;
  }
  // The join comes first because the thread still uses fd_ in accept. Once serveOne has been
  // called, a client has to connect, or this waits for ever.
  ~RawServer() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Serves one connection: reads the head and a body of Content-Length bytes,
  // then answers (or, with `answer` false, closes without a word).
  void serveOne(bool answer) {
    thread_ = std::thread([this, answer] {
      int c = ::accept(fd_, nullptr, nullptr);
      char buf[4096];
      while (true) {
        // The buffer is checked before each read, because once the request is complete the client
        // waits for the answer and sends nothing more; another recv would block. The request is
        // complete when the head, the 4 bytes of the blank line and the announced body are all
        // there.
        auto head = captured_.find("\r\n\r\n");
        if (head != std::string::npos) {
          size_t want = 0;
          auto cl = captured_.find("Content-Length: ");
          // "Content-Length: " has 16 characters, so the substring starts at the digits and stoul
          // stops at the line end. A match behind the end of the head belongs to the body and is
          // ignored. Without the header no body is expected.
          if (cl != std::string::npos && cl < head) want = std::stoul(captured_.substr(cl + 16));
          if (captured_.size() >= head + 4 + want) break;
        }
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // Zero means the client has closed and a negative value means an error. Either way, what
        // has arrived so far is kept.
        if (n <= 0) break;
        captured_.append(buf, static_cast<size_t>(n));
      }
      if (answer) {
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(c, reply.data(), reply.size(), 0);
      }
      ::close(c);
    });
  }
  // Waits for the server thread before reading, because that thread appends to captured_ without a
  // lock. After this the thread is no longer joinable, and the destructor skips its own join.
  std::string captured() {
    if (thread_.joinable()) thread_.join();
    return captured_;
  }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::string captured_;
};

TEST(CurlTransport, GetCarriesABodyAndHeadersGoInOrder) {
  RawServer raw;
  // The serving thread has to be started before send, which blocks until it gets an answer.
  raw.serveOne(true);
  auto t = makeCurlTransport();
  Response r = t->send(
      req("GET", "http://127.0.0.1:" + std::to_string(raw.port()) + "/api?x=1",
          {{"Z-Last", "1"}, {"A-First", "2"}, {"Content-Type", "application/json"}}, "{\"a\":1}"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  std::string wire = raw.captured();
  EXPECT_EQ(wire.substr(0, wire.find("\r\n")), "GET /api?x=1 HTTP/1.1");
  // One substring covers all three headers, so it matches only if they go out in the order given,
  // Z-Last before A-First, with nothing in between.
  EXPECT_THAT(wire, HasSubstr("Z-Last: 1\r\nA-First: 2\r\nContent-Type: application/json\r\n"));
  // The body {"a":1} is seven bytes long. A GET usually has none, so both its length and its bytes
  // at the end of the request are checked.
  EXPECT_THAT(wire, HasSubstr("Content-Length: 7\r\n"));
  EXPECT_EQ(wire.substr(wire.size() - 7), "{\"a\":1}");
}

// Nothing listens on this port, so the attempt fails before a byte of the request goes out. That
// is what lets a caller repeat even a POST without the risk of doing it twice.
TEST(CurlTransport, RefusedConnectionWasNeverSent) {
  auto t = makeCurlTransport();
  try {
    t->send(req("POST", "http://127.0.0.1:" + std::to_string(fakes::unusedLoopbackPort()) + "/x?a=SECRET"));
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Connect);
    EXPECT_FALSE(e.mayHaveBeenSent());
    EXPECT_THAT(std::string(e.what()), Not(HasSubstr("SECRET")));
  }
}

// The server reads the whole request and closes without a reply. The client cannot tell whether
// the request was carried out, so it has to report that it may have been, unlike after a refused
// connection.
TEST(CurlTransport, ConnectionDroppedAfterTheRequestArrivedMayHaveBeenSent) {
  RawServer raw;
  raw.serveOne(false);
  auto t = makeCurlTransport();
  try {
    t->send(req("POST", "http://127.0.0.1:" + std::to_string(raw.port()) + "/x", {}, "a=1"));
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Connection);
    EXPECT_TRUE(e.mayHaveBeenSent());
  }
}

// A self-signed certificate for 127.0.0.1 made with the openssl tool.
class CurlTransportTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("corvane-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The two certificates differ in the names they cover: "good" matches the address the tests
    // connect to, "other" does not.
    make("good", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    make("other", "subjectAltName=DNS:other.example");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The variable applies to the whole process, so it is cleared here, where a test that ended
    // early gets to as well.
    unsetenv("SSL_CERT_FILE");
  }
  // Writes name.key and name.pem. A self-signed certificate is its own issuer, so the same .pem
  // file serves the server as its certificate and the client as its trusted set. The command goes
  // through a shell, hence the quotes around san.
  void make(const std::string& name, const std::string& san) {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test -addext '" +
                      san + "' -keyout " + (dir_ / (name + ".key")).string() + " -out " +
                      (dir_ / (name + ".pem")).string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string file(const std::string& n) const { return (dir_ / n).string(); }
  fs::path dir_;
};

TEST_F(CurlTransportTls, VerifiesTheServerAgainstTheTrustedSet) {
  Served<httplib::SSLServer> s(file("good.pem").c_str(), file("good.key").c_str());
  s.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  int port = s.start();
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  // The certificate has only just been made, so the default trusted set does not contain it. The
  // handshake fails before the request is written, which is why it counts as not sent.
  try {
    makeCurlTransport()->send(req("GET", url));
    FAIL() << "an unknown certificate was accepted";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Tls);
    EXPECT_FALSE(e.mayHaveBeenSent());
  }
  EXPECT_EQ(makeCurlTransport({file("good.pem")})->send(req("GET", url)).body, "ok");
  setenv("SSL_CERT_FILE", file("good.pem").c_str(), 1);
  EXPECT_EQ(makeCurlTransport()->send(req("GET", url)).body, "ok");
  // An explicit bundle takes the place of SSL_CERT_FILE.
  EXPECT_THROW(makeCurlTransport({file("other.pem")})->send(req("GET", url)), TransportError);
}

TEST_F(CurlTransportTls, RefusesACertificateForAnotherName) {
  Served<httplib::SSLServer> s(file("other.pem").c_str(), file("other.key").c_str());
  s.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  int port = s.start();
  try {
    // The certificate is in the trusted set here, so only the check of the name is left to refuse
    // it: it covers other.example, and the request goes to 127.0.0.1.
    makeCurlTransport({file("other.pem")})
        ->send(req("GET", "https://127.0.0.1:" + std::to_string(port) + "/"));
    FAIL() << "a certificate for another name was accepted";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Tls);
  }
}

// With the trusted set shared, reads over TLS still ride on the kept-alive
// connection, and a changing request still opens a connection of its own.
TEST_F(CurlTransportTls, ReadsReuseTheTlsConnectionAndChangingRequestsOpenTheirOwn) {
  Served<httplib::SSLServer> s(file("good.pem").c_str(), file("good.key").c_str());
  // Allows 100 requests on one connection, so the server does not end it during this test and
  // force a new one.
  s.server().set_keep_alive_max_count(100);
  // Answers with the client's port number, which identifies the connection: equal bodies mean that
  // it was reused, different ones that a new one was opened.
  auto port = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  };
  s.server().Get("/", port);
  s.server().Post("/", port);
  const std::string url = "https://127.0.0.1:" + std::to_string(s.start()) + "/";
  auto t = makeCurlTransport({file("good.pem")});
  const std::string first = t->send(req("GET", url)).body;
  EXPECT_EQ(t->send(req("GET", url)).body, first);
  const std::string changing = t->send(req("POST", url)).body;
  EXPECT_NE(changing, first);
  EXPECT_NE(t->send(req("POST", url)).body, changing);
}

// Each CA file is read once per process, and libcurl gets no file name to tell
// one trust from another; still, a request trusts exactly what is configured
// when it is sent. Neither a kept-alive connection (GET) nor a resumed TLS
// session (POST opens a new connection) made under the earlier trust lets a
// certificate through that the current one does not cover, whether
// SSL_CERT_FILE names another file or the file it names was replaced.
TEST_F(CurlTransportTls, ATrustChangeIsHonouredByTheNextRequest) {
  // Covers the same names as "good" but has a key of its own, so a refusal under it comes from the
  // trust and not from the name.
  make("stranger", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  Served<httplib::SSLServer> s(file("good.pem").c_str(), file("good.key").c_str());
  for (const char* m : {"GET", "POST"}) {
    auto answer = [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    };
    if (std::string(m) == "GET") s.server().Get("/", answer);
    else s.server().Post("/", answer);
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(s.start()) + "/";
  // Reduces a request to one string. Only a TLS failure becomes "refused"; any other error keeps
  // its text, so a timeout or a dropped connection cannot pass for the refusal a step expects.
  auto outcome = [&](Transport& t, const char* method) {
    try {
      return t.send(req(method, url)).body;
    } catch (const TransportError& e) {
      return std::string(e.kind() == TransportError::Kind::Tls ? "refused" : e.what());
    }
  };
  // Copies under a second name and renames the copy into place, so trust.pem is replaced by a new,
  // complete file and is at no moment half written.
  auto replaceTrust = [&](const std::string& from) {
    fs::copy_file(file(from), file("trust.pem.new"), fs::copy_options::overwrite_existing);
    fs::rename(file("trust.pem.new"), file("trust.pem"));
  };

  struct Step {
    const char* trusted;  // the file SSL_CERT_FILE names
    const char* method;
    const char* expected;
  };
  // All steps share one transport, since the test is about what it carries over. Each refusal
  // comes right after a success with the same method, when there is a connection or session that
  // could wrongly be reused. The last step shows that a refusal does not stick once the trust is
  // back.
  auto named = makeCurlTransport();
  for (const Step& step : {Step{"good.pem", "GET", "ok"}, Step{"stranger.pem", "GET", "refused"},
                           Step{"good.pem", "POST", "ok"}, Step{"stranger.pem", "POST", "refused"},
                           Step{"good.pem", "GET", "ok"}}) {
    SCOPED_TRACE(std::string(step.trusted) + " " + step.method);
    setenv("SSL_CERT_FILE", file(step.trusted).c_str(), 1);
    EXPECT_EQ(outcome(*named, step.method), step.expected);
  }

  // Cleared so that in this half the trust comes from the bundle path alone.
  unsetenv("SSL_CERT_FILE");
  // trust.pem does not exist yet; the first step creates it. The transport therefore has to read
  // the file when it sends, not when it is made.
  auto replaced = makeCurlTransport({file("trust.pem")});
  for (const Step& step :
       {Step{"good.pem", "GET", "ok"}, Step{"stranger.pem", "GET", "refused"},
        Step{"good.pem", "POST", "ok"}, Step{"stranger.pem", "POST", "refused"}}) {
    SCOPED_TRACE(std::string("trust.pem replaced by ") + step.trusted + " " + step.method);
    replaceTrust(step.trusted);
    EXPECT_EQ(outcome(*replaced, step.method), step.expected);
  }
}

}  // namespace
}  // namespace corvane::http
