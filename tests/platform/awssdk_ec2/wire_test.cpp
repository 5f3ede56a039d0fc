// The clients over the signed caller: what goes on the wire for an EC2 and a
// CloudWatch operation, and a waiter whose polls go through the caller.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/scripted/fake_time.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using fakes::ScriptedTransport;

// Puts the real session, signing and retry layers between the client and a scripted transport, so
// the tests see the finished HTTP requests. Time, environment and transport are replaced for the
// whole process, which is why the teardown resets that state.
class OverTheSignedCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock stands at a fixed moment and also records the pauses taken, which the waiter test
    // reads.
    time_ = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    setAwsContext({transport_, fixedEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"},
                                                 {"AWS_SECRET_ACCESS_KEY", "secret"},
                                                 {"HOME", "/nonexistent-home"},
                                                 {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test"}})});
  }
  void TearDown() override { resetProcessState(); }

  // The region given here shows up in the host names and in the signature scope checked below.
  std::shared_ptr<QueryCaller> caller(const std::string& service) {
    return Session::fromDefaultChain()->queryCaller(service, "eu-west-1");
  }

  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  std::shared_ptr<fakes::FakeTime> time_;
};

TEST_F(OverTheSignedCaller, Ec2FormBody) {
  // Fixes the token that would otherwise differ from run to run, so the whole body can be compared
  // as text.
  setIdempotencyTokenSource([] { return std::string("token-1"); });
  transport_->reply(200, "<CreateNatGatewayResponse><requestId>r</requestId><natGateway><natGatewayId>nat-1"
                         "</natGatewayId><state>pending</state></natGateway></CreateNatGatewayResponse>");
  Ec2Client ec2(caller("ec2"));
  const Json reply = ec2.createNatGateway(
      {{"SubnetId", "subnet-1"},
       {"AllocationId", "eipalloc-1"},
       {"TagSpecifications", {{{"ResourceType", "natgateway"}, {"Tags", {{{"Key", "Name"}, {"Value", "temp gw/1"}}}}}}}});
  EXPECT_EQ(reply["NatGateway"]["NatGatewayId"], "nat-1");
  const http::Request& r = transport_->requests().at(0);
  EXPECT_EQ(r.url, "https://ec2.eu-west-1.amazonaws.com/");
  // Action and Version lead, the parameters follow in the order of the request, and the token the
  // client added comes last. In the tag value "temp gw/1" the space is sent as %20, not as a plus
  // sign, and the slash as %2F.
  EXPECT_EQ(r.body,
            "Action=CreateNatGateway&Version=2016-11-15&SubnetId=subnet-1&AllocationId=eipalloc-1"
            "&TagSpecification.1.ResourceType=natgateway&TagSpecification.1.Tag.1.Key=Name"
            "&TagSpecification.1.Tag.1.Value=temp%20gw%2F1&ClientToken=token-1");
}

const char* const kNatReply =
    "<CreateNatGatewayResponse><requestId>r</requestId><natGateway><natGatewayId>nat-1"
    "</natGatewayId><state>pending</state></natGateway></CreateNatGatewayResponse>";

// A connection lost after a changing request was sent: the request is not
// sent again, by the retries or by the transport (it is not marked
// idempotent). CreateNatGateway carries an idempotency token, fresh for each
// call and the same on its retry, which makes the retry safe.
TEST_F(OverTheSignedCaller, ChangingRequestIsSentOnceUnlessItCarriesAToken) {
  Ec2Client ec2(caller("ec2"));
  // Scripts a lost connection for the next request. No reply is queued behind it, and the call has
  // to end with the transport error after that single attempt.
  transport_->dropConnection();
  EXPECT_THROW(ec2.allocateAddress({{"Domain", "vpc"}}), http::TransportError);
  ASSERT_EQ(transport_->calls(), std::vector<std::string>{"AllocateAddress"});
  EXPECT_EQ(transport_->requests()[0].idempotent, false);

  // The script now holds one loss and two replies for two calls. The first call uses the loss and
  // the first reply, the second call the other reply, which makes requests 1 and 2 the original
  // and its retry and request 3 the new call. Request 0 is the address allocation above.
  transport_->dropConnection();
  transport_->reply(200, kNatReply);
  transport_->reply(200, kNatReply);
  ec2.createNatGateway({{"SubnetId", "subnet-1"}});
  ec2.createNatGateway({{"SubnetId", "subnet-1"}});
  const auto& sent = transport_->requests();
  ASSERT_EQ(sent.size(), 4u);
  const std::string first = ScriptedTransport::param(sent[1], "ClientToken");
  // This is the form of a random UUID: the third group starts with the version digit 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  EXPECT_EQ(ScriptedTransport::param(sent[2], "ClientToken"), first) << "the retry repeats it";
  EXPECT_NE(ScriptedTransport::param(sent[3], "ClientToken"), first) << "a new call, a new token";
  // The operation changes things, yet its requests are marked idempotent because of the token they
  // carry.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(sent[i].idempotent, true);

  // A token the caller gives is sent as it is.
  transport_->reply(200, kNatReply);
  ec2.createNatGateway({{"SubnetId", "subnet-1"}, {"ClientToken", "mine"}});
  EXPECT_EQ(ScriptedTransport::param(transport_->requests().back(), "ClientToken"), "mine");

  transport_->reply(200, "<DescribeAddressesResponse><requestId>r</requestId><addressesSet/>"
                         "</DescribeAddressesResponse>");
  ec2.describeAddresses();
  EXPECT_EQ(transport_->requests().back().idempotent, true);
}

// The service is chosen as cloudwatch, but both the host and the signature must use monitoring.
TEST_F(OverTheSignedCaller, CloudWatchFormBodyAndSigningName) {
  transport_->reply(200, "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Datapoints/><Label>x</Label>"
                         "</GetMetricStatisticsResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
                         "</GetMetricStatisticsResponse>");
  CloudWatchClient cw(caller("cloudwatch"));
  const Json reply = cw.getMetricStatistics({{"Namespace", "AWS/NATGateway"},
                                             {"MetricName", "BytesInFromDestination"},
                                             {"Dimensions", {{{"Name", "NatGatewayId"}, {"Value", "nat-1"}}}},
                                             {"StartTime", "2025-03-09T05:06:07Z"},
                                             {"EndTime", "2026-03-04T05:06:07Z"},
                                             {"Period", 86400},
                                             {"Statistics", {"Sum"}}});
  // The empty Datapoints element becomes an empty list and not a null, and the result wrapper
  // around it is gone, so callers can loop over it directly.
  EXPECT_EQ(reply["Datapoints"], Json::array());
  const http::Request& r = transport_->requests().at(0);
  EXPECT_EQ(r.url, "https://monitoring.eu-west-1.amazonaws.com/");
  // The colons in the times are encoded as %3A and the slash in the namespace as %2F, while the
  // dots in the parameter names stay as they are.
  EXPECT_EQ(r.body,
            "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FNATGateway"
            "&MetricName=BytesInFromDestination&Dimensions.member.1.Name=NatGatewayId"
            "&Dimensions.member.1.Value=nat-1&StartTime=2025-03-09T05%3A06%3A07Z&EndTime=2026-03-04T05%3A06%3A07Z"
            "&Period=86400&Statistics.member.1=Sum");
  // The credential scope is part of the signature header; a wrong service name there would make
  // the service reject the request.
  EXPECT_NE(ScriptedTransport::header(r, "Authorization").find("/eu-west-1/monitoring/aws4_request"),
            std::string::npos);
}

// The first poll fails with an error code that this waiter retries. Three requests for three
// scripted answers show that the caller passes the error up without resending it, and the two
// pauses of exactly 15 seconds show that the waiting is done by the waiter, not by the retry
// layer.
TEST_F(OverTheSignedCaller, WaiterPollsThroughTheCaller) {
  const auto states = [](const std::string& state) {
    return "<DescribeNatGatewaysResponse><requestId>r</requestId><natGatewaySet><item><natGatewayId>nat-1"
           "</natGatewayId><state>" + state + "</state></item></natGatewaySet></DescribeNatGatewaysResponse>";
  };
  transport_->failNextWith(400, "NatGatewayNotFound");
  transport_->reply(200, states("pending"));
  transport_->reply(200, states("available"));
  Ec2Client ec2(caller("ec2"));
  ec2.waitNatGatewayAvailable({{"NatGatewayIds", {"nat-1"}}});
  EXPECT_EQ(transport_->calls(),
            (std::vector<std::string>{"DescribeNatGateways", "DescribeNatGateways", "DescribeNatGateways"}));
  EXPECT_EQ(time_->sleeps(), (std::vector<std::chrono::milliseconds>{15s, 15s}));
}

}  // namespace
}  // namespace corvane::aws
