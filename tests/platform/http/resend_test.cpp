// A kept-alive connection that dies after the server got a request: libcurl
// would send the request again on a fresh connection by itself. Behind the
// dropping proxy, a request that is not idempotent arrives once and fails;
// one marked idempotent may be resent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::http {
namespace {

TEST(CurlTransportResend, OnlyAnIdempotentRequestIsResentAfterItsConnectionDied) {
  struct Case {
    const char* name;
    std::string method;
    std::optional<bool> idempotent;
    int arrivals;  // at the server
    bool fails;
  };
  const Case cases[] = {
      {"POST", "POST", std::nullopt, 1, true},
      {"PATCH", "PATCH", std::nullopt, 1, true},
      {"POST marked not idempotent", "POST", false, 1, true},
      {"PUT marked not idempotent", "PUT", false, 1, true},
      {"POST marked idempotent", "POST", true, 2, false},
      {"PUT", "PUT", std::nullopt, 2, false},
  };
  httplib::Server server;
  server.set_keep_alive_max_count(100);
  auto answer = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ok " + req.path, "text/plain");
  };
  server.Post(".*", answer);
  server.Put(".*", answer);
  server.Patch(".*", answer);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::DroppingProxy proxy(port);
    auto transport = makeCurlTransport();
    Request warm;
    warm.method = "POST";
    warm.url = proxy.endpoint() + "/warm";
    warm.idempotent = true;  // rides on the connection that the next request reuses
    ASSERT_EQ(transport->send(warm).status, 200);

    proxy.dropAfterForwarding(" /change ");
    Request change;
    change.method = c.method;
    change.url = proxy.endpoint() + "/change";
    change.body = "a=1";
    change.idempotent = c.idempotent;
    if (c.fails) {
      try {
        transport->send(change);
        ADD_FAILURE() << "no error";
      } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::Connection);
        EXPECT_TRUE(e.mayHaveBeenSent());
      }
    } else {
      EXPECT_EQ(transport->send(change).body, "ok /change");
    }
    EXPECT_EQ(proxy.count(" /change "), c.arrivals);
  }
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace corvane::http
