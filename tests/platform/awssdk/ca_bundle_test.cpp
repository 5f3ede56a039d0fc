// AWS endpoints trust the bundle AWS_CA_BUNDLE names.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

namespace fs = std::filesystem;

TEST(AwsCaBundle, IsTheTrustedSetOfAwsRequests) {
  fs::path dir = fs::temp_directory_path() / ("corvane-aws-ca-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test -addext "
      "'subjectAltName=IP:127.0.0.1' -keyout " +
      (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  httplib::SSLServer server((dir / "c.pem").c_str(), (dir / "k.pem").c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  http::Request r;
  r.method = "GET";
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  setAwsContext({nullptr, fixedEnvironment({})});
  EXPECT_THROW(awsTransport()->send(r), http::TransportError);
  setAwsContext({nullptr, fixedEnvironment({{"AWS_CA_BUNDLE", (dir / "c.pem").string()}})});
  EXPECT_EQ(awsTransport()->send(r).body, "ok");

  resetProcessState();  // drops the transport and its open connection
  server.stop();
  t.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::aws
