// Single-VPC runs that stop on an error: what they print, the status they end
// with, and what they leave untouched.
#include <gmock/gmock.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using FlowStop = SingleVpcScenario;

// A controller that refuses a deployment step stops the run at once with
// status 1: nothing that builds on the refused step runs, the confirmation is
// never asked, and the VPC's routes stay as the route moves left them.
TEST_F(FlowStop, ARefusedDeploymentStepStopsTheRun) {
  struct Case {
    std::string refused;
    std::vector<std::string> extra;
    std::string lastAction;  // the refused one
  };
  const std::vector<Case> cases = {
      {"delete_container", {}, "delete_container"},
      {"create_spoke_gw", {}, "create_spoke_gw"},
      {"enable_spoke_ha", {}, "enable_spoke_ha"},
      {"enable_snat", {}, "enable_snat"},
      {"start_fqdn_discovery", {"--fqdn"}, "start_fqdn_discovery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId);
    controller_->refuseNext(c.refused, "Not today.");

    const RunResult r = runFlow(v.vpcId, c.extra);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("The controller refused " + c.refused + " for spoke-a"));
    EXPECT_EQ(actions().back(), c.lastAction);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Only 'yes' will be accepted")));
    EXPECT_EQ(routesOf(v.routeTables[0]).at("192.168.0.0/16"), v.vgwId);
    EXPECT_EQ(routeTable(v.routeTables[0])["PropagatingVgws"].size(), 1u);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), leftInPlaceLine(v.vpcId));
  }
}

// The old spoke gateway stays whole when its detach is refused or fails: no
// HA removal, no deletion, egress on the temporary NAT gateways, status 1.
TEST_F(FlowStop, ARefusedOrFailedDetachStopsAtTheDetach) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "failed");
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId);
    if (refused)
      controller_->refuseNext("detach_spoke_from_transit_gw", "Not today.");
    else
      controller_->answerNextWith500(1, "detach_spoke_from_transit_gw");

    const RunResult r = runFlow(v.vpcId, {});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (refused)
      EXPECT_EQ(r.err,
                "Error: The controller refused detach_spoke_from_transit_gw for spoke-a; the run "
                "stops here and nothing after it was done\n");
    else
      EXPECT_THAT(r.err, HasSubstr("500"));
    EXPECT_EQ(actions().back(), "detach_spoke_from_transit_gw");
    EXPECT_EQ((*controller_->gateway("spoke-a"))["transit_gw_name"], "transit-1");
    EXPECT_TRUE(controller_->gateway("spoke-a-hagw").has_value());
    const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
    const std::string t2 = natGatewaysTagged(v.vpcId, "temp-gw2").at(0)["NatGatewayId"];
    EXPECT_EQ(routesOf(v.routeTables[0]).at("0.0.0.0/0"), t1);
    EXPECT_EQ(routesOf(v.routeTables[1]).at("0.0.0.0/0"), t2);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), leftInPlaceLine(v.vpcId));
  }
}

// A spoke gateway attached to no transit gateway has nothing to detach: the
// controller's refusal of the detach says only that, and the run goes on.
TEST_F(FlowStop, ADetachOfAnUnattachedGatewayIsNoStop) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  Json state = controller_->state();
  for (Json& g : state["gateways"])
    if (g["gw_name"] == "spoke-a" || g["gw_name"] == "spoke-a-hagw") g["transit_gw_name"] = nullptr;
  controller_->replaceState(state);

  const RunResult r = runFlow(v.vpcId, {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(actions(), ::testing::Contains("detach_spoke_from_transit_gw"));
  EXPECT_EQ(actions().back(), "associate_attachment_to_multi_cloud_security_domain");
  EXPECT_EQ(routesOf(v.routeTables[0]).count("192.168.0.0/16"), 0u);
}

// After "yes" the routes are cut over already: a refused attachment ends
// with status 1 and says what was done and what the operator still has to do.
TEST_F(FlowStop, ARefusedAttachmentAfterTheCutOverSaysWhatIsLeftToDo) {
  struct Case {
    std::string refused;
    std::string error;
    Json transit;  // the spoke gateway's transit gateway afterwards
  };
  const std::vector<Case> cases = {
      {"attach_spoke_to_transit_gw",
       "Error: The controller refused attach_spoke_to_transit_gw for spoke-a after the RFC1918 "
       "routes were deleted and VGW route propagation was switched off; left to do by hand: "
       "attach spoke-a to transit gateway transit-1 and to network domain prod\n",
       nullptr},
      {"associate_attachment_to_multi_cloud_security_domain",
       "Error: The controller refused associate_attachment_to_multi_cloud_security_domain for "
       "spoke-a after the RFC1918 routes were deleted, VGW route propagation was switched off "
       "and spoke-a was attached to transit gateway transit-1; left to do by hand: attach "
       "spoke-a to network domain prod\n",
       "transit-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId);
    controller_->refuseNext(c.refused, "Not today.");

    const RunResult r = runFlow(v.vpcId, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(actions().back(), c.refused);
    EXPECT_EQ((*controller_->gateway("spoke-a"))["transit_gw_name"], c.transit);
    EXPECT_EQ(routesOf(v.routeTables[0]).count("192.168.0.0/16"), 0u);
    EXPECT_THAT(routeTable(v.routeTables[0])["PropagatingVgws"], IsEmpty());
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), leftInPlaceLine(v.vpcId));
  }
}

// A gateway name from the controller becomes a backup file name under gw/;
// one that could lead out of the folder stops the run before anything is
// written or changed.
TEST_F(FlowStop, AGatewayNameThatIsNoFileNameStopsBeforeAnyChange) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"../../x", "'../../x'"},
      {"a/b", "'a/b'"},
      {"..", "'..'"},
      {std::string("x\0y", 3), "'x\\x00y'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId, false, c.name);

    const RunResult r = runFlow(v.vpcId, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "Error: The controller's spoke gateway name " + c.shown +
                         " cannot name a backup file: it holds \"/\", \"..\" or NUL; nothing "
                         "was changed\n");
    EXPECT_FALSE(std::filesystem::exists(backupDir_));
    EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), 2u);
    EXPECT_THAT(natGatewaysTagged(v.vpcId, "temp-gw1"), IsEmpty());
    EXPECT_EQ(actions().back(), "get_gateway_info");
  }
}

// The backup folder is tried before the first change: a run that could not
// back up what it changes never starts changing.
TEST_F(FlowStop, AnUnusableBackupFolderStopsBeforeAnyChange) {
  struct Case {
    std::string name;
    std::string file;    // what lies in the way, under the backup folder
    std::string folder;  // the folder named in the error, under the backup folder
  };
  for (const Case& c : std::vector<Case>{{"backupdir is a file", "", "/VPC"},
                                         {"natgw is a file", "/VPC/natgw", "/VPC/natgw"},
                                         {"gw is a file", "/VPC/gw", "/VPC/gw"}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2);
    addExistingSpoke(v.vpcId);
    auto under = [&](std::string rel) {
      if (auto at = rel.find("VPC"); at != std::string::npos) rel.replace(at, 3, v.vpcId);
      return backupDir_ + rel;
    };
    std::filesystem::create_directories(std::filesystem::path(under(c.file)).parent_path());
    std::ofstream(under(c.file)) << "in the way";

    const RunResult r = runFlow(v.vpcId, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, StartsWith("Error: The backup folder " + under(c.folder) +
                                  " cannot be written: "));
    EXPECT_THAT(r.err, EndsWith("; nothing was changed\n"));
    EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), 2u);
    EXPECT_THAT(natGatewaysTagged(v.vpcId, "temp-gw1"), IsEmpty());
    EXPECT_EQ(natGateway(v.natGateways[0])["State"], "available");
    EXPECT_EQ(actions().back(), "get_gateway_info");
  }
}

// A second run on a VPC that a first run left with its temporary NAT
// gateways stops before any change instead of deleting them as the VPC's own.
TEST_F(FlowStop, TemporaryNatGatewaysOfAnEarlierRunStopTheNextRun) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  ASSERT_EQ(runFlow(v.vpcId, {}, "no\n").status, 0);
  const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
  const std::string t2 = natGatewaysTagged(v.vpcId, "temp-gw2").at(0)["NatGatewayId"];
  controller_->clearRequests();

  const RunResult r = runFlow(v.vpcId, {"--replace-nat-gw-only"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "Temporary NAT gateways of an earlier run are in " + v.vpcId +
                                ": ['" + t1 + "', '" + t2 +
                                "']. Undo that run with rollback or by hand, then delete them "
                                "and release their EIPs, before running again");
  EXPECT_EQ(natGateway(t1)["State"], "available");
  EXPECT_EQ(natGateway(t2)["State"], "available");
  EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), 4u);
  EXPECT_THAT(actions(), ElementsAre("login"));
}

// A private NAT gateway has no EIP to hand on and does not count: beside a
// single public NAT gateway, the run names it and stops before its first
// change as it does with one NAT gateway.
TEST_F(FlowStop, APrivateNatGatewayDoesNotCountTowardsTheTwoNeeded) {
  const SeededVpc v = seedVpc(1);
  addExistingSpoke(v.vpcId);
  Json params = Json::object();
  params["SubnetId"] = v.subnets[0];
  params["ConnectivityType"] = "private";
  const std::string privateNat = ec2_->createNatGateway(params)["NatGateway"]["NatGatewayId"];
  ASSERT_EQ(natGateway(privateNat)["State"], "available");
  const size_t addresses = ec2_->describeAddresses()["Addresses"].size();

  const RunResult r = runFlow(v.vpcId, {"--replace-nat-gw-only"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "Single IP SNAT", "  **Alert** private NAT gateway " + privateNat + " left in place",
                         "No available NAT gateways found in " + v.vpcId}));
  EXPECT_EQ(natGateway(privateNat)["State"], "available");
  EXPECT_EQ(natGateway(v.natGateways[0])["State"], "available");
  EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), addresses);
  EXPECT_TRUE(natGatewaysTagged(v.vpcId, "temp-gw1").empty());
}

// Stops before any change in AWS end with status 1 (2 for options that do
// not go together), allocate nothing and create no NAT gateway.
TEST_F(FlowStop, StopsBeforeAnyChangeEndWithAnErrorStatus) {
  struct Case {
    std::string name;
    int natCount;
    bool spoke;
    std::vector<std::string> extra;
    int status;
    bool wrongPassword;
    std::string line;  // the last line printed
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"wrong password", 2, true, {}, 1, true, "Login failed", {"login"}},
      {"no spoke gateway in the VPC",
       2,
       false,
       {},
       1,
       false,
       "Couldn't find a spoke gateway in the VPC",
       {"login", "list_spoke_gws"}},
      {"one NAT gateway",
       1,
       true,
       {"--replace-nat-gw-only"},
       1,
       false,
       "No available NAT gateways found in",
       {"login"}},
      {"no NAT gateway",
       0,
       true,
       {"--replace-nat-gw-only"},
       1,
       false,
       "No available NAT gateways found in",
       {"login"}},
      {"greenfield without its options",
       2,
       false,
       {"--greenfield", "--account-name", "a"},
       2,
       false,
       "Specifying --greenfield requires --account-name, --spoke-gw-name, --spoke-gw-size, "
       "--public-subnet and --ha-public-subnet",
       {}},
      {"greenfield domain without transit",
       2,
       false,
       {"--greenfield", "--account-name", "", "--spoke-gw-name", "s", "--spoke-gw-size", "t",
        "--public-subnet", "p", "--ha-public-subnet", "h", "--network-domain", "prod"},
       2,
       false,
       "Specifying --greenfield and --network-domain requires --transit-gw",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(c.natCount);
    if (c.spoke) addExistingSpoke(v.vpcId);
    if (c.wrongPassword) controller_->setUser("admin", "another-pass");

    const RunResult r = runFlow(v.vpcId, c.extra);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty()) << r.err;
    EXPECT_THAT(r.lines.back(), ::testing::StartsWith(c.line));
    EXPECT_EQ(actions(), c.actions);
    const Json addresses = ec2_->describeAddresses()["Addresses"];
    EXPECT_EQ(addresses.size(), static_cast<size_t>(c.natCount));
    EXPECT_THAT(natGatewaysTagged(v.vpcId, "temp-gw1"), IsEmpty());
  }
}

// A spoke gateway record the flow cannot rebuild a gateway from is refused
// before anything changes: the old gateway is never deleted for nothing.
TEST_F(FlowStop, AnIncompleteSpokeGatewayRecordStopsBeforeAnyChange) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  Json state = controller_->state();
  for (Json& g : state["gateways"])
    if (g["gw_name"] == "spoke-a") g.erase("vpc_size");
  controller_->replaceState(state);

  const RunResult r = runFlow(v.vpcId, {});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("spoke gateway spoke-a has no 'vpc_size'"));
  EXPECT_THAT(natGatewaysTagged(v.vpcId, "temp-gw1"), IsEmpty());
  EXPECT_EQ(natGateway(v.natGateways[0])["State"], "available");
  EXPECT_TRUE(controller_->gateway("spoke-a").has_value());
}

// Without --controller-password and without a terminal, the run says so and
// ends; it never reads the password from the standard input.
TEST_F(FlowStop, NoPasswordAndNoTerminalIsAnError) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  const RunResult r = runFlow(v.vpcId, {}, "ctrl-pass\nyes\n", /*withPassword=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("No terminal to ask for the controller password on"));
  EXPECT_THAT(actions(), IsEmpty());
}

// On a terminal the password is asked for without echo.
TEST_F(FlowStop, ThePasswordPromptDoesNotEcho) {
  const SeededVpc v = seedVpc(2);
  std::vector<std::string> args = commonArgs(v.vpcId, /*withPassword=*/false);
  args.push_back("--replace-nat-gw-only");
  const std::vector<std::string> env = childEnvironment();
  const std::string prog = program();

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  std::string seen;
  auto readUntil = [&](const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    while (seen.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(what) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("Enter Tessaro Controller Password: ")) << seen;
  // Echo is off once the prompt is out.
  ASSERT_EQ(write(master, "ctrl-pass\n", 10), 10);
  readUntil("Saving EIPs");
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  requests_ = controller_->requests();

  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << seen;
  EXPECT_THAT(seen, HasSubstr("Saving EIPs"));
  EXPECT_EQ(seen.find("ctrl-pass"), std::string::npos) << seen;
  ASSERT_THAT(actions(), ElementsAre("login"));
  EXPECT_EQ(request("login").formValue("password"), "ctrl-pass");
}

}  // namespace
}  // namespace corvane::scenarios
