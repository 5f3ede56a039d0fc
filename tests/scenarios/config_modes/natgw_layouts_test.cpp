// Layouts a real VPC has, as whole corvane runs against moto and the
// controller stand-in: two NAT gateways in one subnet (drommick and trulbeck
// give each record a spoke gateway of its own; fennimar moves the routes to
// the NAT gateway it keeps, not to the one EC2 lists first in its subnet,
// and its revert puts each table's routes back on the NAT gateway they left),
// and a clean-up while routes still use a NAT gateway, which every mode that
// cleans up refuses.
#include <gmock/gmock.h>

#include <set>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class NatLayoutScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login: only the modes' own lines can be errors.
    controller_->setApiToken("layout-token");
  }
  // A fresh moto and stand-in for the next row of a table.
  void freshRow() {
    TearDown();
    SetUp();
  }
  // The gw_name of every HsSpokeCreateMemento record of the VPC's
  // memento.json, in order.
  std::vector<std::string> recordedGateways(const ConfigVpc& v) {
    std::vector<std::string> names;
    const std::string text = readText(vpcFolder(v) + "/memento.json");
    if (text.empty()) return names;
    for (const Json& r : Json::parse(text))
      if (r["classname"] == "HsSpokeCreateMemento") names.push_back(r["attributes"]["spoke_info"]["gw_name"]);
    return names;
  }
};

// NAT gateway A in AZ a, B and C in one subnet of AZ b; A the least busy, so
// the records are A, B, C (B and C tie and keep EC2's order): the HA gateways
// of records 1 and 2 both go into B's subnet.
VpcSeed sharedSubnetPlan() {
  VpcSeed plan;
  plan.nats = {NatSeed{-1, "a", 100e3}, NatSeed{-1, "b", 200e3}, NatSeed{1, "", 300e3}};
  return plan;
}

TEST_F(NatLayoutScenario, TwoNatGatewaysInOneSubnetGetAGatewayEachAndRevertLeavesNothing) {
  struct Row {
    const char* mode;
    bool natGatewaysStay;  // drommick deploys beside them on new EIPs; trulbeck takes their EIPs
  };
  for (const Row row : {Row{"drommick", true}, Row{"trulbeck", false}}) {
    SCOPED_TRACE(row.mode);
    freshRow();
    setEipLimit(10);
    const ConfigVpc v = seed(sharedSubnetPlan());
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeConfig(vpcConfig(row.mode, v));
    const RunResult r = runConfig(yaml);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("already in")));

    // Three gateways, two of them in the shared subnet, each recorded once
    // and on an EIP of its own.
    const auto gateways = standinGateways();
    ASSERT_EQ(gateways.size(), 3u);
    std::set<std::string> ips;
    std::size_t inShared = 0;
    for (const auto& [name, gw] : gateways) {
      ips.insert(gw["public_ip"].get<std::string>());
      inShared += gw["gw_subnet_cidr"] == v.nats[1].subnetCidr ? 1 : 0;
    }
    EXPECT_EQ(ips.size(), 3u);
    EXPECT_EQ(inShared, 2u);
    const std::vector<std::string> recorded = recordedGateways(v);
    EXPECT_EQ(recorded.size(), 3u);
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()).size(), 3u);
    const VpcSnapshot after = snapshot(v);
    if (row.natGatewaysStay) {
      EXPECT_EQ(after.natGateways, before.natGateways);
    } else {
      EXPECT_THAT(after.natGateways, IsEmpty());
      for (const SeededNat& n : v.nats) EXPECT_EQ(after.eips.at(n.publicIp), "eni:" + n.subnet) << n.id;
    }

    const RunResult reverted = runConfig(yaml, {"--revert"});
    EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_TRUE(standinGateways().empty());
  }
}

// The kept NAT gateway (record 1) shares its subnet with record 0, which EC2
// lists first there: the routes go to the kept one, record 0 and record 2
// are retired, and the walk goes on to the next VPC.
TEST_F(NatLayoutScenario, FennimarKeepsTheNatGatewayThatSharesItsSubnetWithARetiredOne) {
  // Traffic 100, 200, 300 Mbit/s: figures 400, 500, 500 (the busiest other
  // added), so the records are N0, N1, N2 and N1, in N0's subnet, is kept.
  VpcSeed shared;
  shared.octet = 1;
  shared.nats = {NatSeed{-1, "a", 100e6}, NatSeed{0, "", 200e6}, NatSeed{-1, "b", 300e6}};
  const ConfigVpc first = seed(shared);
  VpcSeed plain = natsInOwnAzs(2, {200e6, 100e6});
  plain.octet = 2;
  const ConfigVpc next = seed(plain);

  const RunResult r = runConfig(writeConfig(accountsConfig({first, next})));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const ConfigVpc* v : {&first, &next}) {
    SCOPED_TRACE(v->vpcId);
    const SeededNat& kept = v->nats[1];
    const VpcSnapshot s = snapshot(*v);
    EXPECT_EQ(s.natGateways, std::multiset<std::string>{kept.subnet + " " + kept.publicIp + " available"});
    for (const SeededNat& n : v->nats)
      EXPECT_EQ(s.routes.at(n.routeTable).at("0.0.0.0/0"), "nat:" + kept.subnet + "/" + kept.publicIp)
          << n.routeTable;
  }
}

// Reverted, the retired NAT gateway made again in the subnet it shares with
// the kept one, which EC2 then lists first there: each table's routes go
// back to exactly the NAT gateway (subnet and EIP) they used at the start.
TEST_F(NatLayoutScenario, FennimarRevertPutsEveryRouteBackOnTheNatGatewayItLeft) {
  VpcSeed shared;
  shared.nats = {NatSeed{-1, "a", 100e6}, NatSeed{0, "", 200e6}, NatSeed{-1, "b", 300e6}};
  const ConfigVpc v = seed(shared);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeConfig(accountsConfig({v}));
  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(snapshot(v).natGateways,
            std::multiset<std::string>{v.nats[1].subnet + " " + v.nats[1].publicIp + " available"});

  const RunResult reverted = runConfig(yaml, {"--revert"});
  EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_EQ(readText(vpcFolder(v) + "/memento.json"), "[]\n");
  EXPECT_EQ(s3Objects(s3Prefix(v) + "/memento.json").at(s3Prefix(v) + "/memento.json"), "[]\n");
}

// A clean-up while a private table still sends its default route to a NAT
// gateway: refused with the tables named, status 1, nothing deleted.
TEST_F(NatLayoutScenario, EveryCleanupRefusesWhileRoutesStillUseANatGateway) {
  for (const char* mode : {"peskarin", "drommick", "wendlish", "brisolde"}) {
    SCOPED_TRACE(mode);
    freshRow();
    const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeConfig(vpcConfig(mode, v));
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(yaml, {"--cleanup"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("  **Error** NAT gateway " + v.nats[0].id + " still carries routes in " +
                                         v.nats[0].routeTable + "\n"));
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_EQ(snapshot(v), before);
  }
}

}  // namespace
}  // namespace corvane::scenarios
