// The signed query-protocol caller: what goes on the wire, how error replies
// of each protocol read, and which failures are retried.
#include <gmock/gmock.h>

#include "aws_test_support.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/query_service_caller.hpp"

namespace corvane::aws {
namespace {

using fakes::ScriptedTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the query caller against a scripted transport: each test queues replies or faults first,
// makes one or more calls, then inspects the requests the transport recorded and the pauses the
// fake clock noted. The fixture builds its caller through a session made from environment
// variables, so signing, sending, error mapping and retrying are exercised together. The table
// tests replace the transport before building the caller, which gives each row its own request
// log. The last test leaves the session out and drives the retry loop directly, to watch its
// quota.
const char* kVpcs =
    "<DescribeVpcsResponse><requestId>r-42</requestId><vpcSet/></DescribeVpcsResponse>";

class QueryCallerTest : public AwsTest {
 protected:
  // Each call sets the environment and builds a new session, so a test that swaps the transport
  // does so before coming here.
  std::shared_ptr<QueryCaller> ec2() {
    // The session token makes these temporary credentials, which is why x-amz-security-token must
    // be sent and also listed among the signed headers.
    useEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"},
                    {"AWS_SECRET_ACCESS_KEY", "secret"},
                    {"AWS_SESSION_TOKEN", "tok"}});
    return Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1");
  }
};

TEST_F(QueryCallerTest, SendsASignedFormAndReturnsTheReply) {
  auto caller = ec2();
  transport->reply(200, kVpcs);
  // The filter value holds a colon and a space on purpose: both must be percent-encoded in the
  // form.
  QueryReply reply =
      caller->call("DescribeVpcs", {{"VpcId.1", "vpc-1"}, {"Filter.1.Name", "tag:a b"}}, true);
  EXPECT_EQ(reply.httpStatus, 200);
  EXPECT_EQ(reply.requestId, "r-42");
  EXPECT_EQ(reply.body, kVpcs);

  const http::Request& r = transport->requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://ec2.eu-west-1.amazonaws.com/");
  // Action and Version lead, then the parameters in the order given, unsorted: VpcId.1 stays ahead
  // of Filter.1.Name. A space becomes %20, not the plus sign that form encoding often uses.
  EXPECT_EQ(r.body,
            "Action=DescribeVpcs&Version=2016-11-15&VpcId.1=vpc-1&Filter.1.Name=tag%3Aa%20b");
  EXPECT_EQ(ScriptedTransport::header(r, "Content-Type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(ScriptedTransport::header(r, "X-Amz-Date"), "20260304T050607Z");
  EXPECT_EQ(ScriptedTransport::header(r, "X-Amz-Security-Token"), "tok");
  // The scope date 20260304 is the day part of X-Amz-Date. The match stops at "Signature=" because
  // the value itself is checked by the vector tests in sigv4_test.cpp.
  EXPECT_THAT(
      ScriptedTransport::header(r, "Authorization"),
      HasSubstr("Credential=AKID/20260304/eu-west-1/ec2/aws4_request, "
                "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, Signature="));
}

TEST_F(QueryCallerTest, ErrorRepliesOfEveryProtocolBecomeAwsErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // text is the whole what() string; the other two are the parts that callers can branch on.
    std::string text, code, requestId;
  };
  // The first two rows differ in shape: one nests Error inside Errors and spells RequestID, the
  // other has a bare Error and RequestId. When the body yields no code, the status stands in for
  // it and its reason phrase for the message, so 404 reads "404" and "Not Found".
  const Case cases[] = {
      {"ec2", 400,
       "<Response><Errors><Error><Code>InvalidVpcID.NotFound</Code><Message>The vpc ID 'vpc-1' "
       "does not "
       "exist</Message></Error></Errors><RequestID>r-ec2</RequestID></Response>",
       "An error occurred (InvalidVpcID.NotFound) when calling the DescribeVpcs operation: The vpc "
       "ID "
       "'vpc-1' does not exist",
       "InvalidVpcID.NotFound", "r-ec2"},
      {"sts/cloudwatch", 403,
       "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not "
       "allowed</Message>"
       "</Error><RequestId>r-sts</RequestId></ErrorResponse>",
       "An error occurred (AccessDenied) when calling the DescribeVpcs operation: not allowed",
       "AccessDenied", "r-sts"},
      {"no body", 404, "",
       "An error occurred (404) when calling the DescribeVpcs operation: Not Found", "404", ""},
      {"not xml", 502, "<html>bad gateway",
       "An error occurred (502) when calling the DescribeVpcs operation: Bad Gateway", "502", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<ScriptedTransport>();
    auto caller = ec2();
    transport->reply(c.status, c.body);
    try {
      // Only one reply is queued, so the call is marked as not idempotent: the 502 must surface at
      // once instead of being tried again.
      caller->call("DescribeVpcs", {}, false);
      // ADD_FAILURE records the failure and carries on, so the remaining rows still run; FAIL
      // would return from the test.
      ADD_FAILURE() << "no error";
    } catch (const AwsError& e) {
      // One side is a std::string, so this compares the text and not two pointers.
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.httpStatus(), c.status);
      EXPECT_EQ(e.requestId(), c.requestId);
      EXPECT_EQ(e.service(), "ec2");
      EXPECT_EQ(e.operation(), "DescribeVpcs");
    }
  }
}

// One row: the faults queued before a success, whether the request is
// idempotent, and what must come of it.
struct RetryCase {
  const char* name;
  // Takes the transport as an argument because each row gets a new one, created only when the row
  // runs.
  std::function<void(ScriptedTransport&)> faults;
  bool idempotent;
  int attempts;  // requests sent in all
  // One entry for each retry, so a row with three attempts has two pauses; none follows the final
  // failure.
  std::vector<std::chrono::milliseconds> pauses;
  const char* outcome;  // "ok", "AwsError" or "TransportError"
};

TEST_F(QueryCallerTest, RetriesLikeTheStandardMode) {
  using W = ScriptedTransport::When;
  // Three attempts are the limit. Throttling is retried even for a change, since the service
  // turned the request away. Other 5xx replies, and connections lost after sending, are retried
  // only when the request is idempotent, because a change may already have been carried out. A
  // drop before sending is retried either way.
  const RetryCase cases[] = {
      {"throttled twice then ok",
       [](auto& t) { t.throttleNext("RequestLimitExceeded").throttleNext(); },
       false,
       3,
       {1000ms, 2000ms},
       "ok"},
      {"throttled three times",
       [](auto& t) { t.throttleNext().throttleNext().throttleNext(); },
       true,
       3,
       {1000ms, 2000ms},
       "AwsError"},
      {"503 on a read is retried", [](auto& t) { t.failNextWith(503); }, true, 2, {1000ms}, "ok"},
      {"bare 429 on a change is throttling",
       [](auto& t) { t.reply(429, "").reply(429, "Too Many Requests"); },
       false,
       3,
       {1000ms, 2000ms},
       "ok"},
      {"bare 429 three times",
       [](auto& t) { t.reply(429, "").reply(429, "").reply(429, ""); },
       false,
       3,
       {1000ms, 2000ms},
       "AwsError"},
      {"500 on a change is a reply: not repeated",
       [](auto& t) { t.failNextWith(500); },
       false,
       1,
       {},
       "AwsError"},
      {"400 is never retried",
       [](auto& t) { t.failNextWith(400, "InvalidParameterValue"); },
       true,
       1,
       {},
       "AwsError"},
      {"drop before sending a change is retried",
       [](auto& t) { t.dropConnection(W::BeforeSend); },
       false,
       2,
       {1000ms},
       "ok"},
      {"drop after sending a change is not",
       [](auto& t) { t.dropConnection(W::AfterSend); },
       false,
       1,
       {},
       "TransportError"},
      {"timeout after sending a change is not",
       [](auto& t) { t.timeoutNext(W::AfterSend); },
       false,
       1,
       {},
       "TransportError"},
      {"timeout after sending a read is",
       [](auto& t) { t.timeoutNext(W::AfterSend); },
       true,
       2,
       {1000ms},
       "ok"},
      {"three drops of a read",
       [](auto& t) { t.dropConnection().dropConnection().dropConnection(); },
       true,
       3,
       {1000ms, 2000ms},
       "TransportError"},
      {"TLS failure is final",
       [](auto& t) {
         // The row is marked idempotent, so only the kind of failure can be what stops the retry.
         t.reply([](const http::Request&) -> http::Response {
           throw http::TransportError(http::TransportError::Kind::Tls, false, "tls");
         });
       },
       true,
       1,
       {},
       "TransportError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<ScriptedTransport>();
    // A new clock for each row starts with no recorded sleeps, so the pauses compared below belong
    // to this row alone.
    time = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    auto caller = ec2();
    c.faults(*transport);
    // Answers once the queued faults are used up: with two throttles queued, the third attempt
    // lands here. Only success matters, so the body need not fit the action.
    transport->onAction("CreateNatGateway", 200, kVpcs);
    std::string outcome = "ok";
    try {
      caller->call("CreateNatGateway", {{"SubnetId", "subnet-1"}}, c.idempotent);
    } catch (const AwsError&) {
      outcome = "AwsError";
    } catch (const http::TransportError&) {
      outcome = "TransportError";
    }
    // Compared before the counts, so a failing row first shows how the call ended.
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(transport->requests().size(), static_cast<size_t>(c.attempts));
    EXPECT_EQ(time->sleeps(), c.pauses);
  }
}

TEST_F(QueryCallerTest, EachAttemptIsSignedAnew) {
  auto caller = ec2();
  transport->throttleNext();
  // The handler runs while the second attempt is being sent, so it sees the headers of that
  // attempt.
  transport->reply([this](const http::Request& r) {
    http::Response res;
    res.status = 200;
    res.body = kVpcs;
    EXPECT_EQ(ScriptedTransport::header(r, "X-Amz-Date"),
              "20260304T050608Z");  // after the 1 s pause
    return res;
  });
  caller->call("DescribeVpcs", {}, true);
  // The first attempt carries 05:06:07 and the second 05:06:08. The signature covers the date, so
  // one signed request sent twice would show the same second both times.
  EXPECT_EQ(ScriptedTransport::header(transport->requests()[0], "X-Amz-Date"), "20260304T050607Z");
}

// The pause before retry n is jitter * 2^(n-1) seconds: at jitter 1, the
// largest the random factor gets, the pauses are 1 s and 2 s.
TEST(RetryPauses, AreRandomAndDoubleWithEachRetry) {
  // The first row spells out the pair type, which lets the second be written with bare braces.
  for (const auto& [jitter, pauses] :
       {std::pair{0.25, std::vector<std::chrono::milliseconds>{250ms, 500ms}},
        {1.0, {1000ms, 2000ms}}}) {
    // A quota of its own for each row, so the spending of one row does not lower the start of the
    // next.
    RetryQuota quota;
    auto t = std::make_shared<ScriptedTransport>();
    auto fake = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    // The init-capture copies the value under a new name, because C++17 does not let a lambda
    // capture a structured binding.
    setRetryJitter([j = jitter] { return j; });
    t->throttleNext().throttleNext().reply(200, "ok");
    http::Request r;
    r.method = "POST";
    r.url = "https://sts.amazonaws.com/";
    r.body = "Action=GetCallerIdentity&Version=2011-06-15";
    // The two callbacks supply the request and name the error code of a reply. The second says
    // "Throttling" whatever it is given, yet the 200 still ends the loop.
    Attempted a = sendWithRetries(
        *t, [&] { return r; }, true,
        [](const http::Response&) { return std::string("Throttling"); }, quota);
    EXPECT_EQ(a.retries, 2);
    EXPECT_EQ(fake->sleeps(), pauses);
    // Each retry takes 5 from the quota and the final success gives back 5, not the full 10: 500,
    // 495, 490, then 495.
    EXPECT_EQ(quota.available(), 500 - 5 - 5 + 5);
    // This test has no fixture to clean up after it, so the reset is done by hand at the end of
    // each row.
    resetProcessState();
  }
}

}  // namespace
}  // namespace corvane::aws
