// Mode drommick as a whole corvane process against moto and the controller
// stand-in: spoke gateways on new EIPs beside the NAT gateways, SNAT taking
// the default routes, the test; re-run, kill and resume, the failure paths,
// revert, clean-up, the EIP quota, --cmdcnt and --dry_run.
#include <gmock/gmock.h>

#include <fstream>
#include <functional>

#include "fakes/memento_marks.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DrommickScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login, so that only this mode's own lines can be errors.
    controller_->setApiToken("scenario-token");
  }
  // n NAT gateways in AZs a, b, ...; the first the busiest, then rising
  // traffic.
  ConfigVpc seedNats(int n) {
    std::vector<double> bps = {900000};
    for (int i = 1; i < n; ++i) bps.push_back(1000.0 * i);
    return seed(natsInOwnAzs(n, bps));
  }
  // The subnet of record 0 (the least busy NAT gateway after the fail-over
  // rule; ties keep EC2's order): the primary spoke gateway's.
  std::string primarySubnet(const ConfigVpc& v) {
    return vpcJson(v, "history.json")[0]["natgws"][0]["subnet_id"];
  }
  // corvane with the stand-in's record of requests started afresh.
  RunResult runConfig(const std::string& yaml, const std::vector<std::string>& extra = {}) {
    controller_->clearRequests();
    return ConfigModeScenario::runConfig(yaml, extra);
  }
  std::string writeYaml(const ConfigVpc& v, int hsMode, bool tests = true) {
    Json c = vpcConfig("drommick", v);
    c["hs_mode"] = hsMode;
    c["test"]["enable_test"] = tests;
    config_ = c;
    return writeConfig(c);
  }
  void verdict(bool pass) {
    std::ofstream(config_["test"]["input_test_config"].get<std::string>())
        << (pass ? R"({"result": true})" : R"({"result": false})");
  }
  Json vpcJson(const ConfigVpc& v, const std::string& name) {
    const auto files = folderFiles(v);
    const auto it = files.find(name);
    return it == files.end() ? Json(nullptr) : Json::parse(it->second);
  }
  std::vector<bool> marks(const Json& m) { return fakes::beginFlags(m); }
  // The private tables' default routes: all on the spoke gateway's interface
  // in `subnet` (SNAT), or each on its own NAT gateway.
  void expectSnatOn(const ConfigVpc& v, const VpcSnapshot& s, const std::string& subnet) {
    for (const SeededNat& n : v.nats) {
      const std::string target = s.routes.at(n.routeTable).at("0.0.0.0/0");
      EXPECT_EQ(target.rfind("eni:" + subnet + "/", 0), 0u) << target << " in " << n.routeTable;
    }
  }
  // The stand-in's gateways in the VPC (earlier rows' VPCs have their own).
  std::size_t gatewaysOf(const ConfigVpc& v) {
    std::size_t n = 0;
    for (const auto& [name, gw] : standinGateways()) n += gw.value("vpc_id", "") == v.vpcId ? 1 : 0;
    return n;
  }
  std::string s3Memento(const ConfigVpc& v) {
    const auto objects = s3Objects(s3Prefix(v) + "/memento.json");
    return objects.empty() ? std::string() : objects.begin()->second;
  }
  Json config_;
};

// hs_mode 0 / 1 / 2 with 2 / 3 / 4 NAT gateways: a spoke gateway per deployed
// record on a new EIP in the NAT gateway's subnet (the least busy one's is
// the primary), the NAT gateways untouched, SNAT on the primary, the test
// given the gateways. A second run changes nothing.
TEST_F(DrommickScenario, DeploysBesideTheNatGatewaysByHsMode) {
  struct Row {
    int hsMode, nats, gateways;
  };
  // One moto for the three VPCs: 17 EIPs in all.
  setEipLimit(20);
  for (const Row row : {Row{0, 2, 2}, Row{1, 3, 2}, Row{2, 4, 4}}) {
    SCOPED_TRACE("hs_mode " + std::to_string(row.hsMode));
    const ConfigVpc v = seedNats(row.nats);
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeYaml(v, row.hsMode);
    const RunResult r = runConfig(yaml);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(gatewaysOf(v), static_cast<std::size_t>(row.gateways));
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.natGateways, before.natGateways);
    // Each gateway holds a new EIP in the subnet of the NAT gateway of its
    // record (records: the least busy first, so NAT gateways 1, 2, ..., 0).
    std::set<std::string> spokeSubnets;
    for (const auto& [ip, holder] : after.eips)
      if (holder.rfind("eni:", 0) == 0) spokeSubnets.insert(holder.substr(4));
    const Json records = vpcJson(v, "history.json")[0]["natgws"];
    std::set<std::string> expected;
    for (int i = 0; i < row.gateways; ++i)
      expected.insert(records[static_cast<std::size_t>(i)]["subnet_id"]);
    EXPECT_EQ(spokeSubnets, expected);
    expectSnatOn(v, after, records[0]["subnet_id"]);
    const Json tested = Json::parse(readText(config_["test"]["output_test_config"]));
    EXPECT_EQ(tested.size(), static_cast<std::size_t>(row.gateways));
    EXPECT_EQ(marks(vpcJson(v, "memento.json")).size(), static_cast<std::size_t>(row.gateways + 1));

    const std::size_t mark = motoMark();
    const RunResult again = runConfig(yaml);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(snapshot(v), after);
  }
}

// Killed with the second HA creation held at the stand-in: the re-run
// deploys it and ends as an uninterrupted run.
TEST_F(DrommickScenario, KilledDuringAnHaCreationResumesToTheSameEnd) {
  setEipLimit(20);
  const ConfigVpc v = seedNats(3);
  const std::string yaml = writeYaml(v, 2);
  ASSERT_EQ(runConfig(yaml, {"--cmdcnt", "2"}).status, 0);
  controller_->clearRequests();
  const RunResult killed = killWhen(configArgs(yaml), atStandin("create_multicloud_ha_gateway"));
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(gatewaysOf(v), 2u);
  EXPECT_EQ(vpcJson(v, "memento.json").size(), 2u);

  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(changingStandinActions(), ElementsAre("create_multicloud_ha_gateway", "enable_snat"));
  EXPECT_EQ(gatewaysOf(v), 3u);
  EXPECT_THAT(marks(vpcJson(v, "memento.json")), ElementsAre(true, false, false, true));
  expectSnatOn(v, snapshot(v), primarySubnet(v));
}

// Killed with the second HA creation carried out at the stand-in but its
// answer held: the gateway exists, its record was never written. The re-run
// finds it in its subnet, creates no second one, and ends the same way.
TEST_F(DrommickScenario, KilledAfterAnHaCreationTakesTheGatewayOver) {
  setEipLimit(20);
  const ConfigVpc v = seedNats(3);
  const std::string yaml = writeYaml(v, 2);
  ASSERT_EQ(runConfig(yaml, {"--cmdcnt", "2"}).status, 0);
  controller_->clearRequests();
  const RunResult killed =
      killWhen(configArgs(yaml), atStandin("create_multicloud_ha_gateway", true));
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(gatewaysOf(v), 3u);
  EXPECT_EQ(vpcJson(v, "memento.json").size(), 2u);

  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(changingStandinActions(), ElementsAre("enable_snat"));
  EXPECT_EQ(gatewaysOf(v), 3u);
  EXPECT_THAT(marks(vpcJson(v, "memento.json")), ElementsAre(true, false, false, true));
}

// A failed test undoes SNAT, which puts the default routes back on the NAT
// gateways; the spoke gateways stay; status 1; the folder is uploaded.
TEST_F(DrommickScenario, FailedTestUndoesSnatAndKeepsTheVpcRouted) {
  const ConfigVpc v = seedNats(2);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeYaml(v, 0);
  verdict(false);
  const RunResult r = runConfig(yaml);
  EXPECT_EQ(r.status, 1) << r.err;
  // The rollback path logs nothing of its own.
  EXPECT_THAT(logLines(mainLog()), ::testing::Not(::testing::Contains(::testing::HasSubstr("**Error**"))));
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("Traceback")));
  EXPECT_EQ(snapshot(v).routes, before.routes);
  EXPECT_EQ(gatewaysOf(v), 2u);
  EXPECT_EQ(s3Memento(v), folderFiles(v).at("memento.json"));

  verdict(true);
  ASSERT_EQ(runConfig(yaml).status, 0);
  expectSnatOn(v, snapshot(v), primarySubnet(v));
}

// A failed test whose undo of SNAT the controller refuses: the refused undo
// is logged (the failed test, as on every rollback, is not), the SNAT
// record stays (a later run or --revert takes it up), and the mirror still
// gets the folder as it stands.
TEST_F(DrommickScenario, FailedTestWhoseSnatUndoIsRefusedKeepsTheRecordAndMirrorsIt) {
  const ConfigVpc v = seedNats(2);
  const std::string yaml = writeYaml(v, 0);
  verdict(false);
  controller_->refuseNext("disable_snat", "gateway busy");
  const RunResult r = runConfig(yaml);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto lines = logLines(mainLog());
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("EC2 test failure"))));
  EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(::testing::StartsWith("  **Error** "),
                                                          ::testing::HasSubstr("gateway busy"))));
  const Json kept = vpcJson(v, "memento.json");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2]["classname"], "SnatEnableMemento");
  EXPECT_EQ(s3Memento(v), folderFiles(v).at("memento.json"));
}

// A failed test undoes SNAT: each default route goes back onto its NAT
// gateway while SNAT still carries the egress, and SNAT goes off last. A
// refusal of any of those requests stops the undo with SNAT left on and its
// record kept, every table keeping a way out (its route on its NAT gateway
// or still on the spoke gateway); --revert then puts the VPC back.
TEST_F(DrommickScenario, EachRefusalOfTheSnatUndoLeavesSnatOnAndEveryTableRouted) {
  struct Row {
    const char* name;
    // The stand-in's own ReplaceRoutes (SNAT taking the two tables) come
    // first at moto: the undo's moves are the third and fourth.
    int replaceRoute;  // the n-th ReplaceRoute refused; 0: disable_snat refused
    const char* said;
  };
  const Row rows[] = {
      {"first route move", 3, "was not moved to"},
      {"second route move", 4, "was not moved to"},
      {"disable_snat", 0, "gateway busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seedNats(2);
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = writeYaml(v, 0);
    verdict(false);
    if (row.replaceRoute)
      motoControl("POST", "/corvane-hold/refuse?action=ReplaceRoute&nth=" + std::to_string(row.replaceRoute));
    else
      controller_->refuseNext("disable_snat", "gateway busy");
    const RunResult r = runConfig(yaml);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = logLines(mainLog());
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(::testing::StartsWith("  **Error** "),
                                                            ::testing::HasSubstr(row.said))));
    if (row.replaceRoute) {
      EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("; SNAT is left on")));
    }
    const Json kept = vpcJson(v, "memento.json");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2]["classname"], "SnatEnableMemento");
    int primaries = 0;
    for (const auto& [name, gw] : standinGateways())
      if (gw.value("vpc_id", "") == v.vpcId && gw.value("primary_gw_name", name) == gw.value("gw_name", name)) {
        ++primaries;
        EXPECT_EQ(gw.value("enable_nat", ""), "yes") << name;  // SNAT left on
      }
    EXPECT_EQ(primaries, 1);
    const VpcSnapshot after = snapshot(v);
    for (const SeededNat& n : v.nats) {
      const std::string target = after.routes.at(n.routeTable).at("0.0.0.0/0");
      EXPECT_TRUE(target == before.routes.at(n.routeTable).at("0.0.0.0/0") || target.rfind("eni:", 0) == 0)
          << target << " in " << n.routeTable;
    }

    const RunResult reverted = runConfig(yaml, {"--revert"});
    EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
    EXPECT_EQ(snapshot(v).routes, before.routes);
    EXPECT_EQ(vpcJson(v, "memento.json"), Json::array());
  }
}

// A creation that the controller refuses undoes the spoke gateways already
// made: the VPC is as before, memento.json is empty, status 1.
TEST_F(DrommickScenario, RefusedHaCreationUndoesTheGateways) {
  setEipLimit(20);
  const ConfigVpc v = seedNats(3);
  const VpcSnapshot before = snapshot(v);
  controller_->answerNext(200, "application/json",
                          R"({"return": false, "reason": "no capacity", "results": "no capacity"})",
                          1, "create_multicloud_ha_gateway");
  const RunResult r = runConfig(writeYaml(v, 2, false));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_TRUE(standinGateways().empty());
  EXPECT_EQ(vpcJson(v, "memento.json"), Json::array());
}

// --revert puts the VPC back as it was; after --cleanup it is refused.
TEST_F(DrommickScenario, RevertRestoresTheVpcAndIsRefusedAfterCleanup) {
  setEipLimit(20);
  const ConfigVpc v = seedNats(3);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeYaml(v, 2, false);
  ASSERT_EQ(runConfig(yaml).status, 0);
  const RunResult reverted = runConfig(yaml, {"--revert"});
  ASSERT_EQ(reverted.status, 0) << reverted.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_TRUE(standinGateways().empty());
  EXPECT_EQ(vpcJson(v, "memento.json"), Json::array());
  EXPECT_EQ(Json::parse(s3Memento(v)), Json::array());

  ASSERT_EQ(runConfig(yaml).status, 0);
  ASSERT_EQ(runConfig(yaml, {"--cleanup"}).status, 0);
  EXPECT_TRUE(snapshot(v).natGateways.empty());
  const std::size_t mark = motoMark();
  const RunResult refused = runConfig(yaml, {"--revert"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(hasLine(refused.lines, "**Error** cleanup has been done, rollback is not allowed!"))
      << refused.err;
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_EQ(gatewaysOf(v), 3u);
}

// A command 0 damaged after the deployment: the revert reads it to put the
// snapshot routes back when SNAT goes, so it refuses before anything is
// undone, naming the file and the record, and keeps every record. With the
// file mended the revert restores the VPC.
TEST_F(DrommickScenario, RevertRefusesADamagedCommandZeroBeforeSnatGoes) {
  setEipLimit(20);
  const ConfigVpc v = seedNats(2);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = writeYaml(v, 0, false);
  ASSERT_EQ(runConfig(yaml).status, 0);
  const std::string path = vpcFolder(v) + "/history.json";
  const Json good = Json::parse(readText(path));
  const VpcSnapshot deployed = snapshot(v);
  const Json memento = vpcJson(v, "memento.json");
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    std::string said;  // after "command 0 of <path>"
  };
  const Row rows[] = {
      {"records made text", [](Json& h) { h[0]["natgws"] = "nat-1"; },
       " is not a NAT gateway discovery: 'natgws' must be a list"},
      {"records left out", [](Json& h) { h[0].erase("natgws"); },
       " is not a NAT gateway discovery: 'natgws' must be a list"},
      {"a NAT gateway id made a number", [](Json& h) { h[0]["natgws"][1]["nat_gw_id"] = 7; },
       ": record 1 holds a number under 'nat_gw_id' where text belongs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json damaged = good;
    row.edit(damaged);
    std::ofstream(path, std::ios::trunc) << damaged.dump(2) << "\n";
    const std::size_t mark = motoMark();
    const RunResult refused = runConfig(yaml, {"--revert"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_THAT(refused.out + refused.err, HasSubstr("command 0 of " + path + row.said));
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(snapshot(v), deployed);
    EXPECT_EQ(gatewaysOf(v), 2u);
    EXPECT_EQ(vpcJson(v, "memento.json"), memento);
    EXPECT_EQ(Json::parse(readText(path)), damaged);
  }
  std::ofstream(path, std::ios::trunc) << good.dump(2) << "\n";
  const RunResult reverted = runConfig(yaml, {"--revert"});
  ASSERT_EQ(reverted.status, 0) << reverted.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_TRUE(standinGateways().empty());
}

// Too few EIPs for the gateways to deploy: status 1, nothing changed.
TEST_F(DrommickScenario, LowEipLimitStopsBeforeAnyGateway) {
  setEipLimit(3);
  const ConfigVpc v = seedNats(2);
  const VpcSnapshot before = snapshot(v);
  const RunResult r = runConfig(writeYaml(v, 0));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr("\n  **Error** only 1 EIP(s) left, require 2 EIP(s)\n"));
  EXPECT_EQ(snapshot(v), before);
  EXPECT_TRUE(standinGateways().empty());
}

// --cmdcnt 1 deploys the primary only (no SNAT, no test); a full run then
// ends as one uninterrupted run.
TEST_F(DrommickScenario, CountOneThenAFullRun) {
  const ConfigVpc v = seedNats(2);
  const std::string yaml = writeYaml(v, 0);
  const RunResult first = runConfig(yaml, {"--cmdcnt", "1"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(changingStandinActions(), ElementsAre("create_multicloud_primary_gateway"));
  EXPECT_TRUE(readText(config_["test"]["output_test_config"]).empty());
  ASSERT_EQ(runConfig(yaml).status, 0);
  EXPECT_THAT(changingStandinActions(), ElementsAre("create_multicloud_ha_gateway", "enable_snat"));
  EXPECT_THAT(marks(vpcJson(v, "memento.json")), ElementsAre(true, false, true));
  EXPECT_EQ(Json::parse(readText(config_["test"]["output_test_config"])).size(), 2u);
}

// --dry_run sends no changing request and writes no file.
TEST_F(DrommickScenario, DryRunChangesNothing) {
  const ConfigVpc v = seedNats(2);
  const VpcSnapshot before = snapshot(v);
  const std::size_t mark = motoMark();
  const RunResult r = runConfig(writeYaml(v, 0, false), {"--dry_run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(snapshot(v), before);
  // drommick opens no per-VPC log, so not even a corvane.log is written.
  EXPECT_THAT(folderFiles(v), IsEmpty());
  EXPECT_TRUE(s3Objects(s3Prefix(v)).empty());
}

}  // namespace
}  // namespace corvane::scenarios
