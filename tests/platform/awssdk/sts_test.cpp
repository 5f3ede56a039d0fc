// AssumeRole and the assumed role's credentials, renewed before they expire.
#include "platform/awssdk/sts.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "aws_test_support.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

using fakes::ScriptedTransport;
using ::testing::ElementsAre;

// Covers assuming a role through a session: the request sent to STS, the keys that sign later
// calls, their renewal, and the ways an answer can be refused. The fixture puts base credentials
// in the environment, and each test scripts the AssumeRole answer before it builds the session, as
// assumeRole contacts STS straight away. Renewal is tested by moving the fake clock forward
// between calls.
class StsTest : public AwsTest {
 protected:
  void SetUp() override {
    AwsTest::SetUp();
    useEnvironment({{"AWS_ACCESS_KEY_ID", "BASEKEY"}, {"AWS_SECRET_ACCESS_KEY", "base"}});
  }
};

TEST_F(StsTest, AssumedRoleSignsLaterCallsAndIsRenewedBeforeItExpires) {
  int issued = 0;
  // The counter is captured by reference, so each answer carries a new key id and the signatures
  // below reveal which set was in use.
  transport->onAction("AssumeRole", [&](const http::Request&) {
    http::Response r;
    r.status = 200;
    ++issued;
    // each set of keys lasts one hour from 05:06:07
    r.body = assumeRoleReply("ROLEKEY" + std::to_string(issued),
                             issued == 1 ? "2026-03-04T06:06:07Z" : "2026-03-04T07:06:07Z");
    return r;
  });
  transport->onAction("DescribeVpcs", 200, "<DescribeVpcsResponse/>");

  auto role = Session::fromDefaultChain()->assumeRole("arn:aws:iam::123456789012:role/corvane",
                                                      "TessaroCorvane");
  // One caller is kept throughout: renewed keys must reach it without asking the session for
  // another.
  auto ec2 = role->queryCaller("ec2", "eu-west-1");
  ec2->call("DescribeVpcs", {}, true);
  time->advance(std::chrono::minutes(54));  // 6 minutes left
  ec2->call("DescribeVpcs", {}, true);
  // Now 56 minutes have passed and it is 06:02:07, against an expiry of 06:06:07. The two steps
  // place the renewal margin between 4 and 6 minutes.
  time->advance(std::chrono::minutes(2));  // 4 minutes left: renewed first
  ec2->call("DescribeVpcs", {}, true);

  EXPECT_THAT(transport->calls(), ElementsAre("AssumeRole", "DescribeVpcs", "DescribeVpcs",
                                              "AssumeRole", "DescribeVpcs"));
  const auto& rq = transport->requests();
  // The whole list is compared, so an added parameter would fail here too.
  EXPECT_EQ(ScriptedTransport::formParams(rq[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"Action", "AssumeRole"},
                {"Version", "2011-06-15"},
                {"RoleArn", "arn:aws:iam::123456789012:role/corvane"},
                {"RoleSessionName", "TessaroCorvane"}}));
  // The session has no region, so the global endpoint is used; a later test sets one and gets the
  // regional host.
  EXPECT_EQ(rq[0].url, "https://sts.amazonaws.com/");
  EXPECT_EQ(signingKeyId(rq[0]), "BASEKEY");
  EXPECT_EQ(signingKeyId(rq[1]), "ROLEKEY1");
  EXPECT_EQ(ScriptedTransport::header(rq[1], "X-Amz-Security-Token"), "token-ROLEKEY1");
  EXPECT_EQ(signingKeyId(rq[2]), "ROLEKEY1");
  // The renewal is signed with the base keys again, not with those of the role that is about to
  // expire.
  EXPECT_EQ(signingKeyId(rq[3]), "BASEKEY");
  EXPECT_EQ(signingKeyId(rq[4]), "ROLEKEY2");
}

TEST_F(StsTest, RefusedAssumeRoleFailsAtOnce) {
  transport->onAction(
      "AssumeRole", 403,
      "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>User: x is "
      "not authorized to perform: "
      "sts:AssumeRole</Message></Error><RequestId>r</RequestId></ErrorResponse>");
  try {
    // Nothing is called on the returned session: the refusal has to come out of assumeRole itself,
    // not out of the first use of the role.
    Session::fromDefaultChain()->assumeRole("arn:aws:iam::1:role/r", "TessaroCorvane");
    FAIL() << "no error";
  } catch (const AwsError& e) {
    EXPECT_STREQ(
        e.what(),
        "An error occurred (AccessDenied) when calling the AssumeRole operation: User: x is not "
        "authorized to perform: sts:AssumeRole");
  }
}

TEST_F(StsTest, AnswerWithoutCredentialsIsAMissingKey) {
  transport->onAction("AssumeRole", 200,
                      "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>");
  // The status is 200, so this is no service error: the missing element is reported as a KeyError
  // and not as an AwsError.
  EXPECT_THROW(Session::fromDefaultChain()->assumeRole("arn:aws:iam::1:role/r", "TessaroCorvane"),
               KeyError);
}

TEST_F(StsTest, RegionalStsWhenTheSessionHasARegion) {
  // Set again with a region added, before the session is built from it.
  useEnvironment({{"AWS_ACCESS_KEY_ID", "BASEKEY"},
                  {"AWS_SECRET_ACCESS_KEY", "base"},
                  {"AWS_REGION", "eu-west-3"}});
  transport->onAction("AssumeRole", 200, assumeRoleReply("K", "2026-03-04T06:06:07Z"));
  Session::fromDefaultChain()->assumeRole("arn:aws:iam::1:role/r", "TessaroCorvane");
  EXPECT_EQ(transport->requests()[0].url, "https://sts.eu-west-3.amazonaws.com/");
}

// Found by fuzzing: a year far outside what a time point holds overflowed the
// conversion (undefined behaviour) instead of being refused.
TEST_F(StsTest, ExpirationBeyondWhatATimePointHoldsIsRefused) {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/testdata/fuzz/sts_expiration_year_1013.xml");
  std::stringstream reply;
  reply << in.rdbuf();
  std::string answer;
  // The handler reads answer through a reference, so the loop changes the reply without
  // registering a new one.
  transport->onAction("AssumeRole", [&](const http::Request&) {
    http::Response r;
    r.status = 200;
    r.body = answer;
    return r;
  });
  // One year too early and one too late: a 64-bit count of nanoseconds since 1970 reaches only
  // from about 1677 to 2262.
  for (const auto& [body, expiration] :
       {std::pair{reply.str(), "1013-03-04T06:06:07Z"},
        {assumeRoleReply("ROLEKEY", "9999-12-31T23:59:59Z"), "9999-12-31T23:59:59Z"}}) {
    answer = body;
    try {
      Session::fromDefaultChain()->assumeRole("arn:aws:iam::1:role/r", "TessaroCorvane");
      FAIL() << "no error for " << expiration;
    } catch (const ValueError& e) {
      // The message must quote the timestamp exactly as it arrived.
      EXPECT_EQ(e.what(), std::string("Invalid time: ") + expiration);
    }
  }
}

}  // namespace
}  // namespace corvane::aws
