// Route-table discovery against moto (the project's patched server): the
// kinds of IPv6 and prefix-list destinations, and which routes are kept.
#include <gtest/gtest.h>

#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using fakes::xmlText;

// Built on the first call and kept for the whole process, so every test in this binary shares one
// server and must clear it through reset() in SetUp.
fakes::MotoServer& patchedMoto() {
  static fakes::MotoServer server({}, fakes::MotoServer::Flavor::Patched);
  return server;
}

class DiscoveryMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters here: the context goes in after the process reset, and the session is
    // built after the context, so that the default chain reads the server's own environment.
    resetProcessState();
    patchedMoto().reset();
    aws::setAwsContext({nullptr, aws::fixedEnvironment(patchedMoto().awsEnvironment())});
    // raw() and ec2_ share this caller, so set-up calls and discovery reach the same server and
    // region.
    caller_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1");
    ec2_ = std::make_unique<aws::Ec2Client>(caller_);
  }
  void TearDown() override { resetProcessState(); }

  // Set-up calls that no module of ours makes.
  std::string raw(const std::string& action, const aws::QueryParams& params, const std::string& idElement) {
    // Returns the text of one response element, which the tests pass on as the id for the next
    // call.
    return xmlText(caller_->call(action, params, false).body, idElement);
  }

  std::shared_ptr<aws::QueryCaller> caller_;
  std::unique_ptr<aws::Ec2Client> ec2_;
};

TEST_F(DiscoveryMoto, Ipv6EndpointAndBlackholeRoutes) {
  const std::string vpc = raw("CreateVpc", {{"CidrBlock", "10.0.0.0/16"}}, "vpcId");
  const std::string subnet =
      raw("CreateSubnet", {{"VpcId", vpc}, {"CidrBlock", "10.0.1.0/24"}, {"AvailabilityZone", "eu-west-1a"}},
          "subnetId");
  const std::string igw = raw("CreateInternetGateway", {}, "internetGatewayId");
  raw("AttachInternetGateway", {{"InternetGatewayId", igw}, {"VpcId", vpc}}, "return");
  const std::string rtb = raw("CreateRouteTable", {{"VpcId", vpc}}, "routeTableId");
  raw("AssociateRouteTable", {{"RouteTableId", rtb}, {"SubnetId", subnet}}, "associationId");
  raw("CreateRoute", {{"RouteTableId", rtb}, {"DestinationIpv6CidrBlock", "::/0"}, {"GatewayId", igw}}, "return");
  const std::string eip = raw("AllocateAddress", {{"Domain", "vpc"}}, "allocationId");
  const std::string nat = raw("CreateNatGateway", {{"SubnetId", subnet}, {"AllocationId", eip}}, "natGatewayId");
  raw("CreateRoute", {{"RouteTableId", rtb}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", nat}}, "return");
  // Deleting the gateway after its route exists leaves the route in the table with a dead target.
  // That gives discovery a blackhole route to drop.
  raw("DeleteNatGateway", {{"NatGatewayId", nat}}, "natGatewayId");
  // A gateway endpoint puts its own prefix-list route into the listed table, so no CreateRoute
  // call is made for it.
  const std::string endpoint = raw("CreateVpcEndpoint",
                                   {{"VpcId", vpc},
                                    {"VpcEndpointType", "Gateway"},
                                    {"ServiceName", "com.amazonaws.eu-west-1.s3"},
                                    {"RouteTableId.1", rtb}},
                                   "vpcEndpointId");

  RouteTables rtbs(vpc);
  DiscoveryLib::discoverRouteTables(*ec2_, vpc, rtbs, {});

  const auto table = rtbs.get(rtb);
  // Stops the test here if discovery did not store the table, since the lines below dereference
  // it.
  ASSERT_TRUE(table);
  std::vector<std::string> kept;
  // Each entry reads "id destKey target state". The checks below search from the space after the
  // id, so they don't fix the id's form, while the sort gives them a stable index.
  for (const auto& [id, route] : table->routes) {
    kept.push_back(id + " " + route->destKey + " " + route->getTarget() + " " + route->getState());
  }
  std::sort(kept.begin(), kept.end());
  // Three routes were added to the table and the NAT one is dropped, leaving two. This must be an
  // ASSERT because kept[0] and kept[1] are read next.
  ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(kept);
  EXPECT_NE(kept[0].find(" DestinationIpv6CidrBlock " + igw + " active"), std::string::npos) << kept[0];
  EXPECT_NE(kept[1].find(" DestinationPrefixListId " + endpoint + " active"), std::string::npos) << kept[1];
  // The blackhole NAT route is counted but neither kept nor NAT-reaching.
  EXPECT_EQ(table->staticRouteCount, 3);
  EXPECT_FALSE(table->isAccessNatGw());
  // The IPv4 default pointed at the NAT gateway, so the IPv6 default is the one route to the
  // internet gateway and is enough to make the table public.
  EXPECT_TRUE(table->isPublic());
  EXPECT_FALSE(table->ctrl_managed);
  ASSERT_EQ(table->getSubnetAzInfos().size(), 1u);
  EXPECT_EQ(table->getSubnetAzInfos()[0].az, "eu-west-1a");
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
