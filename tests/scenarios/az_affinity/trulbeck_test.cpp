// Whole `corvane --yaml_file` runs of mode trulbeck after brisolde on the
// AZ-affinity fixture (moto through the project's wrapper, the controller
// stand-in acting in it): the replacement, a kill and its re-run, failures
// that undo one group or none, revert in both orders, clean-up, dry run and
// the command count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "scenarios/az_affinity/az_affinity_support.hpp"

namespace corvane::scenarios {
namespace {

using Names = std::vector<std::string>;

const Names kFullRun = {"SnapshotRTOnlyMemento*", "NatGwTrafficMemento",   "NatGwDeleteV2Memento",
                        "HsSpokeCreateMemento",   "SnapshotRTMemento",     "SnatEnableMemento",
                        "NatGwDeleteV2Memento*",  "HsSpokeCreateMemento",  "NatGwDeleteV2Memento*",
                        "HsSpokeCreateMemento",   "ResizeSpokeGatewayMemento"};

Names firstOf(const Names& names, std::size_t n) { return Names(names.begin(), names.begin() + n); }

// The records of a complete run over `list`: the resize only when record 0's
// size differs from its initial size.
Names fullRunOf(const Json& list) {
  return list[0]["size"] == list[0]["initial_size"] ? firstOf(kFullRun, 10) : kFullRun;
}

class TrulbeckRun : public AzAffinityScenario {
 protected:
  void SetUp() override {
    AzAffinityScenario::SetUp();
    // A controller that hands out API tokens: the login goes through its
    // version-2 API without an ERROR line for the missing token.
    controller_->setApiToken("api-token-1");
  }

  // The fixture prepared by brisolde.
  AzFixture prepared(const AzFixtureOptions& options = {}, const std::vector<std::string>& brisoldeArgs = {}) {
    AzFixture f = seedAzFixture(options);
    brisoldeYaml_ = writeBrisoldeConfig(f);
    const RunResult r = runConfig(brisoldeYaml_, brisoldeArgs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    trulbeckYaml_ = writeConfig(vpcConfig("trulbeck", f.vpc), "trulbeck.yaml");
    return f;
  }

  Names mementoNames(const AzFixture& f) const {
    Names names;
    const Json m = folderJson(f, "memento.json");
    if (!m.is_array()) return names;
    for (const Json& r : m) names.push_back(r["classname"].get<std::string>() + (r["CmdBegin"] == true ? "*" : ""));
    return names;
  }

  Json mirroredMementos(const AzFixture& f) {
    const auto objects = s3Objects(s3Prefix(f.vpc) + "/memento.json");
    if (objects.empty()) return nullptr;
    return Json::parse(objects.begin()->second);
  }

  // Everything the run said: standard output, standard error and the
  // per-VPC log.
  std::string said(const RunResult& r, const AzFixture& f) const {
    return r.out + r.err + readText(vpcFolder(f.vpc) + "/corvane.log");
  }

  // The subnet whose spoke gateway takes a record's EIP.
  static std::string spokeSubnetOf(const Json& rec) {
    return rec["target_spoke"].is_null() ? rec["subnet_id"].get<std::string>()
                                         : rec["target_spoke"]["subnet_id"].get<std::string>();
  }

  // The end state of a complete run: no NAT gateway left, every record's EIP
  // on a spoke gateway's interface in its subnet, one gateway per record,
  // the full set of records.
  void expectReplaced(const AzFixture& f, const Json& list) {
    const VpcSnapshot s = snapshot(f.vpc);
    EXPECT_TRUE(s.natGateways.empty()) << s.toJson().dump(1);
    for (const Json& rec : list)
      EXPECT_EQ(s.eips.at(rec["eip"].get<std::string>()), "eni:" + spokeSubnetOf(rec)) << rec.dump();
    EXPECT_EQ(standinGateways().size(), list.size());
    EXPECT_EQ(mementoNames(f), fullRunOf(list));
    EXPECT_EQ(mirroredMementos(f), folderJson(f, "memento.json"));
  }

  std::size_t standinCount(const std::string& action) const {
    std::size_t n = 0;
    for (const auto& r : controller_->requests()) n += r.action() == action;
    return n;
  }

  std::string brisoldeYaml_, trulbeckYaml_;
};

TEST_F(TrulbeckRun, ReplacesTheListBrisoldeRecorded) {
  const AzFixture f = prepared();
  const Json list = azAffinityList(f);
  ASSERT_EQ(list.size(), 3u) << list.dump(1);
  ASSERT_FALSE(list[2]["target_spoke"].is_null()) << "Y paired with a virtual NAT gateway in AZ c";

  const RunResult r = runConfig(trulbeckYaml_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectReplaced(f, list);
  // Y's EIP is on the HA gateway in AZ c's public subnet.
  EXPECT_EQ(spokeSubnetOf(list[2]), f.publicSubnetC);
}

// A re-run of brisolde once trulbeck has put a configured EIP on a spoke
// gateway: the list is recorded, so the EIP check is not reached.
TEST_F(TrulbeckRun, BrisoldeRerunAfterTrulbeckAcceptsTheEipsNowOnSpokes) {
  AzFixtureOptions options;
  options.withY = false;  // AZ c gets a virtual NAT gateway on the configured EIP
  const AzFixture f = prepared(options);
  const Json list = azAffinityList(f);
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(list[2]["eip"], f.configuredEips.at(0));
  ASSERT_EQ(runConfig(trulbeckYaml_).status, 0);
  EXPECT_EQ(snapshot(f.vpc).eips.at(f.configuredEips[0]), "eni:" + f.publicSubnetC);

  const std::size_t mark = motoMark();
  const RunResult again = runConfig(brisoldeYaml_);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(changingMotoActionsSince(mark), Names{});
}

// Killed during record 1's HA creation, before its record was written:
// while the request was held (nothing created), and once the stand-in had
// created the gateway but not yet answered. The re-run creates the gateway
// in the first case and takes the listed one in the second, never asking
// for a second gateway, and ends as an uninterrupted run.
TEST_F(TrulbeckRun, KilledDuringAnHaCreationARerunFinishesWithoutDuplicates) {
  const struct {
    const char* name;
    bool created;
  } cases[] = {{"request held", false}, {"answer held", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const AzFixture f = prepared();
    const Json list = azAffinityList(f);
    const std::string action = "create_multicloud_ha_gateway";
    if (c.created)
      controller_->holdAnswerNext(action);
    else
      controller_->holdNext(action);
    const RunResult killed = killWhen(configArgs(trulbeckYaml_), [this] {
      return controller_->waitUntilHeld(1, std::chrono::seconds(60));
    });
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(mementoNames(f), firstOf(kFullRun, 7));
    EXPECT_EQ(standinGateways().size(), c.created ? 2u : 1u);

    const RunResult r = runConfig(trulbeckYaml_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string taken = " already in " + list[1]["subnet_cidr"].get<std::string>();
    EXPECT_EQ(said(r, f).find(taken) != std::string::npos, c.created) << r.out << r.err;
    expectReplaced(f, list);
    // Record 1's request of the killed run, then record 1's again only when
    // nothing was created, then record 2's.
    EXPECT_EQ(standinCount(action), c.created ? 2u : 3u);
    EXPECT_EQ(standinCount("create_multicloud_primary_gateway"), 1u);
  }
}

// Killed right after each NAT gateway deletion and each gateway creation,
// before the step was recorded, then reverted at once: the revert takes up
// what the run did without a record and ends as before the run.
TEST_F(TrulbeckRun, KilledAfterEachDeletionAndCreationTheRevertFinishes) {
  const std::vector<KillAfter> rows = {{"record 0's DeleteNatGateway", false, "DeleteNatGateway", 1},
                                       {"the primary's creation", true, "create_multicloud_primary_gateway", 1},
                                       {"record 1's DeleteNatGateway", false, "DeleteNatGateway", 2},
                                       {"record 1's HA creation", true, "create_multicloud_ha_gateway", 1},
                                       {"record 2's DeleteNatGateway", false, "DeleteNatGateway", 3},
                                       {"record 2's HA creation", true, "create_multicloud_ha_gateway", 2}};
  for (const KillAfter& row : rows) {
    TearDown();
    SetUp();
    const AzFixture f = prepared();
    ASSERT_EQ(azAffinityList(f).size(), 3u);
    expectKilledRunReverted(f.vpc, trulbeckYaml_, row);
  }
}

// Record 2's HA gateway refused: record 2's group is undone (its NAT
// gateway back on its EIP), the groups before stay, the mirror holds the
// shortened history, status 1.
TEST_F(TrulbeckRun, RefusedHaOfRecordTwoUndoesThatGroupOnly) {
  const AzFixture f = prepared();
  const Json list = azAffinityList(f);
  ASSERT_EQ(runConfig(trulbeckYaml_, {"--cmdcnt", "2"}).status, 0);
  controller_->answerNext(200, "application/json",
                          R"({"return": false, "reason": "no capacity", "results": "no capacity"})", 1,
                          "create_multicloud_ha_gateway");
  const RunResult r = runConfig(trulbeckYaml_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;

  EXPECT_EQ(mementoNames(f), firstOf(kFullRun, 8));
  EXPECT_EQ(mirroredMementos(f), folderJson(f, "memento.json"));
  const VpcSnapshot s = snapshot(f.vpc);
  const std::string y = list[2]["subnet_id"].get<std::string>() + " " + list[2]["eip"].get<std::string>();
  EXPECT_EQ(s.natGateways, (std::multiset<std::string>{y + " available"}));
  EXPECT_EQ(s.eips.at(list[1]["eip"].get<std::string>()), "eni:" + spokeSubnetOf(list[1]));
  EXPECT_EQ(standinGateways().size(), 2u);
}

// A route to record 1's NAT gateway added during the run (while SNAT is
// turned on, after the check before the first step): record 1's removal is
// refused before anything is deleted, record 0's group stays, nothing is
// undone.
TEST_F(TrulbeckRun, RouteAddedDuringTheRunRefusesItsNatGatewaysRemovalAndUndoesNothing) {
  const AzFixture f = prepared();
  const Json list = azAffinityList(f);
  const std::string nat1 = list[1]["nat_gw_id"];
  int index = -1;
  for (std::size_t i = 0; i < f.vpc.nats.size(); ++i)
    if (f.vpc.nats[i].id == nat1) index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  const auto enable = controller_->action("v2", "enable_snat");
  controller_->setAction("v2", "enable_snat", [&, enable](Json& state, const fakes::RecordedRequest& request) {
    addNatRoute(f.vpc, f.vpc.publicRouteTable, "172.16.0.0/12", index);
    return enable(state, request);
  });

  const RunResult r = runConfig(trulbeckYaml_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(said(r, f).find("  **Error** NAT gateway " + nat1 + " still carries routes in " + f.vpc.publicRouteTable),
            std::string::npos)
      << r.err;
  EXPECT_EQ(mementoNames(f), firstOf(kFullRun, 6));
  const VpcSnapshot s = snapshot(f.vpc);
  EXPECT_EQ(s.natGateways.count(list[1]["subnet_id"].get<std::string>() + " " + list[1]["eip"].get<std::string>() +
                                " available"),
            1u);
  EXPECT_EQ(standinGateways().size(), 1u);
}

// The routes of a VPC picture that are blackholes: "<table> <destination>".
std::set<std::string> blackholes(const VpcSnapshot& s) {
  std::set<std::string> out;
  for (const auto& [table, routes] : s.routes)
    for (const auto& [dest, target] : routes)
      if (target.find("(blackhole)") != std::string::npos) out.insert(table + " " + dest);
  return out;
}

// On its own trulbeck discovers X, Y and Z and would delete them all: X's
// 10.50.0.0/16, which SNAT does not take, stops it before it tags a table.
// Nothing but reads reaches moto or the stand-in, nothing is written, and
// the revert ends 0 with the VPC as before.
TEST_F(TrulbeckRun, OnItsOwnARouteSnatDoesNotTakeStopsItBeforeItTagsATable) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  trulbeckYaml_ = writeConfig(vpcConfig("trulbeck", f.vpc), "trulbeck.yaml");

  const std::size_t mark = motoMark();
  const RunResult r = runConfig(trulbeckYaml_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(said(r, f).find("  **Error** route 10.50.0.0/16 to " + f.x + " in " + f.xTable +
                            " cannot be carried: single-IP SNAT takes over only 0.0.0.0/0, and the run deletes " +
                            f.x + "; nothing was changed"),
            std::string::npos)
      << said(r, f);
  EXPECT_EQ(changingMotoActionsSince(mark), Names{});
  EXPECT_EQ(changingStandinActions(), Names{});
  EXPECT_TRUE(azAffinityList(f).is_null());
  EXPECT_EQ(snapshot(f.vpc), before);

  const RunResult reverted = runConfig(trulbeckYaml_, {"--revert"});
  EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(standinGateways().empty());
}

// After brisolde, a route SNAT would not carry stops trulbeck before its
// first change: a blackhole default route in a table of its own (there
// before brisolde, which leaves it alone), or a 10.50.0.0/16 to a listed NAT
// gateway added again after brisolde took it away. trulbeck's revert, then
// brisolde's, end 0 and give the VPC back as before; the blackhole is never
// made live.
TEST_F(TrulbeckRun, AfterBrisoldeARouteSnatCannotCarryStopsItBeforeItsFirstChange) {
  struct Row {
    const char* shape;
    bool beforeBrisolde;
  };
  for (const Row& row : {Row{"blackhole default", true}, Row{"10.50.0.0/16", false}}) {
    SCOPED_TRACE(row.shape);
    TearDown();
    SetUp();
    AzFixture f = seedAzFixture();
    std::string line;
    if (row.beforeBrisolde) line = addUncarriedRoute(f.vpc, row.shape, 0, "10.60.130.0/24");
    const VpcSnapshot before = snapshot(f.vpc);
    brisoldeYaml_ = writeBrisoldeConfig(f);
    const RunResult b = runConfig(brisoldeYaml_);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    if (!row.beforeBrisolde) line = addUncarriedRoute(f.vpc, row.shape, 0);
    const VpcSnapshot prepared = snapshot(f.vpc);
    EXPECT_EQ(blackholes(prepared), blackholes(before));
    trulbeckYaml_ = writeConfig(vpcConfig("trulbeck", f.vpc), "trulbeck.yaml");

    const std::size_t mark = motoMark();
    const RunResult r = runConfig(trulbeckYaml_);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(said(r, f).find(line), std::string::npos) << line << "\n" << said(r, f);
    EXPECT_EQ(changingMotoActionsSince(mark), Names{});
    EXPECT_EQ(changingStandinActions(), Names{});
    EXPECT_EQ(mementoNames(f), Names{});
    EXPECT_EQ(snapshot(f.vpc), prepared);

    const RunResult t = runConfig(trulbeckYaml_, {"--revert"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(snapshot(f.vpc), prepared);
    const RunResult reverted = runConfig(brisoldeYaml_, {"--revert"});
    EXPECT_EQ(reverted.status, 0) << reverted.out << reverted.err;
    EXPECT_EQ(snapshot(f.vpc), before) << reverted.out << reverted.err;
    EXPECT_TRUE(standinGateways().empty());
  }
}

// trulbeck's revert first, then brisolde's, restores the VPC as it was; the
// other order is refused; a second revert of both changes nothing.
TEST_F(TrulbeckRun, RevertTrulbeckThenBrisoldeRestoresTheVpc) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  brisoldeYaml_ = writeBrisoldeConfig(f);
  ASSERT_EQ(runConfig(brisoldeYaml_).status, 0);
  trulbeckYaml_ = writeConfig(vpcConfig("trulbeck", f.vpc), "trulbeck.yaml");
  ASSERT_EQ(runConfig(trulbeckYaml_).status, 0);
  const VpcSnapshot replaced = snapshot(f.vpc);

  const RunResult wrongOrder = runConfig(brisoldeYaml_, {"--revert"});
  EXPECT_EQ(wrongOrder.status, 1) << wrongOrder.out << wrongOrder.err;
  EXPECT_EQ(snapshot(f.vpc), replaced);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "revert" : "second revert");
    const RunResult t = runConfig(trulbeckYaml_, {"--revert"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(folderJson(f, "memento.json"), Json::array());
    EXPECT_EQ(mirroredMementos(f), Json::array());
    EXPECT_TRUE(standinGateways().empty());
    const RunResult b = runConfig(brisoldeYaml_, {"--revert"});
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(snapshot(f.vpc), before);
  }
}

// A refused undo at the controller ends trulbeck's revert with status 1 and
// the line naming the record; that record and every older one stay, here
// and in S3, the gateway still deployed; the next revert (the refusal was
// for one request) finishes.
TEST_F(TrulbeckRun, RefusedUndoKeepsItsRecordAndTheNextRevertFinishes) {
  struct Row {
    const char* action;  // refused once
    const char* cls;     // the newest record of this class is the one kept
    const char* reason;  // after "the controller refused to "
  };
  for (const Row& row : {Row{"disable_snat", "SnatEnableMemento", "disable SNAT on spoke gateway "},
                         Row{"delete_multicloud_gateway", "HsSpokeCreateMemento", "delete spoke gateway "}}) {
    SCOPED_TRACE(row.action);
    TearDown();
    SetUp();
    const AzFixture f = prepared();
    ASSERT_EQ(runConfig(trulbeckYaml_).status, 0);
    const Json recorded = folderJson(f, "memento.json");
    std::size_t failing = recorded.size();
    while (failing > 0 && recorded[failing - 1]["classname"] != row.cls) --failing;
    ASSERT_GT(failing, 0u);
    --failing;
    const Json& attributes = recorded[failing]["attributes"];
    const std::string gateway =
        attributes.contains("spoke_info") ? attributes["spoke_info"]["gw_name"] : attributes["spoke_gw_name"];
    const std::size_t gateways = standinGateways().size();

    controller_->refuseNext(row.action, "Not now.");
    const RunResult failed = runConfig(trulbeckYaml_, {"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    const std::string line = "  **Error** record " + std::to_string(failing) + " " + row.cls + " of " +
                             vpcFolder(f.vpc) + "/memento.json was not undone: the controller refused to " +
                             row.reason + gateway + ": Not now.; it is kept for the next --revert";
    EXPECT_NE(said(failed, f).find(line), std::string::npos) << said(failed, f);
    Json kept = Json::array();
    for (std::size_t i = 0; i <= failing; ++i) kept.push_back(recorded[i]);
    EXPECT_EQ(folderJson(f, "memento.json"), kept);
    EXPECT_EQ(mirroredMementos(f), kept);
    // The gateway stays, and so does every gateway of a kept record; those of
    // the newer records are gone.
    EXPECT_TRUE(controller_->gateway(gateway).has_value());
    std::size_t keptGateways = 0;
    for (const Json& r : kept) keptGateways += r["classname"] == "HsSpokeCreateMemento";
    EXPECT_EQ(standinGateways().size(), keptGateways);
    EXPECT_LE(keptGateways, gateways);

    const RunResult again = runConfig(trulbeckYaml_, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(folderJson(f, "memento.json"), Json::array());
    EXPECT_EQ(mirroredMementos(f), Json::array());
    EXPECT_TRUE(standinGateways().empty());
  }
}

TEST_F(TrulbeckRun, CleanupIsNotImplementedAndDryRunChangesNothing) {
  const AzFixture f = prepared();
  const auto filesBefore = folderFiles(f.vpc);
  const auto objectsBefore = s3Objects();
  auto withoutLog = [](std::map<std::string, std::string> files) {
    files.erase("corvane.log");
    return files;
  };

  std::size_t mark = motoMark();
  const RunResult cleanup = runConfig(trulbeckYaml_, {"--cleanup"});
  EXPECT_EQ(cleanup.status, 0) << cleanup.out << cleanup.err;
  EXPECT_NE((cleanup.out + cleanup.err).find("Not implemented"), std::string::npos);
  EXPECT_EQ(changingMotoActionsSince(mark), Names{});
  EXPECT_EQ(changingStandinActions(), Names{});

  mark = motoMark();
  const RunResult dry = runConfig(trulbeckYaml_, {"--dry_run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(changingMotoActionsSince(mark), Names{});
  EXPECT_EQ(changingStandinActions(), Names{});
  EXPECT_EQ(withoutLog(folderFiles(f.vpc)), withoutLog(filesBefore));
  EXPECT_EQ(s3Objects(), objectsBefore);
}

// --cmdcnt 0 changes nothing; --cmdcnt 1 replaces record 0 only, without the
// resize; a full run then ends as an uninterrupted one, with one resize.
TEST_F(TrulbeckRun, CommandCountThenAFullRun) {
  // A size table under which the primary's initial size (for the traffic of
  // all NAT gateways) is larger than its own.
  const std::string table = dir_ + "/sizes.yaml";
  std::ofstream(table) << "id: gateway_size_table\ngateway_size_table:\n"
                          "  - {instance: t3.small, throughput: 8000000}\n"
                          "  - {instance: t3.medium, throughput: 12000000}\n"
                          "  - {instance: t3.large, throughput: 1000000000}\n";
  const AzFixture f = prepared({}, {"--gateway_size_table", table});
  const Json list = azAffinityList(f);
  ASSERT_NE(list[0]["size"], list[0]["initial_size"]) << list.dump(1);

  ASSERT_EQ(runConfig(trulbeckYaml_, {"--cmdcnt", "0"}).status, 0);
  EXPECT_EQ(mementoNames(f), Names{});
  EXPECT_EQ(changingStandinActions(), Names{});

  ASSERT_EQ(runConfig(trulbeckYaml_, {"--cmdcnt", "1"}).status, 0);
  EXPECT_EQ(mementoNames(f), firstOf(kFullRun, 6));
  const auto gateways = standinGateways();
  ASSERT_EQ(gateways.size(), 1u);
  EXPECT_EQ(gateways.begin()->second["vpc_size"], list[0]["initial_size"]) << "no resize yet";

  const RunResult r = runConfig(trulbeckYaml_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectReplaced(f, list);
  EXPECT_EQ(standinCount("change_gateway_size"), 1u);
  EXPECT_EQ(standinGateways().at("spoke-" + f.vpc.vpcId)["vpc_size"], list[0]["size"]);
}

}  // namespace
}  // namespace corvane::scenarios
