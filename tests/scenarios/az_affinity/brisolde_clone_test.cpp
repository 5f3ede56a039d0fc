// Whole `corvane --yaml_file` runs of mode brisolde on the AZ-affinity
// fixture, on moto's own shape of a free EIP: the configured EIP, refused
// changes of the clean-up and the AZ clone (status 1, the record left
// unfinished, a re-run finishes), a refused undo of the clone, records that
// follow their EIP, and a run killed right after each of its changing
// requests, then run again: one table per AZ, all recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "fakes/moto/moto_clients.hpp"
#include "scenarios/az_affinity/az_affinity_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;

bool printed(const RunResult& r, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return hasLine(lines, line) || hasLine(r.lines, line);
}

bool anyErrorLine(const RunResult& r) {
  std::istringstream in(r.err + "\n" + r.out);
  for (std::string l; std::getline(in, l);)
    if (l.find("  **Error** ") != std::string::npos) return true;
  return false;
}

class BrisoldeClone : public AzAffinityScenario {
 protected:
  // The clone's record: memento 0 of 3_az_affinity/memento.json, or null.
  Json cloneRecord(const AzFixture& f) {
    const Json mementos = folderJson(f, "3_az_affinity/memento.json");
    if (!mementos.is_array() || mementos.empty()) return nullptr;
    return mementos[0]["attributes"];
  }

  // The state a finished AZ clone leaves: one table for AZ b holding the
  // b subnet, one for AZ c holding the c subnet, each with every route of
  // the source table; the record finished and naming exactly those tables
  // with exactly their live associations.
  void expectOneTablePerAz(const AzFixture& f) {
    const VpcSnapshot after = snapshot(f.vpc);
    const auto tables = cloneTables(f);
    ASSERT_EQ(tables.size(), 2u) << ::testing::PrintToString(tables);
    std::set<std::string> moved;
    for (const auto& id : tables) {
      ASSERT_EQ(after.associations.at(id).size(), 1u) << id;
      moved.insert(after.associations.at(id)[0]);
      EXPECT_EQ(after.routes.at(id), after.routes.at(f.xTable)) << id;
    }
    EXPECT_EQ(moved, (std::set<std::string>{f.privB, f.privC}));
    EXPECT_EQ(after.associations.at(f.xTable), std::vector<std::string>{f.privA});

    const Json record = cloneRecord(f);
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record["completed"].get<bool>());
    std::set<std::string> recordedTables;
    std::map<std::string, std::string> recordedAssociations;  // subnet -> association
    for (const Json& change : record["rtbChanges"]) {
      recordedTables.insert(change["cloneRtbId"].get<std::string>());
      for (const Json& a : change["associations"]) recordedAssociations[a["subnetId"]] = a["assocId"];
    }
    EXPECT_EQ(recordedTables, std::set<std::string>(tables.begin(), tables.end()));
    std::map<std::string, std::string> live;
    const Json described = ec2(f.vpc).describeRouteTables(
        Json{{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({f.vpc.vpcId})}}})}});
    for (const Json& t : described["RouteTables"])
      if (recordedTables.count(t["RouteTableId"]))
        for (const Json& a : t.value("Associations", Json::array())) live[a["SubnetId"]] = a["RouteTableAssociationId"];
    EXPECT_EQ(recordedAssociations, live);
  }
};

// moto describes a free EIP with empty NetworkInterfaceId and InstanceId
// members; the configured EIP is free all the same.
TEST_F(BrisoldeClone, ConfiguredFreeEipWithEmptyInterfaceMemberIsAvailable) {
  const AzFixture f = seedAzFixture();
  const std::string described =
      ec2Call(f.vpc, "DescribeAddresses", {{"PublicIp.1", f.configuredEips[0]}});
  ASSERT_NE(described.find("<networkInterfaceId/>"), std::string::npos) << described;
  const RunResult r = runConfig(writeBrisoldeConfig(f));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(printed(r, "  " + f.configuredEips[0] + " is available.")) << r.err;
  EXPECT_FALSE(anyErrorLine(r)) << r.err;
  EXPECT_EQ(azAffinityList(f).size(), 3u);
}

// A refused change stops the run with status 1 before anything is built on
// it, its step unrecorded or recorded unfinished; a re-run finishes.
TEST_F(BrisoldeClone, RefusedChangeEndsWithStatus1AndARerunFinishes) {
  struct Case {
    const char* name;
    const char* action;
    bool cleanupRecorded;  // the clean-up step's record is there after the refusal
  };
  const Case cases[] = {
      {"clean-up route deletion", "DeleteRoute", false},
      {"clone table of AZ b", "CreateRouteTable", true},
      {"route copy into AZ b's table", "CreateRoute", true},
      {"endpoint join of AZ b's table", "ModifyVpcEndpoint", true},
      {"move of AZ b's subnet", "ReplaceRouteTableAssociation", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const AzFixture f = seedAzFixture();
    const std::string yaml = writeBrisoldeConfig(f);
    refuseAtMoto(c.action);
    const RunResult refused = runConfig(yaml);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(anyErrorLine(refused)) << refused.err;
    // Nothing after the refused step ran.
    EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/4_merge/memento.json"));
    EXPECT_TRUE(azAffinityList(f).is_null());
    const Json cleanup = folderJson(f, "2_cleanup/memento.json");
    EXPECT_EQ(cleanup.size(), c.cleanupRecorded ? 2u : 1u) << cleanup.dump();
    const VpcSnapshot stopped = snapshot(f.vpc);
    if (c.cleanupRecorded) {
      const Json record = cloneRecord(f);
      ASSERT_TRUE(record.is_object());
      EXPECT_FALSE(record["completed"].get<bool>());
      // No subnet sits on a table that lacks a route of the source.
      for (const auto& id : cloneTables(f)) {
        if (!stopped.associations.at(id).empty()) {
          EXPECT_EQ(stopped.routes.at(id), stopped.routes.at(f.xTable)) << id;
        }
      }
    } else {
      EXPECT_TRUE(stopped.routes.at(f.xTable).count("10.50.0.0/16")) << "the refused route is kept";
      EXPECT_TRUE(cloneTables(f).empty()) << "the kept route is copied nowhere";
    }

    const RunResult again = runConfig(yaml);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(folderJson(f, "2_cleanup/memento.json").size(), 2u);
    EXPECT_FALSE(snapshot(f.vpc).routes.at(f.xTable).count("10.50.0.0/16"));
    expectOneTablePerAz(f);
    EXPECT_EQ(azAffinityList(f).size(), 3u);
  }
}

// A refused deletion of a clone table fails the revert (status 1) with the
// clone's record kept; the next revert finishes from what EC2 holds.
TEST_F(BrisoldeClone, RefusedCloneDeletionFailsTheRevertAndTheNextFinishes) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  const std::string yaml = writeBrisoldeConfig(f);
  ASSERT_EQ(runConfig(yaml).status, 0);
  refuseAtMoto("DeleteRouteTable");
  const RunResult refused = runConfig(yaml, {"--revert"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(anyErrorLine(refused)) << refused.err;
  EXPECT_TRUE(cloneRecord(f).is_object()) << "the record stays";
  EXPECT_EQ(cloneTables(f).size(), 1u);

  const RunResult r = runConfig(yaml, {"--revert"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(cloneTables(f).empty());
  EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/3_az_affinity"));
}

// A recorded NAT gateway gone, and a private NAT gateway in its subnet: the
// record keeps its own NAT gateway and EIP, the private one stays out.
TEST_F(BrisoldeClone, RecordsFollowTheirEipNotAnyNatGatewayOfTheSubnet) {
  const AzFixture f = seedAzFixture();
  const std::string yaml = writeBrisoldeConfig(f);
  // Stopped at the clean-up's first route deletion, with the record taken.
  EXPECT_EQ(killWhen(configArgs(yaml), atMoto("DeleteRoute")).status, -1);
  std::string zSubnet;
  for (const auto& n : f.vpc.nats)
    if (n.id == f.z) zSubnet = n.subnet;
  ec2Call(f.vpc, "DeleteNatGateway", {{"NatGatewayId", f.z}});
  const std::string privateNat = fakes::xmlText(
      ec2Call(f.vpc, "CreateNatGateway", {{"SubnetId", zSubnet}, {"ConnectivityType", "private"}}), "natGatewayId");

  const RunResult r = runConfig(yaml);
  EXPECT_EQ(r.status, 0) << r.err;
  // The clean-up works on the refreshed records: Z's record keeps Z.
  const Json cleanup = folderJson(f, "2_cleanup/memento.json");
  ASSERT_EQ(cleanup.size(), 2u) << r.err;
  EXPECT_EQ(cleanup[1]["attributes"]["nat_gw_ids"], (Json::array({f.x, f.y, f.z})));
  const Json list = azAffinityList(f);
  if (list.is_array()) {
    for (const Json& record : list) {
      EXPECT_NE(record["nat_gw_id"], privateNat) << record.dump();
      EXPECT_TRUE(record["eip"].is_string()) << record.dump();
    }
  }
}

// Killed right after each changing request of a whole run (carried out, its
// answer never read), then run again: the run ends 0 with one table per AZ,
// each recorded with the subnets it holds.
TEST_F(BrisoldeClone, KillAfterEachChangingRequestThenRerunMakesOneTablePerAz) {
  eachKillAfterAChange([&](const AzFixture& f, const std::string& yaml, const VpcSnapshot&) {
    const RunResult r = runConfig(yaml);
    ASSERT_EQ(r.status, 0) << r.err;
    expectOneTablePerAz(f);
    EXPECT_EQ(azAffinityList(f).size(), 3u);
  });
}

}  // namespace
}  // namespace corvane::scenarios
