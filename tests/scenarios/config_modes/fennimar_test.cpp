// Whole runs of mode fennimar against moto: two accounts, two regions, a VPC
// of 2 NAT gateways and one of 4 (reached through AssumeRole into the other
// account), and a VPC the configuration lists but EC2 does not know.
//
// Sizing orders the records by traffic plus the busiest other NAT gateway's
// (then 20 %), equal figures in EC2's order:
//   A (2 NAT gateways, 200/100 Mbit/s): 300 and 300, so EC2's order: record
//     1, the kept one, is A's NAT gateway 1;
//   B (4 NAT gateways, 400/100/300/200): 700, 500, 700, 600, so records
//     nat1, nat3, nat0, nat2: B's NAT gateway 3 is kept and 1, 0, 2 are
//     retired in this order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kFennimarRegionB = "us-west-2";
constexpr const char* kFennimarUnknownVpc = "vpc-0badc0ffee0000001";

class FennimarScenario : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    VpcSeed sa = natsInOwnAzs(2, {200e6, 100e6});
    sa.octet = 1;
    a_ = seed(sa);
    VpcSeed sb = natsInOwnAzs(4, {400e6, 100e6, 300e6, 200e6});
    sb.account = kOtherAccount;
    sb.region = kFennimarRegionB;
    sb.octet = 2;
    b_ = seed(sb);
    unknown_.account = kMainAccount;
    unknown_.region = kMainRegion;
    unknown_.vpcId = kFennimarUnknownVpc;
    yaml_ = writeConfig(accountsConfig({a_, unknown_, b_}));
    beforeA_ = snapshot(a_);
    beforeB_ = snapshot(b_);
  }

  // Only the kept NAT gateway is left, and every seeded default route leads
  // to it.
  void expectConsolidated(const ConfigVpc& v, int kept) {
    SCOPED_TRACE(v.vpcId);
    VpcSnapshot s = snapshot(v);
    const SeededNat& k = v.nats[kept];
    EXPECT_EQ(s.natGateways, std::multiset<std::string>{k.subnet + " " + k.publicIp + " available"});
    for (const SeededNat& n : v.nats) {
      EXPECT_EQ(s.routes[n.routeTable]["0.0.0.0/0"], "nat:" + k.subnet + "/" + k.publicIp) << n.routeTable;
    }
  }

  // classname of every record of the VPC's memento.json, in order.
  std::vector<std::string> mementoClasses(const ConfigVpc& v) {
    std::vector<std::string> names;
    const Json records = Json::parse(readText(vpcFolder(v) + "/memento.json"));
    for (const Json& r : records) {
      names.push_back(r["classname"].get<std::string>() + (r["CmdBegin"].get<bool>() ? " begin" : ""));
    }
    return names;
  }

  // The S3 mirror of the VPC: path below the VPC folder -> bytes.
  std::map<std::string, std::string> mirror(const ConfigVpc& v) {
    std::map<std::string, std::string> files;
    const std::string prefix = s3Prefix(v) + "/";
    for (const auto& [key, bytes] : s3Objects(prefix)) files[key.substr(prefix.size())] = bytes;
    return files;
  }

  // The account, region and VPC banner lines and the error lines, in the
  // order written.
  static std::vector<std::string> outline(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      for (const char* p : {"    Account ID", "    Region ", "    Vpc ID", "**Error**", "  **Error**", "- Clear S3"}) {
        if (line.rfind(p, 0) == 0) {
          lines.push_back(line.rfind("**Error**", 0) == 0 ? "**Error** ..." : line);
          break;
        }
      }
    }
    return lines;
  }

  std::vector<std::string> walkOutline() const {
    return {"    Account ID :  " + std::string(kMainAccount),
            "    Region     :  " + std::string(kMainRegion),
            "    Vpc ID   : " + a_.vpcId,
            "**Error** ...",  // the VPC EC2 does not know
            "    Account ID :  " + std::string(kOtherAccount),
            "    Region     :  " + std::string(kFennimarRegionB),
            "    Vpc ID   : " + b_.vpcId};
  }

  ConfigVpc a_, b_, unknown_;
  std::string yaml_;
  VpcSnapshot beforeA_, beforeB_;
};

const std::vector<std::string> kFennimarTwoNatMementos = {"NatGwTrafficMemento", "NatGwDeleteMemento"};
const std::vector<std::string> kFennimarFourNatMementos = {"NatGwTrafficMemento", "NatGwDeleteMemento",
                                                   "NatGwTrafficMemento", "NatGwDeleteMemento",
                                                   "NatGwTrafficMemento", "NatGwDeleteMemento"};

TEST_F(FennimarScenario, EveryVpcKeepsRecordOneWithAllItsRoutesAndTheUnknownOneIsPassedOver) {
  const RunResult r = runConfig(yaml_);
  EXPECT_EQ(r.status, 40) << r.err;
  EXPECT_EQ(outline(r.err), walkOutline());

  expectConsolidated(a_, 1);
  expectConsolidated(b_, 3);
  EXPECT_EQ(mementoClasses(a_), kFennimarTwoNatMementos);
  EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos);
  // Retired in record order: B's NAT gateways 1, 0, 2.
  const Json bRecords = Json::parse(readText(vpcFolder(b_) + "/memento.json"));
  EXPECT_EQ(bRecords[1]["attributes"]["nat_gw_id"], b_.nats[1].id);
  EXPECT_EQ(bRecords[3]["attributes"]["nat_gw_id"], b_.nats[0].id);
  EXPECT_EQ(bRecords[5]["attributes"]["nat_gw_id"], b_.nats[2].id);

  // Each VPC's folder is mirrored under its own key prefix; the unknown VPC
  // has neither.
  for (const ConfigVpc* v : {&a_, &b_}) {
    SCOPED_TRACE(v->vpcId);
    const auto files = folderFiles(*v);
    EXPECT_EQ(mirror(*v), files);
    EXPECT_TRUE(files.count("history.json"));
    for (const SeededNat& n : v->nats) EXPECT_TRUE(files.count("rt/" + n.routeTable + ".txt")) << n.routeTable;
  }
  EXPECT_EQ(folderFiles(b_).count("nat/" + b_.nats[3].id + ".txt"), 0u) << "the kept one is not deleted";
  EXPECT_FALSE(fs::exists(vpcFolder(unknown_)));
  EXPECT_THAT(s3Objects(s3Prefix(unknown_)), IsEmpty());

  // A further run finds every step recorded and changes nothing.
  const std::size_t mark = motoMark();
  const RunResult again = runConfig(yaml_);
  EXPECT_EQ(again.status, 40);
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos);
}

TEST_F(FennimarScenario, VpcsNarrowsTheWalkToTheNamedVpc) {
  const RunResult r = runConfig(yaml_, {"--vpcs", std::string(kOtherAccount) + ":" + b_.vpcId});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outline(r.err), (std::vector<std::string>{"    Account ID :  " + std::string(kMainAccount),
                                                      "    Region     :  " + std::string(kMainRegion),
                                                      "    Account ID :  " + std::string(kOtherAccount),
                                                      "    Region     :  " + std::string(kFennimarRegionB),
                                                      "    Vpc ID   : " + b_.vpcId}));
  expectConsolidated(b_, 3);
  EXPECT_EQ(snapshot(a_), beforeA_);
  EXPECT_FALSE(fs::exists(vpcFolder(a_)));
}

TEST_F(FennimarScenario, KilledInTheSecondVpcARunFinishesWhereItStopped) {
  // The third deletion of the run is B's second: carried out, its answer
  // never arrives.
  const RunResult killed = killWhen(configArgs(yaml_), atMoto("DeleteNatGateway", 3, /*afterCarriedOut=*/true));
  EXPECT_EQ(killed.status, -1);
  expectConsolidated(a_, 1);
  EXPECT_EQ(mementoClasses(b_), (std::vector<std::string>{"NatGwTrafficMemento", "NatGwDeleteMemento",
                                                          "NatGwTrafficMemento"}));

  const std::size_t mark = motoMark();
  const RunResult r = runConfig(yaml_);
  EXPECT_EQ(r.status, 40) << r.err;
  expectConsolidated(a_, 1);
  expectConsolidated(b_, 3);
  EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos);
  // A is done: only B's last NAT gateway is deleted by the re-run.
  std::vector<std::string> deletes;
  for (const auto& action : changingMotoActionsSince(mark))
    if (action == "DeleteNatGateway" || action == "ReplaceRoute") deletes.push_back(action);
  EXPECT_THAT(deletes, ElementsAre("ReplaceRoute", "DeleteNatGateway"));
  EXPECT_EQ(mirror(b_), folderFiles(b_));
}

TEST_F(FennimarScenario, CommandCountCountsTheKeptPositionToo) {
  const std::string onlyB = std::string(kOtherAccount) + ":" + b_.vpcId;
  // Positions 0, 1 (kept) and 2: B's records 0 and 2, NAT gateways 1 and 0.
  const RunResult r = runConfig(yaml_, {"--vpcs", onlyB, "--cmdcnt", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\n- Terminate with command count 3\n"));
  const VpcSnapshot s = snapshot(b_);
  EXPECT_EQ(s.natGateways, (std::multiset<std::string>{b_.nats[2].subnet + " " + b_.nats[2].publicIp + " available",
                                                       b_.nats[3].subnet + " " + b_.nats[3].publicIp + " available"}));
  EXPECT_EQ(mementoClasses(b_), (std::vector<std::string>{"NatGwTrafficMemento", "NatGwDeleteMemento",
                                                          "NatGwTrafficMemento", "NatGwDeleteMemento"}));
  EXPECT_EQ(runConfig(yaml_, {"--vpcs", onlyB}).status, 0);
  expectConsolidated(b_, 3);
}

TEST_F(FennimarScenario, VpcWithOneNatGatewayStopsTheRunOnStandardOutput) {
  VpcSeed sc = natsInOwnAzs(1);
  sc.octet = 3;
  const ConfigVpc c = seed(sc);
  const RunResult r = runConfig(writeConfig(accountsConfig({c, b_}), "one.yaml"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "**Error** requires two Natgw, only 1 is found\n");
  const Json history = Json::parse(readText(vpcFolder(c) + "/history.json"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["natgws"].size(), 1u);
  EXPECT_THAT(s3Objects(), IsEmpty()) << "nothing uploaded";
  EXPECT_EQ(snapshot(b_), beforeB_) << "the later VPC is not visited";
}

TEST_F(FennimarScenario, RouteAddedAfterTheSnapshotStopsTheRunBeforeTheDeletion) {
  // The first run records the NAT gateways and the snapshot, and stops
  // before any step.
  ASSERT_EQ(runConfig(yaml_, {"--cmdcnt", "0"}).status, 40);
  EXPECT_EQ(snapshot(a_), beforeA_);
  // A route to A's NAT gateway 0, which is to be retired, that the snapshot
  // does not hold.
  addNatRoute(a_, a_.nats[1].routeTable, "172.16.0.0/12", 0);
  const VpcSnapshot routedA = snapshot(a_);

  const std::size_t mark = motoMark();
  const RunResult r = runConfig(yaml_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("  **Error** NAT gateway " + a_.nats[0].id + " still carries routes in " +
                               a_.nats[1].routeTable + "\n"));
  // The snapshot's route moved; nothing was deleted, B was not visited.
  VpcSnapshot afterA = snapshot(a_);
  EXPECT_EQ(afterA.natGateways, routedA.natGateways);
  EXPECT_EQ(afterA.routes[a_.nats[0].routeTable]["0.0.0.0/0"],
            "nat:" + a_.nats[1].subnet + "/" + a_.nats[1].publicIp);
  EXPECT_EQ(afterA.routes[a_.nats[1].routeTable]["172.16.0.0/12"],
            "nat:" + a_.nats[0].subnet + "/" + a_.nats[0].publicIp);
  EXPECT_THAT(changingMotoActionsSince(mark), ElementsAre("ReplaceRoute"));
  EXPECT_THAT(outline(r.err), Not(::testing::Contains("    Vpc ID   : " + b_.vpcId)));
  EXPECT_EQ(snapshot(b_), beforeB_);
  EXPECT_EQ(mementoClasses(a_), std::vector<std::string>{"NatGwTrafficMemento"});
  EXPECT_EQ(mirror(a_), folderFiles(a_)) << "the failure path uploads";
  EXPECT_FALSE(fs::exists(vpcFolder(a_) + "/nat"));

  // Once the operator has moved that route, a new run finishes.
  ec2Call(a_, "DeleteRoute", {{"RouteTableId", a_.nats[1].routeTable}, {"DestinationCidrBlock", "172.16.0.0/12"}});
  EXPECT_EQ(runConfig(yaml_).status, 40);
  expectConsolidated(a_, 1);
  expectConsolidated(b_, 3);
}

TEST_F(FennimarScenario, RevertRestoresEveryVpcInItsOwnAccount) {
  ASSERT_EQ(runConfig(yaml_).status, 40);
  // A dry run first: it re-creates no NAT gateway, yet each record's routes
  // are reported going to the one the revert re-creates; nothing changes,
  // every record stays.
  const std::map<std::string, std::string> filesOfB = folderFiles(b_);
  const VpcSnapshot afterRunB = snapshot(b_);
  const std::size_t mark = motoMark();
  const RunResult dry = runConfig(yaml_, {"--revert", "--dry_run"});
  EXPECT_EQ(dry.status, 40) << dry.err;
  EXPECT_EQ(outline(dry.err), walkOutline());
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_EQ(snapshot(b_), afterRunB);
  EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos);
  EXPECT_EQ(mirror(b_), filesOfB);
  // B's records are restored with B's account clients (set for each VPC
  // before any restore); with A's, B's NAT gateways could not come back.
  const RunResult r = runConfig(yaml_, {"--revert"});
  EXPECT_EQ(r.status, 40) << r.err;
  EXPECT_EQ(outline(r.err), walkOutline());
  EXPECT_EQ(snapshot(a_), beforeA_);
  EXPECT_EQ(snapshot(b_), beforeB_);
  for (const ConfigVpc* v : {&a_, &b_}) {
    EXPECT_EQ(Json::parse(readText(vpcFolder(*v) + "/memento.json")), Json::array());
    EXPECT_EQ(mirror(*v), folderFiles(*v));
  }
}

TEST_F(FennimarScenario, RevertKeepsTheRecordWhoseRestoreFailed) {
  ASSERT_EQ(runConfig(yaml_).status, 40);
  // B's newest record re-creates NAT gateway 2 from its backup file, which
  // has lost its content.
  const std::string backup = vpcFolder(b_) + "/nat/" + b_.nats[2].id + ".txt";
  const std::string saved = readText(backup);
  ASSERT_FALSE(saved.empty());
  std::ofstream(backup, std::ios::trunc) << "{}";

  const RunResult r = runConfig(yaml_, {"--revert"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(snapshot(a_), beforeA_) << "the VPC before B is reverted";
  EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos) << "the failing record stays for the next revert";

  std::ofstream(backup, std::ios::trunc) << saved;
  EXPECT_EQ(runConfig(yaml_, {"--revert"}).status, 40);
  EXPECT_EQ(snapshot(b_), beforeB_);
  EXPECT_EQ(Json::parse(readText(vpcFolder(b_) + "/memento.json")), Json::array());
}

// A NAT gateway backup damaged in ways a copy or a hostile hand leaves it:
// the revert refuses it with a line naming the file (never a crash, however
// deep the nesting), leaves B as the run left it and keeps its records; once
// the backup is back, the revert finishes.
TEST_F(FennimarScenario, RevertRefusesADamagedNatGatewayBackupNamingTheFile) {
  ASSERT_EQ(runConfig(yaml_).status, 40);
  const VpcSnapshot afterRunB = snapshot(b_);
  const std::string backup = vpcFolder(b_) + "/nat/" + b_.nats[2].id + ".txt";
  const std::string saved = readText(backup);
  ASSERT_FALSE(saved.empty());
  Json record = Json::parse(saved);
  record["NatGatewayAddresses"][0].erase("AllocationId");
  const std::string withoutAllocation = record.dump();
  record = Json::parse(saved);
  record["Tags"] = Json::array({Json{{"Key", "Name"}, {"Value", "@deep@"}}});
  std::string deep = record.dump();
  deep.replace(deep.find("\"@deep@\""), 8, std::string(1000000, '[') + std::string(1000000, ']'));

  struct Case {
    const char* name;
    std::string content;
    std::string reason;  // in the line that names the failure
  } cases[] = {
      {"a tag nested a million deep (2 MB)", deep,
       "invalid JSON in " + backup + ": nested deeper than 512 levels"},
      {"truncated", saved.substr(0, saved.size() / 2), "invalid JSON in " + backup + ": "},
      {"without AllocationId", withoutAllocation, backup + " has no 'AllocationId'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(backup, std::ios::trunc | std::ios::binary) << c.content;
    const RunResult r = runConfig(yaml_, {"--revert"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_EQ(snapshot(b_), afterRunB);
    EXPECT_EQ(mementoClasses(b_), kFennimarFourNatMementos);
  }

  std::ofstream(backup, std::ios::trunc | std::ios::binary) << saved;
  EXPECT_EQ(runConfig(yaml_, {"--revert"}).status, 40);
  EXPECT_EQ(snapshot(a_), beforeA_);
  EXPECT_EQ(snapshot(b_), beforeB_);
}

TEST_F(FennimarScenario, DryRunChangesNothingAndWritesNoRecord) {
  const std::size_t mark = motoMark();
  const RunResult r = runConfig(yaml_, {"--dry_run"});
  EXPECT_EQ(r.status, 40) << r.err;
  EXPECT_EQ(outline(r.err), walkOutline());
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_EQ(snapshot(a_), beforeA_);
  EXPECT_EQ(snapshot(b_), beforeB_);
  EXPECT_THAT(folderFiles(a_), IsEmpty());
  EXPECT_THAT(folderFiles(b_), IsEmpty());
  EXPECT_THAT(s3Objects(), IsEmpty());
}

TEST_F(FennimarScenario, ClearS3WalksFirstAndEmptiesEveryMirror) {
  ASSERT_EQ(runConfig(yaml_).status, 40);
  ASSERT_THAT(mirror(b_), Not(IsEmpty()));
  // With --s3_download_only, which only logs in this mode, what clear_s3
  // leaves is what stays.
  const std::size_t mark = motoMark();
  const RunResult r = runConfig(yaml_, {"--clear_s3", "--s3_download_only"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outline(r.err),
            (std::vector<std::string>{"    Account ID :  " + std::string(kMainAccount),
                                      "    Region     :  " + std::string(kMainRegion),
                                      "- Clear S3 " + std::string(kBucket) + "/" + s3Prefix(a_),
                                      "- Clear S3 " + std::string(kBucket) + "/" + s3Prefix(unknown_),
                                      "    Account ID :  " + std::string(kOtherAccount),
                                      "    Region     :  " + std::string(kFennimarRegionB),
                                      "- Clear S3 " + std::string(kBucket) + "/" + s3Prefix(b_)}));
  EXPECT_THAT(r.err, HasSubstr("\n**Alert** corvane.commands.fennimar.Manager.s3_download - Not implemented\n"));
  EXPECT_THAT(s3Objects(), IsEmpty());
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(folderFiles(b_), Not(IsEmpty())) << "the local folders stay";

  // With the migration, the walk runs twice: the clearing one first.
  const RunResult twice = runConfig(yaml_, {"--clear_s3"});
  EXPECT_EQ(twice.status, 40);
  std::vector<std::string> walks;
  for (const auto& line : outline(twice.err))
    if (line.rfind("    Account ID", 0) == 0 || line.rfind("- Clear S3", 0) == 0) walks.push_back(line);
  const std::string clear = "- Clear S3 " + std::string(kBucket) + "/";
  EXPECT_THAT(walks, ElementsAre("    Account ID :  " + std::string(kMainAccount), clear + s3Prefix(a_),
                                 clear + s3Prefix(unknown_), "    Account ID :  " + std::string(kOtherAccount),
                                 clear + s3Prefix(b_), "    Account ID :  " + std::string(kMainAccount),
                                 "    Account ID :  " + std::string(kOtherAccount)));
  EXPECT_EQ(mirror(b_), folderFiles(b_)) << "the second walk uploads again";
}

TEST_F(FennimarScenario, CleanupAndS3DownloadOnlyLogTheirLineAndSendNothing) {
  struct Case {
    const char* option;
    const char* line;
  };
  for (const Case c : {Case{"--cleanup", "**Alert** corvane.commands.fennimar.Manager.cleanup - Not implemented"},
                       Case{"--s3_download_only",
                            "**Alert** corvane.commands.fennimar.Manager.s3_download - Not implemented"}}) {
    SCOPED_TRACE(c.option);
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(yaml_, {c.option});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("\n") + c.line + "\n"));
    EXPECT_THAT(motoActionsSince(mark), IsEmpty());
    EXPECT_EQ(snapshot(a_), beforeA_);
    EXPECT_THAT(s3Objects(), IsEmpty());
  }
}

}  // namespace
}  // namespace corvane::scenarios
