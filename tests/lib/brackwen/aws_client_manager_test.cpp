// The client manager of a run: which roles are assumed, which clients act in
// which account and region, where the identity document comes in, and what
// fails how.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "core/Globals.hpp"
#include "fakes/scripted/fake_time.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "lib/brackwen.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/retry.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

using fakes::ScriptedTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds AwsClientManager from a configuration record on a scripted transport and a fake clock,
// then reads the recorded requests to see which role was assumed, which key signed a call and
// which endpoint it went to. SetUp scripts the replies and installs transport and environment as
// the AWS context; each assumed role yields keys named after it, so a signature leads back to its
// role. Tests that need a fresh record or a different reply replace the transport and call SetUp
// again, since the context still holds the old one.
std::string assumeRoleReply(const std::string& keyId,
                            const std::string& expiration = "2026-03-04T06:06:07Z") {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + keyId +
         "</AccessKeyId><SecretAccessKey>s-" + keyId + "</SecretAccessKey><SessionToken>t-" +
         keyId + "</SessionToken><Expiration>" + expiration +
         "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>";
}

// Cuts the access key id out of the signature header: "Credential=" is 11 characters long and the
// id ends at the next slash, so "Credential=KEY-wf/20260304/..." gives "KEY-wf". The request has
// to be signed.
std::string keyIdOf(const http::Request& r) {
  std::string auth = ScriptedTransport::header(r, "Authorization");
  auto at = auth.find("Credential=") + 11;
  return auth.substr(at, auth.find('/', at) - at);
}

// The time an hour from the clock's now, as STS writes it.
std::string inAnHour() {
  // The clock is the fake one, so at the start of a test, 05:06:07, this gives 06:06:07, and after
  // an advance it moves along.
  std::time_t t =
      std::chrono::system_clock::to_time_t(corvane::clock().now() + std::chrono::hours(1));
  std::tm tm{};
  // UTC is needed because the format below ends in a literal Z.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A null workflow still puts the key workflow_account into the record, with no value. That is a
// valid configuration, unlike a record without the key, which is refused with a KeyError.
Record config(Record workflow) {
  Record c = {{"id", "ostrelun"},
              {"vpc",
               {{"vpc_id", "vpc-1"},
                {"aws_account_id", 111111111111},
                {"aws_account_name", "prod"},
                {"role_name", "vpc-role"},
                {"region", "eu-west-1"}}},
              {"controller", Record::object()},
              {"backup",
               {{"backup_folder", "/tmp/b"}, {"s3_bucket", "bkt"}, {"natgw_backup_dir", "natgw"}}},
              {"test", Record::object()}};
  if (!workflow.is_discarded()) c["workflow_account"] = workflow;
  return c;
}

class AwsClientManagerTest : public ::testing::Test {
 protected:
  // Also called by tests in mid-run, after they replace the transport. Replies registered on the
  // new transport before that call are matched ahead of the ones added here.
  void SetUp() override {
    // A fixed start makes the expiry times in the tests exact.
    time = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    aws::setRetryJitter([] { return 1.0; });
    // The environment's key and region differ from those of the roles and of the instance, so a
    // client that falls back to them shows it in its signature and URL. HOME names a directory
    // that does not exist, which keeps out profile files of the machine running the tests.
    aws::setAwsContext({transport, aws::fixedEnvironment({{"AWS_ACCESS_KEY_ID", "BASEKEY"},
                                                          {"AWS_SECRET_ACCESS_KEY", "base"},
                                                          {"AWS_REGION", "us-west-2"},
                                                          {"HOME", "/nonexistent"},
                                                          {"AWS_EC2_METADATA_SERVICE_ENDPOINT",
                                                           "http://imds.test"}})});
    // Each AssumeRole hands out keys named after the role.
    transport->onAction("AssumeRole", [](const http::Request& r) {
      // The role name follows the last slash: "arn:aws:iam::222222222222:role/wf" yields the key
      // id "KEY-wf".
      std::string arn = ScriptedTransport::param(r, "RoleArn");
      http::Response res;
      res.status = 200;
      // The expiry is worked out when the request arrives, so keys handed out on a renewal last an
      // hour from the renewal and not from the start of the test.
      res.body = assumeRoleReply("KEY-" + arn.substr(arn.rfind('/') + 1), inAnHour());
      return res;
    });
    transport->on("PUT", "/latest/api/token", 200, "tok");
    // Neither the account nor the region appears in any configuration here, so finding them in an
    // ARN or a URL proves that they came from the instance.
    transport->on(
        "GET", "/latest/dynamic/instance-identity/document", 200,
        R"({"accountId": "999999999999", "region": "ap-southeast-2", "instanceId": "i-1"})");
    transport->onAction("DescribeVpcs", 200,
                        "<DescribeVpcsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
                        "<requestId>r-1</requestId><vpcSet/></DescribeVpcsResponse>");
    transport->onAction(
        "GetMetricStatistics", 200,
        "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints/><Label>x</Label>"
        "</GetMetricStatisticsResult><ResponseMetadata><RequestId>r-2</RequestId>"
        "</ResponseMetadata></GetMetricStatisticsResponse>");
    transport->route(
        [](const http::Request& r) {
          // A bucket listing carries no Action field, so it is recognised by its method and the
          // list-type=2 in its URL.
          return r.method == "GET" && r.url.find("list-type=2") != std::string::npos;
        },
        [](const http::Request&) {
          http::Response res;
          res.status = 200;
          res.body = "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>";
          return res;
        });
  }
  void TearDown() override { resetProcessState(); }

  // Every AssumeRole's RoleArn and whether the identity document was read.
  std::vector<std::string> assumedArns() const {
    std::vector<std::string> out;
    for (const auto& r : transport->requests())
      if (ScriptedTransport::param(r, "Action") == "AssumeRole")
        out.push_back(ScriptedTransport::param(r, "RoleArn"));
    return out;
  }
  // In calls(), a request with an Action stands under the action's name and any other as method
  // and path without the query, which is why the exact text can be compared.
  bool identityRead() const {
    for (const auto& c : transport->calls())
      if (c == "GET /latest/dynamic/instance-identity/document") return true;
    return false;
  }
  // The window from 0 to 86400 seconds is one day and so is the period, which asks for a single
  // datapoint; the scripted reply holds none.
  static void metrics(const AwsClientManager& m) {
    m.getCwClient()->getMetricStatistics({{"Namespace", "AWS/NATGateway"},
                                          {"MetricName", "BytesOutToSource"},
                                          {"StartTime", 0},
                                          {"EndTime", 86400},
                                          {"Period", 86400}});
  }
  // One request through each client.
  void exercise(const AwsClientManager& m) {
    // The order matters to WorkflowAccountCases: after these three calls last(2) is the EC2
    // request, last(1) the metrics request and last(0) the S3 listing.
    m.getEc2Client()->describeVpcs();
    metrics(m);
    m.getS3Client()->listObjectsV2("bkt", "p/", "");
  }
  // A manager built on a fresh transport from the usual workflow settings as
  // `change` leaves them must be refused: the refusal goes to `check`, and
  // `assumeRoles` AssumeRole requests are sent before it.
  template <class Refusal>
  void expectRefused(const std::function<void(Record&)>& change, size_t assumeRoles,
                     const std::function<void(const Refusal&)>& check) {
    // Starts from an empty record, so the AssumeRole count below covers this one construction and
    // not an earlier case of the table.
    transport = std::make_shared<ScriptedTransport>();
    SetUp();
    Record cfg = config({{"aws_account_id", "2"}, {"role_name", "wf"}, {"region", "eu-central-1"}});
    // The change is made to a complete, valid record, so the refusal can be put down to that one
    // setting.
    change(cfg);
    try {
      AwsClientManager m(cfg);
      // Records the failure without leaving the function, so the request count is still checked.
      // An exception of another type than Refusal is not caught here and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const Refusal& e) {
      check(e);
    }
    EXPECT_EQ(assumedArns().size(), assumeRoles);
  }
  // Counts from the newest request: of five, last(0) is the fifth and last(1) the fourth. The
  // argument must be smaller than the number of requests, or the unsigned index wraps around.
  const http::Request& last(size_t back) const {
    return transport->requests()[transport->requests().size() - 1 - back];
  }

  // Shared with the AWS context once SetUp has run; giving this field a new transport has no
  // effect on the context until SetUp runs again.
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // Kept so that tests can move the clock towards the expiry of the keys.
  std::shared_ptr<fakes::FakeTime> time;
};

// Each row gives a workflow account setting and what must follow from it: the roles assumed in
// order, whether the instance was asked, and where the S3 client works with whose key. The EC2 and
// metrics clients have to stay with the VPC's role and region in every row.
TEST_F(AwsClientManagerTest, WorkflowAccountCases) {
  struct Case {
    const char* name;
    Record workflow;
    std::vector<std::string> arns;
    bool identity;
    std::string s3Url;  // start of the listing URL
    std::string s3Key;  // key that signed it
  };
  const std::string vpcArn = "arn:aws:iam::111111111111:role/vpc-role";
  // An open value is a null, and each open value is filled from the identity document on its own.
  // Without any workflow settings the second role is not assumed and the document is not read.
  // Account ids are given both as text and as numbers, which must lead to the same ARN.
  const Case cases[] = {
      {"both given: no identity document",
       {{"aws_account_id", "222222222222"}, {"role_name", "wf"}, {"region", "eu-central-1"}},
       {vpcArn, "arn:aws:iam::222222222222:role/wf"},
       false,
       "https://bkt.s3.eu-central-1.amazonaws.com/",
       "KEY-wf"},
      {"region open: only the region from the instance",
       {{"aws_account_id", 222222222222}, {"role_name", "wf"}, {"region", nullptr}},
       {vpcArn, "arn:aws:iam::222222222222:role/wf"},
       true,
       "https://bkt.s3.ap-southeast-2.amazonaws.com/",
       "KEY-wf"},
      {"account open: only the account from the instance",
       {{"aws_account_id", nullptr}, {"role_name", "wf"}, {"region", "eu-central-1"}},
       {vpcArn, "arn:aws:iam::999999999999:role/wf"},
       true,
       "https://bkt.s3.eu-central-1.amazonaws.com/",
       "KEY-wf"},
      {"both open: both from the instance",
       {{"aws_account_id", nullptr}, {"role_name", "wf"}, {"region", nullptr}},
       {vpcArn, "arn:aws:iam::999999999999:role/wf"},
       true,
       "https://bkt.s3.ap-southeast-2.amazonaws.com/",
       "KEY-wf"},
      {"same role as the VPC: assumed twice",
       {{"aws_account_id", 111111111111}, {"role_name", "vpc-role"}, {"region", "eu-west-1"}},
       {vpcArn, vpcArn},
       false,
       "https://bkt.s3.eu-west-1.amazonaws.com/",
       "KEY-vpc-role"},
      {"no value: the environment's credentials and region",
       nullptr,
       {vpcArn},
       false,
       "https://bkt.s3.us-west-2.amazonaws.com/",
       "BASEKEY"},
      {"empty record: likewise",
       Record::object(),
       {vpcArn},
       false,
       "https://bkt.s3.us-west-2.amazonaws.com/",
       "BASEKEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<ScriptedTransport>();
    SetUp();
    AwsClientManager m(config(c.workflow));
    exercise(m);
    EXPECT_EQ(assumedArns(), c.arns);
    EXPECT_EQ(identityRead(), c.identity);
    for (const auto& r : transport->requests())
      if (ScriptedTransport::param(r, "Action") == "AssumeRole") {
        EXPECT_EQ(ScriptedTransport::param(r, "RoleSessionName"), "TessaroCorvane");
        // An extra field, such as a session policy or a duration, would change what the session
        // may do or how long it lasts, so the count is fixed as well.
        EXPECT_EQ(ScriptedTransport::formParams(r).size(),
                  4u);  // Action, Version, RoleArn, RoleSessionName
        // Both roles are assumed with the environment's own key. If the VPC role's key signed the
        // second request, the workflow role would have to trust the VPC role.
        EXPECT_EQ(keyIdOf(r), "BASEKEY");
      }
    EXPECT_EQ(last(2).url, "https://ec2.eu-west-1.amazonaws.com/");
    EXPECT_EQ(keyIdOf(last(2)), "KEY-vpc-role");
    EXPECT_EQ(last(1).url, "https://monitoring.eu-west-1.amazonaws.com/");
    EXPECT_EQ(keyIdOf(last(1)), "KEY-vpc-role");
    // Just the start is compared, because the listing's query follows. The bucket is part of the
    // host name and the region comes after s3.
    EXPECT_THAT(last(0).url, ::testing::StartsWith(c.s3Url));
    EXPECT_EQ(keyIdOf(last(0)), c.s3Key);
  }
}

// Equal pointers show that a getter does not build a new client for each call.
TEST_F(AwsClientManagerTest, GettersHandOutTheSameClients) {
  AwsClientManager m(config(nullptr));
  EXPECT_EQ(m.getEc2Client(), m.getEc2Client());
  EXPECT_EQ(m.getCwClient(), m.getCwClient());
  EXPECT_EQ(m.getS3Client(), m.getS3Client());
}

// Leaving a key out is an error even where a null would be accepted, as for the workflow region.
// The zero counts show that a gap in either account is noticed before the first role is assumed.
TEST_F(AwsClientManagerTest, MissingKeys) {
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    // Keys of the workflow account carry their section as a prefix, while those of the VPC are
    // reported bare: "workflow_account.region" against "region".
    std::string key;
    size_t assumeRoles;  // sent before the failure
  };
  const Case cases[] = {
      {"vpc region", [](Record& c) { c["vpc"].erase("region"); }, "region", 0},
      {"vpc account", [](Record& c) { c["vpc"].erase("aws_account_id"); }, "aws_account_id", 0},
      {"vpc role", [](Record& c) { c["vpc"].erase("role_name"); }, "role_name", 0},
      // The workflow account is read whole before the first session.
      {"no workflow_account key", [](Record& c) { c.erase("workflow_account"); },
       "workflow_account", 0},
      {"workflow role", [](Record& c) { c["workflow_account"].erase("role_name"); },
       "workflow_account.role_name", 0},
      {"workflow region", [](Record& c) { c["workflow_account"].erase("region"); },
       "workflow_account.region", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused<KeyError>(c.change, c.assumeRoles, [&](const KeyError& e) { EXPECT_EQ(e.key(), c.key); });
  }
}

// A region or role name that is not text, or a region that is not a region
// name, is refused, naming the setting, before it becomes part of an
// endpoint or a role ARN ("role/None", "ec2.5..."); the account id alone
// may be written as a number.
TEST_F(AwsClientManagerTest, RegionAndRoleMustBeText) {
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    // The whole text is compared, since it has to tell the user which setting is wrong, what it
    // holds and what is accepted. An empty workflow region is refused although a null one is
    // filled from the instance.
    std::string error;
    size_t assumeRoles;  // sent before the failure
  };
  const Case cases[] = {
      {"vpc region as a number", [](Record& c) { c["vpc"]["region"] = 5; },
       "setting 'region' holds a number: text or no value is needed", 0},
      {"vpc role of no value", [](Record& c) { c["vpc"]["role_name"] = nullptr; },
       "setting 'role_name' holds no value: text is needed", 0},
      {"workflow role as a number", [](Record& c) { c["workflow_account"]["role_name"] = 7; },
       "setting 'workflow_account.role_name' holds a number: text is needed", 0},
      {"workflow region empty", [](Record& c) { c["workflow_account"]["region"] = ""; },
       "setting 'workflow_account.region' is empty: text or no value is needed", 0},
      {"workflow account id as a list", [](Record& c) { c["workflow_account"]["aws_account_id"] = {"1", "2"}; },
       "setting 'workflow_account.aws_account_id' holds a list: text or a whole number is needed", 0},
      // A region becomes part of an endpoint's host name: nothing else may
      // ride along (a user, another host, a path).
      {"vpc region naming a host", [](Record& c) { c["vpc"]["region"] = "x@127.0.0.1:8443/"; },
       "setting 'region' is 'x@127.0.0.1:8443/': a region name (at most 63 lower-case letters, digits and hyphens) "
       "is needed", 0},
      {"workflow region naming a host", [](Record& c) { c["workflow_account"]["region"] = "evil.example/"; },
       "setting 'workflow_account.region' is 'evil.example/': a region name (at most 63 lower-case letters, digits "
       "and hyphens) is needed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused<Error>(c.change, c.assumeRoles,
                         [&](const Error& e) { EXPECT_EQ(std::string(e.what()), c.error); });
  }
}

// The id is checked when the manager is built, ahead of any session, so a mistyped id costs no
// AssumeRole request.
TEST_F(AwsClientManagerTest, InvalidModeIdFailsBeforeAnyRequest) {
  Record cfg = config(nullptr);
  cfg["id"] = "nonesuch";
  try {
    AwsClientManager m(cfg);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The list of accepted ids that follows is left open, so adding one does not break this test.
    EXPECT_THAT(std::string(e.what()),
                ::testing::StartsWith("Invalid config nonesuch, expecting "));
  }
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(AwsClientManagerTest, RefusedAssumeRoleLeavesTheConstructorSilently) {
  transport = std::make_shared<ScriptedTransport>();
  SetUp();
  // This queued reply answers the first request in place of the AssumeRole handler that SetUp
  // registered.
  transport->reply(403,
                   "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no</Message></Error></"
                   "ErrorResponse>");
  ::testing::internal::CaptureStdout();
  try {
    AwsClientManager m(config(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const aws::AwsError& e) {
    EXPECT_STREQ(e.what(),
                 "An error occurred (AccessDenied) when calling the AssumeRole operation: no");
  }
  // Nothing may be printed here: the error travels to the caller as an exception with its full
  // text.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // A denied request is not tried again, as repeating it would not change the answer.
  EXPECT_EQ(transport->requests().size(), 1u);
}

TEST_F(AwsClientManagerTest, IdentityDocumentRefusedEndsTheProcess) {
  transport = std::make_shared<ScriptedTransport>();
  // Registered before SetUp so that it is matched ahead of the 200 reply SetUp adds for the same
  // path.
  transport->on("GET", "/latest/dynamic/instance-identity/document", 404, "");
  SetUp();
  ::testing::internal::CaptureStdout();
  try {
    // The null account is what makes the manager read the document; with both values given, the
    // 404 would go unnoticed.
    AwsClientManager m(config({{"aws_account_id", nullptr}, {"role_name", "wf"}, {"region", "x"}}));
    ADD_FAILURE() << "the run went on";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  **Error** failed to deduce workflow account number from meta data\n");
  // The document is read after the VPC session is made and before the workflow role is assumed,
  // because that role's ARN needs the account.
  EXPECT_EQ(assumedArns().size(), 1u);  // the VPC role only
}

// A 200 reply with an unreadable body takes another path than a refused document: a ValueError is
// thrown, nothing is printed and the process is not ended.
TEST_F(AwsClientManagerTest, IdentityDocumentThatIsNotJsonIsAnError) {
  transport = std::make_shared<ScriptedTransport>();
  transport->on("GET", "/latest/dynamic/instance-identity/document", 200,
                "<html>captive portal</html>");
  SetUp();
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(
      AwsClientManager(config({{"aws_account_id", "2"}, {"role_name", "wf"}, {"region", nullptr}})),
      ValueError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(AwsClientManagerTest, VpcClientsOutliveTheirFirstCredentials) {
  AwsClientManager m(config(nullptr));
  m.getEc2Client()->describeVpcs();
  // The clock now stands at 06:04:07, two minutes before the expiry, and the keys are renewed
  // before they run out.
  time->advance(std::chrono::minutes(58));  // the keys expire at 06:06:07
  m.getEc2Client()->describeVpcs();
  metrics(m);
  // One renewal serves both VPC clients: the metrics request after it needs no AssumeRole of its
  // own.
  EXPECT_THAT(transport->calls(), ElementsAre("AssumeRole", "DescribeVpcs", "AssumeRole",
                                              "DescribeVpcs", "GetMetricStatistics"));
}

// The workflow role's keys behind the S3 client are renewed as well, and each
// role on its own: a long run keeps writing its backups to S3.
TEST_F(AwsClientManagerTest, WorkflowClientOutlivesItsFirstCredentials) {
  AwsClientManager m(
      config({{"aws_account_id", "222222222222"}, {"role_name", "wf"}, {"region", "eu-central-1"}}));
  m.getS3Client()->listObjectsV2("bkt", "p/", "");
  time->advance(std::chrono::minutes(54));  // 6 minutes before the keys expire: still used
  m.getS3Client()->listObjectsV2("bkt", "p/", "");
  time->advance(std::chrono::minutes(4));  // 2 minutes before: renewed first
  m.getS3Client()->listObjectsV2("bkt", "p/", "");
  // The VPC role appears once because its clients are not used here, so its keys are not renewed
  // along with the workflow role's.
  EXPECT_EQ(assumedArns(), (std::vector<std::string>{"arn:aws:iam::111111111111:role/vpc-role",
                                                     "arn:aws:iam::222222222222:role/wf",
                                                     "arn:aws:iam::222222222222:role/wf"}));
  EXPECT_THAT(transport->calls(), ElementsAre("AssumeRole", "AssumeRole", "GET /", "GET /",
                                              "AssumeRole", "GET /"));
  // Counting back, the listings are at 0, 2 and 3. Position 1 is the renewal itself, which is
  // signed with the environment's key.
  for (size_t back : {0u, 2u, 3u}) EXPECT_EQ(keyIdOf(last(back)), "KEY-wf");
}

TEST_F(AwsClientManagerTest, UnusableAssumedKeysGiveTheFailureText) {
  transport = std::make_shared<ScriptedTransport>();
  // An accepted reply with an empty access key id. It is registered before SetUp so that it wins
  // over the handler there.
  transport->onAction("AssumeRole", 200, assumeRoleReply(""));
  SetUp();
  ::testing::internal::CaptureStdout();
  // The result holds either a session or a text; the text means failure, so callers have to look
  // before they use it.
  auto result = start_aws_session("arn:aws:iam::1:role/r");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "The AWS new session attempt has failed");
  // "<YYYY-MM-DD HH:MM:SS> <text>": the clock stands on a whole second
  ASSERT_EQ(out.size(), 19 + std::string(" The AWS new session attempt has failed\n").size());
  // The timestamp fills the first 19 characters, as in "2026-03-04 05:06:07". Its dashes are at 4
  // and 7 and its colons at 13 and 16, which the loops below check.
  EXPECT_EQ(out.substr(19), " The AWS new session attempt has failed\n");
  for (size_t i : {4u, 7u}) EXPECT_EQ(out[i], '-');
  for (size_t i : {13u, 16u}) EXPECT_EQ(out[i], ':');
  try {
    // The constructor turns the same failure text into an exception, so no manager exists without
    // a usable session.
    AwsClientManager m(config(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The AWS new session attempt has failed");
  }
}

// An account id given as text keeps its leading zeros, which a number cannot hold. A path in front
// of the role name stays part of the ARN.
TEST_F(AwsClientManagerTest, RoleArnTextForms) {
  EXPECT_EQ(roleArn(Record(123456789012), Record("r")), "arn:aws:iam::123456789012:role/r");
  EXPECT_EQ(roleArn(Record("000123456789"), Record("path/r")),
            "arn:aws:iam::000123456789:role/path/r");
}

// A dry run is decided where the run's EC2 client is made: the client sends
// its look-ups and holds every change; outside a dry run it sends both.
TEST_F(AwsClientManagerTest, DryRunClientSendsLookUpsAndHoldsChanges) {
  // Leaves out AssumeRole, which is sent in a dry run as well. Both managers below write to the
  // same transport, so the list keeps growing over the test.
  const auto ec2Actions = [&] {
    std::vector<std::string> out;
    for (const auto& r : transport->requests()) {
      const std::string action = ScriptedTransport::param(r, "Action");
      if (action != "AssumeRole") out.push_back(action);
    }
    return out;
  };
  const Record route = {{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", "nat-1"}};
  // Has to be set before the manager is built, because the client takes the mode over at that
  // point.
  core::Globals::dry_run = true;
  AwsClientManager dry(config(nullptr));
  EXPECT_FALSE(dry.getEc2Client()->sendsChanges());
  dry.getEc2Client()->describeVpcs();
  EXPECT_TRUE(aws::Ec2Client::notSent(dry.getEc2Client()->createRoute(route)));
  // The NAT gateway was not created in a dry run, so waiting for it must return without polling;
  // the list below shows that no request was sent.
  dry.getEc2Client()->waitNatGatewayAvailable({{"NatGatewayIds", Record::array({"nat-1"})}});
  EXPECT_THAT(ec2Actions(), ElementsAre("DescribeVpcs"));

  core::Globals::dry_run = false;
  // Scripted just before the live manager, as the dry one must not send a CreateRoute at all.
  transport->onAction("CreateRoute", 200,
                      "<CreateRouteResponse><requestId>r-3</requestId><return>true</return></CreateRouteResponse>");
  AwsClientManager live(config(nullptr));
  EXPECT_TRUE(live.getEc2Client()->sendsChanges());
  EXPECT_FALSE(aws::Ec2Client::notSent(live.getEc2Client()->createRoute(route)));
  EXPECT_THAT(ec2Actions(), ElementsAre("DescribeVpcs", "CreateRoute"));
}

}  // namespace
}  // namespace corvane::lib
