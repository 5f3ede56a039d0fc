// Whole single-VPC runs that go through to the end (or to the operator's own
// stops): the resulting routes, NAT gateways, backups, controller requests,
// printed lines and exit status.
#include <gmock/gmock.h>

#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using FlowRun = SingleVpcScenario;

std::string tempId(const std::vector<Json>& tagged) {
  EXPECT_EQ(tagged.size(), 1u);
  return tagged.empty() ? "" : tagged[0]["NatGatewayId"].get<std::string>();
}

TEST_F(FlowRun, TwoNatGatewaysReplaceTheExistingSpokeGatewayOnTheirEips) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  // A table whose only change is the end of its VGW propagation (EC2 lists it
  // before the private tables).
  caller_->call("EnableVgwRoutePropagation",
                {{"RouteTableId", v.publicRouteTable}, {"GatewayId", v.vgwId}}, false);

  const RunResult r = runFlow(v.vpcId, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  const std::string t1 = tempId(natGatewaysTagged(v.vpcId, "temp-gw1"));
  const std::string t2 = tempId(natGatewaysTagged(v.vpcId, "temp-gw2"));
  // Temporary NAT gateways in the subnets of the NAT gateways they replace.
  EXPECT_EQ(natGateway(t1)["SubnetId"], v.subnets[0]);
  EXPECT_EQ(natGateway(t2)["SubnetId"], v.subnets[1]);
  EXPECT_EQ(natGateway(t1)["State"], "available");
  // Routes moved to the temporary NAT gateways, then the default routes
  // taken by the spoke gateway's SNAT; RFC1918 routes gone; VGW propagation
  // off.
  EXPECT_THAT(linesStarting(r.lines, "Updating route to"),
              ElementsAre("Updating route to 0.0.0.0/0 via " + t1 + " in " + v.routeTables[0],
                          "Updating route to 0.0.0.0/0 via " + t2 + " in " + v.routeTables[1],
                          "Updating route to 172.16.0.0/12 via " + t2 + " in " + v.routeTables[1]));
  const std::string eni = spokeInterface();
  EXPECT_EQ(routesOf(v.routeTables[0]),
            (std::map<std::string, std::string>{{"10.0.0.0/16", "local"}, {"0.0.0.0/0", eni}}));
  EXPECT_EQ(routesOf(v.routeTables[1]),
            (std::map<std::string, std::string>{{"10.0.0.0/16", "local"}, {"0.0.0.0/0", eni}}));
  EXPECT_THAT(routeTable(v.routeTables[0])["PropagatingVgws"], IsEmpty());
  // The old NAT gateways are gone and their EIPs on the spoke gateway and
  // its HA gateway.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(natGateway(v.natGateways[i])["State"], "deleted");
    EXPECT_EQ(address(v.allocations[i]).value("NetworkInterfaceId", ""),
              spokeInterface(i == 0 ? "spoke-a" : "spoke-a-hagw"));
  }

  // Backups: the route tables as they were before the first change, the NAT
  // gateways, the old spoke gateway and its HA gateway.
  const Json rt0 = backupJson(v.vpcId, "rt/" + v.routeTables[0] + ".txt");
  EXPECT_EQ(rt0["RouteTableId"], v.routeTables[0]);
  EXPECT_THAT(rt0.dump(), HasSubstr(v.natGateways[0]));
  EXPECT_THAT(rt0.dump(), HasSubstr("192.168.0.0/16"));
  EXPECT_EQ(rt0["PropagatingVgws"][0]["GatewayId"], v.vgwId);
  // It is backed up before its propagation ends, so that rollback can restore it.
  EXPECT_THAT(routeTable(v.publicRouteTable)["PropagatingVgws"], IsEmpty());
  EXPECT_EQ(
      backupJson(v.vpcId, "rt/" + v.publicRouteTable + ".txt")["PropagatingVgws"][0]["GatewayId"],
      v.vgwId);
  const Json rt1 = backupJson(v.vpcId, "rt/" + v.routeTables[1] + ".txt");
  EXPECT_THAT(rt1.dump(), HasSubstr("172.16.0.0/12"));
  for (int i = 0; i < 2; ++i) {
    const Json nat = backupJson(v.vpcId, "natgw/" + v.natGateways[i] + ".txt");
    EXPECT_EQ(nat["SubnetId"], v.subnets[i]);
    EXPECT_EQ(nat["NatGatewayAddresses"][0]["PublicIp"], v.publicIps[i]);
  }
  EXPECT_EQ(backupJson(v.vpcId, "gw/spoke-a.txt")["gw_subnet_cidr"], "10.0.100.0/28");
  EXPECT_EQ(backupJson(v.vpcId, "gw/spoke-a-hagw.txt")["gw_subnet_cidr"], "10.0.101.0/28");

  // The controller: login, look-up, backup, removal, deployment, attachment.
  EXPECT_THAT(actions(), ElementsAre("login", "list_spoke_gws", "get_gateway_info",
                                     "get_gateway_info", "get_gateway_info", "get_gateway_info",
                                     "get_gateway_info", "detach_spoke_from_transit_gw",
                                     "disable_spoke_ha", "delete_container", "create_spoke_gw",
                                     "enable_spoke_ha", "enable_snat", "attach_spoke_to_transit_gw",
                                     "associate_attachment_to_multi_cloud_security_domain"));
  const auto& create = request("create_spoke_gw");
  EXPECT_THAT(create.formNames(),
              ElementsAre("CID", "username", "password", "action", "account_name", "gw_name",
                          "gw_size", "public_subnet", "vpc_id", "region", "reuse_eip", "eip",
                          "cloud_type", "insane_mode"));
  EXPECT_EQ(create.formValue("gw_name"), "spoke-a");
  EXPECT_EQ(create.formValue("gw_size"), "t3.small");
  EXPECT_EQ(create.formValue("public_subnet"), "10.0.100.0/28");
  EXPECT_EQ(create.formValue("eip"), v.publicIps[0]);
  EXPECT_EQ(create.formValue("insane_mode"), "off");
  EXPECT_EQ(request("enable_spoke_ha").formValue("public_subnet"), "10.0.101.0/28");
  EXPECT_EQ(request("enable_spoke_ha").formValue("eip"), v.publicIps[1]);
  EXPECT_EQ(request("attach_spoke_to_transit_gw").formValue("transit_gw"), "transit-1");
  EXPECT_EQ(request("associate_attachment_to_multi_cloud_security_domain").formValue("domain_name"),
            "prod");
  const Json spoke = *controller_->gateway("spoke-a");
  EXPECT_EQ(spoke["public_ip"], v.publicIps[0]);
  EXPECT_EQ(spoke["transit_gw_name"], "transit-1");
  EXPECT_EQ((*controller_->gateway("spoke-a-hagw"))["public_ip"], v.publicIps[1]);

  // The flow's own lines, in order among the others.
  const std::vector<std::string> own = {
      "Single IP SNAT",
      "Spoke gateway to detach spoke-a",
      "Transit gateway to detach from transit-1",
      "Waiting for NAT gateways " + t1 + " & " + t2 + " to be available",
      "Deleting existing NAT gateway " + v.natGateways[0],
      "Deleting existing NAT gateway " + v.natGateways[1],
      "Saving EIPs ['" + v.publicIps[0] + "', '" + v.publicIps[1] + "']",
      "Deploying new spoke gateway spoke-a",
      "Enabling HA on spoke gateway spoke-a",
      "Enabling Single IP SNAT on spoke gateway spoke-a",
      "Deleting route to 192.168.0.0/16 in " + v.routeTables[0],
      "Disabling route propagation for " + v.vgwId + " in " + v.publicRouteTable,
      "Disabling route propagation for " + v.vgwId + " in " + v.routeTables[0],
      "Attaching spoke gateway spoke-a to transit gateway transit-1",
      "Attaching spoke spoke-a to network domain prod"};
  std::vector<std::string> seen;
  for (const auto& line : r.lines)
    for (const auto& want : own)
      if (line == want) seen.push_back(line);
  EXPECT_THAT(seen, ElementsAreArray(own)) << r.out;
  EXPECT_TRUE(hasLine(r.lines, "    Only 'yes' will be accepted to confirm.")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("ctrl-pass")));
}

// A table holding both kinds of RFC1918 route: its own route is deleted; the
// one that VGW propagation put there is not (EC2 refuses that) and goes when
// propagation is switched off.
TEST_F(FlowRun, APropagatedRfc1918RouteGoesWithThePropagationNotByDeletion) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  addVpnRoute(v, "172.16.0.0/12");
  std::map<std::string, std::string> origins;
  const Json before = routeTable(v.routeTables[0]);
  for (const Json& route : before["Routes"])
    origins[route["DestinationCidrBlock"].get<std::string>()] = route["Origin"].get<std::string>();
  ASSERT_EQ(origins["192.168.0.0/16"], "CreateRoute");
  ASSERT_EQ(origins["172.16.0.0/12"], "EnableVgwRoutePropagation");

  const RunResult r = runFlow(v.vpcId, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(routesOf(v.routeTables[0]), (std::map<std::string, std::string>{
                                            {"10.0.0.0/16", "local"}, {"0.0.0.0/0", spokeInterface()}}));
  EXPECT_THAT(routeTable(v.routeTables[0])["PropagatingVgws"], IsEmpty());
  EXPECT_THAT(linesStarting(r.lines, "Deleting route to"),
              ElementsAre("Deleting route to 192.168.0.0/16 in " + v.routeTables[0],
                          "Deleting route to 172.16.0.0/12 in " + v.routeTables[1]));
  // The backup holds the table with both, for rollback.
  const Json rt0 = backupJson(v.vpcId, "rt/" + v.routeTables[0] + ".txt");
  EXPECT_THAT(rt0.dump(), HasSubstr(R"({"DestinationCidrBlock":"172.16.0.0/12","GatewayId":")" +
                                    v.vgwId + R"(","Origin":"EnableVgwRoutePropagation")"));
  EXPECT_EQ(actions().back(), "associate_attachment_to_multi_cloud_security_domain");
}

// A NAT gateway's routes must all have moved before it is deleted, whatever
// the number of NAT gateways: the second one's to "temp-gw2", every other
// one's to "temp-gw1". Only the first two are backed up, for rollback.
TEST_F(FlowRun, EveryNatGatewaysRoutesMoveBeforeItIsDeleted) {
  for (int count : {3, 4}) {
    SCOPED_TRACE(count);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(count);
    addExistingSpoke(v.vpcId);

    const RunResult r = runFlow(v.vpcId, {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string t1 = tempId(natGatewaysTagged(v.vpcId, "temp-gw1"));
    const std::string t2 = tempId(natGatewaysTagged(v.vpcId, "temp-gw2"));
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(hasLine(r.lines, "Updating route to 0.0.0.0/0 via " + (i == 1 ? t2 : t1) + " in " +
                                       v.routeTables[i]))
          << i << r.out;
      EXPECT_EQ(natGateway(v.natGateways[i])["State"], "deleted") << i;
      // Then the spoke gateway's SNAT took it.
      EXPECT_EQ(routesOf(v.routeTables[i]).at("0.0.0.0/0"), spokeInterface()) << i;
    }
    EXPECT_EQ(linesStarting(r.lines, "Deleting existing NAT gateway").size(),
              static_cast<size_t>(count));
    std::string eips = "Saving EIPs [";
    for (int i = 0; i < count; ++i) eips += (i ? ", '" : "'") + v.publicIps[i] + "'";
    EXPECT_TRUE(hasLine(r.lines, eips + "]")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(backupFile(v.vpcId, "natgw/" + v.natGateways[1] + ".txt")));
    EXPECT_FALSE(
        std::filesystem::exists(backupFile(v.vpcId, "natgw/" + v.natGateways[2] + ".txt")));
    // The third NAT gateway's EIP is freed but given to no gateway.
    EXPECT_EQ(request("create_spoke_gw").formValue("eip"), v.publicIps[0]);
    EXPECT_EQ(request("enable_spoke_ha").formValue("eip"), v.publicIps[1]);
  }
}

// --dry_run belongs to the configuration-driven mode: the single-VPC flow
// given it still changes AWS, the controller and its backup folder.
TEST_F(FlowRun, TheDryRunOptionHoldsNothingBack) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);

  const RunResult r = runFlow(v.vpcId, {"--dry_run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(routesOf(v.routeTables[0]).at("0.0.0.0/0"), spokeInterface());
  EXPECT_EQ(natGateway(v.natGateways[0])["State"], "deleted");
  EXPECT_EQ(request("create_spoke_gw").formValue("eip"), v.publicIps[0]);
  EXPECT_TRUE(std::filesystem::exists(backupFile(v.vpcId, "rt/" + v.routeTables[0] + ".txt")));
}

TEST_F(FlowRun, GreenfieldWithHpeDeploysFromTheOptionsInTheAzsOfTheEips) {
  const SeededVpc v = seedVpc(2);

  const RunResult r =
      runFlow(v.vpcId, {"--greenfield", "--hpe", "--account-name", "acct-1", "--spoke-gw-name",
                        "spoke-new", "--spoke-gw-size", "c5.xlarge", "--public-subnet",
                        "10.0.200.0/28", "--ha-public-subnet", "10.0.201.0/28"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // No look-up, no removal; no transit gateway or domain, so no attachment.
  EXPECT_THAT(actions(), ElementsAre("login", "create_spoke_gw", "enable_spoke_ha", "enable_snat"));
  EXPECT_EQ(request("create_spoke_gw").formValue("public_subnet"), "10.0.200.0/28~~us-east-1a");
  EXPECT_EQ(request("create_spoke_gw").formValue("insane_mode"), "on");
  EXPECT_EQ(request("create_spoke_gw").formValue("vpc_id"), v.vpcId);
  EXPECT_EQ(request("enable_spoke_ha").formValue("public_subnet"), "10.0.201.0/28~~us-east-1b");
  EXPECT_TRUE(hasLine(r.lines, "Waiting for NAT gateways ['" + v.natGateways[0] + "', '" +
                                   v.natGateways[1] + "'] to be deleted"))
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(backupFile(v.vpcId, "gw")));
  // The cut-over runs without attachments.
  EXPECT_EQ(routesOf(v.routeTables[0]).count("192.168.0.0/16"), 0u);
  EXPECT_THAT(routeTable(v.routeTables[0])["PropagatingVgws"], IsEmpty());
}

TEST_F(FlowRun, ReplaceNatGwOnlyEndsOnceTheEipsAreFree) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);

  const RunResult r = runFlow(v.vpcId, {"--replace-nat-gw-only"}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(actions(), ElementsAre("login"));
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "Saving EIPs ['" + v.publicIps[0] + "', '" + v.publicIps[1] + "']");
  EXPECT_EQ(natGateway(v.natGateways[0])["State"], "deleted");
  // Nothing after the NAT gateway removal: RFC1918 routes and propagation stay.
  EXPECT_EQ(routesOf(v.routeTables[0]).at("192.168.0.0/16"), v.vgwId);
  EXPECT_EQ(routeTable(v.routeTables[0])["PropagatingVgws"].size(), 1u);
}

TEST_F(FlowRun, FqdnStartsDiscoveryInsteadOfSnat) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId, /*highPerf=*/true);

  const RunResult r = runFlow(v.vpcId, {"--fqdn", "--transit-gw", "transit-2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "Egress FQDN Discovery");
  const auto a = actions();
  EXPECT_EQ(std::count(a.begin(), a.end(), "start_fqdn_discovery"), 1);
  EXPECT_EQ(std::count(a.begin(), a.end(), "enable_snat"), 0);
  EXPECT_EQ(request("start_fqdn_discovery").formValue("gateway_name"), "spoke-a");
  // A high-performance gateway keeps its subnets' AZs; --transit-gw wins over
  // the old attachment.
  EXPECT_EQ(request("create_spoke_gw").formValue("public_subnet"), "10.0.100.0/28~~us-east-1a");
  EXPECT_EQ(request("enable_spoke_ha").formValue("public_subnet"), "10.0.101.0/28~~us-east-1b");
  EXPECT_EQ(request("create_spoke_gw").formValue("insane_mode"), "on");
  EXPECT_EQ(request("attach_spoke_to_transit_gw").formValue("transit_gw"), "transit-2");
  EXPECT_EQ((*controller_->gateway("spoke-a"))["fqdn_discovery"], "running");
}

TEST_F(FlowRun, AnAnswerOtherThanYesLeavesRoutesAndAttachmentsAlone) {
  for (const std::string answer : {"no\n", "Yes\n", "yes \n", ""}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId);

    const RunResult r = runFlow(v.vpcId, {}, answer);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(r.lines.size(), 2u);
    // The answer is not echoed from a file, so "Exiting" follows the prompt;
    // then the run names what it made and leaves.
    EXPECT_THAT(r.lines[r.lines.size() - 2], ::testing::EndsWith("Exiting"));
    EXPECT_EQ(r.lines.back(), leftInPlaceLine(v.vpcId));
    const auto a = actions();
    EXPECT_EQ(a.back(), "enable_snat");
    EXPECT_EQ(routesOf(v.routeTables[0]).at("192.168.0.0/16"), v.vgwId);
    EXPECT_EQ(routeTable(v.routeTables[0])["PropagatingVgws"].size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::scenarios
