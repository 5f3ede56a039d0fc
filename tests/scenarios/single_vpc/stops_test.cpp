// Single-VPC runs that stop on an error: what they print, the status they end
// with, and what they leave untouched.
#include <gmock/gmock.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
  }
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
