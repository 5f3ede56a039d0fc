// The EC2 and CloudWatch clients against moto: resources created, moved,
// tagged and deleted through the clients, and the records read back.
#include <gtest/gtest.h>


#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_time.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

using fakes::motoCaller;
using fakes::xmlText;

// Gives each test an emptied server and a new client. The raw set-up calls and the client go
// through the same caller, so what one makes the other can see.
class MotoEc2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server outlives a single test, so it is emptied first. The exact counts below, such as
    // one address in the whole account, would fail if resources were left from an earlier test.
    fakes::MotoServer::shared().reset();
    caller_ = motoCaller("ec2");
    ec2_ = std::make_unique<Ec2Client>(caller_);
  }
  void TearDown() override { resetProcessState(); }

  // Set-up calls that no module of ours makes, sent as raw form parameters.
  std::string raw(const std::string& action, const QueryParams& params, const std::string& idElement) {
    // Returns the text of one element of the reply, without the client's reading of records. The
    // caller writes the parameter names in their wire form, for example "RouteTableId.1" for the
    // first entry of a list.
    return xmlText(caller_->call(action, params, false).body, idElement);
  }

  // A VPC with an internet gateway and two subnets in two zones.
  void makeVpc() {
    vpc_ = raw("CreateVpc", {{"CidrBlock", "10.0.0.0/16"}}, "vpcId");
    const std::string igw = raw("CreateInternetGateway", {}, "internetGatewayId");
    // Nothing is kept from this reply; the element name is passed only because raw() asks for one.
    raw("AttachInternetGateway", {{"InternetGatewayId", igw}, {"VpcId", vpc_}}, "return");
    subnetA_ = raw("CreateSubnet", {{"VpcId", vpc_}, {"CidrBlock", "10.0.1.0/24"}, {"AvailabilityZone", "eu-west-1a"}},
                   "subnetId");
    subnetB_ = raw("CreateSubnet", {{"VpcId", vpc_}, {"CidrBlock", "10.0.2.0/24"}, {"AvailabilityZone", "eu-west-1b"}},
                   "subnetId");
  }

  // Makes a public NAT gateway with a Name tag and an Elastic IP of its own. It returns the
  // NatGateway member of the reply and writes the address to publicIp, which must not be null, so
  // that a test can later match gateway and address.
  Json natGateway(const std::string& subnet, const std::string& name, std::string* publicIp) {
    // The address has to exist before the gateway, which refers to it by AllocationId.
    const Json eip = ec2_->allocateAddress();
    *publicIp = eip["PublicIp"];
    return ec2_->createNatGateway({{"SubnetId", subnet},
                                   {"AllocationId", eip["AllocationId"]},
                                   {"TagSpecifications",
                                    {{{"ResourceType", "natgateway"}, {"Tags", {{{"Key", "Name"}, {"Value", name}}}}}}}})
        ["NatGateway"];
  }

  std::shared_ptr<QueryCaller> caller_;
  std::unique_ptr<Ec2Client> ec2_;
  // Filled by makeVpc() and empty in a test that does not call it.
  std::string vpc_, subnetA_, subnetB_;
};

TEST_F(MotoEc2, NatGatewaysRouteTablesAndRoutesThroughTheClient) {
  makeVpc();
  std::string ipA, ipB;
  const Json natA = natGateway(subnetA_, "nat-a", &ipA);
  const Json natB = natGateway(subnetB_, "nat-b", &ipB);
  const std::string idA = natA["NatGatewayId"], idB = natB["NatGatewayId"];
  // The discovery below filters on the state "available", so both gateways must have reached it
  // before they are looked up.
  ec2_->waitNatGatewayAvailable({{"NatGatewayIds", {idA, idB}}});

  // Discovery as the NAT gateway library makes it.
  const Json found = ec2_->describeNatGatewaysPage(
      {{"Filter", {{{"Name", "vpc-id"}, {"Values", {vpc_}}}, {{"Name", "state"}, {"Values", {"available"}}}}}});
  // An assertion that ends the test, because the next line indexes both entries.
  ASSERT_EQ(found["NatGateways"].size(), 2u);
  // The order of the gateways in the reply is not relied on: if the first entry is not A, the
  // second is taken.
  const Json& a = found["NatGateways"][0]["NatGatewayId"] == idA ? found["NatGateways"][0] : found["NatGateways"][1];
  EXPECT_EQ(a["SubnetId"], subnetA_);
  EXPECT_EQ(a["VpcId"], vpc_);
  EXPECT_EQ(a["State"], "available");
  // The address came from allocateAddress() and is read back here from the gateway, which ties the
  // two replies together.
  EXPECT_EQ(a["NatGatewayAddresses"][0]["PublicIp"], ipA);
  EXPECT_TRUE(a["NatGatewayAddresses"][0]["AllocationId"].is_string());
  EXPECT_EQ(a["Tags"], (Json{{{"Key", "Name"}, {"Value", "nat-a"}}}));
  ASSERT_TRUE(a["CreateTime"].is_string());
  // The record's own text form must be readable by the parser again.
  EXPECT_TRUE(parseIsoTimestamp(a["CreateTime"].get<std::string>()).has_value());
  // The date and time to the second take 19 characters, as in "2024-03-01 10:20:30". What follows
  // is an optional fraction and the offset, so the last character is the 0 of "+00:00", where a
  // time ending in "Z" would fail.
  EXPECT_EQ(a["CreateTime"].get<std::string>().substr(19).back(), '0');  // "...+00:00"

  // A route table of our own with a default route to NAT gateway A.
  const Json rtb = ec2_->createRouteTable(
      {{"VpcId", vpc_},
       {"TagSpecifications", {{{"ResourceType", "route-table"}, {"Tags", {{{"Key", "Name"}, {"Value", "private-a"}}}}}}}});
  const std::string rtbId = rtb["RouteTable"]["RouteTableId"];
  EXPECT_EQ(rtb["RouteTable"]["VpcId"], vpc_);
  // Two routes to the same gateway are made, so that one can be replaced and the other deleted,
  // and the read-back shows that each change met only its own route.
  ec2_->createRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", idA}, {"RouteTableId", rtbId}});
  ec2_->createRoute({{"DestinationCidrBlock", "192.168.0.0/16"}, {"NatGatewayId", idA}, {"RouteTableId", rtbId}});
  // The association id is kept because moving the subnet to another table later is asked for by
  // this id, not by the subnet.
  const std::string assoc =
      ec2_->associateRouteTable({{"RouteTableId", rtbId}, {"SubnetId", subnetA_}})["AssociationId"];

  // Move the default route to NAT gateway B, tag the table, drop the other route.
  ec2_->replaceRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", idB}, {"RouteTableId", rtbId}});
  ec2_->createTags({{"Resources", {rtbId}}, {"Tags", {{{"Key", "tessaro-backup"}, {"Value", "v1"}}}}});
  ec2_->deleteRoute({{"DestinationCidrBlock", "192.168.0.0/16"}, {"RouteTableId", rtbId}});

  const Json tables = ec2_->describeRouteTables({{"RouteTableIds", {rtbId}}});
  ASSERT_EQ(tables["RouteTables"].size(), 1u);
  const Json& t = tables["RouteTables"][0];
  EXPECT_EQ(t["RouteTableId"], rtbId);
  Json natRoutes = Json::array();
  for (const Json& r : t["Routes"]) {
    if (r.contains("NatGatewayId")) natRoutes.push_back(Json::array({r["DestinationCidrBlock"], r["NatGatewayId"]}));
  }
  EXPECT_EQ(natRoutes, Json::array({Json::array({"0.0.0.0/0", idB})}));
  bool tagged = false;
  // The table also carries its Name tag from creation, so the new tag is searched for instead of
  // expected at a fixed place.
  for (const Json& tag : t["Tags"]) tagged = tagged || (tag["Key"] == "tessaro-backup" && tag["Value"] == "v1");
  EXPECT_TRUE(tagged);
  ASSERT_EQ(t["Associations"].size(), 1u);
  EXPECT_EQ(t["Associations"][0]["SubnetId"], subnetA_);
  // The association was made explicitly for subnet A, so it is not the VPC's main one.
  EXPECT_EQ(t["Associations"][0]["Main"], false);

  // Move the subnet to a second table and back, then clean up.
  const std::string rtb2 = ec2_->createRouteTable({{"VpcId", vpc_}})["RouteTable"]["RouteTableId"];
  // Replacing an association ends the old one and gives a new id. From here on assoc is spent and
  // only assoc2 can be used.
  const std::string assoc2 =
      ec2_->replaceRouteTableAssociation({{"AssociationId", assoc}, {"RouteTableId", rtb2}})["NewAssociationId"];
  EXPECT_FALSE(assoc2.empty());
  // EC2 does not delete a route table that still has a subnet associated, so the association goes
  // before the table.
  ec2_->disassociateRouteTable({{"AssociationId", assoc2}});
  ec2_->deleteRouteTable({{"RouteTableId", rtb2}});
  // This table needs no such step: it lost its only association when the subnet was moved to the
  // second table.
  ec2_->deleteRouteTable({{"RouteTableId", rtbId}});
  // Asking for a deleted table by its id is an error and not an empty list, which is how the
  // deletion is confirmed.
  EXPECT_THROW(ec2_->describeRouteTablesPage({{"RouteTableIds", {rtbId}}}), AwsError);

  // Delete NAT gateway A and wait for it; its subnet is found through DescribeSubnets.
  ec2_->deleteNatGateway({{"NatGatewayId", idA}});
  // Deletion of a NAT gateway goes on after the request is answered, so the test waits for its
  // end.
  ec2_->waitNatGatewayDeleted({{"NatGatewayIds", {idA}}});
  const Json subnets = ec2_->describeSubnets({{"SubnetIds", {subnetA_, subnetB_}}});
  ASSERT_EQ(subnets["Subnets"].size(), 2u);
  // The first entry is taken to be subnet A, the first id asked for.
  EXPECT_EQ(subnets["Subnets"][0]["AvailabilityZone"], "eu-west-1a");
  EXPECT_TRUE(subnets["Subnets"][0]["AvailableIpAddressCount"].is_number_integer());
  // The range is read from the list of associated blocks, which takes one more nested list through
  // the reply parser than the plain CidrBlock would.
  EXPECT_EQ(ec2_->describeVpcs({{"VpcIds", {vpc_}}})["Vpcs"][0]["CidrBlockAssociationSet"][0]["CidrBlock"],
            "10.0.0.0/16");
}

TEST_F(MotoEc2, AddressesAccountAttributesEndpointsAndErrors) {
  // This test needs no VPC, so makeVpc() is not called and this address is the only resource it
  // makes.
  const Json eip = ec2_->allocateAddress();
  const Json byId = ec2_->describeAddresses({{"AllocationIds", {eip["AllocationId"]}}});
  ASSERT_EQ(byId["Addresses"].size(), 1u);
  EXPECT_EQ(byId["Addresses"][0]["PublicIp"], eip["PublicIp"]);
  // The same address is found by its public IP and also without any filter. The unfiltered count
  // of one holds because the server was emptied in SetUp().
  EXPECT_EQ(ec2_->describeAddresses({{"PublicIps", {eip["PublicIp"]}}})["Addresses"].size(), 1u);
  EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), 1u);

  const Json attrs = ec2_->describeAccountAttributes({{"AttributeNames", {"vpc-max-elastic-ips"}}});
  // The checks in the loop run only if the attribute is there. The flag makes the test fail when
  // it is missing, where the loop alone would pass in silence.
  bool found = false;
  for (const Json& a : attrs["AccountAttributes"]) {
    if (a["AttributeName"] == "vpc-max-elastic-ips") {
      found = true;
      // Attribute values are text in the EC2 API, so even a limit that is a number stays a string
      // in the record.
      EXPECT_TRUE(a["AttributeValues"][0]["AttributeValue"].is_string());
    }
  }
  EXPECT_TRUE(found);

  // This test makes no endpoint; the member must still be there as a list, so that callers can
  // loop over it without a check.
  EXPECT_TRUE(ec2_->describeVpcEndpoints()["VpcEndpoints"].is_array());

  try {
    // A try block is used in place of EXPECT_THROW because the code and the message are looked at
    // too. If nothing is thrown, FAIL() ends the test.
    ec2_->describeVpcsPage({{"VpcIds", {"vpc-0badbadbadbadbad0"}}});
    FAIL() << "no error";
  } catch (const AwsError& e) {
    EXPECT_EQ(e.code(), "InvalidVpcID.NotFound");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the text. The words after it come from the server and are not compared.
    EXPECT_EQ(std::string(e.what()).rfind("An error occurred (InvalidVpcID.NotFound) when calling the DescribeVpcs "
                                          "operation: ",
                                          0),
              0u);
  }
}

// The route tables of a gateway endpoint, moved through the client and read
// back. (moto has no route propagation from virtual private gateways; those
// two operations are shown by their serialisation only.)
TEST_F(MotoEc2, EndpointRouteTablesAreMoved) {
  makeVpc();
  const std::string rtA = ec2_->createRouteTable({{"VpcId", vpc_}})["RouteTable"]["RouteTableId"];
  const std::string rtB = ec2_->createRouteTable({{"VpcId", vpc_}})["RouteTable"]["RouteTableId"];
  // The endpoint starts with table A alone, so the change below has one table to add and one to
  // remove.
  const std::string endpoint = raw("CreateVpcEndpoint",
                                   {{"VpcId", vpc_},
                                    {"ServiceName", "com.amazonaws.eu-west-1.s3"},
                                    {"VpcEndpointType", "Gateway"},
                                    {"RouteTableId.1", rtA}},
                                   "vpcEndpointId");
  // Both lists go out in one request, so there is no moment between two calls when the endpoint
  // has both tables or none.
  const Json changed = ec2_->modifyVpcEndpoint(
      {{"VpcEndpointId", endpoint}, {"AddRouteTableIds", {rtB}}, {"RemoveRouteTableIds", {rtA}}});
  EXPECT_EQ(changed["Return"], true);
  const Json endpoints = ec2_->describeVpcEndpoints({{"VpcEndpointIds", {endpoint}}})["VpcEndpoints"];
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0]["VpcEndpointId"], endpoint);
  EXPECT_EQ(endpoints[0]["VpcEndpointType"], "Gateway");
  // Comparing the whole list shows that B was added and also that A was removed.
  EXPECT_EQ(endpoints[0]["RouteTableIds"], Json::array({rtB}));
}

TEST_F(MotoEc2, CloudWatchStatisticsOfPutData) {
  // The data is put through the plain caller and read through the client, which is built on the
  // same caller further down.
  auto cwCaller = motoCaller("cloudwatch");
  using namespace std::chrono;
  // Midnight UTC two days ago. The offsets of 12 and 13 hours put both points in the middle of
  // that day, well away from the borders of a daily period.
  const auto day = floor<days>(system_clock::now()) - days{2};
  const std::pair<int, double> points[] = {{0, 1000.0}, {1, 4000.0}};
  for (const auto& [offset, value] : points) {
    cwCaller->call("PutMetricData",
                   {{"Namespace", "AWS/NATGateway"},
                    {"MetricData.member.1.MetricName", "BytesInFromSource"},
                    {"MetricData.member.1.Dimensions.member.1.Name", "NatGatewayId"},
                    {"MetricData.member.1.Dimensions.member.1.Value", "nat-0a1"},
                    {"MetricData.member.1.Timestamp", CloudWatchClient::timeParam(day + hours{12 + offset})},
                    {"MetricData.member.1.Value", std::to_string(value)},
                    {"MetricData.member.1.Unit", "Bytes"}},
                   false);
  }
  CloudWatchClient cw(cwCaller);
  // The window runs from one day before the data to two days after its midnight, in periods of
  // 86400 seconds, one day each. Only the middle day has data, so one data point comes back with
  // the sum 1000 + 4000 = 5000.
  const Json stats = cw.getMetricStatistics({{"Namespace", "AWS/NATGateway"},
                                             {"MetricName", "BytesInFromSource"},
                                             {"Dimensions", {{{"Name", "NatGatewayId"}, {"Value", "nat-0a1"}}}},
                                             {"StartTime", CloudWatchClient::timeParam(day - days{1})},
                                             {"EndTime", CloudWatchClient::timeParam(day + days{2})},
                                             {"Period", 86400},
                                             {"Statistics", {"Sum"}}});
  ASSERT_EQ(stats["Datapoints"].size(), 1u);
  EXPECT_EQ(stats["Datapoints"][0]["Sum"], 5000.0);
  // The sum is a whole number but must stay a float. The comparison above cannot tell, since the
  // JSON library holds 5000 and 5000.0 to be equal.
  EXPECT_TRUE(stats["Datapoints"][0]["Sum"].is_number_float());
  EXPECT_TRUE(stats["Datapoints"][0]["Timestamp"].is_string());
  EXPECT_EQ(stats["ResponseMetadata"]["HTTPStatusCode"], 200);
}

}  // namespace
}  // namespace corvane::aws
