// Route shapes beside the NAT gateways' default routes, as whole corvane
// runs against moto and the controller stand-in, for every mode that moves
// or takes over NAT routes: ostrelun, trulbeck (on its own, discovering the
// NAT gateways), garbisk, drommick and peskarin, each run forward and then
// with --revert.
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

#include <filesystem>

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
    if (mode != "ostrelun" && mode != "trulbeck") return {0, ""};
    // ostrelun and trulbeck delete every NAT gateway, and SNAT takes only 0.0.0.0/0.
    if (shape == "prefix list") return stop(prefixList, natId(v, 0), nat(v, 0).routeTable, deletes + natId(v, 0));
    if (shape == "IPv6") return stop("64:ff9b::/96", natId(v, 0), nat(v, 0).routeTable, deletes + natId(v, 0));
    return {0, ""};
  };

  for (const char* mode : {"ostrelun", "trulbeck", "garbisk", "drommick", "peskarin"}) {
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

// What ostrelun's check asks follows what its run does. --cmdcnt 0 deletes
// no NAT gateway and turns no SNAT on: a route it leaves alone does not stop
// it, and command 0 is recorded.
TEST_F(RouteShapeScenario, OstrelunWithCommandCountZeroIsNotStoppedByARouteItLeavesAlone) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
  addUncarriedRoute(v, "10.50.0.0/16", 0);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeConfig(vpcConfig("ostrelun", v));

  const RunResult r = runConfig(yaml, {"--cmdcnt", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json history = Json::parse(readText(vpcFolder(v) + "/history.json"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["natgws"].size(), 2u);
  const std::string mementos = readText(vpcFolder(v) + "/memento.json");
  EXPECT_TRUE(mementos.empty() || Json::parse(mementos).empty()) << mementos;
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(snapshot(v), before);

  const RunResult reverted = runConfig(yaml, {"--revert"});
  EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
  EXPECT_EQ(snapshot(v), before);
}

// With hs_mode 1 and three NAT gateways the walk deletes the two the sizing
// puts first and keeps the third. A shape on one it deletes stops the first
// run before the route tables are tagged (no CreateTags, nothing written);
// the same route on the one it keeps is left alone, and the run replaces
// the other two.
TEST_F(RouteShapeScenario, OstrelunWithHsModeOneDecidesEveryShapeBeforeTagging) {
  // nat 2 is the least busy (record 0). The fail-over rule gives the two
  // busiest the same figure, and the sizing keeps EC2's (creation) order
  // between them: nat 0 is record 1, nat 1 record 2, the one kept.
  const std::vector<double> traffic = {900e6, 300e6, 1e6};
  constexpr int kWalked = 2, kKept = 1;
  struct Row {
    const char* shape;
    int nat;
    bool stops;
  };
  for (const Row& row : {Row{"10.50.0.0/16", kWalked, true}, Row{"64:ff9b::/96", kWalked, true},
                         Row{"prefix list", kWalked, true}, Row{"blackhole default", kWalked, true},
                         Row{"10.50.0.0/16", kKept, false}}) {
    SCOPED_TRACE(std::string(row.shape) + " on nat " + std::to_string(row.nat));
    freshRow();
    setEipLimit(10);
    const ConfigVpc v = seed(natsInOwnAzs(3, traffic));
    const std::string line = addUncarriedRoute(v, row.shape, row.nat, "10.0.150.0/24");
    const VpcSnapshot before = snapshot(v);
    Json config = vpcConfig("ostrelun", v);
    config["hs_mode"] = 1;
    const std::string yaml = writeConfig(config);

    const std::size_t mark = motoMark();
    const RunResult r = runConfig(yaml);
    if (row.stops) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
      EXPECT_THAT(changingStandinActions(), IsEmpty());
      EXPECT_THAT(logLines(mainLog()), Contains(line));
      EXPECT_FALSE(std::filesystem::exists(vpcFolder(v) + "/history.json"));
      EXPECT_EQ(snapshot(v), before);
    } else {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Json records = Json::parse(readText(vpcFolder(v) + "/history.json"))[0]["natgws"];
      ASSERT_EQ(records.size(), 3u);
      EXPECT_EQ(records[2]["nat_gw_id"], natId(v, kKept));
      const VpcSnapshot after = snapshot(v);
      EXPECT_EQ(after.routes.at(nat(v, kKept).routeTable).at("10.50.0.0/16"),
                before.routes.at(nat(v, kKept).routeTable).at("10.50.0.0/16"));
      EXPECT_EQ(after.natGateways.size(), 1u);
    }

    const RunResult reverted = runConfig(yaml, {"--revert"});
    EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
    EXPECT_EQ(snapshot(v), before) << r.out << r.err << reverted.out << reverted.err;
    EXPECT_TRUE(standinGateways().empty());
  }
}

}  // namespace

}  // namespace corvane::scenarios
