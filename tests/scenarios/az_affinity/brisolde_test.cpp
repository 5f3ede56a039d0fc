// Whole `corvane --yaml_file` runs of mode brisolde on the AZ-affinity
// fixture (moto through the project's wrapper): the step folders and the
// list for trulbeck, a re-run that changes nothing, the refusals, kills in
// the clone and the merge, revert and its order, dry run and clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fakes/moto/moto_clients.hpp"
#include "scenarios/az_affinity/az_affinity_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool printed(const RunResult& r, const std::string& line) {
  return hasLine(textLines(r.err), line) || hasLine(r.lines, line);
}

std::vector<std::string> classnames(const Json& mementos) {
  std::vector<std::string> names;
  if (!mementos.is_array()) return names;
  for (const Json& m : mementos) names.push_back(m["classname"].get<std::string>() + (m["CmdBegin"].get<bool>() ? "*" : ""));
  return names;
}

class BrisoldeRun : public AzAffinityScenario {
 protected:
  std::string natTarget(const AzFixture& f, const std::string& nat) const {
    for (const auto& n : f.vpc.nats)
      if (n.id == nat) return "nat:" + n.subnet + "/" + n.publicIp;
    return "";
  }
  std::string publicIpOf(const AzFixture& f, const std::string& nat) const {
    for (const auto& n : f.vpc.nats)
      if (n.id == nat) return n.publicIp;
    return "";
  }
};

TEST_F(BrisoldeRun, PreparesTheFixtureAndARerunChangesNothing) {
  const AzFixture f = seedAzFixture();
  // A private NAT gateway has no EIP a spoke gateway could take over.
  const std::string privateNat = fakes::xmlText(
      ec2Call(f.vpc, "CreateNatGateway", {{"SubnetId", f.publicSubnetC}, {"ConnectivityType", "private"}}),
      "natGatewayId");
  const std::string yaml = writeBrisoldeConfig(f);
  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(printed(r, "  **Alert** private NAT gateway " + privateNat + " left in place")) << r.err;

  // Step folders.
  const auto files = folderFiles(f.vpc);
  for (const std::string& rel : std::vector<std::string>{
           "1_pre_merge/history.json", "1_pre_merge/rt/" + f.xTable + ".txt", "1_pre_merge/rt/" + f.yTable + ".txt",
        "1_pre_merge/rt/" + f.zTable + ".txt", "2_cleanup/memento.json", "2_cleanup/rt/" + f.xTable + ".txt",
        "3_az_affinity/memento.json", "4_merge/history.json", "4_merge/memento.json",
        "4_merge/rt/us-east-1a/" + f.xTable + ".txt", "4_merge/rt/us-east-1a/" + f.yTable + ".txt", "history.json"})
    EXPECT_TRUE(files.count(rel)) << rel;
  EXPECT_EQ(folderJson(f, "1_pre_merge/history.json")[0]["natgws"].size(), 3u);
  EXPECT_EQ(classnames(folderJson(f, "2_cleanup/memento.json")),
            (std::vector<std::string>{"SnapshotRTMemento*", "RouteTableCleanupMemento"}));
  const Json clone = folderJson(f, "3_az_affinity/memento.json");
  ASSERT_EQ(classnames(clone), std::vector<std::string>{"RouteTableAzCloneMemento"});
  EXPECT_TRUE(clone[0]["attributes"]["completed"].get<bool>());
  EXPECT_EQ(clone[0]["attributes"]["rtbChanges"].size(), 2u);
  const Json merge = folderJson(f, "4_merge/memento.json");
  EXPECT_EQ(classnames(merge),
            (std::vector<std::string>{"SnapshotRTOnlyMemento*", "NatGwTrafficMemento", "SaveStateMemento"}));
  ASSERT_EQ(merge[2]["attributes"]["state"].size(), 1u);
  EXPECT_EQ(merge[2]["attributes"]["state"][0]["nat_gw_id"], f.y);

  // The list for trulbeck: X and Z merged, Y paired with nat-virtual-1 in
  // AZ c's public subnet on Y's EIP.
  const Json list = azAffinityList(f);
  ASSERT_EQ(list.size(), 3u) << list.dump(1);
  EXPECT_EQ((std::set<std::string>{list[0]["nat_gw_id"], list[1]["nat_gw_id"]}), (std::set<std::string>{f.x, f.z}));
  EXPECT_TRUE(list[0]["target_spoke"].is_null());
  EXPECT_TRUE(list[1]["target_spoke"].is_null());
  EXPECT_EQ(list[2]["nat_gw_id"], f.y);
  // Sized from the fixture's traffic: X the primary, sized for the sum.
  EXPECT_EQ(list[0]["nat_gw_id"], f.x);
  EXPECT_EQ(list[0]["bps"], 7200000.0);
  EXPECT_EQ(list[1]["bps"], 7200000.0);
  EXPECT_EQ(list[0]["size"], "t3.medium");
  EXPECT_EQ(list[0]["initial_size"], "t3.medium");
  const Json& v = list[2]["target_spoke"];
  EXPECT_EQ(v["nat_gw_id"], "nat-virtual-1");
  EXPECT_EQ(v["subnet_id"], f.publicSubnetC);
  EXPECT_EQ(v["subnet_cidr"], "10.60.4.0/24");
  EXPECT_EQ(v["az"], "us-east-1c");
  EXPECT_EQ(v["eip"], publicIpOf(f, f.y));
  EXPECT_EQ(v["bps"], "0.0");
  EXPECT_EQ(v["size"], "t3.medium");

  // AWS: Y's routes on X, the non-default route of X gone, b and c on
  // clones of X's table with its default, IPv6 and endpoint routes.
  const VpcSnapshot after = snapshot(f.vpc);
  EXPECT_EQ(after.routes.at(f.yTable).at("0.0.0.0/0"), natTarget(f, f.x));
  EXPECT_FALSE(after.routes.at(f.xTable).count("10.50.0.0/16"));
  const auto clones = cloneTables(f);
  ASSERT_EQ(clones.size(), 2u);
  std::set<std::string> moved;
  for (const auto& id : clones) {
    for (const auto& s : after.associations.at(id)) moved.insert(s);
    EXPECT_EQ(after.routes.at(id).at("0.0.0.0/0"), natTarget(f, f.x));
    EXPECT_TRUE(after.routes.at(id).count("::/0")) << id;
    EXPECT_EQ(after.routes.at(id).size(), after.routes.at(f.xTable).size()) << id;
  }
  EXPECT_EQ(moved, (std::set<std::string>{f.privB, f.privC}));

  // The mirror holds the folder.
  const auto objects = s3Objects(s3Prefix(f.vpc) + "/");
  EXPECT_TRUE(objects.count(s3Prefix(f.vpc) + "/history.json"));
  EXPECT_TRUE(objects.count(s3Prefix(f.vpc) + "/3_az_affinity/memento.json"));

  // A second run finds every record and changes nothing in AWS, also once
  // the configured EIP is taken (as trulbeck's spoke gateways take them).
  ec2Call(f.vpc, "CreateNatGateway", {{"SubnetId", f.publicSubnetC}, {"AllocationId", f.configuredAllocations[0]}});
  const VpcSnapshot taken = snapshot(f.vpc);
  const auto mark = motoMark();
  const RunResult again = runConfig(yaml);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(azAffinityList(f), list);
  EXPECT_EQ(snapshot(f.vpc), taken);
  EXPECT_EQ(actions(), std::vector<std::string>{}) << "brisolde never talks to the controller";
}

TEST_F(BrisoldeRun, MergeRecordedWithoutItsListFinishesWithoutASecondSavedState) {
  const AzFixture f = seedAzFixture();
  const std::string yaml = writeBrisoldeConfig(f);
  ASSERT_EQ(runConfig(yaml).status, 0);
  // As a run killed after the saved state and before the merged list.
  const Json listBefore = folderJson(f, "4_merge/history.json");
  fs::remove(vpcFolder(f.vpc) + "/4_merge/history.json");
  fs::remove(vpcFolder(f.vpc) + "/history.json");
  // The mirror is emptied first, or the download would bring them back.
  const RunResult r = runConfig(yaml, {"--clear_s3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(classnames(folderJson(f, "4_merge/memento.json")),
            (std::vector<std::string>{"SnapshotRTOnlyMemento*", "NatGwTrafficMemento", "SaveStateMemento"}));
  EXPECT_EQ(folderJson(f, "4_merge/history.json")[0]["natgws"].size(), listBefore[0]["natgws"].size());
  ASSERT_EQ(azAffinityList(f).size(), 3u);
}

TEST_F(BrisoldeRun, RouteCleanupLeavesNatGatewaysOutsideTheRecordAlone) {
  const AzFixture f = seedAzFixture();
  const std::string yaml = writeBrisoldeConfig(f);
  // Stopped at the clean-up's first route deletion, with the record taken.
  EXPECT_EQ(killWhen(configArgs(yaml), atMoto("DeleteRoute")).status, -1);
  // A NAT gateway made since, with a non-default route of its own.
  const std::string alloc = fakes::xmlText(ec2Call(f.vpc, "AllocateAddress", {{"Domain", "vpc"}}), "allocationId");
  const std::string w = fakes::xmlText(
      ec2Call(f.vpc, "CreateNatGateway", {{"SubnetId", f.publicSubnetC}, {"AllocationId", alloc}}),
      "natGatewayId");
  ec2Call(f.vpc, "CreateRoute", {{"RouteTableId", f.zTable}, {"DestinationCidrBlock", "172.16.0.0/12"}, {"NatGatewayId", w}});

  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  const VpcSnapshot after = snapshot(f.vpc);
  EXPECT_TRUE(after.routes.at(f.zTable).count("172.16.0.0/12"));
  EXPECT_FALSE(after.routes.at(f.xTable).count("10.50.0.0/16"));
  const Json cleanup = folderJson(f, "2_cleanup/memento.json");
  EXPECT_EQ(cleanup[1]["attributes"]["nat_gw_ids"], (Json::array({f.x, f.y, f.z})));
}

TEST_F(BrisoldeRun, UnreadableRecordEndsWithTheErrorAndUploads) {
  const AzFixture f = seedAzFixture();
  fs::create_directories(vpcFolder(f.vpc) + "/3_az_affinity");
  std::ofstream(vpcFolder(f.vpc) + "/3_az_affinity/memento.json") << "{not json";
  const RunResult r = runConfig(writeBrisoldeConfig(f));
  EXPECT_EQ(r.status, 1);
  bool errorLine = false;
  for (const auto& line : textLines(r.err)) errorLine = errorLine || line.starts_with("  **Error** ");
  EXPECT_TRUE(errorLine) << r.err;
  // Steps 1 and 2 ran, and the mirror has their records; the unreadable
  // one stays out of it (the mirror would keep a good copy), named in an
  // Alert line, and stays here for the operator.
  const auto objects = s3Objects(s3Prefix(f.vpc) + "/");
  EXPECT_TRUE(objects.count(s3Prefix(f.vpc) + "/2_cleanup/memento.json"));
  EXPECT_FALSE(objects.count(s3Prefix(f.vpc) + "/3_az_affinity/memento.json"));
  bool alert = false;
  for (const auto& line : textLines(r.err))
    alert = alert || line.find("**Alert** " + vpcFolder(f.vpc) + "/3_az_affinity/memento.json is not uploaded, "
                               "S3 keeps its copy: ") != std::string::npos;
  EXPECT_TRUE(alert) << r.err;
  EXPECT_TRUE(fs::exists(vpcFolder(f.vpc) + "/3_az_affinity/memento.json"));
}

TEST_F(BrisoldeRun, TwoAzsWithoutNatGatewayTakeTheRedundantEipThenAConfiguredOne) {
  AzFixtureOptions options;
  options.withZ = false;
  const AzFixture f = seedAzFixture(options);
  const std::string publicB = fakes::xmlText(
      ec2Call(f.vpc, "CreateSubnet",
              {{"VpcId", f.vpc.vpcId}, {"CidrBlock", "10.60.5.0/24"}, {"AvailabilityZone", "us-east-1b"}}),
      "subnetId");
  ec2Call(f.vpc, "AssociateRouteTable", {{"RouteTableId", f.vpc.publicRouteTable}, {"SubnetId", publicB}});
  const RunResult r = runConfig(writeBrisoldeConfig(f));
  ASSERT_EQ(r.status, 0) << r.err;

  // X kept; Y paired with the first virtual NAT gateway (AZ b, first in the
  // order the private subnets are met) on Y's EIP; AZ c's virtual NAT
  // gateway on the configured EIP.
  const Json list = azAffinityList(f);
  ASSERT_EQ(list.size(), 3u) << list.dump(1);
  EXPECT_EQ(list[0]["nat_gw_id"], f.x);
  EXPECT_EQ(list[1]["nat_gw_id"], f.y);
  EXPECT_EQ(list[1]["az"], "us-east-1a");
  EXPECT_EQ(list[1]["target_spoke"]["nat_gw_id"], "nat-virtual-1");
  EXPECT_EQ(list[1]["target_spoke"]["subnet_id"], publicB);
  EXPECT_EQ(list[1]["target_spoke"]["eip"], publicIpOf(f, f.y));
  EXPECT_EQ(list[2]["nat_gw_id"], "nat-virtual-2");
  EXPECT_EQ(list[2]["subnet_id"], f.publicSubnetC);
  EXPECT_EQ(list[2]["eip"], f.configuredEips[0]);
  EXPECT_EQ(list[2]["bps"], "0.0");
  EXPECT_TRUE(list[2]["target_spoke"].is_null());
  EXPECT_EQ(list[2]["size"], list[0]["size"]) << "the size of the busiest kept NAT gateway";
}

// A refusal ends the run with status 1 and uploads nothing: the mirror
// keeps the state of the last complete run, the local folder what was
// recorded before the refusal (the next run here resumes from it).
TEST_F(BrisoldeRun, RefusalsEndWithStatus1KeepWhatWasRecordedLocallyAndUploadNothing) {
  struct Case {
    const char* name;
    AzFixtureOptions options;
    std::string line;
  };
  const Case cases[] = {
      {"one NAT gateway", {false, false, true, 1}, "**Error** requires two Natgw, only 1 is found"},
      {"no public subnet in c", {true, true, false, 1},
       "  **Error** AZ affinity - cannot found public subnet in us-east-1c for launching spoke"},
      {"too few EIPs", {false, true, true, 0}, "**Error** require additional 1 EIP(s), only 0 is provided."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const AzFixture f = seedAzFixture(c.options);
    const RunResult r = runConfig(writeBrisoldeConfig(f));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(printed(r, c.line)) << r.err;
    EXPECT_TRUE(azAffinityList(f).is_null());
    EXPECT_TRUE(fs::exists(vpcFolder(f.vpc) + "/1_pre_merge/rt/" + f.xTable + ".txt"));
    EXPECT_EQ(s3Objects(s3Prefix(f.vpc) + "/"), (std::map<std::string, std::string>{}));
  }
}

// The configured EIPs are checked before step 1: one that a NAT gateway
// holds stops the run before any route or table changes, not at step 5.
TEST_F(BrisoldeRun, ConfiguredEipInUseStopsTheRunBeforeStepOne) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  Json config = brisoldeConfig(f);
  const std::string held = f.vpc.nats[0].publicIp;
  config["vpc"]["eips"] = Json::array({held});
  const std::size_t mark = motoMark();
  const RunResult r = runConfig(writeConfig(config, "brisolde.yaml"));
  EXPECT_EQ(r.status, 1) << r.err;
  bool named = false;
  for (const std::string& line : logLines(mainLog()))
    named = named || line.find("**Error** " + held + " is used by ") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(folderJson(f, "1_pre_merge/history.json").is_null());
}

TEST_F(BrisoldeRun, RevertRestoresTheVpcAfterRefusingWhileTrulbeckRecordsStand) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  const std::string yaml = writeBrisoldeConfig(f);
  ASSERT_EQ(runConfig(yaml).status, 0);
  const VpcSnapshot prepared = snapshot(f.vpc);

  // A record of the next mode in the VPC backup folder: refused, unchanged.
  const std::string foreign = vpcFolder(f.vpc) + "/memento.json";
  std::ofstream(foreign) << R"([{"classname": "SaveStateMemento", "attributes": {"state": []}, "CmdBegin": true}])";
  auto mark = motoMark();
  const RunResult refused = runConfig(yaml, {"--revert"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(printed(refused, "  **Error** " + vpcFolder(f.vpc) + "/memento.json holds 1 record(s): revert trulbeck first"))
      << refused.err;
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(snapshot(f.vpc), prepared);
  EXPECT_TRUE(s3Objects(s3Prefix(f.vpc) + "/").count(s3Prefix(f.vpc) + "/memento.json")) << "uploaded on the stop";
  // The mirror holds the record too now, and the download would bring it
  // back: the local file, emptied as trulbeck's revert leaves it, wins.
  std::ofstream(foreign) << "[]";
  const RunResult r = runConfig(yaml, {"--revert"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(cloneTables(f).empty());
  EXPECT_EQ(folderJson(f, "history.json"), Json::array());
  for (const char* step : {"2_cleanup", "3_az_affinity", "4_merge"}) {
    EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/" + step)) << step;
    for (const auto& [key, bytes] : s3Objects(s3Prefix(f.vpc) + "/" + step + "/")) ADD_FAILURE() << key;
  }
  EXPECT_TRUE(fs::exists(vpcFolder(f.vpc) + "/1_pre_merge/history.json"));

  // A second revert has nothing left to do; a NAT gateway list that is
  // not brisolde's (no virtual NAT gateway, no pairing) stays.
  const std::string otherList =
      R"([{"id": 0, "cmd": "discover_natgw", "natgws": [{"nat_gw_id": ")" + f.x + R"(", "target_spoke": null}]}])";
  std::ofstream(vpcFolder(f.vpc) + "/history.json") << otherList;
  mark = motoMark();
  const RunResult second = runConfig(yaml, {"--revert"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(printed(second, "  **Alert** " + vpcFolder(f.vpc) +
                                  "/history.json holds no AZ-affinity NAT gateway list, left in place"))
      << second.err;
  EXPECT_EQ(readText(vpcFolder(f.vpc) + "/history.json"), otherList);
}

// A memento.json that cannot be read (the VPC folder's, or a step folder's
// that the revert would replay) stops the revert before anything is undone,
// and nothing is uploaded: the mirror keeps what it had, not the damaged file.
TEST_F(BrisoldeRun, UnreadableMementoFileStopsTheRevertWithNothingUploaded) {
  for (const std::string rel : {"memento.json", "4_merge/memento.json", "2_cleanup/memento.json"}) {
    SCOPED_TRACE(rel);
    TearDown();
    SetUp();
    const AzFixture f = seedAzFixture();
    const std::string yaml = writeBrisoldeConfig(f);
    ASSERT_EQ(runConfig(yaml).status, 0);
    const VpcSnapshot prepared = snapshot(f.vpc);
    const auto mirrored = s3Objects(s3Prefix(f.vpc) + "/");
    const std::string path = vpcFolder(f.vpc) + "/" + rel;
    std::ofstream(path) << "[{\"classname\": ";
    const auto mark = motoMark();
    const RunResult r = runConfig(yaml, {"--revert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("invalid JSON in " + path), std::string::npos) << r.err;
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_EQ(snapshot(f.vpc), prepared);
    EXPECT_EQ(s3Objects(s3Prefix(f.vpc) + "/"), mirrored);
  }
}

TEST_F(BrisoldeRun, KillInTheCloneIsResumedAndEveryTableItMadeIsRecorded) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  const std::string yaml = writeBrisoldeConfig(f);
  // Killed while the second subnet moves (AZ c's), before EC2 carries it out.
  const RunResult killed = killWhen(configArgs(yaml), atMoto("ReplaceRouteTableAssociation", 2));
  EXPECT_EQ(killed.status, -1);
  const Json partial = folderJson(f, "3_az_affinity/memento.json");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_FALSE(partial[0]["attributes"]["completed"].get<bool>());

  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json clone = folderJson(f, "3_az_affinity/memento.json");
  ASSERT_EQ(clone.size(), 1u);
  EXPECT_TRUE(clone[0]["attributes"]["completed"].get<bool>());
  // Every table the two runs made is in the record.
  std::set<std::string> recorded;
  for (const Json& c : clone[0]["attributes"]["rtbChanges"]) recorded.insert(c["cloneRtbId"]);
  const auto tables = cloneTables(f);
  EXPECT_EQ(recorded, std::set<std::string>(tables.begin(), tables.end()));
  // The table made for AZ c before the kill is taken up, not made again.
  EXPECT_EQ(tables.size(), 2u);
  EXPECT_TRUE(printed(r, "  resumed " + partial[0]["attributes"]["rtbChanges"][1]["cloneRtbId"].get<std::string>()))
      << r.err;
  const VpcSnapshot after = snapshot(f.vpc);
  std::set<std::string> moved;
  for (const auto& id : tables)
    for (const auto& s : after.associations.at(id)) moved.insert(s);
  EXPECT_EQ(moved, (std::set<std::string>{f.privB, f.privC}));
  EXPECT_EQ(azAffinityList(f).size(), 3u);

  ASSERT_EQ(runConfig(yaml, {"--revert"}).status, 0);
  EXPECT_EQ(snapshot(f.vpc), before);
  EXPECT_TRUE(cloneTables(f).empty());
}

TEST_F(BrisoldeRun, MergeKilledAfterItsSnapshotResumesWithoutRepeatingIt) {
  const AzFixture f = seedAzFixture();
  const std::string yaml = writeBrisoldeConfig(f);
  // The merge's first change is the move of Y's routes.
  const RunResult killed = killWhen(configArgs(yaml), atMoto("ReplaceRoute"));
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(classnames(folderJson(f, "4_merge/memento.json")), std::vector<std::string>{"SnapshotRTOnlyMemento*"});

  const RunResult r = runConfig(yaml);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(classnames(folderJson(f, "4_merge/memento.json")),
            (std::vector<std::string>{"SnapshotRTOnlyMemento*", "NatGwTrafficMemento", "SaveStateMemento"}));
  EXPECT_EQ(snapshot(f.vpc).routes.at(f.yTable).at("0.0.0.0/0"), natTarget(f, f.x));
  ASSERT_EQ(azAffinityList(f).size(), 3u);
  EXPECT_EQ(azAffinityList(f)[2]["target_spoke"]["nat_gw_id"], "nat-virtual-1");
}

TEST_F(BrisoldeRun, DryRunChangesNothingAndWritesNothing) {
  const AzFixture f = seedAzFixture();
  const VpcSnapshot before = snapshot(f.vpc);
  const auto mark = motoMark();
  const RunResult r = runConfig(writeBrisoldeConfig(f), {"--dry_run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(snapshot(f.vpc), before);
  std::vector<std::string> written;
  for (const auto& [rel, bytes] : folderFiles(f.vpc))
    if (rel != "corvane.log") written.push_back(rel);
  EXPECT_EQ(written, std::vector<std::string>{});
  EXPECT_TRUE(s3Objects(s3Prefix(f.vpc) + "/").empty());
  EXPECT_TRUE(printed(r, "- Add nat-virtual-1 (" + publicIpOf(f, f.y) + ") in " + f.publicSubnetC +
                             " (10.60.4.0/24) us-east-1c for private subnet(s):"))
      << r.err;
}

TEST_F(BrisoldeRun, DryRunRevertLogsTheDeletionsAndKeepsEveryRecord) {
  const AzFixture f = seedAzFixture();
  const std::string yaml = writeBrisoldeConfig(f);
  ASSERT_EQ(runConfig(yaml).status, 0);
  const VpcSnapshot prepared = snapshot(f.vpc);
  auto files = folderFiles(f.vpc);
  files.erase("corvane.log");
  const auto objects = s3Objects(s3Prefix(f.vpc) + "/");
  const auto mark = motoMark();
  const RunResult r = runConfig(yaml, {"--revert", "--dry_run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(snapshot(f.vpc), prepared);
  auto after = folderFiles(f.vpc);
  after.erase("corvane.log");
  EXPECT_EQ(after, files);
  for (const char* step : {"4_merge", "3_az_affinity", "2_cleanup"})
    EXPECT_TRUE(printed(r, "- Delete " + vpcFolder(f.vpc) + "/" + step)) << step;
  auto objectsAfter = s3Objects(s3Prefix(f.vpc) + "/");
  EXPECT_EQ(objectsAfter.size(), objects.size());
}

// Once no route uses a NAT gateway any more (here: taken to the internet
// gateway), the clean-up deletes them all. While one does, it refuses
// (natgw_layouts_test).
TEST_F(BrisoldeRun, CleanupDeletesEveryNatGateway) {
  const AzFixture f = seedAzFixture();
  for (const auto& [table, routes] : snapshot(f.vpc).routes)
    for (const auto& [destination, target] : routes)
      if (target.rfind("nat:", 0) == 0)
        ec2Call(f.vpc, "ReplaceRoute",
                {{"RouteTableId", table}, {"DestinationCidrBlock", destination}, {"GatewayId", f.vpc.igwId}});
  const RunResult r = runConfig(writeBrisoldeConfig(f), {"--cleanup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(snapshot(f.vpc).natGateways.empty());
  for (const std::string& nat : {f.x, f.y, f.z}) EXPECT_TRUE(printed(r, "- Delete NAT gateway " + nat)) << nat;
  EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/corvane.log"));
}

}  // namespace
}  // namespace corvane::scenarios
