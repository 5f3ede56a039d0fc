// Quiet route-table discovery of one VPC on the in-memory EC2, followed by
// the AZ grouping, at 250, 1,000 and 2,000 route tables. Every table has 5
// routes (local, a default route and 3 peering routes); one table in five
// has a subnet (subnets spread over 3 AZs) and a NAT default route, the
// others an internet-gateway default route and no association. The first
// table is the main table.
//
// Counters: "requests" EC2 requests per discovery; "peak_heap_MiB" the most
// heap memory held at once during one discovery and grouping, above what the
// in-memory EC2 holds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fakes/ec2mem/mem_ec2.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "lib/kettlewyn_az_affinity/tamborel.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAlloc(std::size_t n) {
  const long long now = liveBytes.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front so that frees can be counted.
// Kept out of line: inlined into callers, the offset pointer arithmetic
// makes the compiler warn about mismatched frees that do not happen.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  noteAlloc(n);
  return static_cast<char*>(p) + 16;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  liveBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Json = nlohmann::ordered_json;
using namespace corvane::lib::kettlewyn_az_affinity;

std::string idOf(const char* prefix, int n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s-%017d", prefix, n);
  return buf;
}

Json route(const std::string& dest, const char* field, const std::string& target, const char* origin) {
  return {{"DestinationCidrBlock", dest}, {field, target}, {"Origin", origin}, {"State", "active"}};
}

void seed(corvane::fakes::MemEc2& ec2, int tables) {
  const char* zones[] = {"us-east-1a", "us-east-1b", "us-east-1c"};
  for (int t = 0; t < tables; ++t) {
    const std::string rtb = idOf("rtb", t);
    const bool withSubnet = t % 5 == 0;
    Json routes = Json::array({route("10.0.0.0/16", "GatewayId", "local", "CreateRouteTable")});
    routes.push_back(withSubnet ? route("0.0.0.0/0", "NatGatewayId", idOf("nat", t % 3), "CreateRoute")
                                : route("0.0.0.0/0", "GatewayId", idOf("igw", 0), "CreateRoute"));
    for (int r = 0; r < 3; ++r) {
      routes.push_back(route("172." + std::to_string(16 + r) + "." + std::to_string(t % 250) + ".0/24",
                             "VpcPeeringConnectionId", idOf("pcx", r), "CreateRoute"));
    }
    Json associations = Json::array();
    if (t == 0) {
      associations.push_back({{"Main", true}, {"RouteTableAssociationId", idOf("rtbassoc", 999999)},
                              {"RouteTableId", rtb}});
    }
    if (withSubnet) {
      const std::string subnet = idOf("subnet", t);
      associations.push_back({{"Main", false}, {"RouteTableAssociationId", idOf("rtbassoc", t)},
                              {"RouteTableId", rtb}, {"SubnetId", subnet}});
      ec2.addSubnet({{"AvailabilityZone", zones[(t / 5) % 3]}, {"CidrBlock", "10.0." + std::to_string(t / 5) + ".0/24"},
                     {"SubnetId", subnet}, {"VpcId", "vpc-bench"}});
    }
    ec2.addRouteTable({{"Associations", associations}, {"RouteTableId", rtb}, {"Routes", routes},
                       {"Tags", Json::array({{{"Key", "Name"}, {"Value", "table-" + std::to_string(t)}}})},
                       {"VpcId", "vpc-bench"}});
  }
}

void BM_QuietDiscoveryAndAzGroups(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  auto mem = std::make_shared<corvane::fakes::MemEc2>();
  seed(*mem, tables);
  corvane::aws::Ec2Client ec2(mem);
  long long worst = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    mem->clearCalls();
    RouteTableAzManager::getRtbAzGroup().clear();
    const long long before = liveBytes.load();
    peakBytes.store(before);
    {
      RouteTables rtbs("vpc-bench");
      DiscoveryLib::discoverRouteTables(ec2, "vpc-bench", rtbs, {});
      RouteTableAzManager::createRtbAzGroup(rtbs);
      benchmark::DoNotOptimize(rtbs);
      if (rtbs.rTables.size() != static_cast<std::size_t>((tables + 4) / 5)) {
        state.SkipWithError("wrong number of kept route tables");
      }
    }
    worst = std::max(worst, peakBytes.load() - before);
    requests = mem->calls().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1024.0 * 1024.0);
}
BENCHMARK(BM_QuietDiscoveryAndAzGroups)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
