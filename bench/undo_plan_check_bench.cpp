// The revert's check against the live routes (checkUndoPlan) on the
// in-memory EC2, at 10 to 3,000 route tables. The plan removes one spoke
// gateway, whose EIP is held by the network interface that every table's
// 0.0.0.0/0 route targets; one snapshot folder holds a file per table whose
// 0.0.0.0/0 route names the available NAT gateway; one NAT gateway, deleted
// by the run, is made again from its backup. Each table also has its local
// route and a peering route.
//
//   BM_CheckUndoPlan/<tables>             every table in one page
//   BM_CheckUndoPlanPaged/<tables>        pages of 100 tables
//   BM_CheckUndoPlanGoneTables/<tables>   the VPC has lost one table in ten
//                                         that the snapshot still holds
//   BM_CheckUndoPlanSnatOff/<tables>      no table has its 0.0.0.0/0 route
//                                         (SNAT went off at the controller):
//                                         every snapshot route is one to put
//                                         back
//   BM_CheckRoutesPutBack/<tables>        the check after the revert, every
//                                         route back on the NAT gateway
//
// The time is that of the check alone: the in-memory EC2 answers each
// request once, and the same request later gets the same reply text from
// memory (the check still parses every reply). Counters are per check:
// "requests" every EC2 request, and one counter per action
// ("DescribeRouteTables" counts each page). A check that refuses, or gives
// another number of routes than tables, stops the benchmark with an error.
// Run by hand: build/bench/undo_plan_check_bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "core/undo_plan.hpp"
#include "fakes/ec2mem/mem_ec2.hpp"
#include "lib/kettlewyn_revert.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using corvane::lib::kettlewyn::RouteToPutBack;

const char* const kVpc = "vpc-1";
const char* const kSpokeEni = "eni-spoke";
const char* const kSpokeIp = "3.0.0.1";
const char* const kLiveNat = "nat-live";
const char* const kGoneNat = "nat-gone";
const char* const kGoneNatIp = "3.0.0.2";

std::string rtbId(int n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rtb-%017d", n);
  return buf;
}

Json route(const std::string& dest, const char* field, const std::string& target) {
  return {{"DestinationCidrBlock", dest}, {field, target}, {"State", "active"}};
}

// The in-memory EC2's replies, kept by request: the fake's own work of
// selecting, paging and writing records is not timed.
class Replay : public corvane::aws::QueryCaller {
 public:
  explicit Replay(corvane::fakes::MemEc2& ec2) : ec2_(ec2) {}
  corvane::aws::QueryReply call(const std::string& action, const corvane::aws::QueryParams& params,
                                bool idempotent) override {
    std::string key = action;
    for (const auto& [k, v] : params) key += "&" + k + "=" + v;
    ++byAction_[action];
    auto it = replies_.find(key);
    if (it == replies_.end()) it = replies_.emplace(key, ec2_.call(action, params, idempotent)).first;
    return it->second;
  }
  void clearCalls() { byAction_.clear(); }
  const std::map<std::string, int>& byAction() const { return byAction_; }

 private:
  corvane::fakes::MemEc2& ec2_;
  std::map<std::string, corvane::aws::QueryReply> replies_;
  std::map<std::string, int> byAction_;
};

// The VPC and the run's files, in a scratch folder removed at the end.
struct Vpc {
  fs::path dir;
  corvane::fakes::MemEc2 ec2;
  corvane::core::UndoPlan plan;

  // `routesOn`: what the tables' default routes target ("NetworkInterfaceId"
  // before the revert, "NatGatewayId" after it; "" none). `lost`: every lost-th table
  // is in the snapshot but no longer in the VPC (0: none).
  Vpc(int tables, const char* routesOn, int lost) {
    dir = fs::temp_directory_path() / ("corvane-undo-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path folder = dir / "rt" / "tag-1";
    fs::create_directories(folder);

    ec2.addSubnet({{"SubnetId", "subnet-a"}, {"VpcId", kVpc}, {"CidrBlock", "10.0.0.0/24"}});
    ec2.addSubnet({{"SubnetId", "subnet-b"}, {"VpcId", kVpc}, {"CidrBlock", "10.0.1.0/24"}});
    ec2.addNatGateway({{"NatGatewayId", kLiveNat},
                       {"NatGatewayAddresses", Json::array({{{"AllocationId", "eipalloc-live"},
                                                             {"PublicIp", "3.0.0.3"}}})},
                       {"State", "available"},
                       {"SubnetId", "subnet-a"},
                       {"VpcId", kVpc}});
    ec2.addAddress({{"PublicIp", kSpokeIp},
                    {"AllocationId", "eipalloc-spoke"},
                    {"AssociationId", "eipassoc-spoke"},
                    {"NetworkInterfaceId", kSpokeEni}});
    ec2.addAddress({{"PublicIp", "3.0.0.3"},
                    {"AllocationId", "eipalloc-live"},
                    {"AssociationId", "eipassoc-live"},
                    {"NetworkInterfaceId", "eni-live"}});
    ec2.addAddress({{"PublicIp", kGoneNatIp}, {"AllocationId", "eipalloc-gone"}});

    const std::string target = std::string(routesOn) == "NatGatewayId" ? kLiveNat : kSpokeEni;
    for (int t = 0; t < tables; ++t) {
      const std::string rtb = rtbId(t);
      const std::string peering = "172.16." + std::to_string(t % 250) + ".0/24";
      Json live = Json::array({route("10.0.0.0/16", "GatewayId", "local")});
      if (*routesOn) live.push_back(route("0.0.0.0/0", routesOn, target));
      live.push_back(route(peering, "VpcPeeringConnectionId", "pcx-1"));
      if (lost == 0 || t % lost != 0) ec2.addRouteTable({{"RouteTableId", rtb}, {"VpcId", kVpc}, {"Routes", live}});
      const Json stored = {{"RouteTableId", rtb},
                           {"Routes", Json::array({route("10.0.0.0/16", "GatewayId", "local"),
                                                   route("0.0.0.0/0", "NatGatewayId", kLiveNat)})}};
      std::ofstream(folder / (rtb + ".txt")) << stored.dump(2);
    }
    const Json backup = {{"NatGatewayId", kGoneNat},
                         {"SubnetId", "subnet-b"},
                         {"NatGatewayAddresses", Json::array({{{"AllocationId", "eipalloc-gone"},
                                                               {"PublicIp", kGoneNatIp}}})}};
    std::ofstream(dir / (std::string(kGoneNat) + ".txt")) << backup.dump(2);

    plan.addGateway("spoke-gw", std::string(kSpokeIp));
    plan.addSnapshot(folder.string());
    plan.recreated.push_back({kGoneNat, (dir / (std::string(kGoneNat) + ".txt")).string()});
    plan.addPlace(kLiveNat, "subnet-a", std::string("3.0.0.3"));
    plan.addPlace(kGoneNat, "subnet-b", std::string(kGoneNatIp));
  }
  ~Vpc() { fs::remove_all(dir); }
};

// The requests of the last check, per action, as counters.
void countRequests(benchmark::State& state, const Replay& ec2) {
  int all = 0;
  for (const auto& [action, n] : ec2.byAction()) {
    state.counters[action] = n;
    all += n;
  }
  state.counters["requests"] = all;
}

void runCheck(benchmark::State& state, int lost, std::size_t pageSize, const char* routesOn = "NetworkInterfaceId") {
  const int tables = static_cast<int>(state.range(0));
  Vpc vpc(tables, routesOn, lost);
  vpc.ec2.setPageSize(pageSize);
  auto replay = std::make_shared<Replay>(vpc.ec2);
  corvane::aws::Ec2Client ec2(replay);
  const std::size_t expected = static_cast<std::size_t>(lost == 0 ? tables : tables - (tables + lost - 1) / lost);
  for (auto _ : state) {
    replay->clearCalls();
    try {
      const std::vector<RouteToPutBack> routes = corvane::lib::kettlewyn::checkUndoPlan(ec2, kVpc, vpc.plan);
      if (routes.size() != expected) {
        state.SkipWithError(("the check gave " + std::to_string(routes.size()) + " routes to put back, not " +
                             std::to_string(expected)).c_str());
        break;
      }
      benchmark::DoNotOptimize(routes.data());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  countRequests(state, *replay);
}

void BM_CheckUndoPlan(benchmark::State& state) { runCheck(state, 0, 0); }
void BM_CheckUndoPlanPaged(benchmark::State& state) { runCheck(state, 0, 100); }
void BM_CheckUndoPlanGoneTables(benchmark::State& state) { runCheck(state, 10, 0); }
void BM_CheckUndoPlanSnatOff(benchmark::State& state) { runCheck(state, 0, 0, ""); }

void BM_CheckRoutesPutBack(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  Vpc vpc(tables, "NatGatewayId", 0);
  auto replay = std::make_shared<Replay>(vpc.ec2);
  corvane::aws::Ec2Client ec2(replay);
  std::vector<RouteToPutBack> routes;
  for (int t = 0; t < tables; ++t)
    routes.push_back({rtbId(t), corvane::lib::kettlewyn::RouteDestination{"DestinationCidrBlock", "0.0.0.0/0"},
                      "spoke-gw"});
  for (auto _ : state) {
    replay->clearCalls();
    try {
      corvane::lib::kettlewyn::checkRoutesPutBack(ec2, kVpc, routes);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  countRequests(state, *replay);
}

}  // namespace

BENCHMARK(BM_CheckUndoPlan)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUndoPlanPaged)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUndoPlanGoneTables)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUndoPlanSnatOff)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckRoutesPutBack)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
