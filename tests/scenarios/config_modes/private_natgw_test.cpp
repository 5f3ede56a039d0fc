// A private NAT gateway beside the public ones, in every configuration-driven
// mode, as whole corvane processes against moto and the controller
// stand-in. The private NAT gateway sits in a subnet of its own, is listed
// first by EC2 and is the least busy; 10.200.0.0/16 goes to it from two of
// the public NAT gateways' tables, and a table of its own sends 0.0.0.0/0 to
// it. Each mode sets it aside with an Alert line and ends as it would
// without it: the private NAT gateway stays available, no changing request
// of the run names it, its table or its range, and no spoke gateway goes
// into its subnet. The revert ends with the original routing; where the
// controller's SNAT took the private table's default route, the revert
// first stops before its first change naming that route, and once the
// operator points it back it ends with the original routing.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char* const kPrivateRange = "10.200.0.0/16";

class PrivateNatScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login: only the modes' own lines can be errors.
    controller_->setApiToken("private-token");
    setEipLimit(20);
    recordChanges();
  }

  // The private NAT gateway (position 0, its own table with 0.0.0.0/0),
  // then the public ones of `publics`; the range to it from the tables of
  // public NAT gateways 1 and 2.
  ConfigVpc seedWithPrivate(const std::vector<NatSeed>& publics) {
    VpcSeed plan;
    NatSeed priv;
    priv.az = "a";
    priv.privateConnectivity = true;
    plan.nats.push_back(priv);
    for (const NatSeed& n : publics) plan.nats.push_back(n);
    const ConfigVpc v = seed(plan);
    addNatRoute(v, v.nats[1].routeTable, kPrivateRange, 0);
    addNatRoute(v, v.nats[2].routeTable, kPrivateRange, 0);
    return v;
  }

  // Everything a run said: its outputs and the main log.
  std::string said(const RunResult& r) const { return r.out + r.err + readText(mainLog()); }

  // The changing EC2 requests since `mark` that touch the private NAT
  // gateway, its table or its range. The stand-in's SNAT, which points
  // default routes at its gateway's interface, is the controller's and not
  // the run's.
  std::vector<std::string> touchingPrivate(const ConfigVpc& v, std::size_t mark) const {
    const SeededNat& priv = v.nats[0];
    std::vector<std::string> out;
    for (const std::string& line : changesSince(mark)) {
      if (line.rfind("ReplaceRoute ", 0) == 0 && line.find("NetworkInterfaceId=") != std::string::npos) continue;
      if (line.find(priv.id) != std::string::npos || line.find(priv.routeTable) != std::string::npos ||
          line.find(kPrivateRange) != std::string::npos)
        out.push_back(line);
    }
    return out;
  }

  // The private NAT gateway and its routes as seeded; its default route
  // unless the controller's SNAT took it.
  void expectPrivateLeftAlone(const ConfigVpc& v, bool defaultTaken) {
    const SeededNat& priv = v.nats[0];
    const std::string target = "nat:" + priv.subnet + "/";
    const VpcSnapshot s = snapshot(v);
    EXPECT_EQ(s.natGateways.count(priv.subnet + "  available"), 1u);
    for (int n : {1, 2}) EXPECT_EQ(s.routes.at(v.nats[n].routeTable).at(kPrivateRange), target) << n;
    if (defaultTaken)
      EXPECT_THAT(s.routes.at(priv.routeTable).at("0.0.0.0/0"), HasSubstr("eni:"));
    else
      EXPECT_EQ(s.routes.at(priv.routeTable).at("0.0.0.0/0"), target);
  }
};

TEST_F(PrivateNatScenario, EveryModeLeavesAPrivateNatGatewayAndItsRoutesAlone) {
  struct Row {
    const char* mode;
    std::vector<NatSeed> publics;
    bool snat;                   // the controller's SNAT takes the private table's default route
    std::size_t gateways;        // spoke gateways after the run
    std::size_t publicNatsLeft;  // public NAT gateways after the run
  };
  const std::vector<NatSeed> two = {NatSeed{.az = "a", .bps = 600e6}, NatSeed{.az = "b", .bps = 1e6}};
  const std::vector<Row> rows = {
      {"ostrelun", two, true, 2, 0},
      {"drommick", two, true, 2, 2},
      {"peskarin", two, true, 2, 2},
      {"trulbeck", two, true, 2, 0},
      {"garbisk", {NatSeed{.az = "a", .bps = 1e6}, NatSeed{.az = "b", .bps = 2e6}, NatSeed{.az = "c", .bps = 3e6}},
       false, 0, 1},
      {"fennimar", two, false, 0, 1},
      {"brisolde", two, false, 0, 2},
      // Two AZs of two NAT gateways each; the private one is in AZ a too.
      {"wendlish",
       {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000}, NatSeed{.az = "b", .bps = 7000},
        NatSeed{.az = "a", .bps = 3000}},
       false, 0, 4},
  };
  for (const Row& row : rows) {
    const std::string mode = row.mode;
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    const ConfigVpc v = seedWithPrivate(row.publics);
    const SeededNat& priv = v.nats[0];
    const VpcSnapshot before = snapshot(v);
    Json config = mode == "fennimar" ? accountsConfig({v}) : vpcConfig(mode, v);
    // brisolde's addresses for virtual NAT gateways: none is needed here.
    if (mode == "brisolde") config["vpc"]["eips"] = Json::array();
    const std::string yaml = writeConfig(config, mode + ".yaml");

    std::size_t mark = changeMark();
    const RunResult r = runConfig(yaml);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (r.status != 0) continue;
    EXPECT_THAT(said(r), HasSubstr("  **Alert** private NAT gateway " + priv.id + " left in place"));
    EXPECT_THAT(said(r), Not(HasSubstr("**Error**")));
    if (mode == "peskarin") { EXPECT_THAT(said(r), HasSubstr("  EIP required: 2\n")); }
    EXPECT_THAT(touchingPrivate(v, mark), IsEmpty());
    expectPrivateLeftAlone(v, row.snat);
    const auto gateways = standinGateways();
    EXPECT_EQ(gateways.size(), row.gateways);
    for (const auto& [name, gw] : gateways) EXPECT_NE(gw["gw_subnet_cidr"], priv.subnetCidr) << name;
    EXPECT_EQ(snapshot(v).natGateways.size(), row.publicNatsLeft + 1);
    // No record names it (the route-table snapshots hold the public NAT
    // gateways' tables whole, its range included).
    for (const auto& [file, text] : folderFiles(v))
      if (file.ends_with("history.json") || file.ends_with("memento.json") || file.starts_with("nat")) {
        EXPECT_THAT(text, Not(HasSubstr(priv.id))) << file;
      }

    if (row.snat) {
      // No snapshot holds the default route the controller took from the
      // private NAT gateway: the revert names it and changes nothing.
      mark = changeMark();
      const std::size_t actions = motoMark();
      const RunResult stopped = runConfig(yaml, {"--revert"});
      EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
      EXPECT_THAT(said(stopped), HasSubstr("0.0.0.0/0 in " + priv.routeTable));
      EXPECT_THAT(changingMotoActionsSince(actions), IsEmpty());
      EXPECT_EQ(standinGateways().size(), row.gateways);
      // The operator points it back at the private NAT gateway.
      ec2Call(v, "ReplaceRoute",
              {{"RouteTableId", priv.routeTable}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", priv.id}});
    }
    mark = changeMark();
    const RunResult reverted = runConfig(yaml, {"--revert"});
    EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
    EXPECT_THAT(touchingPrivate(v, mark), IsEmpty());
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.routes, before.routes);
    EXPECT_EQ(after.natGateways, before.natGateways);
    EXPECT_TRUE(standinGateways().empty());
  }
}

// After peskarin's SNAT took the public NAT gateways' default routes, the
// clean-up deletes those and leaves the private one, whose routes (its
// range from two tables) hold nothing back.
TEST_F(PrivateNatScenario, CleanupDeletesOnlyThePublicNatGateways) {
  const ConfigVpc v = seedWithPrivate({NatSeed{.az = "a", .bps = 600e6}, NatSeed{.az = "b", .bps = 1e6}});
  const SeededNat& priv = v.nats[0];
  const std::string yaml = writeConfig(vpcConfig("peskarin", v));
  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::size_t mark = changeMark();
  const RunResult cleaned = runConfig(yaml, {"--cleanup"});
  EXPECT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
  EXPECT_THAT(said(cleaned), HasSubstr("  **Alert** private NAT gateway " + priv.id + " left in place"));
  EXPECT_THAT(touchingPrivate(v, mark), IsEmpty());
  expectPrivateLeftAlone(v, true);
  EXPECT_EQ(snapshot(v).natGateways, std::multiset<std::string>{priv.subnet + "  available"});
}

// A command 0 that an earlier version wrote with the private NAT gateway
// among its records: refused before the first change, naming it.
TEST_F(PrivateNatScenario, AStoredRecordOfAPrivateNatGatewayIsRefusedBeforeAnyChange) {
  for (const std::string mode : {"ostrelun", "garbisk"}) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    const ConfigVpc v = seedWithPrivate({NatSeed{.az = "a", .bps = 1e6}, NatSeed{.az = "b", .bps = 2e6}});
    const VpcSnapshot before = snapshot(v);
    Json natgws = Json::array();
    for (const SeededNat& n : v.nats)
      natgws.push_back(Json{{"nat_gw_id", n.id},
                            {"subnet_id", n.subnet},
                            {"eip", n.publicIp.empty() ? Json(nullptr) : Json(n.publicIp)},
                            {"subnet_cidr", n.subnetCidr},
                            {"size", "t3.small"},
                            {"initial_size", "t3.small"},
                            {"bps", 0.0}});
    const Json history = Json::array({Json{{"id", 0}, {"cmd", "discover_natgw"}, {"natgws", natgws}}});
    fs::create_directories(vpcFolder(v));
    std::ofstream(vpcFolder(v) + "/history.json") << history.dump(2);
    session(kMainAccount)
        ->s3Client(kMainRegion)
        ->uploadFile(vpcFolder(v) + "/history.json", kBucket, s3Prefix(v) + "/history.json");

    const std::size_t actions = motoMark();
    const RunResult r = runConfig(writeConfig(vpcConfig(mode, v)));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(said(r), HasSubstr("record 0 names NAT gateway " + v.nats[0].id +
                                   " without an EIP: a private NAT gateway is left in place"));
    EXPECT_THAT(changingMotoActionsSince(actions), IsEmpty());
    EXPECT_EQ(snapshot(v), before);
    EXPECT_TRUE(standinGateways().empty());
  }
}

}  // namespace
}  // namespace corvane::scenarios
