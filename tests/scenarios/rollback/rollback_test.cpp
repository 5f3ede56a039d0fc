// rollback after whole single-VPC flows: the VPC and the controller end as
// they were before the flow.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/loopback.hpp"
#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The printed lines without the controller's reply lines.
std::vector<std::string> ownLines(const RunResult& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind("{'", 0) != 0) out.push_back(l);
  return out;
}

std::string natOn(const std::vector<Json>& all, const std::string& allocation) {
  for (const Json& n : all)
    if (n["State"] == "available" && n["NatGatewayAddresses"][0]["AllocationId"] == allocation)
      return n["NatGatewayId"];
  return "";
}

using RollbackRun = RollbackScenario;

TEST_F(RollbackRun, TwoNatGatewaysTheSpokeAndTheRoutesComeBackAsBeforeTheFlow) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  addExistingSpoke(v.vpcId);
  motoCall("CreateTags", {{"ResourceId.1", v.natGateways[0]},
                          {"Tag.1.Key", "Name"},
                          {"Tag.1.Value", "egress-a"},
                          {"Tag.2.Key", "team"},
                          {"Tag.2.Value", "net"}});
  motoCall("EnableVgwRoutePropagation",
           {{"RouteTableId", v.publicRouteTable}, {"GatewayId", v.vgwId}});
  // A VPN route that propagation puts into both propagating tables: it comes
  // back with the propagation, not as a static route.
  addVpnRoute(v, "10.0.0.0/8");
  const VpcPicture before = picture(v);
  ASSERT_EQ(before.routes.at(v.publicRouteTable).at("10.0.0.0/8"), v.vgwId + " (propagated)");
  const SpokePicture spokeBefore = spokePicture();

  const RunResult flow = runFlow(v.vpcId, {});
  ASSERT_EQ(flow.status, 0) << flow.out << flow.err;
  ASSERT_NE(picture(v), before);
  const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
  controller_->clearRequests();
  // What writers killed before their rename left behind is no backup.
  for (const char* leftover : {"gw/spoke-a.txt.tmp.Ab12Cd", "rt/x.txt.tmp.Ab12Cd",
                               "natgw/x.txt.tmp.Ab12Cd"})
    std::ofstream(backupDir_ + "/" + v.vpcId + "/" + leftover) << "{\"half";

  rollbackVpc_ = v.vpcId;
  const RunResult r = runRollback();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(picture(v), before);
  EXPECT_EQ(spokePicture(), spokeBefore);
  // The temporary NAT gateways stay, with their EIPs.
  EXPECT_EQ(natGateway(t1)["State"], "available");

  // NAT gateways 1 and 2 are the first two backups in name order.
  const Json all = ec2_->describeNatGateways(Json::object())["NatGateways"];
  const int first = v.natGateways[0] < v.natGateways[1] ? 0 : 1, second = 1 - first;
  const std::string n1 = natOn(all, v.allocations[first]);
  const std::string n2 = natOn(all, v.allocations[second]);
  std::vector<std::string> tables = {v.routeTables[0], v.routeTables[1], v.publicRouteTable};
  std::sort(tables.begin(), tables.end());
  std::vector<std::string> restored;
  for (const std::string& t : tables) {
    if (t == v.routeTables[0]) {
      restored.push_back("Restoring route to 192.168.0.0/16 in " + t);
      restored.push_back("Adding route to 0.0.0.0/0 via " + t1 + " in " + t);
      restored.push_back("Enabling VGW route propagation for " + v.vgwId + " in " + t);
    } else if (t == v.routeTables[1]) {
      restored.push_back("Restoring route to 172.16.0.0/12 in " + t);
      restored.push_back("Adding route to 0.0.0.0/0 via " +
                         natGatewaysTagged(v.vpcId, "temp-gw2").at(0)["NatGatewayId"]
                             .get<std::string>() +
                         " in " + t);
    } else {
      restored.push_back("Enabling VGW route propagation for " + v.vgwId + " in " + t);
    }
  }
  std::vector<std::string> want = {"Detaching spoke gateway spoke-a from transit gateway transit-1",
                                   "Restoring the following route tables: ['" + tables[0] +
                                       "', '" + tables[1] + "', '" + tables[2] + "']"};
  want.insert(want.end(), restored.begin(), restored.end());
  const std::vector<std::string> rest = {
      "Disabling HA on spoke gateway spoke-a",
      "Deleting existing spoke gateway spoke-a",
      "Creating NAT gateway " + n1 + " using " + v.allocations[first] + " with IP " +
          v.publicIps[first],
      "Creating NAT gateway " + n2 + " using " + v.allocations[second] + " with IP " +
          v.publicIps[second],
      "Deploying new spoke gateway spoke-a",
      "Enabling HA on spoke gateway spoke-a",
      "Checking the backup to see if SNAT was enabled on the original spoke gateway: yes",
      "Customizing spoke VPC route table",
      "Waiting for NAT gateways " + n1 + " & " + n2 + " to be available",
      "Attaching spoke gateway spoke-a to transit gateway transit-1"};
  want.insert(want.end(), rest.begin(), rest.end());
  // Each call moves the routes of its own NAT gateway's AZ.
  std::vector<std::string> moves[2] = {
      {"Restoring route to 0.0.0.0/0 via " + natOn(all, v.allocations[0]) + " in " +
       v.routeTables[0]},
      {"Restoring route to 0.0.0.0/0 via " + natOn(all, v.allocations[1]) + " in " +
           v.routeTables[1],
       "Restoring route to 172.16.0.0/12 via " + natOn(all, v.allocations[1]) + " in " +
           v.routeTables[1]}};
  want.insert(want.end() - 1, moves[first].begin(), moves[first].end());
  want.insert(want.end() - 1, moves[second].begin(), moves[second].end());
  want.push_back("Attaching spoke spoke-a to network domain prod");
  EXPECT_THAT(ownLines(r), ElementsAreArray(want)) << r.out;

  // SNAT was on in the backup: no request turns it off. The custom routes go
  // back one field each.
  EXPECT_THAT(changingActions(),
              ElementsAre("detach_spoke_from_transit_gw", "disable_spoke_ha", "delete_container",
                          "create_spoke_gw", "enable_spoke_ha", "edit_gateway_custom_routes",
                          "attach_spoke_to_transit_gw",
                          "associate_attachment_to_multi_cloud_security_domain"));
  EXPECT_THAT(request("create_spoke_gw").formNames(),
              ElementsAre("CID", "username", "password", "action", "account_name", "gw_name",
                          "gw_size", "public_subnet", "vpc_id", "region", "cloud_type",
                          "insane_mode"));
  EXPECT_THAT(request("edit_gateway_custom_routes").formNames(),
              ElementsAre("CID", "username", "password", "action", "gateway_name", "cidr", "cidr"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ctrl-pass")));
}

// An empty rt/ is no fault where no default route goes through the spoke
// gateway (egress FQDN discovery takes none): rollback restores no table and
// does the rest.
TEST_F(RollbackRun, AnEmptyRtFolderRestoresNoTableAndTheRest) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  addExistingSpoke(v.vpcId);
  const VpcPicture before = picture(v);
  const SpokePicture spokeBefore = spokePicture();
  ASSERT_EQ(runFlow(v.vpcId, {"--fqdn"}).status, 0);
  rollbackVpc_ = v.vpcId;
  VpcPicture want = picture(v);
  want.natGateways = before.natGateways;
  for (const auto& e : std::filesystem::directory_iterator(backupDir_ + "/" + v.vpcId + "/rt"))
    std::filesystem::remove(e);

  const RunResult r = runRollback();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(hasLine(r.lines, "Restoring the following route tables: []")) << r.out;
  EXPECT_EQ(linesStarting(r.lines, "Restoring route").size(), 0u) << r.out;
  EXPECT_EQ(picture(v), want);
  EXPECT_EQ(spokePicture(), spokeBefore);
}

// Where the spoke gateway's SNAT holds default routes, deleting it takes
// them away; without their tables' backups rollback cannot put them back, so
// it stops before its first change, naming the tables.
TEST_F(RollbackRun, DefaultRoutesOfTheSpokeGatewayWithoutBackupsStopBeforeAnyChange) {
  const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
  ASSERT_EQ(flowStatus, 0);
  const VpcPicture migrated = picture(v);
  const Json gateways = controller_->state()["gateways"];
  for (const std::string& t : v.routeTables)
    std::filesystem::remove(backupDir_ + "/" + v.vpcId + "/rt/" + t + ".txt");
  controller_->clearRequests();

  const RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, ::testing::StartsWith("BackupError: Route table rtb-"));
  for (const std::string& t : v.routeTables) EXPECT_THAT(r.err, HasSubstr(t));
  EXPECT_THAT(r.err, HasSubstr(" sends 0.0.0.0/0 through spoke gateway spoke-a (" + spokeInterface() +
                               "), and rt/ holds no backup of it: deleting the gateway would leave it "
                               "without egress, and rollback cannot tell where the route went before. "
                               "Point that route at a NAT gateway first; nothing was changed\n"));
  EXPECT_THAT(changingActions(), ::testing::IsEmpty());
  EXPECT_EQ(picture(v), migrated);
  EXPECT_EQ(controller_->state()["gateways"], gateways);
}

// The flow's variants, each followed by rollback: the state before the flow
// comes back, except what rollback leaves by design (NAT gateways 3+, whose
// tables stay on "temp-gw1"). The main table's NAT route goes back on the
// NAT gateway rebuilt in place of its own.
TEST_F(RollbackRun, AfterEachVariantOfTheFlowTheStateBeforeItComesBack) {
  struct Variant {
    const char* name;
    int natCount = 2;
    std::vector<std::string> flowArgs = {};
    std::string answer = "yes\n";
    bool highPerf = false;
    bool mainTableNatRoute = false;
    int status = 0;
  } variants[] = {
      {"three NAT gateways", 3},
      {"four NAT gateways", 4},
      {"fqdn, another transit gateway, HPE", 2, {"--fqdn", "--transit-gw", "transit-2"}, "yes\n",
       true},
      {"replace NAT gateways only", 2, {"--replace-nat-gw-only"}, ""},
      {"confirmation declined", 2, {}, "no\n"},
      {"main table with a NAT route", 2, {}, "yes\n", false, true},
  };
  for (const Variant& c : variants) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(c.natCount, /*privateSubnets=*/true, c.mainTableNatRoute);
    addExistingSpoke(v.vpcId, c.highPerf);
    VpcPicture want = picture(v);
    const SpokePicture spokeBefore = spokePicture();

    const RunResult flow = runFlow(v.vpcId, c.flowArgs, c.answer);
    ASSERT_EQ(flow.status, 0) << flow.out << flow.err;
    const Json temp1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0);
    const std::string t1 = "nat@" + temp1["NatGatewayAddresses"][0]["AllocationId"].get<std::string>();
    controller_->clearRequests();

    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> kept;
    for (int i = 2; i < c.natCount; ++i) {
      want.routes[v.routeTables[i]]["0.0.0.0/0"] = t1;
      for (auto it = want.natGateways.begin(); it != want.natGateways.end();)
        it = it->find(v.allocations[i]) != std::string::npos ? want.natGateways.erase(it) : ++it;
      kept.push_back("No NAT gateway was rebuilt in us-east-1" + std::string(1, 'a' + i) +
                     ": route table " + v.routeTables[i] + " keeps its NAT routes");
    }
    EXPECT_EQ(picture(v), want);
    EXPECT_EQ(spokePicture(), spokeBefore);
    for (const std::string& line : kept) EXPECT_TRUE(hasLine(r.lines, line)) << line << r.out;
    EXPECT_EQ(linesStarting(r.lines, "No NAT gateway was rebuilt").size(), kept.size()) << r.out;

    const auto changing = changingActions();
    if (c.flowArgs == std::vector<std::string>{"--replace-nat-gw-only"}) {
      // The flow never reached the spoke gateway: rollback leaves it alone.
      EXPECT_TRUE(hasLine(r.lines, "No spoke backups found")) << r.out;
      EXPECT_THAT(changing, ::testing::IsEmpty());
      continue;
    }
    // Detached from where it is now; attached where the backup says.
    if (c.answer == "yes\n")
      EXPECT_EQ(request("detach_spoke_from_transit_gw").formValue("transit_gw"),
                c.flowArgs.empty() ? "transit-1" : "transit-2");
    else
      EXPECT_EQ(std::count(changing.begin(), changing.end(), "detach_spoke_from_transit_gw"), 0);
    EXPECT_EQ(request("attach_spoke_to_transit_gw").formValue("transit_gw"), "transit-1");
    if (c.highPerf) {
      EXPECT_EQ(request("create_spoke_gw").formValue("public_subnet"), "10.0.100.0/28~~us-east-1a");
      EXPECT_EQ(request("create_spoke_gw").formValue("insane_mode"), "on");
      EXPECT_EQ(request("enable_spoke_ha").formValue("public_subnet"), "10.0.101.0/28~~us-east-1b");
    }
  }
}

// --controller-ip takes the host names DNS and the HTTP library take (a
// trailing dot, "_"): rollback reads its backups and goes out with them to
// log in. "my_ctrl.localhost" reaches a port that closes each connection
// (the HTTP library resolves names under "localhost" itself);
// "ctrl.example.com." goes to the resolver, which has no answer here.
TEST_F(RollbackRun, ControllerHostNamesDnsTakesReachTheNetwork) {
  const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
  ASSERT_EQ(flowStatus, 0);
  const VpcPicture migrated = picture(v);
  fakes::Tripwire tripwire;
  const std::string underscore = "my_ctrl.localhost:" + std::to_string(tripwire.port());
  for (const std::string& address : {underscore, std::string("ctrl.example.com.")}) {
    SCOPED_TRACE(address);
    const RunResult r = waitProgram(startProgram(
        rollbackProgram(),
        {"--controller-ip", address, "--controller-user", "admin", "--controller-password", "ctrl-pass",
         "--profile", "scenario", "--region", "us-east-1", "--vpc", rollbackVpc_, "--backupdir", backupDir_},
        ""));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("TransportError: POST https://" + address + "/v1/api: "));
  }
  EXPECT_GE(tripwire.connections(), 1);
  EXPECT_EQ(picture(v), migrated) << "nothing was changed without a login";
}

}  // namespace
}  // namespace corvane::scenarios
