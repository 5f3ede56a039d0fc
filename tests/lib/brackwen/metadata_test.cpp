// The identity document over real HTTP from the instance-metadata fake: read
// with a session token, plainly only from a service without tokens, and the
// failure line and status when the document is refused.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fakes/imds/imds_fake.hpp"
#include "fakes/loopback.hpp"
#include "lib/brackwen.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

using ::testing::ElementsAre;

// Reads the instance identity document through get_aws_metadata, and role credentials through the
// default session chain, from a fake metadata service on a real socket. Each test sets up the fake
// first, makes the call and then compares the list of requests the fake received, where "+token"
// marks one that carried the session token. SetUp aims the AWS context at the fake; a test can aim
// it elsewhere with point().
class IdentityDocument : public ::testing::Test {
 protected:
  void SetUp() override { point(imds.endpoint()); }
  void TearDown() override { resetProcessState(); }
  // The endpoint is the single variable in this environment, so no credentials or region can come
  // from the variables of the machine running the tests.
  void point(const std::string& endpoint) {
    aws::setAwsContext(
        {nullptr, aws::fixedEnvironment({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", endpoint}})});
  }
  fakes::ImdsFake imds;
};

TEST_F(IdentityDocument, IsReadWithASessionToken) {
  imds.setRequireToken(true);
  Record doc = get_aws_metadata();
  EXPECT_EQ(doc["accountId"], "123456789012");
  EXPECT_EQ(doc["region"], "us-east-1");
  EXPECT_THAT(imds.requests(),
              ElementsAre("PUT /latest/api/token",
                          "GET /latest/dynamic/instance-identity/document +token"));
}

TEST_F(IdentityDocument, IsReadPlainlyFromAServiceWithoutTokens) {
  // The token is still asked for first. Its absence is what allows the plain read that follows,
  // without "+token".
  imds.setTokenEndpointAbsent(true);
  imds.setIdentityDocument({{"accountId", "210987654321"}, {"region", "eu-north-1"}});
  Record doc = get_aws_metadata();
  EXPECT_EQ(doc.dump(), R"({"accountId":"210987654321","region":"eu-north-1"})");
  EXPECT_THAT(imds.requests(), ElementsAre("PUT /latest/api/token",
                                           "GET /latest/dynamic/instance-identity/document"));
}

TEST_F(IdentityDocument, RefusedDocumentPrintsTheLineAndEndsWithOne) {
  imds.setIdentityStatus(404);
  ::testing::internal::CaptureStdout();
  try {
    get_aws_metadata();
    ADD_FAILURE() << "the run went on";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  **Error** failed to deduce workflow account number from meta data\n");
}

TEST_F(IdentityDocument, DocumentNestedTooDeepIsRefused) {
  Record deep = 1;
  // Wraps the value in 600 lists, past the accepted 512 levels. Moving it avoids copying the whole
  // nest in every round.
  for (int i = 0; i < 600; ++i) deep = Record::array({std::move(deep)});
  imds.setIdentityDocument({{"accountId", "210987654321"}, {"region", "eu-north-1"}, {"x", deep}});
  try {
    get_aws_metadata();
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The instance identity document is nested deeper than 512 levels");
  }
}

TEST_F(IdentityDocument, NoServiceFailsFastWithTheTransportError) {
  // A listening socket that never answers: the request must give up within
  // the short limit instead of hanging.
  const fakes::LoopbackSocket silent = fakes::bindLoopback(4);
  const int fd = silent.fd;
  point("http://127.0.0.1:" + std::to_string(silent.port));
  auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  // A service that cannot be reached gives a TransportError, not the printed line and ProcessExit
  // of a refused document.
  EXPECT_THROW(get_aws_metadata(), http::TransportError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(fd);
}

TEST_F(IdentityDocument, InstanceProfileCredentialsComeWithTheToken) {
  imds.setRequireToken(true);
  imds.setRoleCredentials("corvane-role", "ASIAINSTANCE", "secret", "token",
                          "2099-01-01T00:00:00Z");
  // With no keys in the environment the chain reaches the metadata service. It asks for the role's
  // name first and then for that role's keys, and one token covers both requests.
  auto session = aws::Session::fromDefaultChain();
  EXPECT_EQ(session->credentialsProvider()->credentials().accessKeyId, "ASIAINSTANCE");
  EXPECT_THAT(
      imds.requests(),
      ElementsAre("PUT /latest/api/token", "GET /latest/meta-data/iam/security-credentials/ +token",
                  "GET /latest/meta-data/iam/security-credentials/corvane-role +token"));
}

}  // namespace
}  // namespace corvane::lib
