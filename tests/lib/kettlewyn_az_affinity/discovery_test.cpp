// Discovery of a VPC's route-table model on the in-memory EC2: kept tables,
// flags, subnets, the request sequence, paging, failures and the log in both
// modes.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/Globals.hpp"
#include "core/ravelund.hpp"
#include "core/skellivar.hpp"
#include "fakes/ec2mem/mem_ec2.hpp"
#include "fakes/s3mem/log_capture.hpp"
#include "golden.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"
#include "vpc_fixture.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;
using corvane::testing::expectGolden;

// Runs DiscoveryLib against an in-memory EC2 and checks three things it leaves behind: the filled
// RouteTables, the requests sent, and the log text. The fixture hands one MemEc2 to the client and
// keeps it, so a test seeds it, runs the discovery through ec2_, then reads the requests back from
// mem_. Loggers and core::Globals are shared by the whole process, so state is reset both before
// and after each test. Quiet mode also changes the level of the discovery's logger, which several
// tests check after success and after failure.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    logs_.start();
    // std::cerr writes into err_ from here on, so a test can search what the discovery prints
    // there. The old buffer has to be put back in TearDown: err_ dies with the fixture, and
    // std::cerr would be left pointing at a destroyed buffer.
    oldErr_ = std::cerr.rdbuf(err_.rdbuf());
    mem_ = std::make_shared<fakes::MemEc2>();
    ec2_ = std::make_unique<aws::Ec2Client>(mem_);
  }
  void TearDown() override {
    std::cerr.rdbuf(oldErr_);
    logs_.stop();
    resetProcessState();
  }
  log::Logger& sindraval() { return log::getLogger(kSindravalLogger); }
  // "<LEVEL> <message>" per record of the discovery's loggers.
  std::string logText() const {
    std::string out;
    for (const auto& r : logs_.records()) {
      // The prefix test also lets child loggers through and drops records of other parts, such as
      // the client. One blank is put between level and message, so a message indented by two
      // blanks shows three in the expected text: "INFO" and "  main table" give "INFO   main
      // table".
      if (r.logger.starts_with("corvane.lib.kettlewyn_az_affinity")) {
        out += log::getLevelName(r.level) + " " + r.message + "\n";
      }
    }
    return out;
  }
  // Ids come out in the iteration order of rTables, so comparisons with this list check the order
  // as well as the content.
  std::vector<std::string> keptIds(const RouteTables& rtbs) const {
    std::vector<std::string> ids;
    for (const auto& [id, t] : rtbs.rTables) ids.push_back(id);
    return ids;
  }

  corvane::testing::LogCapture logs_;
  std::ostringstream err_;
  std::streambuf* oldErr_ = nullptr;
  std::shared_ptr<fakes::MemEc2> mem_;
  std::unique_ptr<aws::Ec2Client> ec2_;
};

// Spells out the whole request sequence of a quiet run over the seeded VPC: the paged table
// listing, then the lookups table by table, then the paged subnet listing. The six named tables
// are always written, so the result fits a VPC of at least six tables.
std::vector<std::string> expectedRequests(int tables, std::size_t page) {
  std::vector<std::string> out;
  const std::string byVpc = " Filter.1.Name=vpc-id&Filter.1.Value.1=vpc-1";
  // The token carries the offset of the next page, and the first request has none. For 100 tables
  // and a page of 7, start runs 0, 7, ... 98, which makes 15 requests.
  for (int start = 0; start < tables; start += static_cast<int>(page)) {
    out.push_back("DescribeRouteTables" + byVpc + (start ? "&NextToken=page-" + std::to_string(start) : ""));
  }
  const auto subnet = [](const std::string& id) { return "DescribeSubnets SubnetId.1=" + id; };
  const auto table = [](const std::string& id) { return "DescribeRouteTables RouteTableId.1=" + id; };
  // A table's subnets are looked up before the table itself is described by id: subnet-a1 and
  // subnet-b1 come ahead of rtb-nat. No lookup of subnet-t1 appears before rtb-att, because the
  // caller passes that subnet in the list given to the discovery.
  for (const auto& s : std::vector<std::string>{table("rtb-main"), subnet("subnet-a1"), subnet("subnet-b1"),
                                                table("rtb-nat"), subnet("subnet-p1"), table("rtb-pub"),
                                                table("rtb-none"), table("rtb-att"), subnet("subnet-s1"),
                                                subnet("subnet-gone"), table("rtb-static")}) {
    out.push_back(s);
  }
  // Padding tables start at 7 because six named ones precede them. They have no subnet lookups, so
  // each adds one request, from rtb-pad-007 up to rtb-pad-100 for 100 tables.
  for (int i = 7; i <= tables; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "rtb-pad-%03d", i);
    out.push_back(table(id));
  }
  out.push_back("DescribeSubnets" + byVpc);
  // The token is fixed at page-7 and does not follow the page parameter, so the expected list
  // holds for a page size of 7 and a subnet listing that fills exactly two pages.
  out.push_back("DescribeSubnets" + byVpc + "&NextToken=page-7");
  return out;
}

TEST_F(DiscoveryTest, QuietDiscoveryOfAWholeVpc) {
  test_records::seedVpc(*mem_);
  mem_->setPageSize(7);
  // One failing subnet lookup must not end the run. The checks below show what remains of
  // subnet-gone: its association is still recorded, its entry is absent from the subnets of
  // rtb-static, and its id turns up on std::cerr.
  mem_->failNext("DescribeSubnets", "subnet-gone");
  // DEBUG is set so that the level check at the end means something: quiet mode finishes at INFO
  // whatever the level was before, and does not go back to the caller's level.
  sindraval().setLevel(log::DEBUG);
  RouteTables rtbs("vpc-1");
  DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {"subnet-t1"});

  EXPECT_EQ(keptIds(rtbs), (std::vector<std::string>{"rtb-main", "rtb-nat", "rtb-pub", "rtb-static"}));
  EXPECT_EQ(rtbs.getMainRouteTable(), "rtb-main");
  const auto main = rtbs.get("rtb-main"), nat = rtbs.get("rtb-nat"), pub = rtbs.get("rtb-pub"),
             stat = rtbs.get("rtb-static");
  // Controller-managed: main without vgw/tgw no; NAT yes; public no; private
  // with a tgw route yes.
  EXPECT_FALSE(main->ctrl_managed);
  EXPECT_TRUE(nat->ctrl_managed);
  EXPECT_FALSE(pub->ctrl_managed);
  EXPECT_TRUE(stat->ctrl_managed);

  EXPECT_EQ(main->main, "True");
  EXPECT_EQ(main->getName(), "tessaro-main");
  std::vector<std::string> mainSubnets;
  for (const auto& s : main->getSubnetAzInfos()) {
    mainSubnets.push_back(s.subnetId + " " + s.az + (s.explicit_association ? " explicit" : " implicit"));
  }
  EXPECT_EQ(mainSubnets, (std::vector<std::string>{"subnet-i1 us-east-1a implicit", "subnet-i2 us-east-1c implicit"}));
  // Addresses are compared, not contents: for the main table both getters must return the same
  // list object, so the implicit subnets are not a second copy that could drift.
  EXPECT_EQ(&main->getImplicitSubnetAzInfos(), &main->getSubnetAzInfos());

  ASSERT_EQ(nat->getSubnetAzInfos().size(), 2u);
  EXPECT_EQ(nat->getSubnetAzInfos()[1].cidr, "10.0.2.0/24");
  EXPECT_EQ(nat->getAssociation("subnet-b1"), "rtbassoc-3");
  // NAT and egress-only routes kept; the blackhole refused; the unsupported
  // route never reaches the table.
  ASSERT_EQ(nat->routes.size(), 2u);
  EXPECT_EQ(nat->routes[1].second->getTarget(), "eigw-01");
  EXPECT_EQ(nat->routes[1].second->destKey, "DestinationIpv6CidrBlock");
  // staticRouteCount is not the size of routes. Here 3 are counted and 2 stored, while rtb-pub has
  // 2 counted and 3 stored.
  EXPECT_EQ(nat->staticRouteCount, 3);
  EXPECT_TRUE(pub->isPublic());
  EXPECT_TRUE(pub->isAccessInternalNetwork());
  EXPECT_EQ(pub->routes.size(), 3u);
  EXPECT_EQ(pub->staticRouteCount, 2);
  EXPECT_EQ(stat->staticRouteCount, 36);
  ASSERT_EQ(stat->getSubnetAzInfos().size(), 1u);  // subnet-gone's lookup failed
  EXPECT_EQ(rtbs.getRtbIdFromAssociation("subnet-gone"), "rtb-static");
  EXPECT_EQ(rtbs.getRtbIdFromAssociation("subnet-t1"), "rtb-att");  // a skipped table's association

  // The comparison is exact, so an extra, absent or reordered request fails it. For 100 tables
  // that is 15 listing pages, 11 lookups for the named tables, 94 for the padding and 2 subnet
  // pages, 122 in total.
  EXPECT_EQ(mem_->summaries(), expectedRequests(100, 7));
  expectGolden("discovery_quiet.log", logText());
  EXPECT_EQ(sindraval().level(), log::INFO);
  EXPECT_NE(err_.str().find("subnet-gone"), std::string::npos);
}

TEST_F(DiscoveryTest, VerboseDiscoveryListsEveryRoute) {
  test_records::seedVpc(*mem_);
  RouteTables rtbs("vpc-1");
  // The last argument, false, turns quiet mode off. The kept tables must be the same as in the
  // quiet run; the log and the handling of the level are what differ.
  DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {"subnet-t1"}, false);
  expectGolden("discovery_verbose.log", logText());
  EXPECT_EQ(sindraval().level(), log::NOTSET);  // untouched
  EXPECT_EQ(keptIds(rtbs), (std::vector<std::string>{"rtb-main", "rtb-nat", "rtb-pub", "rtb-static"}));
}

TEST_F(DiscoveryTest, TableCountLineByCount) {
  // The two values sit on either side of the limit: 99 tables give a DEBUG line, 100 give a
  // WARNING with the alert mark.
  for (int tables : {99, 100}) {
    SCOPED_TRACE(tables);
    // Each round needs an empty EC2, or the second would add its tables to those of the first. The
    // client is rebuilt too, since the old one was made with the previous MemEc2.
    mem_ = std::make_shared<fakes::MemEc2>();
    ec2_ = std::make_unique<aws::Ec2Client>(mem_);
    test_records::seedVpc(*mem_, tables);
    logs_.clear();
    RouteTables rtbs("vpc-1");
    DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {}, false);
    const std::string line = tables == 99 ? "DEBUG   vpc-1 has 99 route table(s)\n"
                                          : "WARNING   **Alert** vpc-1 has 100 route table(s)\n";
    EXPECT_NE(logText().find(line), std::string::npos);
  }
}

TEST_F(DiscoveryTest, QuietLevelIsRestoredAfterAFailingDescribe) {
  test_records::seedVpc(*mem_, 8);
  // The failure hits the lookup of rtb-nat by id, which comes after rtb-main has been stored.
  // Unlike a failing subnet lookup, this one reaches the caller as an AwsError.
  mem_->failNext("DescribeRouteTables", "rtb-nat");
  // WARNING differs from the INFO expected afterwards, so the check proves that the level is set
  // even when the run ends by an exception.
  sindraval().setLevel(log::WARNING);
  RouteTables rtbs("vpc-1");
  try {
    DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {});
    ADD_FAILURE() << "no error";
  } catch (const aws::AwsError& e) {
    EXPECT_EQ(e.code(), "InternalError");
  }
  EXPECT_EQ(sindraval().level(), log::INFO);
  EXPECT_EQ(keptIds(rtbs), std::vector<std::string>{"rtb-main"});  // stored before the failure stays
}

TEST_F(DiscoveryTest, UnsupportedRouteMakesTheRunStatusForty) {
  test_records::seedVpc(*mem_, 8);
  auto statusHandler = std::make_shared<core::skellivar>(log::ERROR);
  // The handler sits on the parent logger "corvane" and sees the records that the discovery's
  // loggers pass up. The discovery itself returns normally; the unsupported route shows in the run
  // status alone. The logger outlives the test, so the handler is taken off again.
  log::getLogger("corvane").addHandler(statusHandler);
  RouteTables rtbs("vpc-1");
  DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {});
  log::getLogger("corvane").removeHandler(statusHandler);
  EXPECT_EQ(core::ravelund().getStatus(), 40);
}

TEST_F(DiscoveryTest, NextHopIsTheFirstNonEmptyTargetField) {
  using test_records::table;
  // Builds an active static route and merges the given target fields into it. The ordered JSON
  // type keeps the fields as written, so a case can list a losing field first.
  const auto r = [](const std::string& dest, Json targets) {
    Json route = {{"DestinationCidrBlock", dest}, {"Origin", "CreateRoute"}, {"State", "active"}};
    route.update(targets);
    return route;
  };
  // The order of the fields in an entry does not decide. NatGatewayId is written before GatewayId,
  // yet igw-1 wins; NetworkInterfaceId is written before VpcPeeringConnectionId, yet pcx-1 wins.
  // An empty GatewayId counts as absent, which leaves tgw-1. The association with an empty subnet
  // id makes this the main table, without which the discovery would throw.
  mem_->addRouteTable(table(
      "rtb-main",
      Json::array({r("10.1.0.0/16", {{"NatGatewayId", "nat-1"}, {"GatewayId", "igw-1"}}),
                   r("10.2.0.0/16", {{"GatewayId", ""}, {"TransitGatewayId", "tgw-1"}}),
                   r("10.3.0.0/16", {{"NetworkInterfaceId", "eni-1"}, {"VpcPeeringConnectionId", "pcx-1"}}),
                   r("10.4.0.0/16", {{"LocalGatewayId", "lgw-1"}, {"CarrierGatewayId", "cagw-1"}}),
                   r("10.5.0.0/16", {{"CarrierGatewayId", "cagw-1"}}),
                   r("10.6.0.0/16", {{"EgressOnlyInternetGatewayId", "eigw-1"}, {"LocalGatewayId", "lgw-1"}})}),
      Json::array({test_records::assoc("rtb-main", "", 1)}), Json::array()));
  RouteTables rtbs("vpc-1");
  DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {});
  std::vector<std::string> targets;
  for (const auto& [id, route] : rtbs.get("rtb-main")->routes) targets.push_back(route->getTarget());
  EXPECT_EQ(targets, (std::vector<std::string>{"igw-1", "tgw-1", "pcx-1", "lgw-1", "cagw-1", "eigw-1"}));
  EXPECT_EQ(logText().find("ERROR"), std::string::npos);
}

TEST_F(DiscoveryTest, NoMainTableIsAnErrorAfterTheSubnetListing) {
  mem_->addRouteTable(test_records::table("rtb-1", Json::array(),
                                          Json::array({test_records::assoc("rtb-1", "subnet-a", 1)}), Json::array()));
  mem_->addSubnet(test_records::subnet("subnet-a", "10.0.1.0/24", "us-east-1a"));
  RouteTables rtbs("vpc-1");
  // The absence of a main table is noticed late: the last request recorded is the subnet listing
  // of the VPC, so the error comes after it. The level still ends at INFO.
  EXPECT_THROW(DiscoveryLib::discoverRouteTables(*ec2_, "vpc-1", rtbs, {}), Error);
  EXPECT_EQ(mem_->summaries().back(), "DescribeSubnets Filter.1.Name=vpc-id&Filter.1.Value.1=vpc-1");
  EXPECT_EQ(sindraval().level(), log::INFO);
}

TEST_F(DiscoveryTest, SubnetAssociationsInEntryOrder) {
  mem_->addSubnet(test_records::subnet("subnet-a", "10.0.1.0/24", "us-east-1a"));
  mem_->addSubnet(test_records::subnet("subnet-b", "10.0.2.0/24", "us-east-1b"));
  RouteTables rtbs("vpc-1");
  // The association with the empty subnet id marks the main table and is left out of both counts,
  // so three associations give 2 and 2. It stands between the two subnets to show that it does not
  // end the walk.
  const Json rtb = {{"RouteTableId", "rtb-1"},
                    {"Associations", Json::array({test_records::assoc("rtb-1", "subnet-a", 1),
                                                  test_records::assoc("rtb-1", "", 2),
                                                  test_records::assoc("rtb-1", "subnet-b", 3)})}};
  const auto found = DiscoveryLib::discoverSubnetAssociations(*ec2_, rtbs, rtb, {});
  EXPECT_TRUE(found.isMainRTB);
  EXPECT_EQ(found.subnetCount, 2u);
  EXPECT_EQ(found.nonAttachmentCount, 2u);
  ASSERT_EQ(found.subnetAzInfos->size(), 2u);
  EXPECT_EQ((*found.subnetAzInfos)[1].az, "us-east-1b");
  EXPECT_EQ(logText(),
            "INFO - Discover Subnet Associations (rtb-1)\n"
            "INFO   main table\n"
            "INFO   subnet-a\n"
            "INFO   subnet-b\n");

  logs_.clear();
  // The table has no tags, so its id is printed in place of a name, giving "rtb-1 (rtb-1)". The
  // log was cleared first because the whole text is compared.
  DiscoveryLib::checkRouteTableAzAssociation(RouteTable("rtb-1", Json::array()), *found.subnetAzInfos);
  EXPECT_EQ(logText(),
            "INFO   rtb-1 (rtb-1) is associated with subnets from 2 AZs\n"
            "INFO     subnet-a us-east-1a\n"
            "INFO     subnet-b us-east-1b\n");
}

TEST_F(DiscoveryTest, EndpointsListedAndHandedToGlobals) {
  // One endpoint per page forces a second request. The endpoints belong to different VPCs and both
  // are expected, as the listing is not limited to one VPC.
  mem_->setPageSize(1);
  mem_->addVpcEndpoint({{"VpcEndpointId", "vpce-1"}, {"VpcEndpointType", "Gateway"}, {"VpcId", "vpc-1"},
                        {"ServiceName", "com.amazonaws.us-east-1.s3"}});
  mem_->addVpcEndpoint({{"VpcEndpointId", "vpce-2"}, {"VpcEndpointType", "Interface"}, {"VpcId", "vpc-2"},
                        {"ServiceName", "com.amazonaws.us-east-1.ec2"}});
  DiscoveryLib::discoverEndpoint(*ec2_);
  EXPECT_EQ(logText(),
            "INFO - Discover Endpoint\n"
            "INFO   vpce-1 (vpc-1/com.amazonaws.us-east-1.s3) Gateway\n"
            "INFO   vpce-2 (vpc-2/com.amazonaws.us-east-1.ec2) Interface\n");
  EXPECT_EQ(core::Globals::getEndPointTypeMap(), Json({{"vpce-1", "Gateway"}, {"vpce-2", "Interface"}}));
  EXPECT_EQ(mem_->calls().size(), 2u);  // both pages read

  auto none = std::make_shared<fakes::MemEc2>();
  aws::Ec2Client empty(none);
  logs_.clear();
  DiscoveryLib::discoverEndpoint(empty);
  EXPECT_EQ(logText(), "INFO - Discover Endpoint\nINFO   no Endpoint found\n");
  // An empty listing replaces the map of the first run with an empty object, so old endpoints do
  // not linger in Globals.
  EXPECT_EQ(core::Globals::getEndPointTypeMap(), Json::object());
}

TEST_F(DiscoveryTest, EndpointWithoutVpcIdStopsBeforeGlobals) {
  // The old map serves as a marker. The first endpoint is logged before the second fails for want
  // of VpcId, yet the map stays as it was: it is handed over after the whole list has been read,
  // not entry by entry.
  core::Globals::setEndPointTypeMap(Json{{"old", "x"}});
  mem_->addVpcEndpoint({{"VpcEndpointId", "vpce-1"}, {"VpcEndpointType", "Gateway"}, {"VpcId", "vpc-1"},
                        {"ServiceName", "s3"}});
  mem_->addVpcEndpoint({{"VpcEndpointId", "vpce-2"}, {"VpcEndpointType", "Gateway"}, {"ServiceName", "s3"}});
  try {
    DiscoveryLib::discoverEndpoint(*ec2_);
    ADD_FAILURE() << "no error";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'VpcId'");
  }
  EXPECT_EQ(logText(), "INFO - Discover Endpoint\nINFO   vpce-1 (vpc-1/s3) Gateway\n");
  EXPECT_EQ(core::Globals::getEndPointTypeMap(), Json({{"old", "x"}}));
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
