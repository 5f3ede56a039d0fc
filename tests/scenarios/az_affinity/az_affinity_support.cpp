/*
 * Builds the AZ-affinity network in moto, writes its brisolde configuration, reads back the backup
 * folder and the clone tables, and drives the kill table. seedAzFixture collects the ids in an
 * AzFixture, which the configuration and reading helpers take. For the kill table, brisoldeChanges
 * lists the changing requests of one undisturbed run, and eachKillAfterAChange repeats the run on
 * a fresh fixture for each of them, with killAfterChange turning a position in the list into a
 * request to stop at. This needs runs on equal fixtures to make the same changes in the same
 * order.
 */
#include "scenarios/az_affinity/az_affinity_support.hpp"

#include <algorithm>

#include "fakes/moto/moto_clients.hpp"

namespace corvane::scenarios {

using fakes::xmlText;

AzFixture AzAffinityScenario::seedAzFixture(const AzFixtureOptions& options) {
  VpcSeed plan;
  plan.octet = 60;
  plan.nats.push_back(NatSeed{-1, "a", 4e6, true});
  if (options.withY) plan.nats.push_back(NatSeed{-1, "a", 1e6, true});
  if (options.withZ) plan.nats.push_back(NatSeed{-1, "b", 2e6, true});

  AzFixture f;
  f.vpc = seed(plan);
  const ConfigVpc& v = f.vpc;
  auto call = [&](const std::string& action, const aws::QueryParams& params) { return ec2Call(v, action, params); };
  auto subnet = [&](const std::string& cidr, const std::string& az) {
    return xmlText(call("CreateSubnet", {{"VpcId", v.vpcId}, {"CidrBlock", cidr}, {"AvailabilityZone", v.region + az}}),
                   "subnetId");
  };
  // Follows the order in which the plan was filled, stepping over what was left out: without Y, Z
  // is at index 1, not 2. The fields of an absent NAT gateway stay empty.
  std::size_t next = 0;
  f.x = v.nats[next].id;
  f.xTable = v.nats[next].routeTable;
  f.privA = v.nats[next].privateSubnet;
  ++next;
  if (options.withY) {
    f.y = v.nats[next].id;
    f.yTable = v.nats[next].routeTable;
    f.privY = v.nats[next].privateSubnet;
    ++next;
  }
  if (options.withZ) {
    f.z = v.nats[next].id;
    f.zTable = v.nats[next].routeTable;
    f.privZ = v.nats[next].privateSubnet;
  }

  if (options.publicSubnetInC) {
    f.publicSubnetC = subnet("10.60.4.0/24", "c");
    call("AssociateRouteTable", {{"RouteTableId", v.publicRouteTable}, {"SubnetId", f.publicSubnetC}});
  }
  // The b and c subnets share the table of X, which sits in AZ a. This is what the AZ clone has to
  // split into one table per AZ.
  f.privB = subnet("10.60.111.0/24", "b");
  call("AssociateRouteTable", {{"RouteTableId", f.xTable}, {"SubnetId", f.privB}});
  f.privC = subnet("10.60.112.0/24", "c");
  call("AssociateRouteTable", {{"RouteTableId", f.xTable}, {"SubnetId", f.privC}});
  // Gives the clean-up a route to delete: after a finished run X's table no longer has it. The
  // IPv6 route and the endpoint below stay, so the clones must carry them too.
  addNatRoute(v, f.xTable, "10.50.0.0/16", 0);
  call("CreateRoute", {{"RouteTableId", f.xTable}, {"DestinationIpv6CidrBlock", "::/0"}, {"GatewayId", v.igwId}});
  f.endpoint = xmlText(call("CreateVpcEndpoint", {{"VpcId", v.vpcId},
                                                  {"VpcEndpointType", "Gateway"},
                                                  {"ServiceName", "com.amazonaws." + v.region + ".s3"},
                                                  {"RouteTableId.1", f.xTable}}),
                       "vpcEndpointId");
  f.implicitSubnet = subnet("10.60.120.0/24", "a");
  // Address and allocation id of one EIP share an index in the two lists. Nothing is attached to
  // it, so it stays free for the run.
  for (int i = 0; i < options.configuredEips; ++i) {
    const std::string reply = call("AllocateAddress", {{"Domain", "vpc"}});
    f.configuredEips.push_back(xmlText(reply, "publicIp"));
    f.configuredAllocations.push_back(xmlText(reply, "allocationId"));
  }
  return f;
}

Json AzAffinityScenario::brisoldeConfig(const AzFixture& f) const {
  Json config = vpcConfig("brisolde", f.vpc);
  // Set before the loop so that a fixture without configured EIPs still gets an empty list under
  // the key.
  config["vpc"]["eips"] = Json::array();
  for (const auto& ip : f.configuredEips) config["vpc"]["eips"].push_back(ip);
  return config;
}

std::string AzAffinityScenario::writeBrisoldeConfig(const AzFixture& f, const std::string& name) const {
  return writeConfig(brisoldeConfig(f), name);
}

Json AzAffinityScenario::folderJson(const AzFixture& f, const std::string& rel) const {
  const std::string text = readText(vpcFolder(f.vpc) + "/" + rel);
  // Json::parse throws on an empty text, so this case is turned into null first.
  if (text.empty()) return nullptr;
  return Json::parse(text);
}

// Asks EC2 rather than the records, so a table that a stopped run created but did not record is
// found as well.
std::vector<std::string> AzAffinityScenario::cloneTables(const AzFixture& f) {
  std::vector<std::string> ids;
  const Json tables = ec2(f.vpc).describeRouteTables(
      Json{{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({f.vpc.vpcId})}}})}});
  for (const Json& t : tables["RouteTables"])
    for (const Json& tag : t.value("Tags", Json::array()))
      if (tag["Key"] == "Name" && tag["Value"].get<std::string>().starts_with("tessaro-"))
        ids.push_back(t["RouteTableId"]);
  return ids;
}

std::vector<std::string> AzAffinityScenario::brisoldeChanges() {
  const AzFixture f = seedAzFixture();
  // Taken after seeding, so that the requests that built the fixture are not counted as changes of
  // the run.
  const auto mark = motoMark();
  const RunResult r = runConfig(writeBrisoldeConfig(f));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> changes = changingMotoActionsSince(mark);
  EXPECT_GE(changes.size(), 12u) << ::testing::PrintToString(changes);
  return changes;
}

RunResult AzAffinityScenario::killAfterChange(const std::vector<std::string>& args,
                                              const std::vector<std::string>& changes, std::size_t k) {
  // k counts from 1. A k of 0 or beyond the list makes at() throw instead of reading outside it.
  const std::string& action = changes.at(k - 1);
  // The kill point is named by action and occurrence, so this counts the action among the first k
  // changes: for CreateRoute, CreateTags, CreateRoute and k = 3 it is the second CreateRoute.
  const int nth = static_cast<int>(std::count(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(k), action));
  return killWhen(args, atMoto(action, nth, true));
}

void AzAffinityScenario::eachKillAfterAChange(
    const std::function<void(const AzFixture& f, const std::string& yaml, const VpcSnapshot& before)>& after) {
  const std::vector<std::string> changes = brisoldeChanges();
  // brisoldeChanges reports a short list but carries on; this stops before any kill is tried with
  // it.
  ASSERT_GE(changes.size(), 12u);
  for (std::size_t k = 1; k <= changes.size(); ++k) {
    SCOPED_TRACE("killed after change " + std::to_string(k) + " (" + changes[k - 1] + ")");
    // Called by hand to give each round a fresh moto and folder; the framework's own TearDown
    // follows the last round.
    TearDown();
    SetUp();
    const AzFixture f = seedAzFixture();
    const VpcSnapshot before = snapshot(f.vpc);
    const std::string yaml = writeBrisoldeConfig(f);
    EXPECT_EQ(killAfterChange(configArgs(yaml), changes, k).status, -1);
    after(f, yaml, before);
  }
}

Json AzAffinityScenario::azAffinityList(const AzFixture& f) const {
  const Json history = folderJson(f, "history.json");
  // Null tells the callers that no command was recorded, as after a run stopped by a refused
  // change.
  if (!history.is_array() || history.empty()) return nullptr;
  return history[0]["natgws"];
}

}  // namespace corvane::scenarios
