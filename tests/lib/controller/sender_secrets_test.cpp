// The sender's printed lines and its final error list every attempt; none of
// them may carry the session id of a query, the password of a form or the
// access key of a header, whatever went wrong on the way.
#include <gtest/gtest.h>

#include <functional>

#include "fakes/controller/controller_test_support.hpp"
#include "fakes/controller/test_certs.hpp"
#include "lib/zelphard.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::lib {
namespace {

constexpr const char* kSessionId = "cid-7d1e55f0a9";
constexpr const char* kPasswordValue = "pw-Q7x!r2";
constexpr const char* kAccessKey = "ak-93f0c1b7e2";

class SenderSecretsTest : public fakes::StandInBase, public ::testing::Test {};

TEST_F(SenderSecretsTest, FailedAttemptsShowNoSecretAnywhere) {
  // In this order: the stand-in is stopped last.
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* shownInError;  // what shows that the fault was met
  } faults[] = {
      {"every answer 404", [this] { controller_->answerNextWith404(10); }, "<Response [404]>"},
      {"connection dropped", [this] { controller_->dropNextConnections(10); },
       "ConnectionError: GET https://"},
      {"certificate not trusted",
       [this] {
         fakes::CertificateAuthority other = fakes::makeCertificateAuthority("another CA");
         const std::string ca = tempDir() + "/another-ca.pem";
         fakes::writePem(ca, other.certPem);
         setControllerTransport(http::makeCurlTransport({ca}));
       },
       "TlsError: GET https://"},
      {"controller unreachable", [this] { controller_->stop(); }, "could not connect"},
  };
  for (const Case& c : faults) {
    c.fault();
    SendTessaroApiArgs list;  // a listing carries the session id in its query
    list.api_endpoint_url = controller_->v2Url();
    list.request_method = "GET";
    list.payload = {{"action", "list_vpcs_summary"}, {"CID", kSessionId}};
    SendTessaroApiArgs login;  // a login carries the password and the access key
    login.api_endpoint_url = controller_->v2Url();
    login.payload = {{"action", "login"}, {"username", "admin"}, {"password", kPasswordValue}};
    login.headers = http::Headers{{"X-Access-Key", kAccessKey}};

    for (const SendTessaroApiArgs* each : {&list, &login}) {
      const SendTessaroApiArgs& args = *each;
      fakes::StdoutCapture out;
      std::string error;
      try {
        _send_tessaro_api(args);
      } catch (const TessaroException& e) {
        error = e.what();
      }
      EXPECT_EQ(error.rfind("ERROR: Failed to invoke Tessaro API. Max retry exceeded.", 0), 0u)
          << c.name << ": " << error;
      EXPECT_NE(out.text(), "") << c.name;
      if (each == &list) {
        EXPECT_NE(error.find(c.shownInError), std::string::npos) << c.name << ": " << error;
      }
      EXPECT_TRUE(fakes::holdsNone(error + out.text() + logs_->text(),
                                   {kSessionId, kPasswordValue, kAccessKey}))
          << c.name << "\n" << error << "\n" << out.text();
    }
    controller_->clearRequests();
  }
}

}  // namespace
}  // namespace corvane::lib
