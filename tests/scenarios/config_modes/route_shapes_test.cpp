// Route shapes beside the NAT gateways' default routes, as whole corvane
// runs against moto and the controller stand-in, for every mode that moves
// or takes over NAT routes: ostrelun, garbisk, drommick and peskarin, each
// run forward and then with --revert.
//
// Shapes: a prefix-list destination to a NAT gateway; IPv6 (::/0 to an
// egress-only internet gateway, 64:ff9b::/96 to a NAT gateway); a route
// that was a blackhole before the run (its NAT gateway deleted long ago);
// the main route table sending 0.0.0.0/0 to a NAT gateway for the subnets
// it serves by default. Each row ends in one of two ways: the forward run
// ends 0, or it ends 1 naming the table, the destination and why, having
// sent no changing request; either way the revert ends 0 and the VPC is as
// before (routes, NAT gateways by subnet and EIP, EIPs), apart from a
// blackhole route the revert left out, which it names.
#include <gmock/gmock.h>

#include "fakes/moto/moto_clients.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using fakes::xmlText;

class RouteShapeScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login: only the modes' own lines can be errors.
    controller_->setApiToken("shape-token");
  }
  void freshRow() {
    TearDown();
    SetUp();
  }
  const SeededNat& nat(const ConfigVpc& v, int i) const { return v.nats.at(static_cast<std::size_t>(i)); }
  const std::string& natId(const ConfigVpc& v, int i) const { return nat(v, i).id; }
};

// Two NAT gateways; nat 1 is the least busy, so it is record 0 (ostrelun's
// primary, the one garbisk retires) and nat 0 is record 1.
constexpr int kRecord0 = 1;

struct Shape {
  const char* name;
  // Adds the shape to the seeded VPC.
  std::function<void(const ConfigVpc&)> add;
};

}  // namespace

// A test of the fixture's own reading: a NAT gateway deleted in moto turns
// the routes to it into blackholes, as EC2 reports them.
TEST_F(RouteShapeScenario, ADeletedNatGatewaysRoutesAreBlackholes) {
  const ConfigVpc v = seed(natsInOwnAzs(1));
  ec2Call(v, "DeleteNatGateway", {{"NatGatewayId", v.nats[0].id}});
  EXPECT_THAT(snapshot(v).routes.at(v.nats[0].routeTable).at("0.0.0.0/0"), HasSubstr("(blackhole)"));
}

TEST_F(RouteShapeScenario, EveryShapeIsCarriedOrRefusedBeforeTheFirstChangeAndRevertsExactly) {
  // Per shape, beside the seeded default routes.
  std::string prefixList;
  std::string deadNat, deadTable;
  const std::vector<Shape> shapes = {
      {"prefix list",
       [&](const ConfigVpc& v) {
         prefixList = xmlText(ec2Call(v, "CreateManagedPrefixList",
                                         {{"PrefixListName", "partners"},
                                          {"MaxEntries", "5"},
                                          {"AddressFamily", "IPv4"},
                                          {"Entry.1.Cidr", "192.168.0.0/16"}}),
                               "prefixListId");
         for (int i : {0, 1})
           ec2Call(v, "CreateRoute",
                     {{"RouteTableId", nat(v, i).routeTable},
                      {"DestinationPrefixListId", prefixList},
                      {"NatGatewayId", natId(v, i)}});
       }},
      {"IPv6",
       [&](const ConfigVpc& v) {
         ec2Call(v, "AssociateVpcCidrBlock", {{"VpcId", v.vpcId}, {"AmazonProvidedIpv6CidrBlock", "true"}});
         const std::string eigw = xmlText(ec2Call(v, "CreateEgressOnlyInternetGateway", {{"VpcId", v.vpcId}}),
                                           "egressOnlyInternetGatewayId");
         for (int i : {0, 1}) {
           ec2Call(v, "CreateRoute",
                     {{"RouteTableId", nat(v, i).routeTable},
                      {"DestinationIpv6CidrBlock", "::/0"},
                      {"EgressOnlyInternetGatewayId", eigw}});
           ec2Call(v, "CreateRoute",
                     {{"RouteTableId", nat(v, i).routeTable},
                      {"DestinationIpv6CidrBlock", "64:ff9b::/96"},
                      {"NatGatewayId", natId(v, i)}});
         }
       }},
      {"blackhole before the run",
       [&](const ConfigVpc& v) {
         // A NAT gateway deleted long ago: a table of its own still sends
         // its subnet's default route there, and a NAT gateway's table
         // holds a further route to it.
         const std::string allocation =
             xmlText(ec2Call(v, "AllocateAddress", {{"Domain", "vpc"}}), "allocationId");
         deadNat = xmlText(ec2Call(v, "CreateNatGateway",
                                      {{"SubnetId", v.nats[0].subnet}, {"AllocationId", allocation}}),
                            "natGatewayId");
         const std::string subnet = xmlText(
             ec2Call(v, "CreateSubnet", {{"VpcId", v.vpcId}, {"CidrBlock", "10.0.150.0/24"},
                                           {"AvailabilityZone", v.nats[0].az}}),
             "subnetId");
         deadTable = xmlText(ec2Call(v, "CreateRouteTable", {{"VpcId", v.vpcId}}), "routeTableId");
         ec2Call(v, "AssociateRouteTable", {{"RouteTableId", deadTable}, {"SubnetId", subnet}});
         ec2Call(v, "CreateRoute",
                   {{"RouteTableId", deadTable}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", deadNat}});
         ec2Call(v, "CreateRoute",
                   {{"RouteTableId", nat(v, kRecord0).routeTable},
                    {"DestinationCidrBlock", "192.168.0.0/16"},
                    {"NatGatewayId", deadNat}});
         ec2Call(v, "DeleteNatGateway", {{"NatGatewayId", deadNat}});
       }},
      {"main route table",
       [&](const ConfigVpc& v) {
         // A subnet without an explicit association: the main table serves it.
         ec2Call(v, "CreateSubnet", {{"VpcId", v.vpcId}, {"CidrBlock", "10.0.160.0/24"},
                                       {"AvailabilityZone", nat(v, kRecord0).az}});
         ec2Call(v, "CreateRoute",
                   {{"RouteTableId", v.mainRouteTable},
                    {"DestinationCidrBlock", "0.0.0.0/0"},
                    {"NatGatewayId", natId(v, kRecord0)}});
       }},
  };

  struct Outcome {
    int forward;
    // With forward 1: the stop line's text, <table> and <dest> filled in.
    std::string line;
  };
  // What each mode does with each shape.
  const auto expected = [&](const std::string& mode, const std::string& shape, const ConfigVpc& v) -> Outcome {
    const auto stop = [](const std::string& dest, const std::string& target, const std::string& table,
                         const std::string& why) {
      return Outcome{1, "  **Error** route " + dest + " to " + target + " in " + table + " cannot be carried: " +
                            why + "; nothing was changed"};
    };
    const std::string deletes = "single-IP SNAT takes over only 0.0.0.0/0, and the run deletes ";
    // SNAT takes the dead table's default route too, and no revert can make
    // it a blackhole again.
    if (shape == "blackhole before the run" && mode != "garbisk")
      return stop("0.0.0.0/0", deadNat, deadTable,
                  "it is a blackhole, which single-IP SNAT would make live and no revert can make a blackhole "
                  "again");
    if (mode != "ostrelun") return {0, ""};
    // ostrelun deletes every NAT gateway, and SNAT takes only 0.0.0.0/0.
    if (shape == "prefix list") return stop(prefixList, natId(v, 0), nat(v, 0).routeTable, deletes + natId(v, 0));
    if (shape == "IPv6") return stop("64:ff9b::/96", natId(v, 0), nat(v, 0).routeTable, deletes + natId(v, 0));
    return {0, ""};
  };

  for (const char* mode : {"ostrelun", "garbisk", "drommick", "peskarin"}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(mode) + " / " + shape.name);
      freshRow();
      setEipLimit(10);
      const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
      shape.add(v);
      const VpcSnapshot before = snapshot(v);
      const std::string yaml = writeConfig(vpcConfig(mode, v));
      const Outcome outcome = expected(mode, shape.name, v);

      const std::size_t mark = motoMark();
      const RunResult r = runConfig(yaml);
      EXPECT_EQ(r.status, outcome.forward) << r.out << r.err;
      if (outcome.forward != 0) {
        EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
        EXPECT_THAT(changingStandinActions(), IsEmpty());
        EXPECT_THAT(logLines(mainLog()), Contains(outcome.line));
        EXPECT_EQ(snapshot(v), before);
      } else {
        // Carried: every route of before is still there, and none that
        // carried traffic has lost its target.
        const VpcSnapshot after = snapshot(v);
        for (const auto& [table, routes] : before.routes)
          for (const auto& [dest, target] : routes) {
            ASSERT_TRUE(after.routes.count(table) && after.routes.at(table).count(dest)) << dest << " in " << table;
            const std::string now = after.routes.at(table).at(dest);
            EXPECT_EQ(now.find("(blackhole)") != std::string::npos,
                      target.find("(blackhole)") != std::string::npos)
                << dest << " in " << table << ": " << target << " -> " << now;
          }
      }

      const RunResult reverted = runConfig(yaml, {"--revert"});
      EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
      EXPECT_EQ(snapshot(v), before) << r.out << r.err << reverted.out << reverted.err;
      EXPECT_TRUE(standinGateways().empty());
    }
  }
}

}  // namespace corvane::scenarios
