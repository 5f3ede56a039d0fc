// Whole runs of mode peskarin: spoke gateways with new EIPs beside the NAT
// gateways, SNAT taking the default routes; the revert puts the routes back,
// the clean-up deletes the NAT gateways and the revert is refused after it;
// the S3 files of other modes survive; too few EIPs stop the run unchanged.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/awssdk/s3_client.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

// A controller that hands out an API token: the login logs no error, so a
// run that goes well ends with status 0.
class PeskarinScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken("api-token");
  }
};

template <typename Map>
std::vector<std::string> names(const Map& gateways) {
  std::vector<std::string> out;
  for (const auto& [name, gw] : gateways) out.push_back(name);
  return out;
}

TEST_F(PeskarinScenario, HsModeDeploysItsSpokeGatewaysWithNewEipsAndSnatTakesTheRoutes) {
  // hs_mode 1 and 2 deploy HS gateways; any other value (a text "2"
  // included, which equals no number) the classic primary with its HA.
  struct Case {
    Json hsMode;
    std::size_t gateways;
    bool classic;
  };
  for (const Case& c : {Case{2, 3, false}, Case{1, 2, false}, Case{0, 2, true}, Case{"2", 2, true}}) {
    SCOPED_TRACE("hs_mode " + c.hsMode.dump());
    TearDown();
    SetUp();
    setEipLimit(10);
    const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
    const VpcSnapshot before = snapshot(v);
    Json config = vpcConfig("peskarin", v);
    config["hs_mode"] = c.hsMode;
    const RunResult run = runConfig(writeConfig(config));
    ASSERT_EQ(run.status, 0) << run.err;

    const auto gateways = standinGateways();
    EXPECT_EQ(gateways.size(), c.gateways);
    const std::vector<std::string> changes = changingStandinActions();
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "enable_spoke_ha"), c.classic ? 1 : 0);
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.natGateways, before.natGateways);
    if (!c.classic) {
      // Each spoke gateway on an EIP of its own; SNAT sends every private
      // default route to the primary, in the least busy NAT gateway's subnet.
      EXPECT_EQ(after.eips.size(), before.eips.size() + c.gateways);
      const Json& primary = gateways.at("spoke-" + v.vpcId);
      const std::string onPrimary = "eni:" + v.nats[0].subnet + "/" + primary["public_ip"].get<std::string>();
      for (const SeededNat& nat : v.nats) EXPECT_EQ(after.routes.at(nat.routeTable).at("0.0.0.0/0"), onPrimary);
    }
  }
}

TEST_F(PeskarinScenario, RevertRestoresTheRoutingAndCleanupThenRefusesIt) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeConfig(vpcConfig("peskarin", v));
  ASSERT_EQ(runConfig(yaml).status, 0);
  ASSERT_EQ(standinGateways().size(), 2u);

  const RunResult revert = runConfig(yaml, {"--revert"});
  ASSERT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(snapshot(v).routes, before.routes);
  EXPECT_TRUE(standinGateways().empty());

  ASSERT_EQ(runConfig(yaml).status, 0);
  const RunResult cleanup = runConfig(yaml, {"--cleanup"});
  ASSERT_EQ(cleanup.status, 0) << cleanup.err;
  EXPECT_TRUE(snapshot(v).natGateways.empty());

  controller_->clearRequests();
  const RunResult refused = runConfig(yaml, {"--revert"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "**Error** cleanup has been done, rollback is not allowed!\n");
  EXPECT_TRUE(changingStandinActions().empty());
  EXPECT_EQ(standinGateways().size(), 2u);
}

// A refused undo ends the revert with status 1 and its line, the mirror
// made equal to the local folder (a snapshot file missing from S3 is back).
// SNAT refused: it stays on and no route moves while it holds them. A
// gateway deletion refused: the routes are back on the NAT gateways, and
// the primary stays with its HA gateway. Once the refusal is gone a second
// revert finishes.
TEST_F(PeskarinScenario, RefusedUndoEndsTheRevertAndTheNextOneFinishes) {
  struct Row {
    const char* refused;
    const char* reason;
    std::string refusal;  // the refusal's text in the line ("<ha>": the HA gateway)
    bool routesBack;      // the routes are back on the NAT gateways after the refused revert
  };
  const std::vector<Row> rows = {
      {"disable_snat", "gateway busy", "the controller refused to disable SNAT on spoke gateway <primary>: gateway busy",
       false},
      {"delete_multicloud_gateway", "Gateway is busy.",
       "the controller refused to delete spoke gateway <ha>: Gateway is busy.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeConfig(vpcConfig("peskarin", v));
    ASSERT_EQ(runConfig(yaml).status, 0);
    const VpcSnapshot deployed = snapshot(v);
    const auto gateways = standinGateways();
    ASSERT_EQ(gateways.size(), 2u);
    const std::string primary = "spoke-" + v.vpcId;
    std::string ha;
    for (const auto& [name, gw] : gateways)
      if (name != primary) ha = name;
    const std::string table = s3Prefix(v) + "/rt/" + v.nats[0].routeTable + ".txt";
    session(kMainAccount)->s3Client(kMainRegion)->deleteObject(kBucket, table);

    controller_->refuseNext(row.refused, row.reason);
    const RunResult refused = runConfig(yaml, {"--revert"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    std::string refusal = row.refusal;
    if (const auto at = refusal.find("<primary>"); at != std::string::npos) refusal.replace(at, 9, primary);
    if (const auto at = refusal.find("<ha>"); at != std::string::npos) refusal.replace(at, 4, ha);
    EXPECT_THAT(logLines(mainLog()), ::testing::Contains("  **Error** the revert of " + v.vpcId +
                                                         " was not finished: " + refusal +
                                                         "; run --revert again once the cause is cleared"));
    EXPECT_EQ(snapshot(v).routes, row.routesBack ? before.routes : deployed.routes);
    EXPECT_EQ(names(standinGateways()), names(gateways));
    EXPECT_EQ(s3Objects(table).size(), 1u) << "the folder was uploaded";
    EXPECT_TRUE(s3Objects(s3Prefix(v) + "/memento.json").empty()) << "peskarin records nothing";

    const RunResult again = runConfig(yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(snapshot(v).routes, before.routes);
    EXPECT_TRUE(standinGateways().empty());
  }
}

// NAT gateways that carry no route: the snapshot finds no table and writes
// no file, and the mirror keeps no empty folder. No route goes through the
// spoke gateways either (SNAT took none), so a revert that finds no snapshot,
// here or in the mirror, has nothing to put back: it switches SNAT off,
// removes the gateways and ends 0.
TEST_F(PeskarinScenario, NatGatewaysCarryingNoRouteRevertWithoutASnapshot) {
  VpcSeed plan = natsInOwnAzs(2, {1e6, 2e6});
  for (NatSeed& n : plan.nats) n.defaultRoute = false;
  const ConfigVpc v = seed(plan);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeConfig(vpcConfig("peskarin", v));
  ASSERT_EQ(runConfig(yaml).status, 0);
  EXPECT_TRUE(s3Objects(s3Prefix(v) + "/rt/").empty());
  EXPECT_FALSE(standinGateways().empty());
  std::filesystem::remove_all(vpcFolder(v));

  controller_->clearRequests();
  const RunResult r = runConfig(yaml, {"--revert"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& line : logLines(mainLog())) EXPECT_EQ(line.find("**Error**"), std::string::npos) << line;
  EXPECT_EQ(snapshot(v).routes, before.routes);
  EXPECT_EQ(snapshot(v).natGateways, before.natGateways);
  EXPECT_TRUE(standinGateways().empty());
}

// The run's one upload comes right after the route-table snapshot, before
// the sizing asks CloudWatch; the deployment and SNAT after it upload
// nothing, nor does a refused SNAT, which ends the run with status 1: the
// mirror stays as that upload made it.
TEST_F(PeskarinScenario, UploadsOnceBeforeTheSizingAndNothingAfterTheDeployment) {
  struct Case {
    const char* name;
    bool refuseSnat;
    int status;
  };
  for (const Case c : {Case{"deployment and SNAT go through", false, 0}, Case{"SNAT refused", true, 1}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
    recordS3Requests();
    if (c.refuseSnat) controller_->refuseNext("enable_snat", "gateway busy");
    const std::size_t mark = motoMark();
    const RunResult run = runConfig(writeConfig(vpcConfig("peskarin", v)));
    ASSERT_EQ(run.status, c.status) << run.out << run.err;

    const std::vector<std::string> trail = motoActionsSince(mark);
    const auto at = [&](const std::string& action) {
      return std::find(trail.begin(), trail.end(), action) - trail.begin();
    };
    const auto isS3 = [](const std::string& a) {
      return a.ends_with("Object") || a.ends_with("Objects") || a.starts_with("ListObjects");
    };
    const std::ptrdiff_t sizing = at("GetMetricStatistics");
    const std::ptrdiff_t deployment = at("CreateNetworkInterface");  // the stand-in places the primary
    ASSERT_LT(sizing, deployment) << ::testing::PrintToString(trail);
    ASSERT_LT(deployment, static_cast<std::ptrdiff_t>(trail.size())) << ::testing::PrintToString(trail);
    // One upload: its puts stand together, after the snapshot and before the sizing.
    std::vector<std::ptrdiff_t> puts;
    for (std::size_t i = 0; i < trail.size(); ++i)
      if (trail[i] == "PutObject") puts.push_back(static_cast<std::ptrdiff_t>(i));
    ASSERT_FALSE(puts.empty()) << ::testing::PrintToString(trail);
    EXPECT_LT(puts.back(), sizing);
    for (std::ptrdiff_t i = puts.front(); i <= puts.back(); ++i) EXPECT_TRUE(isS3(trail[i])) << trail[i];
    for (std::size_t i = static_cast<std::size_t>(sizing); i < trail.size(); ++i)
      EXPECT_FALSE(isS3(trail[i])) << "S3 request " << trail[i] << " after the sizing";
    EXPECT_THAT(changingStandinActions(), ::testing::Contains("enable_snat"));
    EXPECT_EQ(s3Objects(s3Prefix(v)).count(s3Prefix(v) + "/rt/" + v.nats[0].routeTable + ".txt"), 1u);
  }
}

// The VPC backup folder after a run holds the table snapshots only: every
// file under rt/, here and in the mirror, is the snapshot of one of the
// VPC's route tables, named after it.
TEST_F(PeskarinScenario, SnapshotFolderHoldsOnlyTableSnapshots) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  ASSERT_EQ(runConfig(writeConfig(vpcConfig("peskarin", v))).status, 0);
  std::set<std::string> tables;
  for (const SeededNat& nat : v.nats) tables.insert(nat.routeTable + ".txt");
  std::set<std::string> local;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vpcFolder(v) + "/rt"))
    if (entry.is_regular_file()) local.insert(entry.path().filename().string());
  EXPECT_EQ(local, tables);
  std::set<std::string> mirrored;
  for (const auto& [key, bytes] : s3Objects(s3Prefix(v) + "/rt/")) mirrored.insert(key.substr(key.rfind('/') + 1));
  EXPECT_EQ(mirrored, tables);
  // Nor does a run that records nothing leave a history or a marker anywhere.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vpcFolder(v))) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name, "history.json") << entry.path();
    EXPECT_NE(name, "memento.json") << entry.path();
    EXPECT_NE(name, "snapshot.taken") << entry.path();
  }
}

TEST_F(PeskarinScenario, FilesOfAnotherModeInTheMirrorSurvive) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const std::string local = dir_ + "/other.json";
  std::ofstream(local) << "[{\"from\": \"another mode\"}]";
  session(kMainAccount)->s3Client()->uploadFile(local, kBucket, s3Prefix(v) + "/stage/history.json");

  ASSERT_EQ(runConfig(writeConfig(vpcConfig("peskarin", v))).status, 0);
  const auto objects = s3Objects(s3Prefix(v));
  EXPECT_EQ(objects.at(s3Prefix(v) + "/stage/history.json"), "[{\"from\": \"another mode\"}]");
  EXPECT_TRUE(objects.count(s3Prefix(v) + "/rt/" + v.nats[0].routeTable + ".txt"));
}

// A deployment the controller refuses or drops ends the run with status 1
// and a line naming the action, the gateway and the reason; the routes stay
// on the NAT gateways. Once the fault is gone the next run deploys.
TEST_F(PeskarinScenario, RefusedDeploymentNamesItsActionAndTheNextRunDeploys) {
  struct Row {
    const char* name;
    std::function<void()> inject;
    std::string line;  // in the main log; "<primary>" and "<port>" filled in
  };
  const std::vector<Row> rows = {
      {"primary refused", [&] { controller_->refuseNext("create_multicloud_primary_gateway", "no capacity"); },
       "  **Error** the controller refused create_multicloud_primary_gateway for spoke gateway <primary>: no capacity"},
      {"HA connection dropped", [&] { controller_->dropNextConnections(1, "create_multicloud_ha_gateway"); },
       "  **Error** create_multicloud_ha_gateway for spoke gateway <primary> got no answer from the controller: "
       "POST https://127.0.0.1:<port>/v2/api: connection failed (Empty reply from server)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeConfig(vpcConfig("peskarin", v));
    row.inject();
    const RunResult r = runConfig(yaml);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string line = row.line;
    if (const auto at = line.find("<primary>"); at != std::string::npos) line.replace(at, 9, "spoke-" + v.vpcId);
    if (const auto at = line.find("<port>"); at != std::string::npos)
      line.replace(at, 6, std::to_string(controller_->port()));
    std::string errors;
    for (const auto& l : logLines(mainLog()))
      if (l.find("**Error**") != std::string::npos) errors += l + "\n";
    EXPECT_THAT(logLines(mainLog()), ::testing::Contains(line)) << errors;
    EXPECT_EQ(snapshot(v).routes, before.routes);

    const RunResult again = runConfig(yaml);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(standinGateways().size(), 2u);
  }
}

TEST_F(PeskarinScenario, TooFewEipsStopTheRunBeforeAnyChange) {
  setEipLimit(3);
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const VpcSnapshot before = snapshot(v);
  const std::size_t mark = motoMark();
  controller_->clearRequests();
  const RunResult run = runConfig(writeConfig(vpcConfig("peskarin", v)));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(logLines(mainLog()), ::testing::Contains("  **Error** only 1 EIP(s) left, require 2 EIP(s)"));
  EXPECT_TRUE(changingMotoActionsSince(mark).empty());
  EXPECT_TRUE(changingStandinActions().empty());
  EXPECT_TRUE(s3Objects(s3Prefix(v)).empty());
  EXPECT_EQ(snapshot(v), before);
}

}  // namespace
}  // namespace corvane::scenarios
