// Route shapes beside the usual NAT routes, each a whole single-VPC flow and
// then rollback against moto and the controller stand-in: a prefix-list
// destination, IPv6 routes, blackholes from before the run, and the VPC's
// main route table. The flow carries each shape and rollback puts the VPC
// back as it was; a blackhole is never made live.
#include <functional>

#include "fakes/moto/moto_clients.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

using fakes::xmlText;

// What a shape adds that the runs must show.
struct Shape {
  // A route moved by the flow and put back by rollback: its destination, its
  // table and the index of the seeded NAT gateway it was on.
  struct Moved {
    std::string destination, table;
    int nat = 0;
  };
  std::vector<Moved> moved;
  std::vector<std::string> rollbackLines;  // printed as they stand
  // Routes that are blackholes before the run: "<destination> in <table>".
  std::vector<std::pair<std::string, std::string>> blackholes{};
};

class RouteShapes : public RollbackScenario {
 protected:
  std::string call(const std::string& action, const aws::QueryParams& params,
                   const std::string& field) {
    return xmlText(motoCall(action, params), field);
  }
  std::string subnet(const SeededVpc& v, const std::string& cidr, const std::string& az) {
    return call("CreateSubnet", {{"VpcId", v.vpcId}, {"CidrBlock", cidr}, {"AvailabilityZone", az}},
                "subnetId");
  }
  int count(const Json& records, const std::string& state = "") {
    int n = 0;
    for (const Json& r : records) n += state.empty() || r.value("State", "") == state;
    return n;
  }
  std::string natOn(const std::string& allocation) {
    const Json all = ec2_->describeNatGateways(Json::object());
    for (const Json& n : all["NatGateways"])
      if (n["State"] == "available" && n["NatGatewayAddresses"][0]["AllocationId"] == allocation)
        return n["NatGatewayId"];
    return "";
  }
};

TEST_F(RouteShapes, EachShapeIsCarriedByTheFlowAndPutBackByRollback) {
  struct Row {
    const char* name;
    bool mainTableNatRoute = false;
    // Single-IP SNAT would make a blackhole default route live, which stops
    // the flow (snat_routes_test.cpp): egress FQDN discovery takes no route.
    std::vector<std::string> flowArgs = {};
    std::function<Shape(const SeededVpc&)> add;
  } rows[] = {
      {"prefix list",
       false,
       {},
       [&](const SeededVpc& v) {
         const std::string pl = call("CreateManagedPrefixList",
                                     {{"PrefixListName", "partners"},
                                      {"MaxEntries", "5"},
                                      {"AddressFamily", "IPv4"},
                                      {"Entry.1.Cidr", "203.0.113.0/24"}},
                                     "prefixListId");
         for (int i : {0, 1})
           motoCall("CreateRoute", {{"RouteTableId", v.routeTables[i]},
                                    {"DestinationPrefixListId", pl},
                                    {"NatGatewayId", v.natGateways[i]}});
         return Shape{{{pl, v.routeTables[0], 0}, {pl, v.routeTables[1], 1}}, {}};
       }},
      {"IPv6: ::/0 to an egress-only internet gateway, 64:ff9b::/96 to the NAT gateway",
       false,
       {},
       [&](const SeededVpc& v) {
         motoCall("AssociateVpcCidrBlock",
                  {{"VpcId", v.vpcId}, {"AmazonProvidedIpv6CidrBlock", "true"}});
         const std::string eigw = call("CreateEgressOnlyInternetGateway", {{"VpcId", v.vpcId}},
                                       "egressOnlyInternetGatewayId");
         for (int i : {0, 1}) {
           motoCall("CreateRoute", {{"RouteTableId", v.routeTables[i]},
                                    {"DestinationIpv6CidrBlock", "::/0"},
                                    {"EgressOnlyInternetGatewayId", eigw}});
           motoCall("CreateRoute", {{"RouteTableId", v.routeTables[i]},
                                    {"DestinationIpv6CidrBlock", "64:ff9b::/96"},
                                    {"NatGatewayId", v.natGateways[i]}});
         }
         return Shape{{{"64:ff9b::/96", v.routeTables[0], 0}, {"64:ff9b::/96", v.routeTables[1], 1}},
                      {}};
       }},
      {"blackholes before the run",
       false,
       {"--fqdn"},
       [&](const SeededVpc& v) {
         // A NAT gateway deleted long ago, in NAT gateway 1's subnet: a route
         // beside the NAT routes of table 1, and the default route of a
         // table of its own that also routes a block to NAT gateway 1.
         const std::string allocation = call("AllocateAddress", {{"Domain", "vpc"}}, "allocationId");
         const std::string dead = call(
             "CreateNatGateway", {{"SubnetId", v.subnets[0]}, {"AllocationId", allocation}},
             "natGatewayId");
         motoCall("CreateRoute", {{"RouteTableId", v.routeTables[0]},
                                  {"DestinationCidrBlock", "203.0.113.0/24"},
                                  {"NatGatewayId", dead}});
         const std::string table = call("CreateRouteTable", {{"VpcId", v.vpcId}}, "routeTableId");
         motoCall("AssociateRouteTable",
                  {{"RouteTableId", table}, {"SubnetId", subnet(v, "10.0.30.0/24", "us-east-1a")}});
         motoCall("CreateRoute", {{"RouteTableId", table},
                                  {"DestinationCidrBlock", "0.0.0.0/0"},
                                  {"NatGatewayId", dead}});
         motoCall("CreateRoute", {{"RouteTableId", table},
                                  {"DestinationCidrBlock", "198.51.100.0/24"},
                                  {"NatGatewayId", v.natGateways[0]}});
         motoCall("DeleteNatGateway", {{"NatGatewayId", dead}});
         const std::string alert = " was a blackhole before the run: it is left out and not made live";
         return Shape{{{"198.51.100.0/24", table, 0}},
                      {"**Alert** route 203.0.113.0/24 via " + dead + " in " + v.routeTables[0] + alert,
                       "**Alert** route 0.0.0.0/0 via " + dead + " in " + table + alert},
                      {{"203.0.113.0/24", v.routeTables[0]}, {"0.0.0.0/0", table}}};
       }},
      {"the main route table, serving subnets of both AZs by default",
       true,
       {},
       [&](const SeededVpc& v) {
         // Its default route is on NAT gateway 1 (AZ a).
         subnet(v, "10.0.30.0/24", "us-east-1a");
         subnet(v, "10.0.31.0/24", "us-east-1b");
         return Shape{{{"0.0.0.0/0", v.mainRouteTable, 0}}, {}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2, /*privateSubnets=*/true, row.mainTableNatRoute);
    addExistingSpoke(v.vpcId);
    const Shape shape = row.add(v);
    const VpcPicture before = picture(v);
    // As EC2 reports them (the moto wrapper's blackhole patch).
    for (const auto& [destination, table] : shape.blackholes)
      ASSERT_THAT(before.routes.at(table).at(destination), ::testing::EndsWith(" (blackhole)"));
    const SpokePicture spokeBefore = spokePicture();
    const int addressesBefore = count(ec2_->describeAddresses(Json::object())["Addresses"]);

    const RunResult flow = runFlow(v.vpcId, row.flowArgs);
    ASSERT_EQ(flow.status, 0) << flow.out << flow.err;
    const std::string temp[2] = {natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"],
                                 natGatewaysTagged(v.vpcId, "temp-gw2").at(0)["NatGatewayId"]};
    for (const Shape::Moved& m : shape.moved)
      EXPECT_TRUE(hasLine(flow.lines, "Updating route to " + m.destination + " via " +
                                          temp[m.nat] + " in " + m.table))
          << m.destination << " in " << m.table << "\n"
          << flow.out;
    controller_->clearRequests();

    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Every route of every table as it was, each NAT route on the NAT
    // gateway rebuilt in its subnet on its EIP; blackholes still blackholes.
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(spokePicture(), spokeBefore);
    for (const Shape::Moved& m : shape.moved)
      EXPECT_TRUE(hasLine(r.lines, "Restoring route to " + m.destination + " via " +
                                       natOn(v.allocations[m.nat]) + " in " + m.table))
          << m.destination << " in " << m.table << "\n"
          << r.out;
    for (const std::string& line : shape.rollbackLines) EXPECT_TRUE(hasLine(r.lines, line)) << line << "\n" << r.out;
    EXPECT_EQ(linesStarting(r.lines, "**Alert**").size(), shape.rollbackLines.size()) << r.out;
    // Left as by any run: the two temporary NAT gateways on their EIPs, and
    // the EIPs the controller gave the rebuilt spoke gateway and its HA
    // gateway (rollback asks for none).
    const Json natGateways = ec2_->describeNatGateways(aws::NatGatewayQuery().vpc(v.vpcId).params())["NatGateways"];
    EXPECT_EQ(count(natGateways, "available"), static_cast<int>(before.natGateways.size()) + 2);
    EXPECT_EQ(count(natGateways, "pending"), 0);
    EXPECT_EQ(count(ec2_->describeAddresses(Json::object())["Addresses"]), addressesBefore + 4);
  }
}

}  // namespace
}  // namespace corvane::scenarios
