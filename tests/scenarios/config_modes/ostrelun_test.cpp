// Mode ostrelun as a whole corvane process against moto and the controller
// stand-in: NAT gateways replaced by spoke gateways on their EIPs, kills and
// re-runs, refused creations, --revert, --cmdcnt, --dry_run, the S3 mirror
// options, and the stops on bad input.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class OstrelunScenario : public ConfigModeScenario {
 protected:
  // A controller that hands out an API token: without one the login logs
  // "  not available!" at ERROR and a finished run ends with status 40.
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken(std::string("api-token"));
  }
  std::string run(const ConfigVpc& v, const std::function<void(Json&)>& edit = nullptr) {
    Json c = vpcConfig("ostrelun", v);
    if (edit) edit(c);
    return writeConfig(c);
  }
  Json memento(const ConfigVpc& v) {
    const std::string text = readText(vpcFolder(v) + "/memento.json");
    return text.empty() ? Json() : Json::parse(text);
  }
  std::vector<std::string> mementoClasses(const ConfigVpc& v) {
    std::vector<std::string> out;
    const Json all = memento(v);
    if (all.is_array())
      for (const Json& m : all) out.push_back(m["classname"]);
    return out;
  }
  Json history(const ConfigVpc& v) { return Json::parse(readText(vpcFolder(v) + "/history.json")); }
  std::string primary(const ConfigVpc& v) const { return "spoke-" + v.vpcId; }

  // The seeded NAT gateways in record order (command 0 of history.json).
  std::vector<SeededNat> inRecordOrder(const ConfigVpc& v) {
    std::vector<SeededNat> out;
    const Json h = history(v);
    for (const Json& r : h[0]["natgws"])
      for (const SeededNat& n : v.nats)
        if (r["nat_gw_id"] == n.id) out.push_back(n);
    return out;
  }

  // The end state of a finished run over the first `replaced` records:
  // their EIPs on spoke gateways in their subnets, their NAT gateways gone,
  // every private default route on the primary (record 0's subnet and
  // EIP), each gateway at its record's size, the mirror up to date.
  void expectReplaced(const ConfigVpc& v, std::size_t replaced) {
    const std::vector<SeededNat> nats = inRecordOrder(v);
    ASSERT_EQ(nats.size(), v.nats.size());
    const VpcSnapshot s = snapshot(v);
    EXPECT_EQ(s.natGateways.size(), v.nats.size() - replaced);
    for (std::size_t i = 0; i < nats.size(); ++i) {
      const SeededNat& n = nats[i];
      EXPECT_EQ(s.eips.at(n.publicIp), std::string(i < replaced ? "eni:" : "nat:") + n.subnet) << i;
      EXPECT_EQ(s.routes.at(n.routeTable).at("0.0.0.0/0"), "eni:" + nats[0].subnet + "/" + nats[0].publicIp)
          << n.routeTable;
    }
    const auto gateways = standinGateways();
    EXPECT_EQ(gateways.size(), replaced);
    std::map<std::string, std::string> sizeByCidr;
    const Json h = history(v);
    for (const Json& r : h[0]["natgws"])
      if (r["size"].is_string()) sizeByCidr[r["subnet_cidr"]] = r["size"];
    for (const auto& [name, gw] : gateways) {
      EXPECT_EQ(gw["vpc_size"], sizeByCidr[gw["gw_subnet_cidr"]]) << name;
      EXPECT_TRUE(name == primary(v) || gw["primary_gw_name"] == primary(v)) << name;
    }
    EXPECT_EQ(s3Objects(s3Prefix(v) + "/memento.json").begin()->second, readText(vpcFolder(v) + "/memento.json"));
  }
};

// Sizing order (ascending traffic) decides which NAT gateway the primary
// replaces: the seed lists them busiest first.
const std::vector<double> kTraffic = {900e6, 600e6, 300e6, 1e6};

TEST_F(OstrelunScenario, ReplacesTwoThreeOrFourNatGatewaysByHsMode) {
  struct Row {
    int nats, hsMode;
    std::size_t replaced, mementos;  // 6 + 2 per further record replaced (+ 1 resize when sizes differ)
  };
  for (const Row row : {Row{2, 0, 2, 8}, Row{3, 1, 2, 9}, Row{4, 2, 4, 13}}) {
    SCOPED_TRACE("nats " + std::to_string(row.nats) + ", hs_mode " + std::to_string(row.hsMode));
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(row.nats, std::vector<double>(kTraffic.end() - row.nats, kTraffic.end())));
    const RunResult r = runConfig(run(v, [&](Json& c) { c["hs_mode"] = row.hsMode; }));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Records in ascending order of the traffic to size for.
    const Json h = history(v);
    for (std::size_t i = 1; i < h[0]["natgws"].size(); ++i)
      EXPECT_LE(h[0]["natgws"][i - 1]["bps"].get<double>(), h[0]["natgws"][i]["bps"].get<double>());
    expectReplaced(v, row.replaced);
    EXPECT_EQ(mementoClasses(v).size(), row.mementos);
  }
}

// Killed at three points, a re-run ends as an uninterrupted run.
TEST_F(OstrelunScenario, KilledRunsFinishOnTheNextRun) {
  struct Row {
    const char* name;
    std::function<std::function<bool()>()> trigger;
    std::size_t storedAtKill;
  };
  const std::vector<Row> rows = {
      {"after record 0's DeleteNatGateway", [this] { return atMoto("DeleteNatGateway", 1, true); }, 2},
      {"record 1's HA creation made, answer held", [this] { return atStandin("create_multicloud_ha_gateway"); }, 7},
      {"after enable_snat", [this] { return atStandin("enable_snat"); }, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    ConfigVpc v = seed(natsInOwnAzs(3, {300e6, 600e6, 1e6}));
    const std::string yaml = run(v);
    const RunResult killed = killWhen(configArgs(yaml), row.trigger());
    EXPECT_EQ(killed.status, -1) << killed.out << killed.err;
    EXPECT_EQ(mementoClasses(v).size(), row.storedAtKill);
    controller_->clearRequests();
    const RunResult again = runConfig(yaml);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    if (row.storedAtKill > 2) {
      EXPECT_THAT(changingStandinActions(), Not(Contains("create_multicloud_primary_gateway")))
          << "the primary was made by the killed run";
    }
    expectReplaced(v, 3);
    EXPECT_EQ(mementoClasses(v).size(), 11u);
  }
}

// A creation that the controller refuses, answers without results, or
// drops ends the run with status 1 and a line naming the action, the gateway
// and the reason; its group is undone, and the next run finishes.
TEST_F(OstrelunScenario, RefusedCreationUndoesItsGroupAndTheNextRunFinishes) {
  struct Row {
    const char* name;
    std::function<void()> inject;
    std::string line;  // in the main log; "<primary>" and "<port>" filled in
    bool primary;      // the first group is undone: the VPC as before, no record
  };
  const std::string primaryAction = "create_multicloud_primary_gateway";
  const std::vector<Row> rows = {
      {"primary refused", [&] { controller_->refuseNext(primaryAction, "no capacity"); },
       "  **Error** the controller refused create_multicloud_primary_gateway for spoke gateway <primary>: no capacity",
       true},
      {"HA refused", [&] { controller_->refuseNext("create_multicloud_ha_gateway", "no capacity"); },
       "  **Error** the controller refused create_multicloud_ha_gateway for spoke gateway <primary>: no capacity",
       false},
      {"primary answered HTTP 500 without results",
       [&] {
         controller_->answerNext(500, "application/json", R"({"return": false, "reason": "internal error"})", 1,
                                 primaryAction);
       },
       "  **Error** the controller refused create_multicloud_primary_gateway for spoke gateway <primary>: internal "
       "error",
       true},
      {"primary answered with an error page", [&] { controller_->answerNextWith500(1, primaryAction); },
       "  **Error** create_multicloud_primary_gateway for spoke gateway <primary>: The controller's reply (HTTP "
       "status 500) is not JSON",
       true},
      {"primary's connection dropped", [&] { controller_->dropNextConnections(1, primaryAction); },
       "  **Error** create_multicloud_primary_gateway for spoke gateway <primary> got no answer from the "
       "controller: POST https://127.0.0.1:<port>/v2/api: connection failed (Empty reply from server)",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = run(v);
    row.inject();
    const RunResult r = runConfig(yaml);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string line = row.line;
    if (const auto at = line.find("<primary>"); at != std::string::npos) line.replace(at, 9, primary(v));
    if (const auto at = line.find("<port>"); at != std::string::npos)
      line.replace(at, 6, std::to_string(controller_->port()));
    EXPECT_THAT(logLines(mainLog()), Contains(line));
    if (row.primary) {
      EXPECT_EQ(snapshot(v), before);
      EXPECT_THAT(mementoClasses(v), IsEmpty());
    } else {
      EXPECT_EQ(mementoClasses(v).size(), 6u) << "record 0's group stays";
      const SeededNat record1 = inRecordOrder(v)[1];
      EXPECT_EQ(snapshot(v).eips.at(record1.publicIp), "nat:" + record1.subnet);
    }
    EXPECT_EQ(s3Objects(s3Prefix(v) + "/memento.json").begin()->second, readText(vpcFolder(v) + "/memento.json"));
    const RunResult again = runConfig(yaml);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    expectReplaced(v, 2);
  }
}

TEST_F(OstrelunScenario, RevertAfterFullAndPartialRuns) {
  for (const std::vector<std::string>& first : {std::vector<std::string>{}, std::vector<std::string>{"--cmdcnt", "1"}}) {
    SCOPED_TRACE(first.empty() ? "full" : "--cmdcnt 1");
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(3, {300e6, 600e6, 1e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = run(v, [](Json& c) { c["test"]["enable_test"] = true; });
    ASSERT_EQ(runConfig(yaml, first).status, 0);
    const std::string historyText = readText(vpcFolder(v) + "/history.json");
    const RunResult r = runConfig(yaml, {"--revert"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_THAT(standinGateways(), IsEmpty());
    EXPECT_EQ(memento(v), Json::array());
    EXPECT_EQ(Json::parse(s3Objects(s3Prefix(v) + "/memento.json").begin()->second), Json::array());
    EXPECT_EQ(readText(vpcFolder(v) + "/history.json"), historyText);
  }
}

TEST_F(OstrelunScenario, CommandCountThenFullRunAndDryRun) {
  ConfigVpc v = seed(natsInOwnAzs(3, {300e6, 600e6, 1e6}));
  const std::string yaml = run(v);
  const VpcSnapshot before = snapshot(v);

  // --dry_run: nothing changes, nothing is written but the per-VPC log.
  std::size_t mark = motoMark();
  RunResult r = runConfig(yaml, {"--dry_run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(snapshot(v), before);
  std::vector<std::string> files;
  for (const auto& [path, bytes] : folderFiles(v)) files.push_back(path);
  EXPECT_THAT(files, ElementsAre("corvane.log"));
  EXPECT_THAT(s3Objects(), IsEmpty());

  r = runConfig(yaml, {"--cmdcnt", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(mementoClasses(v), (std::vector<std::string>{"SnapshotRTMemento", "NatGwTrafficMemento",
                                                         "NatGwDeleteMemento", "HsSpokeCreateMemento",
                                                         "SnapshotRTMemento", "SnatEnableMemento"}));
  EXPECT_EQ(snapshot(v).natGateways.size(), 2u);
  r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectReplaced(v, 3);
}

TEST_F(OstrelunScenario, MirrorOptions) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
  const std::string yaml = run(v);
  ASSERT_EQ(runConfig(yaml).status, 0);

  // --s3_download_only brings a deleted folder back, byte for byte.
  const auto mirror = s3Objects(s3Prefix(v) + "/");
  fs::remove_all(vpcFolder(v));
  RunResult r = runConfig(yaml, {"--s3_download_only"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& [key, bytes] : mirror) {
    const std::string rel = key.substr(s3Prefix(v).size() + 1);
    if (rel == "corvane.log") continue;  // appended to by this run
    EXPECT_EQ(readText(vpcFolder(v) + "/" + rel), bytes) << rel;
  }

  // --clear_s3 then a run that has nothing left to do: the mirror written anew.
  r = runConfig(yaml, {"--clear_s3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(s3Objects(s3Prefix(v) + "/memento.json").begin()->second, readText(vpcFolder(v) + "/memento.json"));

  // --clear_s3 with --revert: the revert works from the local folder.
  r = runConfig(yaml, {"--clear_s3", "--revert"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Json::parse(s3Objects(s3Prefix(v) + "/memento.json").begin()->second), Json::array());
  EXPECT_EQ(snapshot(v).natGateways.size(), 2u);
}

// A dry-run revert downloads nothing, so it reads only the local folder: on
// a machine without the records it restores nothing and lists every object
// of the mirror the upload would remove (none is removed); with the folder
// copied down first it shows the revert's steps. Nothing changes either way.
TEST_F(OstrelunScenario, DryRevertReadsOnlyTheLocalFolder) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
  const std::string yaml = run(v);
  ASSERT_EQ(runConfig(yaml).status, 0);
  const VpcSnapshot migrated = snapshot(v);
  const auto mirror = s3Objects(s3Prefix(v) + "/");
  const std::string spokeDeletion = "- Delete HS spoke gateway " + primary(v) + "-hagw";
  // The main log's lines of the next run.
  const auto linesOfTheRun = [this](std::size_t from) {
    std::vector<std::string> all = logLines(mainLog());
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(from));
    return all;
  };
  fs::remove_all(vpcFolder(v));  // another machine

  std::size_t mark = motoMark();
  std::size_t logged = logLines(mainLog()).size();
  RunResult r = runConfig(yaml, {"--revert", "--dry_run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = linesOfTheRun(logged);
  EXPECT_THAT(lines, Contains("  memento.json not found in " + vpcFolder(v)));
  EXPECT_THAT(lines, Not(Contains(spokeDeletion)));
  EXPECT_THAT(lines, Contains("- Remove from S3:"));
  EXPECT_THAT(lines, Contains("  delete " + s3Prefix(v) + "/memento.json"));
  std::vector<std::string> files;
  for (const auto& [path, bytes] : folderFiles(v)) files.push_back(path);
  EXPECT_THAT(files, ElementsAre("corvane.log"));
  EXPECT_EQ(s3Objects(s3Prefix(v) + "/"), mirror);
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());

  ASSERT_EQ(runConfig(yaml, {"--s3_download_only"}).status, 0);
  mark = motoMark();
  logged = logLines(mainLog()).size();
  r = runConfig(yaml, {"--revert", "--dry_run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  lines = linesOfTheRun(logged);
  EXPECT_THAT(lines, Contains(spokeDeletion));
  EXPECT_THAT(lines, Not(Contains("- Remove from S3:")));
  EXPECT_EQ(s3Objects(s3Prefix(v) + "/"), mirror);
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(changingStandinActions(), Not(Contains(::testing::HasSubstr("delete"))));
  EXPECT_EQ(snapshot(v), migrated);
}

TEST_F(OstrelunScenario, BadInputStopsWithItsLine) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    std::function<void(const ConfigVpc&)> prepare;
    int nats;
    std::string line;  // in the main log, or on standard output ("stdout:")
    std::size_t keptRecords = 0;  // memento records that stay (else the VPC is as before)
  };
  const std::vector<Row> rows = {
      {"no spoke_gw_tag key", [](Json& c) { c["vpc"].erase("spoke_gw_tag"); }, nullptr, 2,
       "stderr:KeyError: the configuration has no setting 'spoke_gw_tag'\n"},
      {"odd tag list", [](Json& c) { c["vpc"]["spoke_gw_tag"] = "env,prod,team"; }, nullptr, 2,
       "spoke_gw_tag: env,prod,team mismatched"},
      {"unset password", nullptr, nullptr, 2, "**Error** environment variable CONTROLLER_PASSWORD is not set"},
      {"one NAT gateway", nullptr, nullptr, 1, "stdout:**Error** ostrelun requires two Natgw, only 1 is found"},
      {"non-default route to a NAT gateway", nullptr,
       [this](const ConfigVpc& v) { addNatRoute(v, v.nats[0].routeTable, "172.16.0.0/12", 0); }, 2,
       // SNAT takes only the default routes, and every NAT gateway is
       // deleted: decided before the first change (the route tables are
       // not even tagged), rather than at the deletion of record 1's NAT
       // gateway with record 0 replaced.
       "  **Error** route 172.16.0.0/12 to <nat 0> in <table 0> cannot be carried: single-IP SNAT takes over "
       "only 0.0.0.0/0, and the run deletes <nat 0>; nothing was changed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(row.nats, std::vector<double>(kTraffic.end() - row.nats, kTraffic.end())));
    if (row.prepare) row.prepare(v);
    if (std::string(row.name) == "unset password") envOverrides_[kPasswordEnv] = std::nullopt;
    const VpcSnapshot before = snapshot(v);
    const RunResult r = runConfig(run(v, row.edit));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (row.line.rfind("stdout:", 0) == 0) {
      EXPECT_THAT(r.lines, Contains(row.line.substr(7)));
    } else if (row.line.rfind("stderr:", 0) == 0) {
      EXPECT_THAT(r.err, ::testing::EndsWith(row.line.substr(7)));
    } else {
      std::string line = row.line;
      for (auto at = line.find("<nat 0>"); at != std::string::npos; at = line.find("<nat 0>")) line.replace(at, 7, v.nats[0].id);
      if (const auto at = line.find("<table 0>"); at != std::string::npos) line.replace(at, 9, v.nats[0].routeTable);
      const auto lines = logLines(mainLog());
      std::string errors;
      for (const auto& l : lines)
        if (l.find("**Error**") != std::string::npos) errors += l + "\n";
      EXPECT_THAT(lines, Contains(line)) << errors;
    }
    EXPECT_EQ(mementoClasses(v).size(), row.keptRecords);
    if (row.keptRecords == 0) {
      EXPECT_EQ(snapshot(v), before);
    } else {
      EXPECT_THAT(changingStandinActions(), Not(Contains("delete_multicloud_gateway")));
      EXPECT_EQ(standinGateways().count(primary(v)), 1u);
      const SeededNat record1 = inRecordOrder(v)[1];
      EXPECT_EQ(snapshot(v).eips.at(record1.publicIp), "nat:" + record1.subnet);
    }
  }
}

// A run that resumes after a run stopped by the command count: a route SNAT
// does not take, added to record 1's NAT gateway since, stops it before its
// first change; once the route is gone, the failure of record 1's first
// step (its NAT gateway's deletion, refused by EC2) keeps record 0's group,
// completed by the earlier run; the next run finishes.
TEST_F(OstrelunScenario, FailedFirstStepOfARecordKeepsTheRecordCompletedBefore) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
  const std::string yaml = run(v);
  ASSERT_EQ(runConfig(yaml, {"--cmdcnt", "1"}).status, 0);
  const std::vector<std::string> completed = mementoClasses(v);
  ASSERT_EQ(completed.size(), 6u);
  const SeededNat record1 = inRecordOrder(v)[1];
  const int nat1 = record1.id == v.nats[0].id ? 0 : 1;
  addNatRoute(v, record1.routeTable, "172.16.0.0/12", nat1);
  const VpcSnapshot routed = snapshot(v);

  controller_->clearRequests();
  std::size_t mark = motoMark();
  const RunResult r = runConfig(yaml);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("  **Error** route 172.16.0.0/12 to " + record1.id + " in " +
                                          record1.routeTable + " cannot be carried: single-IP SNAT takes over "
                                          "only 0.0.0.0/0, and the run deletes " + record1.id +
                                          "; nothing was changed\n"));
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(mementoClasses(v), completed);
  EXPECT_EQ(snapshot(v), routed);

  ec2Call(v, "DeleteRoute", {{"RouteTableId", record1.routeTable}, {"DestinationCidrBlock", "172.16.0.0/12"}});
  const VpcSnapshot stopped = snapshot(v);
  refuseAtMoto("DeleteNatGateway");
  controller_->clearRequests();
  const RunResult refused = runConfig(yaml);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.err, ::testing::HasSubstr("UnauthorizedOperation"));
  EXPECT_THAT(changingStandinActions(), IsEmpty());
  EXPECT_EQ(mementoClasses(v), completed);
  EXPECT_EQ(snapshot(v), stopped);

  const RunResult again = runConfig(yaml);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  expectReplaced(v, 2);
}

// A re-run of a finished run skips every step: it sizes no gateway, so it
// logs no size choice (hs_mode 0 leaves record 2 unsized by the discovery).
TEST_F(OstrelunScenario, ARerunSizesNoSkippedGateway) {
  const ConfigVpc v = seed(natsInOwnAzs(3, {300e6, 600e6, 1e6}));
  const std::string yaml = run(v, [](Json& c) { c["hs_mode"] = 0; });
  ASSERT_EQ(runConfig(yaml).status, 0);
  auto sizeLines = [this] {
    std::size_t n = 0;
    for (const std::string& l : logLines(mainLog())) n += l.find("  use ") != std::string::npos ? 1 : 0;
    return n;
  };
  const std::size_t afterFirst = sizeLines();
  EXPECT_GT(afterFirst, 0u) << "the first run chooses record 2's size";
  const RunResult again = runConfig(yaml);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(sizeLines(), afterFirst);
}

}  // namespace
}  // namespace corvane::scenarios

namespace corvane::scenarios {
namespace {

// NAT gateways that carry no route: the snapshot steps find no table; the
// folders hold no file, so nothing of them reaches the mirror. No route goes
// through the spoke gateway either, so a revert from the mirror alone (the
// local folder gone) has nothing to put back and brings the VPC back as it
// was.
TEST_F(OstrelunScenario, NatGatewaysCarryingNoRouteRevertFromTheMirror) {
  VpcSeed plan = natsInOwnAzs(2, {600e6, 1e6});
  for (NatSeed& n : plan.nats) n.defaultRoute = false;
  const ConfigVpc v = seed(plan);
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = run(v);
  const RunResult forward = runConfig(yaml);
  ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
  EXPECT_THAT(s3Objects(s3Prefix(v) + "/rt/"), IsEmpty());
  std::size_t snapshots = 0;
  for (const Json& record : memento(v)) {
    if (record["classname"] != "SnapshotRTMemento") continue;
    ++snapshots;
    EXPECT_FALSE(record["attributes"].contains("route_tables")) << record.dump();
  }
  EXPECT_EQ(snapshots, 2u);
  fs::remove_all(vpcFolder(v));

  const RunResult r = runConfig(yaml, {"--revert"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_THAT(standinGateways(), IsEmpty());
  EXPECT_EQ(memento(v), Json::array());
  EXPECT_FALSE(fs::exists(vpcFolder(v) + "/rt/s1"));
  EXPECT_FALSE(fs::exists(vpcFolder(v) + "/rt/s2"));
}

// A revert killed around the undo of the s2 snapshot (record 4: s1,
// traffic move, deletion, primary, s2, ...), then a second --revert: the
// VPC as at the start, nothing left. The kill between the folder's set-aside
// and the save of memento.json has no request to hold: it is made from the
// state a kill one record later leaves, with records 3 and 4 put back, the
// folder set aside and no copy of it in S3. Without the set-aside the
// snapshot is gone, but so is every route through the spoke gateway: the
// second revert has nothing to put back from it and finishes.
TEST_F(OstrelunScenario, RevertKilledAroundTheSnapshotUndoFinishesOnTheNextRevert) {
  struct Row {
    const char* name;
    std::function<std::function<bool()>()> trigger;
    bool rewind;      // put records 3 and 4 back, the s2 folder not in place
    bool setAside;    // with rewind: the folder as rt/s2.undone
    bool mirrorHoldsS2 = false;  // killed after the removal of rt/s2, before an upload
  };
  const std::vector<Row> rows = {
      {"disable_snat carried out, answer held", [this] { return atStandin("disable_snat", true); }, false, false},
      {"record 0's NAT gateway about to be made again, s2 undone",
       [this] { return atMoto("CreateNatGateway", 2); }, false, false, true},
      {"after the set-aside, before the save", [this] { return atMoto("CreateNatGateway", 2); }, true, true},
      // The routes of s2 were back before the kill: the next revert reads
      // the live routes, finds none on a gateway it removes, and needs no
      // snapshot to finish.
      {"snapshot lost once its routes were back", [this] { return atMoto("CreateNatGateway", 2); }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = run(v);
    ASSERT_EQ(runConfig(yaml).status, 0);
    const Json recorded = memento(v);
    ASSERT_GE(recorded.size(), 6u);
    ASSERT_EQ(recorded[4]["classname"], "SnapshotRTMemento");
    const std::string s2 = vpcFolder(v) + "/rt/s2";
    const std::string copy = dir_ + "/s2-copy";
    fs::copy(s2, copy, fs::copy_options::recursive);

    const RunResult killed = killWhen(configArgs(yaml, {"--revert"}), row.trigger());
    EXPECT_EQ(killed.status, -1) << killed.out << killed.err;
    if (row.rewind) {
      ASSERT_EQ(memento(v).size(), 3u);
      Json m = Json::array();
      for (std::size_t i = 0; i < 5; ++i) m.push_back(recorded[i]);
      std::ofstream(vpcFolder(v) + "/memento.json", std::ios::trunc) << m.dump(2);
      fs::remove_all(s2);
      if (row.setAside) fs::copy(copy, s2 + ".undone", fs::copy_options::recursive);
      auto s3 = session(kMainAccount)->s3Client(kMainRegion);
      for (const auto& [key, bytes] : s3Objects(s3Prefix(v) + "/rt/s2/")) s3->deleteObject(kBucket, key);
    }

    const RunResult again = runConfig(yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_THAT(standinGateways(), IsEmpty());
    EXPECT_EQ(memento(v), Json::array());
    // (Killed after the undo of s2 but before any upload, the mirror still
    // holds rt/s2/, which the second revert's download brings back unread:
    // its record is gone.)
    if (!row.mirrorHoldsS2) { EXPECT_FALSE(fs::exists(s2)); }
    EXPECT_FALSE(fs::exists(s2 + ".undone"));
  }
}

}  // namespace
}  // namespace corvane::scenarios
