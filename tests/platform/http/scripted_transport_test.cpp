// The scripted transport is what most AWS tests stand on; these pin down its
// order of answers and the faults it injects.
#include "fakes/scripted/scripted_transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a form-encoded POST. Each one also carries Name=a%20b, which lets a test check that a
// parameter comes back decoded.
http::Request form(const std::string& action, const std::string& version) {
  http::Request r;
  r.method = "POST";
  r.url = "https://ec2.us-east-1.amazonaws.com/";
  r.body = "Action=" + action + "&Version=" + version + "&Name=a%20b";
  return r;
}

http::Request rest(const std::string& method, const std::string& url) {
  http::Request r;
  r.method = method;
  r.url = url;
  return r;
}

TEST(ScriptedTransport, QueueAnswersFirstThenRoutesAndEverythingIsRecorded) {
  ScriptedTransport t;
  t.onAction("DescribeVpcs", 200, "<routed/>");
  t.on("GET", "/bucket", 200, "<listing/>");
  // These three entries are used up by the next three sends, in this order and whatever those
  // sends ask for. The routes above answer only once the queue is empty.
  t.reply(200, "<queued/>").throttleNext().failNextWith(503);

  EXPECT_EQ(t.send(form("DescribeVpcs", "2016-11-15")).body, "<queued/>");
  http::Response throttled = t.send(form("DescribeVpcs", "2016-11-15"));
  EXPECT_EQ(throttled.status, 400);
  EXPECT_THAT(throttled.body, HasSubstr("<Response><Errors><Error><Code>Throttling</Code>"));
  // The query takes no part in matching or in the call's name: "/bucket?list-type=2" finds the
  // route "/bucket" and is listed as "GET /bucket".
  http::Response failed = t.send(rest("GET", "https://s3.amazonaws.com/bucket?list-type=2"));
  EXPECT_EQ(failed.status, 503);
  EXPECT_THAT(failed.body, HasSubstr("<Error><Code>ServiceUnavailable</Code>"));
  EXPECT_EQ(t.send(form("DescribeVpcs", "2016-11-15")).body, "<routed/>");
  EXPECT_EQ(t.send(rest("GET", "https://s3.amazonaws.com/bucket?list-type=2")).body, "<listing/>");
  // With the queue empty and no route for DeleteVpc the send throws, yet the request is still
  // recorded, as the last call below shows.
  EXPECT_THROW(t.send(form("DeleteVpc", "2016-11-15")), std::logic_error);

  EXPECT_THAT(t.calls(), ElementsAre("DescribeVpcs", "DescribeVpcs", "GET /bucket", "DescribeVpcs",
                                     "GET /bucket", "DeleteVpc"));
  // Parameters are found in the body of a form request and in the URL of a GET.
  EXPECT_EQ(ScriptedTransport::param(t.requests()[0], "Name"), "a b");
  EXPECT_EQ(ScriptedTransport::param(t.requests()[2], "list-type"), "2");
  EXPECT_EQ(t.queued(), 0u);
}

TEST(ScriptedTransport, DropsAndTimeoutsSayWhetherTheRequestWasSent) {
  struct Case {
    const char* name;
    // Arms one fault on a fresh transport, so no case sees what another left behind.
    std::function<void(ScriptedTransport&)> fault;
    http::TransportError::Kind kind;
    bool sent;
  };
  using W = ScriptedTransport::When;
  const Case cases[] = {
      {"drop before", [](auto& t) { t.dropConnection(W::BeforeSend); },
       http::TransportError::Kind::Connection, false},
      {"drop after", [](auto& t) { t.dropConnection(W::AfterSend); },
       http::TransportError::Kind::Connection, true},
      {"timeout before", [](auto& t) { t.timeoutNext(W::BeforeSend); },
       http::TransportError::Kind::Timeout, false},
      {"timeout after", [](auto& t) { t.timeoutNext(); }, http::TransportError::Kind::Timeout,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport t;
    c.fault(t);
    try {
      t.send(form("AssumeRole", "2011-06-15"));
      // Reached only if send returned normally. ADD_FAILURE does not stop the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "no fault";
    } catch (const http::TransportError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.mayHaveBeenSent(), c.sent);
    }
    // A request is recorded even when the fault says it was never sent.
    EXPECT_EQ(t.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::fakes
