// AWS endpoints trust the bundle AWS_CA_BUNDLE names.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/test_certs.hpp"
#include "fakes/controller/tls_http_server.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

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

// AWS and the controller each have a CA of their own: AWS requests trust
// AWS_CA_BUNDLE, controller requests SSL_CERT_FILE. Every request below opens a
// new connection (both servers close theirs after one reply), and each trusted
// set is loaded once and shared, so the later rounds show that the shared sets
// stay apart and that a peer the configured CA did not sign is refused every
// time, GET and POST alike.
TEST(AwsCaBundle, AndSslCertFileEachReachOnlyTheirOwnPeer) {
  fs::path dir = fs::temp_directory_path() / ("corvane-two-cas-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fakes::FakeController controller(dir.string());
  const auto awsCa = fakes::makeCertificateAuthority("aws test CA");
  const auto awsCert = fakes::makeServerCertificate(awsCa);
  fakes::writePem((dir / "aws-ca.pem").string(), awsCa.certPem);
  fakes::TlsHttpServer aws(awsCert.certPem, awsCert.keyPem, [](const fakes::HttpRequest&) {
    return fakes::HttpResponse{200, "text/plain", "aws"};
  });

  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string savedValue = saved ? saved : "";
  setenv("SSL_CERT_FILE", controller.caFile().c_str(), 1);
  setAwsContext({nullptr, fixedEnvironment({{"AWS_CA_BUNDLE", (dir / "aws-ca.pem").string()}})});
  auto controllerTransport = http::makeCurlTransport();

  const std::string awsUrl = "https://127.0.0.1:" + std::to_string(aws.port()) + "/";
  const std::string controllerUrl = "https://" + controller.address() + "/v2/api";
  // "reached" when an HTTP reply came back, "refused" for a TLS refusal that
  // says the request never left; anything else as its text.
  auto outcome = [](http::Transport& transport, const std::string& method, const std::string& url) {
    try {
      http::Request request;
      request.method = method;
      request.url = url;
      transport.send(request);
      return std::string("reached");
    } catch (const http::TransportError& e) {
      if (e.kind() == http::TransportError::Kind::Tls && !e.mayHaveBeenSent())
        return std::string("refused");
      return std::string(e.what());
    }
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      EXPECT_EQ(outcome(*awsTransport(), method, awsUrl), "reached");
      EXPECT_EQ(outcome(*awsTransport(), method, controllerUrl), "refused");
      EXPECT_EQ(outcome(*controllerTransport, method, controllerUrl), "reached");
      EXPECT_EQ(outcome(*controllerTransport, method, awsUrl), "refused");
    }
  }
  // Only the requests that passed verification reached the controller, each on
  // a connection of its own.
  EXPECT_EQ(controller.requests().size(), 6u);
  EXPECT_EQ(controller.tlsHandshakes(), 6);

  if (saved) setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  resetProcessState();
  controllerTransport.reset();
  aws.stop();
  controller.stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::aws
