// The request sequences of the route-table restore and of the NAT route moves
// over the scripted transport, with their printed lines.
#include <gmock/gmock.h>

#include <filesystem>

#include "app/rollback.hpp"
#include "app/single_vpc_ec2/ec2_ops_fixture.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Saved tables as the flow writes them; each subnet "subnet-X" lies in AZ
// "az-X" unless `azOf_` says otherwise.
class RollbackRoutesTest : public Ec2OpsTest {
 protected:
  RollbackRoutesTest() {
    std::filesystem::create_directories(dir("rt"));
    transport_->onAction("DescribeSubnets", [this](const http::Request& r) {
      const std::string subnet = fakes::ScriptedTransport::param(r, "SubnetId.1");
      const std::string az = azOf_.count(subnet) ? azOf_[subnet] : "az-" + subnet.substr(7);
      return http::Response{200, {},
                            std::string("<DescribeSubnetsResponse ") + kNs +
                                "><requestId>r</requestId><subnetSet><item><subnetId>" + subnet +
                                "</subnetId><availabilityZone>" + az +
                                "</availabilityZone></item></subnetSet></DescribeSubnetsResponse>"};
    });
    // Route changes succeed unless a fault is queued for their action.
    for (const std::string action : {"ReplaceRoute", "CreateRoute", "EnableVgwRoutePropagation"})
      transport_->onAction(action, [this, action](const http::Request&) {
        auto& queue = faults_[action];
        if (!queue.empty() && queue.front().empty()) {
          queue.erase(queue.begin());
        } else if (!queue.empty()) {
          const std::string body = queue.front();
          queue.erase(queue.begin());
          return http::Response{400, {}, body};
        }
        return http::Response{200, {}, okReply(action)};
      });
  }

  // The next requests of `action` in turn: "" succeeds, else that error reply.
  void answerInTurn(const std::string& action, std::vector<std::string> replies) {
    faults_[action] = std::move(replies);
  }
  std::map<std::string, std::vector<std::string>> faults_;

  void save(const std::string& id, const Json& routes, const std::string& subnet,
            const Json& vgws = Json::array()) {
    Json associations = Json::array();
    if (!subnet.empty())
      associations.push_back({{"Main", false}, {"RouteTableId", id}, {"SubnetId", subnet}});
    writeFileAtomically(dir("rt/" + id + ".txt"),
                        text::dumpJson({{"Associations", associations},
                                        {"PropagatingVgws", vgws},
                                        {"RouteTableId", id},
                                        {"Routes", routes},
                                        {"VpcId", "vpc-1"}}));
  }

  static Json route(const std::string& dest, const std::string& key, const std::string& target) {
    return {{"DestinationCidrBlock", dest},
            {key, target},
            {"Origin", "CreateRoute"},
            {"State", "active"},
            {"InstanceOwnerId", "123456789012"}};
  }

  std::map<std::string, std::string> azOf_;
};

TEST_F(RollbackRoutesTest, RestoreSendsRfc1918RoutesADefaultRouteInTheAzAndVgwPropagation) {
  save("rtb-1",
       Json::array({route("10.0.0.0/16", "GatewayId", "local"),
                    route("10.0.0.0/8", "GatewayId", "vgw-1"),
                    route("10.1.0.0/16", "NatGatewayId", "nat-old"),  // inside, not equal
                    route("0.0.0.0/0", "NatGatewayId", "nat-old")}),
       "subnet-a", Json::array({{{"GatewayId", "vgw-1"}}}));
  Json propagated = route("172.16.0.0/12", "GatewayId", "vgw-1");
  propagated["Origin"] = "EnableVgwRoutePropagation";
  save("rtb-2",
       Json::array({propagated, route("192.168.0.0/16", "NatGatewayId", "nat-gone"),
                    route("10.0.0.0/8", "GatewayId", "vgw-1")}),
       "subnet-b");
  // Two available NAT gateways in az-a (the route ends on the second), one in az-b.
  transport_->onAction("DescribeNatGateways", 200,
                       describeNatGatewaysReply(natGatewayItem("nat-x", "subnet-a", "1.1.1.1") +
                                                natGatewayItem("nat-y", "subnet-b", "2.2.2.2") +
                                                natGatewayItem("nat-z", "subnet-q", "3.3.3.3")));
  azOf_["subnet-q"] = "az-a";
  // The first default route is gone from the table: created instead. The
  // saved NAT gateway of the RFC1918 route in rtb-2 is gone.
  answerInTurn("ReplaceRoute", {errorReply("InvalidRoute.NotFound", "no route")});
  answerInTurn("CreateRoute", {"", "", errorReply("InvalidGatewayID.NotFound", "gone"),
                                errorReply("RouteAlreadyExists", "already there")});
  restore_route_tables({"rtb-1", "rtb-2"}, dir("rt"), *client_);
  EXPECT_THAT(
      sent(),
      ElementsAre(
          "CreateRoute DestinationCidrBlock=10.0.0.0/8 GatewayId=vgw-1 RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-a",
          "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
          "Filter.2.Value.1=available",
          "DescribeSubnets SubnetId.1=subnet-a",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-x RouteTableId=rtb-1",
          "CreateRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-x RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-b", "DescribeSubnets SubnetId.1=subnet-q",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-z RouteTableId=rtb-1",
          "EnableVgwRoutePropagation GatewayId=vgw-1 RouteTableId=rtb-1",
          "CreateRoute DestinationCidrBlock=192.168.0.0/16 NatGatewayId=nat-gone "
          "RouteTableId=rtb-2",
          "CreateRoute DestinationCidrBlock=10.0.0.0/8 GatewayId=vgw-1 RouteTableId=rtb-2",
          "DescribeSubnets SubnetId.1=subnet-b",
          "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
          "Filter.2.Value.1=available",
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-b",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-y RouteTableId=rtb-2",
          "DescribeSubnets SubnetId.1=subnet-q"));
  // The VGW line comes before its request; an RFC1918 route whose target is
  // gone or which is already there prints nothing, nor does a propagated one,
  // which is not sent.
  EXPECT_EQ(out(),
            "@ Restoring the following route tables: ['rtb-1', 'rtb-2']\n"
            "@ Restoring route to 10.0.0.0/8 in rtb-1\n"
            "@ Adding route to 0.0.0.0/0 via nat-x in rtb-1\n"
            "@ Adding route to 0.0.0.0/0 via nat-z in rtb-1\n"
            "@ Enabling VGW route propagation for vgw-1 in rtb-1\n"
            "@ Adding route to 0.0.0.0/0 via nat-y in rtb-2\n");
}

TEST_F(RollbackRoutesTest, RestoreStopsWithStatus1) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> ids;
    std::string out;
  } cases[] = {
      {"missing second file",
       [&] { save("rtb-1", Json::array({route("10.0.0.0/8", "GatewayId", "vgw-1")}), "subnet-a"); },
       {"rtb-1", "rtb-2"},
       "@ Restoring the following route tables: ['rtb-1', 'rtb-2']\n"
       "@ Restoring route to 10.0.0.0/8 in rtb-1\n"
       "@ Backup file " + dir("rt") + "/rtb-2.txt not found.\n"},
      {"EC2 error other than the tolerated ones",
       [&] {
         save("rtb-1", Json::array({route("172.16.0.0/12", "GatewayId", "vgw-1")}), "subnet-a");
         answerInTurn("CreateRoute", {errorReply("InvalidParameterValue", "bad target")});
       },
       {"rtb-1"},
       "@ Restoring the following route tables: ['rtb-1']\n"
       "An error occurred (InvalidParameterValue) when calling the CreateRoute operation: bad "
       "target\nUnhandled exception. Exiting.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = out().size();
    c.setUp();
    try {
      restore_route_tables(c.ids, dir("rt"), *client_);
      ADD_FAILURE() << "no stop";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(out().substr(mark), c.out);
  }
}

// The main table has no subnet and so no AZ: it gets no default route by
// AZ (its NAT routes go back on the NAT gateway rebuilt in place of theirs).
TEST_F(RollbackRoutesTest, EmptyListPrintsTheHeaderOnlyAndAMainTableGetsNoDefaultRouteByAz) {
  restore_route_tables({}, dir("rt"), *client_);
  save("rtb-main", Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old")}), "");
  restore_route_tables({"rtb-main"}, dir("rt"), *client_);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(out(),
            "@ Restoring the following route tables: []\n"
            "@ Restoring the following route tables: ['rtb-main']\n");
}

// Routes whose target was gone before the flow ran (State "blackhole") are
// never given a target: no RFC1918 route re-created, no default route put
// in their place, no NAT route moved. Each one rollback would act on is
// named once; other routes of the table go back as usual.
TEST_F(RollbackRoutesTest, BlackholesAreNamedAndNeverMadeLive) {
  auto blackhole = [](const std::string& dest, const std::string& key, const std::string& target) {
    Json r = route(dest, key, target);
    r["State"] = "blackhole";
    return r;
  };
  Json propagated = blackhole("192.168.0.0/16", "GatewayId", "vgw-gone");
  propagated["Origin"] = "EnableVgwRoutePropagation";
  save("rtb-1",
       Json::array({blackhole("0.0.0.0/0", "NatGatewayId", "nat-dead"),
                    route("198.51.100.0/24", "NatGatewayId", "nat-old"),
                    blackhole("10.0.0.0/8", "NatGatewayId", "nat-dead"),
                    blackhole("172.16.0.0/12", "GatewayId", "vgw-gone"), propagated,
                    blackhole("203.0.113.0/24", "GatewayId", "pcx-gone")}),
       "subnet-a");
  save("rtb-2", Json::array({blackhole("0.0.0.0/0", "NatGatewayId", "nat-dead")}), "subnet-b");
  restore_route_tables({"rtb-1", "rtb-2"}, dir("rt"), *client_);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(out(),
            "@ Restoring the following route tables: ['rtb-1', 'rtb-2']\n"
            "@ **Alert** route 0.0.0.0/0 via nat-dead in rtb-1 was a blackhole before the run: it "
            "is left out and not made live\n"
            "@ **Alert** route 10.0.0.0/8 via nat-dead in rtb-1 was a blackhole before the run: "
            "it is left out and not made live\n"
            "@ **Alert** route 172.16.0.0/12 in rtb-1 was a blackhole before the run: it is left "
            "out and not made live\n"
            "@ **Alert** route 0.0.0.0/0 via nat-dead in rtb-2 was a blackhole before the run: it "
            "is left out and not made live\n");

  azOf_["subnet-n"] = "az-a";
  update_routes_to_nat_gateway({"rtb-1", "rtb-2"}, dir("rt"),
                               {{"NatGatewayId", "nat-new"}, {"SubnetId", "subnet-n"}}, "nat-old",
                               *client_);
  EXPECT_THAT(sent(), ElementsAre("DescribeSubnets SubnetId.1=subnet-a",
                                  "DescribeSubnets SubnetId.1=subnet-n",
                                  "ReplaceRoute DestinationCidrBlock=198.51.100.0/24 "
                                  "NatGatewayId=nat-new RouteTableId=rtb-1"));
}

TEST_F(RollbackRoutesTest, SavedNatRoutesOfTheGatewaysAzMoveInPlaceAndTheFileStaysAsItWas) {
  Json ipv6 = {{"DestinationIpv6CidrBlock", "64:ff9b::/96"}, {"NatGatewayId", "nat-old"}, {"Origin", "CreateRoute"}};
  Json prefixList = {{"DestinationPrefixListId", "pl-1"}, {"NatGatewayId", "nat-old2"}, {"State", "active"}};
  save("rtb-1",
       Json::array({route("10.0.0.0/16", "GatewayId", "local"),
                    route("0.0.0.0/0", "NatGatewayId", "nat-old"), ipv6,
                    route("10.9.0.0/16", "NatGatewayId", "nat-old"), prefixList}),
       "subnet-a");
  save("rtb-2", Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old2")}), "subnet-b");
  // The main table: no AZ; only its routes that were on the NAT gateway the
  // new one replaces move, without a subnet look-up.
  save("rtb-main", Json::array({prefixList, route("0.0.0.0/0", "NatGatewayId", "nat-old")}), "");
  const std::string savedBefore = readFile(dir("rt/rtb-1.txt"));
  azOf_["subnet-n"] = "az-a";
  answerInTurn("ReplaceRoute",
               {"", "", errorReply("InvalidParameterValue",
                                   "There is no route defined for '10.9.0.0/16' in the route table.")});

  update_routes_to_nat_gateway({"rtb-1", "rtb-2", "rtb-main"}, dir("rt"),
                               {{"NatGatewayId", "nat-new"}, {"SubnetId", "subnet-n"}}, "nat-old",
                               *client_);
  EXPECT_THAT(
      sent(),
      ElementsAre(
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-n",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-n",
          "ReplaceRoute DestinationIpv6CidrBlock=64:ff9b::/96 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-n",
          "ReplaceRoute DestinationCidrBlock=10.9.0.0/16 NatGatewayId=nat-new RouteTableId=rtb-1",
          "CreateRoute DestinationCidrBlock=10.9.0.0/16 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-n",
          "ReplaceRoute DestinationPrefixListId=pl-1 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-b", "DescribeSubnets SubnetId.1=subnet-n",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-main"));
  EXPECT_EQ(out(),
            "@ Restoring route to 0.0.0.0/0 via nat-new in rtb-1\n"
            "@ Restoring route to 64:ff9b::/96 via nat-new in rtb-1\n"
            "@ Restoring route to 10.9.0.0/16 via nat-new in rtb-1\n"
            "@ Restoring route to pl-1 via nat-new in rtb-1\n"
            "@ Restoring route to 0.0.0.0/0 via nat-new in rtb-main\n");
  EXPECT_EQ(readFile(dir("rt/rtb-1.txt")), savedBefore);
}

// Routes saved on a private NAT gateway: one already on it gets no request,
// one found elsewhere goes back to it, a table whose default route went to it
// gets no default route from the restore, the private NAT gateway is never
// the one a default route is pointed at, and the moves to a rebuilt NAT
// gateway pass its routes over.
TEST_F(RollbackRoutesTest, RoutesSavedOnAPrivateNatGatewayGoBackToItAndToNoOther) {
  save("rtb-1",
       Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-priv"),
                    route("10.1.0.0/16", "NatGatewayId", "nat-old")}),
       "subnet-a");
  save("rtb-2",
       Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old"),
                    route("10.200.0.0/16", "NatGatewayId", "nat-priv")}),
       "subnet-a");
  serveTables();
  tables_ = {{"rtb-1", {{"0.0.0.0/0", "nat-priv", "CreateRoute"}, {"10.1.0.0/16", "nat-tmp", "CreateRoute"}}},
             {"rtb-2", {{"0.0.0.0/0", "nat-tmp", "CreateRoute"}, {"10.200.0.0/16", "nat-tmp", "CreateRoute"}}}};
  // The private NAT gateway is listed first, in the tables' AZ.
  const std::string privateItem =
      "<item><natGatewayAddressSet><item><networkInterfaceId>eni-1</networkInterfaceId>"
      "<privateIp>10.0.1.9</privateIp></item></natGatewayAddressSet><natGatewayId>nat-priv"
      "</natGatewayId><state>available</state><subnetId>subnet-a</subnetId><vpcId>vpc-1</vpcId>"
      "<connectivityType>private</connectivityType></item>";
  transport_->onAction("DescribeNatGateways", 200,
                       describeNatGatewaysReply(privateItem +
                                                natGatewayItem("nat-tmp", "subnet-a", "1.1.1.1")));
  const PrivateNatGateways privateNats = {{"nat-priv", true}};

  restore_route_tables({"rtb-1", "rtb-2"}, dir("rt"), *client_, privateNats);
  update_routes_to_nat_gateway({"rtb-1", "rtb-2"}, dir("rt"),
                               {{"NatGatewayId", "nat-new"}, {"SubnetId", "subnet-a"}}, "nat-old",
                               *client_, privateNats);
  EXPECT_THAT(
      sent(),
      ElementsAre(
          "DescribeRouteTables RouteTableId.1=rtb-1",
          "DescribeRouteTables RouteTableId.1=rtb-2",
          "ReplaceRoute DestinationCidrBlock=10.200.0.0/16 NatGatewayId=nat-priv RouteTableId=rtb-2",
          "DescribeSubnets SubnetId.1=subnet-a",
          "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
          "Filter.2.Value.1=available",
          "DescribeSubnets SubnetId.1=subnet-a",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-tmp RouteTableId=rtb-2",
          // rtb-1: only its route to the NAT gateway the flow deleted moves.
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-a",
          "ReplaceRoute DestinationCidrBlock=10.1.0.0/16 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeSubnets SubnetId.1=subnet-a", "DescribeSubnets SubnetId.1=subnet-a",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-2"));
  EXPECT_EQ(out(),
            "@ Restoring the following route tables: ['rtb-1', 'rtb-2']\n"
            "@ Restoring route to 10.200.0.0/16 via nat-priv in rtb-2\n"
            "@ Adding route to 0.0.0.0/0 via nat-tmp in rtb-2\n"
            "@ Restoring route to 10.1.0.0/16 via nat-new in rtb-1\n"
            "@ Restoring route to 0.0.0.0/0 via nat-new in rtb-2\n");
}

TEST_F(RollbackRoutesTest, TablesInAzsWithoutARebuiltNatGatewayAreNamed) {
  save("rtb-1", Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old")}), "subnet-a");
  save("rtb-3", Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old3")}), "subnet-c");
  save("rtb-4", Json::array({route("10.0.0.0/8", "GatewayId", "vgw-1")}), "subnet-d");
  // The main table: named by route, for each NAT gateway not rebuilt.
  save("rtb-main",
       Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old3"),
                    route("10.9.0.0/16", "NatGatewayId", "nat-old")}),
       "");
  report_tables_kept_on_their_nat_routes(
      {"rtb-1", "rtb-3", "rtb-4", "rtb-main"}, dir("rt"),
      {Json{{"NatGatewayId", "nat-1"}, {"SubnetId", "subnet-a"}},
       Json{{"NatGatewayId", "nat-2"}, {"SubnetId", "subnet-b"}}},
      {"nat-old", "nat-old2"}, *client_);
  EXPECT_EQ(out(),
            "@ No NAT gateway was rebuilt in az-c: route table rtb-3 keeps its NAT routes\n"
            "@ No NAT gateway was rebuilt in place of nat-old3: route 0.0.0.0/0 in route table "
            "rtb-main stays where the flow put it\n");
}

}  // namespace
}  // namespace corvane::app::testing

namespace corvane::app::testing {
namespace {

// What rollback was to put back, read from the tables as they are after it:
// each saved static RFC1918 route with its destination, each saved NAT route
// on a NAT gateway. A route passed over (a CreateRoute whose gateway is gone)
// or left on something else is named; one DescribeRouteTables for all tables.
TEST_F(RollbackRoutesTest, RoutesNotPutBackAreNamedFromTheLiveTables) {
  // A saved blackhole is not rollback's to put back, live or not.
  Json blackhole = route("203.0.113.0/24", "NatGatewayId", "nat-dead");
  blackhole["State"] = "blackhole";
  save("rtb-1",
       Json::array({route("10.0.0.0/8", "GatewayId", "tgw-1"), route("0.0.0.0/0", "NatGatewayId", "nat-old"),
                    route("172.16.0.0/12", "GatewayId", "vgw-1"), blackhole}),
       "subnet-a");
  Json propagated = route("192.168.0.0/16", "GatewayId", "vgw-1");
  propagated["Origin"] = "EnableVgwRoutePropagation";
  save("rtb-2", Json::array({propagated, route("0.0.0.0/0", "NatGatewayId", "nat-old")}), "subnet-b");
  save("rtb-gone", Json::array({route("0.0.0.0/0", "NatGatewayId", "nat-old")}), "subnet-c");
  struct Case {
    const char* name;
    std::vector<TableSpec> live;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"everything back (a propagated route is not rollback's to put back; a deleted table needs nothing)",
       {{"rtb-1", {{"10.0.0.0/8", "tgw-1", ""}, {"0.0.0.0/0", "nat-new", ""}, {"172.16.0.0/12", "vgw-1", ""}}},
        {"rtb-2", {{"0.0.0.0/0", "nat-temp", ""}}}},
       {}},
      {"a passed-over RFC1918 route and a default route left on a spoke gateway",
       {{"rtb-1", {{"10.0.0.0/8", "tgw-1", ""}, {"0.0.0.0/0", "eni-spoke", ""}}},
        {"rtb-2", {{"0.0.0.0/0", "nat-temp", ""}}}},
       {"0.0.0.0/0 in rtb-1", "172.16.0.0/12 in rtb-1"}},
      {"a table without its default route",
       {{"rtb-1", {{"10.0.0.0/8", "tgw-1", ""}, {"0.0.0.0/0", "nat-new", ""}, {"172.16.0.0/12", "vgw-1", ""}}},
        {"rtb-2", {}}},
       {"0.0.0.0/0 in rtb-2"}},
  };
  const Case* current = nullptr;
  transport_->onAction("DescribeRouteTables", [&current](const http::Request&) {
    return http::Response{200, {}, describeRouteTablesReply(current->live)};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    const std::size_t before = sent().size();
    EXPECT_EQ(routes_not_put_back({"rtb-1", "rtb-2", "rtb-gone"}, dir("rt"), *client_), c.missing);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(),
              "DescribeRouteTables Filter.1.Name=route-table-id Filter.1.Value.1=rtb-1 Filter.1.Value.2=rtb-2 "
              "Filter.1.Value.3=rtb-gone");
  }
}

}  // namespace
}  // namespace corvane::app::testing
