// Mode wendlish as a whole corvane process against moto and the controller
// stand-in: two AZs of two NAT gateways merged onto each AZ's first one,
// the record a replacing mode then takes, kill and resume, revert, dry run.
#include <gmock/gmock.h>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WendlishScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken("scenario-token");
  }
  // A1 (AZ b), B1 (AZ a), A2 (AZ b), B2 (AZ a), each in a subnet of its own.
  ConfigVpc seedTwoAzs() {
    VpcSeed plan;
    plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000},
                 NatSeed{.az = "b", .bps = 7000}, NatSeed{.az = "a", .bps = 3000}};
    return seed(plan);
  }
  std::string yamlOf(const ConfigVpc& v, const std::string& mode) {
    Json c = vpcConfig(mode, v);
    return writeConfig(c, mode + ".yaml");
  }
  RunResult run(const std::string& yaml, const std::vector<std::string>& extra = {}) {
    controller_->clearRequests();
    return runConfig(yaml, extra);
  }
  Json file(const ConfigVpc& v, const std::string& name) {
    const auto files = folderFiles(v);
    const auto it = files.find(name);
    return it == files.end() ? Json(nullptr) : Json::parse(it->second);
  }
  static std::string natTarget(const SeededNat& n) { return "nat:" + n.subnet + "/" + n.publicIp; }
  // The private tables' default routes after the merge: A2's on A1, B2's on B1.
  void expectMerged(const ConfigVpc& v, const VpcSnapshot& s) {
    const auto& n = v.nats;
    EXPECT_EQ(s.routes.at(n[0].routeTable).at("0.0.0.0/0"), natTarget(n[0]));
    EXPECT_EQ(s.routes.at(n[2].routeTable).at("0.0.0.0/0"), natTarget(n[0]));
    EXPECT_EQ(s.routes.at(n[1].routeTable).at("0.0.0.0/0"), natTarget(n[1]));
    EXPECT_EQ(s.routes.at(n[3].routeTable).at("0.0.0.0/0"), natTarget(n[1]));
  }
};

// The merge, its files here and in S3, command 0 with one NAT gateway per AZ;
// drommick then deploys one spoke gateway per AZ; --revert restores routing
// and removes command 0.
TEST_F(WendlishScenario, MergesPerAzHandsOverToDrommickAndReverts) {
  const ConfigVpc v = seedTwoAzs();
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = yamlOf(v, "wendlish");
  const RunResult r = run(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  const VpcSnapshot merged = snapshot(v);
  expectMerged(v, merged);
  EXPECT_EQ(merged.natGateways, before.natGateways);
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  const Json m = file(v, "pre_merge/memento.json");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1]["attributes"]["nat_gw_id"], v.nats[2].id);
  EXPECT_EQ(m[3]["attributes"]["nat_gw_id"], v.nats[3].id);
  EXPECT_EQ(file(v, "pre_merge/history.json")[0]["natgws"].size(), 4u);
  const Json kept = file(v, "history.json")[0]["natgws"];
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ((std::set<std::string>{kept[0]["subnet_id"], kept[1]["subnet_id"]}),
            (std::set<std::string>{v.nats[0].subnet, v.nats[1].subnet}));
  const auto s3 = s3Objects(s3Prefix(v) + "/");
  for (const auto& [name, bytes] : folderFiles(v))
    if (name != "corvane.log") { EXPECT_EQ(s3.count(s3Prefix(v) + "/" + name), 1u) << name; }

  // drommick takes command 0: one spoke gateway per AZ, in the kept subnets.
  setEipLimit(20);
  ASSERT_EQ(run(yamlOf(v, "drommick")).status, 0);
  std::set<std::string> spokeSubnets;
  for (const auto& [ip, holder] : snapshot(v).eips)
    if (holder.rfind("eni:", 0) == 0) spokeSubnets.insert(holder.substr(4));
  EXPECT_EQ(spokeSubnets, (std::set<std::string>{v.nats[0].subnet, v.nats[1].subnet}));
  // Its revert puts the default routes back as the merge left them.
  ASSERT_EQ(run(yamlOf(v, "drommick"), {"--revert"}).status, 0);
  expectMerged(v, snapshot(v));

  const RunResult reverted = run(yaml, {"--revert"});
  ASSERT_EQ(reverted.status, 0) << reverted.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_EQ(file(v, "history.json"), Json::array());
  EXPECT_EQ(file(v, "pre_merge/memento.json"), Json::array());
  EXPECT_THAT(changingStandinActions(), IsEmpty());
}

// Killed with the second route move held at moto: the re-run skips the
// recorded steps and ends merged.
TEST_F(WendlishScenario, KilledMidMergeResumes) {
  const ConfigVpc v = seedTwoAzs();
  const std::string yaml = yamlOf(v, "wendlish");
  const RunResult killed = killWhen(configArgs(yaml), atMoto("ReplaceRoute", 2));
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(file(v, "pre_merge/memento.json").size(), 3u);
  EXPECT_TRUE(file(v, "history.json").is_null());

  const RunResult r = run(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  expectMerged(v, snapshot(v));
  EXPECT_EQ(file(v, "pre_merge/memento.json").size(), 4u);
  EXPECT_EQ(file(v, "history.json")[0]["natgws"].size(), 2u);
}

// --dry_run: no changing request, no file but the log.
TEST_F(WendlishScenario, DryRunChangesNothing) {
  const ConfigVpc v = seedTwoAzs();
  const VpcSnapshot before = snapshot(v);
  const std::size_t mark = motoMark();
  const RunResult r = run(yamlOf(v, "wendlish"), {"--dry_run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(snapshot(v), before);
  for (const auto& [name, bytes] : folderFiles(v)) EXPECT_EQ(name, "corvane.log");
  EXPECT_TRUE(s3Objects(s3Prefix(v)).empty());
}

}  // namespace
}  // namespace corvane::scenarios
