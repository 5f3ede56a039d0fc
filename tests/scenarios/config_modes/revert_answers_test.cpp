// What a revert answers for before its first change, as whole corvane
// processes against moto and the controller stand-in: the routes its
// snapshots hold that are missing from their tables (SNAT switched off at
// the controller, a NAT gateway deleted outside), the gateways it must tie
// to an interface, and the places (subnets) the records give. A refusal
// ends 1 with the line naming what is missing, sends no changing request,
// leaves every table's routes as they were and keeps memento.json here and
// in S3; once the cause is cleared, the next revert finishes with the
// original routing. A route the operator pointed elsewhere, a gateway the
// controller no longer lists and a gone subnet the revert does not use stop
// nothing.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/awssdk/ec2_filters.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using fakes::xmlText;

class RevertAnswers : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken(std::string("answers-token"));
    setEipLimit(20);
  }

  struct Forward {
    ConfigVpc v;
    VpcSnapshot before;  // the VPC before the forward run
    std::string yaml;
  };
  Forward forward(const std::string& mode, const VpcSeed& plan, const std::vector<std::string>& args,
                  const std::function<void(Json&)>& edit = nullptr) {
    Forward f;
    f.v = seed(plan);
    f.before = snapshot(f.v);
    Json config = vpcConfig(mode, f.v);
    config["test"]["enable_test"] = false;
    if (edit) edit(config);
    f.yaml = writeConfig(config, mode + ".yaml");
    const RunResult done = runConfig(f.yaml, args);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    return f;
  }

  std::string local(const ConfigVpc& v) { return readText(vpcFolder(v) + "/memento.json"); }
  std::string mirrored(const ConfigVpc& v) {
    const auto objects = s3Objects(s3Prefix(v) + "/memento.json");
    const auto it = objects.find(s3Prefix(v) + "/memento.json");
    return it == objects.end() ? std::string("<none>") : it->second;
  }

  // The default route of each table of the VPC: table -> target.
  std::map<std::string, std::string> defaultRoutes(const ConfigVpc& v) {
    std::map<std::string, std::string> out;
    for (const auto& [table, routes] : snapshot(v).routes) {
      auto it = routes.find("0.0.0.0/0");
      out[table] = it == routes.end() ? "<none>" : it->second;
    }
    return out;
  }

  // A --revert that stops before its first change: status 1, each of
  // `parts` on its outputs, nothing changed in AWS or at the controller,
  // memento.json kept here and in S3.
  // A mode that records nothing (peskarin) has no memento.json, here or in
  // S3, before or after.
  void expectRefused(const Forward& f, const std::vector<std::string>& parts, bool recorded = true) {
    const VpcSnapshot held = snapshot(f.v);
    const auto routes = defaultRoutes(f.v);
    const std::string records = recorded ? local(f.v) : "";
    if (recorded) { ASSERT_FALSE(Json::parse(records).empty()); }
    const auto gateways = standinGateways();
    controller_->clearRequests();
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(f.yaml, {"--revert"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& part : parts) EXPECT_THAT(r.out + r.err, HasSubstr(part));
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(defaultRoutes(f.v), routes);
    EXPECT_EQ(snapshot(f.v), held);
    EXPECT_EQ(standinGateways(), gateways);
    expectRecords(f, recorded ? std::optional<Json>(Json::parse(records)) : std::nullopt);
  }
  // memento.json as `records`, here and in S3; none at all without.
  void expectRecords(const Forward& f, const std::optional<Json>& records) {
    if (!records) {
      EXPECT_FALSE(fs::exists(vpcFolder(f.v) + "/memento.json"));
      EXPECT_EQ(mirrored(f.v), "<none>");
      return;
    }
    EXPECT_EQ(Json::parse(local(f.v)), *records);
    EXPECT_EQ(Json::parse(mirrored(f.v)), *records);
  }

  // A --revert that finishes: status 0, no error line, the routes of every
  // table and the NAT gateways (by subnet and EIP) as before the forward
  // run unless `routes` says otherwise, memento.json emptied here and in S3.
  void expectFinished(const Forward& f, std::optional<std::map<std::string, std::map<std::string, std::string>>> routes =
                                            std::nullopt,
                      bool recorded = true) {
    const RunResult r = runConfig(f.yaml, {"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("**Error**")));
    const VpcSnapshot after = snapshot(f.v);
    EXPECT_EQ(after.routes, routes ? *routes : f.before.routes);
    expectRecords(f, recorded ? std::optional<Json>(Json::array()) : std::nullopt);
  }

  // The stand-in's gateways of the VPC.
  std::vector<std::string> gatewaysIn(const ConfigVpc& v) {
    std::vector<std::string> out;
    for (const auto& [name, gw] : standinGateways())
      if (gw.value("vpc_id", "") == v.vpcId) out.push_back(name);
    return out;
  }
  // Deletes the VPC's default routes that go through the gateway's
  // interface, as the controller does when its SNAT goes off.
  void dropRoutesThrough(const ConfigVpc& v, const std::string& eni) {
    const Json tables = ec2(v).describeRouteTables(aws::inVpc(v.vpcId));
    for (const Json& table : tables["RouteTables"])
      for (const Json& route : table["Routes"])
        if (route.value("DestinationCidrBlock", "") == "0.0.0.0/0" && route.value("NetworkInterfaceId", "") == eni)
          ec2Call(v, "DeleteRoute", {{"RouteTableId", table["RouteTableId"].get<std::string>()},
                                     {"DestinationCidrBlock", "0.0.0.0/0"}});
  }
  // SNAT switched off at the controller on every gateway of the VPC: the
  // default routes through them go.
  void snatOffAtController(const ConfigVpc& v) {
    Json state = controller_->state();
    for (Json& gw : state["gateways"]) {
      if (gw.value("vpc_id", "") != v.vpcId) continue;
      dropRoutesThrough(v, gw.value("aws_interface_id", ""));
      gw["enable_nat"] = "no";
      gw.erase("snat_route_tables");
    }
    controller_->replaceState(state);
  }
  // Every gateway of the VPC removed at the controller: SNAT off, the
  // interface and its EIP gone, the gateway no longer listed.
  void gatewaysRemovedAtController(const ConfigVpc& v) {
    Json state = controller_->state();
    Json kept = Json::array();
    for (Json& gw : state["gateways"]) {
      if (gw.value("vpc_id", "") != v.vpcId) {
        kept.push_back(gw);
        continue;
      }
      const std::string eni = gw.value("aws_interface_id", "");
      dropRoutesThrough(v, eni);
      const std::string addresses = ec2Call(v, "DescribeAddresses", {{"PublicIp.1", gw.value("public_ip", "")}});
      const std::string association = xmlText(addresses, "associationId");
      if (!association.empty()) ec2Call(v, "DisassociateAddress", {{"AssociationId", association}});
      ec2Call(v, "DeleteNetworkInterface", {{"NetworkInterfaceId", eni}});
    }
    state["gateways"] = kept;
    controller_->replaceState(state);
  }
  void deleteNat(const ConfigVpc& v, const SeededNat& n) {
    ec2Call(v, "DeleteNatGateway", {{"NatGatewayId", n.id}});
  }
  // A NAT gateway made again in the subnet of `n`, on its EIP, with `tags`.
  void natMadeAgain(const ConfigVpc& v, const SeededNat& n,
                    const aws::QueryParams& tags = {}) {
    aws::QueryParams params = {{"SubnetId", n.subnet}, {"AllocationId", n.allocation}};
    if (!tags.empty()) params.push_back({"TagSpecification.1.ResourceType", "natgateway"});
    for (std::size_t t = 0; t < tags.size(); ++t) {
      const std::string k = "TagSpecification.1.Tag." + std::to_string(t + 1) + ".";
      params.push_back({k + "Key", tags[t].first});
      params.push_back({k + "Value", tags[t].second});
    }
    ec2Call(v, "CreateNatGateway", params);
  }
  // The line part naming a route whose NAT gateway is gone.
  static std::string goneNat(const SeededNat& n) {
    return "0.0.0.0/0 in " + n.routeTable + " (NAT gateway " + n.id + " of " + n.subnet + " with " + n.publicIp +
           " is gone and nothing makes it again)";
  }
};

const char* const kKept = "; nothing is undone, every record is kept";
const char* const kBringBack =
    "to go on, make each NAT gateway named again in its subnet with its EIP, or point its routes elsewhere";

// SNAT switched off at the controller takes the default routes; a NAT
// gateway that the snapshots name is then deleted outside. The revert
// stops, naming the table, the destination and the NAT gateway with its
// subnet and EIP. Made again there on that EIP, the next revert finishes
// with the original routing. Also a drommick revert killed once the
// controller switched SNAT off, the NAT gateway deleted before it runs again.
TEST_F(RevertAnswers, SnapshotRoutesWhoseNatGatewayIsGoneStopTheRevertUntilItIsBack) {
  struct Row {
    const char* name;
    const char* mode;
    std::vector<std::string> args;
    bool killedAfterSnatOff;
  };
  const Row rows[] = {
      {"ostrelun after --cmdcnt 1", "ostrelun", {"--cmdcnt", "1"}, false},
      {"drommick", "drommick", {}, false},
      {"drommick killed after disable_snat", "drommick", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    VpcSeed plan = std::string(row.mode) == "drommick" ? natsInOwnAzs(2, {900000, 1000}) : natsInOwnAzs(2, {600e6, 1e6});
    plan.octet = 1;
    const Forward f = forward(row.mode, plan, row.args);
    if (row.killedAfterSnatOff) {
      const RunResult killed = killWhen(configArgs(f.yaml, {"--revert"}), atStandin("disable_snat", true));
      ASSERT_EQ(killed.status, -1);
    } else {
      snatOffAtController(f.v);
    }
    // The last NAT gateway, which the run did not delete. Its table has no
    // default route once SNAT went off at the controller; a drommick revert
    // put the route back on it before it switched SNAT off.
    const SeededNat& n = f.v.nats.back();
    if (row.killedAfterSnatOff)
      ASSERT_EQ(defaultRoutes(f.v).at(n.routeTable).rfind("nat:", 0), 0u) << defaultRoutes(f.v).at(n.routeTable);
    else
      ASSERT_EQ(defaultRoutes(f.v).at(n.routeTable), "<none>");
    deleteNat(f.v, n);
    expectRefused(f, {"routes of the snapshots this revert restores, missing from their tables or going nowhere, "
                      "cannot be put back: ",
                      goneNat(n), kBringBack, kKept});
    natMadeAgain(f.v, n);
    expectFinished(f);
  }
}

// peskarin records nothing: a NAT gateway deleted outside while SNAT holds
// its routes is named with the subnet and EIP that EC2 still gives for it.
// The operator makes it again there, on that EIP with its tags, and the next
// revert puts its routes on the new one.
TEST_F(RevertAnswers, PeskarinGoesOnOnceANatGatewayDeletedOutsideIsMadeAgainInItsPlace) {
  VpcSeed plan = natsInOwnAzs(2, {900000, 1000});
  plan.octet = 1;
  const Forward f = forward("peskarin", plan, {});
  const SeededNat& n = f.v.nats.back();
  const aws::QueryParams tags = {{"Name", "egress-b"}, {"team", "net"}};
  ec2Call(f.v, "CreateTags",
          {{"ResourceId.1", n.id}, {"Tag.1.Key", tags[0].first}, {"Tag.1.Value", tags[0].second},
           {"Tag.2.Key", tags[1].first}, {"Tag.2.Value", tags[1].second}});
  ASSERT_EQ(defaultRoutes(f.v).at(n.routeTable).rfind("eni:", 0), 0u) << defaultRoutes(f.v).at(n.routeTable);
  deleteNat(f.v, n);
  const std::vector<std::string> refusal = {
      "the revert of " + f.v.vpcId + " was not finished: routes through the gateways this revert removes cannot "
      "be put back: " + goneNat(n) + "; " + kBringBack + "; nothing is undone, the spoke gateways are kept; run "
      "--revert again once the cause is cleared"};
  expectRefused(f, refusal, false);
  natMadeAgain(f.v, n, tags);
  expectFinished(f, std::nullopt, false);
  EXPECT_THAT(gatewaysIn(f.v), IsEmpty());
  EXPECT_EQ(snapshot(f.v).natGateways, f.before.natGateways);
}

// garbisk's kept NAT gateway deleted outside: the routes of its own tables
// (which the snapshot gives it) have nowhere to go back to.
TEST_F(RevertAnswers, GarbisksKeptNatGatewayDeletedOutsideStopsTheRevertNamingItsTables) {
  VpcSeed plan = natsInOwnAzs(3, {1e6, 2e6, 3e6});
  plan.octet = 1;
  const Forward f = forward("garbisk", plan, {"--cmdcnt", "1"});
  // The kept NAT gateway: the one that took another NAT gateway's table.
  const auto routes = defaultRoutes(f.v);
  std::vector<const SeededNat*> kept;
  for (const SeededNat& n : f.v.nats) {
    int tables = 0;
    for (const auto& [table, target] : routes) tables += target == f.before.routes.at(n.routeTable).at("0.0.0.0/0");
    if (tables > 1) kept.push_back(&n);
  }
  ASSERT_EQ(kept.size(), 1u);
  deleteNat(f.v, *kept[0]);
  expectRefused(f, {goneNat(*kept[0]), kBringBack, kKept});
}

// A table the operator moved to the internet gateway, whose NAT gateway
// was then deleted: the operator's choice, neither a duty nor a stop. The
// revert finishes and the table keeps its internet-gateway route.
TEST_F(RevertAnswers, ARouteTheOperatorMovedToTheInternetGatewayIsKept) {
  VpcSeed plan = natsInOwnAzs(2, {900000, 1000});
  plan.octet = 1;
  const Forward f = forward("drommick", plan, {});
  const SeededNat& n = f.v.nats.back();
  ec2Call(f.v, "ReplaceRoute",
          {{"RouteTableId", n.routeTable}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", f.v.igwId}});
  deleteNat(f.v, n);
  auto routes = f.before.routes;
  routes[n.routeTable] = snapshot(f.v).routes.at(n.routeTable);
  ASSERT_EQ(defaultRoutes(f.v).at(n.routeTable).rfind("igw", 0), 0u) << defaultRoutes(f.v).at(n.routeTable);
  expectFinished(f, routes);
  EXPECT_THAT(gatewaysIn(f.v), IsEmpty());
}

// Every gateway of the plan is tied to its interface. One the controller
// lists whose EIP EC2 places on nothing stops the revert, naming it; one
// the controller no longer lists has nothing to remove, and the routes that
// went through it are put back from the snapshot.
TEST_F(RevertAnswers, GatewaysAreTiedToTheirInterfaceOrNamed) {
  {
    SCOPED_TRACE("the EIP on nothing");
    VpcSeed plan = natsInOwnAzs(2, {900000, 1000});
    plan.octet = 1;
    const Forward f = forward("drommick", plan, {});
    const std::string name = "spoke-" + f.v.vpcId;
    const Json gw = *controller_->gateway(name);
    const std::string ip = gw["public_ip"];
    const std::string addresses = ec2Call(f.v, "DescribeAddresses", {{"PublicIp.1", ip}});
    ec2Call(f.v, "DisassociateAddress", {{"AssociationId", xmlText(addresses, "associationId")}});
    expectRefused(f, {"spoke gateway " + name + " is listed by the controller, but EC2 places its EIP " + ip +
                          " on no network interface or instance, so the routes through it cannot be found; to go "
                          "on, put that EIP back on the gateway, or remove the gateway at the controller",
                      kKept});
  }
  {
    SCOPED_TRACE("no longer listed");
    TearDown();
    SetUp();
    VpcSeed plan = natsInOwnAzs(2, {900000, 1000});
    plan.octet = 1;
    const Forward f = forward("drommick", plan, {});
    ASSERT_FALSE(gatewaysIn(f.v).empty());
    gatewaysRemovedAtController(f.v);
    for (const SeededNat& n : f.v.nats) ASSERT_EQ(defaultRoutes(f.v).at(n.routeTable), "<none>");
    expectFinished(f);
  }
}

// A NAT gateway record whose subnet was deleted since. Where the revert
// does not use it (hs_mode 1 left that NAT gateway alone, and the operator
// moved its table to the internet gateway), the revert finishes. Where the
// revert needs it (the NAT gateway it makes again), it stops naming the
// subnet as gone.
TEST_F(RevertAnswers, ASubnetThatNoLongerExistsStopsOnlyTheRevertThatNeedsIt) {
  {
    SCOPED_TRACE("a record the revert does not use");
    VpcSeed plan = natsInOwnAzs(3, {600e6, 2e6, 1e6});
    plan.octet = 1;
    const Forward f = forward("ostrelun", plan, {}, [](Json& c) { c["hs_mode"] = 1; });
    // The NAT gateway that no route move or deletion of the run names.
    std::set<std::string> moved;
    for (const Json& record : Json::parse(local(f.v)))
      if (record["attributes"].contains("nat_gw_id")) moved.insert(record["attributes"]["nat_gw_id"]);
    const SeededNat* alone = nullptr;
    for (const SeededNat& n : f.v.nats)
      if (!moved.count(n.id)) alone = &n;
    ASSERT_NE(alone, nullptr);
    const SeededNat& n = *alone;
    ec2Call(f.v, "ReplaceRoute",
            {{"RouteTableId", n.routeTable}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", f.v.igwId}});
    deleteNat(f.v, n);
    ec2Call(f.v, "DeleteSubnet", {{"SubnetId", n.subnet}});
    auto routes = f.before.routes;
    routes[n.routeTable] = snapshot(f.v).routes.at(n.routeTable);
    expectFinished(f, routes);
  }
  {
    SCOPED_TRACE("the subnet of a NAT gateway the revert makes again");
    TearDown();
    SetUp();
    VpcSeed plan = natsInOwnAzs(2, {600e6, 1e6});
    plan.octet = 1;
    const Forward f = forward("ostrelun", plan, {"--cmdcnt", "1"});
    // The NAT gateway the partial run deleted.
    const SeededNat* deleted = nullptr;
    for (const SeededNat& n : f.v.nats)
      if (snapshot(f.v).natGateways.count(n.subnet + " " + n.publicIp + " available") == 0) deleted = &n;
    ASSERT_NE(deleted, nullptr);
    ec2Call(f.v, "DeleteSubnet", {{"SubnetId", deleted->subnet}});
    expectRefused(f, {"subnet " + deleted->subnet + " no longer exists", kKept});
  }
}

}  // namespace
}  // namespace corvane::scenarios
