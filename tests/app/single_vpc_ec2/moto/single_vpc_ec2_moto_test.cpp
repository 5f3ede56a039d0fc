// The single-VPC EC2 operations against moto, through a signed session: NAT
// gateways found, created and backed up, routes moved and cleaned up, and
// the state that EC2 then holds. (VGW propagation is not modelled by moto;
// the scripted tests cover it.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/single_vpc_ec2.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string xmlValue(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  auto at = xml.find(open);
  if (at == std::string::npos) throw std::runtime_error("no <" + name + "> in " + xml);
  at += open.size();
  return xml.substr(at, xml.find("</" + name + ">", at) - at);
}

class MotoEc2Ops : public fakes::ControllerTestBase, public ::testing::Test {
 protected:
  MotoEc2Ops() {
    fakes::MotoServer::shared().reset();
    aws::setAwsContext(
        {nullptr, aws::fixedEnvironment(fakes::MotoServer::shared().awsEnvironment())});
    caller_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
    client_ = std::make_unique<aws::Ec2Client>(caller_);
  }

  // Set-up that no operation of ours sends, as raw form parameters.
  std::string raw(const std::string& action, const aws::QueryParams& params,
                  const std::string& element) {
    return xmlValue(caller_->call(action, params, false).body, element);
  }

  // A VPC with two subnets in two zones, each with a NAT gateway, and one
  // route table per subnet sending its default route to that NAT gateway.
  void makeVpc() {
    vpc_ = raw("CreateVpc", {{"CidrBlock", "10.0.0.0/16"}}, "vpcId");
    igw_ = raw("CreateInternetGateway", {}, "internetGatewayId");
    raw("AttachInternetGateway", {{"InternetGatewayId", igw_}, {"VpcId", vpc_}}, "requestId");
    for (const char* zone : {"us-east-1a", "us-east-1b"}) {
      const std::string cidr = std::string("10.0.") + (zone[9] == 'a' ? "1" : "2") + ".0/24";
      subnets_.push_back(raw("CreateSubnet",
                             {{"VpcId", vpc_}, {"CidrBlock", cidr}, {"AvailabilityZone", zone}},
                             "subnetId"));
    }
    for (size_t i = 0; i < 2; ++i) {
      const Json eip = client_->allocateAddress();
      eips_.push_back(eip["PublicIp"]);
      nats_.push_back(create_nat_gateway(
          *client_, subnets_[i], eip["AllocationId"],
          Json::array(
              {Json{{"Key", "Name"}, {"Value", "nat-" + std::to_string(i)}}}))["NatGatewayId"]);
      rtbs_.push_back(raw("CreateRouteTable", {{"VpcId", vpc_}}, "routeTableId"));
      raw("AssociateRouteTable", {{"RouteTableId", rtbs_[i]}, {"SubnetId", subnets_[i]}},
          "associationId");
      client_->createRoute({{"DestinationCidrBlock", "0.0.0.0/0"},
                            {"NatGatewayId", nats_[i]},
                            {"RouteTableId", rtbs_[i]}});
    }
  }

  Json vpcTables() {
    return client_->describeRouteTablesPage(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"},
                                       {"Values", Json::array({vpc_})}}})}})["RouteTables"];
  }

  // destination -> target of every route of the table, as EC2 holds it now.
  std::map<std::string, std::string> routesOf(const std::string& rtb) {
    std::map<std::string, std::string> out;
    const Json table =
        client_->describeRouteTablesPage({{"RouteTableIds", Json::array({rtb})}})["RouteTables"][0];
    for (const Json& r : table["Routes"]) {
      if (!r.contains("DestinationCidrBlock")) continue;
      out[r["DestinationCidrBlock"]] =
          r.value("NatGatewayId", r.value("GatewayId", std::string("?")));
    }
    return out;
  }

  std::shared_ptr<aws::QueryCaller> caller_;
  std::unique_ptr<aws::Ec2Client> client_;
  std::string vpc_, igw_;
  std::vector<std::string> subnets_, eips_, nats_, rtbs_;
};

TEST_F(MotoEc2Ops, NatGatewaysAreFoundCreatedAndTheirRoutesMoved) {
  makeVpc();
  const Json found = get_nat_gws(*client_, std::nullopt, vpc_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["NatGatewayId"], nats_[0]);
  EXPECT_EQ(found[1]["NatGatewayId"], nats_[1]);
  EXPECT_EQ(get_nat_gws(*client_, std::nullopt, "vpc-0000000000000000a"), Json::array());

  // A temporary NAT gateway on a new EIP, tagged.
  const Json eip = client_->allocateAddress();
  const Json temp = create_nat_gateway(*client_, subnets_[0], eip["AllocationId"],
                                       Json::array({Json{{"Key", "Name"}, {"Value", "temp-gw1"}}}));
  const Json described = client_->describeNatGatewaysPage(
      {{"NatGatewayIds", Json::array({temp["NatGatewayId"]})}})["NatGateways"][0];
  EXPECT_EQ(described["Tags"], Json::array({Json{{"Key", "Name"}, {"Value", "temp-gw1"}}}));
  EXPECT_EQ(described["SubnetId"], subnets_[0]);
  EXPECT_THAT(out_->text(),
              HasSubstr(" Creating NAT gateway " + temp["NatGatewayId"].get<std::string>() +
                        " using " + eip["AllocationId"].get<std::string>() + " with IP " +
                        eip["PublicIp"].get<std::string>() + "\n"));

  // A second route to the first NAT gateway, then the move.
  client_->createRoute({{"DestinationCidrBlock", "10.50.0.0/16"},
                        {"NatGatewayId", nats_[0]},
                        {"RouteTableId", rtbs_[0]}});
  const std::string rtDir = tempDir() + "/backups/" + vpc_ + "/rt";
  update_routes_to_new_natgw(vpcTables(), nats_[0], temp["NatGatewayId"], rtDir, *client_);

  auto routes = routesOf(rtbs_[0]);
  EXPECT_EQ(routes["0.0.0.0/0"], temp["NatGatewayId"]);
  EXPECT_EQ(routes["10.50.0.0/16"], temp["NatGatewayId"]);
  EXPECT_EQ(routesOf(rtbs_[1])["0.0.0.0/0"], nats_[1]);  // another NAT gateway's table
  // The backup holds the table as it was before the move.
  const Json saved = Json::parse(readFile(rtDir + "/" + rtbs_[0] + ".txt"));
  EXPECT_EQ(saved["RouteTableId"], rtbs_[0]);
  EXPECT_EQ(saved["VpcId"], vpc_);
  EXPECT_THAT(saved.dump(), HasSubstr(nats_[0]));
  EXPECT_FALSE(fs::exists(rtDir + "/" + rtbs_[1] + ".txt"));
}

TEST_F(MotoEc2Ops, ARouteRemovedMeanwhileIsCreatedOnTheNewNatGateway) {
  makeVpc();
  const Json stale = vpcTables();  // still lists 0.0.0.0/0 via the first NAT gateway
  client_->deleteRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", rtbs_[0]}});

  update_routes_to_new_natgw(stale, nats_[0], nats_[1], tempDir() + "/rt", *client_);
  EXPECT_EQ(routesOf(rtbs_[0])["0.0.0.0/0"], nats_[1]);
}

TEST_F(MotoEc2Ops, BackedUpNatGatewayGivesTheZoneOfItsEipAndRfc1918RoutesGo) {
  makeVpc();
  const std::string natgwDir = tempDir() + "/backups/" + vpc_ + "/natgw/";
  backup_natgw(nats_[1], natgwDir, *client_);
  const Json saved = Json::parse(readFile(natgwDir + nats_[1] + ".txt"));
  EXPECT_EQ(saved["SubnetId"], subnets_[1]);
  EXPECT_EQ(saved["NatGatewayAddresses"][0]["PublicIp"], eips_[1]);
  EXPECT_EQ(saved["Tags"], Json::array({Json{{"Key", "Name"}, {"Value", "nat-1"}}}));

  EXPECT_EQ(get_az_from_nat_gw(eips_[1], natgwDir, *client_), "us-east-1b");
  EXPECT_EQ(get_az_from_nat_gw(eips_[0], natgwDir, *client_), std::nullopt);

  // A NAT gateway made again from its backup's subnet and tags, as rollback
  // does. (moto keeps a deleted NAT gateway's EIP associated, so a new EIP
  // stands in for the backed-up one here.)
  client_->deleteNatGateway({{"NatGatewayId", nats_[1]}});
  const Json again = create_nat_gateway(*client_, saved["SubnetId"],
                                        client_->allocateAddress()["AllocationId"], saved["Tags"]);
  EXPECT_EQ(again["SubnetId"], subnets_[1]);
  EXPECT_EQ(
      client_->describeNatGatewaysPage(
          {{"NatGatewayIds", Json::array({again["NatGatewayId"]})}})["NatGateways"][0]["Tags"],
      saved["Tags"]);

  for (const char* cidr : {"10.0.0.0/8", "192.168.0.0/16", "10.1.0.0/16"})
    client_->createRoute(
        {{"DestinationCidrBlock", cidr}, {"GatewayId", igw_}, {"RouteTableId", rtbs_[0]}});
  delete_rfc1918_routes(vpcTables(), tempDir() + "/backups", vpc_, *client_);
  auto routes = routesOf(rtbs_[0]);
  EXPECT_EQ(routes.count("10.0.0.0/8"), 0u);
  EXPECT_EQ(routes.count("192.168.0.0/16"), 0u);
  EXPECT_EQ(routes["10.1.0.0/16"], igw_);
  EXPECT_EQ(routes["0.0.0.0/0"], nats_[0]);
  const Json rtSaved =
      Json::parse(readFile(tempDir() + "/backups/" + vpc_ + "/rt/" + rtbs_[0] + ".txt"));
  EXPECT_THAT(rtSaved.dump(), HasSubstr("192.168.0.0/16"));
}

}  // namespace
}  // namespace corvane::app
