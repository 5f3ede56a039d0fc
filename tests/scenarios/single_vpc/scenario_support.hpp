#pragma once
// Whole runs of the built corvane program against moto (patched, see
// tests/fakes/moto/corvane_moto.py) and the controller stand-in.
//
// One moto serves the whole test executable and is reset before each test;
// each test has its own controller stand-in, temporary folder (backups, AWS
// profile files) and seeded VPC.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/controller/fake_controller.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_caller.hpp"

namespace corvane::scenarios {

using Json = nlohmann::ordered_json;

struct RunResult {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out, err;
  std::vector<std::string> lines;  // stdout lines with the leading date and time removed
};

// A small VPC in moto: public subnets (one per NAT gateway, AZ a, b, c, ...),
// an internet gateway, NAT gateways on their own EIPs, a VGW, and one private
// route table per NAT gateway with 0.0.0.0/0 to it.
struct SeededVpc {
  std::string vpcId, igwId, vgwId, publicRouteTable, mainRouteTable;
  std::vector<std::string> subnets, natGateways, allocations, publicIps, routeTables;
  std::vector<std::string> privateSubnets;  // with privateSubnets: one per route table
};

class SingleVpcScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds `natCount` NAT gateways. Route table 0 also holds 192.168.0.0/16 to
  // the VGW and propagates the VGW; route table 1 also holds 172.16.0.0/12 to
  // its NAT gateway.
  // With `privateSubnets`, each private route table gets a subnet of its own
  // (10.0.1x.0/24, in its NAT gateway's AZ); with `mainTableNatRoute` the
  // VPC's main route table gets 0.0.0.0/0 to the first NAT gateway.
  SeededVpc seedVpc(int natCount, bool privateSubnets = false, bool mainTableNatRoute = false);
  // The subnets where the stand-in places spoke gateways and their HA
  // gateways: the existing one's (addExistingSpoke, 10.0.100.0/28 in AZ a,
  // 10.0.101.0/28 in AZ b) and a new environment's (10.0.200.0/28,
  // 10.0.201.0/28). seedVpc adds them.
  void addSpokeSubnets(const std::string& vpcId);
  // A VPN connection on the VPC's VGW with a static route to `cidr`, which
  // every table propagating the VGW then lists with Origin
  // "EnableVgwRoutePropagation".
  void addVpnRoute(const SeededVpc& vpc, const std::string& cidr);
  // The existing spoke gateway "spoke-a" (or `name`) of the VPC with its HA
  // gateway, attached to "transit-1", in domain "prod", with two custom routes.
  void addExistingSpoke(const std::string& vpcId, bool highPerf = false,
                        const std::string& name = "spoke-a");

  // Runs corvane with the common options (controller, user, password,
  // profile, region, --vpc, --backupdir) and `extra`, `stdinText` on its
  // standard input, and no controlling terminal.
  RunResult runFlow(const std::string& vpcId, const std::vector<std::string>& extra,
                    const std::string& stdinText = "yes\n", bool withPassword = true);
  // Runs rollback with the common options and `extra`.
  RunResult runRollback(const std::vector<std::string>& extra = {}, bool withPassword = true);
  std::string rollbackVpc_;  // --vpc of runRollback; set by the test
  // Starts `prog` with `args` (stdin from `stdinText`, no controlling
  // terminal); waitProgram() collects it (within 120 s, else it is killed).
  pid_t startProgram(const std::string& prog, const std::vector<std::string>& args,
                     const std::string& stdinText);
  RunResult waitProgram(pid_t pid);
  // The program and the whole environment it is given.
  std::string program() const;
  std::string rollbackProgram() const;
  virtual std::vector<std::string> childEnvironment() const;
  // The working folder of started programs; empty: this process's.
  std::string childDir_;

  // --- Holds: a request kept unanswered so that a test kills at that step ---
  // Holds the n-th request of `action` from now on at moto (the wrapper's
  // hold patch; with `afterCarriedOut` the request is carried out and only
  // its answer is held); returns the count of held requests once it is held,
  // which waitHeldAtMoto() waits for.
  int holdAtMoto(const std::string& action, int nth = 1, bool afterCarriedOut = false);
  bool waitHeldAtMoto(int count);
  // The next `count` requests of `action` at moto are refused (403
  // UnauthorizedOperation) and not carried out; TearDown drops what is left.
  void refuseAtMoto(const std::string& action, int count = 1);
  // Starts `prog`, waits until `held()` says its request is held, kills it
  // (SIGKILL), and releases the holds.
  RunResult killWhenHeld(const std::string& prog, const std::vector<std::string>& args,
                         const std::string& stdinText, const std::function<bool()>& held);
  // A control request to the moto wrapper (under /corvane-hold/ or
  // /corvane-env/); its answer's body.
  std::string motoControl(const std::string& method, const std::string& path);
  std::vector<std::string> commonArgs(const std::string& vpcId, bool withPassword) const;

  // --- AWS state ------------------------------------------------------------
  Json routeTable(const std::string& id);
  // Destination CIDR -> target id (NatGatewayId, GatewayId or, for a route
  // single-IP SNAT took, the spoke gateway's NetworkInterfaceId) of a table.
  std::map<std::string, std::string> routesOf(const std::string& id);
  Json natGateway(const std::string& id);
  // Every NAT gateway of the VPC named by its Name tag.
  std::vector<Json> natGatewaysTagged(const std::string& vpcId, const std::string& name);
  Json address(const std::string& allocationId);
  // The line a stopped run prints to name what it leaves, made from what AWS
  // holds: the EIP and NAT gateway of "temp-gw1", then those of "temp-gw2".
  std::string leftInPlaceLine(const std::string& vpcId);

  // --- Controller -------------------------------------------------------------
  // The network interface of the stand-in's spoke gateway `name` in moto,
  // where its single-IP SNAT points the default routes it takes.
  std::string spokeInterface(const std::string& name = "spoke-a") const;
  // The actions received, in order.
  std::vector<std::string> actions() const;
  const fakes::RecordedRequest& request(const std::string& action, int nth = 0) const;

  std::string backupFile(const std::string& vpcId, const std::string& rel) const;
  Json backupJson(const std::string& vpcId, const std::string& rel) const;

  // The port of the moto the scenarios run against.
  static int motoPort();

  std::string awsEndpoint_;  // where the program sends AWS requests; empty: moto
  std::string dir_;
  std::string backupDir_;
  std::unique_ptr<fakes::FakeController> controller_;
  std::shared_ptr<aws::QueryCaller> caller_;  // signed, to the patched moto
  std::unique_ptr<aws::Ec2Client> ec2_;
  mutable std::vector<fakes::RecordedRequest> requests_;
};

// The lines of `lines` that begin with `prefix`.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix);
bool hasLine(const std::vector<std::string>& lines, const std::string& line);

}  // namespace corvane::scenarios
