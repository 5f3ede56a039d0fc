// Snapshot and re-point a VPC of 200 private route tables on moto: the time
// of each step and the AWS requests it makes (as the emulator received
// them). Run by hand: build/bench/corvane_natgw_bench [tables]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <unistd.h>

#include "core/Globals.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace corvane;

namespace {

// Tallies equal lines of the log, one action per line, passing over the first `skip`. With skip =
// 3, counting starts at the fourth line. A log that cannot be opened gives an empty map.
std::map<std::string, int> countActions(const std::string& log, std::size_t skip) {
  std::map<std::string, int> out;
  std::ifstream in(log);
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i)
    if (i >= skip) ++out[line];
  return out;
}

// The result serves as a mark: passed to countActions as `skip`, it leaves out what was logged
// before. It is 0 when the log does not exist yet.
std::size_t lineCount(const std::string& log) {
  std::size_t n = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The total is the sum of the per-action counts, which are then printed in alphabetical order, as
// the map keeps them.
void report(const char* step, double seconds, const std::map<std::string, int>& actions) {
  int total = 0;
  for (const auto& [a, n] : actions) total += n;
  std::printf("%s: %.2f s, %d AWS requests\n", step, seconds, total);
  for (const auto& [a, n] : actions) std::printf("    %-24s %d\n", a.c_str(), n);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that does not start with a number makes std::stoi throw, before anything has been
  // created.
  const int tables = argc > 1 ? std::stoi(argv[1]) : 200;
  // The process id keeps runs at the same time apart; the removal below clears what an earlier
  // process with the same id may have left.
  const fs::path work = fs::temp_directory_path() / ("corvane-natgw-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string actionLog = (work / "actions.log").string();
  fakes::MotoServer moto({{"CORVANE_MOTO_ACTION_LOG", actionLog}}, fakes::MotoServer::Flavor::Patched);
  // Has to come before the session is made from the default chain below, so that the chain finds
  // the emulator's settings.
  aws::setAwsContext({nullptr, aws::fixedEnvironment(moto.awsEnvironment())});
  aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
  auto raw = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
  aws::Ec2Client ec2(raw);

  const std::string vpc = fakes::xmlText(raw->call("CreateVpc", {{"CidrBlock", "10.40.0.0/16"}}, false).body, "vpcId");
  std::string subnets[2], nats[2];
  for (int i = 0; i < 2; ++i) {
    subnets[i] = fakes::xmlText(raw->call("CreateSubnet", {{"VpcId", vpc}, {"CidrBlock", "10.40." + std::to_string(i) + ".0/24"}}, false).body, "subnetId");
    const std::string alloc = ec2.allocateAddress({{"Domain", "vpc"}})["AllocationId"];
    nats[i] = ec2.createNatGateway({{"SubnetId", subnets[i]}, {"AllocationId", alloc}})["NatGateway"]["NatGatewayId"];
  }
  for (int i = 0; i < tables; ++i) {
    const std::string rtb = ec2.createRouteTable({{"VpcId", vpc}})["RouteTable"]["RouteTableId"];
    // Every table starts on nats[0], so the re-point has one default route per table to move.
    ec2.createRoute({{"RouteTableId", rtb}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", nats[0]}});
  }

  const std::string folder = (work / "vpc").string();
  const Json records = Json::array({Json{{"nat_gw_id", nats[0]}, {"subnet_id", subnets[0]}, {"eip", nullptr}}});
  // Taken after the setup, so its requests are not counted for the snapshot.
  std::size_t mark = lineCount(actionLog);
  auto t0 = std::chrono::steady_clock::now();
  // The folder and the tag "s1" must match those given to the restore below, which works from this
  // snapshot.
  lib::kettlewyn::SnapshotRTCmd(ec2, folder, vpc, records, "bucket", "s1", "v2").execute();
  auto t1 = std::chrono::steady_clock::now();
  // The log is read only after t1 is taken, so counting adds nothing to the step's time.
  report(("snapshot of " + std::to_string(tables) + " tables").c_str(), std::chrono::duration<double>(t1 - t0).count(),
         countActions(actionLog, mark));

  // A fresh mark leaves the snapshot's requests out of the second report.
  mark = lineCount(actionLog);
  t0 = std::chrono::steady_clock::now();
  lib::kettlewyn::restore_route_to_new_natgw_from_backup(ec2, nats[0], nats[1], folder, "s1");
  t1 = std::chrono::steady_clock::now();
  report("re-point to the other NAT gateway", std::chrono::duration<double>(t1 - t0).count(),
         countActions(actionLog, mark));
  fs::remove_all(work);
  return 0;
}
