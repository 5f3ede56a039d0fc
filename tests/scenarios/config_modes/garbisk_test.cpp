// Whole runs of mode garbisk: the NAT gateways of a VPC end on the one of
// record 1 (the second least busy) and a revert brings back the VPC as it
// was; a route left on a NAT gateway stops its deletion and a later run
// resumes there.
#include <gmock/gmock.h>

#include <algorithm>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::Contains;

using GarbiskScenario = ConfigModeScenario;

Json garbiskJson(const std::string& text) { return Json::parse(text); }

// map[key], or "(none)".
template <class M>
std::string garbiskValueAt(const M& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? "(none)" : it->second;
}

TEST_F(GarbiskScenario, NatGatewaysEndOnRecordOneAndRevertRestoresTheVpc) {
  for (int n : {3, 4}) {
    SCOPED_TRACE(std::to_string(n) + " NAT gateways");
    if (n == 4) {
      TearDown();
      SetUp();
    }
    // Traffic rising in seed order: record i is NAT gateway i.
    const ConfigVpc v = seed(natsInOwnAzs(n, {1e6, 2e6, 3e6, 4e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeConfig(vpcConfig("garbisk", v));

    const RunResult run = runConfig(yaml);
    ASSERT_EQ(run.status, 0) << run.err;
    const SeededNat& kept = v.nats[1];
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.natGateways, (std::multiset<std::string>{kept.subnet + " " + kept.publicIp + " available"}));
    for (const SeededNat& nat : v.nats)
      EXPECT_EQ(garbiskValueAt(after.routes.at(nat.routeTable), "0.0.0.0/0"), "nat:" + kept.subnet + "/" + kept.publicIp);
    // The EIPs of the deleted NAT gateways stay allocated.
    for (const SeededNat& nat : v.nats) {
      if (&nat != &kept) {
        EXPECT_EQ(garbiskValueAt(after.eips, nat.publicIp), "free");
      }
    }
    EXPECT_EQ(garbiskJson(readText(vpcFolder(v) + "/memento.json")).size(), 2u * (n - 1));
    EXPECT_TRUE(changingStandinActions().empty());
    EXPECT_EQ(garbiskValueAt(s3Objects(s3Prefix(v)), s3Prefix(v) + "/memento.json"), readText(vpcFolder(v) + "/memento.json"));

    const RunResult revert = runConfig(yaml, {"--revert"});
    ASSERT_EQ(revert.status, 0) << revert.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_EQ(garbiskJson(readText(vpcFolder(v) + "/memento.json")), Json::array());
    EXPECT_EQ(garbiskValueAt(s3Objects(s3Prefix(v)), s3Prefix(v) + "/memento.json"), readText(vpcFolder(v) + "/memento.json"));
    EXPECT_EQ(garbiskJson(readText(vpcFolder(v) + "/history.json"))[0]["natgws"].size(), static_cast<std::size_t>(n));
  }
}

TEST_F(GarbiskScenario, RouteLeftOnANatGatewayStopsItsDeletionThenTheRunResumes) {
  const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
  const std::string yaml = writeConfig(vpcConfig("garbisk", v));
  ASSERT_EQ(runConfig(yaml, {"--cmdcnt", "1"}).status, 0);
  // A route added after the route tables were saved.
  addNatRoute(v, v.publicRouteTable, "172.16.0.0/12", 2);

  const RunResult failed = runConfig(yaml);
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(logLines(mainLog()),
              Contains("  **Error** NAT gateway " + v.nats[2].id + " still carries routes in " + v.publicRouteTable));
  const VpcSnapshot stopped = snapshot(v);
  EXPECT_EQ(stopped.natGateways.size(), 2u);  // C is still there
  EXPECT_EQ(garbiskValueAt(stopped.routes.at(v.nats[2].routeTable), "0.0.0.0/0"), "nat:" + v.nats[1].subnet + "/" + v.nats[1].publicIp);
  const Json recorded = garbiskJson(readText(vpcFolder(v) + "/memento.json"));
  EXPECT_EQ(recorded.size(), 3u);
  EXPECT_EQ(garbiskValueAt(s3Objects(s3Prefix(v)), s3Prefix(v) + "/memento.json"), readText(vpcFolder(v) + "/memento.json"));

  ec2Call(v, "DeleteRoute", {{"RouteTableId", v.publicRouteTable}, {"DestinationCidrBlock", "172.16.0.0/12"}});
  const std::size_t mark = motoMark();
  ASSERT_EQ(runConfig(yaml).status, 0);
  const auto changed = changingMotoActionsSince(mark);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), "DeleteNatGateway"), 1);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), "ReplaceRoute"), 0);  // C's move is not repeated
  EXPECT_EQ(snapshot(v).natGateways,
            (std::multiset<std::string>{v.nats[1].subnet + " " + v.nats[1].publicIp + " available"}));
  EXPECT_EQ(garbiskJson(readText(vpcFolder(v) + "/memento.json")).size(), 4u);
}

// A first run over a VPC without NAT gateway records command 0 with an
// empty list and stops (status 1, the line printed, nothing uploaded); a
// second run is a later run: it takes that list without discovering again,
// does no step, uploads the folder and ends normally.
TEST_F(GarbiskScenario, NoNatGatewayIsRecordedAndTheNextRunDoesNoStep) {
  const ConfigVpc v = seed(natsInOwnAzs(0));
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeConfig(vpcConfig("garbisk", v));
  const std::string historyPath = vpcFolder(v) + "/history.json";

  std::size_t mark = motoMark();
  const RunResult first = runConfig(yaml);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_THAT(first.out, ::testing::HasSubstr("**Error** cleanup has been done, rollback is not allowed!\n"));
  EXPECT_THAT(first.err, ::testing::HasSubstr("- Backup route tables"));
  EXPECT_THAT(logLines(mainLog()),
              ::testing::Not(Contains(::testing::HasSubstr("cleanup has been done"))));  // printed, not logged
  const Json history = garbiskJson(readText(historyPath));
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["id"], 0);
  EXPECT_EQ(history[0]["cmd"], "discover_natgw");
  EXPECT_EQ(history[0]["natgws"], Json::array());
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_TRUE(s3Objects(s3Prefix(v)).empty()) << "nothing is uploaded on this stop";

  mark = motoMark();
  const RunResult later = runConfig(yaml);
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  EXPECT_THAT(later.out, ::testing::Not(::testing::HasSubstr("cleanup has been done")));
  EXPECT_THAT(later.out + later.err, ::testing::Not(::testing::HasSubstr("- Backup route tables")))
      << "discovered again";
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(garbiskJson(readText(historyPath)), history);
  const std::string mementos = readText(vpcFolder(v) + "/memento.json");
  EXPECT_TRUE(mementos.empty() || garbiskJson(mementos) == Json::array()) << mementos;
  EXPECT_EQ(garbiskValueAt(s3Objects(s3Prefix(v)), s3Prefix(v) + "/history.json"), readText(historyPath));
  EXPECT_EQ(snapshot(v), before);
}

}  // namespace
}  // namespace corvane::scenarios
