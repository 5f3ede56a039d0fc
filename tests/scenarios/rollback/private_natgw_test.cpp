// A private NAT gateway beside the VPC's public ones, through the single-VPC
// flow and then rollback: the flow sets it aside before its first change and
// leaves it, its subnet and its routes alone; rollback puts the VPC back as
// it was and never points one of its routes at another NAT gateway.
#include <filesystem>

#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Routes = std::map<std::string, std::string>;

struct PrivateWorld {
  SeededVpc v;                // the public NAT gateways and their tables
  std::string nat;            // the private NAT gateway
  std::string subnet, cidr;   // its own subnet
  std::string table;          // its table: 0.0.0.0/0 and 10.0.0.0/8 to it
};

// The EC2 requests of a run that change something and name `what`.
std::vector<std::string> changesNaming(const fakes::DroppingProxy& proxy,
                                       const std::vector<std::string>& what) {
  std::vector<std::string> out;
  for (const std::string& request : proxy.requests()) {
    const size_t at = request.find("Action=");
    if (at == std::string::npos || request.compare(at, 15, "Action=Describe") == 0) continue;
    for (const std::string& w : what)
      if (request.find(w) != std::string::npos) out.push_back(request.substr(at, 60));
  }
  return out;
}

class PrivateNatGateway : public RollbackScenario {
 protected:
  // Two public NAT gateways in AZs a and b, each with a private table
  // (0.0.0.0/0 to it) on a subnet of its own, and the private NAT gateway in
  // a subnet of its own in AZ a, created before the public ones when
  // `listedFirst` (EC2 lists them in creation order), else after. Both
  // public NAT gateways' tables route 10.200.0.0/16 to the private one.
  PrivateWorld seed(bool listedFirst) {
    fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(2);
    plan.region = "us-east-1";
    plan.firstPrivateSubnet = 11;
    fakes::NatGatewayPlan privateNat;
    privateNat.az = "a";
    privateNat.privateConnectivity = true;
    plan.nats.insert(listedFirst ? plan.nats.begin() : plan.nats.end(), privateNat);
    const fakes::SeededVpc seeded = fakes::seedVpc(*caller_, plan);

    PrivateWorld w;
    w.v.vpcId = seeded.vpcId;
    w.v.igwId = seeded.igwId;
    w.v.publicRouteTable = seeded.publicRouteTable;
    w.v.mainRouteTable = seeded.mainRouteTable;
    for (const fakes::SeededNatGateway& nat : seeded.nats) {
      if (nat.allocation.empty()) {
        w.nat = nat.id;
        w.subnet = nat.subnet;
        w.cidr = nat.subnetCidr;
        w.table = nat.routeTable;
        continue;
      }
      w.v.subnets.push_back(nat.subnet);
      w.v.allocations.push_back(nat.allocation);
      w.v.publicIps.push_back(nat.publicIp);
      w.v.natGateways.push_back(nat.id);
      w.v.routeTables.push_back(nat.routeTable);
      w.v.privateSubnets.push_back(nat.privateSubnet);
    }
    for (const std::string& table : w.v.routeTables)
      fakes::seedNatRoute(*caller_, table, "10.200.0.0/16", w.nat);
    // An RFC1918 route of its own, which the flow's clean-up passes over.
    fakes::seedNatRoute(*caller_, w.table, "10.0.0.0/8", w.nat);
    addSpokeSubnets(w.v.vpcId);
    return w;
  }

  // Everything of the private NAT gateway's that no run may change; while
  // the spoke gateway's SNAT holds it (`snatTook`), its table's default
  // route goes to the spoke gateway's interface.
  void expectUntouched(const PrivateWorld& w, bool snatTook = false) {
    EXPECT_EQ(natGateway(w.nat)["State"], "available");
    EXPECT_EQ(natGateway(w.nat)["SubnetId"], w.subnet);
    for (const std::string& table : w.v.routeTables)
      EXPECT_EQ(routesOf(table).at("10.200.0.0/16"), w.nat) << table;
    Routes routes = routesOf(w.table);
    if (snatTook) {
      EXPECT_EQ(routes["0.0.0.0/0"].rfind("eni-", 0), 0u) << routes["0.0.0.0/0"];
      routes["0.0.0.0/0"] = w.nat;
    }
    EXPECT_EQ(routes, (Routes{{"10.0.0.0/16", "local"}, {"0.0.0.0/0", w.nat}, {"10.0.0.0/8", w.nat}}));
  }
};

// Listed first (temp-gw1 once went into its subnet) and listed last (the
// public NAT gateways were deleted before the run stopped on it). The flow
// changes nothing of it; the spoke gateway's SNAT takes its table's default
// route, which rollback puts back on it and on no other NAT gateway.
TEST_F(PrivateNatGateway, TheFlowAndRollbackLeaveItAndItsRoutesAlone) {
  for (const bool listedFirst : {true, false}) {
    SCOPED_TRACE(listedFirst ? "listed first" : "listed last");
    TearDown();
    SetUp();
    const PrivateWorld w = seed(listedFirst);
    const SeededVpc& v = w.v;
    addExistingSpoke(v.vpcId);
    const Json listed = ec2_->describeNatGateways(Json::object())["NatGateways"];
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(listed[listedFirst ? 0 : 2]["NatGatewayId"], w.nat);
    ASSERT_EQ(listed[listedFirst ? 0 : 2]["ConnectivityType"], "private");
    const VpcPicture before = picture(v);
    const SpokePicture spokeBefore = spokePicture();
    const std::vector<std::string> ours = {w.nat, w.subnet, w.table, "10.200.0.0"};

    fakes::DroppingProxy flowProxy(motoPort());
    awsEndpoint_ = flowProxy.endpoint();
    const RunResult flow = runFlow(v.vpcId, {});
    ASSERT_EQ(flow.status, 0) << flow.out << flow.err;
    EXPECT_EQ(flow.err, "");
    expectUntouched(w, /*snatTook=*/true);
    EXPECT_THAT(changesNaming(flowProxy, ours), IsEmpty());

    // Set aside before the first change; the public ones go as without it.
    const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
    const std::string t2 = natGatewaysTagged(v.vpcId, "temp-gw2").at(0)["NatGatewayId"];
    const std::string alert = "  **Alert** private NAT gateway " + w.nat + " left in place";
    std::vector<std::string> own;
    for (const std::string& line : flow.lines)
      if (line == alert || line.rfind("Creating NAT gateway", 0) == 0 ||
          line.rfind("Deleting existing NAT gateway", 0) == 0 ||
          line.rfind("Saving EIPs", 0) == 0 || line.rfind("Backing up NAT gateway", 0) == 0)
        own.push_back(line.substr(0, line.find(" using ")));
    EXPECT_THAT(own, ElementsAre(alert, "Creating NAT gateway " + t1, "Creating NAT gateway " + t2,
                                 "Backing up NAT gateway information for " + v.natGateways[0],
                                 "Backing up NAT gateway information for " + v.natGateways[1],
                                 "Deleting existing NAT gateway " + v.natGateways[0],
                                 "Deleting existing NAT gateway " + v.natGateways[1],
                                 "Saving EIPs ['" + v.publicIps[0] + "', '" + v.publicIps[1] + "']"))
        << flow.out;
    EXPECT_EQ(natGateway(t1)["SubnetId"], v.subnets[0]);
    EXPECT_EQ(natGateway(t2)["SubnetId"], v.subnets[1]);
    // Moved to the temporary NAT gateways, then taken by the spoke
    // gateway's SNAT.
    EXPECT_TRUE(hasLine(flow.lines, "Updating route to 0.0.0.0/0 via " + t1 + " in " + v.routeTables[0]));
    EXPECT_TRUE(hasLine(flow.lines, "Updating route to 0.0.0.0/0 via " + t2 + " in " + v.routeTables[1]));
    EXPECT_EQ(routesOf(v.routeTables[0]).at("0.0.0.0/0"), spokeInterface());
    EXPECT_EQ(routesOf(v.routeTables[1]).at("0.0.0.0/0"), spokeInterface());
    std::vector<std::string> natBackups;
    for (const auto& e : std::filesystem::directory_iterator(backupFile(v.vpcId, "natgw")))
      natBackups.push_back(e.path().stem().string());
    std::sort(natBackups.begin(), natBackups.end());
    std::vector<std::string> publicIds = v.natGateways;
    std::sort(publicIds.begin(), publicIds.end());
    EXPECT_EQ(natBackups, publicIds);
    // The spoke gateway and its HA gateway on the public NAT gateways' EIPs,
    // in the spoke gateway's own subnets.
    EXPECT_EQ(request("create_spoke_gw").formValue("eip"), v.publicIps[0]);
    EXPECT_EQ(request("create_spoke_gw").formValue("public_subnet"), "10.0.100.0/28");
    EXPECT_EQ(request("enable_spoke_ha").formValue("eip"), v.publicIps[1]);
    EXPECT_EQ(request("enable_spoke_ha").formValue("public_subnet"), "10.0.101.0/28");
    EXPECT_THAT(actions(), ElementsAre("login", "list_spoke_gws", "get_gateway_info",
                                       "get_gateway_info", "get_gateway_info", "get_gateway_info",
                                       "get_gateway_info", "detach_spoke_from_transit_gw",
                                       "disable_spoke_ha", "delete_container", "create_spoke_gw",
                                       "enable_spoke_ha", "enable_snat", "attach_spoke_to_transit_gw",
                                       "associate_attachment_to_multi_cloud_security_domain"));
    controller_->clearRequests();

    fakes::DroppingProxy rollbackProxy(motoPort());
    awsEndpoint_ = rollbackProxy.endpoint();
    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(spokePicture(), spokeBefore);
    expectUntouched(w);
    // Its one change (naming the NAT gateway and the table): the default
    // route back on the private NAT gateway, before the spoke gateway (and
    // the route SNAT gave it) goes.
    EXPECT_THAT(changesNaming(rollbackProxy, ours),
                ElementsAre(::testing::StartsWith("Action=ReplaceRoute"),
                            ::testing::StartsWith("Action=ReplaceRoute")))
        << ::testing::PrintToString(rollbackProxy.requests());
    std::vector<std::string> naming;
    for (const std::string& line : r.lines)
      if (line.find(w.nat) != std::string::npos) naming.push_back(line);
    EXPECT_THAT(naming, ElementsAre("Restoring route to 0.0.0.0/0 via " + w.nat + " in " + w.table)) << r.out;
  }
}

// Routes that an earlier build moved off the private NAT gateway onto
// temp-gw1 go back to it, and to no other NAT gateway; the flow's own moves
// are undone as usual.
TEST_F(PrivateNatGateway, RollbackPointsARouteSavedOnItBackAtIt) {
  const PrivateWorld w = seed(false);
  const SeededVpc& v = w.v;
  addExistingSpoke(v.vpcId);
  const VpcPicture before = picture(v);
  ASSERT_EQ(runFlow(v.vpcId, {}).status, 0);
  const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
  // Where the earlier build left it (the table is backed up with it on the
  // private NAT gateway).
  motoCall("ReplaceRoute", {{"RouteTableId", v.routeTables[1]},
                            {"DestinationCidrBlock", "10.200.0.0/16"},
                            {"NatGatewayId", t1}});
  controller_->clearRequests();

  rollbackVpc_ = v.vpcId;
  const RunResult r = runRollback();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(picture(v), before);
  expectUntouched(w);
  EXPECT_THAT(linesStarting(r.lines, "Restoring route to 10.200.0.0/16"),
              ElementsAre("Restoring route to 10.200.0.0/16 via " + w.nat + " in " +
                          v.routeTables[1]))
      << r.out;
}

}  // namespace
}  // namespace corvane::scenarios
