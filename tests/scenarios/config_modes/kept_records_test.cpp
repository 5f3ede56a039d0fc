// A revert keeps every record it could not undo, and a refused change is
// never recorded, as whole corvane processes against moto and the
// controller stand-in. Each row damages what a finished (or partial) run
// left (a backup file, a snapshot, a stored folder, a gateway name) or has
// AWS or the controller refuse a step; the run must end with status 1 and a
// line naming the record (or route) and the reason, keep the record here and
// in S3, change nothing it should not, and finish once the cause is cleared.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class KeptRecords : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login, so that only the runs' own lines can be errors.
    controller_->setApiToken(std::string("scenario-token"));
  }
  std::string yamlOf(const ConfigVpc& v, const std::string& mode) {
    Json c = vpcConfig(mode, v);
    c["test"]["enable_test"] = false;
    return writeConfig(c, mode + ".yaml");
  }
  RunResult run(const std::string& yaml, const std::vector<std::string>& extra = {}) {
    controller_->clearRequests();
    return runConfig(yaml, extra);
  }
  // A JSON file of the VPC backup folder (null when absent), here and in S3.
  Json local(const ConfigVpc& v, const std::string& rel) {
    const std::string text = readText(vpcFolder(v) + "/" + rel);
    return text.empty() ? Json() : Json::parse(text);
  }
  Json mirrored(const ConfigVpc& v, const std::string& rel) {
    const auto objects = s3Objects(s3Prefix(v) + "/" + rel);
    const auto it = objects.find(s3Prefix(v) + "/" + rel);
    return it == objects.end() ? Json() : Json::parse(it->second);
  }
  void writeLocal(const ConfigVpc& v, const std::string& rel, const std::string& text) {
    std::ofstream(vpcFolder(v) + "/" + rel, std::ios::trunc) << text;
  }
  // Removes a file or folder of the VPC backup folder here and in S3.
  void removeEverywhere(const ConfigVpc& v, const std::string& rel) {
    fs::remove_all(vpcFolder(v) + "/" + rel);
    auto s3 = session(kMainAccount)->s3Client(kMainRegion);
    for (const auto& [key, bytes] : s3Objects(s3Prefix(v) + "/" + rel)) s3->deleteObject(kBucket, key);
  }
  // The run's "  **Error** " lines in the main log.
  std::vector<std::string> errorLines() {
    std::vector<std::string> out;
    for (const std::string& l : logLines(mainLog()))
      if (l.rfind("  **Error** ", 0) == 0) out.push_back(l);
    return out;
  }
  // The line of a record a revert kept: "record <n> <class> of <folder>/
  // memento.json was not undone: <reason>; it is kept for the next --revert".
  std::string keptLine(const ConfigVpc& v, int n, const std::string& cls, const std::string& reason,
                       const std::string& folder = "") {
    return "  **Error** record " + std::to_string(n) + " " + cls + " of " +
           (folder.empty() ? vpcFolder(v) : folder) + "/memento.json was not undone: " + reason +
           "; it is kept for the next --revert";
  }
  static std::string natTarget(const SeededNat& n) { return "nat:" + n.subnet + "/" + n.publicIp; }
};

// garbisk --cmdcnt 1 records record 0's route move and its NAT gateway's
// deletion. Each row damages what the revert needs; the revert ends 1 with
// the line before its first change, keeps the records here and in S3, and
// once the damage is repaired the next --revert brings the VPC back as it
// was. (rt/ gone is no such damage any more: no route goes through a gateway
// that garbisk's revert removes, so there is nothing a snapshot must put
// back, and the routes stay on the NAT gateway that took them.)
TEST_F(KeptRecords, GarbiskRevertOfDamagedStateKeepsItsRecords) {
  struct Row {
    const char* name;
    std::function<void(const ConfigVpc&)> damage;
    std::size_t kept;  // records left (the oldest ones)
    // The error line without "  **Error** "; <folder>, <nat0> and <rtb0>
    // stand for the VPC folder, record 0's NAT gateway and its table, and
    // <kept> for "; it is kept for the next --revert".
    std::string line;
    bool natBack;      // record 0's NAT gateway made again before the failure
  };
  const std::string checked = "; nothing is undone, every record is kept";
  const std::vector<Row> rows = {
      {"backup removed here and in S3", [this](const ConfigVpc& v) { removeEverywhere(v, "nat"); }, 2,
       "NAT gateway <nat0> was deleted by this run and cannot be made again: its backup <folder>/nat/<nat0>.txt "
       "is missing" + checked,
       false},
      {"every backupdir pointed elsewhere",
       [this](const ConfigVpc& v) {
         Json m = local(v, "memento.json");
         for (Json& r : m) r["attributes"]["backupdir"] = "/var/tmp/elsewhere";
         writeLocal(v, "memento.json", m.dump(2));
       },
       // (Found while the records' undos are gathered, newest first, before
       // anything is undone.)
       2,
       "record 1 NatGwDeleteMemento of <folder>/memento.json was not undone: the stored folder "
       "/var/tmp/elsewhere names no folder of <vpc>; nothing is read or removed through it<kept>",
       false},
      {"Routes: \"x\"",
       [this](const ConfigVpc& v) {
         const std::string rel = "rt/" + v.nats[0].routeTable + ".txt";
         Json table = local(v, rel);
         table["Routes"] = "x";
         writeLocal(v, rel, table.dump(2));
       },
       2, "<folder>/rt/<rtb0>.txt: 'Routes' holds text: a list is needed" + checked, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
               {"<folder>", vpcFolder(v)}, {"<nat0>", v.nats[0].id}, {"<rtb0>", v.nats[0].routeTable},
               {"<vpc>", v.vpcId}, {"<kept>", "; it is kept for the next --revert"}})
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
          text.replace(at, from.size(), to);
      return text;
    };
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = yamlOf(v, "garbisk");
    ASSERT_EQ(run(yaml, {"--cmdcnt", "1"}).status, 0);
    const VpcSnapshot partial = snapshot(v);
    const auto saved = folderFiles(v);
    const Json recorded = local(v, "memento.json");
    ASSERT_EQ(recorded.size(), 2u);

    row.damage(v);
    const Json damaged = local(v, "memento.json");
    const RunResult failed = run(yaml, {"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << failed.err;
    // The line names the file or record and the reason.
    EXPECT_EQ(errors[0], "  **Error** " + fill(row.line));
    // The oldest records stay, as they were, here and in S3.
    Json kept = Json::array();
    for (std::size_t i = 0; i < row.kept; ++i) kept.push_back(damaged[i]);
    EXPECT_EQ(local(v, "memento.json"), kept);
    EXPECT_EQ(mirrored(v, "memento.json"), kept);
    // AWS: nothing undone past the failing record; the routes stay on the
    // NAT gateway that took them.
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.routes, partial.routes);
    if (row.natBack) {
      EXPECT_EQ(after.natGateways, before.natGateways);
    } else {
      EXPECT_EQ(after, partial);
    }

    // Repaired (the files as the run left them, the kept records as they
    // were recorded), the next revert finishes.
    Json repaired = Json::array();
    for (std::size_t i = 0; i < row.kept; ++i) repaired.push_back(recorded[i]);
    for (const auto& [rel, bytes] : saved) {
      if (rel == "corvane.log") continue;
      fs::create_directories(fs::path(vpcFolder(v) + "/" + rel).parent_path());
      writeLocal(v, rel, rel == "memento.json" ? repaired.dump(2) : bytes);
    }
    const RunResult again = run(yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_EQ(local(v, "memento.json"), Json::array());
    EXPECT_EQ(mirrored(v, "memento.json"), Json::array());
  }
}

// A memento.json that cannot be read stops the revert before anything is
// undone, and nothing is uploaded: the mirror keeps its copy, from which a
// revert without the damaged local file then finishes.
TEST_F(KeptRecords, UnreadableMementoFileStopsTheRevertAndTheMirrorKeepsItsCopy) {
  const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = yamlOf(v, "garbisk");
  ASSERT_EQ(run(yaml, {"--cmdcnt", "1"}).status, 0);
  const VpcSnapshot partial = snapshot(v);
  const Json recorded = local(v, "memento.json");
  const std::string text = readText(vpcFolder(v) + "/memento.json");
  writeLocal(v, "memento.json", text.substr(0, text.size() / 2));

  const RunResult failed = run(yaml, {"--revert"});
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_THAT(failed.err, HasSubstr("invalid JSON in " + vpcFolder(v) + "/memento.json"));
  EXPECT_EQ(mirrored(v, "memento.json"), recorded);
  EXPECT_EQ(snapshot(v), partial);

  fs::remove(vpcFolder(v) + "/memento.json");
  const RunResult again = run(yaml, {"--revert"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(snapshot(v), before);
  EXPECT_EQ(mirrored(v, "memento.json"), Json::array());
}

// fennimar: the retired NAT gateway's backup removed here and in S3. The
// revert ends 1 before its first change, naming the NAT gateway and the
// backup, keeps every record here and in S3, changes nothing in AWS; with the
// file back, the next revert brings the VPC back as it was. (A lost
// route-table snapshot of a mode that removes no gateway, such as wendlish's
// merge, is no such stop: no route goes through anything its revert
// removes, and the routes stay on the NAT gateway that took them.)
TEST_F(KeptRecords, FennimarRevertWithoutItsNatBackupKeepsItsRecords) {
  struct Row {
    const char* mode;
    std::string memento;  // the memento history the revert walks
    std::size_t records;
    std::string removed;  // below the VPC folder; <nat> the retired NAT gateway
    std::string line;     // the error line; <folder>, <nat> filled in
  };
  const std::vector<Row> rows = {
      {"fennimar", "memento.json", 2, "nat/<nat>.txt",
       "  **Error** NAT gateway <nat> was deleted by this run and cannot be made again: its backup "
       "<folder>/nat/<nat>.txt is missing; nothing is undone, every record is kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    TearDown();
    SetUp();
    const bool fennimar = std::string(row.mode) == "fennimar";
    VpcSeed plan = natsInOwnAzs(2, {200e6, 100e6});
    if (!fennimar)
      plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000},
                   NatSeed{.az = "b", .bps = 7000}, NatSeed{.az = "a", .bps = 3000}};
    const ConfigVpc v = seed(plan);
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = fennimar ? writeConfig(accountsConfig({v})) : yamlOf(v, row.mode);
    ASSERT_EQ(run(yaml).status, 0);
    const VpcSnapshot done = snapshot(v);
    const auto saved = folderFiles(v);
    const Json recorded = local(v, row.memento);
    ASSERT_EQ(recorded.size(), row.records);
    const Json commands = local(v, "history.json");
    const std::string retired = recorded.back()["attributes"]["nat_gw_id"];
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] :
           std::vector<std::pair<std::string, std::string>>{{"<folder>", vpcFolder(v)}, {"<nat>", retired}})
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
          text.replace(at, from.size(), to);
      return text;
    };

    removeEverywhere(v, fill(row.removed));
    const RunResult failed = run(yaml, {"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << failed.err;
    EXPECT_EQ(errors[0], fill(row.line));
    EXPECT_EQ(local(v, row.memento), recorded);
    EXPECT_EQ(mirrored(v, row.memento), recorded);
    EXPECT_EQ(local(v, "history.json"), commands);
    EXPECT_EQ(snapshot(v), done);

    for (const auto& [rel, bytes] : saved) {
      if (rel == "corvane.log") continue;
      fs::create_directories(fs::path(vpcFolder(v) + "/" + rel).parent_path());
      writeLocal(v, rel, bytes);
    }
    const RunResult again = run(yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_EQ(local(v, row.memento), Json::array());
    EXPECT_EQ(mirrored(v, row.memento), Json::array());
  }
}

// ostrelun --cmdcnt 1 recorded record 0's group: snapshot s1, the route
// move, the NAT gateway's deletion, the primary spoke gateway, snapshot s2
// and SNAT. A refused undo at the controller, or a gateway name edited to
// another VPC's gateway, ends the revert 1 with the record kept; nothing of
// the other VPC is touched; the next revert, the cause cleared, finishes.
TEST_F(KeptRecords, OstrelunRevertKeepsARefusedOrForeignGatewayRecord) {
  const std::string other = "spoke-of-vpc-0ther";
  const std::string otherVpc = "vpc-0ther0000000000";
  struct Row {
    const char* name;
    std::function<void(const ConfigVpc&)> cause;
    std::size_t kept;
    int failing;
    const char* cls;
    std::string reason;  // <primary>, <vpc> filled in
    bool editsMemento;   // the cause edited memento.json: put the record back
  };
  const auto editRecord = [this](const ConfigVpc& v, int n, const std::function<void(Json&)>& edit) {
    Json m = local(v, "memento.json");
    edit(m[n]["attributes"]);
    writeLocal(v, "memento.json", m.dump(2));
  };
  const std::vector<Row> rows = {
      {"delete_multicloud_gateway refused",
       [this](const ConfigVpc&) { controller_->refuseNext("delete_multicloud_gateway", "Gateway is busy."); }, 4, 3,
       "HsSpokeCreateMemento", "the controller refused to delete spoke gateway <primary>: Gateway is busy.", false},
      {"disable_snat refused", [this](const ConfigVpc&) { controller_->refuseNext("disable_snat", "Not now."); }, 6,
       5, "SnatEnableMemento", "the controller refused to disable SNAT on spoke gateway <primary>: Not now.", false},
      {"gw_name of another VPC's gateway",
       [&](const ConfigVpc& v) { editRecord(v, 3, [&](Json& a) { a["spoke_info"]["gw_name"] = other; }); }, 4, 3,
       "HsSpokeCreateMemento",
       "spoke gateway " + other + " lies in " + otherVpc + ", not in this run's VPC <vpc>: it is left alone", true},
      {"SNAT of another VPC's gateway",
       [&](const ConfigVpc& v) { editRecord(v, 5, [&](Json& a) { a["spoke_gw_name"] = other; }); }, 6, 5,
       "SnatEnableMemento",
       "spoke gateway " + other + " lies in " + otherVpc + ", not in this run's VPC <vpc>: it is left alone", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
    const std::string primary = "spoke-" + v.vpcId;
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] :
           std::vector<std::pair<std::string, std::string>>{{"<primary>", primary}, {"<vpc>", v.vpcId}})
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
          text.replace(at, from.size(), to);
      return text;
    };
    // Another VPC's gateway, with SNAT on, at the same controller.
    controller_->addGateway({{"gw_name", other}, {"vpc_id", otherVpc}, {"vpc_size", "t3.small"},
                             {"gw_subnet_cidr", "10.99.1.0/24"}, {"primary_gw_name", other},
                             {"enable_nat", "yes"}, {"transit_gw_name", nullptr}});
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = yamlOf(v, "ostrelun");
    ASSERT_EQ(run(yaml, {"--cmdcnt", "1"}).status, 0);
    const Json recorded = local(v, "memento.json");
    ASSERT_EQ(recorded.size(), 6u);
    const Json otherBefore = *controller_->gateway(other);

    row.cause(v);
    const Json damaged = local(v, "memento.json");
    const RunResult failed = run(yaml, {"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_THAT(errorLines(), Contains(keptLine(v, row.failing, row.cls, fill(row.reason))));
    Json kept = Json::array();
    for (std::size_t i = 0; i < row.kept; ++i) kept.push_back(damaged[i]);
    EXPECT_EQ(local(v, "memento.json"), kept);
    EXPECT_EQ(mirrored(v, "memento.json"), kept);
    // The primary is still deployed; the other VPC's gateway untouched.
    EXPECT_TRUE(controller_->gateway(primary).has_value());
    EXPECT_EQ(*controller_->gateway(other), otherBefore);
    for (const std::string& action : changingStandinActions())
      EXPECT_TRUE(action == "delete_multicloud_gateway" || action == "disable_snat") << action;

    // The cause cleared (the refusal was for one request; an edited record
    // put back as it was), the next revert finishes.
    if (row.editsMemento) {
      Json m = local(v, "memento.json");
      m[row.failing] = recorded[row.failing];
      writeLocal(v, "memento.json", m.dump(2));
    }
    const RunResult again = run(yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(snapshot(v), before);
    EXPECT_EQ(local(v, "memento.json"), Json::array());
    EXPECT_EQ(mirrored(v, "memento.json"), Json::array());
    EXPECT_FALSE(controller_->gateway(primary).has_value());
    EXPECT_EQ(*controller_->gateway(other), otherBefore);
  }
}

// drommick: a refused gateway deletion keeps both spoke records (and both
// gateways); the next revert deletes them.
TEST_F(KeptRecords, DrommickRefusedDeletionKeepsBothGateways) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {900000, 1000}));
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = yamlOf(v, "drommick");
  ASSERT_EQ(run(yaml).status, 0);
  const Json recorded = local(v, "memento.json");
  ASSERT_EQ(recorded.size(), 3u);  // two spoke gateways, SNAT
  const std::string ha = recorded[1]["attributes"]["spoke_info"]["gw_name"];

  controller_->refuseNext("delete_multicloud_gateway", "Gateway is busy.");
  const RunResult failed = run(yaml, {"--revert"});
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_THAT(errorLines(), Contains(keptLine(v, 1, "HsSpokeCreateMemento",
                                              "the controller refused to delete spoke gateway " + ha +
                                                  ": Gateway is busy.")));
  const Json kept = Json::array({recorded[0], recorded[1]});
  EXPECT_EQ(local(v, "memento.json"), kept);
  EXPECT_EQ(mirrored(v, "memento.json"), kept);
  EXPECT_EQ(standinGateways().size(), 2u);

  const RunResult again = run(yaml, {"--revert"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(standinGateways(), IsEmpty());
  EXPECT_EQ(local(v, "memento.json"), Json::array());
  EXPECT_EQ(mirrored(v, "memento.json"), Json::array());
  EXPECT_EQ(snapshot(v), before);
}

// A route move that both ReplaceRoute and CreateRoute refuse is not recorded:
// the run ends 1 with the route and both refusals, the VPC as it was, and a
// re-run makes the move.
TEST_F(KeptRecords, RefusedRouteMoveIsNotRecordedAndTheRerunMakesIt) {
  struct Row {
    const char* mode;
    std::string memento;  // the memento history the move belongs in
  };
  for (const Row& row : {Row{"garbisk", "memento.json"}, Row{"wendlish", "pre_merge/memento.json"}}) {
    SCOPED_TRACE(row.mode);
    TearDown();
    SetUp();
    VpcSeed plan = natsInOwnAzs(3, {1e6, 2e6, 3e6});
    if (std::string(row.mode) == "wendlish") {
      // Two AZs of two NAT gateways: each AZ's second one merges onto its first.
      plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000},
                   NatSeed{.az = "b", .bps = 7000}, NatSeed{.az = "a", .bps = 3000}};
    }
    const ConfigVpc v = seed(plan);
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = yamlOf(v, row.mode);
    refuseAtMoto("ReplaceRoute");
    refuseAtMoto("CreateRoute");
    const std::size_t mark = motoMark();
    const RunResult failed = run(yaml);
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << failed.err;
    EXPECT_EQ(errors[0].rfind("  **Error** route 0.0.0.0/0 in rtb-", 0), 0u) << errors[0];
    EXPECT_THAT(errors[0], HasSubstr(" was not moved to nat-"));
    EXPECT_THAT(errors[0], HasSubstr("(UnauthorizedOperation) when calling the ReplaceRoute operation"));
    EXPECT_THAT(errors[0], HasSubstr("(UnauthorizedOperation) when calling the CreateRoute operation"));
    EXPECT_EQ(snapshot(v), before);
    for (const std::string& action : changingMotoActionsSince(mark))
      EXPECT_TRUE(action == "CreateTags") << action;  // the route tables' tag only
    // No move recorded, here or in S3.
    const Json steps = local(v, row.memento);
    for (const Json& r : steps.is_array() ? steps : Json::array())
      EXPECT_NE(r["classname"], "NatGwTrafficMemento");
    EXPECT_EQ(mirrored(v, row.memento), steps);

    const RunResult again = run(yaml);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const VpcSnapshot moved = snapshot(v);
    if (std::string(row.mode) == "garbisk") {
      EXPECT_EQ(moved.natGateways, (std::multiset<std::string>{v.nats[1].subnet + " " + v.nats[1].publicIp +
                                                               " available"}));
      for (const SeededNat& nat : v.nats)
        EXPECT_EQ(moved.routes.at(nat.routeTable).at("0.0.0.0/0"), natTarget(v.nats[1]));
    } else {
      EXPECT_EQ(moved.routes.at(v.nats[2].routeTable).at("0.0.0.0/0"), natTarget(v.nats[0]));
      EXPECT_EQ(moved.routes.at(v.nats[3].routeTable).at("0.0.0.0/0"), natTarget(v.nats[1]));
    }
  }
}

}  // namespace
}  // namespace corvane::scenarios
