// Reverts that must finish (status 0), as whole corvane processes against
// moto and the controller stand-in: NAT gateways that no route table used
// (no route-table snapshot was ever written), records that an earlier build
// wrote with "route_tables", a revert on another machine from the S3 mirror
// alone, and a snapshot table deleted since the run. Each ends with the
// VPC's routes and NAT gateways as before the forward run, the records
// emptied (or gone) here and in S3, and no error line. Then the stored
// layout: after a full run of each mode, every record holds exactly the keys
// its writer gives.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "fakes/moto/moto_clients.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"
#include "scenarios/config_modes/stored_layout.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class RevertFinishes : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    // The version-2 login, so that only the runs' own lines can be errors.
    controller_->setApiToken(std::string("finish-token"));
    setEipLimit(20);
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
  // A run that must end 0 with no error line on its outputs or in its log.
  void expectFinished(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("**Error**")));
    EXPECT_THAT(readText(mainLog()), Not(HasSubstr("**Error**")));
  }
  // A file of the VPC folder, here and in S3: "<none>" when absent.
  std::string local(const ConfigVpc& v, const std::string& rel) {
    return fs::exists(vpcFolder(v) + "/" + rel) ? readText(vpcFolder(v) + "/" + rel) : "<none>";
  }
  std::string mirrored(const ConfigVpc& v, const std::string& rel) {
    const auto objects = s3Objects(s3Prefix(v) + "/" + rel);
    const auto it = objects.find(s3Prefix(v) + "/" + rel);
    return it == objects.end() ? std::string("<none>") : it->second;
  }
  // Writes the file here and to its S3 object.
  void writeBoth(const ConfigVpc& v, const std::string& rel, const std::string& text) {
    std::ofstream(vpcFolder(v) + "/" + rel, std::ios::trunc | std::ios::binary) << text;
    session(kMainAccount)->s3Client(kMainRegion)->uploadFile(vpcFolder(v) + "/" + rel, kBucket,
                                                             s3Prefix(v) + "/" + rel);
  }
  // The records of memento.json are emptied by the revert, here and in S3.
  void expectEmptied(const ConfigVpc& v, const std::string& rel = "memento.json") {
    EXPECT_EQ(Json::parse(local(v, rel)), Json::array()) << rel;
    EXPECT_EQ(Json::parse(mirrored(v, rel)), Json::array()) << rel;
  }
  // The stand-in's gateways in the VPC.
  std::size_t gatewaysOf(const ConfigVpc& v) {
    std::size_t n = 0;
    for (const auto& [name, gw] : standinGateways()) n += gw.value("vpc_id", "") == v.vpcId ? 1 : 0;
    return n;
  }
  // The VPC as the revert must leave it: each table's routes and the NAT
  // gateways (by subnet and EIP) as before the forward run.
  void expectAsBefore(const ConfigVpc& v, const VpcSnapshot& before) {
    const VpcSnapshot after = snapshot(v);
    EXPECT_EQ(after.routes, before.routes);
    EXPECT_EQ(after.natGateways, before.natGateways);
  }
  static VpcSeed withoutDefaultRoutes(VpcSeed plan) {
    for (NatSeed& n : plan.nats) n.defaultRoute = false;
    return plan;
  }
};

// NAT gateways that no route table used: the discovery's snapshot found no
// table and wrote no rt/, and no route goes through the spoke gateways. The
// revert of peskarin or drommick has nothing to put back: it switches SNAT
// off and deletes the spoke gateways, and ends 0.
TEST_F(RevertFinishes, NoRouteTableUsedTheNatGateways) {
  for (const std::string mode : {"peskarin", "drommick"}) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(withoutDefaultRoutes(natsInOwnAzs(2, {1e6, 2e6})));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = yamlOf(v, mode);
    const RunResult forward = run(yaml);
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
    ASSERT_EQ(gatewaysOf(v), 2u);
    EXPECT_FALSE(fs::exists(vpcFolder(v) + "/rt"));
    EXPECT_THAT(s3Objects(s3Prefix(v) + "/rt/"), IsEmpty());

    const RunResult r = run(yaml, {"--revert"});
    expectFinished(r);
    EXPECT_THAT(changingStandinActions(), Contains("disable_snat"));
    EXPECT_EQ(gatewaysOf(v), 0u);
    expectAsBefore(v, before);
    if (mode == "peskarin") {
      // peskarin keeps no memento history.
      EXPECT_EQ(local(v, "memento.json"), "<none>");
      EXPECT_EQ(mirrored(v, "memento.json"), "<none>");
    } else {
      expectEmptied(v);
    }
  }
}

// Records an earlier build wrote, with the attribute "route_tables": command
// 0 of drommick, and the route-move and snapshot records of ostrelun. The
// revert reads them (the attribute ignored) and puts back exactly what the
// run changed.
TEST_F(RevertFinishes, RecordsThatCarryRouteTablesAreReadAndRevertExactly) {
  for (const std::string mode : {"drommick", "ostrelun"}) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2, {600e6, 1e6}));
    const VpcSnapshot before = snapshot(v);
    const std::string yaml = yamlOf(v, mode);
    const RunResult forward = run(yaml);
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
    ASSERT_NE(snapshot(v).routes, before.routes);

    Json tables = Json::array();
    for (const SeededNat& n : v.nats) tables.push_back(n.routeTable);
    std::size_t edited = 0;
    if (mode == "drommick") {
      Json history = Json::parse(local(v, "history.json"));
      history[0]["route_tables"] = tables;
      writeBoth(v, "history.json", history.dump(2));
      edited = 1;
    } else {
      Json records = Json::parse(local(v, "memento.json"));
      for (Json& record : records) {
        const std::string cls = record["classname"];
        Json& a = record["attributes"];
        if (cls == "NatGwTrafficMemento") {
          for (const SeededNat& n : v.nats)
            if (n.id == a["nat_gw_id"]) a["route_tables"] = Json::array({n.routeTable});
          ASSERT_TRUE(a.contains("route_tables")) << record.dump();
          ++edited;
        } else if (cls.starts_with("SnapshotRT")) {
          a["route_tables"] = tables;
          ++edited;
        }
      }
      writeBoth(v, "memento.json", records.dump(2));
    }
    ASSERT_GT(edited, 0u);

    const RunResult r = run(yaml, {"--revert"});
    expectFinished(r);
    expectAsBefore(v, before);
    EXPECT_EQ(gatewaysOf(v), 0u);
    expectEmptied(v);
  }
}

// wendlish, then drommick on the list it keeps, then drommick --revert on
// another machine: the VPC folder is gone and only S3 holds the records. No
// route table used the NAT gateways.
TEST_F(RevertFinishes, DrommickAfterWendlishRevertsFromTheMirrorAlone) {
  VpcSeed plan;
  plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000}, NatSeed{.az = "b", .bps = 7000},
               NatSeed{.az = "a", .bps = 3000}};
  const ConfigVpc v = seed(withoutDefaultRoutes(plan));
  const VpcSnapshot before = snapshot(v);
  const RunResult merged = run(yamlOf(v, "wendlish"));
  ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
  const std::string yaml = yamlOf(v, "drommick");
  const RunResult deployed = run(yaml);
  ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
  ASSERT_EQ(gatewaysOf(v), 2u);
  const std::string history = mirrored(v, "history.json");
  ASSERT_EQ(history, local(v, "history.json"));

  fs::remove_all(vpcFolder(v));
  const RunResult r = run(yaml, {"--revert"});
  expectFinished(r);
  EXPECT_THAT(changingStandinActions(), Contains("disable_snat"));
  EXPECT_EQ(gatewaysOf(v), 0u);
  expectAsBefore(v, before);
  expectEmptied(v);
  // wendlish's list stays command 0, for its own revert.
  EXPECT_EQ(Json::parse(local(v, "history.json")), Json::parse(history));
  EXPECT_EQ(Json::parse(mirrored(v, "history.json")), Json::parse(history));
}

// garbisk's snapshot holds the table of the NAT gateway it keeps, which no
// route move touched; that table deleted since the run, the revert passes
// over it with an alert, makes every NAT gateway again and puts every other
// table's routes back.
TEST_F(RevertFinishes, GarbiskRevertPassesOverASnapshotTableDeletedSince) {
  const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
  const VpcSnapshot before = snapshot(v);
  const std::string yaml = yamlOf(v, "garbisk");
  const RunResult forward = run(yaml);
  ASSERT_EQ(forward.status, 0) << forward.out << forward.err;

  // Record 1's NAT gateway is kept: its table routes to it all along.
  const SeededNat& kept = v.nats[1];
  const std::string gone = kept.routeTable;
  ASSERT_TRUE(fs::exists(vpcFolder(v) + "/rt/" + gone + ".txt"));
  const std::string described = ec2Call(v, "DescribeRouteTables", {{"RouteTableId.1", gone}});
  ec2Call(v, "DisassociateRouteTable", {{"AssociationId", fakes::xmlText(described, "routeTableAssociationId")}});
  ec2Call(v, "DeleteRouteTable", {{"RouteTableId", gone}});

  const RunResult r = run(yaml, {"--revert"});
  expectFinished(r);
  EXPECT_THAT(logLines(mainLog()), Contains("  **Alert** route table " + gone + " of " + vpcFolder(v) +
                                            "/rt/ no longer exists: nothing to put back there"))
      << r.out;
  VpcSnapshot expected = before;
  expected.routes.erase(gone);
  expectAsBefore(v, expected);
  expectEmptied(v);
}

// After a full run of each mode, the records of every history.json and
// memento.json (here and in S3) hold exactly their writers' keys.
TEST_F(RevertFinishes, StoredRecordsHoldExactlyTheirWritersKeys) {
  using Names = std::set<std::string>;
  struct Row {
    const char* mode;
    Names files;    // its history.json and memento.json files, below the VPC folder
    Names classes;  // the memento classes it writes
  };
  const Names topLevel = {"history.json", "memento.json"};
  const std::vector<Row> rows = {
      {"ostrelun", topLevel,
       {"SnapshotRTMemento", "NatGwTrafficMemento", "NatGwDeleteMemento", "HsSpokeCreateMemento", "SnatEnableMemento"}},
      {"drommick", topLevel, {"HsSpokeCreateMemento", "SnatEnableMemento"}},
      // peskarin keeps no history at all.
      {"peskarin", {}, {}},
      {"garbisk", topLevel, {"NatGwTrafficMemento", "NatGwDeleteMemento"}},
      {"wendlish", {"history.json", "pre_merge/history.json", "pre_merge/memento.json"},
       {"SnapshotRTOnlyMemento", "NatGwTrafficMemento"}},
      {"fennimar", topLevel, {"NatGwTrafficMemento", "NatGwDeleteMemento"}},
  };
  // One VPC per mode, in one moto.
  int octet = 10;
  for (const Row& row : rows) {
    const std::string mode = row.mode;
    SCOPED_TRACE(mode);
    VpcSeed plan = natsInOwnAzs(3, {1e6, 2e6, 3e6});
    if (mode == "wendlish")
      plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000},
                   NatSeed{.az = "b", .bps = 7000}, NatSeed{.az = "a", .bps = 3000}};
    plan.octet = octet++;
    const ConfigVpc v = seed(plan);
    const std::string yaml = mode == "fennimar" ? writeConfig(accountsConfig({v}), "fennimar.yaml") : yamlOf(v, mode);
    const RunResult r = run(yaml);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const stored_layout::Found found =
        stored_layout::checkVpcFolder(vpcFolder(v), s3Objects(s3Prefix(v) + "/"), s3Prefix(v));
    EXPECT_EQ(found.files, row.files);
    EXPECT_EQ(found.classes, row.classes);
  }
}

}  // namespace
}  // namespace corvane::scenarios
