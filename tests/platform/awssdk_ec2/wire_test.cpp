// The clients over the signed caller: what goes on the wire for an EC2 and a
// CloudWatch operation, and a waiter whose polls go through the caller.
#include <gtest/gtest.h>

#include "fakes/scripted/fake_time.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using fakes::ScriptedTransport;

class OverTheSignedCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    time_ = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    setAwsContext({transport_, fixedEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"},
                                                 {"AWS_SECRET_ACCESS_KEY", "secret"},
                                                 {"HOME", "/nonexistent-home"},
                                                 {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test"}})});
  }
  void TearDown() override { resetProcessState(); }

  std::shared_ptr<QueryCaller> caller(const std::string& service) {
    return Session::fromDefaultChain()->queryCaller(service, "eu-west-1");
  }

  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  std::shared_ptr<fakes::FakeTime> time_;
};

TEST_F(OverTheSignedCaller, Ec2FormBody) {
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
  EXPECT_EQ(r.body,
            "Action=CreateNatGateway&Version=2016-11-15&SubnetId=subnet-1&AllocationId=eipalloc-1"
            "&TagSpecification.1.ResourceType=natgateway&TagSpecification.1.Tag.1.Key=Name"
            "&TagSpecification.1.Tag.1.Value=temp%20gw%2F1");
}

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
  EXPECT_EQ(reply["Datapoints"], Json::array());
  const http::Request& r = transport_->requests().at(0);
  EXPECT_EQ(r.url, "https://monitoring.eu-west-1.amazonaws.com/");
  EXPECT_EQ(r.body,
            "Action=GetMetricStatistics&Version=2010-08-01&Namespace=AWS%2FNATGateway"
            "&MetricName=BytesInFromDestination&Dimensions.member.1.Name=NatGatewayId"
            "&Dimensions.member.1.Value=nat-1&StartTime=2025-03-09T05%3A06%3A07Z&EndTime=2026-03-04T05%3A06%3A07Z"
            "&Period=86400&Statistics.member.1=Sum");
  EXPECT_NE(ScriptedTransport::header(r, "Authorization").find("/eu-west-1/monitoring/aws4_request"),
            std::string::npos);
}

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
